/*
 * Checks server URLs typed or received as text and rewrites them to one canonical spelling.
 * normalize_server_url trims the text, reads the scheme, refuses extras, splits host from path,
 * validates host and port, and then rebuilds the URL from the checked pieces. The order of these
 * steps decides which error a text with several faults gets. normalize_endpoint_url borrows the
 * same checks for endpoints, which may carry a query, but hands back the text it was given.
 */
#include "velmora/account/service_url.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace velmora::account {
namespace {

constexpr std::string_view kNoExtras =
    "URL must not contain a query, fragment, credentials or spaces";
constexpr std::string_view kBadHost = "invalid host or port in URL";

// Folds ASCII capitals in text but not in prefix, so the prefix must be given in lower case or it
// can never match a letter.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// "+"? digits, at most 65,535.
std::optional<std::uint32_t> read_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit, not at the end, keeps the 32-bit value from wrapping: the largest
    // number ever computed here is 65535 * 10 + 9 = 655,359.
    if (value > 65535) return std::nullopt;
  }
  return value;
}

bool is_loopback(std::string_view host) {
  if (host == "localhost") return true;
  if (!host.empty() && host.front() == '[') host.remove_prefix(1);
  if (!host.empty() && host.back() == ']') host.remove_suffix(1);
  const std::string h(host);
  unsigned char v4[4];
  if (inet_pton(AF_INET, h.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, h.c_str(), v6) == 1) {
    for (int i = 0; i < 15; ++i)
      if (v6[i] != 0) return false;
    return v6[15] == 1;
  }
  return false;
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::expected<ServiceUrl, AccountError> normalize_server_url(std::string_view text) {
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  ServiceUrl out;
  std::string_view rest;
  if (starts_with_nocase(text, "https://")) {
    out.https = true;
    rest = text.substr(8);
  } else if (starts_with_nocase(text, "http://")) {
    out.https = false;
    rest = text.substr(7);
  } else {
    return std::unexpected(AccountError::invalid("URL must start with https://"));
  }
  if (rest.find_first_of("?#@ \\") != std::string_view::npos || rest.size() > 2048) {
    return std::unexpected(AccountError::invalid(kNoExtras));
  }
  // Without a slash this is npos, and substr(0, npos) then takes all of rest as the authority.
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::uint32_t default_port = out.https ? 443 : 80;
  std::uint32_t port = default_port;
  std::string host;
  // An IPv6 literal has colons of its own, so the port is looked for only behind the closing
  // bracket. The brackets stay in the host, as in "[::1]".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(AccountError::invalid(kBadHost));
    const std::string inner(authority.substr(1, close - 1));
    unsigned char v6[16];
    if (inet_pton(AF_INET6, inner.c_str(), v6) != 1) {
      return std::unexpected(AccountError::invalid(kBadHost));
    }
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(AccountError::invalid(kBadHost));
      const auto p = read_port(after.substr(1));
      if (!p) return std::unexpected(AccountError::invalid(kBadHost));
      port = *p;
    }
    host = std::string(authority.substr(0, close + 1));
  } else {
    std::string_view h = authority;
    // The last colon starts the port. An IPv6 address without brackets does not slip through:
    // "::1" splits into host ":" and port 1, and the character check below refuses the colon.
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      h = authority.substr(0, colon);
      const auto p = read_port(authority.substr(colon + 1));
      if (!p || *p == 0) return std::unexpected(AccountError::invalid(kBadHost));
      port = *p;
    }
    if (h.empty() || h.size() > 253) return std::unexpected(AccountError::invalid(kBadHost));
    for (char c : h) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
      if (!ok) return std::unexpected(AccountError::invalid(kBadHost));
    }
    host = std::string(h);
  }
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!out.https && !is_loopback(host)) {
    return std::unexpected(
        AccountError::invalid("plain http is only allowed for loopback addresses"));
  }
  out.url = out.https ? "https://" : "http://";
  out.url += host;
  if (port != default_port) out.url += ":" + std::to_string(port);
  out.path_start = out.url.size();
  out.url += path;
  out.host = std::move(host);
  out.port = static_cast<std::uint16_t>(port);
  return out;
}

// Only the part before the first "?" is checked, since normalize_server_url refuses queries. On
// success the original text is returned, with its case, port and trailing slashes untouched.
std::expected<std::string, AccountError> normalize_endpoint_url(std::string_view text) {
  const auto checked = normalize_server_url(text.substr(0, text.find('?')));
  if (!checked) return std::unexpected(checked.error());
  return std::string(text);
}

}  // namespace velmora::account
