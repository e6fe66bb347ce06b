#pragma once
// What building a RenderContext reads of one account's engine state. The engine side fills it
// with views into its own state while it holds the read lock; nothing here is a copy.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tressavo/core/model/user.hpp"
#include "tressavo/core/store/channel_record.hpp"
#include "tressavo/core/views/channel_records.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::views {

struct ChannelBot {
  Uuid id;
  std::string name;
};

// A followed thread's read position.
struct ThreadMark {
  Uuid channel;
  std::uint64_t root = 0;
  std::uint64_t last_read = 0;
  std::uint64_t last_reply = 0;
};

struct ContextSource {
  const model::User* own = nullptr;  // the signed-in user's record, when there is one
  std::span<const std::string> keywords;
  std::optional<std::uint32_t> edit_window_seconds;
  std::function<const model::User*(const Uuid&)> find_user;
  // The bots fetched with a channel; nullptr until fetched.
  std::function<const std::vector<ChannelBot>*(const Uuid&)> channel_bots;
  ChannelRecords channels;
  std::span<const MessageKey> saved;
  std::span<const ThreadMark> threads;
  std::span<const model::UserGroup> groups;
  // The cached avatar data URL of a user, nullptr when none.
  std::function<const std::string*(const Uuid&)> avatar;
  Timestamp now;
};

// `channel` is the channel a view is built for, if any; `user_ids` the users it shows.
RenderContext build_render_context(const ContextSource& state, const store::ChannelRecord* channel,
                                   std::span<const Uuid> user_ids);

// The label of one channel from the account state.
std::string channel_label(const store::ChannelRecord& channel, const ContextSource& state);

}  // namespace tressavo::core::views
