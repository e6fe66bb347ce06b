/*
 * Pins down which discovery documents check_discovery_doc accepts for a configured issuer, and the
 * exact error text for those it refuses. The first test runs a table of bodies made by doc(), and
 * the second looks at the endpoints that come out of accepted ones.
 */
#include "velmora/account/discovery_doc.hpp"

#include <gtest/gtest.h>

namespace velmora::account {
namespace {

// Pastes its arguments into the JSON unescaped. extra lands just before the closing brace, so it
// has to start with a comma; it can also repeat a member, which is how the duplicate issuer case
// is made.
std::string doc(const std::string& issuer, const std::string& extra = "",
                const std::string& token = "https://id.example.com/token") {
  return R"({"issuer":")" + issuer +
         R"(","authorization_endpoint":"https://id.example.com/auth?tenant=a","token_endpoint":")" +
         token + R"(","userinfo_endpoint":"https://id.example.com/me")" + extra + "}";
}

TEST(CheckDiscoveryDoc, IssuerAndEndpointRules) {
  const ServiceUrl issuer = normalize_server_url("https://id.example.com").value();
  struct Case {
    std::string body;
    std::optional<std::string> error;  // none: accepted
  };
  const Case cases[] = {
      {doc("https://id.example.com"), std::nullopt},
      {doc("https://id.example.com/"), std::nullopt},
      {doc("https://ID.Example.com"), std::nullopt},
      {doc("https://id.example.com:8443"), "protocol: discovery: issuer mismatch"},
      {doc("http://id.example.com"), "protocol: discovery: bad issuer"},
      {doc("https://other.example.com"), "protocol: discovery: issuer mismatch"},
      {doc("id.example.com"), "protocol: discovery: bad issuer"},
      {doc("https://id.example.com", "", "http://id.example.com/token"),
       "protocol: discovery: insecure endpoint"},
      {doc("https://id.example.com", "", "http://127.0.0.1:8080/token"), std::nullopt},
      {doc("https://id.example.com", R"(,"device_authorization_endpoint":"http://evil/x")"),
       "protocol: discovery: insecure endpoint"},
      {doc("https://id.example.com", R"(,"introspection_endpoint":"ftp://x")"),
       "protocol: discovery: insecure endpoint"},
      {R"({"issuer":"https://id.example.com","authorization_endpoint":"a","token_endpoint":"t"})",
       "protocol: discovery: missing field `userinfo_endpoint`"},
      {doc("https://id.example.com", R"(,"issuer":"https://id.example.com")"),
       "protocol: discovery: duplicate field `issuer`"},
  };
  for (const auto& c : cases) {
    const auto got = check_discovery_doc(issuer, c.body);
    if (c.error) {
      // ASSERT, not EXPECT: the next line calls error(), which is only valid when got holds no
      // value.
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error().text(), *c.error) << c.body;
    } else {
      ASSERT_TRUE(got) << c.body << ": " << got.error();
    }
  }
}

TEST(CheckDiscoveryDoc, EndpointsKeptAsWrittenAndIntrospectionAdvertisedFirst) {
  const ServiceUrl issuer = normalize_server_url("https://id.example.com/realm").value();
  const auto plain = check_discovery_doc(issuer, doc("https://id.example.com/realm")).value();
  EXPECT_EQ(plain.authorization_endpoint, "https://id.example.com/auth?tenant=a");
  EXPECT_EQ(plain.device_authorization_endpoint, std::nullopt);
  // The document names no introspection endpoint, so the expected URL is the issuer's, realm path
  // included, followed by "/auth/introspect".
  EXPECT_EQ(plain.introspection_endpoint, "https://id.example.com/realm/auth/introspect");
  const auto advertised =
      check_discovery_doc(issuer, doc("https://id.example.com/realm",
                                      R"(,"introspection_endpoint":"https://id.example.com/i")"))
          .value();
  EXPECT_EQ(advertised.introspection_endpoint, "https://id.example.com/i");
}

}  // namespace
}  // namespace velmora::account
