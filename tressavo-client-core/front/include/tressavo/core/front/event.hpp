#pragma once
// The core's events as the shell receives them: the kind, the exact JSON text the page gets as
// "core://event", and the facts the shell acts on itself as typed values, so nothing on the
// shell's side reads the text back.
#include <cstdint>
#include <optional>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/event_kind.hpp"

namespace tressavo::core::front {

using common::Uuid;
using model::event_kind_from_text;
using model::event_kind_text;
using model::EventKind;

// What a desktop notification shows ("notify" events).
struct Notification {
  Uuid account_id;
  std::string company_name;
  std::string channel_label;
  Uuid channel_id;
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> thread_root_seq;
  std::string author;  // the author's display name
  std::string body;
  bool mentions_me = false;
  bool sound = false;
  bool reminder = false;  // a reminder the user set, not a new message
  friend bool operator==(const Notification&, const Notification&) = default;
};

struct Event {
  EventKind kind = EventKind::SidebarChanged;
  // The whole payload, {"type":…, …}, compact UTF-8, written once by the core.
  std::string json;
  // accountsChanged and allChanged: the total mention count across accounts (the badge).
  std::optional<std::uint32_t> badge;
  // notify only.
  std::optional<Notification> notification;
  friend bool operator==(const Event&, const Event&) = default;
};

// The shell's side. on_event is called from the core's worker threads, in the order the core
// produced the events; it must not block (post to the main loop and return).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void on_event(Event event) = 0;
};

}  // namespace tressavo::core::front
