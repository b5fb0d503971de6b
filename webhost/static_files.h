// Files under the document root, resolved so that no request reaches outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// Decodes %XX escapes; nullopt for a broken escape or an encoded zero byte.
std::optional<std::string> PercentDecode(std::string_view text);

// The regular file that a URL path names under the root, or nullopt when it does not exist,
// is no regular file, or would lie outside the root (through "..", or a link pointing out).
// A directory resolves to its index.html.
std::optional<std::filesystem::path> ResolveStaticPath(const std::filesystem::path& root,
                                                       std::string_view urlPath);

std::string MediaTypeFor(const std::filesystem::path& file);

} // namespace kvr
