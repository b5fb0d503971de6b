// What tests need of the operating system beyond the product's own seam: loading a library by
// its full path, and setting environment variables. One implementation per system.
#pragma once

#include <optional>
#include <string>

namespace kvr::test {

class DynamicLibrary {
public:
  // Throws std::runtime_error with the system's reason when the library cannot be loaded.
  explicit DynamicLibrary(const std::string& path);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Null when the library does not export the name.
  void* Symbol(const char* name) const;

private:
  void* handle_;
};

// Sets the variable, or removes it for nothing, in the process's own environment.
void SetProcessEnvironment(const std::string& name, const std::optional<std::string>& value);

} // namespace kvr::test
