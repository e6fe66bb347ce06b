/*
 * Covers two parts of signing in through a browser: preparing an OAuth client for an issuer, and
 * finishing when the browser comes back with a link. The first discovers the issuer and, with a
 * web configuration, adds the redirect settings. The second redeems the link and either reports a
 * failed step or hands the client and tokens to the Manager. Sign-ins in progress are kept in the
 * Manager's oauth_sign_ins and looked up there by id.
 */
#include "tressavo/core/manager/browser_sign_in.hpp"

#include <algorithm>

#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/sign_in_step.hpp"
#include "tressavo/core/model/errors.hpp"
#include "velmora/account/http_client.hpp"
#include "velmora/account/sign_in.hpp"

namespace tressavo::core::manager {

using model::CoreError;
using velmora::account::AccountError;

boost::asio::awaitable<common::Result<velmora::account::OAuthClient, CoreError>>
oauth_client_for_issuer(std::optional<velmora::account::WebOAuthConfig> web, std::string issuer,
                        velmora::account::HttpClient http) {
  // The issuer is compared as given, before normalize_server_url, so it must match an allowed
  // entry character for character. Without a web configuration no list is checked.
  if (web && std::find(web->allowed_issuers.begin(), web->allowed_issuers.end(), issuer) ==
                 web->allowed_issuers.end()) {
    co_return std::unexpected(CoreError::invalid("issuer is not configured for web login"));
  }
  CO_TRY(auto url, velmora::account::normalize_server_url(issuer));
  std::string client_id = web ? web->client_id : std::string("velmora-desktop");
  // The call's arguments are gone before the wait: g++ 12 destroys non-trivial temporaries of
  // a co_await expression twice.
  auto discovery =
      velmora::account::discover_issuer(std::move(http), std::move(url), std::move(client_id));
  CO_TRY(auto client, co_await std::move(discovery));
  if (!web) co_return std::move(client);
  CO_TRY(auto redirected, velmora::account::with_web_redirect(
                              std::move(client), web->web_redirect_uri, web->client_secret));
  co_return std::move(redirected);
}

boost::asio::awaitable<SignInStep> complete_sign_in(std::shared_ptr<Manager> manager,
                                                    std::string link) {
  auto redeem =
      velmora::account::complete_browser_sign_in(manager->oauth_sign_ins(), std::move(link));
  auto outcome = co_await std::move(redeem);
  // A nil id means that the link couldn't be tied to a sign-in, so the failure is reported without
  // one.
  if (outcome.id == common::Uuid{}) {
    co_return manager->fail_sign_in(common::Uuid{},
                                    CoreError(AccountError(AccountError::LoginStateMismatch{})));
  }
  // From here on the id is known, so an error is reported against that sign-in.
  if (!outcome.tokens)
    co_return manager->fail_sign_in(outcome.id, CoreError(outcome.tokens.error()));
  auto client = manager->oauth_sign_ins().client_of(outcome.id);
  // Cancelled while the code was redeemed: the person asked for it, so nothing is reported.
  if (!client) co_return SignInStep{SignInStep::Failed{outcome.id, SignInFailure::Cancelled}};
  auto carry_on =
      manager->complete_sign_in(outcome.id, std::move(*client), std::move(*outcome.tokens));
  co_return co_await std::move(carry_on);
}

}  // namespace tressavo::core::manager
