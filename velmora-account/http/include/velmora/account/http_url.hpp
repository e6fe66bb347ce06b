#pragma once
// The parts of an http or https URL that the HTTP client needs to dial and to form the
// request line. Deliberately strict: anything that could change what goes on the wire
// (controls, spaces, user info) is refused rather than repaired.
#include "tressavo/common/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::account {

struct HttpUrl {
  bool tls = false;          // https
  std::string host;          // lower-case; an IPv6 literal without its brackets
  std::uint16_t port = 0;    // the explicit port or 80/443
  bool default_port = true;  // no port given, or the scheme's own
  std::string target;        // path and query as given ("/" when empty), bytes above 0x7F escaped

  // "host" or "host:port" for the Host header ("[::1]:8443" for IPv6).
  std::string authority() const;

  friend bool operator==(const HttpUrl&, const HttpUrl&) = default;
};

// The error text never repeats the URL, which may carry a credential in its path or query.
tressavo::common::Result<HttpUrl, std::string> parse_http_url(std::string_view url);

}  // namespace velmora::account
