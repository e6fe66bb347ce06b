/*
 * Covers the path of a token reply from status and body to an error or a TokenSet, and the
 * decision whether a failed refresh is final. Most tests are tables of raw JSON bodies with the
 * exact result, error texts included, so they also fix the wording of the JSON decoder's messages.
 * The last two tests call the record readers and display_name_of directly.
 */
#include "velmora/account/token_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velmora/account/oauth_records.hpp"

namespace velmora::account {
namespace {

using namespace std::chrono_literals;
// A fixed "now" passed to token_set_from_body, so expiry times can be compared exactly without
// reading the clock.
const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

TEST(TokenReplyError, StatusAndBodyDecideTheError) {
  struct Case {
    unsigned status;
    std::string body;
    AccountError want;
  };
  // A body without "error" is not an error record, even with a description, and falls back to the
  // bare status. Unknown members such as "x" are ignored.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant"})", AccountError::oauth("invalid_grant")},
      {400, R"({"error":"invalid_grant","error_description":"grant expired","x":[1]})",
       AccountError::oauth("invalid_grant", "grant expired")},
      {400, "not json", AccountError::protocol("HTTP 400")},
      {400, R"({"error_description":"no code"})", AccountError::protocol("HTTP 400")},
      {401, R"({"error":"invalid_client"})", AccountError::oauth("invalid_client")},
      // Only 200 succeeds: a token object under 201 is not an error body either.
      {201, R"({"access_token":"a","expires_in":60})", AccountError::protocol("HTTP 201")},
      // From 500 the body does not count, even when it is a valid error body.
      {502, R"({"error":"temporarily_unavailable"})", AccountError::network("HTTP 502")},
      {500, "", AccountError::network("HTTP 500")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_reply_error(c.status, c.body), c.want) << c.status << " " << c.body;
  }
  EXPECT_EQ(token_reply_error(400, R"({"error":"slow_down"})").text(), "oauth: slow_down");
}

// A refresh grant the provider refused for good ends the retries; a provider or network that
// is down for a moment does not.
TEST(RefreshRefusal, FromTheTokenReplyItCameFrom) {
  struct Case {
    unsigned status;
    std::string body;
    bool refused;
  };
  // Each row goes through token_reply_error first, so the two functions are tested as a pair. With
  // an empty body only 400 and 401 are final; 403, 408 and 429 give protocol errors whose text is
  // not on the list. 503 with invalid_grant becomes a network error before the body is read, so it
  // is not final either.
  const Case cases[] = {
      {400, "", true},
      {400, R"({"error":"invalid_grant"})", true},
      {401, R"({"error":"invalid_client"})", true},
      {401, "", true},
      {400, R"({"error":"temporarily_unavailable"})", false},
      {403, "", false},
      {408, "", false},
      {429, "", false},
      {500, "", false},
      {503, R"({"error":"invalid_grant"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_refresh_refusal(token_reply_error(c.status, c.body)), c.refused)
        << c.status << " " << c.body;
  }
  // Errors that did not come from a refused reply must not end the retries, even when they are
  // protocol errors like the next one.
  EXPECT_FALSE(is_refresh_refusal(AccountError::network("connection refused")));
  EXPECT_FALSE(is_refresh_refusal(AccountError::protocol("token: empty access token")));
}

TEST(TokenSetFromBody, Rules) {
  struct Case {
    std::string body;
    std::optional<std::string> refresh;  // expected refresh token
    std::chrono::seconds lifetime;
  };
  // 600 is kept, 90000 is cut to the cap of 86,400 seconds, and a missing expires_in gives 3,600.
  // Zero is a real value, not a missing one, so that token expires at t0 itself. The row with 2^64
  // - 1 checks that the cap is applied before the conversion to signed seconds. An empty or null
  // refresh token counts as none.
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":600})", "r", 600s},
      {R"({"access_token":"a","expires_in":90000})", std::nullopt, 86'400s},
      {R"({"access_token":"a"})", std::nullopt, 3'600s},
      {R"({"access_token":"a","expires_in":0})", std::nullopt, 0s},
      {R"({"access_token":"a","refresh_token":"","expires_in":18446744073709551615})", std::nullopt,
       86'400s},
      {R"({"token_type":"Bearer","access_token":"a","refresh_token":null,"id_token":"x"})",
       std::nullopt, 3'600s},
  };
  for (const auto& c : cases) {
    const auto set = token_set_from_body(c.body, t0);
    ASSERT_TRUE(set) << c.body << ": " << set.error();
    EXPECT_EQ(set->access_token.expose(), "a");
    // Compares presence first, so that the dereference below happens only when a token is
    // expected.
    EXPECT_EQ(set->refresh_token.has_value(), c.refresh.has_value()) << c.body;
    if (c.refresh) {
      EXPECT_EQ(set->refresh_token->expose(), *c.refresh);
    }
    EXPECT_EQ(set->expires_at, t0 + c.lifetime) << c.body;
  }
}

TEST(TokenSetFromBody, RefusedBodies) {
  struct Case {
    std::string body;
    std::string text;
  };
  // Byte positions in the JSON errors count from 1: in the row with a trailing x, the object takes
  // bytes 1 to 20, the space is 21 and the x is 22. An empty body therefore fails at byte 1. A
  // negative or fractional expires_in is refused as a type error, not rounded or clamped.
  const Case cases[] = {
      {R"({"access_token":""})", "protocol: token: empty access token"},
      {R"({"refresh_token":"r"})", "protocol: token: missing field `access_token`"},
      {R"({"access_token":"a","access_token":"b"})",
       "protocol: token: duplicate field `access_token`"},
      {R"({"access_token":"a","expires_in":-1})",
       "protocol: token: invalid type: integer, expected u64 for field `expires_in`"},
      {R"({"access_token":"a","expires_in":1.5})",
       "protocol: token: invalid type: floating point, expected u64 for field `expires_in`"},
      {R"({"access_token":7})",
       "protocol: token: invalid type: integer, expected a string for field `access_token`"},
      {R"(["a"])", "protocol: token: invalid type: sequence, expected struct TokenResponse"},
      {R"("a")", "protocol: token: invalid type: string, expected struct TokenResponse"},
      {R"({"access_token":"a"} x)", "protocol: token: invalid JSON at byte 22"},
      {"", "protocol: token: invalid JSON at byte 1"},
  };
  for (const auto& c : cases) {
    const auto set = token_set_from_body(c.body, t0);
    ASSERT_FALSE(set) << c.body;
    EXPECT_EQ(set.error().text(), c.text) << c.body;
  }
}

// The marker sits inside an object where a string is expected, so decoding fails right at it. The
// error may name the field and the type found, but must not repeat the content, because these
// texts can end up in logs or on screen.
TEST(TokenSetFromBody, ErrorTextsNeverQuoteTheValues) {
  const auto set = token_set_from_body(R"({"access_token":"a","refresh_token":{"s3cr3t":1}})", t0);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text().find("s3cr3t"), std::string::npos);
}

TEST(BearerStatusError, Table) {
  EXPECT_EQ(bearer_status_error(401).text(), "token rejected");
  EXPECT_EQ(bearer_status_error(403).text(), "account not active");
  EXPECT_EQ(bearer_status_error(404), AccountError::protocol("HTTP 404"));
  EXPECT_EQ(bearer_status_error(503), AccountError::network("HTTP 503"));
  // There is no success case in bearer_status_error: even 204 becomes a protocol error, so callers
  // must sort out the statuses they accept before calling it.
  EXPECT_EQ(bearer_status_error(204), AccountError::protocol("HTTP 204"));
}

TEST(Records, DiscoveryAndDeviceReaders) {
  const auto doc = read_discovery_doc(R"({"issuer":"https://id.example","token_endpoint":"t",
      "authorization_endpoint":"a","userinfo_endpoint":"u","scopes_supported":["openid"]})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->device_authorization_endpoint, std::nullopt);
  // The readers return the decoder's text without the "token: " or "protocol: " prefixes seen
  // above, which are added by later layers.
  const auto missing =
      read_discovery_doc(R"({"issuer":"i","authorization_endpoint":"a","token_endpoint":"t"})");
  EXPECT_EQ(missing.error(), "missing field `userinfo_endpoint`");
  EXPECT_EQ(read_discovery_doc("null").error(), "invalid type: null, expected struct DiscoveryDoc");

  const auto device = read_device_response(
      R"({"device_code":"d","user_code":"U-1","verification_uri":"https://v","expires_in":600})");
  ASSERT_TRUE(device);
  // A missing interval stays nullopt and is not replaced by a default here, while a missing
  // expires_in is an error.
  EXPECT_EQ(device->interval, std::nullopt);
  EXPECT_EQ(
      read_device_response(R"({"device_code":"d","user_code":"u","verification_uri":"v"})").error(),
      "missing field `expires_in`");

  // exp is signed, so -5 is read as it stands, unlike expires_in in a token reply.
  const auto intro = read_introspection(R"({"active":true,"exp":-5,"client_id":"c"})");
  ASSERT_TRUE(intro);
  EXPECT_EQ(intro->exp, -5);
  EXPECT_EQ(read_introspection(R"({"active":"yes"})").error(),
            "invalid type: string, expected a boolean for field `active`");
}

TEST(Records, DisplayNameFallsBackInOrder) {
  struct Case {
    std::optional<std::string> name, preferred, email;
    std::string want;
  };
  const Case cases[] = {
      {"Ann", "ann", "a@x", "Ann"},
      {std::nullopt, "ann", "a@x", "ann"},
      {std::nullopt, std::nullopt, "a@x", "a@x"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The members are set by position: sub, email, email_verified, name, preferred_username.
    // Reordering the struct could swap the texts here without a compile error.
    UserInfo info{"s", c.email, std::nullopt, c.name, c.preferred};
    EXPECT_EQ(display_name_of(info), c.want);
  }
}

}  // namespace
}  // namespace velmora::account
