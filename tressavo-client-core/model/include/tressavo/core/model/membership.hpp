/*
 * Pairs two plain value structs and their two enums with the constexpr descriptions that give the
 * codec their wire names. A struct's schema ties each name to a member pointer, and the role and
 * notify fields lean on the enum tables for their texts. A new member therefore needs an entry in
 * its schema as well as in the struct.
 */
#pragma once
// The signed-in user's relation to a channel, and one member as a member list shows it.
#include <cstdint>
#include <optional>
#include <string>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::model {

enum class ChannelRole { member, manager };
enum class NotifyLevel { all, mentions, none };

constexpr auto wire_enum(wire::Tag<ChannelRole>) {
  return wire::enum_spec<ChannelRole>(
      "ChannelRole", {{ChannelRole::member, "member"}, {ChannelRole::manager, "manager"}});
}
// Sets no with_fallback, unlike the ErrorCode table, so no level is named here to stand in for an
// unlisted text.
constexpr auto wire_enum(wire::Tag<NotifyLevel>) {
  return wire::enum_spec<NotifyLevel>("NotifyLevel", {{NotifyLevel::all, "all"},
                                                      {NotifyLevel::mentions, "mentions"},
                                                      {NotifyLevel::none, "none"}});
}

struct Membership {
  ChannelRole role = ChannelRole::member;
  NotifyLevel notify = NotifyLevel::all;
  bool muted = false;
  bool hidden = false;
  // No value and an empty text are different states, and they compare unequal.
  std::optional<std::string> sidebar_section;
  std::uint64_t joined_seq = 0;
  std::uint64_t last_read_seq = 0;
  std::uint32_t mention_count = 0;
  common::Timestamp joined_at;
  // Compares the read position and mention count too, so reading one more message makes two
  // otherwise equal values differ.
  bool operator==(const Membership&) const = default;
};

constexpr auto wire_schema(wire::Tag<Membership>) {
  using namespace wire::fields;
  return wire::record(
      "Membership", req("role", &Membership::role), req("notify", &Membership::notify),
      req("muted", &Membership::muted), req("hidden", &Membership::hidden),
      opt("sidebar_section", &Membership::sidebar_section),
      req("joined_seq", &Membership::joined_seq), req("last_read_seq", &Membership::last_read_seq),
      req("mention_count", &Membership::mention_count), req("joined_at", &Membership::joined_at));
}

struct ChannelMember {
  common::Uuid user;
  ChannelRole role = ChannelRole::member;
  common::Timestamp joined_at;
  // The same user with a new role compares unequal; to find a person, compare user alone.
  bool operator==(const ChannelMember&) const = default;
};

constexpr auto wire_schema(wire::Tag<ChannelMember>) {
  using namespace wire::fields;
  return wire::record("ChannelMember", req("user", &ChannelMember::user),
                      req("role", &ChannelMember::role),
                      req("joined_at", &ChannelMember::joined_at));
}

}  // namespace tressavo::core::model
