/*
 * Decides whether an alert may be shown, from an account's notification preferences and the facts
 * of the moment. alert_allowed runs through a chain of refusals, and its work-hours step turns the
 * UTC time into a local minute and weekday before testing them.
 */
#include "tressavo/core/manager/notify_filter.hpp"

#include <algorithm>

namespace tressavo::core::manager {

namespace {

// Rounds toward minus infinity, where plain division truncates toward zero: -1 by 60 gives -1, not
// 0. Times before 1970 and negative offsets need this.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace

MinuteAndWeekday minute_and_weekday(Timestamp time, std::int32_t utc_offset_minutes) {
  const std::int64_t seconds = floor_div(time.micros, 1'000'000);
  // The offset is added before the split into days. Time 0 at offset -60 gives minute 1380 of day
  // -1, weekday 3, a Wednesday.
  const std::int64_t minutes = floor_div(seconds, 60) + utc_offset_minutes;
  MinuteAndWeekday out;
  out.minute = static_cast<std::uint16_t>(floor_mod(minutes, 1440));
  const std::int64_t days = floor_div(minutes, 1440);
  // Day 0, 1970-01-01, was a Thursday.
  out.weekday = static_cast<std::uint8_t>(floor_mod(days + 3, 7) + 1);
  return out;
}

bool inside_work_hours(const WorkHours& hours, MinuteAndWeekday local) {
  if (std::find(hours.days.begin(), hours.days.end(), local.weekday) == hours.days.end())
    return false;
  // The end minute is excluded, so equal start and end match nothing. When the end is smaller, the
  // range crosses midnight: 1320 to 360 accepts 1400 and 100.
  if (hours.end_minute >= hours.start_minute)
    return hours.start_minute <= local.minute && local.minute < hours.end_minute;
  return local.minute >= hours.start_minute || local.minute < hours.end_minute;
}

bool alert_allowed(const std::optional<AccountNotifyPrefs>& prefs, const AlertFacts& facts) {
  // Without saved preferences the default values apply and the level is not checked, but
  // do-not-disturb still refuses.
  AccountNotifyPrefs p;
  if (prefs) {
    p = *prefs;
    if (p.level == NotifyLevel::none) return false;
    if (p.level == NotifyLevel::mentions && !facts.mentions_me) return false;
  }
  if (!p.enabled) return false;
  if (p.muted_until && facts.now < *p.muted_until) return false;
  if (facts.dnd_until && facts.now < *facts.dnd_until) return false;
  const bool in_meeting = facts.meeting_until && facts.now < *facts.meeting_until;
  if (p.calendar_status && in_meeting) return false;
  if (p.work_hours &&
      !inside_work_hours(*p.work_hours, minute_and_weekday(facts.now, facts.utc_offset_minutes)))
    return false;
  return true;
}

std::optional<AccountNotifyPrefs> preferences_snapshot(const LocalPrefs& prefs,
                                                       const Uuid& account) {
  for (const auto& n : prefs.notifications)
    if (n.account_id == account) return n;
  return std::nullopt;
}

}  // namespace tressavo::core::manager
