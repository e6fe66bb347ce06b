#pragma once
// The channel detail view the page shows in a conversation's header and details panel, and the
// writers of it and of its person and presence records. Keys go out in a fixed order; absent
// optional values are left out and the presence flags are written only when true.
#include <string>

#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/model/membership.hpp"
#include "tressavo/core/views/payloads.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::views {

// One record serves the page's answer and the trees of the export and the guest operations.
using ChannelDetailView = ChannelInfo;
using PersonView = Participant;

std::string channel_view_to_json(const ChannelDetailView& view);
void write_channel_view(const ChannelDetailView& view, wire::JsonTextWriter& out);
// "guest", "id", "name", "kind", "avatarUrl" when known, "isMe".
void person_view_to_json(const PersonView& person, wire::JsonTextWriter& out);
// "user", "state", then the status, meeting and do-not-disturb keys that apply.
void presence_view_to_json(const PresenceView& presence, wire::JsonTextWriter& out);
void presence_state_to_json(PresenceState state, wire::JsonTextWriter& out);
// The key "role" with "manager" or "member", inside an object the caller has opened.
void write_member_role(model::ChannelRole role, wire::JsonTextWriter& out);

}  // namespace tressavo::core::views
