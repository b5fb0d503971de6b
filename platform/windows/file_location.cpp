// On Windows the registry is the system's own, so no path is counted from a registry file.
#include "platform/file_location.h"

#include "base/utf.h"
#include "platform/windows/absolute_path.h"

#include <windows.h>

namespace kvr {
namespace {

int AnchorForModuleLookup = 0;

std::optional<std::u16string> OwnModulePath() {
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&AnchorForModuleLookup), &module) == 0) {
    return std::nullopt;
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return std::nullopt;
    }
    if (length < path.size()) {
      path.resize(length);
      return std::u16string(path.begin(), path.end());
    }
    path.resize(path.size() * 2);
  }
}

} // namespace

std::optional<std::string> OwnLibraryDirectory() {
  const auto path = OwnModulePath();
  if (!path) {
    return std::nullopt;
  }
  const std::string utf8 = Utf16ToUtf8(*path);
  return utf8.substr(0, utf8.find_last_of("\\/"));
}

std::string_view RegistryFileName() {
  return {};
}

// A relative path counts from the library's own folder, never from the working directory.
std::string ResolveRegistryPath(std::string_view path) {
  if (IsAbsoluteWindowsPath(path)) {
    return std::string(path);
  }
  return OwnLibraryDirectory().value_or(".") + "\\" + std::string(path);
}

} // namespace kvr
