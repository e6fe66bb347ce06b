// The begin-sign-in checks of a discovered environment, with and without a web sign-in
// configuration.
#include <gtest/gtest.h>

#include "velmora/account/sign_in_check.hpp"

namespace velmora::account {
namespace {

ServiceUrl url(const std::string& text) { return normalize_server_url(text).value(); }

Environment environment(const std::string& issuer, std::optional<std::string> chat,
                        std::optional<std::string> drive = {}) {
  Environment env{url(issuer)};
  if (chat) env.tressavo = url(*chat);
  if (drive) env.drive = url(*drive);
  return env;
}

TEST(SignInDestinations, WithoutWebConfigurationTheChatServerIsPinnedToTheMailDomain) {
  struct Case {
    Environment env;
    std::string mail_domain;
    std::optional<AccountError> want;
  };
  const AccountError untrusted = AccountError::invalid("untrusted chat server");
  const Case cases[] = {
      // An outside issuer is fine: the person sees its pages and the token comes from it.
      {environment("https://login.idp-vendor.example", "https://chat.corp.example"), "corp.example",
       std::nullopt},
      {environment("https://idp.corp.example", "https://chat.velmora.net"), "corp.example",
       std::nullopt},
      {environment("http://127.0.0.1:9000", "http://127.0.0.1:8080"), "corp.example", std::nullopt},
      // What an answer forged on the way could name: the token would go to a stranger.
      {environment("https://idp.corp.example", "https://chat.attacker.example"), "corp.example",
       untrusted},
      {environment("https://idp.corp.example", "https://notcorp.example"), "corp.example",
       untrusted},
      {environment("https://idp.corp.example", "https://203.0.113.7"), "corp.example", untrusted},
      // This machine only for a provider on this machine too.
      {environment("https://idp.corp.example", "http://127.0.0.1:8080"), "corp.example", untrusted},
      {environment("https://idp.corp.example", "https://localhost:9443"), "corp.example",
       untrusted},
      {environment("http://localhost:9000", "http://[::1]:8080"), "corp.example", std::nullopt},
      // Other services never receive the token and are not pinned.
      {environment("https://idp.corp.example", "https://chat.corp.example",
                   "https://drive.elsewhere.example"),
       "corp.example", std::nullopt},
      {environment("https://idp.corp.example", std::nullopt), "corp.example",
       AccountError(AccountError::NoEnvironment{})},
  };
  for (const auto& c : cases) {
    const auto got = check_sign_in_destinations(c.env, c.mail_domain, std::nullopt);
    const std::string chat = c.env.tressavo ? c.env.tressavo->url : "(none)";
    if (c.want) {
      ASSERT_FALSE(got) << chat;
      EXPECT_EQ(got.error(), *c.want) << chat;
    } else {
      EXPECT_TRUE(got) << chat << ": " << got.error();
    }
  }
}

TEST(SignInDestinations, UnderWebConfigurationEveryServiceMustBeTrusted) {
  WebOAuthConfig web;
  web.client_id = "web-client";
  web.web_redirect_uri = "https://web.customer.example/callback";
  web.allowed_issuers = {"https://idp.partner.example"};
  const AccountError untrusted = AccountError::invalid("untrusted web service destination");
  struct Case {
    Environment env;
    std::optional<AccountError> want;
  };
  const Case cases[] = {
      {environment("https://idp.partner.example", "https://web.customer.example",
                   "https://drive.velmora.net"),
       std::nullopt},
      // The mail domain does not help here: the configuration's list is what counts.
      {environment("https://idp.corp.example", "https://chat.corp.example"), untrusted},
      {environment("https://idp.partner.example", "https://web.customer.example",
                   "https://drive.corp.example"),
       untrusted},
      {environment("https://idp.partner.example", "https://chat.velmora.net:8443"), untrusted},
      {environment("https://idp.partner.example", std::nullopt),
       AccountError(AccountError::NoEnvironment{})},
  };
  for (const auto& c : cases) {
    const auto got = check_sign_in_destinations(c.env, "corp.example", web);
    if (c.want) {
      ASSERT_FALSE(got) << environment_to_json(c.env).dump();
      EXPECT_EQ(got.error(), *c.want) << environment_to_json(c.env).dump();
    } else {
      EXPECT_TRUE(got) << environment_to_json(c.env).dump() << ": " << got.error();
    }
  }
}

}  // namespace
}  // namespace velmora::account
