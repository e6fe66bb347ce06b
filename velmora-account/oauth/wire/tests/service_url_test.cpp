/*
 * Checks the canonical spelling that normalize_server_url produces and the error it picks for bad
 * input. Expected values are written out in full, so a change in trimming, case folding or port
 * handling shows up as a text difference.
 */
#include "velmora/account/service_url.hpp"

#include <gtest/gtest.h>

namespace velmora::account {
namespace {

TEST(ServiceUrl, CanonicalForms) {
  struct Case {
    std::string in, url, host;
    std::uint16_t port;
  };
  // The first row covers most rules at once: spaces trimmed, scheme and host lowered, default port
  // 443 dropped from the URL but kept in the port field, path case kept and its last slash
  // removed.
  const Case cases[] = {
      {"  HTTPS://ID.Example.COM:443/Realm/  ", "https://id.example.com/Realm", "id.example.com",
       443},
      {"https://id.example.com:+8443", "https://id.example.com:8443", "id.example.com", 8443},
      {"http://127.0.0.2:8080/", "http://127.0.0.2:8080", "127.0.0.2", 8080},
      {"http://[::1]", "http://[::1]", "[::1]", 80},
      {"https://[::1]:0", "https://[::1]:0", "[::1]", 0},
  };
  for (const auto& c : cases) {
    const auto u = normalize_server_url(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error();
    EXPECT_EQ(u->url, c.url);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
  }
  EXPECT_EQ(normalize_server_url("https://a.example/x/")->path(), "/x");
}

TEST(ServiceUrl, ErrorsInOrder) {
  struct Case {
    std::string in, text;
  };
  const Case cases[] = {
      {"ftp://a.example", "URL must start with https://"},
      {"", "URL must start with https://"},
      {"https://u@a.example", "URL must not contain a query, fragment, credentials or spaces"},
      {"http://10.0.0.1/?q", "URL must not contain a query, fragment, credentials or spaces"},
      {"https://a.example:", "invalid host or port in URL"},
      {"https://a.example:0", "invalid host or port in URL"},
      {"https://a^b", "invalid host or port in URL"},
      {"https://[::1", "invalid host or port in URL"},
      {"http://10.0.0.1", "plain http is only allowed for loopback addresses"},
  };
  for (const auto& c : cases) {
    const auto u = normalize_server_url(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error(), AccountError::invalid(c.text)) << c.in;
  }
  // The space is accepted because it comes after the "?"; in the next line it comes before and is
  // refused.
  EXPECT_EQ(normalize_endpoint_url("https://a.example/auth?x=1 2").value(),
            "https://a.example/auth?x=1 2");
  EXPECT_FALSE(normalize_endpoint_url("https://a.example/a b?x=1"));
}

}  // namespace
}  // namespace velmora::account
