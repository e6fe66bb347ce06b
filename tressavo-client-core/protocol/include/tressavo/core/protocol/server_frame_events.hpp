/*
 * Defines the data of the channel and user event streams and ties each type to its wire form. A
 * payload struct is paired with a wire_schema, a body variant picks the payload by index, and a
 * table of kind texts in the same order names that index on the wire. EventUnion combines the
 * variant and its table into the policy that AdjacentUnion uses as the body's Codec. Event records
 * then wrap a body with its sequence number and time, and batch records hold lists of events.
 * Variant and table must change together, since position alone links them.
 */
#pragma once
// The channel and user event streams of the live session. An event body is {kind, data}: a
// known kind whose data reads gives that alternative; a kind this client does not know, or a
// known kind whose data does not read, gives the fallback UnknownKind with the kind text alone
// (the data of a known kind is then lost, which is logged). A body that is not even
// {kind: text} fails its frame.
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tressavo/common/value_members.hpp"
#include "tressavo/core/model/attachment.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/membership.hpp"
#include "tressavo/core/model/message.hpp"
#include "tressavo/core/model/prefs.hpp"
#include "tressavo/core/model/tagged_union.hpp"
#include "tressavo/core/model/user.hpp"
#include "tressavo/core/protocol/server_frame_records.hpp"

namespace tressavo::core::protocol {

using model::UnknownKind;

// ---- Channel events ----

struct MessageNewData {
  model::Message message;
  bool operator==(const MessageNewData&) const = default;
};
// The texts are the wire keys and the member pointers say where the values go. Renaming a member
// leaves the format alone; changing a text changes it.
constexpr auto wire_schema(wire::Tag<MessageNewData>) {
  using namespace wire::fields;
  return wire::record("MessageNewData", req("message", &MessageNewData::message));
}

struct MessageEditData {
  // Names the message concerned, and is a separate number from the seq of the ChannelEvent around
  // it.
  std::uint64_t msg_seq = 0;
  std::string body;
  // A plain list with no absent state, unlike the optional attachments in the client's MsgEdit.
  std::vector<model::Attachment> attachments;
  Timestamp edited_at;
  bool operator==(const MessageEditData&) const = default;
};
constexpr auto wire_schema(wire::Tag<MessageEditData>) {
  using namespace wire::fields;
  using D = MessageEditData;
  return wire::record("MessageEditData", req("msg_seq", &D::msg_seq), req("body", &D::body),
                      req("attachments", &D::attachments), req("edited_at", &D::edited_at));
}

struct MessageDeleteData {
  std::uint64_t msg_seq = 0;
  Timestamp deleted_at;
  bool operator==(const MessageDeleteData&) const = default;
};
constexpr auto wire_schema(wire::Tag<MessageDeleteData>) {
  using namespace wire::fields;
  return wire::record("MessageDeleteData", req("msg_seq", &MessageDeleteData::msg_seq),
                      req("deleted_at", &MessageDeleteData::deleted_at));
}

// Used for both "reaction.add" and "reaction.remove". Nothing in the data tells them apart; only
// the variant index does, 3 or 4.
struct ReactionData {
  std::uint64_t msg_seq = 0;
  std::string emoji;
  Uuid user;
  bool operator==(const ReactionData&) const = default;
};
constexpr auto wire_schema(wire::Tag<ReactionData>) {
  using namespace wire::fields;
  return wire::record("ReactionData", req("msg_seq", &ReactionData::msg_seq),
                      req("emoji", &ReactionData::emoji), req("user", &ReactionData::user));
}

// Shared by "pin.add" (index 5) and "pin.remove" (index 6), so the direction has to be taken from
// the index before the data is passed on alone.
struct PinData {
  std::uint64_t msg_seq = 0;
  Uuid by;
  bool operator==(const PinData&) const = default;
};
constexpr auto wire_schema(wire::Tag<PinData>) {
  using namespace wire::fields;
  return wire::record("PinData", req("msg_seq", &PinData::msg_seq), req("by", &PinData::by));
}

// Carries a whole Channel rather than a list of changed fields.
struct ChannelUpdateData {
  model::Channel channel;
  bool operator==(const ChannelUpdateData&) const = default;
};
constexpr auto wire_schema(wire::Tag<ChannelUpdateData>) {
  using namespace wire::fields;
  return wire::record("ChannelUpdateData", req("channel", &ChannelUpdateData::channel));
}

// Shared by "member.join" (index 8) and "member.update" (index 9); the role is sent in both.
struct MemberData {
  Uuid user;
  model::ChannelRole role = model::ChannelRole::member;
  bool operator==(const MemberData&) const = default;
};
constexpr auto wire_schema(wire::Tag<MemberData>) {
  using namespace wire::fields;
  return wire::record("MemberData", req("user", &MemberData::user), req("role", &MemberData::role));
}

struct MemberLeaveData {
  Uuid user;
  std::optional<Uuid> removed_by;
  bool operator==(const MemberLeaveData&) const = default;
};
constexpr auto wire_schema(wire::Tag<MemberLeaveData>) {
  using namespace wire::fields;
  return wire::record("MemberLeaveData", req("user", &MemberLeaveData::user),
                      opt("removed_by", &MemberLeaveData::removed_by));
}

// The alternative's index is the kind's position: "message.new" 0 ... "member.leave" 10, then
// the fallback.
struct ChannelEventBody {
  using Value = std::variant<MessageNewData, MessageEditData, MessageDeleteData, ReactionData,
                             ReactionData, PinData, PinData, ChannelUpdateData, MemberData,
                             MemberData, MemberLeaveData, UnknownKind>;
  // ReactionData, PinData and MemberData each occur twice, so std::get or std::holds_alternative
  // by type does not compile for them. Go by index, or by channel_event_kind when the text is
  // wanted.
  Value value;
  TRESSAVO_VALUE_TYPE(ChannelEventBody);
};
// Kind texts by position.
inline constexpr std::string_view CHANNEL_EVENT_KINDS[] = {
    "message.new",     "message.edit",  "message.delete", "reaction.add",
    "reaction.remove", "pin.add",       "pin.remove",     "channel.update",
    "member.join",     "member.update", "member.leave"};
// The kind text of a body (the fallback's own text for UnknownKind).
std::string_view channel_event_kind(const ChannelEventBody& b);

// Takes the kind and the error text but not the lost data. Being no template, it is declared here
// for EventUnion::dropped to call.
void log_dropped(std::string_view message, std::string_view kind, std::string_view error);
// {kind, data}, or {kind} for the fallback.
template <class Body>
void write_body(std::span<const std::string_view> kinds, const Body& b, wire::MsgpackWriter& out) {
  // The fallback has to stay the last alternative: 12 alternatives put it at 11 for channel
  // events, 10 put it at 9 for user events.
  constexpr std::size_t fallback = std::variant_size_v<typename Body::Value> - 1;
  if (b.value.index() == fallback) {
    // A MessagePack map states its entry count up front, so the number must match the keys that
    // follow: one here, two below.
    out.map(1);
    out.key("kind");
    out.str(std::get<fallback>(b.value).kind);
    return;
  }
  out.map(2);
  out.key("kind");
  // In range because the fallback has returned above and the table has one text for each other
  // alternative. A PinData at index 6 is written as "pin.remove".
  out.str(kinds[b.value.index()]);
  out.key("data");
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        // std::visit compiles this lambda for every alternative. The test keeps write_value from
        // being instantiated for UnknownKind, which cannot get here at run time.
        if constexpr (!std::is_same_v<D, UnknownKind>) wire::write_value(d, out);
      },
      b.value);
}

// An event body on the one union reader, {"kind": ..., "data": ...} in either order or
// [kind, data]: the kind as its text or {text: nil} ([kind, data]: text, binary data or its
// position); the data's plain enums by their text only, and {name: {}} for {name: nil} only when
// the data came before the kind.
struct EventUnionRules {
  static constexpr std::string_view tag = "kind", content = "data";
  static constexpr std::string_view expected = "an event body (map or array)";
  static constexpr wire::ReadRules rules{true, wire::EmptyMapUnit::No};
  // Data that comes before its kind cannot be read as a payload yet, so it is read later, under
  // this looser set.
  static constexpr wire::ReadRules rules_set_aside{true, wire::EmptyMapUnit::Yes};
  static std::size_t choose_kind(std::span<const std::string_view> kinds,
                                 const wire::detail::TagValue& t, bool in_array,
                                 wire::DecodeError* why);
  // Gives the position of a text in the table, so "pin.add" gives 5 among the channel kinds.
  // is_known_text relies on a text not in the table giving a number no smaller than the table's
  // size.
  static std::size_t kind_index(std::span<const std::string_view> kinds, std::string_view t);
};
// The table and names come in as references to constants, which makes each union a type of its own
// without any stored state. The array keeps its length this way, so std::size(Kinds) works.
template <class Body, const auto& Kinds, const std::string_view& Name,
          const std::string_view& Dropped>
struct EventUnion : EventUnionRules {
  using type = Body;
  // The two choose functions differ only in the flag they pass on: false for the map form, true
  // for [kind, data], where more forms of the kind are accepted. The schema argument is not used.
  template <class S>
  static std::size_t choose(const wire::detail::TagValue& t, const S&, wire::DecodeError* why) {
    return choose_kind(Kinds, t, false, why);
  }
  template <class S>
  static std::size_t choose_in_array(const wire::detail::TagValue& t, const S&,
                                     wire::DecodeError* why) {
    return choose_kind(Kinds, t, true, why);
  }
  // For channel events "member.leave" gives 10, which is below 11 and so known.
  static bool is_known_text(std::string_view t) { return kind_index(Kinds, t) < std::size(Kinds); }
  static void dropped(std::string_view kind, std::string_view error) {
    log_dropped(Dropped, kind, error);
  }
  // Gives a fixed text and ignores the error passed in. The prefix is exactly 48 characters long,
  // so ChannelEventBody with its 16 needs 64; a longer prefix needs a larger number. The text is
  // static so that the view handed to literal() stays valid after the return.
  static wire::DecodeError neither(const wire::DecodeError&) {
    static constexpr auto text = wire::fixed_text<Name.size() + 48>(
        "data did not match any variant of untagged enum ", Name);
    return wire::DecodeError::literal(text.view());
  }
  // Only MsgpackWriter produces output. For another writer type the branch is discarded and the
  // function is empty, so the union still compiles with it.
  template <class W>
  static void write(const Body& b, W& out) {
    if constexpr (std::is_same_v<W, wire::MsgpackWriter>) write_body(Kinds, b, out);
  }
};
// Named constants because a reference template argument must refer to an object with static
// storage, which a temporary string_view is not.
inline constexpr std::string_view CHANNEL_EVENT_BODY = "ChannelEventBody";
inline constexpr std::string_view CHANNEL_EVENT_DROPPED = "channel event data dropped";
using ChannelEventUnion =
    EventUnion<ChannelEventBody, CHANNEL_EVENT_KINDS, CHANNEL_EVENT_BODY, CHANNEL_EVENT_DROPPED>;

// Reads a body from buffered content, or straight from a frame's reader whose head `h` was just
// read.
wire::Result<ChannelEventBody> read_channel_event_body(wire::ContentRef value);
wire::Result<ChannelEventBody> read_channel_event_body(const wire::Head& h, wire::MsgpackReader& r);
// Fixtures only: {kind, data}, or {kind} for the fallback.
void write_channel_event_body(const ChannelEventBody& b, wire::MsgpackWriter& out);

}  // namespace tressavo::core::protocol

namespace tressavo::core::wire {
// A specialization must be declared before anything instantiates Codec for the type, so it stands
// ahead of the records that contain a body.
template <>
struct Codec<protocol::ChannelEventBody> : AdjacentUnion<protocol::ChannelEventUnion> {};
}  // namespace tressavo::core::wire

namespace tressavo::core::protocol {

struct ChannelEvent {
  Uuid channel;
  std::uint64_t seq = 0;
  Timestamp at;
  std::optional<Uuid> actor;
  ChannelEventBody event;
  bool operator==(const ChannelEvent&) const = default;
};
// The event key is required, yet a kind unknown to this client does not fail the record, because
// the body then reads as UnknownKind.
constexpr auto wire_schema(wire::Tag<ChannelEvent>) {
  using namespace wire::fields;
  return wire::record("ChannelEvent", req("channel", &ChannelEvent::channel),
                      req("seq", &ChannelEvent::seq), req("at", &ChannelEvent::at),
                      opt("actor", &ChannelEvent::actor), req("event", &ChannelEvent::event));
}

// The channel is given for the batch and again in each event.
struct ChannelEvents {
  Uuid channel;
  std::vector<ChannelEvent> events;
  bool more = false;  // the server holds further events after the last one
  bool operator==(const ChannelEvents&) const = default;
};
constexpr auto wire_schema(wire::Tag<ChannelEvents>) {
  using namespace wire::fields;
  return wire::record("ChannelEvents", req("channel", &ChannelEvents::channel),
                      req("events", &ChannelEvents::events), req("more", &ChannelEvents::more))
      .lists_from_binary();
}

// ---- User events ----

struct ChannelMembershipData {
  // Shared by "channel.joined" (index 0) and "channel.updated" (index 2).
  model::Channel channel;
  model::Membership membership;
  bool operator==(const ChannelMembershipData&) const = default;
};
constexpr auto wire_schema(wire::Tag<ChannelMembershipData>) {
  using namespace wire::fields;
  return wire::record("ChannelMembershipData", req("channel", &ChannelMembershipData::channel),
                      req("membership", &ChannelMembershipData::membership));
}

enum class LeaveReason { left, removed };
// Pairs each enumerator with its wire text; a new enumerator needs a pair here as well.
constexpr auto wire_enum(wire::Tag<LeaveReason>) {
  return wire::enum_spec<LeaveReason>(
      "LeaveReason", {{LeaveReason::left, "left"}, {LeaveReason::removed, "removed"}});
}

// The user stream's side of leaving a channel: it gives a reason, where MemberLeaveData in the
// channel stream has an optional removed_by.
struct ChannelLeftData {
  Uuid channel;
  LeaveReason reason = LeaveReason::left;
  bool operator==(const ChannelLeftData&) const = default;
};
constexpr auto wire_schema(wire::Tag<ChannelLeftData>) {
  using namespace wire::fields;
  return wire::record("ChannelLeftData", req("channel", &ChannelLeftData::channel),
                      req("reason", &ChannelLeftData::reason));
}

struct ReadData {
  Uuid channel;
  std::uint64_t seq = 0;
  std::uint32_t mention_count = 0;
  bool unread = false;  // the mark was set back
  bool operator==(const ReadData&) const = default;
};
constexpr auto wire_schema(wire::Tag<ReadData>) {
  using namespace wire::fields;
  return wire::record("ReadData", req("channel", &ReadData::channel), req("seq", &ReadData::seq),
                      req("mention_count", &ReadData::mention_count),
                      flag("unread", &ReadData::unread));
}

struct ThreadReadData {
  Uuid channel;
  std::uint64_t root_seq = 0;
  std::uint64_t seq = 0;
  bool operator==(const ThreadReadData&) const = default;
};
constexpr auto wire_schema(wire::Tag<ThreadReadData>) {
  using namespace wire::fields;
  // root_seq and seq have the same type, so the compiler would not notice if the two pointers were
  // swapped.
  return wire::record("ThreadReadData", req("channel", &ThreadReadData::channel),
                      req("root_seq", &ThreadReadData::root_seq), req("seq", &ThreadReadData::seq));
}

enum class MentionKind { direct, group, channel, keyword };
constexpr auto wire_enum(wire::Tag<MentionKind>) {
  return wire::enum_spec<MentionKind>("MentionKind", {{MentionKind::direct, "direct"},
                                                      {MentionKind::group, "group"},
                                                      {MentionKind::channel, "channel"},
                                                      {MentionKind::keyword, "keyword"}});
}

struct MentionNewData {
  Uuid channel;
  std::uint64_t seq = 0;
  // Not the body's kind but a key inside its data: {kind: "mention.new", data: {channel, seq,
  // kind: "direct"}}.
  MentionKind kind = MentionKind::direct;
  bool operator==(const MentionNewData&) const = default;
};
constexpr auto wire_schema(wire::Tag<MentionNewData>) {
  using namespace wire::fields;
  return wire::record("MentionNewData", req("channel", &MentionNewData::channel),
                      req("seq", &MentionNewData::seq), req("kind", &MentionNewData::kind));
}

struct PrefsChangedData {
  model::Prefs prefs;
  bool operator==(const PrefsChangedData&) const = default;
};
constexpr auto wire_schema(wire::Tag<PrefsChangedData>) {
  using namespace wire::fields;
  return wire::record("PrefsChangedData", req("prefs", &PrefsChangedData::prefs));
}

// One kind covers both directions, and the saved flag tells which.
struct SavedChangedData {
  Uuid channel;
  std::uint64_t seq = 0;
  bool saved = false;
  std::optional<Timestamp> remind_at;
  bool operator==(const SavedChangedData&) const = default;
};
constexpr auto wire_schema(wire::Tag<SavedChangedData>) {
  using namespace wire::fields;
  return wire::record("SavedChangedData", req("channel", &SavedChangedData::channel),
                      req("seq", &SavedChangedData::seq), req("saved", &SavedChangedData::saved),
                      opt("remind_at", &SavedChangedData::remind_at));
}

struct ProfileChangedData {
  model::User user;
  std::optional<Timestamp> dnd_until;
  bool operator==(const ProfileChangedData&) const = default;
};
constexpr auto wire_schema(wire::Tag<ProfileChangedData>) {
  using namespace wire::fields;
  return wire::record("ProfileChangedData", req("user", &ProfileChangedData::user),
                      opt("dnd_until", &ProfileChangedData::dnd_until));
}

// Index = kind position: "channel.joined" 0 ... "profile.changed" 8, then the fallback.
struct UserEventBody {
  using Value = std::variant<ChannelMembershipData, ChannelLeftData, ChannelMembershipData,
                             ReadData, ThreadReadData, MentionNewData, PrefsChangedData,
                             SavedChangedData, ProfileChangedData, UnknownKind>;
  // ChannelMembershipData occurs at 0 and 2, so here too access has to go by index.
  Value value;
  TRESSAVO_VALUE_TYPE(UserEventBody);
};
// A new kind goes at the same position here and in the variant, ahead of the fallback. Otherwise
// every later kind would be paired with the wrong payload.
inline constexpr std::string_view USER_EVENT_KINDS[] = {
    "channel.joined", "channel.left",  "channel.updated", "read",           "thread.read",
    "mention.new",    "prefs.changed", "saved.changed",   "profile.changed"};
std::string_view user_event_kind(const UserEventBody& b);

inline constexpr std::string_view USER_EVENT_BODY = "UserEventBody";
inline constexpr std::string_view USER_EVENT_DROPPED = "user event data dropped";
using UserEventUnion =
    EventUnion<UserEventBody, USER_EVENT_KINDS, USER_EVENT_BODY, USER_EVENT_DROPPED>;

// The same pair of entry points as for channel bodies. In the overload below, h has already been
// taken from r, so r stands just after it.
wire::Result<UserEventBody> read_user_event_body(wire::ContentRef value);
wire::Result<UserEventBody> read_user_event_body(const wire::Head& h, wire::MsgpackReader& r);
void write_user_event_body(const UserEventBody& b, wire::MsgpackWriter& out);

}  // namespace tressavo::core::protocol

namespace tressavo::core::wire {
// Placed ahead of UserEvent for the same reason as the channel specialization above.
template <>
struct Codec<protocol::UserEventBody> : AdjacentUnion<protocol::UserEventUnion> {};
}  // namespace tressavo::core::wire

namespace tressavo::core::protocol {

// Has no channel of its own; where an event concerns one, it is inside the data.
struct UserEvent {
  std::uint64_t user_seq = 0;
  Timestamp at;
  UserEventBody event;
  bool operator==(const UserEvent&) const = default;
};
constexpr auto wire_schema(wire::Tag<UserEvent>) {
  using namespace wire::fields;
  return wire::record("UserEvent", req("user_seq", &UserEvent::user_seq), req("at", &UserEvent::at),
                      req("event", &UserEvent::event));
}

// Unlike ChannelEvents, the batch names no channel, since one list can mix events of several
// channels and of none.
struct UserEvents {
  std::vector<UserEvent> events;
  bool more = false;
  bool operator==(const UserEvents&) const = default;
};
// Sets lists_from_binary as ChannelEvents does; the records of single events do not.
constexpr auto wire_schema(wire::Tag<UserEvents>) {
  using namespace wire::fields;
  return wire::record("UserEvents", req("events", &UserEvents::events),
                      req("more", &UserEvents::more))
      .lists_from_binary();
}

}  // namespace tressavo::core::protocol
