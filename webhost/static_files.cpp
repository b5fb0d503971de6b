/*
 * Maps a URL path to a file under the document root and picks a media type by extension. The path
 * is decoded first, then filtered part by part, then resolved on disk, and containment is tested
 * on the resolved result. Each refusal gives the same nullopt, so a caller cannot tell a missing
 * file from a forbidden one.
 */
#include "webhost/static_files.h"

#include "base/text_escapes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

namespace kvr {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so "/srv/www2/a" is not inside "/srv/www" although the text
// begins alike. Both paths must be canonical; the root counts as inside itself.
bool IsInside(const fs::path& root, const fs::path& candidate) {
  const auto [rootEnd, candidateIt] =
      std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  return rootEnd == root.end();
}

} // namespace

std::optional<fs::path> ResolveStaticPath(const fs::path& root, std::string_view urlPath) {
  // Decoding comes before the checks, so that "%2e%2e" is seen as "..".
  const auto decoded = PercentDecode(urlPath);
  if (!decoded || decoded->empty() || decoded->front() != '/' ||
      decoded->find('\\') != std::string::npos) {
    return std::nullopt;
  }
  fs::path relative;
  for (const auto& part : fs::path(decoded->substr(1))) {
    if (part == "..") {
      return std::nullopt;
    }
    // "//etc/x" leaves "/etc/x" after the first slash is cut. Appending its "/" part would replace
    // the relative path with an absolute one, so that part is skipped.
    if (!part.empty() && part != "." && part != "/") {
      relative /= part;
    }
  }
  std::error_code ec;
  const fs::path canonicalRoot = fs::canonical(root, ec);
  if (ec) {
    return std::nullopt;
  }
  // canonical() follows every link, so a link that points out of the root is caught here.
  fs::path target = fs::canonical(canonicalRoot / relative, ec);
  if (ec || !IsInside(canonicalRoot, target)) {
    return std::nullopt;
  }
  if (fs::is_directory(target, ec)) {
    // The index file may itself be a link, so it is resolved and tested against the root again.
    target = fs::canonical(target / "index.html", ec);
    if (ec || !IsInside(canonicalRoot, target)) {
      return std::nullopt;
    }
  }
  if (!fs::is_regular_file(target, ec)) {
    return std::nullopt;
  }
  return target;
}

std::string MediaTypeFor(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".xml", "text/xml"},
      {".txt", "text/plain"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".wsdl", "text/xml"},
  }};
  std::string extension = file.extension().string();
  // Lower case lets "LOGO.PNG" match ".png". The unsigned char parameter matters because
  // std::tolower is undefined for negative values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, type] : types) {
    if (suffix == extension) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

} // namespace kvr
