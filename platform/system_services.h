// The one door to the operating system: loading libraries and reading the registry.
// Names cross it as UTF-16. Each operating system provides one table; tests wrap the
// table to inject faults.
#pragma once

#include <cstdint>

namespace kvr {

using ModuleHandle = void*;
using ProcAddress = void (*)();
using RegistryKey = void*;

// Registry roots, with the values they have on the original platform.
inline RegistryKey const HkeyLocalMachine = reinterpret_cast<RegistryKey>(uintptr_t{0x80000002});

constexpr uint32_t KeyRead = 0x20019;
// Value types.
constexpr uint32_t RegSz = 1;
constexpr uint32_t RegBinary = 3;
constexpr uint32_t RegDword = 4;

// System error numbers, as the registry reports them.
constexpr uint32_t ErrorSuccess = 0;
constexpr uint32_t ErrorFileNotFound = 2;
constexpr uint32_t ErrorAccessDenied = 5;
constexpr uint32_t ErrorInvalidHandle = 6;
constexpr uint32_t ErrorInvalidParameter = 87;
constexpr uint32_t ErrorMoreData = 234;
constexpr uint32_t ErrorNoMoreItems = 259;
constexpr uint32_t ErrorBadDb = 1009;

// The functions carry names of their own, so that the macros of the system headers that
// rename LoadLibrary or RegOpenKeyEx cannot reach them.
struct SystemServices {
  // Handed to every function of the table: a wrapper keeps its state here, not in statics.
  void* context;

  // Null when the library cannot be loaded.
  ModuleHandle (*openLibrary)(void* context, const char16_t* fileName);
  // Null when the module does not export the name.
  ProcAddress (*findFunction)(void* context, ModuleHandle module, const char16_t* procName);
  void (*closeLibrary)(void* context, ModuleHandle module);

  // These return a system error number, ErrorSuccess on success.
  uint32_t (*openKey)(void* context, RegistryKey root, const char16_t* subKey, uint32_t options,
                      uint32_t access, RegistryKey* result);
  // On entry *size is the room in data; on success the value's size. Nothing is written to
  // data when the value does not fit (ErrorMoreData).
  uint32_t (*queryValue)(void* context, RegistryKey key, const char16_t* valueName, uint32_t* type,
                         uint8_t* data, uint32_t* size);
  uint32_t (*closeKey)(void* context, RegistryKey key);
  // The name of the key's value number index, in the registry's own order. On entry *length
  // is the room in name in UTF-16 units, a terminating zero included; on success the name's
  // length without it. ErrorNoMoreItems past the last value, ErrorMoreData when the name does
  // not fit.
  uint32_t (*enumValue)(void* context, RegistryKey key, uint32_t index, char16_t* name,
                        uint32_t* length);

  ModuleHandle OpenLibrary(const char16_t* fileName) const {
    return openLibrary(context, fileName);
  }
  ProcAddress FindFunction(ModuleHandle module, const char16_t* procName) const {
    return findFunction(context, module, procName);
  }
  void CloseLibrary(ModuleHandle module) const { closeLibrary(context, module); }
  uint32_t OpenKey(RegistryKey root, const char16_t* subKey, uint32_t options, uint32_t access,
                   RegistryKey* result) const {
    return openKey(context, root, subKey, options, access, result);
  }
  uint32_t QueryValue(RegistryKey key, const char16_t* valueName, uint32_t* type, uint8_t* data,
                      uint32_t* size) const {
    return queryValue(context, key, valueName, type, data, size);
  }
  uint32_t CloseKey(RegistryKey key) const { return closeKey(context, key); }
  uint32_t EnumValue(RegistryKey key, uint32_t index, char16_t* name, uint32_t* length) const {
    return enumValue(context, key, index, name, length);
  }
};

// The implementation for the operating system this was built for.
const SystemServices& NativeSystemServices();
// The table in force for this process; the native one until replaced.
const SystemServices& CurrentSystemServices();
// Puts another table in force and returns the one it replaces; tests wrap the current table.
// The table given must outlive its use.
const SystemServices& ReplaceSystemServices(const SystemServices& services);

} // namespace kvr
