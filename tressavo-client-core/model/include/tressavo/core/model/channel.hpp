/*
 * Defines the channel record and the replies built around it, each a value struct with a schema
 * naming its wire keys. Channel is nested as a map of its own under "channel", not flattened, so
 * MyChannel and ChannelView share one definition and a field added to Channel reaches both.
 */
#pragma once
// One conversation, and the replies that carry conversations with the user's membership.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/membership.hpp"
#include "tressavo/core/model/user.hpp"

namespace tressavo::core::model {

// `public` and `private` are keywords, hence the trailing underscores.
enum class ChannelKind { public_, private_, dm, group };

constexpr auto wire_enum(wire::Tag<ChannelKind>) {
  // The underscores stay in C++: public_ travels as "public". The canonical reader tries these
  // texts in turn and leaves any other to the codec, so a new kind needs a row here.
  return wire::enum_spec<ChannelKind>("ChannelKind", {{ChannelKind::public_, "public"},
                                                      {ChannelKind::private_, "private"},
                                                      {ChannelKind::dm, "dm"},
                                                      {ChannelKind::group, "group"}});
}

struct Channel {
  Uuid id;
  ChannelKind kind = ChannelKind::public_;
  std::optional<std::string> name;
  std::optional<std::string> topic;
  std::optional<Uuid> created_by;
  Timestamp created_at;
  std::optional<Timestamp> archived_at;
  // A count above 4294967295 does not fit, and the canonical reader gives up on it instead of
  // truncating.
  std::uint32_t member_count = 0;
  bool has_guests = false;  // missing reads as false, null is refused
  std::optional<Uuid> guest_project;
  std::uint64_t last_seq = 0;
  std::optional<std::uint32_t> retention_days;
  std::optional<std::vector<Uuid>> members;  // absent and empty differ
  bool operator==(const Channel&) const = default;
};

constexpr auto wire_schema(wire::Tag<Channel>) {
  using namespace wire::fields;
  // Five fields are required, so the map holds 5 to 13 entries. A missing `has_guests` leaves the
  // member untouched, so its initializer supplies the false. Nil is no bool byte (0xc0 | 1 is
  // 0xc1, not 0xc3), so the canonical reader hands it to the codec.
  return wire::record(
      "Channel", req("id", &Channel::id), req("kind", &Channel::kind), opt("name", &Channel::name),
      opt("topic", &Channel::topic), opt("created_by", &Channel::created_by),
      req("created_at", &Channel::created_at), opt("archived_at", &Channel::archived_at),
      req("member_count", &Channel::member_count), dflt("has_guests", &Channel::has_guests),
      opt("guest_project", &Channel::guest_project), req("last_seq", &Channel::last_seq),
      opt("retention_days", &Channel::retention_days), opt("members", &Channel::members));
}

struct MyChannel {
  Channel channel;
  Membership membership;
  bool operator==(const MyChannel&) const = default;
};

constexpr auto wire_schema(wire::Tag<MyChannel>) {
  using namespace wire::fields;
  return wire::record("MyChannel", req("channel", &MyChannel::channel),
                      req("membership", &MyChannel::membership));
}

struct MyChannelList {
  std::vector<MyChannel> channels;
  bool operator==(const MyChannelList&) const = default;
};

constexpr auto wire_schema(wire::Tag<MyChannelList>) {
  using namespace wire::fields;
  // Reading down to a channel's `members` opens five containers: this map, its list, MyChannel,
  // Channel and the id list. Each takes one level of depth and the optional none, so the canonical
  // reader must start with a depth of at least 6.
  return wire::record("MyChannelList", req("channels", &MyChannelList::channels));
}

// One channel, with the membership only when the user belongs to it.
struct ChannelView {
  Channel channel;
  std::optional<Membership> membership;
  bool operator==(const ChannelView&) const = default;
};

constexpr auto wire_schema(wire::Tag<ChannelView>) {
  using namespace wire::fields;
  // An absent membership leaves a map of 1 entry; MyChannel requires both keys.
  return wire::record("ChannelView", req("channel", &ChannelView::channel),
                      opt("membership", &ChannelView::membership));
}

struct ChannelMemberList {
  std::vector<ChannelMember> members;
  std::vector<User> users;  // missing reads as empty, null is refused
  std::optional<std::string> next_cursor;
  bool operator==(const ChannelMemberList&) const = default;
};

constexpr auto wire_schema(wire::Tag<ChannelMemberList>) {
  using namespace wire::fields;
  // `users` is a plain vector, so a missing key and an empty list read alike, unlike
  // Channel::members.
  return wire::record("ChannelMemberList", req("members", &ChannelMemberList::members),
                      dflt("users", &ChannelMemberList::users),
                      opt("next_cursor", &ChannelMemberList::next_cursor));
}

}  // namespace tressavo::core::model
