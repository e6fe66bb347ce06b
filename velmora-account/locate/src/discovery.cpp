/*
 * Turns a mail address into the set of service URLs for its organisation. discover_environment
 * tries DNS sources in a fixed order, and the first usable one ends the search: hosted SRV
 * records, a locate service named by SRV, then a TXT record. The build's own service is asked
 * last. A host that DNS names outside the allowed domains comes back as a question, and the caller
 * repeats the whole discovery with the person's answer. No state is kept between calls.
 */
#include "velmora/account/discovery.hpp"

#include <algorithm>
#include <array>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "velmora/account/encoding.hpp"

namespace velmora::account {
namespace {

namespace asio = boost::asio;
using tressavo::common::log_info;

// In bytes; bounds how much of a locate answer is read, as the server may be one that DNS named.
constexpr std::size_t locate_body_limit = 16384;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Independent of the locale, and bytes outside A to Z pass unchanged, so UTF-8 text is not
// damaged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool domain_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Needs at least one dot and no empty label, so "localhost", "a..b" and "example.com." all fail.
// For "a..b" the second round starts at index 2, finds the dot right there and gets an empty
// label.
bool valid_mail_domain(std::string_view domain) {
  if (domain.find('.') == std::string_view::npos || domain.size() >= 254) return false;
  for (std::size_t start = 0;;) {
    const auto dot = domain.find('.', start);
    const auto label =
        domain.substr(start, dot == std::string_view::npos ? domain.npos : dot - start);
    if (label.empty() || label.size() > 63 || !std::ranges::all_of(label, domain_label_char)) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::unexpected<AccountError> not_a_mail_address() {
  return std::unexpected(AccountError::invalid("not a mail address"));
}

// The first IMAPS record on 993 whose target is one of the maker's hosts.
std::optional<SrvRecord> hosted_mail(const std::vector<SrvRecord>& records) {
  for (const auto& r : records) {
    if (r.port == 993 && is_first_party_host(r.target)) return r;
  }
  return std::nullopt;
}

// The parameters are references kept across co_await, so the caller must await this at once while
// they live, as discover_environment does.
asio::awaitable<Result<Environment, AccountError>> hosted_environment(const DnsResolver& resolver,
                                                                      const MailAddress& address,
                                                                      const SrvRecord& chat,
                                                                      const SrvRecord& mail) {
  Environment env;
  const auto drive = first_hosted_srv_target(
      co_await lookup_srv(resolver, "_velmora-drive._tcp." + address.domain));
  // Drive is optional: without a record the field stays empty and the other services are still
  // returned.
  if (drive) {
    CO_TRY(auto url, normalize_server_url("https://" + drive->target));
    env.drive = std::move(url);
  }
  // The SRV ports do not enter the URLs: both services are on 443.
  CO_TRY(auto issuer, normalize_server_url("https://" + mail.target));
  CO_TRY(auto tressavo, normalize_server_url("https://" + chat.target));
  env.issuer = std::move(issuer);
  env.tressavo = std::move(tressavo);
  // Derived from the environment, so it comes after the fields above are filled.
  env.meet = meeting_base_url(env);
  co_return env;
}

// One spelling for comparing and showing hosts: "Chat.Example.com." becomes "chat.example.com".
std::string bare_host(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  return lower(host);
}

}  // namespace

bool dns_may_choose(std::string_view host, std::string_view mail_domain) {
  const std::string h = bare_host(host);
  const std::string d = bare_host(mail_domain);
  // Without the check for an empty domain, an empty host would equal it and be allowed.
  if (!d.empty() && (h == d || is_first_party_host(h, d))) return true;
  return is_first_party_host(h, first_party_service_domain) ||
         is_first_party_host(h, first_party_company_domain);
}

std::string hosts_to_confirm(const Environment& environment, std::string_view mail_domain) {
  std::vector<std::string> hosts;
  // Compares bare hosts, so two services on one host are listed once, whatever their case or
  // trailing dot.
  const auto add = [&](const std::optional<ServiceUrl>& url) {
    if (!url || dns_may_choose(url->host, mail_domain)) return;
    std::string h = bare_host(url->host);
    if (std::ranges::find(hosts, h) == hosts.end()) hosts.push_back(std::move(h));
  };
  // The order matters beyond display: discover_environment compares the joined text with what the
  // person confirmed. Issuer and meet on a.test with drive on b.test give "a.test, b.test".
  add(environment.issuer);
  add(environment.tressavo);
  add(environment.drive);
  add(environment.meet);
  add(environment.webmail);
  std::string out;
  for (const auto& h : hosts) out += (out.empty() ? "" : ", ") + h;
  return out;
}

Result<MailAddress, AccountError> parse_mail_address(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  MailAddress out{lower(text), {}};
  const auto at = out.email.rfind('@');
  if (at == std::string::npos) return not_a_mail_address();
  out.domain = out.email.substr(at + 1);
  if (!valid_mail_domain(out.domain)) return not_a_mail_address();
  return out;
}

std::optional<Environment> environment_from_txt(std::string_view record_data) {
  const auto text = read_txt(record_data);
  if (!text) return std::nullopt;
  std::vector<std::string_view> tokens;
  const std::string_view all = *text;
  // Splits without copying; the views point into `text`, which outlives them. In "v=velmora1;
  // issuer=..." the gap between ";" and the space gives an empty token, which is dropped.
  for (std::size_t i = 0; i < all.size();) {
    const auto end = all.find_first_of("\t\n\f\r ;", i);
    const auto token = all.substr(i, end == std::string_view::npos ? all.npos : end - i);
    if (!token.empty()) tokens.push_back(token);
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  if (tokens.empty() || lower(tokens.front()) != "v=velmora1") return std::nullopt;

  // The position in this list is the index into `fields`, and the return below fills Environment
  // in the same order. Change all of them together.
  constexpr std::array<std::string_view, 5> keys = {"issuer", "tressavo", "drive", "meet",
                                                    "webmail"};
  std::array<std::optional<ServiceUrl>, 5> fields;
  for (std::size_t t = 1; t < tokens.size(); ++t) {
    // Splits at the first "=", so a later one stays in the value. Tokens without "=" and unknown
    // keys are skipped, which leaves room for new keys.
    const auto eq = tokens[t].find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = lower(tokens[t].substr(0, eq));
    const auto known = std::ranges::find(keys, key);
    if (known == keys.end()) continue;
    auto url = normalize_server_url(tokens[t].substr(eq + 1));
    if (!url) return std::nullopt;  // one bad URL discards the whole record
    // When a key is repeated, the last value wins.
    fields[static_cast<std::size_t>(known - keys.begin())] = *std::move(url);
  }
  if (!fields[0]) return std::nullopt;
  return Environment{*std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                     std::move(fields[3]), std::move(fields[4])};
}

asio::awaitable<Result<Environment, AccountError>> locate_environment(HttpClient client,
                                                                      ServiceUrl base,
                                                                      std::string email) {
  HttpRequest request;
  // Encoded so that characters such as "&" or "+" in the address cannot change the query.
  request.url = base.url + "/.well-known/velmora/locate?email=" + percent_encode(email);
  request.header("Accept", "application/json");
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::unexpected(from_http(response.error()));
  const unsigned status = response->status();
  // Kept apart from other failures because discover_environment may turn it into DnsRecordMissing.
  if (status == 404) co_return std::unexpected(AccountError::NoEnvironment{});
  if (status != 200) {
    const std::string text = "locate: HTTP " + std::to_string(status);
    // A 503 is reported as a network error, while a 403 or an unexpected 204 is a protocol error.
    co_return std::unexpected(status >= 500 ? AccountError::network(text)
                                            : AccountError::protocol(text));
  }
  CO_TRY(const auto body, co_await read_body_capped(std::move(*response), locate_body_limit));
  auto env = environment_from_json(body);
  if (!env) co_return std::unexpected(AccountError::protocol("locate: " + env.error()));
  co_return *std::move(env);
}

asio::awaitable<Result<Discovery, AccountError>> discover_environment(
    const DnsResolver& resolver, HttpClient client, ServiceUrl service_url, std::string email_text,
    std::optional<std::string> confirmed_host) {
  CO_TRY(const auto address, parse_mail_address(email_text));
  // Wraps an environment as a finished discovery and passes an error through unchanged.
  const auto found = [](Result<Environment, AccountError> env) -> Result<Discovery, AccountError> {
    return Discovery{TRY(std::move(env)), {}};
  };
  // A question to the person is a successful result with no environment, not an error.
  const auto ask = [](std::string host) -> Result<Discovery, AccountError> {
    return Discovery{std::nullopt, std::move(host)};
  };

  bool mail_only = false;
  // With neither name servers nor DoH configured, the DNS steps are skipped and the build's
  // service is asked directly.
  if (!resolver.nameservers.empty() || resolver.doh) {
    const auto& domain = address.domain;
    const auto chat =
        first_hosted_srv_target(co_await lookup_srv(resolver, "_tressavo._tcp." + domain));
    const auto mail = hosted_mail(co_await lookup_srv(resolver, "_imaps._tcp." + domain));
    // Remembers that mail is hosted but the chat record is absent, to explain a later "no
    // environment" better.
    mail_only = !chat && mail;
    // Both records are required; one alone falls through to the next sources.
    if (chat && mail) co_return found(co_await hosted_environment(resolver, address, *chat, *mail));

    for (const auto& record : co_await lookup_srv(resolver, "_velmora._tcp." + domain)) {
      const auto base =
          normalize_server_url("https://" + record.target + ":" + std::to_string(record.port));
      if (!base) continue;
      // The address goes to the locate service only once its host is the domain's own or the
      // person accepted it: the SRV answer itself proves nothing.
      const std::string host = bare_host(base->host);
      // An empty confirmed_host differs from any string, so an unconfirmed host is asked about.
      // This returns at the first such record, before later ones are tried.
      if (!dns_may_choose(host, domain) && confirmed_host != host) co_return ask(host);
      auto located = co_await locate_environment(client, *base, address.email);
      if (located) co_return found(std::move(located));
      // Any failure, a 404 included, moves on to the next record and then to TXT.
      log_info("locate via SRV failed", {{"url", base->url}, {"error", located.error().text()}});
    }

    for (const auto& answer : co_await dns_query(resolver, "_velmora." + domain, dns_type_txt)) {
      auto env = environment_from_txt(answer.data());
      // Unusable records are passed over; the first usable one decides, and later ones are not
      // looked at.
      if (!env) continue;
      std::string outside = hosts_to_confirm(*env, domain);
      // The confirmation covers the whole list. If the record has changed to name other outside
      // hosts since the question, the texts differ and the person is asked again.
      if (!outside.empty() && confirmed_host != outside) co_return ask(std::move(outside));
      co_return Discovery{*std::move(env), {}};
    }
  }

  auto located = co_await locate_environment(client, service_url, address.email);
  // Only "no environment" is replaced; a network or protocol error from the build's service is
  // returned as it is.
  if (!located && located.error().is<AccountError::NoEnvironment>() && mail_only) {
    co_return std::unexpected(AccountError::DnsRecordMissing{});
  }
  co_return found(std::move(located));
}

}  // namespace velmora::account
