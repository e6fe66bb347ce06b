#pragma once
// What the page's updates panel shows, and its JSON ("shell:update" payload and the answer of
// the check and status commands).
#include <optional>
#include <string>

namespace tressavo::app::updater {

struct UpdateStatus {
  // "idle", "checking", "available", "current", "error" or "installing"
  std::string state = "idle";
  std::string current_version;
  // Only with "available" and "installing".
  std::optional<std::string> version;
  std::optional<std::string> notes;

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// The running version of this build.
inline constexpr const char* running_version = "0.1.11";

UpdateStatus initial_update_status(std::string current_version = running_version);

// {"state":…,"currentVersion":…,"version":…,"notes":…}: keys in this order, absent values as null.
std::string write_update_status(const UpdateStatus& status);

}  // namespace tressavo::app::updater
