#include "webhost/tls_context.h"

#include <openssl/ssl.h>

#include <stdexcept>

namespace kvr {

std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certificate,
                                                                const std::string& key,
                                                                const std::string& ciphers) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                       ssl::context::single_dh_use);
  // A client may not renegotiate: each one would cost the host a full handshake.
  SSL_CTX_set_options(context->native_handle(),
                      SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The list governs TLS 1.2; TLS 1.3 keeps the suites OpenSSL offers, all forward secret.
  if (SSL_CTX_set_cipher_list(context->native_handle(), ciphers.c_str()) != 1) {
    throw std::runtime_error("tls-ciphers: OpenSSL knows no cipher suite in '" + ciphers + "'");
  }
  boost::system::error_code ec;
  context->use_certificate_chain_file(certificate, ec);
  if (ec) {
    throw std::runtime_error("cannot use TLS certificate " + certificate + ": " + ec.message());
  }
  context->use_private_key_file(key, ssl::context::pem, ec);
  if (ec) {
    throw std::runtime_error("cannot use TLS key " + key + ": " + ec.message());
  }
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    throw std::runtime_error("TLS key " + key + " does not belong to " + certificate);
  }
  return context;
}

} // namespace kvr
