#pragma once
// The client TLS setup shared by every outgoing connection (HTTP client, live session):
// TLS 1.2 or 1.3, server certificates checked against the system trust store, and per
// connection a check of the certificate against the host name or IP address we dialled.
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/account/account_error.hpp"

namespace velmora::account {

struct TlsOptions {
  // A PEM file of CA certificates trusted beside the system store; empty for none. Tests use
  // it for a CA made at test time.
  std::string extra_ca_file{};
  // A hashed directory of CA certificates (the `openssl rehash` layout) trusted beside the
  // system store; empty for none. Its certificates are read only when a chain needs them.
  std::string trust_dir{};
};

// Immutable once built; share it between connections.
using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// Builds a client context: TLS 1.3 preferred, 1.2 accepted, peer verification against the
// system's hashed certificate directory (OpenSSL's default, or SSL_CERT_DIR) and the options'
// extra trust, no client certificate and no application protocols. Building one reads no
// certificate of the system store. Failure: AccountError::Network "tls: {}" with OpenSSL's
// message.
Result<TlsContext, AccountError> tls_client_config(const TlsOptions& options = {});

// Sets the application protocols (ALPN) the handshake offers, in order, for example
// {"http/1.1"}. Call before the context is shared.
Result<void, AccountError> set_application_protocols(
    boost::asio::ssl::context& context, std::initializer_list<std::string_view> protocols);

// Prepares one connection before its handshake. `host` is the URL's host: a DNS name, an
// IPv4 literal or an IPv6 literal with or without brackets. A name is sent as SNI and must
// match the certificate (a wildcard only as the whole left-most label); an IP literal is
// never sent as SNI and must match an IP address entry of the certificate.
// Failure: AccountError::Invalid for an empty host, Network "tls: {}" otherwise.
Result<void, AccountError> configure_tls_stream(SSL* ssl, std::string_view host);

template <class Stream>
requires requires(Stream& s) {
  { s.native_handle() } -> std::convertible_to<SSL*>;
}
Result<void, AccountError> configure_tls_stream(Stream& stream, std::string_view host) {
  return configure_tls_stream(stream.native_handle(), host);
}

// A readable text for a failed handshake or TLS read/write: the error's own message, plus the
// certificate check's reason when verification failed ("certificate verify failed: hostname
// mismatch"). Never contains anything but library texts.
std::string tls_error_text(SSL* ssl, const boost::system::error_code& error);

}  // namespace velmora::account
