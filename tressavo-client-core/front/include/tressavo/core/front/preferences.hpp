#pragma once
// The user's local preferences as the page reads and saves them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"

namespace tressavo::core::front {

enum class Theme : std::uint8_t { System, Light, Dark };
enum class Density : std::uint8_t { Comfortable, Compact };
enum class NotifyLevel : std::uint8_t { All, Mentions, None };

struct WorkHours {
  std::vector<std::uint8_t> days;  // 1 Monday to 7 Sunday
  std::uint16_t start_minute = 0;
  std::uint16_t end_minute = 0;
  friend bool operator==(const WorkHours&, const WorkHours&) = default;
};

struct AccountNotifyPrefs {
  common::Uuid account_id;
  bool enabled = true;
  bool sound = true;
  NotifyLevel level = NotifyLevel::All;
  std::optional<WorkHours> work_hours;
  std::optional<common::Timestamp> muted_until;
  bool calendar_status = true;
  bool dnd_schedule = false;
  friend bool operator==(const AccountNotifyPrefs&, const AccountNotifyPrefs&) = default;
};

struct Preferences {
  Theme theme = Theme::System;
  Density density = Density::Comfortable;
  bool start_at_login = false;
  // In the order last saved; entries for accounts that are not open are kept.
  std::vector<AccountNotifyPrefs> notifications;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

}  // namespace tressavo::core::front
