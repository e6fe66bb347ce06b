/*
 * Copies a manager event into the front's type, with its JSON text and badge; a notification is
 * filled only from a note, by position, so field order matters.
 */
#include "front_events.hpp"

namespace tressavo::core::front {

Event to_front_event(const engine::CoreEvent& event) {
  Event out;
  out.kind = event.kind;
  out.json = engine::event_json(event);
  out.badge = event.badge;
  if (event.note) {
    const auto& n = *event.note;
    out.notification = Notification{n.account_id,  n.company_name,    n.channel_label, n.channel_id,
                                    n.seq,         n.thread_root_seq, n.author,        n.body,
                                    n.mentions_me, n.sound,           n.reminder};
  }
  return out;
}

}  // namespace tressavo::core::front
