#pragma once
// The JSON records an OpenID Connect provider sends, each with its strict reader. Reader errors
// are the bare reader text; callers prefix them ("discovery: ", "token: ", ...).
#include "tressavo/common/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/common/secret.hpp"

namespace velmora::account {

using tressavo::common::Secret;

struct DiscoveryDoc {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string userinfo_endpoint;
  std::optional<std::string> device_authorization_endpoint;
  // RFC 8414 / 7662: where the provider checks tokens, when it says.
  std::optional<std::string> introspection_endpoint;
  // RFC 7009: where tokens are revoked, when the provider offers it.
  std::optional<std::string> revocation_endpoint;
};

struct TokenResponse {
  Secret access_token;
  std::optional<Secret> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<Secret> id_token;
};

struct OAuthErrorBody {
  std::string error;
  std::optional<std::string> error_description;
};

struct DeviceResponse {
  Secret device_code;
  std::string user_code;
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::uint64_t expires_in = 0;
  std::optional<std::uint64_t> interval;
};

struct UserInfo {
  std::string sub;
  std::optional<std::string> email;
  std::optional<bool> email_verified;
  std::optional<std::string> name;
  std::optional<std::string> preferred_username;
};

struct Introspection {
  bool active = false;
  std::optional<std::string> username;
  std::optional<std::int64_t> exp;
};

tressavo::common::Result<DiscoveryDoc, std::string> read_discovery_doc(std::string_view body);
tressavo::common::Result<TokenResponse, std::string> read_token_response(std::string_view body);
tressavo::common::Result<OAuthErrorBody, std::string> read_oauth_error_body(std::string_view body);
tressavo::common::Result<DeviceResponse, std::string> read_device_response(std::string_view body);
tressavo::common::Result<UserInfo, std::string> read_user_info(std::string_view body);
tressavo::common::Result<Introspection, std::string> read_introspection(std::string_view body);

// The display name of a sign-in: name, else preferred_username, else the e-mail (maybe empty).
std::string display_name_of(const UserInfo& info);

}  // namespace velmora::account
