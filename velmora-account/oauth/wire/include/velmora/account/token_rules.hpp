#pragma once
// How the replies of the token-side endpoints are judged, without the transport: the token
// endpoint and device authorization replies (read_json_body's rules), the replies of requests
// sent with a bearer token (check_status's rules), and the token set a token reply yields.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/common/secret.hpp"
#include "velmora/account/account_error.hpp"

namespace velmora::account {

inline constexpr std::size_t kIdpBodyLimit = 65'536;
// Longest access-token lifetime believed, and the one assumed when the reply names none.
inline constexpr std::chrono::seconds kMaxTokenLifetime{86'400};
inline constexpr std::chrono::seconds kDefaultTokenLifetime{3'600};

struct TokenSet {
  tressavo::common::Secret access_token;                  // never empty
  std::optional<tressavo::common::Secret> refresh_token;  // absent when none or empty
  std::chrono::system_clock::time_point expires_at;
  // The OpenID Connect ID token of a code exchange; read only to check its claims.
  std::optional<tressavo::common::Secret> id_token;
};

// "HTTP {status}": Network from 500 on, else Protocol.
AccountError http_status_error(unsigned status);

// A token or device authorization reply whose status is not 200 (the body read, or not read
// for 500 and above): the provider's error body as AccountError::OAuth, else "HTTP {}".
AccountError token_reply_error(unsigned status, std::string_view body);

// Whether a failed refresh-token grant is the provider refusing that refresh token for good
// (retrying the same token can never succeed): any error code of the token endpoint except
// the transient ones, or a 400/401 whose body is no error record (some providers answer an
// empty body). Network failures, 5xx and other statuses (408, 429) are worth a retry.
bool is_refresh_refusal(const AccountError& error);

// A 200 token reply's body into a TokenSet; `now` is the wall clock at receipt.
Result<TokenSet, AccountError> token_set_from_body(std::string_view body,
                                                   std::chrono::system_clock::time_point now);

// A bearer request's status that is not 200: 401 token rejected, 403 account not active, else
// "HTTP {}".
AccountError bearer_status_error(unsigned status);

}  // namespace velmora::account
