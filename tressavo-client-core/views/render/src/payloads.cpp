/*
 * Turns view structs into nlohmann::json trees, one function per struct, with small switches that
 * map enums to the strings used in the output. The larger functions build on the smaller ones: a
 * member list entry holds a participant and perhaps a presence, and channel info holds arrays of
 * both. Free text such as names, labels and status goes through text() first, while ids, enum
 * names and timestamps are put in directly. Nothing is kept between calls.
 */
#include "tressavo/core/views/payloads.hpp"

#include "tressavo/core/model/wire_error.hpp"
#include "tressavo/core/views/message_view_json.hpp"

namespace tressavo::core::views {

namespace {

// Texts from outside may hold ill-formed UTF-8, which a tree could not be written with.
nlohmann::json text(std::string_view s) {
  if (wire::valid_utf8(s)) return std::string(s);
  return wire::repair_utf8(s);
}

}  // namespace

std::string_view channel_kind_text(model::ChannelKind kind) {
  switch (kind) {
    case model::ChannelKind::public_:
      return "public";
    case model::ChannelKind::private_:
      return "private";
    case model::ChannelKind::dm:
      return "dm";
    case model::ChannelKind::group:
      return "group";
  }
  // A value that matches no case above is reported as public.
  return "public";
}

std::string_view notify_level_text(model::NotifyLevel level) {
  switch (level) {
    case model::NotifyLevel::all:
      return "all";
    case model::NotifyLevel::mentions:
      return "mentions";
    case model::NotifyLevel::none:
      return "none";
  }
  // An unmatched level falls back to the same string as all.
  return "all";
}

std::string_view channel_role_text(model::ChannelRole role) {
  // Only manager is tested for, so every other role value reads as member.
  return role == model::ChannelRole::manager ? "manager" : "member";
}

std::string_view presence_state_text(PresenceState state) {
  switch (state) {
    case PresenceState::active:
      return "active";
    case PresenceState::away:
      return "away";
    case PresenceState::offline:
      return "offline";
  }
  return "offline";
}

nlohmann::json timestamp_value(Timestamp t) {
  // The formatted characters are copied into a std::string within this expression, so the tree
  // holds no view into the temporary that produced them.
  return std::string(common::format_rfc3339_micros(t).view());
}

nlohmann::json participant_value(const Participant& p) {
  nlohmann::json v = nlohmann::json::object();
  v["guest"] = p.guest;
  v["id"] = to_string(p.id);
  v["name"] = text(p.name);
  v["kind"] = std::string(author_kind_name(p.kind));
  // An unset avatar leaves the key out altogether; null is not written.
  if (p.avatar_url) v["avatarUrl"] = text(*p.avatar_url);
  v["isMe"] = p.is_me;
  return v;
}

// The optional texts and times are left out when unset. The two flags dnd and inMeeting are
// written only when true, so a reader must take an absent key as false, unlike guest and isMe on a
// participant, which are written either way.
nlohmann::json presence_value(const PresenceView& p) {
  nlohmann::json v = nlohmann::json::object();
  v["user"] = to_string(p.user);
  v["state"] = std::string(presence_state_text(p.state));
  if (p.status_text) v["statusText"] = text(*p.status_text);
  if (p.status_emoji) v["statusEmoji"] = text(*p.status_emoji);
  if (p.in_meeting_until) v["inMeetingUntil"] = timestamp_value(*p.in_meeting_until);
  if (p.dnd_until) v["dndUntil"] = timestamp_value(*p.dnd_until);
  if (p.dnd) v["dnd"] = true;
  if (p.in_meeting) v["inMeeting"] = true;
  return v;
}

nlohmann::json member_list_value(const std::vector<ChannelMemberView>& members) {
  nlohmann::json list = nlohmann::json::array();
  for (const ChannelMemberView& m : members) {
    nlohmann::json v = nlohmann::json::object();
    v["user"] = participant_value(m.user);
    v["role"] = std::string(channel_role_text(m.role));
    // Presence is per member and optional, so entries of the same list can differ in shape.
    if (m.presence) v["presence"] = presence_value(*m.presence);
    list.push_back(std::move(v));
  }
  return list;
}

nlohmann::json channel_info_value(const ChannelInfo& c) {
  nlohmann::json v = nlohmann::json::object();
  v["accountId"] = to_string(c.account_id);
  v["channelId"] = to_string(c.channel_id);
  v["lastSeq"] = c.last_seq;
  v["readThroughSeq"] = c.read_through_seq;
  v["lastReadSeq"] = c.last_read_seq;
  v["kind"] = std::string(channel_kind_text(c.kind));
  v["label"] = text(c.label);
  if (c.topic) v["topic"] = text(*c.topic);
  v["memberCount"] = c.member_count;
  v["hasGuests"] = c.has_guests;
  if (c.guest_project) v["guestProject"] = to_string(*c.guest_project);
  v["canCreateProject"] = c.can_create_project;
  nlohmann::json members = nlohmann::json::array();
  for (const Participant& p : c.members) members.push_back(participant_value(p));
  v["members"] = std::move(members);
  v["notify"] = std::string(notify_level_text(c.notify));
  v["muted"] = c.muted;
  v["archived"] = c.archived;
  v["role"] = std::string(channel_role_text(c.role));
  v["canManage"] = c.can_manage;
  v["canRing"] = c.can_ring;
  v["pinnedCount"] = c.pinned_count;
  // An empty presence list drops the key, whereas members above is written even as an empty array.
  if (!c.presence.empty()) {
    nlohmann::json presence = nlohmann::json::array();
    for (const PresenceView& p : c.presence) presence.push_back(presence_value(p));
    v["presence"] = std::move(presence);
  }
  return v;
}

}  // namespace tressavo::core::views
