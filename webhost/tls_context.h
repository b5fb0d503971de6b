// The server side of TLS: certificate chain and key from PEM files, TLS 1.2 and newer, the
// TLS 1.2 suites from one OpenSSL cipher list, no renegotiation.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace kvr {

// Throws std::runtime_error naming the file or setting that cannot be used.
std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certificate,
                                                                const std::string& key,
                                                                const std::string& ciphers);

} // namespace kvr
