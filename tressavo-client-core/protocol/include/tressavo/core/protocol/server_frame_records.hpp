/*
 * Defines plain value types for what the server sends during a session and, beside nearly each
 * one, a constexpr description that ties its wire names to its members. The wire code picks a
 * description by overload: wire_schema or wire_enum taking a Tag of the type. ChannelStateRow and
 * Empty have no such description; hand-written Codec specializations at the end read and write
 * them directly. Those read functions get a head that has already been taken from the source,
 * consume what belongs to it, and return either the value or an error. The types hold no shared
 * state and compare member by member.
 */
#pragma once
// The payload records of the server's frames (the "d" of {t, r, d}) other than the channel and
// user event streams. Every record reads as a map (keys by name, as binary with the same bytes,
// or by position; unknown keys skipped; a repeated key refused) or as an array in declaration
// order; see codec.hpp. The client only reads them; the writers serve fixtures.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/user.hpp"

namespace tressavo::core::protocol {

using common::Timestamp;
using common::Uuid;

// The server's limits, sent with the welcome. Units are in the names.
struct Limits {
  std::uint32_t message_max_bytes = 0;
  std::uint32_t attachments_max = 0;
  std::uint32_t frame_max_bytes = 0;
  std::uint32_t warm_max = 0;
  std::uint32_t presence_sub_max = 0;
  std::uint32_t typing_interval_ms = 0;
  std::uint32_t typing_max_members = 0;
  std::uint32_t read_interval_ms = 0;
  std::uint32_t send_per_sec = 0;
  std::uint32_t send_burst = 0;
  std::uint32_t mutate_per_sec = 0;
  std::uint32_t mutate_burst = 0;
  std::uint32_t events_page_max = 0;
  std::uint32_t full_event_max_members = 0;
  std::optional<std::uint32_t> edit_window_seconds;  // none: edits are not time-limited
  std::uint32_t heartbeat_ms = 0;
  // Both windows are 64-bit: a 32-bit count of milliseconds ends at 4294967295, which is about
  // 49.7 days.
  std::uint64_t resend_window_ms = 0;
  std::uint64_t dedup_window_ms = 0;
  // Three states: none means the server did not say, which is not the same as false.
  std::optional<bool> team_drive;
  std::optional<std::uint8_t> retention_months;  // 6, 12, 24 or 36 (checked when read)
  bool operator==(const Limits&) const = default;
};
// The overload stands in the namespace of Limits, so argument-dependent lookup on Tag<Limits>
// finds it from other namespaces. A schema moved elsewhere would no longer be found that way.
constexpr auto wire_schema(wire::Tag<Limits>) {
  using namespace wire::fields;
  using L = Limits;
  // The order of this list matters as much as the names, because a positional array has no keys.
  // Counting from 0, edit_window_seconds is element 14 and heartbeat_ms element 15, so the
  // optional one keeps its place in the middle. A field inserted before them would shift each
  // later one, and neighbours of the same integer type would swap meaning without a type error.
  // Keep it in step with the struct.
  return wire::record(
      "Limits", req("message_max_bytes", &L::message_max_bytes),
      req("attachments_max", &L::attachments_max), req("frame_max_bytes", &L::frame_max_bytes),
      req("warm_max", &L::warm_max), req("presence_sub_max", &L::presence_sub_max),
      req("typing_interval_ms", &L::typing_interval_ms),
      req("typing_max_members", &L::typing_max_members),
      req("read_interval_ms", &L::read_interval_ms), req("send_per_sec", &L::send_per_sec),
      req("send_burst", &L::send_burst), req("mutate_per_sec", &L::mutate_per_sec),
      req("mutate_burst", &L::mutate_burst), req("events_page_max", &L::events_page_max),
      req("full_event_max_members", &L::full_event_max_members),
      opt("edit_window_seconds", &L::edit_window_seconds), req("heartbeat_ms", &L::heartbeat_ms),
      req("resend_window_ms", &L::resend_window_ms), req("dedup_window_ms", &L::dedup_window_ms),
      opt("team_drive", &L::team_drive), opt("retention_months", &L::retention_months));
}

// The first frame of a session.
struct Welcome {
  Uuid user_id;
  Uuid device_id;
  Uuid company_id;
  std::uint64_t user_seq_now = 0;
  std::uint64_t cell_epoch = 0;
  Timestamp server_time;
  std::string server_version;
  Timestamp refresh_deadline;  // the access token must be refreshed before this
  Limits limits;
  bool operator==(const Welcome&) const = default;
};
constexpr auto wire_schema(wire::Tag<Welcome>) {
  using namespace wire::fields;
  using W = Welcome;
  // The limits are a nested record with its own schema, here the ninth and last element of the
  // positional form.
  return wire::record("Welcome", req("user_id", &W::user_id), req("device_id", &W::device_id),
                      req("company_id", &W::company_id), req("user_seq_now", &W::user_seq_now),
                      req("cell_epoch", &W::cell_epoch), req("server_time", &W::server_time),
                      req("server_version", &W::server_version),
                      req("refresh_deadline", &W::refresh_deadline), req("limits", &W::limits));
}

// One channel of "channels.state": only ever a positional array of exactly four elements.
struct ChannelStateRow {
  Uuid channel;
  std::uint64_t last_seq = 0;
  std::uint64_t last_read_seq = 0;
  std::uint32_t mention_count = 0;
  bool operator==(const ChannelStateRow&) const = default;
};

struct ChannelsState {
  std::vector<ChannelStateRow> channels;
  // A receiver has the full set of channels only after a frame in which this is false; one frame
  // alone may be a part.
  bool more = false;  // further "channels.state" frames follow
  bool operator==(const ChannelsState&) const = default;
};
constexpr auto wire_schema(wire::Tag<ChannelsState>) {
  using namespace wire::fields;
  return wire::record("ChannelsState", req("channels", &ChannelsState::channels),
                      req("more", &ChannelsState::more))
      .lists_from_binary();
}

enum class ResyncReason { UserSeqGone, Other };
// The fallback turns a reason this client does not know into Other, so a server can add reasons
// and the resync request still gets through.
constexpr auto wire_enum(wire::Tag<ResyncReason>) {
  return wire::enum_spec<ResyncReason>(
             "ResyncReason",
             {{ResyncReason::UserSeqGone, "user_seq_gone"}, {ResyncReason::Other, "other"}})
      .with_fallback(ResyncReason::Other);
}

struct ResyncRequired {
  ResyncReason reason = ResyncReason::Other;
  bool operator==(const ResyncRequired&) const = default;
};
constexpr auto wire_schema(wire::Tag<ResyncRequired>) {
  using namespace wire::fields;
  return wire::record("ResyncRequired", req("reason", &ResyncRequired::reason));
}

// A hint that a channel has news, without the event.
struct ChannelBump {
  Uuid channel;
  std::uint64_t seq = 0;
  bool mention = false;
  bool operator==(const ChannelBump&) const = default;
};
constexpr auto wire_schema(wire::Tag<ChannelBump>) {
  using namespace wire::fields;
  return wire::record("ChannelBump", req("channel", &ChannelBump::channel),
                      req("seq", &ChannelBump::seq), req("mention", &ChannelBump::mention));
}

struct Ack {
  // None and 0 are different answers; test for presence, not for a non-zero value.
  std::optional<std::uint64_t> seq;
  bool operator==(const Ack&) const = default;
};
constexpr auto wire_schema(wire::Tag<Ack>) {
  using namespace wire::fields;
  return wire::record("Ack", opt("seq", &Ack::seq));
}

struct MessageAck {
  Uuid channel;
  std::uint64_t seq = 0;
  // This is what pairs the ack with the pending message, since the sender knows the id before the
  // server has assigned a seq.
  Uuid id;  // the client_msg_id the message was sent with
  Timestamp created_at;
  bool operator==(const MessageAck&) const = default;
};
constexpr auto wire_schema(wire::Tag<MessageAck>) {
  using namespace wire::fields;
  return wire::record("MessageAck", req("channel", &MessageAck::channel),
                      req("seq", &MessageAck::seq), req("id", &MessageAck::id),
                      req("created_at", &MessageAck::created_at));
}

enum class PresenceState { active, away, offline };
// The wire words are spelled out apart from the enumerators, so renaming an enumerator leaves the
// protocol unchanged. Unlike ResyncReason, this table names no fallback.
constexpr auto wire_enum(wire::Tag<PresenceState>) {
  return wire::enum_spec<PresenceState>("PresenceState", {{PresenceState::active, "active"},
                                                          {PresenceState::away, "away"},
                                                          {PresenceState::offline, "offline"}});
}

struct Presence {
  Uuid user;
  // The default serves values built in code; when reading, the schema lists state as required.
  PresenceState state = PresenceState::offline;
  std::optional<model::UserStatus> status;  // an empty status differs from none
  std::optional<Timestamp> in_meeting_until;
  std::optional<Timestamp> dnd_until;
  bool operator==(const Presence&) const = default;
};
constexpr auto wire_schema(wire::Tag<Presence>) {
  using namespace wire::fields;
  return wire::record("Presence", req("user", &Presence::user), req("state", &Presence::state),
                      opt("status", &Presence::status),
                      opt("in_meeting_until", &Presence::in_meeting_until),
                      opt("dnd_until", &Presence::dnd_until));
}

struct PresenceList {
  std::vector<Presence> users;
  bool operator==(const PresenceList&) const = default;
};
constexpr auto wire_schema(wire::Tag<PresenceList>) {
  using namespace wire::fields;
  return wire::record("PresenceList", req("users", &PresenceList::users)).lists_from_binary();
}

struct Typing {
  Uuid channel;
  Uuid user;
  std::optional<std::uint64_t> thread_root_seq;
  bool operator==(const Typing&) const = default;
};
constexpr auto wire_schema(wire::Tag<Typing>) {
  using namespace wire::fields;
  return wire::record("Typing", req("channel", &Typing::channel), req("user", &Typing::user),
                      opt("thread_root_seq", &Typing::thread_root_seq));
}

struct CallRinging {
  Uuid channel;
  Uuid call_id;
  std::string url;
  Uuid from;
  bool operator==(const CallRinging&) const = default;
};
constexpr auto wire_schema(wire::Tag<CallRinging>) {
  using namespace wire::fields;
  return wire::record("CallRinging", req("channel", &CallRinging::channel),
                      req("call_id", &CallRinging::call_id), req("url", &CallRinging::url),
                      req("from", &CallRinging::from));
}

// "call.answer", "call.decline" and "call.cancel" alike; the frame type says which.
struct CallUpdate {
  Uuid channel;
  Uuid call_id;
  Uuid user;
  // An empty reply and no reply compare as different values.
  std::optional<std::string> reply;
  bool operator==(const CallUpdate&) const = default;
};
constexpr auto wire_schema(wire::Tag<CallUpdate>) {
  using namespace wire::fields;
  return wire::record("CallUpdate", req("channel", &CallUpdate::channel),
                      req("call_id", &CallUpdate::call_id), req("user", &CallUpdate::user),
                      opt("reply", &CallUpdate::reply));
}

struct AuthRefreshed {
  Timestamp refresh_deadline;
  bool operator==(const AuthRefreshed&) const = default;
};
constexpr auto wire_schema(wire::Tag<AuthRefreshed>) {
  using namespace wire::fields;
  return wire::record("AuthRefreshed", req("refresh_deadline", &AuthRefreshed::refresh_deadline));
}

struct SessionRevoked {
  bool wipe = false;  // the account's local data is to be wiped
  bool operator==(const SessionRevoked&) const = default;
};
constexpr auto wire_schema(wire::Tag<SessionRevoked>) {
  using namespace wire::fields;
  return wire::record("SessionRevoked", req("wipe", &SessionRevoked::wipe));
}

struct Moved {
  std::string url;  // checked by the runtime before use
  bool operator==(const Moved&) const = default;
};
constexpr auto wire_schema(wire::Tag<Moved>) {
  using namespace wire::fields;
  return wire::record("Moved", req("url", &Moved::url));
}

// The payload of "session.expired", "ping" and "pong".
struct Empty {
  bool operator==(const Empty&) const = default;
};

}  // namespace tressavo::core::protocol

namespace tressavo::core::wire {

// A positional row: an array of exactly four elements, nothing else.
template <>
struct Codec<protocol::ChannelStateRow> {
  // The specialization must be declared before anything instantiates Codec for this type, so it
  // belongs in the same header as the struct. The head h is already consumed; only the elements
  // remain in src.
  template <class S>
  static Result<protocol::ChannelStateRow> read(const Head& h, S& src) {
    constexpr std::string_view desc = "tuple struct ChannelStateRow with 4 elements";
    if (h.kind != Kind::Array)
      return std::unexpected(invalid_type(h, "tuple struct ChannelStateRow"));
    // The count is checked before any element is read, so arrays of 3 or 5 are both refused; extra
    // elements are not skipped as unknown keys are in a record.
    if (h.count != 4) return std::unexpected(invalid_length(h.count, desc));
    // Each read takes the next element, so the order of these statements is the wire format. After
    // the channel, the elements 120, 118, 2 give last_seq 120, last_read_seq 118 and mention_count
    // 2. Swapping the two 64-bit reads would still compile and would exchange the values.
    auto channel = TRY(read_value<Uuid>(src));
    auto last = TRY(read_value<std::uint64_t>(src));
    auto read = TRY(read_value<std::uint64_t>(src));
    auto mentions = TRY(read_value<std::uint32_t>(src));
    // Closes the array opened by the head; it is reached only when all four reads succeeded, as
    // TRY returns early on an error.
    src.leave();
    return protocol::ChannelStateRow{channel, last, read, mentions};
  }
  template <class W>
  static void write(const protocol::ChannelStateRow& r, W& out) {
    // The announced count must equal the number of values written below, in the order read takes
    // them.
    out.array(4);
    Codec<Uuid>::write(r.channel, out);
    out.uint(r.last_seq);
    out.uint(r.last_read_seq);
    out.uint(r.mention_count);
    out.end_array();
  }
};

// No fields: a map whose entries are all skipped, an empty array, or binary data of any length.
template <>
struct Codec<protocol::Empty> {
  template <class S>
  static Result<protocol::Empty> read(const Head& h, S& src) {
    if (h.kind == Kind::Map) {
      // Key and value are skipped separately, so a map of 3 entries takes 6 skips. Stopping short
      // would leave the source inside the map when leave() is called.
      for (std::uint32_t e = 0; e < 2 * h.count; ++e) {
        TRY_VOID(src.skip());
      }
      src.leave();
      return protocol::Empty{};
    }
    if (h.kind == Kind::Array) {
      // Unlike a map's entries, array elements are not skipped: an array with even one is an
      // error.
      if (h.count != 0) return std::unexpected(incorrect_length(0));
      src.leave();
      return protocol::Empty{};
    }
    // Binary counts only when from_msgpack accepts the source; otherwise it falls through to the
    // type error, like any other kind. There is no leave() here, because binary data opens no
    // container.
    if (h.kind == Kind::Bin && detail::from_msgpack(src)) return protocol::Empty{};
    return std::unexpected(invalid_type(h, "struct Empty"));
  }
  template <class W>
  static void write(const protocol::Empty&, W& out) {
    // Of the three forms read accepts, only the empty map is written, so reading and writing again
    // need not give back the same bytes.
    out.map(0);
    out.end_map();
  }
};

}  // namespace tressavo::core::wire
