#pragma once
// Where the account's live session and REST calls go, and which new addresses a server move may
// name. The session token follows a move and the move is saved with the account, so a move may
// only lead to a host of the account's own server: the same host, a sibling host under the
// server's own domain, or a host under the account's first-party domain.
#include <cstdint>
#include "tressavo/common/result.hpp"
#include <optional>
#include <string>
#include <string_view>

namespace tressavo::core::engine {

struct ServerEndpoint {
  std::string url;   // normalised: scheme, host, port when not the default, path without a "/" end
  std::string host;  // lower case; an IPv6 literal keeps its brackets
  std::uint16_t port = 443;
  bool tls = true;
  std::string path;  // "" or "/prefix"
  bool operator==(const ServerEndpoint&) const = default;
};

// A server URL through the service URL rules (normalize_server_url), in the engine's form. The
// error is the rule's text, for the log.
common::Result<ServerEndpoint, std::string> parse_server_endpoint(std::string_view url);

// The endpoint a Moved notice names, when the move is allowed from `current`.
common::Result<ServerEndpoint, std::string> moved_endpoint(
    const ServerEndpoint& current, std::string_view url,
    std::optional<std::string_view> first_party_domain = std::nullopt);

}  // namespace tressavo::core::engine
