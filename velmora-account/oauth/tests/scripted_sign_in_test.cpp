// Sign-in steps against a scripted HTTP peer: replies a real provider rarely gives on demand
// (slow_down, expiry, odd statuses), the exact requests sent, and the chat session opening.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "peers.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/encoding.hpp"
#include "velmora/account/session_open.hpp"
#include "velmora/account/sign_in.hpp"
#include "velmora/account/token_refresh.hpp"

namespace velmora::account {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::run;

// Runs discovery, token requests, device polling, refresh, chat session opening and userinfo as
// real HTTP exchanges with a local Node peer. A test queues replies for a path with script(), runs
// a coroutine to its end on the fixture's io_context, then checks the result and the requests
// log() returns. Replies must be queued before the call that uses them, and they are used in
// order. Reading the log starts a new one, so setup requests are dropped by an extra log() before
// the requests of interest are counted. The device tests share a pending sign-in and a fake clock,
// so their waits take no real time.
class ScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function, which leaves peer null. GoogleTest then skips the
    // test body, but a derived SetUp goes on and has to check for itself.
    if (!tressavo::testing::find_on_path("node")) GTEST_SKIP() << "node is not installed";
    peer = std::make_unique<test::ScriptedPeer>();
    // The assertion has to be fatal, because the next line already needs the address of a running
    // peer.
    ASSERT_TRUE(peer->ok()) << "scripted_peer.js did not start";
    issuer = normalize_server_url(peer->url()).value();
  }

  void script(const std::string& path, json replies) {
    json ask;
    ask["path"] = path;
    ask["replies"] = std::move(replies);
    // run() returns once the post is done, so the replies are in place before the code under test
    // sends its first request.
    run(io, test::post_json(http, peer->url("/_script"), ask));
  }
  static json reply(int status, json body) {
    json r;
    r["status"] = status;
    r["body"] = std::move(body);
    return r;
  }
  // Returns the requests recorded since the last call; the /_script and /_log calls are not among
  // them. The exact counts in the tests depend on both.
  json log() { return run(io, test::get_json(http, peer->url("/_log"))); }

  // It names no introspection endpoint, so clients built from it use /auth/introspect below the
  // issuer. The refresh tests script that path for this reason.
  json discovery_doc() const {
    return {{"issuer", peer->url()},
            {"authorization_endpoint", peer->url("/auth")},
            {"token_endpoint", peer->url("/token")},
            {"userinfo_endpoint", peer->url("/me")},
            {"device_authorization_endpoint", peer->url("/device")}};
  }

  OAuthClient discovered() {
    script("/.well-known/openid-configuration", json::array({reply(200, discovery_doc())}));
    auto c = run(io, discover_issuer(http, issuer, "velmora-desktop"));
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(c) << c.error();
    // Drops the discovery request, so that a test's own first request is sent[0].
    log();
    return std::move(*c);
  }

  // The sign-in state of account "sub-1" at the scripted issuer, its refresh token "r0" stored.
  std::shared_ptr<AccountAuth> stored_sign_in(const std::shared_ptr<SecretStore>& store,
                                              boost::asio::thread_pool& pool) {
    // write_gate and web_config stay unset here; a test that needs one sets it on the returned
    // state.
    auto auth = std::make_shared<AccountAuth>(http);
    auth->issuer = issuer;
    auth->secret_key = refresh_token_key(issuer.url, "sub-1");
    auth->secrets = store;
    // The executor refers to the caller's pool, so the pool has to outlive the returned state. The
    // tests declare the pool first, which destroys it last.
    auth->blocking = pool.get_executor();
    EXPECT_TRUE(store->set(auth->secret_key, Secret("r0")));
    return auth;
  }

  // Has to stand before http, whose initializer takes this context's executor; members are built
  // in the order they are declared and destroyed in reverse.
  boost::asio::io_context io;
  HttpClient http = build_http_client(HttpConfig{}, io.get_executor()).value();
  std::unique_ptr<test::ScriptedPeer> peer;
  ServiceUrl issuer;
};

TEST_F(ScriptedTest, DiscoveryStatusesAndRequest) {
  struct Case {
    int status;
    AccountError error;
  };
  // The body is a good discovery document in all three cases, so the status alone decides. 201 is
  // refused too although it is a success code, and 503 is a network error where 404 is a protocol
  // error.
  const Case cases[] = {
      {404, AccountError::protocol("discovery: HTTP 404")},
      {503, AccountError::network("discovery: HTTP 503")},
      {201, AccountError::protocol("discovery: HTTP 201")},
  };
  for (const auto& c : cases) {
    script("/.well-known/openid-configuration", json::array({reply(c.status, discovery_doc())}));
    const auto got = run(io, discover_issuer(http, issuer, "velmora-desktop"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  // Three requests for three cases: a failed discovery, 503 included, is not tried again by
  // itself.
  const auto sent = log();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["method"], "GET");
  EXPECT_EQ(sent[0]["headers"]["accept"], "application/json");
  // Without an advertised endpoint the issuer-relative one is used.
  EXPECT_EQ(discovered().introspection_endpoint, peer->url("/auth/introspect"));
}

TEST_F(ScriptedTest, TokenRequestSendsTheSecretLastAndReadsErrors) {
  OAuthClient client =
      with_web_redirect(discovered(), "https://app.example.com/cb", Secret("web secret")).value();
  // The 502 carries an access token that must be ignored because of its status. The last reply
  // claims 90,000 seconds (25 hours) to go over the longest lifetime that is accepted.
  script("/token",
         json::array({reply(400, {{"error", "invalid_grant"}, {"error_description", "expired"}}),
                      reply(502, {{"access_token", "a"}}),
                      reply(200, {{"access_token", "a"}, {"expires_in", 90000}})}));
  // The space in "r t" shows that the form body escapes it as %20 and not as "+". No client_id is
  // given, and the body checked below has none: request_token adds the secret but leaves the
  // client_id to its caller.
  FormPairs pairs = {{"grant_type", "refresh_token"}, {"refresh_token", "r t"}};
  EXPECT_EQ(run(io, request_token(client, pairs)).error(),
            AccountError::oauth("invalid_grant", "expired"));
  EXPECT_EQ(run(io, request_token(client, pairs)).error(), AccountError::network("HTTP 502"));
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  const auto ok = run(io, request_token(client, pairs, [&] { return t0; }));
  ASSERT_TRUE(ok) << ok.error();
  // 90,000 seconds are cut to 86,400, one day, counted from the clock that was passed in.
  EXPECT_EQ(ok->expires_at, t0 + 86'400s);
  const auto sent = log();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["body"],
            "grant_type=refresh_token&refresh_token=r%20t&client_secret=web%20secret");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0]["headers"]["accept"], "application/json");
}

// A provider that insists on the nonce (OpenID Connect lets it) finds it in every request, and
// the ID token it gives back is accepted only with that nonce, for us, from it.
TEST_F(ScriptedTest, TheIdTokenMustCarryTheNonceOfItsOwnRequest) {
  const OAuthClient client = discovered();
  // Builds header.claims.signature in unpadded base64url, as a JWS needs. The third part is the
  // same for each token, so the cases differ in their claims alone.
  const auto jws = [](const json& claims) {
    return base64_encode(std::string_view(R"({"alg":"RS256"})"), base64_url_safe, false) + "." +
           base64_encode(std::string_view(claims.dump()), base64_url_safe, false) + ".c2ln";
  };
  struct Case {
    std::string nonce_claim;  // "-": none; "ours": the request's
    std::string want;         // "" = tokens
  };
  const Case cases[] = {
      {"ours", ""},
      {"someone-elses", "protocol: id token: nonce mismatch"},
      {"-", "protocol: id token: nonce mismatch"},
  };
  for (const auto& c : cases) {
    const auto request = build_authorization_request(client, "ann@example.com").value();
    // Searching for the raw nonce works because it holds no character that the URL would have to
    // escape.
    ASSERT_NE(request.url.find("&nonce=" + request.nonce.expose()), std::string::npos);
    PendingSignIns pending;
    const Uuid id = Uuid::new_v7().value();
    // The entry carries the request's own state, verifier and nonce. The state in the callback
    // leads back to this entry, and the nonce kept in it is what the ID token is compared with.
    pending.insert(id, PendingSignIn{"ann@example.com", client, request.url, request.state,
                                     request.code_verifier, client.redirect_uri, request.nonce});
    // Issuer, audience and subject are right in each case, so a refusal can come from the nonce
    // alone.
    json claims = {{"iss", peer->url()}, {"aud", "velmora-desktop"}, {"sub", "ann"}};
    // "ours" copies the request's nonce and "-" leaves the claim out; other text goes in as it
    // stands. A claim that is absent must fail just like a wrong one.
    if (c.nonce_claim == "ours") claims["nonce"] = request.nonce.expose();
    if (c.nonce_claim != "ours" && c.nonce_claim != "-") claims["nonce"] = c.nonce_claim;
    script(
        "/token",
        json::array({reply(
            200, {{"access_token", "a"}, {"token_type", "Bearer"}, {"id_token", jws(claims)}})}));
    const auto outcome =
        run(io, complete_browser_sign_in(
                    pending, client.redirect_uri + "?code=c1&state=" + request.state.expose()));
    EXPECT_EQ(outcome.id, id);
    EXPECT_EQ(outcome.tokens ? std::string() : outcome.tokens.error().text(), c.want)
        << c.nonce_claim;
    log();
  }
}

// Fake time for the poller: each wait advances the clock and may act.
struct FakeTiming {
  // A constant start makes deadlines exact; grant() counts its lifetime from this same clock.
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  std::vector<std::chrono::seconds> waits;
  // Runs after the clock has moved but before the sleep returns, so the poller sees its effect as
  // soon as it wakes.
  std::function<void()> on_wait;

  // The functions keep a pointer to this object, so it must neither move nor die while a poll uses
  // them.
  PollTiming timing() {
    PollTiming t;
    t.now = [this] { return now; };
    // Ends without suspending on a timer. The captured pointer lives in the lambda and not in the
    // coroutine, so the PollTiming that holds the lambda must last until the awaited sleep is
    // done.
    t.sleep = [this](std::chrono::seconds d) -> boost::asio::awaitable<void> {
      waits.push_back(d);
      now += d;
      if (on_wait) on_wait();
      co_return;
    };
    return t;
  }
};

// Adds a discovered client, one pending sign-in under id and the fake clock. Polling depends on
// that entry: removing it is how a sign-in is cancelled.
class DevicePollTest : public ScriptedTest {
 protected:
  void SetUp() override {
    ScriptedTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function. Without this
    // check, discovered() would go on to use a null peer.
    if (IsSkipped() || HasFatalFailure()) return;
    client.emplace(discovered());
    pending.insert(id, PendingSignIn{"", *client, "", Secret("s"), Secret("v"), "", Secret()});
  }
  // Sets the interval and deadline directly, without the limits applied when a provider's reply is
  // parsed, so a test can choose a 12-second lifetime.
  DeviceGrant grant(std::chrono::seconds interval, std::chrono::seconds lifetime) {
    DeviceGrant g;
    g.device_code = Secret("dev-code");
    g.user_code = "U";
    g.verification_uri = peer->url("/verify");
    g.interval = interval;
    g.deadline = fake.now + lifetime;
    return g;
  }
  // The result has three outcomes: an empty optional for a cancelled sign-in, an error, or the
  // tokens. Tests check the optional before they look inside it.
  std::optional<Result<TokenSet, AccountError>> poll(const DeviceGrant& g) {
    return run(io, poll_device_token(pending, id, *client, g, fake.timing()));
  }
  static json oauth_error(const std::string& code) { return reply(400, {{"error", code}}); }

  std::optional<OAuthClient> client;
  PendingSignIns pending;
  Uuid id = Uuid::new_v7().value();
  FakeTiming fake;
};

TEST_F(DevicePollTest, SlowDownAddsFiveSecondsEachTime) {
  script("/token", json::array({oauth_error("slow_down"), oauth_error("slow_down"),
                                oauth_error("authorization_pending"),
                                reply(200, {{"access_token", "a"}, {"refresh_token", "r"}})}));
  const auto result = poll(grant(5s, 600s));
  ASSERT_TRUE(result && *result) << (result ? result->error().text() : "cancelled");
  // The interval starts at 5 s and the first wait comes before the first request. slow_down makes
  // it 10, the second slow_down 15, and authorization_pending leaves it at 15 for the last wait.
  EXPECT_EQ(fake.waits, (std::vector<std::chrono::seconds>{5s, 10s, 15s, 15s}));
  const auto sent = log();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["body"],
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dev-"
            "code&client_id=velmora-desktop");
}

TEST_F(DevicePollTest, PendingUntilTheDeadlineExpires) {
  script("/token",
         json::array({oauth_error("authorization_pending"), oauth_error("authorization_pending"),
                      oauth_error("authorization_pending")}));
  // 12 s falls between two polls. At 10 s the answer is still in time, so the poller waits again
  // and sends its third request at 15 s, past the deadline. The deadline is not checked between
  // the wait and the request.
  const auto result = poll(grant(5s, 12s));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error(), AccountError(AccountError::DeviceCodeExpired{}));
  EXPECT_EQ(log().size(), 3u) << "polls at 5, 10 and 15 s; the check at 15 s ends it";
}

TEST_F(DevicePollTest, ProviderEndsThePolling) {
  struct Case {
    json replies;
    AccountError error;
  };
  // The provider's expired_token ends in the same error as a deadline reached locally. A 500 ends
  // the polling at once and is not retried, unlike authorization_pending.
  const Case cases[] = {
      {json::array({oauth_error("expired_token")}), AccountError::DeviceCodeExpired{}},
      {json::array({oauth_error("access_denied")}), AccountError::oauth("access_denied")},
      {json::array({reply(500, "boom")}), AccountError::network("HTTP 500")},
  };
  // The cases share one pending sign-in, so each poll must clear its running mark and leave the
  // entry in place when it fails. Otherwise the next case would be refused or reported as
  // cancelled.
  for (const auto& c : cases) {
    script("/token", c.replies);
    const auto result = poll(grant(1s, 600s));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error(), c.error);
  }
}

TEST_F(DevicePollTest, CancelledSignInStopsPollingWithoutAnotherRequest) {
  script("/token", json::array({oauth_error("authorization_pending")}));
  int waits = 0;
  // The first wait is followed by the one request, answered with authorization_pending. The second
  // wait removes the sign-in, and the poller must notice that on waking, before it sends again.
  fake.on_wait = [&] {
    if (++waits == 2) pending.remove(id);
  };
  const auto result = poll(grant(5s, 600s));
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(DevicePollTest, SecondPollerOfOneSignInIsRefused) {
  // Takes the running mark by hand, as a first poller would, so that poll() is the second one.
  ASSERT_TRUE(pending.start_device_poll(id));
  const auto result = poll(grant(5s, 600s));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error(), AccountError::invalid("device sign-in already running"));
  EXPECT_EQ(log().size(), 0u);
}

// A poll given no way to wait or read the time is refused before it starts, and the sign-in can
// still be polled properly afterwards.
TEST_F(DevicePollTest, APollWithoutItsTimerIsRefusedAndLeavesTheSignInFree) {
  struct Case {
    const char* name;
    std::function<PollTiming()> timing;
  };
  const Case cases[] = {
      {"default timing", [] { return PollTiming{}; }},
      {"no clock",
       [this] {
         // Taking the clock out of a timing that otherwise works shows that a sleep function alone
         // is not enough.
         auto t = fake.timing();
         t.now = nullptr;
         return t;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the poller directly because poll() passes the complete fake timing.
    const auto result =
        run(io, poll_device_token(pending, id, *client, grant(5s, 600s), c.timing()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error(), AccountError::invalid("device sign-in poll without a timer"));
  }
  EXPECT_EQ(log().size(), 0u);
  // Starting succeeds only while no poller is marked for this id, so it proves that the refused
  // polls left no mark. The mark taken here is given back on the next line.
  EXPECT_TRUE(pending.start_device_poll(id)) << "no poller was left marked";
  pending.end_device_poll(id);
}

TEST_F(ScriptedTest, DeviceAuthorizationRequest) {
  OAuthClient client = discovered();
  // An interval of 0 would mean polling without a pause; it is raised to 1 s. The second reply
  // shows that an OAuth error is passed on from this endpoint too.
  script("/device", json::array({reply(200, {{"device_code", "d"},
                                             {"user_code", "WDJB"},
                                             {"verification_uri", peer->url("/verify")},
                                             {"expires_in", 900},
                                             {"interval", 0}}),
                                 reply(400, {{"error", "invalid_client"}})}));
  const auto g = run(io, request_device_code(client));
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->interval, 1s);
  EXPECT_EQ(run(io, request_device_code(client)).error(), AccountError::oauth("invalid_client"));
  const auto sent = log();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["body"], "client_id=velmora-desktop&scope=openid%20email%20offline_access");
  // Without the endpoint the request is refused locally, with an error about the call and not
  // about the network.
  client.device_authorization_endpoint.reset();
  EXPECT_EQ(run(io, request_device_code(client)).error(),
            AccountError::invalid("the issuer offers no device flow"));
}

TEST_F(ScriptedTest, RefreshDiscoversOnceAndSendsTheExpectedRequests) {
  tressavo::testing::TempDir dir;
  boost::asio::thread_pool pool{1};
  auto store = std::make_shared<FileSecrets>(dir.path() / "secrets");
  auto auth = stored_sign_in(store, pool);
  script("/.well-known/openid-configuration", json::array({reply(200, discovery_doc())}));
  // The first reply repeats the refresh token and the second leaves it out. In both cases r0 must
  // still be stored at the end.
  script("/token", json::array({reply(200, {{"access_token", "a1"}, {"refresh_token", "r0"}}),
                                reply(200, {{"access_token", "a2"}})}));
  script("/auth/introspect",
         json::array({reply(200, {{"active", true}}), reply(200, {{"active", true}})}));
  const auto first = run(io, refresh_access_token(auth));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->token.expose(), "a1");
  const auto second = run(io, refresh_access_token(auth));
  ASSERT_TRUE(second) << second.error().text;
  const auto sent = log();
  // Discovery, token, introspection, then token and introspection again. The client found by the
  // first refresh is kept in auth, so the second one skips discovery.
  ASSERT_EQ(sent.size(), 5u) << sent.dump();
  EXPECT_EQ(sent[0]["path"], "/.well-known/openid-configuration");
  EXPECT_EQ(sent[1]["body"], "grant_type=refresh_token&refresh_token=r0&client_id=velmora-desktop");
  EXPECT_EQ(sent[2]["path"], "/auth/introspect");
  // The new access token is sent twice, as the bearer credential and as the token to be examined.
  EXPECT_EQ(sent[2]["headers"]["authorization"], "Bearer a1");
  EXPECT_EQ(sent[2]["body"], "token=a1");
  EXPECT_EQ(sent[3]["path"], "/token") << "the second refresh reuses the discovered client";
  EXPECT_EQ(store->get(auth->secret_key).value()->expose(), "r0");
}

// What the provider answers decides whether the account must sign in again: only a token it
// refuses or an introspection that says "not active"; an introspection it does not let a
// public client make (401, 403) or that fails keeps the fresh token.
TEST_F(ScriptedTest, RefreshOutcomeFollowsTheProvidersAnswers) {
  struct Case {
    const char* name;
    json token_reply;
    json introspect_reply;  // null: not asked
    bool keeps_token;
    bool sign_in_required;
  };
  const json fresh = reply(200, {{"access_token", "a1"}, {"refresh_token", "r1"}});
  // A 503 from the token endpoint gives no token but doesn't ask for a new sign-in either, since
  // it says nothing about the refresh token. A 400 does, even with an empty body that names no
  // error.
  const Case cases[] = {
      {"active", fresh, reply(200, {{"active", true}}), true, false},
      {"introspection 401", fresh, reply(401, ""), true, false},
      {"introspection 403", fresh, reply(403, {{"error", "forbidden"}}), true, false},
      {"introspection 500", fresh, reply(500, ""), true, false},
      {"not active", fresh, reply(200, {{"active", false}}), false, true},
      {"refused with an empty body", reply(400, ""), nullptr, false, true},
      {"invalid_grant", reply(400, {{"error", "invalid_grant"}}), nullptr, false, true},
      {"provider down", reply(503, ""), nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New storage and new state for each case, so neither a rotated token nor a discovered client
    // carries over. That is why discovery is scripted each time.
    tressavo::testing::TempDir dir;
    boost::asio::thread_pool pool{1};
    auto store = std::make_shared<FileSecrets>(dir.path() / "secrets");
    auto auth = stored_sign_in(store, pool);
    script("/.well-known/openid-configuration", json::array({reply(200, discovery_doc())}));
    script("/token", json::array({c.token_reply}));
    if (!c.introspect_reply.is_null())
      script("/auth/introspect", json::array({c.introspect_reply}));
    const auto got = run(io, refresh_access_token(auth));
    EXPECT_EQ(got.has_value(), c.keeps_token);
    if (got) {
      EXPECT_EQ(got->token.expose(), "a1");
    } else {
      EXPECT_EQ(got.error().kind == RefreshFailure::Kind::SignInRequired, c.sign_in_required)
          << got.error().text;
    }
    const auto sent = log();
    // Two requests are discovery and token; the third is the introspection, made only after a
    // token was received.
    EXPECT_EQ(sent.size(), c.introspect_reply.is_null() ? 2u : 3u) << sent.dump();
  }
}

// An account removed while its refresh waits for the provider: the rotated token the provider
// then sends is not written back, and the retired state never redeems the token of the same
// identity signed in again.
TEST_F(ScriptedTest, ARetiredSignInStateWritesAndRedeemsNothing) {
  tressavo::testing::TempDir dir;
  boost::asio::thread_pool pool{1};
  auto store = std::make_shared<FileSecrets>(dir.path() / "secrets");
  auto auth = stored_sign_in(store, pool);
  auth->write_gate = std::make_shared<SecretWriteGate>();
  script("/.well-known/openid-configuration", json::array({reply(200, discovery_doc())}));
  json rotated = reply(200, {{"access_token", "a1"}, {"refresh_token", "r1"}});
  // Makes the peer keep this answer back until /_release names the path, which leaves room for the
  // removal in between.
  rotated["hold"] = true;
  script("/token", json::array({rotated}));
  script("/auth/introspect", json::array({reply(200, {{"active", true}})}));

  // Stays empty until the refresh has finished, so a refresh that never completes fails the first
  // assertion below.
  std::optional<Result<AccessToken, RefreshFailure>> got;
  boost::asio::co_spawn(io, refresh_access_token(auth),
                        [&](std::exception_ptr, Result<AccessToken, RefreshFailure> r) {
                          got = std::move(r);
                        });
  // The removal, while the provider holds its answer.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer wait(io);
        // Once /_held lists something, the token request has reached the peer and the refresh is
        // waiting for its answer. Removing the account earlier would test a different order.
        while ((co_await test::get_json(http, peer->url("/_held"))).empty()) {
          wait.expires_after(10ms);
          co_await wait.async_wait(boost::asio::use_awaitable);
        }
        // Closing the gate and removing the token form one job on a one-thread pool, so no other
        // job there can come between them. With the gate still open after the removal, a late
        // write could bring the token back.
        auto removed = co_await on_blocking_pool(pool.get_executor(), [&] {
          auth->write_gate->close();
          return store->remove(auth->secret_key);
        });
        EXPECT_TRUE(removed);
        // Released only after the removal is done, so the rotated token is sure to arrive too
        // late.
        co_await test::post_json(http, peer->url("/_release"), json{{"path", "/token"}});
      },
      boost::asio::detached);
  // Earlier run() calls have used up the context's work and stopped it; without a restart,
  // io.run() would return at once.
  io.restart();
  io.run();
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().kind, RefreshFailure::Kind::SignInRequired) << got->error().text;
  EXPECT_FALSE(store->get(auth->secret_key).value());

  log();
  // The same identity uses the same key, so the retired state could find this new token. Its
  // closed gate must stop it before it redeems the token.
  ASSERT_TRUE(store->set(auth->secret_key, Secret("signed-in-again")));
  const auto again = run(io, refresh_access_token(auth));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, RefreshFailure::Kind::SignInRequired);
  EXPECT_EQ(log().size(), 0u) << "nothing is asked of the provider";
  EXPECT_EQ(store->get(auth->secret_key).value()->expose(), "signed-in-again");
}

// Sign-in state missing what its refresh needs is refused with a clear error instead of
// reaching for an executor or store that is not there.
TEST_F(ScriptedTest, ARefreshWithoutItsExecutorOrStoreIsRefused) {
  tressavo::testing::TempDir dir;
  boost::asio::thread_pool pool{1};
  struct Case {
    const char* name;
    bool with_store;
    bool with_executor;
  };
  const Case cases[] = {
      {"no blocking executor", true, false},
      {"no secret store", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because stored_sign_in() fills in both the store and the executor, and each
    // case needs one of them left out.
    auto auth = std::make_shared<AccountAuth>(http);
    auth->issuer = issuer;
    auth->secret_key = refresh_token_key(issuer.url, "sub-1");
    if (c.with_store) auth->secrets = std::make_shared<FileSecrets>(dir.path() / "secrets");
    if (c.with_executor) auth->blocking = pool.get_executor();
    const auto got = run(io, refresh_access_token(auth));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, RefreshFailure::Kind::Invalid);
    EXPECT_EQ(got.error().text, "sign-in state without its secret store or blocking executor");
  }
  EXPECT_EQ(log().size(), 0u);
}

TEST_F(ScriptedTest, WebConfigurationAllowsOnlyItsIssuers) {
  tressavo::testing::TempDir dir;
  boost::asio::thread_pool pool{1};
  auto auth = std::make_shared<AccountAuth>(http);
  auth->issuer = issuer;
  auth->secrets = std::make_shared<FileSecrets>(dir.path() / "secrets");
  auth->blocking = pool.get_executor();
  // The allowed list holds a different issuer. No secret_key is set and no token is stored, yet
  // the error is about the issuer: that check comes before the token is needed and before
  // discovery.
  auth->web_config = WebOAuthConfig{
      "web-client", Secret("s"), "https://app.example.com/cb", {"https://other.example.com"}};
  const auto got = run(io, refresh_access_token(auth));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, RefreshFailure::Kind::Invalid);
  EXPECT_EQ(got.error().text, "issuer is not configured for web login");
  EXPECT_EQ(log().size(), 0u);
}

TEST_F(ScriptedTest, ChatSessionOpening) {
  const std::string created =
      R"({"session":"chat-session","user_id":"0190a1b2-0000-7000-8000-000000000001"})";
  // Here 201 is the success status, which discovery refuses. A 401 means the access token was
  // rejected, while a 503 counts as a network error.
  script("/api/v1/auth/session",
         json::array({reply(201, json::parse(created)), reply(401, "{}"), reply(503, "{}")}));
  const ServiceUrl chat = normalize_server_url(peer->url("/")).value();
  const std::string body = R"({"issuer":"https://id.example.com"})";
  const auto opened = run(io, open_chat_session(http, chat, Secret("idp-access"), body));
  ASSERT_TRUE(opened) << opened.error();
  // Compared as parsed JSON, so the order of keys and the spacing don't matter.
  EXPECT_EQ(json::parse(*opened), json::parse(created));
  EXPECT_EQ(run(io, open_chat_session(http, chat, Secret("idp-access"), body)).error(),
            AccountError(AccountError::TokenRejected{}));
  EXPECT_EQ(run(io, open_chat_session(http, chat, Secret("idp-access"), body)).error(),
            AccountError::network("HTTP 503"));
  const auto sent = log();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer idp-access");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(sent[0]["body"], body);
}

TEST_F(ScriptedTest, UserinfoReplies) {
  OAuthClient client = discovered();
  // An empty sub and an absent one are both refused, with different messages. A 403 is read as an
  // account that is not active rather than as a protocol error.
  script("/me", json::array({reply(200, {{"sub", ""}}), reply(200, {{"email", "a@b"}}),
                             reply(403, "{}"), reply(200, {{"sub", "s"}, {"name", "Ann"}})}));
  EXPECT_EQ(run(io, fetch_userinfo(client, Secret("t"))).error(),
            AccountError::protocol("userinfo without sub"));
  EXPECT_EQ(run(io, fetch_userinfo(client, Secret("t"))).error(),
            AccountError::protocol("userinfo: missing field `sub`"));
  EXPECT_EQ(run(io, fetch_userinfo(client, Secret("t"))).error(),
            AccountError(AccountError::AccountNotActive{}));
  const auto info = run(io, fetch_userinfo(client, Secret("t")));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(display_name_of(*info), "Ann");
}

}  // namespace
}  // namespace velmora::account
