#pragma once
// Service base URLs: the one rule every URL the client talks to passes before use, and the
// small host rules that decide what belongs to the maker's own services. Written by hand
// because URL libraries repair or accept what must be refused here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/account/account_error.hpp"

namespace velmora::account {

// Settings of the build: the maker's service and company domains and its default meeting
// service. Tests pass their own domain where a function takes one.
inline constexpr std::string_view first_party_service_domain = "velmora.net";
inline constexpr std::string_view first_party_company_domain = "velmora.com";
inline constexpr std::string_view default_meeting_url = "https://meet.velmora.net";

// The canonical form of a service base URL; its text can be compared and joined with a path.
struct ServiceUrl {
  std::string url;             // scheme://host[:port]path, the port only when not the default
  std::string host;            // ASCII lower case; an IPv6 literal keeps its brackets
  std::size_t path_start = 0;  // where the path begins in `url`
  std::uint16_t port = 443;
  bool https = true;

  // Empty or beginning with "/", never ending with "/".
  std::string_view path() const { return std::string_view(url).substr(path_start); }

  friend bool operator==(const ServiceUrl&, const ServiceUrl&) = default;
};

// AccountError::Invalid with one of, checked in this order:
//   "URL must start with https://"
//   "URL must not contain a query, fragment, credentials or spaces" (also any other white
//    space or control character)
//   "invalid host or port in URL"
//   "plain http is only allowed for loopback addresses"
Result<ServiceUrl, AccountError> normalize_server_url(std::string_view text);

// The same rules on the part before the first "?"; the text itself is returned unchanged, so
// an endpoint may carry a query.
Result<std::string, AccountError> normalize_endpoint_url(std::string_view text);

// A host strictly below `domain` (a trailing "." ignored, ASCII case-insensitive).
bool is_first_party_host(std::string_view host,
                         std::string_view domain = first_party_service_domain);

// Whether a discovered service URL may be used under a web sign-in configuration:
// https on port 443, and the host of `reference` (the normalised web redirect URI), of an
// allowed issuer, or under the maker's service or company domain.
bool is_trusted_destination(const std::optional<ServiceUrl>& reference,
                            std::span<const std::string> allowed_issuers,
                            const ServiceUrl& candidate);

// "localhost", an IPv4 address in 127.0.0.0/8 or ::1 (brackets allowed).
bool is_loopback_host(std::string_view host);

// Whether a chat server that DNS named for an address at `mail_domain` may receive the identity
// provider's access token when no web sign-in configuration vouches for it: this machine (a
// loopback host), or https to the mail domain itself or a host below it, or to a host below the
// maker's service or company domain. Nothing authenticates the DNS answer, but the TLS
// handshake proves the host, and a host in the address's own domain is its owner's.
bool is_mail_domain_destination(const ServiceUrl& candidate, std::string_view mail_domain);

}  // namespace velmora::account
