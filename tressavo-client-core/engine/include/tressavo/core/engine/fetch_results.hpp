#pragma once
// What applying fetch results shares with its tests and the views of an account's totals.
#include <cstdint>
#include <string>

#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/engine/runtime_state.hpp"

namespace tressavo::core::engine {

// A request in its debug form: the kind, then its fields in parentheses.
std::string fetch_request_text(const FetchRequest& request);

// One account's term of the unread total: hidden channels without mentions are skipped; the
// mentions add up (saturating) and any unmuted channel read below its last message is unread.
struct UnreadSummary {
  bool unread = false;
  std::uint32_t mentions = 0;
  bool operator==(const UnreadSummary&) const = default;
};
// Adds one channel to the summary by that rule; the manager sums its badges with it too.
void add_unread(UnreadSummary& summary, const store::ChannelRecord& channel);
UnreadSummary unread_summary(const RuntimeStateData& state);
// "allChanged" carrying the account's summary as its total.
CoreEvent all_changed_event(const UnreadSummary& summary);

}  // namespace tressavo::core::engine
