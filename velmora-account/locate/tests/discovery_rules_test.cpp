/*
 * Checks two parsing steps on fixed inputs, with no peer or network: typed text becomes a mail
 * address with its domain, and the raw data of one TXT record becomes an Environment or nothing.
 * Both tests run through tables or lists of inputs, and a refusal is an expected value like any
 * other. Expected service URLs go through normalize_server_url, so the comparisons are between
 * normalised URLs, not spellings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../dns/wire/tests/dns_builder.hpp"
#include "velmora/account/discovery.hpp"

namespace velmora::account {
namespace {

using test::txt_data;

TEST(ParseMailAddress, TrimmedLowerCasedAndDomainChecked) {
  const auto ok = parse_mail_address(" \t Ada.Lovelace@Example.CO.uk \r\n");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->email, "ada.lovelace@example.co.uk");
  EXPECT_EQ(ok->domain, "example.co.uk");
  // The domain is what follows the last "@"; the local part is not looked at.
  EXPECT_EQ(parse_mail_address("\"a@b\"@x-1.example")->domain, "x-1.example");
  EXPECT_EQ(parse_mail_address("@x.example")->domain, "x.example");

  // 63 characters is the longest label DNS allows; the list of bad addresses below has the same
  // address with 64.
  const std::string label63(63, 'a');
  EXPECT_TRUE(parse_mail_address("u@" + label63 + ".example"));
  // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253, the longest
  // name accepted. The bad list appends one "b": the last label is then 62, still allowed, so only
  // the total of 254 can be the reason for refusal.
  const std::string long_domain =
      label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(long_domain.size(), 253u);
  EXPECT_TRUE(parse_mail_address("u@" + long_domain));
  for (const std::string& bad :
       {std::string("no-at-sign.example"), std::string("u@localhost"),
        std::string("u@under_score.example"), std::string("u@a..example"),
        std::string("u@.example"), std::string("u@example."),
        std::string("u@") + std::string(64, 'a') + ".example", std::string("u@b\xC3\xBC.example"),
        std::string("u@x.example@"), std::string("u@ex ample.test"), "u@" + long_domain + "b",
        std::string("")}) {
    EXPECT_EQ(parse_mail_address(bad), std::unexpected(AccountError::invalid("not a mail address")))
        << bad;
  }
}

// A malformed constant in a test stops at value() instead of being compared as some other URL.
ServiceUrl url(const std::string& text) { return normalize_server_url(text).value(); }

TEST(EnvironmentFromTxt, Records) {
  struct Case {
    const char* what;
    std::string data;
    // nullopt means that the whole record is refused, not that single keys are dropped.
    std::optional<Environment> env;
  };
  // Services not passed in keep the defaults of Environment, so a case also fails when the parser
  // sets something the record did not name.
  const auto env = [](std::string issuer, std::optional<std::string> chat = std::nullopt) {
    Environment e{url(issuer)};
    if (chat) e.tressavo = url(*chat);
    return e;
  };
  Environment full = env("https://idp.corp.example", "https://chat.corp.example:8443");
  full.drive = url("https://drive.corp.example");
  full.meet = url("https://meet.corp.example");
  // The record spells this one "/mail/", so the case also needs the trailing slash to make no
  // difference.
  full.webmail = url("http://localhost:8080/mail");
  // The data is a run of strings, each led by its length byte. In the case running past the data,
  // 0x30 announces 48 bytes where only 37 follow.
  const std::vector<Case> cases = {
      {"version in capitals, split strings",
       txt_data({"V=VELMORA1 tressavo=https://chat.corp.example:8443 ",
                 "Issuer=https://idp.corp.example"}),
       env("https://idp.corp.example", "https://chat.corp.example:8443")},
      {"every key, separators mixed",
       txt_data(
           {"v=velmora1;issuer=https://idp.corp.example\ttressavo=https://chat.corp.example:8443\n"
            "drive=https://drive.corp.example\f meet=https://meet.corp.example;;"
            "webmail=http://localhost:8080/mail/\r"}),
       full},
      {"later key wins, unknown keys and bare tokens ignored",
       txt_data({"v=velmora1 issuer=https://old.example junk other=https://x "
                 "issuer=https://idp.example"}),
       env("https://idp.example")},
      {"value split at its first =", txt_data({"v=velmora1 issuer=https://idp.example/a=b"}),
       env("https://idp.example/a=b")},
      {"plain http chat server on another host discards the record",
       txt_data({"v=velmora1 issuer=https://idp.example tressavo=http://chat.example"}),
       std::nullopt},
      {"no issuer", txt_data({"v=velmora1 tressavo=https://chat.example"}), std::nullopt},
      {"another version", txt_data({"v=velmora2 issuer=https://idp.example"}), std::nullopt},
      {"version not first", txt_data({"issuer=https://idp.example v=velmora1"}), std::nullopt},
      {"empty", "", std::nullopt},
      {"string running past the data", std::string("\x30v=velmora1 issuer=https://idp.example"),
       std::nullopt},
      {"not UTF-8", txt_data({"v=velmora1 issuer=https://idp.example x=\xFF"}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(environment_from_txt(c.data), c.env);
  }
}

}  // namespace
}  // namespace velmora::account
