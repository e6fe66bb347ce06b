#pragma once
// Unread state of one account and across accounts: the badge of the account list and the
// "allChanged" total.
#include <cstdint>
#include <span>

#include "tressavo/core/store/channel_record.hpp"

namespace tressavo::core::manager {

struct UnreadCounts {
  bool unread = false;
  std::uint32_t mentions = 0;
  friend bool operator==(const UnreadCounts&, const UnreadCounts&) = default;
};

// Adds one channel: a hidden channel without mentions does not count; mentions add up,
// saturating; a counted channel that is not muted and has unread messages makes it unread.
void add_channel(UnreadCounts& counts, const store::ChannelRecord& channel);

// The summary over a channel collection of an account: ChannelRecords, or map entries whose
// second member is one.
template <class Range>
UnreadCounts account_unread(const Range& channels) {
  UnreadCounts c;
  for (const auto& item : channels) {
    if constexpr (requires { item.second; })
      add_channel(c, item.second);
    else
      add_channel(c, item);
  }
  return c;
}

// The total over accounts: mentions summed, saturating; unread when any account is.
UnreadCounts total_unread(std::span<const UnreadCounts> accounts);

}  // namespace tressavo::core::manager
