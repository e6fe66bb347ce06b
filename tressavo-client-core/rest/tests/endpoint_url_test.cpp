// The URL rule for addresses the client is handed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../src/endpoint_url.hpp"

namespace tressavo::core::rest::detail {
namespace {

// Accepted besides the plain form are capitals in scheme and host, a surrounding space, an
// underscore in the host and a plus sign before the port. Behind a question mark even `@` and `#`
// pass, while the test below refuses both where no query comes first.
TEST(EndpointUrl, AcceptsHttpsAndLoopbackHttp) {
  for (const char* url :
       {"https://example.test/a.png", "HTTPS://Example.TEST:8443/a?x=1&y=@#", " https://e.test ",
        "https://[2001:db8::1]:443/a", "https://[::1]:0/a", "http://localhost:8080/x",
        "http://127.0.0.5/x", "http://[::1]/x", "https://a_b.example.test:+443/"}) {
    EXPECT_TRUE(check_endpoint_url(url)) << url;
  }
}

TEST(EndpointUrl, RefusesWithTheRuleText) {
  // `localhost.example.test` gets the loopback text because a host that merely begins with
  // `localhost` does not count as loopback. For a named host, ports 0 and 65536 both lie just
  // outside the accepted range.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "invalid: URL must start with https://"},
      {"//example.test/a", "invalid: URL must start with https://"},
      {"javascript:alert(1)", "invalid: URL must start with https://"},
      {"http://10.0.0.1/x", "invalid: plain http is only allowed for loopback addresses"},
      {"http://localhost.example.test/x",
       "invalid: plain http is only allowed for loopback addresses"},
      {"https://a@b.test/",
       "invalid: URL must not contain a query, fragment, credentials or spaces"},
      {"https://b.test/a#f",
       "invalid: URL must not contain a query, fragment, credentials or spaces"},
      {"https://b.test\\a",
       "invalid: URL must not contain a query, fragment, credentials or spaces"},
      {"https://b.test:0/", "invalid: invalid host or port in URL"},
      {"https://b.test:65536/", "invalid: invalid host or port in URL"},
      {"https://b.test:/", "invalid: invalid host or port in URL"},
      {"https://a:b:1/", "invalid: invalid host or port in URL"},
      {"https://[::1/", "invalid: invalid host or port in URL"},
      {"https://[::1]x/", "invalid: invalid host or port in URL"},
      {"https://b\xc3\xa9.test/", "invalid: invalid host or port in URL"},
      {"https:///a", "invalid: invalid host or port in URL"},
  };
  for (const auto& [url, text] : cases) {
    auto r = check_endpoint_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().text(), text) << url;
  }
}

// White space around the address is any Unicode white space, not only ASCII; other format
// characters (a zero-width space) are no white space.
TEST(EndpointUrl, TrimsUnicodeWhiteSpace) {
  // No value in the second field means the address is accepted. A zero-width space stays in the
  // text: in front it hides the scheme, at the end it becomes part of the host, hence two
  // different messages. In the last row the no-break space stands before the query and is still
  // trimmed.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\xC2\xA0https://e.test/a.png", std::nullopt},
      {"https://e.test\xE3\x80\x80", std::nullopt},
      {"\xE2\x80\xA8\xE2\x80\x89 https://e.test\xC2\x85\xE2\x80\xAF\xE2\x81\x9F", std::nullopt},
      {"\xE1\x9A\x80http://localhost:8080/x\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA9", std::nullopt},
      {"\xE2\x80\x8Bhttps://e.test/", "invalid: URL must start with https://"},
      {"https://e.test\xE2\x80\x8B", "invalid: invalid host or port in URL"},
      {"https://e.test\xC2\xA0?q=1", std::nullopt},
  };
  for (const auto& [url, text] : cases) {
    auto r = check_endpoint_url(url);
    if (!text) {
      // The streamed part runs only when the check fails, so `error()` is not read from an
      // accepted result.
      EXPECT_TRUE(r) << url << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << url;
      EXPECT_EQ(r.error().text(), *text) << url;
    }
  }
}

TEST(EndpointUrl, TheRestAfterTheSchemeHoldsAtMost2048Bytes) {
  const std::string at = "https://e.test/" + std::string(2048 - 7, 'a');
  EXPECT_TRUE(check_endpoint_url(at));
  auto over = check_endpoint_url(at + "a");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(),
            "invalid: URL must not contain a query, fragment, credentials or spaces");
}

}  // namespace
}  // namespace tressavo::core::rest::detail
