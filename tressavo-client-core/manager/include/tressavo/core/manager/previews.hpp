#pragma once
// The row of one scheduled outgoing message, and the change test of a channel's bot list.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/rest/replies.hpp"
#include "tressavo/core/store/outbox_row.hpp"

namespace tressavo::core::manager {

inline constexpr std::size_t PREVIEW_CHARACTERS = 140;

// The text cut after its 140th character (Unicode scalar value) with "…" appended; a text of at
// most 140 characters unchanged. Never cuts inside a character.
std::string cut_preview(std::string_view text);

struct ScheduledItem {
  common::Uuid key;  // the outbox entry
  common::Uuid channel_id;
  std::optional<std::string> label;  // the channel's display label, when the state knows it
  std::string preview;
  common::Timestamp send_at;  // 0 when the entry has no send time
  friend bool operator==(const ScheduledItem&, const ScheduledItem&) = default;
};

// Only a new message gets a row: its body's plain text, cut. `label` is the channel's label as
// the caller's runtime state gives it.
std::optional<ScheduledItem> draft_preview(const store::OutboxRow& entry,
                                           std::optional<std::string> label);

// Whether a freshly fetched list differs from the stored one (none stored counts as a change):
// the same length and, pairwise in order, the same id and name is no change.
bool bot_list_changed(const std::vector<core::rest::ChannelBot>* stored,
                      const std::vector<core::rest::ChannelBot>& fetched);

}  // namespace tressavo::core::manager
