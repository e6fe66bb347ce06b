#pragma once
// One request to show a desktop notification, and the two texts it is shown with.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tressavo::app::texts {

inline constexpr std::size_t notification_body_scalars = 240;

struct Note {
  std::string account_id;
  std::string channel_id;
  std::optional<std::uint64_t> seq;
  std::optional<std::uint64_t> thread_root_seq;
  std::string company;
  std::string channel;
  std::string author;
  std::string body;
  bool sound = false;  // carried for the page; showing does not depend on it
  bool reminder = false;

  friend bool operator==(const Note&, const Note&) = default;
};

// "{company}: {channel}" for a message; the row's reminder template for a reminder. The
// template is filled in one pass, so a company or channel name that itself holds a placeholder
// is shown as written.
std::string notification_title(const Note& note, std::size_t row);

// The author, ": " and the trimmed body, cut to 240 scalar values with a final "…".
std::string notification_body(const Note& note);

// The note `shell_test_notification` shows.
Note test_note(std::string label, std::string body);

}  // namespace tressavo::app::texts
