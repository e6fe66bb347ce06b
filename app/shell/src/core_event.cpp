/*
 * Flattens a core notification into the shell's plain Note, turning the account and channel ids
 * into strings and copying the other fields as they are.
 */
#include "tressavo/app/shell/core_event.hpp"

namespace tressavo::app::shell {

Note note_from(const core::front::Notification& n) {
  Note note;
  note.account_id = common::to_string(n.account_id);
  note.channel_id = common::to_string(n.channel_id);
  note.seq = n.seq;
  note.thread_root_seq = n.thread_root_seq;
  note.company = n.company_name;
  note.channel = n.channel_label;
  note.author = n.author;
  note.body = n.body;
  note.sound = n.sound;
  note.reminder = n.reminder;
  return note;
}

}  // namespace tressavo::app::shell
