/*
 * Runs parse_http_url over two tables, one of URLs it must accept with their expected parts and
 * one of strings it must refuse. Rows share no state, so a new case is just a new row. An ASSERT
 * that fails ends its test at that row, while a failed EXPECT lets the later rows run.
 */
#include "velmora/account/http_url.hpp"

#include <gtest/gtest.h>

namespace velmora::account {
namespace {

TEST(ParseHttpUrl, Accepted) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    unsigned port;
    const char* target;
    const char* authority;
  };
  // The authority drops a port that is the scheme's default, so https with 443 gives "h" while
  // 8080 stays. An IPv6 host loses its brackets in host and keeps them in authority.
  const Case cases[] = {
      {"https://Chat.Example.COM/api/v1/me", true, "chat.example.com", 443, "/api/v1/me",
       "chat.example.com"},
      {"http://127.0.0.1:8080", false, "127.0.0.1", 8080, "/", "127.0.0.1:8080"},
      {"HTTPS://h:443/x", true, "h", 443, "/x", "h"},
      {"http://h:/x", false, "h", 80, "/x", "h"},
      {"https://h?q=1", true, "h", 443, "/?q=1", "h"},
      {"https://h/p?ids=a,b&q=x%20y#frag", true, "h", 443, "/p?ids=a,b&q=x%20y", "h"},
      {"https://[::1]:8443/p", true, "::1", 8443, "/p", "[::1]:8443"},
      {"http://[::1]/", false, "::1", 80, "/", "[::1]"},
      {"https://h/caf\xC3\xA9", true, "h", 443, "/caf%C3%A9", "h"},
      {"https://h/a/../b", true, "h", 443, "/a/../b", "h"},  // sent as given, never rewritten
  };
  for (const Case& c : cases) {
    auto url = parse_http_url(c.url);
    // The message part is evaluated only on failure, so error() is not called on a parsed URL.
    ASSERT_TRUE(url.has_value()) << c.url << ": " << url.error();
    EXPECT_EQ(url->tls, c.tls) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
    EXPECT_EQ(url->authority(), c.authority) << c.url;
  }
}

TEST(ParseHttpUrl, RefusedWithoutRepeatingTheUrl) {
  const char* cases[] = {
      "",
      "chat.example.com/x",
      "ftp://h/",
      "wss://h/",
      "https://",
      "https:///path",
      "https://user:secret-pw@h/",
      "https://h:0/",
      "https://h:65536/",
      "https://h:12a/",
      "https://h/a b",
      "https://h/a\tb",
      "https://h/\r\nX-Injected: 1",
      "https://h/\x7F",
      "https://[::1/",
      "https://[zz]/",
      "https://h%41/",
      "https://h,i/",
  };
  for (const char* c : cases) {
    auto url = parse_http_url(c);
    ASSERT_FALSE(url.has_value()) << c;
    // Only the row with user info can trip this check.
    EXPECT_EQ(url.error().find("secret-pw"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::account
