#pragma once
// What the begin-sign-in step checks of a discovered environment before the browser opens, so
// before the identity provider's access token can reach the chat server it names.
#include <optional>
#include <string_view>

#include "velmora/account/account_error.hpp"
#include "velmora/account/environment.hpp"
#include "velmora/account/oauth_client.hpp"

namespace velmora::account {

// In order:
// - no chat server: NoEnvironment;
// - under a web sign-in configuration, every service must be a trusted destination, else
//   Invalid "untrusted web service destination";
// - without one, the chat server must pass is_mail_domain_destination for the address's mail
//   domain, else Invalid "untrusted chat server": DNS chose it and nothing authenticates that.
//   A loopback chat server counts only with a loopback issuer, so a remote provider's token
//   never goes to whatever another local user has listening on a port.
Result<void, AccountError> check_sign_in_destinations(
    const Environment& environment, std::string_view mail_domain,
    const std::optional<WebOAuthConfig>& web_config);

}  // namespace velmora::account
