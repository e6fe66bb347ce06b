#pragma once
// What the shell makes of the core's events beyond passing their JSON on: the notification
// record it shows.

#include <cstdint>
#include <optional>
#include <string>

#include "tressavo/core/front/event.hpp"

namespace tressavo::app::shell {

// A desktop notification of a new message or a reminder.
struct Note {
  std::string account_id;  // hyphenated lower-case UUID text
  std::string channel_id;
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> thread_root_seq;
  std::string company;
  std::string channel;
  std::string author;
  std::string body;
  bool sound = false;
  bool reminder = false;
  bool operator==(const Note&) const = default;
};

// Whether the message mentions the user is the core's concern and is not carried over.
Note note_from(const core::front::Notification& n);

}  // namespace tressavo::app::shell
