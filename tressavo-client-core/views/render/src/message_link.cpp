/*
 * Builds the link to one message and reads such a link back into channel and seq. Both directions
 * use the server URL exactly as given, so they need the same spelling of it. Reading yields no
 * target for whatever it cannot parse in full.
 */
#include "tressavo/core/views/message_link.hpp"

#include <charconv>

namespace tressavo::core::views {

std::string message_link(std::string_view server_url, const common::Uuid& channel,
                         std::uint64_t seq) {
  std::string out;
  out.reserve(server_url.size() + 3 + 36 + 1 + 20);
  out += server_url;
  out += "/m/";
  out += common::to_string(channel);
  out += '/';
  out += std::to_string(seq);
  return out;
}

std::optional<LinkTarget> read_message_link(std::string_view url, std::string_view server_url) {
  if (!url.starts_with(server_url)) return std::nullopt;
  std::string_view path = url.substr(server_url.size());
  path = path.substr(0, path.find_first_of("?#"));
  // Also stops a longer host that merely begins with the server URL, since its remainder does not
  // start with /m/.
  if (path.size() <= 2 || !path.starts_with("/m/")) return std::nullopt;
  path.remove_prefix(3);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view channel_text = path.substr(0, slash);
  std::string_view seq_text = path.substr(slash + 1);
  while (!seq_text.empty() && seq_text.back() == '/') seq_text.remove_suffix(1);
  if (seq_text.empty()) return std::nullopt;
  for (char c : seq_text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t seq = 0;
  // Catches overflow: 18446744073709551616 is all digits but one above the 64-bit maximum.
  const auto [end, ec] = std::from_chars(seq_text.data(), seq_text.data() + seq_text.size(), seq);
  if (ec != std::errc() || end != seq_text.data() + seq_text.size()) return std::nullopt;
  auto channel = common::Uuid::read(channel_text);
  if (!channel) return std::nullopt;
  return LinkTarget{*channel, seq};
}

}  // namespace tressavo::core::views
