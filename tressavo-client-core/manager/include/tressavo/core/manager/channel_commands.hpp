#pragma once
// What the page's channel commands do to the server and then to the account's runtime: each
// makes one request that is never repeated (only the reads retry a rate-limited reply), and
// only after the server accepted a change tells the runtime. A failure after the server took
// the change says so, since the change stays.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/manager/channel_requests.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/member_views.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/membership.hpp"
#include "tressavo/core/rest/replies.hpp"

namespace tressavo::core::manager {

inline constexpr std::size_t MAX_ADDED_MEMBERS = 100;
inline constexpr std::size_t MAX_SECTION_CHARS = 50;

// A failed command; `server_changed` when the server had already accepted the change and a
// later step (the refresh, the hand-over to the runtime) failed.
struct ChangeError {
  model::CoreError error;
  bool server_changed = false;
  bool operator==(const ChangeError&) const = default;
};
template <class T>
using ChangeResult = common::Result<T, ChangeError>;

// ---- request bodies ----

// PATCH "/channels/{id}": only what is asked for. "retention_days" is part of the record the
// server reads but this client never changes it.
struct ChannelChangeBody {
  std::optional<std::string> name;
  std::optional<std::string> topic;
  std::optional<std::uint32_t> retention_days;
  std::optional<bool> is_private;
  bool operator==(const ChannelChangeBody&) const = default;
};

constexpr auto wire_schema(wire::Tag<ChannelChangeBody>) {
  using namespace wire::fields;
  return wire::record("ChannelChangeBody", opt("name", &ChannelChangeBody::name),
                      opt("topic", &ChannelChangeBody::topic),
                      opt("retention_days", &ChannelChangeBody::retention_days),
                      opt("private", &ChannelChangeBody::is_private));
}

struct ChannelChange {
  std::optional<std::string> name;
  std::optional<std::string> topic;
  std::optional<bool> is_private;
};

// The name normalised and checked first, then the topic trimmed and checked (an empty topic is
// kept: it is how a topic is removed).
common::Result<ChannelChangeBody, model::CoreError> channel_change_body(
    const ChannelChange& change);

// PUT "/channels/{id}/membership": always the whole set.
struct MembershipBody {
  model::NotifyLevel notify = model::NotifyLevel::all;
  bool muted = false;
  bool hidden = false;
  std::optional<std::string> sidebar_section;
  bool operator==(const MembershipBody&) const = default;
};

constexpr auto wire_schema(wire::Tag<MembershipBody>) {
  using namespace wire::fields;
  return wire::record("MembershipBody", req("notify", &MembershipBody::notify),
                      req("muted", &MembershipBody::muted), req("hidden", &MembershipBody::hidden),
                      opt("sidebar_section", &MembershipBody::sidebar_section));
}

// The section, when given, trimmed and checked for 1 to 50 characters without control
// characters.
common::Result<MembershipBody, model::CoreError> membership_body(MembershipBody settings);

// POST "/channels/{id}/members".
struct AddMembersBody {
  std::vector<common::Uuid> users;
  bool operator==(const AddMembersBody&) const = default;
};

constexpr auto wire_schema(wire::Tag<AddMembersBody>) {
  using namespace wire::fields;
  return wire::record("AddMembersBody", req("users", &AddMembersBody::users));
}

// One to a hundred ids, sent as given (repeats and present members included).
common::Result<AddMembersBody, model::CoreError> add_members_body(std::vector<common::Uuid> users);

// POST "/channels/{id}/messages/{seq}/actions".
struct CardActionBody {
  std::string action_id;
  std::optional<std::string> block_id;
  std::optional<std::string> value;
  bool operator==(const CardActionBody&) const = default;
};

constexpr auto wire_schema(wire::Tag<CardActionBody>) {
  using namespace wire::fields;
  return wire::record("CardActionBody", req("action_id", &CardActionBody::action_id),
                      opt("block_id", &CardActionBody::block_id),
                      opt("value", &CardActionBody::value));
}

// PUT "/saved/{channel}/{seq}": {} without a reminder.
struct SaveBody {
  std::optional<common::Timestamp> remind_at;
  bool operator==(const SaveBody&) const = default;
};

constexpr auto wire_schema(wire::Tag<SaveBody>) {
  using namespace wire::fields;
  return wire::record("SaveBody", opt("remind_at", &SaveBody::remind_at));
}

// Compact JSON of a body record, members in declaration order.
template <class Body>
std::string body_json(const Body& body) {
  return wire::encode_json_text(body);
}

// ---- directory and command lists ----

struct BrowseEntry {
  common::Uuid id;
  std::string name;  // empty for a channel without one
  std::optional<std::string> topic;
  std::uint32_t member_count = 0;
  bool archived = false;
  bool is_private = false;
  bool joined = false;
  bool operator==(const BrowseEntry&) const = default;
};

struct BrowseView {
  common::Uuid account_id;
  std::vector<BrowseEntry> channels;
};

// The directory's channels in its order, marked joined when `is_joined` says so, then sorted by
// name byte by byte (stable).
template <class IsJoined>
std::vector<BrowseEntry> browse_entries(const std::vector<model::Channel>& channels,
                                        IsJoined&& is_joined);
std::vector<BrowseEntry> sort_browse_entries(std::vector<BrowseEntry> entries);

// {"accountId", "channels": [{"id","name","topic"?,"memberCount","archived","private","joined"}]}
std::string write_browse_view(const BrowseView& view);

struct CommandView {
  std::string command;
  std::optional<std::string> description;
  std::optional<std::string> usage_hint;
  std::string app_name;
  bool operator==(const CommandView&) const = default;
};

// The commands usable in `channel`, sorted by name byte by byte (stable: two apps' commands of
// one name keep the server's order).
std::vector<CommandView> command_views(const rest::CommandList& list, const common::Uuid& channel);
// [{"command","description"?,"usageHint"?,"appName"}]
std::string write_command_views(std::span<const CommandView> views);

// ---- the commands ----

boost::asio::awaitable<ChangeResult<common::Uuid>> create_channel_command(
    std::shared_ptr<Manager> m, common::Uuid account, NewChannel input);
boost::asio::awaitable<ChangeResult<common::Uuid>> open_conversation_command(
    std::shared_ptr<Manager> m, common::Uuid account, std::vector<common::Uuid> people);

// PATCH, then the channel read again and handed to the runtime.
boost::asio::awaitable<ChangeResult<void>> update_channel(std::shared_ptr<Manager> m,
                                                          common::Uuid account,
                                                          common::Uuid channel,
                                                          ChannelChange change);
// POST ".../archive" or ".../unarchive", then the refresh.
boost::asio::awaitable<ChangeResult<void>> archive_channel(std::shared_ptr<Manager> m,
                                                           common::Uuid account,
                                                           common::Uuid channel, bool archived);

boost::asio::awaitable<common::Result<BrowseView, model::CoreError>> browse_channels(
    std::shared_ptr<Manager> m, common::Uuid account, std::string query);
// POST ".../join": the reply's channel to the runtime.
boost::asio::awaitable<ChangeResult<void>> join_channel(std::shared_ptr<Manager> m,
                                                        common::Uuid account, common::Uuid channel);
// POST ".../leave", then the runtime's Leave, waiting for its reply.
boost::asio::awaitable<ChangeResult<void>> leave_channel(std::shared_ptr<Manager> m,
                                                         common::Uuid account,
                                                         common::Uuid channel);

// PUT ".../membership", then the settings queued for the runtime (not awaited).
boost::asio::awaitable<ChangeResult<void>> set_membership(std::shared_ptr<Manager> m,
                                                          common::Uuid account,
                                                          common::Uuid channel,
                                                          MembershipBody settings);

// POST ".../members" {users}, then the refresh.
boost::asio::awaitable<ChangeResult<void>> add_members(std::shared_ptr<Manager> m,
                                                       common::Uuid account, common::Uuid channel,
                                                       std::vector<common::Uuid> users);
// DELETE ".../members/{user}", then the refresh.
boost::asio::awaitable<ChangeResult<void>> remove_member(std::shared_ptr<Manager> m,
                                                         common::Uuid account, common::Uuid channel,
                                                         common::Uuid user);

boost::asio::awaitable<common::Result<void, model::CoreError>> card_action(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel, std::uint64_t seq,
    CardActionBody body);
// PUT (pinned) or DELETE ".../pins/{seq}"; the local flag follows the server's pin event.
boost::asio::awaitable<common::Result<void, model::CoreError>> set_pin(std::shared_ptr<Manager> m,
                                                                       common::Uuid account,
                                                                       common::Uuid channel,
                                                                       std::uint64_t seq,
                                                                       bool pinned);

// PUT (saved, with or without a reminder) or DELETE (`saved` false) "/saved/{channel}/{seq}",
// then the new state queued for the runtime (not awaited).
boost::asio::awaitable<ChangeResult<void>> set_saved(std::shared_ptr<Manager> m,
                                                     common::Uuid account, common::Uuid channel,
                                                     std::uint64_t seq, bool saved,
                                                     std::optional<common::Timestamp> remind_at);

boost::asio::awaitable<common::Result<std::vector<CommandView>, model::CoreError>> list_commands(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel);

// {"accountId","channelId","total","members":[{"user","role","presence"?}]}.
std::string write_member_list(const common::Uuid& account, const MemberListView& view);
// The first page of at most 200 members, as the page shows it.
boost::asio::awaitable<common::Result<std::string, model::CoreError>> channel_members_json(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel);

// GET ".../pins" rendered as the message page renders (no message grouped with the one before):
// {"accountId","channelId","messages":[…]}.
boost::asio::awaitable<common::Result<std::string, model::CoreError>> pins_json(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel);
// The messages of the pins rendered against the account's live state, in the server's order.
common::Result<std::string, model::CoreError> render_pins(Manager& m, const common::Uuid& account,
                                                          const common::Uuid& channel,
                                                          const rest::PinList& pins);

// The app's reply rendered like a message: {"blocks","cards","inChannel"}. A channel the
// account does not hold locally is no error.
common::Result<std::string, model::CoreError> render_command_result(
    Manager& m, const common::Uuid& account, const common::Uuid& channel,
    const rest::CommandResult& reply);
// POST ".../commands" once, then the reply rendered.
boost::asio::awaitable<common::Result<std::string, model::CoreError>> run_command_json(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel,
    rest::RunCommandBody body);

// ---- template definitions ----

template <class IsJoined>
std::vector<BrowseEntry> browse_entries(const std::vector<model::Channel>& channels,
                                        IsJoined&& is_joined) {
  std::vector<BrowseEntry> out;
  out.reserve(channels.size());
  for (const auto& c : channels) {
    BrowseEntry e;
    e.id = c.id;
    e.name = c.name.value_or("");
    e.topic = c.topic;
    e.member_count = c.member_count;
    e.archived = c.archived_at.has_value();
    e.is_private = c.kind == model::ChannelKind::private_;
    e.joined = is_joined(c.id);
    out.push_back(std::move(e));
  }
  return sort_browse_entries(std::move(out));
}

}  // namespace tressavo::core::manager
