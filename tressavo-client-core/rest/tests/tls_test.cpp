// The pipeline over HTTPS, trusting a CA made at test time.
#include <gtest/gtest.h>

#include "chat_server.hpp"
#include "tressavo/core/model/user_profile.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/reads.hpp"

namespace tressavo::core::rest::testing {
namespace {

// Runs real reads over TLS against a local ChatServer, once with a matching certificate and twice
// with one the client must refuse. session() builds a client that also trusts the test CA, while
// the last test builds its own client without it. Both refusals must come back as Network errors
// rather than as a response.
class RestTlsTest : public ::testing::Test {
 protected:
  RestSession session(const std::string& base) {
    auto config = velmora::account::HttpConfig::defaults();
    config.tls.extra_ca_file = test_ca_dir() + "/ca.pem";
    auto client = velmora::account::build_http_client(std::move(config), io_.get_executor());
    EXPECT_TRUE(client) << client.error();
    return RestSession{base, common::Secret(TEST_TOKEN), *client};
  }
  // Drives both the client and run(); as a fixture member it outlives the sessions, which are
  // locals of the test bodies.
  asio::io_context io_;
};

TEST_F(RestTlsTest, ReadsOverHttpsByNameAndByAddress) {
  ChatServer server(test_ca_dir());
  // rfind from position 0 can only match at the start, so this is a prefix test; it stops the test
  // from passing over plain HTTP.
  ASSERT_EQ(server.base.rfind("https://", 0), 0u) << server.base;
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    // A new client for each host, so the idle count below starts from nothing and one host's
    // connection can't hide the other's.
    auto s = session("https://" + host + ":" + server.port());
    auto me = run(io_, get_json<model::Me>(s, ApiPath("/me")));
    ASSERT_TRUE(me) << me.error();
    EXPECT_EQ(me->user.email, "alice@example.test");
    auto channels = run(io_, get_my_channels(s));
    ASSERT_TRUE(channels) << channels.error();
    EXPECT_EQ(s.http.idle_connections(), 1u);  // both calls on one TLS connection
  }
}

TEST_F(RestTlsTest, ACertificateForAnotherNameIsRefused) {
  ChatServer server(test_ca_dir(/*wrong=*/true));
  auto s = session("https://localhost:" + server.port());
  auto me = run(io_, get_json<model::Me>(s, ApiPath("/me")));
  ASSERT_FALSE(me);
  EXPECT_TRUE(me.error().is<model::CoreError::Network>()) << me.error();
  // The error text may end up in logs, so it must not contain the session's token.
  EXPECT_EQ(me.error().text().find(TEST_TOKEN), std::string::npos);
}

TEST_F(RestTlsTest, AnUntrustedCertificateIsRefused) {
  ChatServer server(test_ca_dir());
  // Default config with no extra_ca_file; the server setup matches the successful test, which
  // leaves the missing CA as the difference.
  auto client = velmora::account::build_http_client(velmora::account::HttpConfig::defaults(),
                                                    io_.get_executor());
  ASSERT_TRUE(client);
  RestSession s{"https://localhost:" + server.port(), common::Secret(TEST_TOKEN), *client};
  auto me = run(io_, get_json<model::Me>(s, ApiPath("/me")));
  ASSERT_FALSE(me);
  EXPECT_TRUE(me.error().is<model::CoreError::Network>()) << me.error();
}

}  // namespace
}  // namespace tressavo::core::rest::testing
