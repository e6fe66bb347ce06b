/*
 * Holds the small steps behind the shell's commands: number formatting, showing a translated
 * notification, and calls whose errors are rewrapped as ShellCommandError.
 */
#include "tressavo/app/platform/shell_commands.hpp"

#include <cmath>

namespace tressavo::app::platform {

std::string optional_number_text(std::optional<double> value) {
  if (!value) return "None";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *value);
  std::string number(buf, ec == std::errc() ? end : buf);
  // to_chars() writes 2.0 as "2", so ".0" is added to give "Some(2.0)". Text with a dot or an
  // exponent stays as it is, and so do infinity and NaN.
  if (std::isfinite(*value) && number.find_first_of(".e") == std::string::npos) number += ".0";
  return "Some(" + number + ")";
}

std::string whole_number_text(std::optional<double> value) {
  if (!value) return "-1";
  // The largest double has 309 digits before the point, so with a sign and the closing null it
  // still fits.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", *value);
  return buf;
}

void show_notification(DesktopNotifier& notifier, std::uint8_t language, const texts::Note& note) {
  const std::size_t row = texts::shell_text_row(language);
  notifier.show(texts::notification_title(note, row), texts::notification_body(note));
}

common::Result<void, ShellCommandError> shell_set_launch_at_login(LaunchAtLogin& launch,
                                                                  bool enabled) {
  if (auto done = launch.set(enabled); !done)
    return std::unexpected(ShellCommandError{"INTERNAL", done.error()});
  return {};
}

common::Result<void, ShellCommandError> shell_open_external(std::string_view url) {
  if (auto opened = open_external(url); !opened)
    return std::unexpected(ShellCommandError{opened.error().code, opened.error().message});
  return {};
}

}  // namespace tressavo::app::platform
