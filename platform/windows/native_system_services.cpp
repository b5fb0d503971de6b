// The Windows implementation: DLLs through the system loader, the registry itself.
#include "platform/system_services.h"

#include "base/utf.h"
#include "base/windows/wide_text.h"
#include "platform/file_location.h"
#include "platform/windows/absolute_path.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kvr {
namespace {

bool EndsWithDll(const std::wstring& name) {
  return name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".dll") == 0;
}

// A bare "NAME.dll"; a name without an extension means "NAME.dll". Nothing that names a folder
// or a drive is accepted.
std::optional<std::wstring> LibraryFileName(const char16_t* fileName) {
  if (fileName == nullptr) {
    return std::nullopt;
  }
  std::wstring name = WideText(fileName);
  if (name.find_first_of(L"/\\:") != std::wstring::npos) {
    return std::nullopt;
  }
  if (name.find(L'.') == std::wstring::npos) {
    name += L".dll";
  }
  return EndsWithDll(name) ? std::optional{name} : std::nullopt;
}

// KVR_LIBRARY_PATH when set (an absolute folder), else the folder of the module this code is
// linked into; the working directory and the system's search path never supply the library.
std::optional<std::wstring> LibrarySearchDirectory() {
  const DWORD length = GetEnvironmentVariableW(L"KVR_LIBRARY_PATH", nullptr, 0);
  if (length > 1) {
    std::wstring configured(length, L'\0');
    configured.resize(GetEnvironmentVariableW(L"KVR_LIBRARY_PATH", configured.data(), length));
    const std::u16string units(configured.begin(), configured.end());
    return IsAbsoluteWindowsPath(Utf16ToUtf8(units)) ? std::optional{configured} : std::nullopt;
  }
  const auto own = OwnLibraryDirectory();
  const auto wide = own ? Utf8ToUtf16(*own) : std::nullopt;
  return wide ? std::optional{WideText(*wide)} : std::nullopt;
}

ModuleHandle WindowsOpenLibrary(void*, const char16_t* fileName) {
  const auto file = LibraryFileName(fileName);
  const auto directory = file ? LibrarySearchDirectory() : std::nullopt;
  if (!directory) {
    return nullptr;
  }
  std::wstring path = *directory + L"\\" + *file;
  // The altered search takes backslashes only; the library's own imports are then searched
  // beside it, not beside the host's executable.
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

ProcAddress WindowsFindFunction(void*, ModuleHandle module, const char16_t* procName) {
  const auto name = procName == nullptr ? std::nullopt : Utf16ToAscii(procName);
  if (module == nullptr || !name) {
    return nullptr;
  }
  return std::bit_cast<ProcAddress>(GetProcAddress(static_cast<HMODULE>(module), name->c_str()));
}

void WindowsCloseLibrary(void*, ModuleHandle module) {
  if (module != nullptr) {
    FreeLibrary(static_cast<HMODULE>(module));
  }
}

// The seam names the roots by their 32-bit values; 64-bit Windows sign-extends them, so each
// one is mapped to the system's own handle and every other key is one the system opened.
HKEY SystemKey(RegistryKey key) {
  switch (std::bit_cast<uintptr_t>(key)) {
  case 0x80000000:
    return HKEY_CLASSES_ROOT;
  case 0x80000001:
    return HKEY_CURRENT_USER;
  case 0x80000002:
    return HKEY_LOCAL_MACHINE;
  case 0x80000003:
    return HKEY_USERS;
  default:
    return static_cast<HKEY>(key);
  }
}

bool IsRoot(RegistryKey key) {
  return SystemKey(key) != static_cast<HKEY>(key);
}

uint32_t WindowsOpenKey(void*, RegistryKey root, const char16_t* subKey, uint32_t options,
                        uint32_t access, RegistryKey* result) {
  if (result == nullptr) {
    return ErrorInvalidParameter;
  }
  HKEY opened = nullptr;
  const std::wstring path = subKey == nullptr ? std::wstring() : WideText(subKey);
  const LSTATUS status = RegOpenKeyExW(SystemKey(root), path.c_str(), options, access, &opened);
  if (status == ERROR_SUCCESS) {
    *result = opened;
  }
  return static_cast<uint32_t>(status);
}

// Windows leaves the caller's buffer undefined when the value does not fit; the seam promises
// it untouched, so the value is read into a buffer of our own first.
uint32_t WindowsQueryValue(void*, RegistryKey key, const char16_t* valueName, uint32_t* type,
                           uint8_t* data, uint32_t* size) {
  if (data != nullptr && size == nullptr) {
    return ErrorInvalidParameter;
  }
  const std::wstring name = valueName == nullptr ? std::wstring() : WideText(valueName);
  std::vector<BYTE> scratch(data != nullptr ? *size : 0);
  DWORD systemType = 0;
  DWORD systemSize = size != nullptr ? *size : 0;
  const LSTATUS status = RegQueryValueExW(SystemKey(key), name.c_str(), nullptr, &systemType,
                                          data != nullptr ? scratch.data() : nullptr,
                                          size != nullptr ? &systemSize : nullptr);
  if (status == ERROR_SUCCESS && data != nullptr) {
    std::memcpy(data, scratch.data(), systemSize);
  }
  if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    if (type != nullptr) {
      *type = systemType;
    }
    if (size != nullptr) {
      *size = systemSize;
    }
  }
  return static_cast<uint32_t>(status);
}

uint32_t WindowsCloseKey(void*, RegistryKey key) {
  if (key == nullptr) {
    return ErrorInvalidHandle;
  }
  return IsRoot(key) ? ErrorSuccess : static_cast<uint32_t>(RegCloseKey(SystemKey(key)));
}

uint32_t WindowsEnumValue(void*, RegistryKey key, uint32_t index, char16_t* name,
                          uint32_t* length) {
  if (name == nullptr || length == nullptr) {
    return ErrorInvalidParameter;
  }
  std::vector<wchar_t> scratch(*length);
  DWORD systemLength = *length;
  const LSTATUS status = RegEnumValueW(SystemKey(key), index, scratch.data(), &systemLength,
                                       nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) {
    std::copy(scratch.begin(), scratch.begin() + systemLength, name);
    name[systemLength] = u'\0';
    *length = systemLength;
  }
  return static_cast<uint32_t>(status);
}

constexpr SystemServices WindowsSystemServices{
    nullptr,        WindowsOpenLibrary, WindowsFindFunction, WindowsCloseLibrary,
    WindowsOpenKey, WindowsQueryValue,  WindowsCloseKey,     WindowsEnumValue,
};

} // namespace

const SystemServices& NativeSystemServices() {
  return WindowsSystemServices;
}

} // namespace kvr
