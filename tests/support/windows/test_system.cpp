#include "tests/support/test_system.h"

#include "base/windows/wide_text.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kvr::test {
namespace {

std::wstring WidePath(const std::string& path) {
  std::wstring wide(path.size() + 1, L'\0');
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

} // namespace

// As a web server loads an extension: the library's own imports are searched beside it.
DynamicLibrary::DynamicLibrary(const std::string& path)
    : handle_(LoadLibraryExW(WidePath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
  }
}

DynamicLibrary::~DynamicLibrary() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// The C runtime's copy and the process's, which the product reads with GetEnvironmentVariableW.
void SetProcessEnvironment(const std::string& name, const std::optional<std::string>& value) {
  _putenv_s(name.c_str(), value ? value->c_str() : "");
  SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

} // namespace kvr::test
