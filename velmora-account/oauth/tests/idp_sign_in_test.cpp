// Sign-in, refresh and introspection against a real OpenID Connect provider (npm
// oidc-provider in testserver/idp) on loopback.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "peers.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/session_open.hpp"
#include "velmora/account/sign_in.hpp"
#include "velmora/account/token_refresh.hpp"

namespace velmora::account {
namespace {

using namespace std::chrono_literals;
using test::run;

// A store whose writes fail while `failures_left` is above zero.
class FlakyStore final : public SecretStore {
 public:
  // Only set can fail. Reads and removals go straight to the inner store, which the test also
  // holds, so it can seed that store behind this wrapper's back.
  explicit FlakyStore(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}
  Result<std::optional<Secret>, AccountError> get(std::string_view key) override {
    return inner_->get(key);
  }
  // Counts every attempt, failed ones included, before deciding. A failing call leaves the inner
  // store untouched, so its old value stays. With failures_left at 1, the first call fails and
  // drops the counter to 0, and the second goes through.
  Result<void, AccountError> set(std::string_view key, const Secret& value) override {
    ++writes;
    if (failures_left > 0) {
      --failures_left;
      return std::unexpected(AccountError::secret_store("disk full"));
    }
    return inner_->set(key, value);
  }
  Result<void, AccountError> remove(std::string_view key) override { return inner_->remove(key); }
  int failures_left = 0;
  int writes = 0;

 private:
  std::shared_ptr<SecretStore> inner_;
};

// Each test gets its own provider process, io_context, pending sign-ins and temporary directory,
// so no state passes between tests. Discovery is part of SetUp, so a test body can count on a
// working client().
class IdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip, like a failed ASSERT below, returns from SetUp, and gtest then does not run the test
    // body. That keeps bodies from using an unset idp or found_client.
    if (const auto why = test::idp_unavailable(); !why.empty()) GTEST_SKIP() << why;
    idp = std::make_unique<test::IdpPeer>();
    ASSERT_TRUE(idp->ok()) << "testserver/idp/idp.js did not start";
    issuer = normalize_server_url(idp->issuer).value();
    auto found = run(io, discover_issuer(http, issuer, std::string(kDesktopClientId)));
    ASSERT_TRUE(found) << found.error();
    found_client = std::move(*found);
  }

  // The browser flow from the authorization URL to the token set, logging in as `login`.
  TokenSet browser_sign_in(const std::string& login, std::string* redirect_out = nullptr) {
    auto request = build_authorization_request(client(), login + "@example.test");
    EXPECT_TRUE(request);
    // complete_browser_sign_in gets only the pending set and the redirect, so this request's
    // state, verifier and nonce must be stored before the redirect is handed over.
    pending.insert(sign_in_id,
                   PendingSignIn{login + "@example.test", client(), request->url, request->state,
                                 request->code_verifier, client().redirect_uri, request->nonce});
    const std::string redirect =
        run(io, test::browse_sign_in(http, idp->issuer, request->url, login));
    // The application's scheme is not HTTP, so browse_sign_in returned this address instead of
    // following it.
    EXPECT_TRUE(redirect.starts_with("org.velmora.tressavo:/oauth?")) << redirect;
    if (redirect_out) *redirect_out = redirect;
    auto outcome = run(io, complete_browser_sign_in(pending, redirect));
    EXPECT_EQ(outcome.id, sign_in_id);
    EXPECT_TRUE(outcome.tokens) << outcome.tokens.error();
    return std::move(*outcome.tokens);
  }

  // Builds a new AccountAuth without touching the store; the caller seeds the refresh token under
  // auth->secret_key. Tests that need a token kept in memory between refreshes must go on using
  // the same object.
  std::shared_ptr<AccountAuth> auth_with(std::shared_ptr<SecretStore> store,
                                         const std::string& sub) {
    auto auth = std::make_shared<AccountAuth>(http);
    auth->issuer = issuer;
    auth->secret_key = refresh_token_key(issuer.url, sub);
    auth->secrets = std::move(store);
    auth->blocking = pool.get_executor();
    return auth;
  }

  // The mode is set in the provider process, which every test starts anew, so a mode left behind
  // cannot reach another test.
  void set_introspection(const std::string& mode) {
    nlohmann::json body;
    body["mode"] = mode;
    run(io, test::post_json(http, idp->issuer + "/control/introspect", body));
  }

  // Declared before http, which is built from its executor: members are constructed in this order
  // and destroyed in reverse, so the context outlives the client.
  boost::asio::io_context io;
  boost::asio::thread_pool pool{1};
  HttpClient http = build_http_client(HttpConfig{}, io.get_executor()).value();
  std::unique_ptr<test::IdpPeer> idp;
  ServiceUrl issuer;
  // Empty until discovery succeeds. client() dereferences it unchecked, so it may be called only
  // after that point in SetUp.
  std::optional<OAuthClient> found_client;
  OAuthClient& client() { return *found_client; }
  PendingSignIns pending;
  // Ties a pending entry to its outcome: the browser flow hands it back as outcome.id, and the
  // device tests pass it to the poller.
  Uuid sign_in_id = Uuid::new_v7().value();
  tressavo::testing::TempDir dir;
};

TEST_F(IdpTest, DiscoveryFindsTheAdvertisedEndpoints) {
  // Expected addresses are built from the issuer the provider reported at startup, so only the
  // paths are fixed here.
  EXPECT_EQ(client().token_endpoint, idp->issuer + "/token");
  EXPECT_EQ(client().userinfo_endpoint, idp->issuer + "/me");
  EXPECT_EQ(client().device_authorization_endpoint, idp->issuer + "/device/auth");
  EXPECT_EQ(client().introspection_endpoint, idp->issuer + "/auth/introspect");
  EXPECT_EQ(client().redirect_uri, "org.velmora.tressavo:/oauth");
}

TEST_F(IdpTest, BrowserSignInGivesRefreshableTokensOnce) {
  std::string redirect;
  const TokenSet tokens = browser_sign_in("alice", &redirect);
  ASSERT_TRUE(tokens.refresh_token) << "offline_access with prompt=consent grants one";
  EXPECT_GT(tokens.expires_at, std::chrono::system_clock::now());

  // The same redirect again (a repeated deep link) does not redeem the code a second time.
  auto again = run(io, complete_browser_sign_in(pending, redirect));
  // The first completion used up the pending entry, so the state matches nothing. The nil id says
  // that no sign-in belongs to this redirect.
  EXPECT_TRUE(again.id.is_nil());
  EXPECT_EQ(again.tokens.error(), AccountError(AccountError::LoginStateMismatch{}));

  // Asked after the repeated redirect, so it also shows that the repeat did not cost the first
  // sign-in its access token.
  const auto info = run(io, fetch_userinfo(client(), tokens.access_token));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->sub, "alice");
  EXPECT_EQ(info->email, "alice@example.test");
  // The scope asks for no profile, so the name falls back to the e-mail address.
  EXPECT_EQ(display_name_of(*info), "alice@example.test");

  EXPECT_EQ(run(io, fetch_userinfo(client(), Secret("not-a-token"))).error(),
            AccountError(AccountError::TokenRejected{}));
}

TEST_F(IdpTest, SignInEndsInAChatSessionOpenedWithTheProvidersToken) {
  test::ScriptedPeer chat;
  ASSERT_TRUE(chat.ok());
  nlohmann::json script;
  script["path"] = "/api/v1/auth/session";
  // One reply for the one expected call: [{"status":200,"body":{"session":"chat-session-token"}}].
  // json::array is spelled out so that the outer braces are read as a list.
  script["replies"] =
      nlohmann::json::array({{{"status", 200}, {"body", {{"session", "chat-session-token"}}}}});
  // The script has to be in place before open_chat_session calls the peer.
  run(io, test::post_json(http, chat.url("/_script"), script));

  const TokenSet tokens = browser_sign_in("gina");
  const auto info = run(io, fetch_userinfo(client(), tokens.access_token));
  ASSERT_TRUE(info) << info.error();
  nlohmann::json request;
  request["issuer"] = issuer.url;
  const auto opened = run(io, open_chat_session(http, normalize_server_url(chat.url()).value(),
                                                tokens.access_token, request.dump()));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(nlohmann::json::parse(*opened)["session"], "chat-session-token");

  // What the chat server received is a token the provider vouches for, for this person.
  const auto sent = run(io, test::get_json(http, chat.url("/_log")));
  // The log must hold the session request alone, without the /_script call, so that sent[0] is the
  // right one.
  ASSERT_EQ(sent.size(), 1u);
  const std::string bearer = sent[0]["headers"]["authorization"];
  ASSERT_TRUE(bearer.starts_with("Bearer "));
  // "Bearer " is 7 characters long, so substr(7) leaves the bare token. Asking the provider about
  // it shows that the token arrived unchanged.
  const auto seen = run(io, fetch_userinfo(client(), Secret(bearer.substr(7))));
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->sub, "gina");
  // The peer logs the body as a string, so it needs a parse of its own after the log's.
  EXPECT_EQ(nlohmann::json::parse(sent[0]["body"].get<std::string>())["issuer"], idp->issuer);
}

TEST_F(IdpTest, ReusedCodeIsRefusedByTheProvider) {
  std::string redirect;
  // Completes a whole sign-in first, which spends the code. The tokens are not needed, only the
  // redirect that carried it.
  browser_sign_in("bob", &redirect);
  // A second sign-in entry carrying the same state cannot exist; redeem the code directly.
  const auto code = parse_callback(redirect, client().redirect_uri)->code.value();
  // Goes to the token endpoint without the pending set, so the refusal is the provider's own and
  // not a local state check. The verifier has 43 characters, the shortest length PKCE allows.
  const auto reused = run(io, request_token(client(), {{"grant_type", "authorization_code"},
                                                       {"code", code},
                                                       {"redirect_uri", client().redirect_uri},
                                                       {"client_id", client().client_id},
                                                       {"code_verifier", std::string(43, 'v')}}));
  ASSERT_FALSE(reused);
  // get_if gives null for another kind of error, hence the fatal check before the fields are read.
  const auto* oauth = reused.error().get_if<AccountError::OAuth>();
  ASSERT_NE(oauth, nullptr) << reused.error();
  EXPECT_EQ(oauth->error, "invalid_grant");
  EXPECT_TRUE(oauth->error_description.has_value());
}

TEST_F(IdpTest, RefreshRotatesAndStoresTheNewToken) {
  const TokenSet tokens = browser_sign_in("carol");
  auto store = std::make_shared<FileSecrets>(dir.path() / "secrets");
  auto auth = auth_with(store, "carol");
  // browser_sign_in only returns the tokens, so the store is seeded by hand with what the refresh
  // will look for.
  ASSERT_TRUE(store->set(auth->secret_key, *tokens.refresh_token));

  const auto first = run(io, refresh_access_token(auth));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_FALSE(first->token.empty());
  // Read back from the store rather than from the result, because the next refresh depends on what
  // was saved.
  const Secret rotated = store->get(auth->secret_key).value().value();
  EXPECT_FALSE(rotated == *tokens.refresh_token) << "a public client's refresh token rotates";

  // The second refresh works from the stored, rotated token.
  const auto second = run(io, refresh_access_token(auth));
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_FALSE(store->get(auth->secret_key).value().value() == rotated);
}

TEST_F(IdpTest, RotatedTokenSurvivesFailedWrites) {
  const TokenSet tokens = browser_sign_in("dave");
  auto inner = std::make_shared<FileSecrets>(dir.path() / "secrets");
  auto store = std::make_shared<FlakyStore>(inner);
  auto auth = auth_with(store, "dave");
  // Seeded through the inner store, so it neither counts as a write nor uses up a failure. The
  // exact count of writes below relies on that.
  ASSERT_TRUE(inner->set(auth->secret_key, *tokens.refresh_token));

  // Every attempt fails: the refresh reports it, but keeps the new token.
  store->failures_left = kRotationWriteAttempts;
  const auto failed = run(io, refresh_access_token(auth));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "secret store: disk full");
  EXPECT_EQ(store->writes, kRotationWriteAttempts);
  // The provider has already rotated the token, so this copy in memory is the only usable one. The
  // same auth must serve the next refresh.
  ASSERT_TRUE(auth->unsaved_refresh_token);

  // The next refresh writes the kept token first and redeems it (the stored one is retired).
  const auto next = run(io, refresh_access_token(auth));
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_FALSE(auth->unsaved_refresh_token);

  // A write that fails once and then works is retried within the same refresh.
  store->failures_left = 1;
  // One failure and then success: the first write is refused, the second lands, and nothing is
  // left unsaved.
  const auto retried = run(io, refresh_access_token(auth));
  ASSERT_TRUE(retried) << retried.error().text;
  EXPECT_FALSE(auth->unsaved_refresh_token);
}

// Only an introspection answer saying the token is not active asks for a sign-in. A provider
// that lets no public client introspect (401, 403) or fails (500) leaves the fresh token in
// use.
TEST_F(IdpTest, OnlyAnInactiveIntrospectionNeedsSignInAndTheSecretStays) {
  const TokenSet tokens = browser_sign_in("erin");
  auto store = std::make_shared<FileSecrets>(dir.path() / "secrets");
  struct Case {
    std::string mode;
    bool token_kept;
  };
  // The case that must fail comes first. The later ones refresh from the token it left in the
  // store, so they would fail too if it had been dropped or not rotated.
  const Case cases[] = {
      {"inactive", false},
      {"401", true},
      {"403", true},
      {"500", true},
  };
  auto auth = auth_with(store, "erin");
  ASSERT_TRUE(store->set(auth->secret_key, *tokens.refresh_token));
  for (const auto& c : cases) {
    set_introspection(c.mode);
    const auto got = run(io, refresh_access_token(auth));
    // Fatal on a mismatch, so the branch below always looks at the side the case expects.
    ASSERT_EQ(got.has_value(), c.token_kept) << c.mode;
    if (!got) {
      EXPECT_EQ(got.error().kind, RefreshFailure::Kind::SignInRequired) << c.mode;
      EXPECT_EQ(got.error().text, "sign in required") << c.mode;
    } else {
      EXPECT_FALSE(got->token.empty()) << c.mode;
    }
    // Nothing local is deleted on the provider's word; the (rotated) refresh token stays.
    EXPECT_TRUE(store->get(auth->secret_key).value().has_value()) << c.mode;
  }
  // With introspection answering normally again, the same stored token line still refreshes after
  // all four cases.
  set_introspection("normal");
  EXPECT_TRUE(run(io, refresh_access_token(auth)));
}

// A signed-out account's refresh token is revoked at the provider, which then refuses it: a
// copy left anywhere can no longer mint access tokens.
TEST_F(IdpTest, ARevokedRefreshTokenIsRefusedAndAsksForSignIn) {
  EXPECT_EQ(client().revocation_endpoint, idp->issuer + "/token/revocation");
  const TokenSet tokens = browser_sign_in("fay");
  auto store = std::make_shared<FileSecrets>(dir.path() / "secrets");
  auto auth = auth_with(store, "fay");
  ASSERT_TRUE(store->set(auth->secret_key, *tokens.refresh_token));
  // Revokes at the provider only. The store still holds the token, so the refresh below has
  // something to send and the refusal comes from the provider, not from an empty store.
  ASSERT_TRUE(run(io, revoke_refresh_token(client(), *tokens.refresh_token)));
  const auto got = run(io, refresh_access_token(auth));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, RefreshFailure::Kind::SignInRequired) << got.error().text;
  // Revoking a token the provider no longer knows is done all the same.
  EXPECT_TRUE(run(io, revoke_refresh_token(client(), *tokens.refresh_token)));
  // A copy, so dropping the endpoint here leaves the fixture's client as discovered.
  auto without = client();
  without.revocation_endpoint.reset();
  EXPECT_EQ(run(io, revoke_refresh_token(without, *tokens.refresh_token)).error(),
            AccountError::invalid("the issuer offers no token revocation"));
}

TEST_F(IdpTest, RefreshWithoutStoredTokenNeedsSignIn) {
  // The directory holds no secret for this key, so no browser sign-in is needed to reach the
  // failure.
  auto auth = auth_with(std::make_shared<FileSecrets>(dir.path() / "secrets"), "nobody");
  const auto got = run(io, refresh_access_token(auth));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, RefreshFailure::Kind::SignInRequired);
}

// Fake time for the poller: every wait advances the clock and may act (approve, cancel).
struct FakeAsyncTiming {
  // Starts at the real time and then moves only by the waits asked for, so a poll that would take
  // many seconds ends at once.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::vector<std::chrono::seconds> waits;
  std::function<boost::asio::awaitable<void>()> on_wait;

  // The callbacks point back to this object, so every PollTiming made from it shares one clock,
  // and the object must outlive the poll. request_device_code and the poller thus agree on the
  // time.
  PollTiming timing() {
    PollTiming t;
    t.now = [this] { return now; };
    // Records the wait and moves the clock before on_wait acts, so an approval or denial happens
    // at the end of the wait, ahead of the poll that follows.
    t.sleep = [this](std::chrono::seconds d) -> boost::asio::awaitable<void> {
      waits.push_back(d);
      now += d;
      if (on_wait) co_await on_wait();
    };
    return t;
  }
};

TEST_F(IdpTest, DeviceCodeApprovedGivesTokens) {
  // The device flow has no redirect to match. The entry only has to be pending under the id that
  // the poller is given.
  pending.insert(sign_in_id, PendingSignIn{"", client(), "", Secret("s"), Secret("v"),
                                           client().redirect_uri, Secret()});
  FakeAsyncTiming fake;
  auto grant = run(io, request_device_code(client(), fake.timing().now));
  ASSERT_TRUE(grant) << grant.error();
  EXPECT_FALSE(grant->user_code.empty());
  EXPECT_TRUE(device_step_of(*grant).verification_url.starts_with(idp->issuer + "/device"));
  int polls = 0;
  nlohmann::json approve;
  approve["user_code"] = grant->user_code;
  approve["login"] = "frank";
  // Wait 1 makes polls 1 and does nothing, so that poll finds the grant pending. Wait 2 makes it 2
  // and approves, so that poll gets the tokens: two waits in all.
  fake.on_wait = [&]() -> boost::asio::awaitable<void> {
    // Pending at the first poll, approved before the second.
    if (++polls == 2) co_await test::post_json(http, idp->issuer + "/control/device", approve);
  };
  auto result = run(io, poll_device_token(pending, sign_in_id, client(), *grant, fake.timing()));
  // Two layers: the outer one is empty if the poller stopped without an outcome, the inner one
  // holds tokens or an error.
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  EXPECT_TRUE((*result)->refresh_token.has_value());
  EXPECT_EQ(fake.waits.size(), 2u);
  const auto info = run(io, fetch_userinfo(client(), (*result)->access_token));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->sub, "frank");
}

TEST_F(IdpTest, DeviceCodeDeniedEndsWithAccessDenied) {
  pending.insert(sign_in_id, PendingSignIn{"", client(), "", Secret("s"), Secret("v"),
                                           client().redirect_uri, Secret()});
  FakeAsyncTiming fake;
  auto grant = run(io, request_device_code(client(), fake.timing().now)).value();
  nlohmann::json deny;
  deny["user_code"] = grant.user_code;
  deny["deny"] = true;
  // Denies during the first wait, so the first poll already meets a final answer.
  fake.on_wait = [&]() -> boost::asio::awaitable<void> {
    co_await test::post_json(http, idp->issuer + "/control/device", deny);
  };
  auto result = run(io, poll_device_token(pending, sign_in_id, client(), grant, fake.timing()));
  ASSERT_TRUE(result);
  // A denial is still an outcome: the outer layer is set and the inner one carries the provider's
  // OAuth error.
  ASSERT_FALSE(*result);
  const auto* oauth = result->error().get_if<AccountError::OAuth>();
  ASSERT_NE(oauth, nullptr) << result->error();
  EXPECT_EQ(oauth->error, "access_denied");
}

}  // namespace
}  // namespace velmora::account
