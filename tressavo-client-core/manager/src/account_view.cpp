/*
 * Derives an account's current status, its way of sharing files and its server-side preferences
 * from values passed in, without touching shared state.
 */
#include "tressavo/core/manager/account_view.hpp"

namespace tressavo::core::manager {

std::optional<model::UserStatus> entry_status(const std::optional<model::Me>& me,
                                              common::Timestamp now) {
  if (!me || !me->user.status) return std::nullopt;
  const auto& s = *me->user.status;
  // A status is over at the very instant of its until time, not just after it.
  if (s.until && *s.until <= now) return std::nullopt;
  if (!s.text && !s.emoji) return std::nullopt;
  return s;
}

FileSharing file_sharing(std::optional<model::Role> role, bool team_drive, bool drive_ready,
                         bool managed_guest) {
  using K = FileSharing::Kind;
  // Managed guests are decided first, so neither a team drive nor a role changes their answer.
  if (managed_guest) return {K::server_upload, false};
  if (team_drive) {
    // An unset role doesn't compare equal to guest, so it takes the drive branch below.
    if (role == model::Role::guest) return {K::ticket, false};
    return {drive_ready ? K::own_drive : K::server_upload, false};
  }
  return {K::unavailable, role == model::Role::owner || role == model::Role::admin};
}

std::optional<AccountServerPrefs> account_server_prefs(const common::Uuid& account,
                                                       const std::optional<model::Me>& me) {
  if (!me) return std::nullopt;
  return AccountServerPrefs{account, me->prefs.keywords, me->prefs.mail_digest, me->prefs.timezone,
                            me->dnd_until};
}

}  // namespace tressavo::core::manager
