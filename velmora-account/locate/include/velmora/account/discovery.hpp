#pragma once
// From an e-mail address to an organisation's services: maker-hosted organisations through
// SRV records alone, self-hosted ones through a locate service found by SRV or through URLs
// published in TXT, and finally the build's own account service and its locate document.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/account/dns_resolver.hpp"
#include "velmora/account/environment.hpp"
#include "velmora/account/http_client.hpp"

namespace velmora::account {

// The address as discovery uses it and sends it: white space trimmed, lower-cased (ASCII),
// and its mail domain (after the last "@"): dotted labels of 1 to 63 ASCII letters, digits
// and "-", shorter than 254 bytes. Failure: Invalid "not a mail address".
struct MailAddress {
  std::string email;
  std::string domain;
};
std::expected<MailAddress, AccountError> parse_mail_address(std::string_view text);

// The environment a "_velmora.<domain>" TXT record publishes: the record's character-strings
// joined, tokens split at white space and ";", the first "v=velmora1" (any case), then
// key=value tokens. None when the record is skipped (bad strings, another version, a URL that
// fails the service URL rule, no issuer).
std::optional<Environment> environment_from_txt(std::string_view record_data);

// GET {base}/.well-known/velmora/locate?email=... and its document. 404 is NoEnvironment.
boost::asio::awaitable<std::expected<Environment, AccountError>> locate_environment(
    HttpClient client, ServiceUrl base, std::string email);

// The whole discovery for one sign-in; `service_url` is the build's account service.
boost::asio::awaitable<std::expected<Environment, AccountError>> discover_environment(
    const DnsResolver& resolver, HttpClient client, ServiceUrl service_url, std::string email_text);

}  // namespace velmora::account
