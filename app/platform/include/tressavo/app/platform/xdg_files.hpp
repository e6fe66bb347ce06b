#pragma once
// The desktop's per-user files the program keeps: its desktop entry (which registers the link
// schemes it handles), the default-handler choice for those schemes, and the start-at-login
// entry. Every folder is given, so tests and a portable install choose their own; the program
// takes them from the XDG base-directory variables.
#include "tressavo/common/result.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tressavo::app::platform {

struct XdgDirs {
  std::filesystem::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config

  // Read from the environment each time (GLib keeps its first reading for the process).
  static XdgDirs from_environment();
};

// The file is written beside its target under a unique temporary name, flushed, renamed over
// the target, and the folder flushed; missing folders are made 0700, the file is 0600.
common::Result<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                        std::string_view bytes);

// One argument of a desktop entry's Exec key: quoted, with the characters the quoting reserves
// escaped, "%" doubled, and then escaped once more as a key-file string value.
std::string desktop_exec_argument(std::string_view argument);

struct DesktopEntry {
  std::string app_id;                // "org.velmora.tressavo": the file is "<app_id>.desktop"
  std::string name;                  // "velmora Tressavo"
  std::string executable;            // absolute path of the program
  std::vector<std::string> schemes;  // URL schemes it handles, each opened with "%u"
};

// This program's entry: its application id and product name, the program file (an AppImage's
// own file rather than its mounted copy) and the two link schemes it handles.
common::Result<DesktopEntry, std::string> program_desktop_entry(std::string app_id,
                                                                std::string name);

// The launcher entry: Exec with "%u", MimeType listing x-scheme-handler/<scheme> for each scheme.
std::string desktop_entry_text(const DesktopEntry& entry);
// The start-at-login entry: the program without arguments.
std::string autostart_entry_text(const DesktopEntry& entry);

// "<data_home>/applications/<app_id>.desktop"
std::filesystem::path desktop_entry_path(const XdgDirs& dirs, std::string_view app_id);

// Writes the launcher entry when it is missing or differs from this program's, and makes it the
// default handler of each scheme in "<config_home>/mimeapps.list" when another one (or none) is.
// Returns whether anything was written. It flushes files to disk: call it off the main thread.
common::Result<bool, std::string> install_url_handler(const XdgDirs& dirs,
                                                      const DesktopEntry& entry);

// Start at login through "<config_home>/autostart/<app_id>.desktop".
class LaunchAtLogin {
 public:
  LaunchAtLogin(XdgDirs dirs, DesktopEntry entry);
  common::Result<void, std::string> enable();
  // Removing an entry that is not there is no error.
  common::Result<void, std::string> disable();
  common::Result<void, std::string> set(bool enabled) { return enabled ? enable() : disable(); }
  bool is_enabled() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  DesktopEntry entry_;
  std::filesystem::path path_;
};

}  // namespace tressavo::app::platform
