// Wraps the system-services table in force: records each call and forwards it, so tests
// see what the extension asked of the system and in which order.
#pragma once

#include "platform/system_services.h"

#include <string>
#include <vector>

namespace kvr::doubles {

struct SystemCall {
  std::string function;
  // The library, function, key or value name, as ASCII.
  std::string name;
  void* handle = nullptr;
  uint32_t access = 0;
  bool operator==(const SystemCall&) const = default;
};

class RecordingSystemServices {
public:
  RecordingSystemServices() : previous_(&ReplaceSystemServices(table_)) {}
  ~RecordingSystemServices() { ReplaceSystemServices(*previous_); }
  RecordingSystemServices(const RecordingSystemServices&) = delete;
  RecordingSystemServices& operator=(const RecordingSystemServices&) = delete;

  const std::vector<SystemCall>& Calls() const { return calls_; }
  std::vector<SystemCall> CallsOf(const std::string& function) const {
    std::vector<SystemCall> matching;
    for (const auto& call : calls_) {
      if (call.function == function) {
        matching.push_back(call);
      }
    }
    return matching;
  }

private:
  static std::string Ascii(const char16_t* name) {
    std::string text;
    for (; name != nullptr && *name != u'\0'; ++name) {
      text.push_back(static_cast<char>(*name));
    }
    return text;
  }
  static RecordingSystemServices& Self(void* context) {
    return *static_cast<RecordingSystemServices*>(context);
  }
  void Record(SystemCall call) { calls_.push_back(std::move(call)); }

  static ModuleHandle OpenLibrary(void* context, const char16_t* fileName) {
    ModuleHandle module = Self(context).previous_->OpenLibrary(fileName);
    Self(context).Record({"OpenLibrary", Ascii(fileName), module, 0});
    return module;
  }
  static ProcAddress FindFunction(void* context, ModuleHandle module, const char16_t* procName) {
    Self(context).Record({"FindFunction", Ascii(procName), module, 0});
    return Self(context).previous_->FindFunction(module, procName);
  }
  static void CloseLibrary(void* context, ModuleHandle module) {
    Self(context).Record({"CloseLibrary", "", module, 0});
    Self(context).previous_->CloseLibrary(module);
  }
  static uint32_t OpenKey(void* context, RegistryKey root, const char16_t* subKey, uint32_t options,
                          uint32_t access, RegistryKey* result) {
    const uint32_t error = Self(context).previous_->OpenKey(root, subKey, options, access, result);
    Self(context).Record({"OpenKey", Ascii(subKey), root, access});
    return error;
  }
  static uint32_t QueryValue(void* context, RegistryKey key, const char16_t* valueName,
                             uint32_t* type, uint8_t* data, uint32_t* size) {
    Self(context).Record({"QueryValue", Ascii(valueName), key, 0});
    return Self(context).previous_->QueryValue(key, valueName, type, data, size);
  }
  static uint32_t CloseKey(void* context, RegistryKey key) {
    Self(context).Record({"CloseKey", "", key, 0});
    return Self(context).previous_->CloseKey(key);
  }

  static uint32_t EnumValue(void* context, RegistryKey key, uint32_t index, char16_t* name,
                            uint32_t* length) {
    Self(context).Record({"EnumValue", "", key, index});
    return Self(context).previous_->EnumValue(key, index, name, length);
  }

  const SystemServices table_{this,    OpenLibrary, FindFunction, CloseLibrary,
                              OpenKey, QueryValue,  CloseKey,     EnumValue};
  const SystemServices* previous_;
  std::vector<SystemCall> calls_;
};

} // namespace kvr::doubles
