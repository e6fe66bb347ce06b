// The sign-in rules that need no peer: authorization URL, callback parsing, claiming, device
// grants and the web redirect.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "velmora/account/encoding.hpp"
#include "velmora/account/sign_in.hpp"

namespace velmora::account {
namespace {

using namespace std::chrono_literals;

// Checks the sign-in functions on values built by hand, without a request to any server.
// Authorization URLs are taken apart again by query_of(), callbacks are matched by their state
// against PendingSignIns, and device replies are parsed into a grant and then into the step shown
// to the person. Times and, where exact output matters, random bytes are passed in as constants.
// The coroutines run here end before they would redeem a code, because their callbacks match
// nothing, carry an error or have no code.
OAuthClient client_for(const std::string& authorization_endpoint) {
  // Static, because the HTTP client built below keeps using this context's executor after the
  // function has returned.
  static boost::asio::io_context io;
  // The fields are filled by position, so a change in the order of OAuthClient's members has to be
  // followed here.
  OAuthClient c{normalize_server_url("https://id.example.com").value(),
                authorization_endpoint,
                "https://id.example.com/token",
                "https://id.example.com/me",
                "https://id.example.com/auth/introspect",
                std::nullopt,
                "velmora-desktop",
                "org.velmora.tressavo:/oauth",
                std::nullopt,
                build_http_client(HttpConfig{}, io.get_executor()).value(),
                std::nullopt};
  return c;
}

// The query pairs of a URL, in order, decoded.
std::vector<std::pair<std::string, std::string>> query_of(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string q = url.substr(url.find('?') + 1);
  std::size_t start = 0;
  // With "a=1&b=2" the first piece ends at index 3 and the next starts at 4; the last piece has no
  // "&" after it and ends the loop. "<=" lets a trailing "&" yield a final empty pair, so a stray
  // separator would show up in the pair count.
  while (start <= q.size()) {
    const auto amp = q.find('&', start);
    const std::string piece =
        q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    const auto eq = piece.find('=');
    out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

TEST(AuthorizationRequest, PairsInOrderWithConsentAndPkce) {
  const auto req =
      build_authorization_request(client_for("https://id.example.com/auth"), "ann+x@example.com");
  ASSERT_TRUE(req);
  const auto q = query_of(req->url);
  const std::vector<std::string> keys = {
      "response_type",         "client_id",  "redirect_uri", "scope", "state", "code_challenge",
      "code_challenge_method", "login_hint", "prompt",       "nonce"};
  // Fatal, because the checks below index q up to 9.
  ASSERT_EQ(q.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(q[i].first, keys[i]);
  EXPECT_EQ(q[3].second, "openid email offline_access");
  EXPECT_EQ(q[8].second, "consent");
  // A fresh nonce for each request, kept beside the state to check the ID token against.
  EXPECT_EQ(q[9].second, req->nonce.expose());
  // 22 characters are 16 bytes in unpadded base64url (128 bits at 6 per character, rounded up). In
  // the same way, the 43 of the verifier and the challenge stand for 32 bytes.
  EXPECT_EQ(q[9].second.size(), 22u);
  // The nonce must be drawn separately and not be the state used twice.
  EXPECT_NE(q[9].second, q[4].second);
  EXPECT_EQ(q[7].second, "ann+x@example.com");
  EXPECT_EQ(req->state.expose().size(), 22u);
  EXPECT_EQ(req->code_verifier.expose().size(), 43u);
  EXPECT_EQ(q[4].second, req->state.expose());
  EXPECT_EQ(q[5].second.size(), 43u);
  // Spaces as %20, ":" and "/" and "+" and "@" escaped.
  EXPECT_NE(req->url.find("scope=openid%20email%20offline_access"), std::string::npos);
  EXPECT_NE(req->url.find("redirect_uri=org.velmora.tressavo%3A%2Foauth"), std::string::npos);
  EXPECT_NE(req->url.find("login_hint=ann%2Bx%40example.com"), std::string::npos);
  EXPECT_TRUE(req->url.starts_with("https://id.example.com/auth?response_type=code&"));
}

TEST(AuthorizationRequest, KnownVerifierGivesTheRfc7636Challenge) {
  // RFC 7636 appendix B: these 32 bytes give the verifier and challenge below.
  const unsigned char bytes[32] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                   125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                   191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  // The first draw becomes the code verifier, and later draws are filled with zeros. The test
  // therefore depends on build_authorization_request asking for the verifier's 32 bytes before
  // anything else.
  int calls = 0;
  const RandomSource fixed = [&](std::span<unsigned char> out) {
    if (calls++ == 0) {
      std::copy(bytes, bytes + 32, out.begin());
    } else {
      std::fill(out.begin(), out.end(), 0);
    }
    return true;
  };
  const auto req =
      build_authorization_request(client_for("https://id.example.com/a?tenant=1"), "a@b", fixed);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->code_verifier.expose(), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_NE(req->url.find("code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
            std::string::npos);
  // The endpoint already has a query, so the pairs are joined with "&"; a second "?" would spoil
  // the tenant parameter.
  EXPECT_TRUE(req->url.starts_with("https://id.example.com/a?tenant=1&response_type=code"));
}

// A source that reports failure must end the request, since the state, verifier and nonce would
// otherwise be predictable.
TEST(AuthorizationRequest, FailingRandomSourceMakesNoRequest) {
  const auto req = build_authorization_request(client_for("https://id.example.com/auth"), "a@b",
                                               [](std::span<unsigned char>) { return false; });
  ASSERT_FALSE(req);
  EXPECT_TRUE(req.error().is<AccountError::Invalid>());
}

TEST(ParseCallback, Table) {
  const std::string r = "org.velmora.tressavo:/oauth";
  struct Case {
    std::string callback;
    std::optional<std::string> code, state, error;
    bool ok = true;
  };
  // The last of two equal names wins, "+" becomes a space and %2B a plus. What follows "#" is
  // ignored, as are empty pieces and "junk", broken escapes stay as written, and names are
  // case-sensitive. The last two callbacks fail because the part before the query must equal the
  // redirect URI exactly.
  const Case cases[] = {
      {r, std::nullopt, std::nullopt, std::nullopt},
      {r + "?code=a+b%2Bc&state=s1&state=s2", "a b+c", "s2", std::nullopt},
      {r + "?code=x#state=hidden", "x", std::nullopt, std::nullopt},
      {r + "?&&error=access_denied&junk&state=s", std::nullopt, "s", "access_denied"},
      {r + "?code=%zz%4", "%zz%4", std::nullopt, std::nullopt},
      {r + "?Code=x&STATE=y", std::nullopt, std::nullopt, std::nullopt},
      {r + "/more?code=x", std::nullopt, std::nullopt, std::nullopt, false},
      {"org.velmora.other:/oauth?code=x", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto p = parse_callback(c.callback, r);
    if (!c.ok) {
      ASSERT_FALSE(p) << c.callback;
      EXPECT_EQ(p.error().text(), "invalid: callback is not the velmora redirect URI");
      continue;
    }
    ASSERT_TRUE(p) << c.callback;
    // Comparing optionals keeps an absent parameter apart from one that is present but empty.
    EXPECT_EQ(p->code, c.code) << c.callback;
    EXPECT_EQ(p->state, c.state) << c.callback;
    EXPECT_EQ(p->error, c.error) << c.callback;
  }
}

class PendingTest : public ::testing::Test {
 protected:
  // Ids differ in their last byte alone, so id(1) in a test equals the one stored by add(1, ...).
  Uuid id(std::uint8_t n) {
    Uuid u;
    u.bytes[15] = n;
    return u;
  }
  // The state is what callbacks are matched by, so tests with two sign-ins give them different
  // ones.
  void add(std::uint8_t n, const std::string& state) {
    pending.insert(
        id(n), PendingSignIn{"a@b", client_for("https://id.example.com/auth"), "u", Secret(state),
                             Secret("v"), "org.velmora.tressavo:/oauth", Secret()});
  }
  PendingSignIns pending;
};

TEST_F(PendingTest, CallbackMatchesItsOwnSignInWhateverTheOrder) {
  add(1, "first");
  add(2, "second");
  // The later sign-in is answered while the earlier one is still open, and state stands before
  // code in the query; neither order may matter.
  const auto claimed = pending.claim_callback("org.velmora.tressavo:/oauth?state=second&code=c");
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->id, id(2));
  EXPECT_EQ(claimed->params.code, "c");
}

TEST_F(PendingTest, SecondCallbackOfOneSignInIsNotRedeemedAgain) {
  add(1, "s");
  // Claiming marks the sign-in as used but keeps its entry, so the second callback is refused
  // while the code of the first may still be being redeemed.
  EXPECT_TRUE(pending.claim_callback("org.velmora.tressavo:/oauth?state=s&code=c"));
  EXPECT_FALSE(pending.claim_callback("org.velmora.tressavo:/oauth?state=s&code=c"));
  EXPECT_TRUE(pending.contains(id(1))) << "the loser must not end the winner's sign-in";
}

TEST_F(PendingTest, CallbacksThatMatchNothingEndWithTheNilId) {
  add(1, "s");
  boost::asio::io_context io;
  // In turn: no state at all, a path that is not the redirect URI, an unknown state, and a state
  // in the fragment, where it doesn't count.
  const std::string callbacks[] = {
      "org.velmora.tressavo:/oauth",
      "org.velmora.tressavo:/oauth/x?state=s&code=c",
      "org.velmora.tressavo:/oauth?state=t&code=c",
      "org.velmora.tressavo:/oauth?code=c#state=s",
  };
  for (const auto& cb : callbacks) {
    std::optional<SignInOutcome> out;
    boost::asio::co_spawn(io, complete_browser_sign_in(pending, cb),
                          [&](std::exception_ptr, SignInOutcome o) { out = std::move(o); });
    // io.run() leaves the context stopped when its work runs out, so it has to be restarted for
    // each callback.
    io.restart();
    io.run();
    ASSERT_TRUE(out);
    // With the nil id the caller is told of the failure without a pending sign-in being blamed for
    // it.
    EXPECT_TRUE(out->id.is_nil()) << cb;
    EXPECT_EQ(out->tokens.error(), AccountError(AccountError::LoginStateMismatch{})) << cb;
  }
}

TEST_F(PendingTest, ProviderErrorAndMissingCodeEndTheMatchedSignIn) {
  add(1, "s");
  add(2, "t");
  boost::asio::io_context io;
  struct Case {
    std::string callback;
    Uuid id;
    AccountError error;
  };
  // Once the state has matched, the outcome carries that sign-in's id even on failure, so the
  // caller knows which one ended. A provider error needs no code, and a callback with neither is a
  // protocol error.
  const Case cases[] = {
      {"org.velmora.tressavo:/oauth?state=s&error=access_denied&error_description=no", id(1),
       AccountError::oauth("access_denied", "no")},
      {"org.velmora.tressavo:/oauth?state=t", id(2),
       AccountError::protocol("callback without code")},
  };
  for (const auto& c : cases) {
    std::optional<SignInOutcome> out;
    boost::asio::co_spawn(io, complete_browser_sign_in(pending, c.callback),
                          [&](std::exception_ptr, SignInOutcome o) { out = std::move(o); });
    io.restart();
    io.run();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->id, c.id);
    EXPECT_EQ(out->tokens.error(), c.error);
  }
}

TEST_F(PendingTest, OnePollerPerSignIn) {
  add(1, "s");
  EXPECT_TRUE(pending.start_device_poll(id(1)));
  EXPECT_FALSE(pending.start_device_poll(id(1)));
  pending.end_device_poll(id(1));
  EXPECT_TRUE(pending.start_device_poll(id(1)));
  // Id 9 was never added: a poller can't start for a sign-in that is not pending.
  EXPECT_FALSE(pending.start_device_poll(id(9)));
}

TEST(DeviceGrantFromBody, IntervalAndLifetimeRules) {
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // Left without its closing brace; each tail adds further fields and closes the object.
  const std::string head =
      R"({"device_code":"d","user_code":"U","verification_uri":"https://id.example.com/device")";
  struct Case {
    std::string tail;
    std::chrono::seconds interval, lifetime;
  };
  // An absent interval means 5 s, and a given one is held between 1 and 60 s. The lifetime is cut
  // to one hour, so 7200 becomes 3600. The last value is the largest a 64-bit unsigned integer can
  // hold and must be cut in the same way, not wrap into a deadline in the past.
  const Case cases[] = {
      {R"(,"expires_in":600})", 5s, 600s},
      {R"(,"expires_in":600,"interval":0})", 1s, 600s},
      {R"(,"expires_in":600,"interval":300})", 60s, 600s},
      {R"(,"expires_in":7200,"interval":7})", 7s, 3600s},
      {R"(,"expires_in":18446744073709551615})", 5s, 3600s},
  };
  for (const auto& c : cases) {
    const auto g = device_grant_from_body(head + c.tail, t0);
    ASSERT_TRUE(g) << c.tail << ": " << g.error();
    EXPECT_EQ(g->interval, c.interval) << c.tail;
    EXPECT_EQ(g->deadline, t0 + c.lifetime) << c.tail;
  }
  // The plain verification URI is required, so an address that is not allowed refuses the whole
  // grant.
  EXPECT_EQ(
      device_grant_from_body(
          R"({"device_code":"d","user_code":"U","verification_uri":"http://10.0.0.1/d","expires_in":5})",
          t0)
          .error()
          .text(),
      "invalid: plain http is only allowed for loopback addresses");
  struct Complete {
    std::string uri;
    bool kept;
  };
  const Complete completes[] = {
      {"https://id.example.com/device?user_code=U", true},
      {"http://127.0.0.1:9/device?user_code=U", true},
      {"javascript:alert(1)", false},
      {"http://attacker.example/device", false},
  };
  for (const auto& c : completes) {
    const std::string body =
        head + R"(,"expires_in":60,"verification_uri_complete":")" + c.uri + R"("})";
    const auto g = device_grant_from_body(body, t0);
    ASSERT_TRUE(g) << c.uri;
    EXPECT_EQ(g->verification_uri_complete.has_value(), c.kept) << c.uri;
    EXPECT_EQ(device_step_of(*g).verification_url,
              c.kept ? c.uri : std::string("https://id.example.com/device"));
  }
  EXPECT_EQ(device_grant_from_body(R"({"device_code":"d"})", t0).error().text(),
            "protocol: device: missing field `user_code`");
}

TEST(DeviceStep, ShowsTheCompleteUriAndWholeSeconds) {
  DeviceGrant g;
  g.user_code = "WDJB-MJHT";
  g.verification_uri = "https://id.example.com/device";
  // 43,200.7 s is cut down to 43,200 whole seconds, which is 43,200,000,000 microseconds.
  g.deadline = std::chrono::system_clock::time_point(std::chrono::milliseconds(43'200'700));
  EXPECT_EQ(device_step_of(g).verification_url, "https://id.example.com/device");
  EXPECT_EQ(device_step_of(g).expires_at.micros, 43'200'000'000);
  g.verification_uri_complete = "https://id.example.com/device?user_code=WDJB-MJHT";
  EXPECT_EQ(device_step_of(g).verification_url, *g.verification_uri_complete);
  // A deadline before the epoch becomes 0 and not a negative time.
  g.deadline = std::chrono::system_clock::time_point(-5s);
  EXPECT_EQ(device_step_of(g).expires_at.micros, 0);
}

TEST(WithWebRedirect, Rules) {
  struct Case {
    std::string uri;
    std::string secret;
    std::optional<std::string> error;
  };
  // A query and an empty secret are refused as a bad web configuration. A fragment already fails
  // the general URL check, hence the different message.
  const Case cases[] = {
      {"https://app.example.com/callback", "s", std::nullopt},
      {"https://app.example.com/callback?x=1", "s", "invalid: invalid web OAuth configuration"},
      {"https://app.example.com/callback#f", "s",
       "invalid: URL must not contain a query, fragment, credentials or spaces"},
      {"https://app.example.com/callback", "", "invalid: invalid web OAuth configuration"},
  };
  for (const auto& c : cases) {
    const auto got =
        with_web_redirect(client_for("https://id.example.com/auth"), c.uri, Secret(c.secret));
    if (c.error) {
      ASSERT_FALSE(got) << c.uri;
      EXPECT_EQ(got.error().text(), *c.error);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->redirect_uri, c.uri);
      EXPECT_EQ(got->client_secret->expose(), c.secret);
      // Only the redirect URI and the secret are replaced; the client id stays the one the client
      // was built with.
      EXPECT_EQ(got->client_id, "velmora-desktop");
    }
  }
}

}  // namespace
}  // namespace velmora::account
