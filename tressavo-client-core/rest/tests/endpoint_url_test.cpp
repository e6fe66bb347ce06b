// The URL rule for addresses the client is handed.
#include <gtest/gtest.h>

#include "../src/endpoint_url.hpp"

namespace tressavo::core::detail {
namespace {

TEST(EndpointUrl, AcceptsHttpsAndLoopbackHttp) {
  for (const char* url :
       {"https://example.test/a.png", "HTTPS://Example.TEST:8443/a?x=1&y=@#", " https://e.test ",
        "https://[2001:db8::1]:443/a", "https://[::1]:0/a", "http://localhost:8080/x",
        "http://127.0.0.5/x", "http://[::1]/x", "https://a_b.example.test:+443/"}) {
    EXPECT_TRUE(check_endpoint_url(url)) << url;
  }
}

TEST(EndpointUrl, RefusesWithTheRuleText) {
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

}  // namespace
}  // namespace tressavo::core::detail
