#pragma once
// Whether an alert of an account may become a desktop notification, by the user's notification
// settings, do-not-disturb, a meeting in progress and working hours.
#include <cstdint>
#include <optional>

#include "tressavo/core/manager/files.hpp"

namespace tressavo::core::manager {

struct MinuteAndWeekday {
  std::uint16_t minute = 0;  // of the local day, 0 to 1439
  std::uint8_t weekday = 1;  // 1 Monday to 7 Sunday
  friend bool operator==(const MinuteAndWeekday&, const MinuteAndWeekday&) = default;
};

// Local minute and weekday of an instant at a UTC offset in minutes.
MinuteAndWeekday minute_and_weekday(Timestamp time, std::int32_t utc_offset_minutes);

// Whether the minute and weekday fall inside the working hours. An empty list of days, or a
// window with equal start and end, lets nothing through; an end before the start is a window
// past midnight.
bool inside_work_hours(const WorkHours& hours, MinuteAndWeekday local);

// What the filter knows about the moment of one alert.
struct AlertFacts {
  bool mentions_me = false;
  std::optional<Timestamp> dnd_until;      // the signed-in user's do-not-disturb end
  std::optional<Timestamp> meeting_until;  // the meeting-status task's value for the account
  Timestamp now;
  std::int32_t utc_offset_minutes = 0;
};

// The account's settings (none: enabled, level all, no work hours, not muted, calendar status
// on) decide whether the alert reaches the shell.
bool alert_allowed(const std::optional<AccountNotifyPrefs>& prefs, const AlertFacts& facts);

// A copy of the account's notification settings, if it has an entry.
std::optional<AccountNotifyPrefs> preferences_snapshot(const LocalPrefs& prefs,
                                                       const Uuid& account);

}  // namespace tressavo::core::manager
