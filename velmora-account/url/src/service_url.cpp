/*
 * Turns URL text into a canonical ServiceUrl and decides which hosts are accepted as destinations.
 * normalize_server_url trims the text, then checks scheme, characters, length, host and port, and
 * last the rule on plain http, so the first failing check picks the message.
 * is_trusted_destination compares hosts exactly and so relies on the lower-case host stored there;
 * the path of a candidate plays no part in the destination rules.
 */
#include "velmora/account/service_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "tressavo/common/result.hpp"

namespace velmora::account {
namespace {

constexpr std::string_view bad_scheme = "URL must start with https://";
constexpr std::string_view bad_chars =
    "URL must not contain a query, fragment, credentials or spaces";
constexpr std::string_view bad_host = "invalid host or port in URL";
constexpr std::string_view bad_http = "plain http is only allowed for loopback addresses";

std::unexpected<AccountError> fail(std::string_view text) {
  return std::unexpected(AccountError::invalid(text));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

// Lowers s only, so prefix must already be in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == lower(suffix);
}

// The Unicode White_Space characters in UTF-8, longest first within each lead byte.
constexpr std::array<std::string_view, 25> white_space = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Each pass removes one whole character and starts the table again, since the next may be of
// another kind.
std::string_view trim_white_space(std::string_view s) {
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (const auto w : white_space) {
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        again = true;
        break;
      }
    }
  }
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (const auto w : white_space) {
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        again = true;
        break;
      }
    }
  }
  return s;
}

// Besides the space itself: tabs, line breaks and the other white space or control characters
// would make a "canonical" text that trims to another URL, or smuggle a line into a request.
bool has_white_space_or_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c < 0x80) continue;
    const auto here = s.substr(i);
    for (const auto w : white_space) {
      if (w.size() > 1 && here.starts_with(w)) return true;
    }
  }
  return false;
}

// "+"? then decimal digits, leading zeros allowed, at most 65,535.
std::optional<std::uint32_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps value at or below 655,359, so a long run of digits cannot
    // overflow. Zero passes; callers decide on it.
    if (value > 65535) return std::nullopt;
  }
  return value;
}

bool parses_as(int family, std::string_view text) {
  // inet_pton reads a C string and would stop at a NUL, judging only the text before it.
  if (text.find('\0') != std::string_view::npos) return false;
  std::array<unsigned char, 16> out{};
  return ::inet_pton(family, std::string(text).c_str(), out.data()) == 1;
}

bool is_loopback(std::string_view host) {
  if (host == "localhost") return true;
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  if (host.find('\0') != std::string_view::npos) return false;
  const std::string text(host);
  std::array<unsigned char, 16> addr{};
  if (::inet_pton(AF_INET, text.c_str(), addr.data()) == 1) return addr[0] == 127;
  if (::inet_pton(AF_INET6, text.c_str(), addr.data()) == 1) {
    constexpr std::array<unsigned char, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return addr == one;
  }
  return false;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

Result<ServiceUrl, AccountError> normalize_server_url(std::string_view text) {
  text = trim_white_space(text);
  ServiceUrl out;
  std::string_view rest;
  if (starts_with_nocase(text, "https://")) {
    out.https = true;
    rest = text.substr(8);
  } else if (starts_with_nocase(text, "http://")) {
    out.https = false;
    rest = text.substr(7);
  } else {
    return fail(bad_scheme);
  }
  // The search covers the path too, so an @ is refused there as well as before the host.
  if (rest.find_first_of(std::string_view("?#@ \\", 5)) != std::string_view::npos ||
      has_white_space_or_control(rest)) {
    return fail(bad_chars);
  }
  if (rest.size() > 2048) return fail(bad_chars);

  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  while (path.ends_with('/')) path.remove_suffix(1);

  const std::uint16_t default_port = out.https ? 443 : 80;
  std::uint32_t port = default_port;
  std::string_view host;
  // An IPv6 address holds colons itself, so its end is found by the bracket and only what follows
  // may be a port.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail(bad_host);
    if (!parses_as(AF_INET6, authority.substr(1, close - 1))) return fail(bad_host);
    host = authority.substr(0, close + 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return fail(bad_host);
      const auto parsed = parse_port(after.substr(1));
      if (!parsed) return fail(bad_host);
      port = *parsed;
    }
  } else {
    host = authority;
    // host_char allows no colon, so a:b:443, split at its last colon, fails on a:b.
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      const auto parsed = parse_port(authority.substr(colon + 1));
      if (!parsed || *parsed == 0) return fail(bad_host);
      port = *parsed;
    }
    if (host.empty() || host.size() > 253 || !std::ranges::all_of(host, host_char)) {
      return fail(bad_host);
    }
  }
  out.host = lower(host);
  out.port = static_cast<std::uint16_t>(port);
  if (!out.https && !is_loopback(out.host)) return fail(bad_http);

  out.url = out.https ? "https://" : "http://";
  out.url += out.host;
  if (out.port != default_port) {
    out.url += ':';
    out.url += std::to_string(out.port);
  }
  // Taken before the path is appended, so it marks where the path begins, or the end of url if
  // there is none.
  out.path_start = out.url.size();
  out.url += path;
  return out;
}

// Only the part before the first ? is checked and its normalized form is dropped; the caller gets
// the text exactly as given, spaces and case included.
Result<std::string, AccountError> normalize_endpoint_url(std::string_view text) {
  TRY_VOID(normalize_server_url(text.substr(0, text.find('?'))));
  return std::string(text);
}

bool is_first_party_host(std::string_view host, std::string_view domain) {
  while (host.ends_with('.')) host.remove_suffix(1);
  // The dot and the extra character demand a label before the domain: .velmora.net has 12 bytes,
  // not more than 11 + 1, and evilvelmora.net lacks the dot.
  return host.size() > domain.size() + 1 && ends_with_nocase(host, std::string(".").append(domain));
}

bool is_trusted_destination(const std::optional<ServiceUrl>& reference,
                            std::span<const std::string> allowed_issuers,
                            const ServiceUrl& candidate) {
  if (!candidate.https || candidate.port != 443) return false;
  if (reference && reference->host == candidate.host) return true;
  for (const auto& issuer : allowed_issuers) {
    // An entry that does not normalize is skipped; of the others only the host counts, not the
    // port or path.
    const auto allowed = normalize_server_url(issuer);
    if (allowed && allowed->host == candidate.host) return true;
  }
  const auto under = [&](std::string_view domain) {
    return candidate.host.ends_with(std::string(".").append(domain));
  };
  return under(first_party_service_domain) || under(first_party_company_domain);
}

bool is_loopback_host(std::string_view host) { return is_loopback(host); }

bool is_mail_domain_destination(const ServiceUrl& candidate, std::string_view mail_domain) {
  // Tested before the scheme, so plain http and any port pass on the local machine.
  if (is_loopback(candidate.host)) return true;
  if (!candidate.https) return false;
  std::string_view host = candidate.host;
  while (host.ends_with('.')) host.remove_suffix(1);
  while (mail_domain.ends_with('.')) mail_domain.remove_suffix(1);
  // Without the empty test, a host of dots alone would be stripped to nothing and equal an empty
  // mail domain.
  if (!mail_domain.empty() &&
      (lower(host) == lower(mail_domain) || is_first_party_host(host, mail_domain))) {
    return true;
  }
  return is_first_party_host(host, first_party_service_domain) ||
         is_first_party_host(host, first_party_company_domain);
}

}  // namespace velmora::account
