/*
 * Builds the desktop entry that registers the program for its link schemes and the autostart entry
 * that starts it at login, and puts both on disk. Each text is made in memory from a DesktopEntry
 * and goes through one atomic writer, so a reader finds the old file or the new one. The link
 * handler install compares before it writes and tells its caller whether anything changed. Launch
 * at login keeps no state of its own: the presence of the autostart file is the setting.
 */
#include "tressavo/app/platform/xdg_files.hpp"

#include "tressavo/app/links/link_rules.hpp"
#include "tressavo/common/unique_fd.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace tressavo::app::platform {
namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> os_error(std::string_view what, const fs::path& path, int err) {
  return std::unexpected(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

// Climbs from dir to the nearest existing folder, then makes the missing ones from the top down,
// since mkdir makes one level at a time. With /h there, /h/a/b collects b, then a, and the reverse
// walk makes a first. EEXIST is accepted because another process may have made the folder
// meanwhile.
common::Result<void, std::string> ensure_dir(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) break;
    missing.push_back(p);
    // The root is its own parent, so the climb would not end there without this check.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return os_error("cannot make", *it, errno);
  return {};
}

// A relative value counts as unset. With HOME unset or empty the folder is placed under the root.
fs::path env_dir(const char* name, const char* home_relative) {
  if (const char* v = std::getenv(name); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / home_relative;
}

std::string read_small_file(const fs::path& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) out.append(buf, n);
  return out;
}

// Control characters would end or change a key of the entry.
std::string key_value(std::string_view text) {
  // The cast keeps UTF-8 text: where char is signed, bytes from 0x80 up are negative and would be
  // dropped.
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  return out;
}

std::string entry_head(const DesktopEntry& entry) {
  return "[Desktop Entry]\nType=Application\nVersion=1.5\nName=" + key_value(entry.name) +
         "\nTerminal=false\n";
}

}  // namespace

XdgDirs XdgDirs::from_environment() {
  return {env_dir("XDG_DATA_HOME", ".local/share"), env_dir("XDG_CONFIG_HOME", ".config")};
}

common::Result<void, std::string> write_file_atomically(const fs::path& target,
                                                        std::string_view bytes) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  TRY_VOID(ensure_dir(dir));
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  // The temporary file lies in the target's own folder because rename works only within one file
  // system. mkstemp replaces the six X in place, so temp then holds the real name.
  std::string temp = (dir / name).string();
  common::UniqueFd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return os_error("cannot create", temp, errno);
  auto fail = [&](std::string_view what) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(temp.c_str());
    return os_error(what, temp, err);
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail("cannot set the mode of");
  // write may take fewer bytes than asked, so done moves on by what it took; an interrupted call
  // is repeated from the same place.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  // The bytes must be on disk before the rename, or a crash could leave the target's name on an
  // empty or partial file.
  if (::fsync(fd.get()) != 0) return fail("cannot flush");
  if (fd.close() != 0) return fail("cannot close");
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot rename");
  // Flushing the folder makes the rename itself last through a crash. An error from here is
  // reported although the target already has the new bytes.
  common::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0 || ::fsync(dfd.get()) != 0) return os_error("cannot flush", dir, errno);
  return {};
}

std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The Exec value is itself a key-file string, whose own escape character is the backslash.
  std::string out;
  // For /a$b the first pass gives "/a\$b" and this one "/a\\$b"; the launcher's side undoes the
  // two layers in the reverse order.
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return key_value(out);
}

std::string desktop_entry_text(const DesktopEntry& entry) {
  std::string text = entry_head(entry);
  // The field code %u must stand outside the quotes; the launcher puts the link to open in its
  // place.
  text += "Exec=" + desktop_exec_argument(entry.executable) + " %u\n";
  text += "Categories=Network;InstantMessaging;Chat;\nStartupNotify=true\n";
  text += "MimeType=";
  for (const std::string& s : entry.schemes) text += "x-scheme-handler/" + key_value(s) + ";";
  text += "\n";
  return text;
}

std::string autostart_entry_text(const DesktopEntry& entry) {
  return entry_head(entry) + "Exec=" + desktop_exec_argument(entry.executable) +
         "\nX-GNOME-Autostart-enabled=true\n";
}

common::Result<DesktopEntry, std::string> program_desktop_entry(std::string app_id,
                                                                std::string name) {
  DesktopEntry entry{
      std::move(app_id),
      std::move(name),
      {},
      {std::string(links::sign_in_redirect_scheme), std::string(links::guest_link_scheme)}};
  // An AppImage runs from a mount that is gone after it ends; the launcher must start the file.
  if (const char* image = std::getenv("APPIMAGE"); image && *image == '/') {
    entry.executable = image;
    return entry;
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program file: " + ec.message());
  entry.executable = self.string();
  return entry;
}

fs::path desktop_entry_path(const XdgDirs& dirs, std::string_view app_id) {
  return dirs.data_home / "applications" / (std::string(app_id) + ".desktop");
}

// The entry is written before the list, so the list does not name an entry that is not there yet.
// The answer is true when at least one of the two files was written.
common::Result<bool, std::string> install_url_handler(const XdgDirs& dirs,
                                                      const DesktopEntry& entry) {
  bool wrote = false;
  const fs::path path = desktop_entry_path(dirs, entry.app_id);
  const std::string text = desktop_entry_text(entry);
  if (read_small_file(path) != text) {
    TRY_VOID(write_file_atomically(path, text));
    wrote = true;
  }

  // mimeapps.list is shared with every other program: read it with GLib's key-file reader and
  // change only our keys, keeping every other line.
  const fs::path list_path = dirs.config_home / "mimeapps.list";
  std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> list(g_key_file_new(), &g_key_file_free);
  const std::string old_text = read_small_file(list_path);
  // A list that does not parse ends the call here and stays on disk as it was; an empty or missing
  // one starts from a key file without groups.
  if (!old_text.empty() &&
      !g_key_file_load_from_data(
          list.get(), old_text.data(), old_text.size(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          nullptr))
    return std::unexpected("cannot read " + list_path.string());
  const std::string desktop_id = entry.app_id + ".desktop";
  bool changed = false;
  for (const std::string& scheme : entry.schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    gchar* current =
        g_key_file_get_string(list.get(), "Default Applications", type.c_str(), nullptr);
    // The value counts as ours with or without the closing semicolon, so a list that lacks it is
    // not rewritten for that alone.
    const bool ours = current && (desktop_id + ";" == current || desktop_id == current);
    g_free(current);
    if (ours) continue;
    g_key_file_set_string(list.get(), "Default Applications", type.c_str(),
                          (desktop_id + ";").c_str());
    changed = true;
  }
  if (changed) {
    gsize size = 0;
    gchar* data = g_key_file_to_data(list.get(), &size, nullptr);
    auto w = write_file_atomically(list_path, std::string_view(data, size));
    g_free(data);
    TRY_VOID(w);
    wrote = true;
  }
  return wrote;
}

// path_ takes the app id from entry_ because the parameter has been moved from. This needs entry_
// declared before path_ in the class, as members are initialised in declaration order.
LaunchAtLogin::LaunchAtLogin(XdgDirs dirs, DesktopEntry entry)
    : entry_(std::move(entry)),
      path_(dirs.config_home / "autostart" / (entry_.app_id + ".desktop")) {}

common::Result<void, std::string> LaunchAtLogin::enable() {
  return write_file_atomically(path_, autostart_entry_text(entry_));
}

common::Result<void, std::string> LaunchAtLogin::disable() {
  // An entry that is already gone is a success, so switching off twice gives no error.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
    return os_error("cannot remove", path_, errno);
  const fs::path dir = path_.parent_path();
  common::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: the file is gone by now and the folder may not exist, so a failed flush is not
  // reported.
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

bool LaunchAtLogin::is_enabled() const {
  std::error_code ec;
  return fs::is_regular_file(path_, ec);
}

}  // namespace tressavo::app::platform
