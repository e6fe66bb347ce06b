#pragma once
// The page's windows onto one account's messages (a channel's message page, a thread) and the
// lists built across accounts (everything, quick switch), from the account's engine state and
// store. The engine state's read lock is taken only to copy what a step needs; store reads,
// rendering and sorting run with no lock held. What the runtime should fetch is returned to the
// caller, which posts it without waiting once it holds no lock.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tressavo/core/engine/fetch_results.hpp"
#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/store/store.hpp"
#include "tressavo/core/views/message_view.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::views {

inline constexpr std::uint32_t max_page_messages = 200;
inline constexpr std::uint64_t max_thread_replies = 200;
inline constexpr std::size_t max_everything_items = 100;
inline constexpr std::size_t max_quick_switch_items = 30;
inline constexpr std::uint64_t quick_switch_people = 10;

// Where a message page sits in the channel.
struct WindowAnchor {
  enum class Kind { latest, first_unread, around, before, after };
  Kind kind = Kind::latest;
  std::uint64_t seq = 0;  // around, before, after
  bool operator==(const WindowAnchor&) const = default;
};

struct MessagePage {
  Uuid account_id;
  Uuid channel_id;
  std::vector<MessageView> messages;  // the stored window, then the unsent messages
  bool has_more_before = false;
  bool has_more_after = false;
  bool history_trimmed = false;
  std::uint64_t last_read_seq = 0;
  std::optional<std::uint64_t> first_unread_seq;
  bool loading = false;
};

// What a view asks the account's runtime for once every lock is released.
struct RuntimeAsks {
  std::optional<std::uint64_t> load_older_before;  // LoadOlder {channel, before}
  bool load_thread = false;                        // LoadThread {channel, root}
  std::vector<std::string> pictures;               // picture URLs not in the image cache
  std::vector<Uuid> avatar_users;                  // the users whose rows show an avatar
};

struct MessagePageBuild {
  MessagePage page;
  RuntimeAsks asks;
};

// Fails with the store's error, or Invalid "unknown channel" for a channel the state lacks.
common::Result<MessagePageBuild, model::CoreError> build_message_page(
    const engine::RuntimeState& state, store::Store& store, const Uuid& account,
    const Uuid& channel, WindowAnchor anchor, std::uint32_t limit, Timestamp now);

void write_message_page(const MessagePage& page, wire::JsonTextWriter& out);

struct ThreadPage {
  Uuid account_id;
  Uuid channel_id;
  MessageView root;
  std::vector<MessageView> replies;  // stored, then unsent
  bool has_more = false;
  bool loading = false;
};

struct ThreadBuild {
  std::optional<ThreadPage> view;  // none while the root is not stored
  RuntimeAsks asks;
};

// A channel the state does not know is no error: the thread is built from the store alone.
common::Result<ThreadBuild, model::CoreError> build_thread(const engine::RuntimeState& state,
                                                           store::Store& store, const Uuid& account,
                                                           const Uuid& channel,
                                                           std::uint64_t root_seq, Timestamp now);

// `null` without a view.
void write_thread(const std::optional<ThreadPage>& thread, wire::JsonTextWriter& out);

// One usable account as the cross-account lists read it.
struct ViewAccount {
  Uuid id;
  std::string company_name;
  std::string company_color;
  const engine::RuntimeState* state = nullptr;
  store::Store* store = nullptr;
};

enum class ActivityKind { direct, mention, thread };

struct EverythingItem {
  Uuid account_id;
  std::string company_name;
  std::string company_color;
  ActivityKind kind = ActivityKind::direct;
  Uuid channel_id;
  std::string channel_label;
  model::ChannelKind channel_kind = model::ChannelKind::public_;
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> thread_root_seq;
  Participant author;
  std::string preview;
  Timestamp at;
  engine::UnreadSummary badge;
};

struct Everything {
  std::vector<EverythingItem> items;  // newest first, at most 100
  engine::UnreadSummary total;
};

// Fails with the first store error. `total` sums the accounts' unread summaries as taken from
// the same copies of their states.
common::Result<Everything, model::CoreError> build_everything(std::span<const ViewAccount> accounts,
                                                              Timestamp now);
void write_everything(const Everything& everything, wire::JsonTextWriter& out);

enum class QuickSwitchKind { channel, conversation, person };

struct QuickSwitchItem {
  Uuid account_id;
  std::string company_name;
  std::string company_color;
  QuickSwitchKind kind = QuickSwitchKind::channel;
  std::optional<Uuid> channel_id;
  std::optional<Uuid> user_id;
  std::string label;
  std::optional<std::string> detail;
  engine::UnreadSummary badge;
};

// The text the query is matched with: trimmed, leading "#" and "@" removed, lower-cased.
std::string quick_switch_search_text(std::string_view query);

// Best matches first, at most 30.
common::Result<std::vector<QuickSwitchItem>, model::CoreError> build_quick_switch(
    std::span<const ViewAccount> accounts, std::string_view query);
void write_quick_switch(std::string_view query, std::span<const QuickSwitchItem> items,
                        wire::JsonTextWriter& out);

struct SavedItem {
  Uuid account_id;
  Uuid channel_id;
  std::string channel_label;
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> thread_root_seq;
  std::optional<Participant> author;
  std::optional<Timestamp> at;
  std::string preview;
  std::optional<Timestamp> remind_at;
  Timestamp saved_at;
};

// In the state's saved order. A message no longer stored falls back to the entry's own copy.
common::Result<std::vector<SavedItem>, model::CoreError> build_saved(
    const engine::RuntimeState& state, store::Store& store, const Uuid& account, Timestamp now);
void write_saved(std::span<const SavedItem> items, wire::JsonTextWriter& out);

// The channel's draft, or the draft of one of its threads; none for an unknown channel.
std::optional<std::string> stored_draft(const engine::RuntimeState& state, const Uuid& channel,
                                        std::optional<std::uint64_t> thread_root);

// The channel's label as the state names it; empty for a channel the state does not know.
std::string state_channel_label(const engine::RuntimeStateData& state, const Uuid& channel);

}  // namespace tressavo::core::views
