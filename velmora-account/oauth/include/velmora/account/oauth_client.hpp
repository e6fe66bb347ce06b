#pragma once
// The client of one identity provider: the endpoints its discovery document publishes, this
// application's client identity and redirect URI, and the shared HTTP client.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tressavo/common/secret.hpp"
#include "velmora/account/account_error.hpp"
#include "velmora/account/http_client.hpp"
#include "velmora/account/service_url.hpp"
#include "velmora/account/token_rules.hpp"

namespace velmora::account {

using tressavo::common::Secret;

// Settings of the build: the public client identity of the desktop application and the
// private-use URI scheme its sign-in redirect comes back on.
inline constexpr std::string_view kDesktopClientId = "velmora-desktop";
inline constexpr std::string_view kRedirectScheme = "org.velmora.tressavo";
inline constexpr std::string_view kSignInScope = "openid email offline_access";

struct WebOAuthConfig {
  std::string client_id;
  Secret client_secret;
  std::string web_redirect_uri;
  std::vector<std::string> allowed_issuers;
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;
inline std::chrono::system_clock::time_point system_now() {
  return std::chrono::system_clock::now();
}

struct OAuthClient {
  ServiceUrl issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string userinfo_endpoint;
  std::string introspection_endpoint;
  std::optional<std::string> device_authorization_endpoint;
  std::string client_id;
  std::string redirect_uri;
  std::optional<Secret> client_secret;
  HttpClient http;
  std::optional<std::string> revocation_endpoint;  // none when the provider advertises none
};

// GET "{issuer}/.well-known/openid-configuration" and the document's checks.
boost::asio::awaitable<Result<OAuthClient, AccountError>> discover_issuer(HttpClient http,
                                                                          ServiceUrl issuer,
                                                                          std::string client_id);

// A client of a web sign-in configuration: its redirect URI (no query or fragment) and its
// non-empty client secret.
Result<OAuthClient, AccountError> with_web_redirect(OAuthClient client,
                                                    std::string_view web_redirect_uri,
                                                    const Secret& client_secret);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// POST of a form to the token endpoint (the client secret appended when configured).
boost::asio::awaitable<Result<TokenSet, AccountError>> request_token(const OAuthClient& client,
                                                                     FormPairs pairs,
                                                                     WallClock now = system_now);

// A token or device authorization reply: 200 gives the body, anything else an error.
boost::asio::awaitable<Result<std::string, AccountError>> read_json_body(HttpResponse response);

// RFC 7009 revocation of a refresh token (the client secret added when configured): 200 is
// done (also for a token the provider no longer knows); a client without a revocation
// endpoint fails with Invalid "the issuer offers no token revocation".
boost::asio::awaitable<Result<void, AccountError>> revoke_refresh_token(
    const OAuthClient& client, const Secret& refresh_token);

// A reply to a request sent with a bearer token: 200 gives the body, 401 token rejected, 403
// account not active, other statuses "HTTP {}" (the body unread).
boost::asio::awaitable<Result<std::string, AccountError>> check_status(HttpResponse response);

}  // namespace velmora::account
