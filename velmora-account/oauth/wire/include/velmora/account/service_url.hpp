#pragma once
// The rule every service base URL passes before use: https only (plain http for loopback), no
// query, fragment, credentials or spaces, a checked host and port; the result is canonical, so
// two URLs of one service compare equal.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "velmora/account/account_error.hpp"

namespace velmora::account {

struct ServiceUrl {
  std::string url;  // scheme://host[:port]path, path without a trailing "/"
  std::string host;
  std::size_t path_start = 0;
  std::uint16_t port = 0;
  bool https = true;

  std::string_view path() const { return std::string_view(url).substr(path_start); }
  friend bool operator==(const ServiceUrl&, const ServiceUrl&) = default;
};

std::expected<ServiceUrl, AccountError> normalize_server_url(std::string_view text);
// The same rules on the part before the first "?"; the text is returned unchanged.
std::expected<std::string, AccountError> normalize_endpoint_url(std::string_view text);

}  // namespace velmora::account
