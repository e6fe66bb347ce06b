/*
 * Decides from a discovered environment whether sign-in may go on, by one of two separate rules
 * depending on whether a web configuration is given.
 */
#include "velmora/account/sign_in_check.hpp"

namespace velmora::account {

Result<void, AccountError> check_sign_in_destinations(
    const Environment& environment, std::string_view mail_domain,
    const std::optional<WebOAuthConfig>& web_config) {
  if (!environment.tressavo) return std::unexpected(AccountError::NoEnvironment{});
  if (web_config) {
    std::optional<ServiceUrl> reference;
    // A redirect URI that does not normalize leaves reference empty, and first_untrusted_service
    // then decides without it.
    if (auto url = normalize_server_url(web_config->web_redirect_uri)) reference = *std::move(url);
    if (first_untrusted_service(environment, reference, web_config->allowed_issuers)) {
      return std::unexpected(AccountError::invalid("untrusted web service destination"));
    }
    // The web rule is complete in itself; the mail domain plays no part in it.
    return {};
  }
  const auto& chat = *environment.tressavo;
  if (!is_mail_domain_destination(chat, mail_domain) ||
      (is_loopback_host(chat.host) && !is_loopback_host(environment.issuer.host))) {
    return std::unexpected(AccountError::invalid("untrusted chat server"));
  }
  return {};
}

}  // namespace velmora::account
