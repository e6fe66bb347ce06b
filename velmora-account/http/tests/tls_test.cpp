/*
 * Tests the client TLS configuration by real handshakes over loopback. A one-connection server
 * runs on its own thread and records what the client offered, while client_handshake connects,
 * applies configure_tls_stream and reports the outcome. The server's records may be read only
 * after its thread has been joined, which sni() and alpn() do. The later tests look into the
 * OpenSSL trust store itself, to show that hashed directories are read on demand, and check
 * configuration errors without any connection.
 */
#include "velmora/account/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "tressavo/testing/temp_dir.hpp"
#include "tressavo/testing/test_ca.hpp"
#include "velmora/account/http_client.hpp"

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
    // The acceptor is bound to port 0 and listening by now, so the kernel has picked a free port
    // and a client may connect before the thread reaches accept().
    context_.use_certificate_chain_file(cert);
    context_.use_private_key_file(key, ssl::context::pem);
    if (setup) setup(context_.native_handle());
    // Set after `setup`, so this callback replaces one that `setup` might install. The context
    // keeps a raw pointer to this object.
    SSL_CTX_set_alpn_select_cb(context_.native_handle(), &OneShotTlsServer::on_alpn, this);
    // Started last, because the thread uses the context and the acceptor prepared above. It
    // captures `this`, so the object must stay where it is.
    thread_ = std::thread([this] {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      ssl::stream<tcp::socket> stream(std::move(socket), context_);
      stream.handshake(ssl::stream_base::server, ec);
      // Read even when the handshake failed, since the refusal cases check the name too. Without
      // SNI the pointer is null and sni_ stays empty.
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
    // Waits until the one connection is over, so a call with no client connecting would block. The
    // join also makes the thread's writes visible here, and joinable() allows a second call, or
    // alpn() after sni().
    if (thread_.joinable()) thread_.join();
    return sni_;
  }
  std::string alpn() {
    if (thread_.joinable()) thread_.join();
    return alpn_;
  }

 private:
  // Runs on the server thread inside the handshake, and only if the client sent the ALPN
  // extension. The list is a run of names, each behind a length byte: for "\x08http/1.1" in[0] is
  // 8 and the name starts at in + 1. The answer points into the client's own list, so nothing is
  // allocated.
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

  // Members are built in this order, and acceptor_ needs io_ to exist first.
  asio::io_context io_;
  ssl::context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::string sni_;
  std::string alpn_;

 public:
  // Reading this joins nothing, so call alpn() or sni() before it.
  std::string alpn_offer_;  // the raw ALPN list the client sent
};

// The text stays empty when the handshake succeeds.
struct Handshake {
  boost::system::error_code error;
  std::string text;
};

// `host` is the name to verify and `address` is where the socket goes. Keeping them apart lets a
// case use "wrong.test" without any name lookup.
Handshake client_handshake(const TlsContext& context, const std::string& host, unsigned short port,
                           const char* address = "127.0.0.1") {
  asio::io_context io;
  ssl::stream<tcp::socket> stream(io, *context);
  // This overload throws if the connection fails, so `error` holds handshake failures alone.
  stream.next_layer().connect({asio::ip::make_address(address), port});
  // Must come before the handshake, because SNI travels in the client's first message and the name
  // check runs during it. EXPECT is used since ASSERT cannot return from a function that yields a
  // value.
  auto configured = configure_tls_stream(stream, host);
  EXPECT_TRUE(configured.has_value()) << (configured ? "" : configured.error().text());
  Handshake result;
  stream.handshake(ssl::stream_base::client, result.error);
  // Taken while the stream is alive, as the text is built from its SSL handle.
  if (result.error) result.text = tls_error_text(stream.native_handle(), result.error);
  boost::system::error_code ignored;
  // How the connection closes does not change the handshake's verdict, so this error is dropped.
  if (!result.error) stream.shutdown(ignored);
  return result;
}

class TlsTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. file() dereferences dir_, so it is usable only
  // in tests of this fixture.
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
  // The trailing dot is removed from the name sent, while its letter case is kept. SNI is expected
  // in refused rows as well, because the client sends it before it sees the certificate.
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
    // A server accepts a single connection, so each row needs its own.
    OneShotTlsServer server(file((std::string(c.cert) + ".pem").c_str()),
                            file((std::string(c.cert) + "-key.pem").c_str()));
    Handshake result = client_handshake(context, c.host, server.port());
    EXPECT_EQ(!result.error, c.accepted) << result.text;
    if (!c.accepted) {
      // Makes sure the refusal came from certificate checking and not from some other handshake
      // error.
      EXPECT_NE(result.text.find("certificate verify failed"), std::string::npos);
    }
    EXPECT_EQ(server.sni(), c.expected_sni);
  }
}

TEST_F(TlsTest, Ipv6LiteralInBracketsIsCheckedAsAddress) {
  OneShotTlsServer server(file("server.pem"), file("server-key.pem"), "::1");
  // The brackets belong to the URL form of the host; the socket address is given without them.
  Handshake result = client_handshake(trusting_test_ca(), "[::1]", server.port(), "::1");
  EXPECT_FALSE(result.error) << result.text;
  EXPECT_EQ(server.sni(), "");
}

// The server and its certificate are the ones accepted elsewhere for "localhost", so the absent CA
// file is what makes the difference.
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
  // Changes the context itself, so it has to run before the stream is created from it.
  ASSERT_TRUE(set_application_protocols(*context, {"http/1.1"}).has_value());
  OneShotTlsServer server(file("server.pem"), file("server-key.pem"));
  Handshake result = client_handshake(context, "localhost", server.port());
  EXPECT_FALSE(result.error) << result.text;
  EXPECT_EQ(server.alpn(), "http/1.1");
  // Compares the whole list, so a second offered protocol would fail here although alpn() shows
  // just the first. The hex escape ends before "h", which is not a hex digit.
  EXPECT_EQ(server.alpn_offer_, std::string("\x08http/1.1"));
}

// A server that speaks TLS 1.1 and nothing newer. The security level 0 lets OpenSSL 3 speak
// it at all; the same server is first shown to complete a handshake with a client that allows
// TLS 1.1, so the refusal below is the client's own.
TEST_F(TlsTest, OldProtocolVersionsAreNotOffered) {
  // Equal minimum and maximum leave the server one version to speak.
  const auto tls_1_1_only = [](SSL_CTX* ctx) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  };
  {
    SCOPED_TRACE("a client that allows TLS 1.1");
    auto lenient = trusting_test_ca();
    // Lowers only the client's minimum.
    SSL_CTX_set_min_proto_version(lenient->native_handle(), TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(lenient->native_handle(), "DEFAULT:@SECLEVEL=0");
    OneShotTlsServer server(file("server.pem"), file("server-key.pem"), "127.0.0.1", tls_1_1_only);
    Handshake result = client_handshake(lenient, "localhost", server.port());
    // An ASSERT, because the refusal below proves nothing if this control handshake fails.
    ASSERT_FALSE(result.error) << result.text;
  }
  OneShotTlsServer server(file("server.pem"), file("server-key.pem"), "127.0.0.1", tls_1_1_only);
  // Uses a context from a new call; the loosened one above must not be reused here.
  Handshake result = client_handshake(trusting_test_ca(), "localhost", server.port());
  ASSERT_TRUE(result.error);
  // A certificate failure would not contain this word, so the test cannot pass for that reason.
  EXPECT_NE(result.text.find("protocol"), std::string::npos) << result.text;
}

// The TLS configuration of an HTTP client built with `tls`.
TlsContext http_client_context(const TlsOptions& tls) {
  asio::io_context io;
  HttpConfig config;
  config.tls = tls;
  auto client = build_http_client(std::move(config), io.get_executor());
  EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().text());
  return client ? client->tls_context() : nullptr;
}

// Counts the objects now loaded in the context's store, not the files it could load. The get0 call
// gives a borrowed pointer, so nothing is freed.
std::size_t store_size(const TlsContext& context) {
  return static_cast<std::size_t>(sk_X509_OBJECT_num(
      X509_STORE_get0_objects(SSL_CTX_get_cert_store(context->native_handle()))));
}

// A CA in a hashed directory is found by its subject's hash when a chain needs it; a server
// whose CA is not in the directory is refused, with the host name check as strict as ever.
TEST_F(TlsTest, HashedTrustDirectoryIsReadWhenAChainNeedsIt) {
  tressavo::testing::TempDir other_ca;  // a second CA that is trusted nowhere
  const std::string make = (tressavo::testing::source_dir() / "scripts/make-test-ca").string();
  ASSERT_EQ(std::system(("'" + make + "' '" + other_ca.path().string() + "' >/dev/null").c_str()),
            0);
  tressavo::testing::TempDir trust;
  std::filesystem::copy_file(file("ca.pem"), trust.path() / "test-ca.pem");
  // Adds links named after each certificate's subject hash. OpenSSL looks up such names only, so
  // test-ca.pem alone would never be found.
  ASSERT_EQ(std::system(("openssl rehash '" + trust.path().string() + "' 2>/dev/null").c_str()), 0);

  auto context = http_client_context({.trust_dir = trust.path().string()});
  ASSERT_TRUE(context);
  EXPECT_EQ(store_size(context), 0u);  // nothing read until a chain asks

  struct Case {
    std::string cert_dir;
    const char* cert;
    const char* host;
    bool accepted;
  };
  // All rows share one context, so the CA loaded for the first row is still in the store when the
  // later ones must be refused.
  const Case cases[] = {
      {*dir_, "server", "localhost", true},
      {*dir_, "wrong", "localhost", false},  // trusted CA, other name
      {other_ca.path().string(), "server", "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert_dir + "/" + c.cert + " for " + c.host);
    OneShotTlsServer server(c.cert_dir + "/" + c.cert + ".pem",
                            c.cert_dir + "/" + c.cert + "-key.pem");
    Handshake result = client_handshake(context, c.host, server.port());
    EXPECT_EQ(!result.error, c.accepted) << result.text;
    if (!c.accepted) {
      EXPECT_NE(result.text.find("certificate verify failed"), std::string::npos) << result.text;
    }
  }
}

// The default context reads the system's hashed directory (ca-certificates) on demand: an
// anchor found there verifies, and only then is it in the context's store.
TEST(TlsConfig, SystemAnchorsAreReadOnDemand) {
  namespace fs = std::filesystem;
  using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
  // The deleter is a function pointer and has to be passed along even for an empty pointer.
  X509Ptr anchor(nullptr, X509_free);
  // Matches whole names of eight hex digits and ".0", such as "0a1b2c3d.0", but not "0a1b2c3d.1"
  // or a bundle file.
  const std::regex hashed("[0-9a-f]{8}\\.0");
  std::error_code ec;
  // With `ec` a directory that cannot be opened gives an empty range, and the assertion after the
  // loop reports it.
  for (const auto& entry : fs::directory_iterator(X509_get_default_cert_dir(), ec)) {
    if (!std::regex_match(entry.path().filename().string(), hashed)) continue;
    std::FILE* f = std::fopen(entry.path().c_str(), "r");
    if (f == nullptr) continue;
    X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
    std::fclose(f);
    // The comparison gives a negative value for a past time, a positive one for a future time and
    // 0 on error. The strict signs therefore also reject a date that cannot be read.
    if (cert && X509_cmp_current_time(X509_get0_notBefore(cert.get())) < 0 &&
        X509_cmp_current_time(X509_get0_notAfter(cert.get())) > 0) {
      anchor = std::move(cert);
      break;
    }
  }
  ASSERT_TRUE(anchor) << "no valid CA in " << X509_get_default_cert_dir()
                      << " (is ca-certificates installed?)";

  auto context = http_client_context({});
  ASSERT_TRUE(context);
  EXPECT_EQ(store_size(context), 0u);
  // Declared after the anchor and the context, so it is freed before them; it only borrows both.
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
  ASSERT_EQ(X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(context->native_handle()),
                                anchor.get(), nullptr),
            1);
  // The anchor is the certificate under test and no other certificates are supplied, so trust in
  // it has to come from the store's directory lookup.
  EXPECT_EQ(X509_verify_cert(check.get()), 1)
      << X509_verify_cert_error_string(X509_STORE_CTX_get_error(check.get()));
  // A lower bound, since one lookup may load several certificates with the same subject hash.
  EXPECT_GE(store_size(context), 1u);
}

TEST(TlsConfig, MissingExtraCaFileIsATlsError) {
  // The file is read while the context is built, so the error appears before any connection.
  auto context = tls_client_config({.extra_ca_file = "/nonexistent/ca.pem"});
  ASSERT_FALSE(context.has_value());
  ASSERT_TRUE(context.error().is<AccountError::Network>());
  // rfind with position 0 tests for a prefix: it gives 0 only if the text starts this way.
  EXPECT_EQ(context.error().text().rfind("network: tls: ", 0), 0u) << context.error().text();
}

TEST(TlsConfig, EmptyHostIsInvalid) {
  auto context = tls_client_config();
  ASSERT_TRUE(context.has_value());
  asio::io_context io;
  ssl::stream<tcp::socket> stream(io, **context);
  // Brackets and a final dot are not part of the name, so "[]" and "." count as empty too.
  for (const char* host : {"", "[]", "."}) {
    auto r = configure_tls_stream(stream, host);
    ASSERT_FALSE(r.has_value()) << host;
    EXPECT_TRUE(r.error().is<AccountError::Invalid>());
  }
}

}  // namespace
}  // namespace velmora::account
