// Files under the document root, resolved so that no request reaches outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// The regular file that a URL path names under the root, or nullopt when it does not exist,
// is no regular file, or would lie outside the root (through "..", or a link pointing out).
// A directory resolves to its index.html.
std::optional<std::filesystem::path> ResolveStaticPath(const std::filesystem::path& root,
                                                       std::string_view urlPath);

std::string MediaTypeFor(const std::filesystem::path& file);

// Sent with every static file: pages of the document root run only the scripts, styles and
// calls of their own origin, never inline script, and no other site may frame them.
inline constexpr std::string_view StaticFileHeaders =
    "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self'; "
    "img-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n";

} // namespace kvr
