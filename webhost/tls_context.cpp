/*
 * Builds the TLS context in steps: protocol options, cipher list, certificate chain, private key,
 * and last the check that key and certificate match. Each failing step throws with the setting's
 * name, and the unique_ptr then frees the partly built context.
 */
#include "webhost/tls_context.h"

#include "webhost/config.h"

#include <openssl/ssl.h>

#include <stdexcept>

namespace kvr {

std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certificate,
                                                                const std::string& key,
                                                                const std::string& ciphers) {
  namespace ssl = boost::asio::ssl;
  // tls_server negotiates the version with the client; the no_ options below take away everything
  // older than TLS 1.2.
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                       ssl::context::single_dh_use);
  // A client may not renegotiate: each one would cost the host a full handshake.
  SSL_CTX_set_options(context->native_handle(),
                      SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The list governs TLS 1.2; TLS 1.3 keeps the suites OpenSSL offers, all forward secret.
  if (SSL_CTX_set_cipher_list(context->native_handle(), ciphers.c_str()) != 1) {
    // OpenSSL skips names it does not know and fails only when nothing usable remains, so a list
    // with one valid suite is accepted.
    throw std::runtime_error("tls-ciphers: OpenSSL knows no cipher suite in '" + ciphers + "'");
  }
  boost::system::error_code ec;
  // The file holds the server's own certificate first, followed by the intermediates.
  context->use_certificate_chain_file(certificate, ec);
  if (ec) {
    throw ConfigError("tls-cert: cannot use " + certificate + ": " + ec.message() +
                      "; give a PEM certificate chain");
  }
  context->use_private_key_file(key, ssl::context::pem, ec);
  if (ec) {
    throw ConfigError("tls-key: cannot use " + key + ": " + ec.message() +
                      "; give the certificate's PEM private key, unencrypted");
  }
  // Compares the key with the certificate's public key, so both must be loaded before this call.
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    throw ConfigError("tls-key: " + key + " does not belong to " + certificate +
                      "; give the key the certificate was made for");
  }
  return context;
}

} // namespace kvr
