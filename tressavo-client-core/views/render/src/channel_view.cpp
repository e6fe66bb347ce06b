/*
 * Serialises the detail view of one channel to JSON text through a streaming writer, where each
 * key call must be followed by exactly one value and call order becomes member order. The channel
 * object nests its members and their presences through small helpers that append to the caller's
 * writer. Unset optionals are left out, not written as null, so a reader takes a missing member as
 * unset.
 */
#include "tressavo/core/views/channel_view.hpp"

#include "tressavo/core/views/message_view_json.hpp"

namespace tressavo::core::views {

void person_view_to_json(const PersonView& person, wire::JsonTextWriter& out) {
  write_participant(person, out);
}

void presence_state_to_json(PresenceState state, wire::JsonTextWriter& out) {
  out.str(presence_state_text(state));
}

// Writes a key as well as its value, so it may only be called inside an open object, unlike the
// two helpers before it, which write a bare value.
void write_member_role(model::ChannelRole role, wire::JsonTextWriter& out) {
  out.key("role");
  out.str(channel_role_text(role));
}

// The 0 is no member count: two to eight members follow, depending on what is set.
void presence_view_to_json(const PresenceView& p, wire::JsonTextWriter& out) {
  out.map(0);
  out.key("user");
  write_uuid(p.user, out);
  out.key("state");
  presence_state_to_json(p.state, out);
  if (p.status_text) {
    out.key("statusText");
    out.str(*p.status_text);
  }
  if (p.status_emoji) {
    out.key("statusEmoji");
    out.str(*p.status_emoji);
  }
  if (p.in_meeting_until) {
    out.key("inMeetingUntil");
    write_timestamp(*p.in_meeting_until, out);
  }
  if (p.dnd_until) {
    out.key("dndUntil");
    write_timestamp(*p.dnd_until, out);
  }
  // Both flags are written only when true, so absence means false. They are tested apart from the
  // times above: dnd can appear without dndUntil.
  if (p.dnd) {
    out.key("dnd");
    out.boolean(true);
  }
  if (p.in_meeting) {
    out.key("inMeeting");
    out.boolean(true);
  }
  out.end_map();
}

void write_channel_view(const ChannelDetailView& c, wire::JsonTextWriter& out) {
  out.map(0);
  out.key("accountId");
  write_uuid(c.account_id, out);
  out.key("channelId");
  write_uuid(c.channel_id, out);
  out.key("lastSeq");
  out.uint(c.last_seq);
  out.key("readThroughSeq");
  out.uint(c.read_through_seq);
  out.key("lastReadSeq");
  out.uint(c.last_read_seq);
  out.key("kind");
  out.str(channel_kind_text(c.kind));
  out.key("label");
  out.str(c.label);
  if (c.topic) {
    out.key("topic");
    out.str(*c.topic);
  }
  out.key("memberCount");
  out.uint(c.member_count);
  out.key("hasGuests");
  out.boolean(c.has_guests);
  if (c.guest_project) {
    out.key("guestProject");
    write_uuid(*c.guest_project, out);
  }
  out.key("canCreateProject");
  out.boolean(c.can_create_project);
  out.key("members");
  out.array(c.members.size());
  for (const PersonView& p : c.members) person_view_to_json(p, out);
  out.end_array();
  out.key("notify");
  out.str(notify_level_text(c.notify));
  out.key("muted");
  out.boolean(c.muted);
  out.key("archived");
  out.boolean(c.archived);
  write_member_role(c.role, out);
  out.key("canManage");
  out.boolean(c.can_manage);
  out.key("canRing");
  out.boolean(c.can_ring);
  out.key("pinnedCount");
  out.uint(c.pinned_count);
  // An empty presence list drops the member altogether, while an empty members list is still
  // written as [].
  if (!c.presence.empty()) {
    out.key("presence");
    out.array(c.presence.size());
    for (const PresenceView& p : c.presence) presence_view_to_json(p, out);
    out.end_array();
  }
  out.end_map();
}

std::string channel_view_to_json(const ChannelDetailView& view) {
  wire::JsonTextWriter out;
  write_channel_view(view, out);
  return out.take();
}

}  // namespace tressavo::core::views
