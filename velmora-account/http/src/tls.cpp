#include "velmora/account/tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ssl/error.hpp>
#include <exception>
#include <vector>

namespace velmora::account {
namespace {

namespace ssl = boost::asio::ssl;

AccountError tls_failure(std::string_view what) {
  std::string text = "tls: ";
  text.append(what);
  return AccountError::network(text);
}

// The oldest queued OpenSSL error as text, clearing the queue; `fallback` when none is queued.
std::string openssl_message(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  std::string text;
  if (code == 0) {
    text = fallback;
  } else {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

bool is_ip_literal(const std::string& host) {
  unsigned char addr[16];
  return inet_pton(AF_INET, host.c_str(), addr) == 1 ||
         inet_pton(AF_INET6, host.c_str(), addr) == 1;
}

}  // namespace

Result<TlsContext, AccountError> tls_client_config(const TlsOptions& options) {
  TlsContext context;
  try {
    context = std::make_shared<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& e) {
    return std::unexpected(tls_failure(e.what()));
  }
  SSL_CTX* ctx = context->native_handle();
  // TLS 1.2 is the floor; OpenSSL offers its highest version (1.3) first.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, 0) != 1) {
    return std::unexpected(tls_failure(openssl_message("cannot set protocol versions")));
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  boost::system::error_code ec;
  context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::unexpected(tls_failure(ec.message()));
  // The system's trust anchors come from its hashed directory (/etc/ssl/certs on Debian, or
  // SSL_CERT_DIR): OpenSSL reads a CA certificate from it only when a chain names that CA and
  // keeps it in the context's store for later connections. The bundle file would be parsed
  // whole (~150 certificates) every time a context is built.
  if (SSL_CTX_set_default_verify_dir(ctx) != 1) {
    return std::unexpected(tls_failure(openssl_message("cannot use the system trust store")));
  }
  if (!options.trust_dir.empty()) context->add_verify_path(options.trust_dir, ec);
  if (!ec && !options.extra_ca_file.empty()) context->load_verify_file(options.extra_ca_file, ec);
  if (ec) return std::unexpected(tls_failure(ec.message()));
  return context;
}

Result<void, AccountError> set_application_protocols(
    ssl::context& context, std::initializer_list<std::string_view> protocols) {
  // ALPN wire form: each name prefixed by its length byte.
  std::vector<unsigned char> wire;
  for (std::string_view p : protocols) {
    if (p.empty() || p.size() > 255)
      return std::unexpected(tls_failure("bad application protocol"));
    wire.push_back(static_cast<unsigned char>(p.size()));
    wire.insert(wire.end(), p.begin(), p.end());
  }
  // SSL_CTX_set_alpn_protos returns 0 on success.
  if (SSL_CTX_set_alpn_protos(context.native_handle(), wire.data(),
                              static_cast<unsigned>(wire.size())) != 0) {
    return std::unexpected(tls_failure(openssl_message("cannot set application protocols")));
  }
  return {};
}

Result<void, AccountError> configure_tls_stream(SSL* ssl, std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // A fully qualified name's final dot is not part of the name the certificate carries.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return std::unexpected(AccountError::invalid("empty TLS host"));
  const std::string name(host);
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(AccountError::invalid("bad TLS host"));
  }
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip_literal(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      return std::unexpected(tls_failure(openssl_message("cannot set the IP address check")));
    }
    return {};
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, name.c_str()) != 1) {
    return std::unexpected(tls_failure(openssl_message("cannot set the host name check")));
  }
  if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    return std::unexpected(tls_failure(openssl_message("cannot set the server name")));
  }
  return {};
}

std::string tls_error_text(SSL* ssl, const boost::system::error_code& error) {
  std::string text = error.message();
  if (ssl != nullptr) {
    long result = SSL_get_verify_result(ssl);
    if (result != X509_V_OK) {
      text.append(": ").append(X509_verify_cert_error_string(result));
    }
  }
  return text;
}

}  // namespace velmora::account
