/*
 * Holds the OAuth requests that the sign-in and refresh flows share. discover_issuer builds an
 * OAuthClient from the issuer's discovery document, with_web_redirect adapts it for a web sign-in,
 * and request_token and revoke_refresh_token then post forms to the endpoints it names. Replies
 * pass through read_json_body, which keeps the provider's own error record, or through
 * check_status for calls made with a bearer token. Failures come back as AccountError values, with
 * transport errors converted by from_http.
 */
#include "velmora/account/oauth_client.hpp"

#include "tressavo/common/result.hpp"
#include "velmora/account/discovery_doc.hpp"
#include "velmora/account/encoding.hpp"

namespace velmora::account {

// Fetches the document, checks it against the issuer it was asked for, and only then builds the
// client, so no endpoint is used from a document that failed the check.
boost::asio::awaitable<Result<OAuthClient, AccountError>> discover_issuer(HttpClient http,
                                                                          ServiceUrl issuer,
                                                                          std::string client_id) {
  HttpRequest request;
  request.url = issuer.url + "/.well-known/openid-configuration";
  request.header("Accept", "application/json");
  auto response = co_await http.send(std::move(request));
  if (!response) co_return std::unexpected(from_http(response.error()));
  const unsigned status = response->status();
  if (status != 200) {
    const std::string text = "discovery: HTTP " + std::to_string(status);
    // A 5xx is reported as a network error and other statuses as a protocol error: 503 is the
    // server's trouble, while 404 means this issuer serves no such document.
    co_return std::unexpected(status >= 500 ? AccountError::network(text)
                                            : AccountError::protocol(text));
  }
  CO_TRY(auto body, co_await read_body_capped(std::move(*response), kIdpBodyLimit));
  CO_TRY(auto checked, check_discovery_doc(issuer, body));
  // The values are positional and several neighbours have the same type, so swapping two endpoints
  // would still compile; keep the order of the fields. The client starts with the app's own
  // redirect scheme and no secret, both of which with_web_redirect replaces.
  OAuthClient client{std::move(issuer),
                     std::move(checked.authorization_endpoint),
                     std::move(checked.token_endpoint),
                     std::move(checked.userinfo_endpoint),
                     std::move(checked.introspection_endpoint),
                     std::move(checked.device_authorization_endpoint),
                     std::move(client_id),
                     std::string(kRedirectScheme) + ":/oauth",
                     std::nullopt,
                     std::move(http),
                     std::move(checked.revocation_endpoint)};
  co_return client;
}

// Refuses a redirect URI with a query or fragment, because parse_callback expects '?' right after
// it: with "/cb?x=1" registered, the callback would go on with "&code=" and be turned away. An
// empty secret is refused as well.
Result<OAuthClient, AccountError> with_web_redirect(OAuthClient client,
                                                    std::string_view web_redirect_uri,
                                                    const Secret& client_secret) {
  TRY_VOID(normalize_endpoint_url(web_redirect_uri));
  if (web_redirect_uri.find_first_of("?#") != std::string_view::npos || client_secret.empty()) {
    return std::unexpected(AccountError::invalid("invalid web OAuth configuration"));
  }
  // The text is kept as configured, not in normalized form, since providers compare redirect_uri
  // as an exact string.
  client.redirect_uri = std::string(web_redirect_uri);
  client.client_secret = client_secret;
  return client;
}

// A 5xx fails before its body is read. Other statuses besides 200 have the body read for an error
// record, which poll_device_token depends on: "authorization_pending" arrives as an error reply,
// not as a 200.
boost::asio::awaitable<Result<std::string, AccountError>> read_json_body(HttpResponse response) {
  const unsigned status = response.status();
  if (status >= 500) co_return std::unexpected(http_status_error(status));
  CO_TRY(auto body, co_await read_body_capped(std::move(response), kIdpBodyLimit));
  if (status == 200) co_return std::move(body);
  co_return std::unexpected(token_reply_error(status, body));
}

// For endpoints called with a bearer token: the status alone decides the error, so the body of a
// failed reply is not read.
boost::asio::awaitable<Result<std::string, AccountError>> check_status(HttpResponse response) {
  const unsigned status = response.status();
  if (status != 200) co_return std::unexpected(bearer_status_error(status));
  co_return co_await read_body_capped(std::move(response), kIdpBodyLimit);
}

// Posts one grant to the token endpoint; callers supply the grant's own fields and the client
// secret is added here. client is held by reference across the awaits, so it must stay alive until
// the coroutine ends.
boost::asio::awaitable<Result<TokenSet, AccountError>> request_token(const OAuthClient& client,
                                                                     FormPairs pairs,
                                                                     WallClock now) {
  // Added before view is filled from pairs; a pair added after the loop would not be sent.
  if (client.client_secret) pairs.emplace_back("client_secret", client.client_secret->expose());
  std::vector<FormPair> view;
  view.reserve(pairs.size());
  for (const auto& [k, v] : pairs) view.push_back({k, v});
  HttpRequest request;
  request.method = "POST";
  request.url = client.token_endpoint;
  request.header("Content-Type", "application/x-www-form-urlencoded");
  request.header("Accept", "application/json");
  request.body = form_encode(view);
  auto response = co_await client.http.send(std::move(request));
  if (!response) co_return std::unexpected(from_http(response.error()));
  CO_TRY(auto body, co_await read_json_body(std::move(*response)));
  // now is called once the reply has been read, so the token's lifetime is counted from its
  // arrival and not from the request.
  co_return token_set_from_body(body, now());
}

boost::asio::awaitable<Result<void, AccountError>> revoke_refresh_token(
    const OAuthClient& client, const Secret& refresh_token) {
  // Invalid is returned without any request, so a caller can tell that the issuer does not support
  // revocation from a revocation that failed.
  if (!client.revocation_endpoint)
    co_return std::unexpected(AccountError::invalid("the issuer offers no token revocation"));
  std::vector<FormPair> form = {{"token", refresh_token.expose()},
                                {"token_type_hint", "refresh_token"},
                                {"client_id", client.client_id}};
  // A web client has to authenticate here just as it does in request_token; a desktop client has
  // no secret and sends its client_id alone.
  if (client.client_secret) form.push_back({"client_secret", client.client_secret->expose()});
  HttpRequest request;
  request.method = "POST";
  request.url = *client.revocation_endpoint;
  request.header("Content-Type", "application/x-www-form-urlencoded");
  request.header("Accept", "application/json");
  request.body = form_encode(form);
  auto response = co_await client.http.send(std::move(request));
  if (!response) co_return std::unexpected(from_http(response.error()));
  const unsigned status = response->status();
  if (status == 200) co_return Result<void, AccountError>{};
  // The provider's error record when it sends one, else "HTTP {}".
  auto failed = co_await read_json_body(std::move(*response));
  co_return std::unexpected(failed ? http_status_error(status) : std::move(failed).error());
}

}  // namespace velmora::account
