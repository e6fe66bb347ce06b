/*
 * Tests the JSON form of Environment, the choice of meeting URL and the search for the first
 * service outside the destination rules. Expected URLs are built with url(), so they are compared
 * in the same canonical form that the reader stores. Each test builds its own Environment and
 * needs no other to run first.
 */
#include "velmora/account/environment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::account {
namespace {

// The result is taken without a check, so text must be one that normalize_server_url accepts.
ServiceUrl url(const std::string& text) { return normalize_server_url(text).value(); }

TEST(EnvironmentJson, ReadsAndWritesInFieldOrder) {
  // The inner issuer sits at depth 2 and must be ignored. The keys are out of order, so the order
  // checked further down can come only from the writer.
  const auto env = environment_from_json(
      R"( {"webmail":"https://mail.example","extra":{"a":[1,{"issuer":2}]},"issuer":"HTTPS://IdP.Example/",)"
      R"("tressavo":"https://chat.example:8443","drive":null} )");
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_EQ(env->issuer, url("https://idp.example"));
  EXPECT_EQ(env->tressavo, url("https://chat.example:8443"));
  EXPECT_FALSE(env->drive);
  EXPECT_FALSE(env->meet);
  EXPECT_EQ(env->webmail, url("https://mail.example"));
  EXPECT_EQ(environment_to_json(*env).dump(),
            R"({"issuer":"https://idp.example","tressavo":"https://chat.example:8443",)"
            R"("webmail":"https://mail.example"})");
  // Only tressavo is written as null when unset.
  EXPECT_EQ(environment_to_json(Environment{url("https://idp.example")}).dump(),
            R"({"issuer":"https://idp.example","tressavo":null})");
}

TEST(EnvironmentJson, DecodingErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"tressavo":"https://chat.example"})", "missing field `issuer`"},
      {R"({"issuer":null})", "invalid type: null, expected a URL string"},
      {R"({"issuer":"https://a.example","issuer":"https://b.example"})",
       "duplicate field `issuer`"},
      {R"({"issuer":"https://a.example","meet":"https://m.example","meet":null})",
       "duplicate field `meet`"},
      {R"({"issuer":"http://idp.example"})",
       "invalid: plain http is only allowed for loopback addresses"},
      {R"({"issuer":"https://a.example","drive":"https://d.example/?x"})",
       "invalid: URL must not contain a query, fragment, credentials or spaces"},
      {R"({"issuer":7})", "invalid type: number, expected a URL string"},
      {R"({"issuer":["https://a.example"]})", "invalid type: sequence, expected a URL string"},
      {R"(["https://a.example"])", "invalid type: sequence, expected an environment object"},
      {R"("https://a.example")", "invalid type: string, expected an environment object"},
      {R"({"issuer":"https://a.example"} x)", "invalid JSON at byte 32"},
      {R"({"issuer":"https://a.example"}{})", "invalid JSON at byte 31"},
      {"", "invalid JSON at byte 1"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto got = environment_from_json(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), error);
  }
}

TEST(MeetingBaseUrl, OwnMeetElseDefaultForFirstPartyIssuer) {
  Environment env{url("https://idp.velmora.net")};
  EXPECT_EQ(meeting_base_url(env), url(std::string(default_meeting_url)));
  env.meet = url("https://meet.corp.example");
  EXPECT_EQ(meeting_base_url(env), url("https://meet.corp.example"));
  // Each issuer breaks one condition: the port, the path, being the domain itself, and lying
  // outside it.
  for (const char* issuer : {"https://idp.velmora.net:8443", "https://idp.velmora.net/realm",
                             "https://velmora.net", "https://idp.corp.example"}) {
    EXPECT_FALSE(meeting_base_url(Environment{url(issuer)})) << issuer;
  }
}

TEST(FirstUntrustedService, ChecksInFieldOrder) {
  const std::optional<ServiceUrl> reference = url("https://web.corp.example/cb");
  const std::vector<std::string> allowed = {"https://idp.partner.example"};
  Environment env{url("https://idp.partner.example")};
  EXPECT_EQ(first_untrusted_service(env, reference, allowed), std::nullopt);
  // This host passes by matching the reference, and the next by lying below velmora.net.
  env.tressavo = url("https://web.corp.example");
  env.meet = url("https://meet.velmora.net");
  EXPECT_EQ(first_untrusted_service(env, reference, allowed), std::nullopt);
  // Both services set here fail, drive by its port alone; drive is returned since the function
  // looks at it before webmail, whatever the order of assignment.
  env.webmail = url("https://mail.elsewhere.example");
  env.drive = url("https://drive.velmora.net:8443");
  EXPECT_EQ(first_untrusted_service(env, reference, allowed),
            url("https://drive.velmora.net:8443"));
  env.issuer = url("https://idp.elsewhere.example");
  EXPECT_EQ(first_untrusted_service(env, reference, allowed), url("https://idp.elsewhere.example"));
  // With no reference and no allowed list, an issuer does not vouch for itself.
  EXPECT_EQ(
      first_untrusted_service(Environment{url("https://idp.partner.example")}, std::nullopt, {}),
      url("https://idp.partner.example"));
}

}  // namespace
}  // namespace velmora::account
