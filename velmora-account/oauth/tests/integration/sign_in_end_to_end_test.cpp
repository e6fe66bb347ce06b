// From an e-mail address to an open chat session, every peer real and on loopback: dnsmasq
// publishes the organisation's services in DNS, npm oidc-provider (testserver/idp) signs the
// person in, and the test chat server opens the session after checking the provider's access
// token against the provider's userinfo.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../../dns/tests/dnsmasq.hpp"
#include "../peers.hpp"
#include "tressavo/common/result.hpp"
#include "velmora/account/discovery.hpp"
#include "velmora/account/session_open.hpp"
#include "velmora/account/sign_in.hpp"
#include "velmora/account/sign_in_check.hpp"

namespace velmora::account {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::run;

// The test chat server (testserver/src/main.js), seed "small" (alice, bob and carol at
// example.test), trusting only `issuer` and asking `userinfo_url` about every bearer.
class ChatServer {
 public:
  ChatServer(const std::string& issuer, const std::string& userinfo_url)
      : process_({"node", (tressavo::testing::testserver_dir() / "src" / "main.js").string(),
                  "--port", "0", "--script-port", "0", "--seed", "small", "--quiet",
                  "--trusted-issuer", issuer, "--userinfo-url", userinfo_url}) {
    if (const auto ready = process_.read_json_line()) base = ready->at("base").get<std::string>();
  }
  std::string base;

 private:
  tressavo::testing::PeerProcess process_;
};

// Started once for the suite: starting them is most of its time.
struct Peers {
  std::unique_ptr<test::IdpPeer> idp;
  std::unique_ptr<ChatServer> chat;
  std::unique_ptr<test::Dnsmasq> dns;
};
Peers* peers = nullptr;

// Fake time for the device poller: each wait advances the clock and may act.
struct FakeTiming {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::function<boost::asio::awaitable<void>()> on_wait;

  PollTiming timing() {
    PollTiming t;
    t.now = [this] { return now; };
    t.sleep = [this](std::chrono::seconds d) -> boost::asio::awaitable<void> {
      now += d;
      if (on_wait) co_await on_wait();
    };
    return t;
  }
};

class SignInEndToEnd : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (!unavailable().empty()) return;
    peers = new Peers;
    peers->idp = std::make_unique<test::IdpPeer>();
    if (!peers->idp->ok()) return;
    const std::string issuer = peers->idp->issuer;
    peers->chat = std::make_unique<ChatServer>(issuer, issuer + "/me");
    if (peers->chat->base.empty()) return;
    // TXT records are all DNS says here; nothing authenticates them. The forged one names the
    // real provider but a chat server outside the mail domain.
    peers->dns = std::make_unique<test::Dnsmasq>(
        "test", std::vector<std::string>{
                    "--txt-record=_velmora.example.test,v=velmora1 issuer=" + issuer +
                        " tressavo=" + peers->chat->base,
                    "--txt-record=_velmora.forged.test,v=velmora1 issuer=" + issuer +
                        " tressavo=https://chat.attacker.test",
                });
  }
  static void TearDownTestSuite() {
    delete peers;
    peers = nullptr;
  }

 protected:
  static std::string unavailable() {
    if (auto why = test::idp_unavailable(); !why.empty()) return why;
    if (auto why = test::Dnsmasq::unavailable(); !why.empty()) return why;
    if (!std::filesystem::exists(tressavo::testing::testserver_dir() / "node_modules" / "ws")) {
      return "the test chat server's npm packages are missing: run scripts/setup";
    }
    return "";
  }

  void SetUp() override {
    if (const auto why = unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(peers && peers->idp->ok()) << "testserver/idp/idp.js did not start";
    ASSERT_TRUE(peers->chat && !peers->chat->base.empty()) << "the test chat server did not start";
    ASSERT_TRUE(peers->dns && peers->dns->running()) << "dnsmasq did not start";
    resolver.nameservers = {peers->dns->endpoint()};
    resolver.doh_url.clear();
  }

  // Discovery and the begin-sign-in checks, then the provider's client. The peers are on this
  // machine, outside the mail domain, so the person confirms 127.0.0.1 first; another host left
  // to confirm comes back as Invalid "confirm {host}".
  Result<OAuthClient, AccountError> begin(const std::string& email) {
    auto found =
        TRY(run(io, discover_environment(resolver, http, account_service, email, "127.0.0.1")));
    if (!found.environment)
      return std::unexpected(AccountError::invalid("confirm " + found.confirm_host));
    auto env = std::move(found.environment);
    const auto address = parse_mail_address(email).value();
    TRY_VOID(check_sign_in_destinations(*env, address.domain, std::nullopt));
    environment = *env;
    return run(io, discover_issuer(http, env->issuer, std::string(kDesktopClientId)));
  }

  Result<json, AccountError> open_session(const TokenSet& tokens) {
    json request;
    request["issuer"] = environment->issuer.url;
    request["device"] = {{"name", "test desktop"}, {"platform", "linux"}};
    const auto opened = TRY(run(
        io, open_chat_session(http, *environment->tressavo, tokens.access_token, request.dump())));
    return json::parse(opened);
  }

  // Who the chat server says the session belongs to.
  std::string session_email(const json& created) {
    HttpRequest request;
    request.url = environment->tressavo->url + "/api/v1/me";
    request.bearer(Secret(created.at("session").get<std::string>()));
    const auto me = run(io, test::exchange(http, std::move(request)));
    EXPECT_EQ(me.status, 200u) << me.body;
    return json::parse(me.body, nullptr, false)["user"].value("email", "");
  }

  TokenSet browser_sign_in(const OAuthClient& client, const std::string& email,
                           const std::string& login) {
    auto request = build_authorization_request(client, email);
    EXPECT_TRUE(request) << (request ? "" : request.error().text());
    pending.insert(sign_in_id,
                   PendingSignIn{email, client, request->url, request->state,
                                 request->code_verifier, client.redirect_uri, request->nonce});
    const std::string redirect =
        run(io, test::browse_sign_in(http, peers->idp->issuer, request->url, login));
    EXPECT_TRUE(redirect.starts_with("org.velmora.tressavo:/oauth?")) << redirect;
    auto outcome = run(io, complete_browser_sign_in(pending, redirect));
    EXPECT_EQ(outcome.id, sign_in_id);
    EXPECT_TRUE(outcome.tokens) << outcome.tokens.error();
    return outcome.tokens ? std::move(*outcome.tokens) : TokenSet{};
  }

  boost::asio::io_context io;
  HttpClient http = build_http_client(HttpConfig{}, io.get_executor()).value();
  DnsResolver resolver;
  // Never reached: DNS answers first.
  ServiceUrl account_service = normalize_server_url("http://127.0.0.1:9").value();
  std::optional<Environment> environment;
  PendingSignIns pending;
  Uuid sign_in_id = Uuid::new_v7().value();
};

TEST_F(SignInEndToEnd, BrowserSignInFromAnAddressOpensAChatSession) {
  const auto client = begin("  Alice@Example.TEST ");
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(environment->issuer.url, peers->idp->issuer);
  EXPECT_EQ(environment->tressavo->url, peers->chat->base);

  const TokenSet tokens = browser_sign_in(*client, "alice@example.test", "alice");
  ASSERT_FALSE(tokens.access_token.empty());
  EXPECT_TRUE(tokens.refresh_token.has_value());

  const auto created = open_session(tokens);
  ASSERT_TRUE(created) << created.error();
  EXPECT_FALSE(created->value("session", "").empty());
  EXPECT_EQ(session_email(*created), "alice@example.test");
}

TEST_F(SignInEndToEnd, DeviceCodeSignInFromAnAddressOpensAChatSession) {
  const auto client = begin("bob@example.test");
  ASSERT_TRUE(client) << client.error();
  pending.insert(sign_in_id, PendingSignIn{"bob@example.test", *client, "", Secret("s"),
                                           Secret("v"), client->redirect_uri, Secret()});
  FakeTiming fake;
  const auto grant = run(io, request_device_code(*client, fake.timing().now));
  ASSERT_TRUE(grant) << grant.error();
  json approve;
  approve["user_code"] = grant->user_code;
  approve["login"] = "bob";
  bool approved = false;
  fake.on_wait = [&]() -> boost::asio::awaitable<void> {
    if (!std::exchange(approved, true)) {
      co_await test::post_json(http, peers->idp->issuer + "/control/device", approve);
    }
  };
  const auto result =
      run(io, poll_device_token(pending, sign_in_id, *client, *grant, fake.timing()));
  ASSERT_TRUE(result) << "the poller stopped without an outcome";
  ASSERT_TRUE(*result) << result->error();

  const auto created = open_session(**result);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(session_email(*created), "bob@example.test");
}

TEST_F(SignInEndToEnd, ChatServerRefusesAPersonOutsideTheOrganisation) {
  // The provider knows anyone; the chat server asks it who the token is for and finds no
  // such user in its organisation.
  const auto client = begin("zed@example.test");
  ASSERT_TRUE(client) << client.error();
  const TokenSet tokens = browser_sign_in(*client, "zed@example.test", "zed");
  const auto created = open_session(tokens);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), AccountError(AccountError::AccountNotActive{}));

  TokenSet unknown;
  unknown.access_token = Secret("not-a-provider-token");
  const auto forged = open_session(unknown);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), AccountError(AccountError::TokenRejected{}));
}

TEST_F(SignInEndToEnd, ChatServerOutsideTheMailDomainStopsTheSignInBeforeTheBrowser) {
  // The forged record's chat server is one more host outside the domain, not confirmed.
  const auto client = begin("ada@forged.test");
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), AccountError::invalid("confirm 127.0.0.1, chat.attacker.test"));
  EXPECT_FALSE(environment.has_value());
}

}  // namespace
}  // namespace velmora::account
