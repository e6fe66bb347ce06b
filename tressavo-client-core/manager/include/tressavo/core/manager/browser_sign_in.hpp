#pragma once
// The browser half of a sign-in, owned by the manager beside the account half: the OAuth client
// of an issuer, and the redirect back to the app that finishes the sign-in it belongs to.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "tressavo/core/manager/sign_in_step.hpp"
#include "tressavo/core/model/errors.hpp"
#include "velmora/account/oauth_client.hpp"

namespace tressavo::core::manager {

class Manager;

// The issuer's OAuth client from its discovery document. With a web sign-in configuration only
// the issuers it lists are taken (Invalid "issuer is not configured for web login"), with its
// redirect URI and secret; without one the desktop client id.
boost::asio::awaitable<common::Result<velmora::account::OAuthClient, model::CoreError>>
oauth_client_for_issuer(std::optional<velmora::account::WebOAuthConfig> web, std::string issuer,
                        velmora::account::HttpClient http);

// A redirect to the app (a deep link): matched to the pending sign-in whose state it carries,
// its code redeemed once, and the sign-in carried on to the confirm step. A link no pending
// sign-in accepts fails the nil sign-in as "login state mismatch". Returns the emitted step.
boost::asio::awaitable<SignInStep> complete_sign_in(std::shared_ptr<Manager> manager,
                                                    std::string link);

}  // namespace tressavo::core::manager
