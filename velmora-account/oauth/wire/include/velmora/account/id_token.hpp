#pragma once
// The claims of an ID token the token endpoint handed us directly over TLS: trusted as the
// provider's own (OpenID Connect Core 3.1.3.7 lets TLS stand in for the signature there), but
// still bound to this sign-in: the issuer, the audience and the nonce of our request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/common/secret.hpp"
#include "velmora/account/account_error.hpp"

namespace velmora::account {

struct IdTokenClaims {
  std::string iss;
  std::vector<std::string> aud;  // one text or a list in the token
  std::optional<std::string> nonce;
};

// The payload (second part) of a compact JWS; errors are the bare reader text.
Result<IdTokenClaims, std::string> read_id_token_claims(std::string_view token);

// Protocol "id token: {}" when the token is unreadable, from another issuer, for another client
// or without our nonce.
Result<void, AccountError> check_id_token(std::string_view token, std::string_view issuer,
                                          std::string_view client_id,
                                          const tressavo::common::Secret& nonce);

}  // namespace velmora::account
