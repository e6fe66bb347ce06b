/*
 * Decides whether a URL may be used as an endpoint: https for any well-formed host, plain http for
 * loopback hosts only. The check trims white space, takes off the scheme, cuts out the authority,
 * validates host and port, and applies the loopback rule last, once the host is known and in lower
 * case. It works on text alone and resolves no names.
 */
#include "endpoint_url.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace tressavo::core::rest::detail {

namespace {

using velmora::account::AccountError;

constexpr std::string_view BAD_SCHEME = "URL must start with https://";
constexpr std::string_view BAD_CHARS =
    "URL must not contain a query, fragment, credentials or spaces";
constexpr std::string_view BAD_HOST = "invalid host or port in URL";
constexpr std::string_view NOT_LOOPBACK = "plain http is only allowed for loopback addresses";

// The UTF-8 forms of the White_Space characters above ASCII: U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_wide_space(std::string_view s) {
  if (s == "\xC2\x85" || s == "\xC2\xA0" || s == "\xE1\x9A\x80" || s == "\xE3\x80\x80") {
    return true;
  }
  // What remains are three-byte forms led by E2. For example U+2009 is E2 80 89, and 89 is not
  // above 8A, so it counts; U+205F is the one form under 81.
  if (s.size() != 3 || s[0] != '\xE2') return false;
  const auto b1 = static_cast<unsigned char>(s[1]);
  const auto b2 = static_cast<unsigned char>(s[2]);
  if (b1 == 0x80) return b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
  return b1 == 0x81 && b2 == 0x9F;
}

// The byte length of the white space character that `s` begins (or, with `back`, ends)
// with; 0 when it does not.
std::size_t space_length(std::string_view s, bool back) {
  if (s.empty()) return 0;
  const char edge = back ? s.back() : s.front();
  // Tab to carriage return is one unbroken ASCII range that also covers line feed, vertical tab
  // and form feed.
  if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
  for (std::size_t n : {2u, 3u}) {
    // Without this test the subtraction below would wrap for a text shorter than the form being
    // tried.
    if (s.size() < n) break;
    if (is_wide_space(back ? s.substr(s.size() - n) : s.substr(0, n))) return n;
  }
  return 0;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// "+"? digits, at most 65,535; `allow_zero` for the bracketed form.
bool parse_port(std::string_view s, bool allow_zero) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so the value never passes 655,359 and cannot overflow however many
    // digits follow. Leading zeros are accepted.
    if (v > 65535) return false;
  }
  return allow_zero || v != 0;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_loopback(std::string host) {
  if (host == "localhost") return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    static const in6_addr loop = IN6ADDR_LOOPBACK_INIT;
    return std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(loop.s6_addr));
  }
  return false;
}

}  // namespace

// Returns the first rule broken as an Invalid error. Success carries no value: trimming and
// lower-casing affect local copies only, and the caller's text stays as it was.
common::Result<void, AccountError> check_endpoint_url(std::string_view text) {
  text = text.substr(0, text.find('?'));
  while (const std::size_t n = space_length(text, false)) text.remove_prefix(n);
  while (const std::size_t n = space_length(text, true)) text.remove_suffix(n);
  bool https = false;
  std::string_view rest;
  if (starts_with_ci(text, "https://")) {
    https = true;
    rest = text.substr(8);
  } else if (starts_with_ci(text, "http://")) {
    rest = text.substr(7);
  } else {
    return std::unexpected(AccountError::invalid(BAD_SCHEME));
  }
  if (rest.find_first_of("?#@ \\") != std::string_view::npos || rest.size() > 2048) {
    return std::unexpected(AccountError::invalid(BAD_CHARS));
  }
  // Without a slash, find gives npos and substr takes the whole rest, so a URL with no path works
  // too.
  const std::string_view authority = rest.substr(0, rest.find('/'));
  std::string host;
  // Brackets are handled first because the colons inside an IPv6 address would otherwise be taken
  // for the port separator.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(AccountError::invalid(BAD_HOST));
    const std::string inner(authority.substr(1, close - 1));
    in6_addr v6{};
    if (inet_pton(AF_INET6, inner.c_str(), &v6) != 1) {
      return std::unexpected(AccountError::invalid(BAD_HOST));
    }
    const std::string_view after = authority.substr(close + 1);
    // After the bracket comes either nothing or a colon and a port: "[::1]" and "[::1]:8080" pass,
    // "[::1]x" and "[::1]:" do not.
    if (!after.empty() && (after.front() != ':' || !parse_port(after.substr(1), true))) {
      return std::unexpected(AccountError::invalid(BAD_HOST));
    }
    host = lower(authority.substr(0, close + 1));
  } else {
    std::string_view name = authority;
    // The last colon splits off the port. An unbracketed IPv6 address still fails, because a colon
    // left in the name is not an allowed character.
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      name = authority.substr(0, colon);
      if (!parse_port(authority.substr(colon + 1), false)) {
        return std::unexpected(AccountError::invalid(BAD_HOST));
      }
    }
    if (name.empty() || name.size() > 253) return std::unexpected(AccountError::invalid(BAD_HOST));
    for (char c : name) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
      if (!ok) return std::unexpected(AccountError::invalid(BAD_HOST));
    }
    host = lower(name);
  }
  if (!https && !is_loopback(host)) return std::unexpected(AccountError::invalid(NOT_LOOPBACK));
  return {};
}

}  // namespace tressavo::core::rest::detail
