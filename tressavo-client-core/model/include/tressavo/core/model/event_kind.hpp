#pragma once
// The kinds of event the core reports to the shell and the page, with the one table of their
// JSON "type" texts. Light on purpose: the shell and the commands see it through the front.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tressavo::core::model {

enum class EventKind : std::uint8_t {
  AccountsChanged,
  SignIn,
  ConnectionChanged,
  SidebarChanged,
  ChannelChanged,
  ChannelRemoved,
  MessagesChanged,
  TimelineReset,
  ThreadChanged,
  Typing,
  PresenceChanged,
  AllChanged,
  Notify,  // shell only: a desktop notification, never sent to the page
  IncomingCall,
  CallEnded,
  PreferencesChanged,
  SavedChanged,
  ImagesChanged,
  ScheduledChanged,
  ProfileChanged,
  AccountWiped,
  ChangeFailed,  // a queued edit, deletion or reaction the server refused
};

inline constexpr std::size_t EVENT_KIND_COUNT = 22;

// By declaration order.
inline constexpr std::array<std::string_view, EVENT_KIND_COUNT> EVENT_KIND_TEXTS = {
    "accountsChanged", "signIn",         "connectionChanged", "sidebarChanged",
    "channelChanged",  "channelRemoved", "messagesChanged",   "timelineReset",
    "threadChanged",   "typing",         "presenceChanged",   "allChanged",
    "notify",          "incomingCall",   "callEnded",         "preferencesChanged",
    "savedChanged",    "imagesChanged",  "scheduledChanged",  "profileChanged",
    "accountWiped",    "changeFailed",
};

constexpr std::string_view event_kind_text(EventKind kind) {
  return EVENT_KIND_TEXTS[static_cast<std::size_t>(kind)];
}

// Exact match; none for any other text.
constexpr std::optional<EventKind> event_kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < EVENT_KIND_COUNT; ++i)
    if (EVENT_KIND_TEXTS[i] == text) return static_cast<EventKind>(i);
  return std::nullopt;
}

}  // namespace tressavo::core::model
