#pragma once
// The pieces of the account list the shell shows that come from an account's record, its
// signed-in user and its linked services: the status line, how files are shared, the server
// preferences, and the list's order and total.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tressavo/core/manager/unread.hpp"
#include "tressavo/core/model/user.hpp"
#include "tressavo/core/model/user_profile.hpp"

namespace tressavo::core::manager {

// The user's own status as the list shows it: none without a signed-in user or a status, when
// it has ended (until now or earlier), or when it has neither text nor emoji.
std::optional<model::UserStatus> entry_status(const std::optional<model::Me>& me,
                                              common::Timestamp now);

// How the account shares files.
struct FileSharing {
  enum class Kind { own_drive, server_upload, ticket, unavailable };
  Kind kind = Kind::unavailable;
  bool can_enable = false;  // unavailable only: the user may switch the team drive on
  friend bool operator==(const FileSharing&, const FileSharing&) = default;
};

// role: the signed-in user's role, none without one; team_drive: the state's team-drive flag;
// drive_ready: the account's linked drive is ready.
FileSharing file_sharing(std::optional<model::Role> role, bool team_drive, bool drive_ready,
                         bool managed_guest);

struct AccountServerPrefs {
  common::Uuid account_id;
  std::vector<std::string> keywords;
  bool mail_digest = false;
  std::optional<std::string> timezone;
  std::optional<common::Timestamp> dnd_until;
  friend bool operator==(const AccountServerPrefs&, const AccountServerPrefs&) = default;
};

// None until the runtime has the signed-in user.
std::optional<AccountServerPrefs> account_server_prefs(const common::Uuid& account,
                                                       const std::optional<model::Me>& me);

// The list as shown: entries (anything with `position` and `badge`) sorted by position, equal
// positions in list order; the total over their badges.
template <class Entry>
void order_by_position(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.position < b.position; });
}

template <class Entry>
UnreadCounts badge_total(std::span<const Entry> entries) {
  std::vector<UnreadCounts> badges;
  badges.reserve(entries.size());
  for (const auto& e : entries) badges.push_back(e.badge);
  return total_unread(badges);
}

}  // namespace tressavo::core::manager
