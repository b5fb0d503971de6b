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
  RecordingSystemServices() : previous_(&ReplaceSystemServices(table_)) { current_ = this; }
  ~RecordingSystemServices() {
    ReplaceSystemServices(*previous_);
    current_ = nullptr;
  }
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
  static void Record(SystemCall call) { current_->calls_.push_back(std::move(call)); }
  static const SystemServices& Previous() { return *current_->previous_; }

  static ModuleHandle LoadLibrary(const char16_t* fileName) {
    ModuleHandle module = Previous().LoadLibrary(fileName);
    Record({"LoadLibrary", Ascii(fileName), module, 0});
    return module;
  }
  static ProcAddress GetProcAddress(ModuleHandle module, const char16_t* procName) {
    Record({"GetProcAddress", Ascii(procName), module, 0});
    return Previous().GetProcAddress(module, procName);
  }
  static void FreeLibrary(ModuleHandle module) {
    Record({"FreeLibrary", "", module, 0});
    Previous().FreeLibrary(module);
  }
  static uint32_t RegOpenKeyEx(RegistryKey root, const char16_t* subKey, uint32_t options,
                               uint32_t access, RegistryKey* result) {
    const uint32_t error = Previous().RegOpenKeyEx(root, subKey, options, access, result);
    Record({"RegOpenKeyEx", Ascii(subKey), root, access});
    return error;
  }
  static uint32_t RegQueryValueEx(RegistryKey key, const char16_t* valueName, uint32_t* type,
                                  uint8_t* data, uint32_t* size) {
    Record({"RegQueryValueEx", Ascii(valueName), key, 0});
    return Previous().RegQueryValueEx(key, valueName, type, data, size);
  }
  static uint32_t RegCloseKey(RegistryKey key) {
    Record({"RegCloseKey", "", key, 0});
    return Previous().RegCloseKey(key);
  }

  static inline RecordingSystemServices* current_ = nullptr;
  static constexpr SystemServices table_{LoadLibrary,  GetProcAddress,  FreeLibrary,
                                         RegOpenKeyEx, RegQueryValueEx, RegCloseKey};
  const SystemServices* previous_;
  std::vector<SystemCall> calls_;
};

} // namespace kvr::doubles
