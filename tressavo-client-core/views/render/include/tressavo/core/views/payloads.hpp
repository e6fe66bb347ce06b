#pragma once
// Channel information, members and presence as JSON value trees (objects keep their keys in
// ascending byte order), for the answers assembled as trees: guest operations and the export.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/membership.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::views {

enum class PresenceState { active, away, offline };

// A user's presence as seen now: ended statuses cleared, flags true only while they last.
struct PresenceView {
  Uuid user;
  PresenceState state = PresenceState::offline;
  std::optional<std::string> status_text;
  std::optional<std::string> status_emoji;
  std::optional<Timestamp> in_meeting_until;
  std::optional<Timestamp> dnd_until;
  bool dnd = false;
  bool in_meeting = false;
  bool operator==(const PresenceView&) const = default;
};

struct ChannelInfo {
  Uuid account_id;
  Uuid channel_id;
  std::uint64_t last_seq = 0;
  std::uint64_t read_through_seq = 0;
  std::uint64_t last_read_seq = 0;
  model::ChannelKind kind = model::ChannelKind::public_;
  std::string label;
  std::optional<std::string> topic;
  std::uint32_t member_count = 0;
  bool has_guests = false;
  std::optional<Uuid> guest_project;
  bool can_create_project = false;
  std::vector<Participant> members;
  model::NotifyLevel notify = model::NotifyLevel::all;
  bool muted = false;
  bool archived = false;
  model::ChannelRole role = model::ChannelRole::member;
  bool can_manage = false;
  bool can_ring = false;
  std::uint32_t pinned_count = 0;
  std::vector<PresenceView> presence;
};

struct ChannelMemberView {
  Participant user;
  model::ChannelRole role = model::ChannelRole::member;
  std::optional<PresenceView> presence;
};

nlohmann::json channel_info_value(const ChannelInfo& info);
nlohmann::json member_list_value(const std::vector<ChannelMemberView>& members);
nlohmann::json participant_value(const Participant& person);
nlohmann::json presence_value(const PresenceView& presence);
nlohmann::json timestamp_value(Timestamp t);

std::string_view channel_kind_text(model::ChannelKind kind);
std::string_view notify_level_text(model::NotifyLevel level);
std::string_view channel_role_text(model::ChannelRole role);
std::string_view presence_state_text(PresenceState state);

}  // namespace tressavo::core::views
