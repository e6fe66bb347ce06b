/*
 * Splits an absolute http or https URL into the parts a request needs: scheme, host, port and
 * target. Input with control bytes or spaces is refused first, so the later steps never see them.
 * The host is kept in lower case without IPv6 brackets, and authority() puts the brackets back
 * when it writes host and port out again. Failures come back as fixed texts that do not quote the
 * URL.
 */
#include "velmora/account/http_url.hpp"

#include <arpa/inet.h>

#include <charconv>

#include "ascii.hpp"

namespace velmora::account {
namespace {

// Letters, digits, "-", "." and "_": what DNS names and IPv4 literals need.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

// A colon in the host can only mean IPv6, since the parser allows none in other hosts. Host "::1"
// with port 8443 gives "[::1]:8443"; a default port is left out.
std::string HttpUrl::authority() const {
  std::string out;
  const bool v6 = host.find(':') != std::string::npos;
  if (v6) out.push_back('[');
  out.append(host);
  if (v6) out.push_back(']');
  if (!default_port) out.append(":").append(std::to_string(port));
  return out;
}

tressavo::common::Result<HttpUrl, std::string> parse_http_url(std::string_view url) {
  for (char c : url) {
    // Plain char may be signed, and bytes from 0x80 up would then be negative and wrongly count as
    // control characters.
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return std::unexpected("invalid URL: control character or space");
  }
  HttpUrl out;
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::unexpected("invalid URL: no scheme");
  const std::string_view scheme = url.substr(0, colon);
  if (ascii_iequals(scheme, "https")) {
    out.tls = true;
  } else if (!ascii_iequals(scheme, "http")) {
    return std::unexpected("unsupported URL scheme");
  }
  std::string_view rest = url.substr(colon + 3);
  // The fragment never goes on the wire.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  // A query may follow the host directly, so "?" ends the authority as well as "/".
  const std::size_t path_start = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view target =
      path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected("invalid URL: user info is not supported");
  }
  std::string_view host, port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid URL: bad IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid URL: bad port");
      port = after.substr(1);
    }
    unsigned char addr[16];
    if (inet_pton(AF_INET6, std::string(host).c_str(), addr) != 1) {
      return std::unexpected("invalid URL: bad IPv6 address");
    }
  } else {
    // For "a:b:80" the last colon splits off the port and leaves "a:b", which host_char refuses.
    const std::size_t c = authority.rfind(':');
    host = authority.substr(0, c);
    if (c != std::string_view::npos) port = authority.substr(c + 1);
    for (char ch : host) {
      if (!host_char(ch)) return std::unexpected("invalid URL: bad host");
    }
  }
  if (host.empty()) return std::unexpected("invalid URL: empty host");
  out.host.reserve(host.size());
  for (char ch : host) out.host.push_back(ascii_lower(ch));
  out.port = out.tls ? 443 : 80;
  if (authority.find(':') != std::string_view::npos && authority.back() != ']') {
    // "host:" with an empty port means the default one, as in browsers.
    if (!port.empty()) {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      // Digits must fill the whole port: "80x" stops early and fails on `end`, while 70000 fits in
      // `value` and fails on the range.
      if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
        return std::unexpected("invalid URL: bad port");
      }
      // Compare before the next line overwrites out.port, which still holds the scheme's default
      // here.
      out.default_port = value == out.port;
      out.port = static_cast<std::uint16_t>(value);
    }
  }
  if (target.empty() || target.front() == '?') out.target.push_back('/');
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : target) {
    const auto b = static_cast<unsigned char>(ch);
    // Byte 0xC3 becomes "%C3"; escapes already present pass through unchanged.
    if (b >= 0x80) {
      out.target.push_back('%');
      out.target.push_back(kHex[b >> 4]);
      out.target.push_back(kHex[b & 0x0F]);
    } else {
      out.target.push_back(ch);
    }
  }
  return out;
}

}  // namespace velmora::account
