#pragma once
// From an e-mail address to an organisation's services: maker-hosted organisations through
// SRV records alone, self-hosted ones through a locate service found by SRV or through URLs
// published in TXT, and finally the build's own account service and its locate document.
#include <boost/asio/awaitable.hpp>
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
Result<MailAddress, AccountError> parse_mail_address(std::string_view text);

// The environment a "_velmora.<domain>" TXT record publishes: the record's character-strings
// joined, tokens split at white space and ";", the first "v=velmora1" (any case), then
// key=value tokens. None when the record is skipped (bad strings, another version, a URL that
// fails the service URL rule, no issuer).
std::optional<Environment> environment_from_txt(std::string_view record_data);

// GET {base}/.well-known/velmora/locate?email=... and its document. 404 is NoEnvironment.
boost::asio::awaitable<Result<Environment, AccountError>> locate_environment(HttpClient client,
                                                                             ServiceUrl base,
                                                                             std::string email);

// Whether a host that unauthenticated DNS named for an address at `mail_domain` may be contacted
// without asking the person: the mail domain itself, a host below it, or one of the maker's.
bool dns_may_choose(std::string_view host, std::string_view mail_domain);

// The hosts of an environment DNS chose that dns_may_choose refuses, distinct, in the order
// issuer, tressavo, drive, meet, webmail, joined by ", "; empty when there are none.
std::string hosts_to_confirm(const Environment& environment, std::string_view mail_domain);

// What discovery found: the environment, or the host(s) outside the address's domain that DNS
// named and the person has not confirmed yet. Nothing was sent to such a host.
struct Discovery {
  std::optional<Environment> environment;
  std::string confirm_host;  // set exactly when there is no environment
};

// The whole discovery for one sign-in; `service_url` is the build's account service (trusted as
// the build's own). A `_velmora._tcp` locate target or a TXT record's services outside the mail
// domain and the maker's hosts are used only when `confirmed_host` names them exactly as
// `confirm_host` showed them.
boost::asio::awaitable<Result<Discovery, AccountError>> discover_environment(
    const DnsResolver& resolver, HttpClient client, ServiceUrl service_url, std::string email_text,
    std::optional<std::string> confirmed_host = std::nullopt);

}  // namespace velmora::account
