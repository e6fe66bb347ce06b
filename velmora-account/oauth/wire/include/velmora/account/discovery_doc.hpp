#pragma once
// The checks a discovery document passes before its endpoints are used.
#include <optional>
#include <string>
#include <string_view>

#include "velmora/account/account_error.hpp"
#include "velmora/account/service_url.hpp"

namespace velmora::account {

struct CheckedEndpoints {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string userinfo_endpoint;
  std::optional<std::string> device_authorization_endpoint;
  // The endpoint the document advertises, else the issuer's "/auth/introspect".
  std::string introspection_endpoint;
  // Only when the document advertises one.
  std::optional<std::string> revocation_endpoint;
};

// `body` is the 200 reply of "{issuer}/.well-known/openid-configuration". The document's
// issuer must normalise to `issuer` exactly, and every endpoint must pass the URL rules
// (https, or plain http on loopback); endpoints are kept as written, query included.
Result<CheckedEndpoints, AccountError> check_discovery_doc(const ServiceUrl& issuer,
                                                           std::string_view body);

}  // namespace velmora::account
