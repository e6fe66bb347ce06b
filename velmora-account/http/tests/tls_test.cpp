#include "velmora/account/tls.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <functional>
#include <string>
#include <thread>

#include "tressavo/testing/test_ca.hpp"

namespace velmora::account {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// A one-connection TLS server on loopback with the given certificate. It records the SNI
// name and the application protocol the client offered first.
class OneShotTlsServer {
 public:
  // `setup` changes the server's context before it listens (protocol versions, ciphers).
  OneShotTlsServer(const std::string& cert, const std::string& key, const char* bind = "127.0.0.1",
                   const std::function<void(SSL_CTX*)>& setup = {})
      : context_(ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address(bind), 0}) {
    context_.use_certificate_chain_file(cert);
    context_.use_private_key_file(key, ssl::context::pem);
    if (setup) setup(context_.native_handle());
    SSL_CTX_set_alpn_select_cb(context_.native_handle(), &OneShotTlsServer::on_alpn, this);
    thread_ = std::thread([this] {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      ssl::stream<tcp::socket> stream(std::move(socket), context_);
      stream.handshake(ssl::stream_base::server, ec);
      if (const char* name =
              SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) {
        sni_ = name;
      }
      if (!ec) stream.shutdown(ec);
    });
  }
  ~OneShotTlsServer() {
    acceptor_.close();
    if (thread_.joinable()) thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  // Valid after the client's handshake has ended (the server thread is joined first).
  std::string sni() {
    if (thread_.joinable()) thread_.join();
    return sni_;
  }
  std::string alpn() {
    if (thread_.joinable()) thread_.join();
    return alpn_;
  }

 private:
  static int on_alpn(SSL*, const unsigned char** out, unsigned char* outlen,
                     const unsigned char* in, unsigned inlen, void* self) {
    auto* server = static_cast<OneShotTlsServer*>(self);
    server->alpn_offer_.assign(reinterpret_cast<const char*>(in), inlen);
    if (inlen > 0) {
      server->alpn_.assign(reinterpret_cast<const char*>(in + 1), in[0]);
      *out = in + 1;
      *outlen = in[0];
      return SSL_TLSEXT_ERR_OK;
    }
    return SSL_TLSEXT_ERR_NOACK;
  }

  asio::io_context io_;
  ssl::context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::string sni_;
  std::string alpn_;

 public:
  std::string alpn_offer_;  // the raw ALPN list the client sent
};

struct Handshake {
  boost::system::error_code error;
  std::string text;
};

Handshake client_handshake(const TlsContext& context, const std::string& host, unsigned short port,
                           const char* address = "127.0.0.1") {
  asio::io_context io;
  ssl::stream<tcp::socket> stream(io, *context);
  stream.next_layer().connect({asio::ip::make_address(address), port});
  auto configured = configure_tls_stream(stream, host);
  EXPECT_TRUE(configured.has_value()) << (configured ? "" : configured.error().text());
  Handshake result;
  stream.handshake(ssl::stream_base::client, result.error);
  if (result.error) result.text = tls_error_text(stream.native_handle(), result.error);
  boost::system::error_code ignored;
  if (!result.error) stream.shutdown(ignored);
  return result;
}

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(tressavo::testing::test_ca_dir().value().string());
  }
  static std::string file(const char* name) { return *dir_ + "/" + name; }
  static TlsContext trusting_test_ca() {
    auto context = tls_client_config({.extra_ca_file = file("ca.pem")});
    EXPECT_TRUE(context.has_value());
    return *context;
  }
  static std::string* dir_;
};
std::string* TlsTest::dir_ = nullptr;

TEST_F(TlsTest, NameAndAddressChecks) {
  struct Case {
    const char* cert;
    const char* host;
    bool accepted;
    const char* expected_sni;
  };
  const Case cases[] = {
      {"server", "localhost", true, "localhost"},
      {"server", "localhost.", true, "localhost"},
      {"server", "LOCALHOST", true, "LOCALHOST"},
      {"server", "127.0.0.1", true, ""},  // IP literal: checked against the IP entry, no SNI
      {"server", "127.0.0.2", false, ""},
      {"server", "other.test", false, "other.test"},
      {"wrong", "localhost", false, "localhost"},
      {"wrong", "127.0.0.1", false, ""},
      {"wrong", "wrong.test", true, "wrong.test"},
  };
  auto context = trusting_test_ca();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " for " + c.host);
    OneShotTlsServer server(file((std::string(c.cert) + ".pem").c_str()),
                            file((std::string(c.cert) + "-key.pem").c_str()));
    Handshake result = client_handshake(context, c.host, server.port());
    EXPECT_EQ(!result.error, c.accepted) << result.text;
    if (!c.accepted) {
      EXPECT_NE(result.text.find("certificate verify failed"), std::string::npos);
    }
    EXPECT_EQ(server.sni(), c.expected_sni);
  }
}

TEST_F(TlsTest, Ipv6LiteralInBracketsIsCheckedAsAddress) {
  OneShotTlsServer server(file("server.pem"), file("server-key.pem"), "::1");
  Handshake result = client_handshake(trusting_test_ca(), "[::1]", server.port(), "::1");
  EXPECT_FALSE(result.error) << result.text;
  EXPECT_EQ(server.sni(), "");
}

TEST_F(TlsTest, UnknownCaIsRefusedWithoutTheExtraFile) {
  auto system_only = tls_client_config();
  ASSERT_TRUE(system_only.has_value());
  OneShotTlsServer server(file("server.pem"), file("server-key.pem"));
  Handshake result = client_handshake(*system_only, "localhost", server.port());
  EXPECT_TRUE(result.error);
  EXPECT_NE(result.text.find("certificate verify failed"), std::string::npos) << result.text;
}

TEST_F(TlsTest, OffersExactlyTheConfiguredApplicationProtocol) {
  auto context = trusting_test_ca();
  ASSERT_TRUE(set_application_protocols(*context, {"http/1.1"}).has_value());
  OneShotTlsServer server(file("server.pem"), file("server-key.pem"));
  Handshake result = client_handshake(context, "localhost", server.port());
  EXPECT_FALSE(result.error) << result.text;
  EXPECT_EQ(server.alpn(), "http/1.1");
  EXPECT_EQ(server.alpn_offer_, std::string("\x08http/1.1"));
}

// A server that speaks TLS 1.1 and nothing newer. The security level 0 lets OpenSSL 3 speak
// it at all; the same server is first shown to complete a handshake with a client that allows
// TLS 1.1, so the refusal below is the client's own.
TEST_F(TlsTest, OldProtocolVersionsAreNotOffered) {
  const auto tls_1_1_only = [](SSL_CTX* ctx) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  };
  {
    SCOPED_TRACE("a client that allows TLS 1.1");
    auto lenient = trusting_test_ca();
    SSL_CTX_set_min_proto_version(lenient->native_handle(), TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(lenient->native_handle(), "DEFAULT:@SECLEVEL=0");
    OneShotTlsServer server(file("server.pem"), file("server-key.pem"), "127.0.0.1", tls_1_1_only);
    Handshake result = client_handshake(lenient, "localhost", server.port());
    ASSERT_FALSE(result.error) << result.text;
  }
  OneShotTlsServer server(file("server.pem"), file("server-key.pem"), "127.0.0.1", tls_1_1_only);
  Handshake result = client_handshake(trusting_test_ca(), "localhost", server.port());
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.text.find("protocol"), std::string::npos) << result.text;
}

TEST(TlsConfig, MissingExtraCaFileIsATlsError) {
  auto context = tls_client_config({.extra_ca_file = "/nonexistent/ca.pem"});
  ASSERT_FALSE(context.has_value());
  ASSERT_TRUE(context.error().is<AccountError::Network>());
  EXPECT_EQ(context.error().text().rfind("network: tls: ", 0), 0u) << context.error().text();
}

TEST(TlsConfig, EmptyHostIsInvalid) {
  auto context = tls_client_config();
  ASSERT_TRUE(context.has_value());
  asio::io_context io;
  ssl::stream<tcp::socket> stream(io, **context);
  for (const char* host : {"", "[]", "."}) {
    auto r = configure_tls_stream(stream, host);
    ASSERT_FALSE(r.has_value()) << host;
    EXPECT_TRUE(r.error().is<AccountError::Invalid>());
  }
}

}  // namespace
}  // namespace velmora::account
