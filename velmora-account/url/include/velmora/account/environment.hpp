#pragma once
// The services of one organisation, as discovery finds them and accounts.json keeps them.
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/account/service_url.hpp"

namespace velmora::account {

struct Environment {
  ServiceUrl issuer;                     // the OpenID Connect issuer
  std::optional<ServiceUrl> tressavo{};  // the chat server
  std::optional<ServiceUrl> drive{};
  std::optional<ServiceUrl> meet{};
  std::optional<ServiceUrl> webmail{};

  friend bool operator==(const Environment&, const Environment&) = default;
};

// The meeting service of an environment: its own `meet`, else the maker's default meeting
// service when the issuer is a first-party host on https:443 with an empty path.
std::optional<ServiceUrl> meeting_base_url(const Environment& environment,
                                           std::string_view domain = first_party_service_domain);

// Under a web sign-in configuration every discovered service must be a trusted destination:
// the first of issuer, tressavo, drive, meet and webmail (absent ones skipped) that is not,
// or none. The sign-in then ends with "untrusted web service destination".
std::optional<ServiceUrl> first_untrusted_service(const Environment& environment,
                                                  const std::optional<ServiceUrl>& reference,
                                                  std::span<const std::string> allowed_issuers);

// Reads the JSON object form (the locate document, the "environment" of an account record):
// "issuer" required, the other keys optional or null, each a URL that passes
// normalize_server_url; a key given twice is an error; unknown keys are ignored; nothing but
// white space may follow the object. The error is the decoder's message.
Result<Environment, std::string> environment_from_json(std::string_view text);

// "issuer" and "tressavo" always (null when there is no chat server), the others only when
// present, in that order.
nlohmann::ordered_json environment_to_json(const Environment& environment);

}  // namespace velmora::account
