#pragma once
// A core event as the shell receives it. The core writes each event's payload once, as JSON
// text; the few values the shell itself acts on (the mention total of the two count-carrying
// kinds, the fields of a notification) travel beside it as typed values, so the shell never
// parses the text back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

struct ShellCoreEvent {
  std::string type;         // "accountsChanged", "notify", ...
  std::string data = "{}";  // the kind's members as one JSON object, in the order the page reads
  std::optional<std::uint32_t> total_mentions;  // accountsChanged, allChanged
  std::optional<Note> note;                     // notify
  bool operator==(const ShellCoreEvent&) const = default;
};

// {"type":"<type>", then the members of `data`}: {"type":"sidebarChanged","accountId":"…"}.
// Empty when `data` is not an object's text (the caller drops the event).
std::string write_core_event(const ShellCoreEvent& event);

}  // namespace tressavo::app::shell
