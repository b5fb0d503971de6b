/*
 * Joins a fixed HTML start, the version text and a fixed end into one page and sends it through
 * SendHttpResponse.
 */
#include "extension/information_page.h"

#include "base/software_version.h"
#include "extension/http_response.h"

#include <new>
#include <string_view>

namespace kvr {

namespace {

// Ends inside an open table cell, which PageEnd closes after the version, so the two must be
// changed together.
constexpr std::string_view PageStart =
    "<html><head>"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"lorvane.css\">"
    "<title>Orilux ISAPI Extension</title></head>"
    "<BODY TOPMARGIN=\"0\">"
    "<h1><span lang=\"en-us\">Orilux ISAPI Extension</span></h1>"
    "<table width=\"97%\" id=\"table3\" height=\"50\">"
    "<tr vAlign=\"top\"><th align=\"left\" width=\"20%\" style=\"vertical-align: top\">KVR "
    "RirIradavo</th><th align=\"left\" width=\"600\" style=\"vertical-align: top\"></th></tr>"
    "<tr><td width=\"20%\">Version</td><td width=\"600\">";
constexpr std::string_view PageEnd = "</td></tr></table></body></html>";

} // namespace

std::string ExtensionVersionText() {
  return "v" KVR_SOFTWARE_VERSION;
}

// Inserts versionText without escaping, so it must already be valid HTML.
std::string BuildInformationPage(std::string versionText) noexcept {
  try {
    return std::string(PageStart).append(versionText).append(PageEnd);
  } catch (const std::bad_alloc&) {
    // The empty text is still sent, as a 200 answer with Content-Length 0.
    return {};
  }
}

void SendInformationPage(EXTENSION_CONTROL_BLOCK& ecb) {
  SendHttpResponse(ecb, BuildInformationPage(ExtensionVersionText()), "text/html");
}

} // namespace kvr
