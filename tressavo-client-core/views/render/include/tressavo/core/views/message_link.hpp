#pragma once
// Message links: the chat server's URL, "/m/", the channel id and the message's sequence
// number. A link names no account; the reader finds it by the server URL at the start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/common/uuid.hpp"

namespace tressavo::core::views {

// `server_url` is the account's server URL text as kept (no trailing slash).
std::string message_link(std::string_view server_url, const common::Uuid& channel,
                         std::uint64_t seq);

struct LinkTarget {
  common::Uuid channel;
  std::uint64_t seq = 0;
  bool operator==(const LinkTarget&) const = default;
};

// The channel and number of `url` (already trimmed) when it is a message link of that server:
// the URL must begin with `server_url` byte for byte; a query or fragment is ignored, trailing
// slashes after the number too; the channel id may be in any form the UUID reader takes.
std::optional<LinkTarget> read_message_link(std::string_view url, std::string_view server_url);

}  // namespace tressavo::core::views
