#pragma once
// Suggestions while a mention ("@") or a channel reference ("#") is typed: channels, the
// special targets here and channel, user groups and people, each with the token to insert.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/model/user.hpp"
#include "tressavo/core/store/channel_record.hpp"
#include "tressavo/core/store/store.hpp"
#include "tressavo/core/views/channel_records.hpp"
#include "tressavo/core/views/message_view.hpp"

namespace tressavo::core::views {

inline constexpr std::size_t max_channel_items = 20;
inline constexpr std::size_t max_group_items = 5;
inline constexpr std::size_t max_person_items = 20;

struct CompletionItem {
  MentionTarget target;
  std::string label;
  std::optional<std::string> detail;
  std::string insert;
  bool guest = false;
  bool operator==(const CompletionItem&) const = default;
};

// What completion reads of one account, under its engine read lock.
struct CompletionSource {
  ChannelRecords channels;
  std::span<const model::UserGroup> groups;
  store::Store* store = nullptr;
};

// `channel_id` is the conversation typed in: its members come first among the people.
store::Result<std::vector<CompletionItem>> complete_mentions(const CompletionSource& source,
                                                             std::string_view query,
                                                             const Uuid& channel_id);

void write_completion_items(std::span<const CompletionItem> items, wire::JsonTextWriter& out);

// The (name, id) candidates whose lower-cased name contains the lower-cased query, in order.
std::vector<std::pair<std::string, Uuid>> next_completion_match(
    std::span<const std::pair<std::string, Uuid>> candidates, std::string_view lower_query);

}  // namespace tressavo::core::views
