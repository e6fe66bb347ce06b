#pragma once
// The steps after the provider's tokens: who signed in (userinfo), and a session at the
// organisation's chat server opened with the access token.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "velmora/account/oauth_client.hpp"
#include "velmora/account/oauth_records.hpp"

namespace velmora::account {

// GET userinfo with the access token. A reply without a subject is refused.
boost::asio::awaitable<Result<UserInfo, AccountError>> fetch_userinfo(const OAuthClient& client,
                                                                      const Secret& access_token);

// POST "{chat server}/api/v1/auth/session" with the access token as bearer and the session
// request body (JSON); the 2xx reply body is returned for the caller to decode. 401 is "token
// rejected", 403 "account not active", other statuses "HTTP {}".
boost::asio::awaitable<Result<std::string, AccountError>> open_chat_session(
    HttpClient http, const ServiceUrl& chat_server, const Secret& access_token,
    std::string request_body);

}  // namespace velmora::account
