/*
 * Tests URL normalization and the host rules built on it, mostly as tables of input and expected
 * result run through one loop. Accepted URLs are compared field by field, refused ones by the
 * exact AccountError, which also fixes the order in which the checks run. The destination tests
 * build their candidates with normalize_server_url, as its lower-case host is what the rules work
 * on.
 */
#include "velmora/account/service_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::account {
namespace {

// Copies of the messages in service_url.cpp, whose constants are local to that file; a change of
// wording there must be repeated here.
constexpr const char* scheme = "URL must start with https://";
constexpr const char* chars = "URL must not contain a query, fragment, credentials or spaces";
constexpr const char* host = "invalid host or port in URL";
constexpr const char* http = "plain http is only allowed for loopback addresses";

// One accepted input with each part expected in the ServiceUrl; path is given without its trailing
// slashes and is empty for a bare host.
struct Accepted {
  std::string input;
  std::string url;
  std::string host;
  std::uint16_t port;
  bool https;
  std::string path;
};

TEST(NormalizeServerUrl, AcceptedFormsAreCanonical) {
  // A port is dropped only when it is the default of its own scheme: https with +0080 keeps :80,
  // http with :80 loses it. An IPv6 host is lowered but not shortened, so [0:0::1] stays as
  // written. A bracketed host may have port 0.
  const std::vector<Accepted> cases = {
      {"  HTTPS://Chat.Example.COM:443/Team/  ", "https://chat.example.com/Team",
       "chat.example.com", 443, true, "/Team"},
      {"https://chat.example.com:8443", "https://chat.example.com:8443", "chat.example.com", 8443,
       true, ""},
      {"https://chat.example.com/", "https://chat.example.com", "chat.example.com", 443, true, ""},
      {"https://chat.example.com///", "https://chat.example.com", "chat.example.com", 443, true,
       ""},
      {"https://a.example/x/y//", "https://a.example/x/y", "a.example", 443, true, "/x/y"},
      {"https://host:+0080", "https://host:80", "host", 80, true, ""},
      {"https://under_score.example", "https://under_score.example", "under_score.example", 443,
       true, ""},
      {"https://[2001:DB8::1]:0/p", "https://[2001:db8::1]:0/p", "[2001:db8::1]", 0, true, "/p"},
      {"https://[::1]", "https://[::1]", "[::1]", 443, true, ""},
      {"http://localhost:8080", "http://localhost:8080", "localhost", 8080, false, ""},
      {"http://LOCALHOST", "http://localhost", "localhost", 80, false, ""},
      {"http://127.0.0.2/a", "http://127.0.0.2/a", "127.0.0.2", 80, false, "/a"},
      {"http://[::1]:80", "http://[::1]", "[::1]", 80, false, ""},
      {"http://[0:0::1]:9", "http://[0:0::1]:9", "[0:0::1]", 9, false, ""},
      {"\xE2\x80\x83https://x.example\xC2\xA0\t\n", "https://x.example", "x.example", 443, true,
       ""},
      {"https://x.example/caf\xC3\xA9", "https://x.example/caf\xC3\xA9", "x.example", 443, true,
       "/caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = normalize_server_url(c.input);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->url, c.url);
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
    EXPECT_EQ(got->https, c.https);
    EXPECT_EQ(got->path(), c.path);
    EXPECT_EQ(got->url.substr(0, got->path_start) + c.path, c.url);
  }
}

TEST(NormalizeServerUrl, RefusedWithTheFirstFailingRule) {
  // Joined below with the 8 bytes of .example; a host may have at most 253.
  const std::string long_host(2040, 'a');
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"", scheme},
      {"   ", scheme},
      {"ftp://x.example", scheme},
      {"chat.example.com", scheme},
      {"https:/x.example", scheme},
      {"wss://x.example", scheme},
      // Forbidden characters come before every host check, the length after them.
      {"https://user:pw@x.example", chars},
      {"https://x.example/?q=1", chars},
      {"https://x.example#frag", chars},
      {"https://x.example/a b", chars},
      {"https://x.example\\evil", chars},
      {"http://user@10.0.0.1", chars},
      // Other white space and control characters inside: a trimmed canonical text would name
      // another URL, and a line break could reach a request line.
      {"https://x.example/a\t/", chars},
      {"https://x.example/a\r\nHost: evil", chars},
      {"https://x.example/a\xC2\xA0/", chars},
      {"https://x.example/\xE3\x80\x80"
       "a",
       chars},
      {std::string("https://x.example/\0", 19), chars},
      {"https://x.example/\x7F", chars},
      {"https://x\x01.example", chars},
      {"https://" + std::string(2049, 'a'), chars},
      {"http://" + std::string(2049, 'a'), chars},
      // Host and port.
      {"https://", host},
      {"https:///path", host},
      {"https://x.example:", host},
      {"https://x.example:0", host},
      {"https://x.example:65536", host},
      {"https://x.example:99999999999999999999", host},
      {"https://x.example:+", host},
      {"https://x.example:-1", host},
      {"https://x.example:-", host},
      {"https://x.example:8a", host},
      {"https://x^y.example", host},
      {"https://a:b:443", host},
      {"https://[::1", host},
      {"https://[::1]x", host},
      {"https://[::1]:", host},
      {"https://[::1]:65536", host},
      {"https://[not-v6]", host},
      {"https://[::1%eth0]", host},
      {"https://x.example]", host},
      {"https://" + std::string(254, 'a'), host},
      // 2,048 bytes after the scheme pass the length rule and meet the host rule.
      {"https://" + long_host + ".example", host},
      {"http://10.0.0.1:99999", host},
      // Plain http last.
      {"http://10.0.0.1", http},
      {"http://128.0.0.1", http},
      {"http://localhost.", http},
      {"http://127.0.0.01", http},
      {"http://[::2]", http},
      {"http://[::ffff:127.0.0.1]", http},
      {"http://example.com", http},
  };
  for (const auto& [input, text] : cases) {
    // Cut to 60 bytes, as some inputs run past 2,000.
    SCOPED_TRACE(input.substr(0, 60));
    const auto got = normalize_server_url(input);
    ASSERT_FALSE(got.has_value()) << got->url;
    EXPECT_EQ(got.error(), AccountError::invalid(text));
  }
}

TEST(NormalizeServerUrl, LengthLimitAppliesToTheRestAfterTheScheme) {
  // "x.example" is 9 bytes; the path fills the rest up to 2,048 bytes, then one more.
  const std::string at_limit = "https://x.example/" + std::string(2048 - 10, 'p');
  const auto ok = normalize_server_url(at_limit);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // The input is already canonical, so it comes back unchanged.
  EXPECT_EQ(ok->url, at_limit);
  // The length rule reports the same text as the character rule.
  EXPECT_EQ(normalize_server_url(at_limit + "p"), std::unexpected(AccountError::invalid(chars)));
}

TEST(NormalizeEndpointUrl, QueryIsAllowedAndKept) {
  // The fragment stands after the ?, outside the part that is checked.
  EXPECT_EQ(normalize_endpoint_url("https://idp.example/authorize?x=1&y=2#f").value(),
            "https://idp.example/authorize?x=1&y=2#f");
  // Trimming serves the check only; the spaces stay in the result.
  EXPECT_EQ(normalize_endpoint_url(" https://idp.example/a ").value(), " https://idp.example/a ");
  // Here the space stands before the ?, so it is refused.
  EXPECT_EQ(normalize_endpoint_url("https://idp.example/a b?x=1").error(),
            AccountError::invalid(chars));
  EXPECT_EQ(normalize_endpoint_url("http://idp.example/?x").error(), AccountError::invalid(http));
}

TEST(FirstPartyHost, OnlyHostsStrictlyBelowTheDomain) {
  // The bare domain and .velmora.net have no label in front; case and trailing dots of the host do
  // not matter.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"velmora.net", false},      {".velmora.net", false},      {"chat.velmora.net", true},
      {"chat.velmora.net.", true}, {"CHAT.Velmora.NET..", true}, {"evilvelmora.net", false},
      {"velmora.net.evil", false}, {"a.b.velmora.net", true},    {"", false},
  };
  for (const auto& [h, want] : cases) {
    EXPECT_EQ(is_first_party_host(h), want) << h;
  }
  // A second argument replaces the default domain used in the table.
  EXPECT_TRUE(is_first_party_host("idp.corp.test", "corp.test"));
}

TEST(TrustedDestination, RulesInOrder) {
  const auto url = [](const std::string& t) { return normalize_server_url(t).value(); };
  const std::optional<ServiceUrl> reference = url("https://web.customer.example/callback");
  // The first entry does not normalize and must be skipped without ending the search; the path of
  // the second plays no part.
  const std::vector<std::string> allowed = {"not a url", "https://idp.partner.example/realm"};
  // Hosts must match in full for the reference and the allowed issuer, and port 8443 fails
  // whichever rule would apply. velmora.com itself fails, since only hosts below it match.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://web.customer.example", true},
      {"https://web.customer.example:8443", false},
      {"https://idp.partner.example/other", true},
      {"https://chat.velmora.net", true},
      {"https://chat.velmora.net:8443", false},
      {"https://www.velmora.com", true},
      {"https://velmora.com", false},
      {"https://other.example", false},
      {"http://localhost", false},
  };
  for (const auto& [candidate, want] : cases) {
    EXPECT_EQ(is_trusted_destination(reference, allowed, url(candidate)), want) << candidate;
  }
  // The same host passed in the table through the reference, so without one it must fail.
  EXPECT_FALSE(is_trusted_destination(std::nullopt, {}, url("https://web.customer.example")));
}

TEST(MailDomainDestination, OwnDomainMakerOrThisMachine) {
  const auto url = [](const std::string& t) { return normalize_server_url(t).value(); };
  struct Case {
    std::string candidate;
    std::string mail_domain;
    bool want;
  };
  // Unlike is_trusted_destination, this rule takes any port under https, so the rows with 8443
  // pass. The loopback rows pass whatever the mail domain, and with plain http too. Case and
  // trailing dots are ignored on both sides, and an empty mail domain adds no host.
  const Case cases[] = {
      {"https://corp.example", "corp.example", true},
      {"https://chat.corp.example:8443/api", "corp.example", true},
      {"https://CHAT.Corp.Example.", "corp.example", true},
      {"https://chat.corp.example", "Corp.Example.", true},
      // A shared suffix is not the domain: the label boundary counts.
      {"https://evilcorp.example", "corp.example", false},
      {"https://corp.example.attacker.test", "corp.example", false},
      {"https://chat.other.example", "corp.example", false},
      {"https://example", "corp.example", false},
      {"https://chat.velmora.net", "corp.example", true},
      {"https://velmora.net", "corp.example", false},
      {"https://www.velmora.com:8443", "corp.example", true},
      {"https://10.0.0.1", "corp.example", false},
      {"https://[2001:db8::1]", "corp.example", false},
      {"http://127.0.0.1:8080", "corp.example", true},
      {"http://localhost", "corp.example", true},
      {"https://[::1]:9443", "corp.example", true},
      {"https://anything.example", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_mail_domain_destination(url(c.candidate), c.mail_domain), c.want)
        << c.candidate << " for " << c.mail_domain;
  }
}

}  // namespace
}  // namespace velmora::account
