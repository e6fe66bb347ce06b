/*
 * Uses a fresh access token for the two calls that follow a sign-in: fetch_userinfo asks the
 * provider who the user is, and open_chat_session presents the token to the chat server and
 * returns its raw reply. Both send the token as a bearer header and read the reply under the same
 * size limit.
 */
#include "velmora/account/session_open.hpp"

#include "tressavo/common/result.hpp"

namespace velmora::account {

boost::asio::awaitable<Result<UserInfo, AccountError>> fetch_userinfo(const OAuthClient& client,
                                                                      const Secret& access_token) {
  HttpRequest request;
  request.url = client.userinfo_endpoint;
  request.bearer(access_token);
  request.header("Accept", "application/json");
  auto response = co_await client.http.send(std::move(request));
  if (!response) co_return std::unexpected(from_http(response.error()));
  CO_TRY(auto body, co_await check_status(std::move(*response)));
  auto info = read_user_info(body);
  if (!info) co_return std::unexpected(AccountError::protocol("userinfo: " + info.error()));
  // An account's refresh token is stored under a key made from issuer and sub, so an empty sub
  // could not tell two users of one issuer apart.
  if (info->sub.empty()) co_return std::unexpected(AccountError::protocol("userinfo without sub"));
  co_return std::move(*info);
}

boost::asio::awaitable<Result<std::string, AccountError>> open_chat_session(
    HttpClient http, const ServiceUrl& chat_server, const Secret& access_token,
    std::string request_body) {
  HttpRequest request;
  request.method = "POST";
  request.url = chat_server.url + "/api/v1/auth/session";
  request.bearer(access_token);
  request.header("Content-Type", "application/json");
  request.header("Accept", "application/json");
  request.body = std::move(request_body);
  auto response = co_await http.send(std::move(request));
  if (!response) co_return std::unexpected(from_http(response.error()));
  const unsigned status = response->status();
  // Any 2xx counts, so a 201 for a newly created session passes, unlike in check_status, which
  // wants exactly 200.
  if (status < 200 || status > 299) co_return std::unexpected(bearer_status_error(status));
  co_return co_await read_body_capped(std::move(*response), kIdpBodyLimit);
}

}  // namespace velmora::account
