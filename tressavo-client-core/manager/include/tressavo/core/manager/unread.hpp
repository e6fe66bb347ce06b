#pragma once
// Unread state of one account and across accounts: the badge of the account list and the
// "allChanged" total.
#include <cstdint>
#include <span>

#include "tressavo/core/engine/fetch_results.hpp"
#include "tressavo/core/store/channel_record.hpp"

namespace tressavo::core::manager {

// An account's summary is the engine's: the manager's badges and totals follow the same rule.
using UnreadCounts = engine::UnreadSummary;

// The summary over a channel collection of an account: ChannelRecords, or map entries whose
// second member is one.
template <class Range>
UnreadCounts account_unread(const Range& channels) {
  UnreadCounts c;
  for (const auto& item : channels) {
    if constexpr (requires { item.second; })
      engine::add_unread(c, item.second);
    else
      engine::add_unread(c, item);
  }
  return c;
}

// The total over accounts: mentions summed, saturating; unread when any account is.
UnreadCounts total_unread(std::span<const UnreadCounts> accounts);

}  // namespace tressavo::core::manager
