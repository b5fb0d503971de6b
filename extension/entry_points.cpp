// The three functions the web server calls; nothing else leaves the library.
#include "extension/request_pipeline.h"
#include "interfaces/isapi.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr DWORD ExtensionVersion = 0x00040000;
constexpr std::string_view ExtensionDescription = "Orilux ISAPI Extension";

} // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) {
  pVer->dwExtensionVersion = ExtensionVersion;
  const size_t length = std::min(ExtensionDescription.size(), sizeof(pVer->lpszExtensionDesc) - 1);
  std::memcpy(pVer->lpszExtensionDesc, ExtensionDescription.data(), length);
  pVer->lpszExtensionDesc[length] = '\0';
  return TRUE;
}

__attribute__((visibility("default"))) DWORD WINAPI
HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
  return kvr::ProcessRequest(*pECB, kvr::BuildRoutedCommand);
}

// The extension holds nothing between requests, so only an advisory unload is declined.
__attribute__((visibility("default"))) BOOL WINAPI TerminateExtension(DWORD dwFlags) {
  return dwFlags == HSE_TERM_ADVISORY_UNLOAD ? FALSE : TRUE;
}
}
