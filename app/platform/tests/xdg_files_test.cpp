/*
 * Exercises the desktop entry, the default-handler list and the autostart file on real files in
 * temporary folders. Each test gives its own data and config folders through XdgDirs, so the
 * user's settings are not touched, and then reads the written files back as text. The install
 * tests go through the cases that decide whether a file is written: missing, up to date, stale,
 * and a list that other programs share. Only the test of the program's own entry depends on the
 * process environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tressavo/app/platform/xdg_files.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace {

using namespace tressavo::app::platform;
using tressavo::testing::file_text;
using tressavo::testing::TempDir;

DesktopEntry entry_for(std::string executable) {
  return {"org.velmora.tressavo",
          "velmora Tressavo",
          std::move(executable),
          {"org.velmora.tressavo", "com.velmora.tressavo"}};
}

// The mask drops the file type bits. For a missing file the zeroed struct gives 0, which equals
// none of the expected modes.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(DesktopExec, ArgumentsAreQuotedForTheLauncher) {
  struct Case {
    std::string argument, written;
  };
  // One backslash in the argument ends as four: two from the quoting, each doubled by the key-file
  // layer. In the last row the line break is dropped, so the rest stays inside the same value and
  // cannot start a second Exec key.
  const Case cases[] = {
      {"/usr/bin/tressavo", R"("/usr/bin/tressavo")"},
      {"/opt/my app/tressavo", R"("/opt/my app/tressavo")"},
      // Inside quotes '"', '`', '$' and '\' take a backslash; the key-file string then doubles
      // every backslash; '%' is doubled so it is no field code.
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$HOME`x`", R"("/a\\$HOME\\`x\\`")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/a%u", R"("/a%%u")"},
      {"/a\nExec=evil", R"("/aExec=evil")"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_argument(c.argument), c.written) << c.argument;
}

TEST(DesktopEntryFile, InstalledWhenMissingOrStaleAndRegisteredForBothSchemes) {
  TempDir tmp;
  const XdgDirs dirs{tmp.path() / "data", tmp.path() / "config"};
  const auto first = install_url_handler(dirs, entry_for("/usr/bin/tressavo"));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(*first);
  const auto path = desktop_entry_path(dirs, "org.velmora.tressavo");
  const std::string text = file_text(path);
  // The line breaks in the searched text pin a whole line, so an Exec line with anything more or
  // less does not match.
  EXPECT_NE(text.find("\nExec=\"/usr/bin/tressavo\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/org.velmora.tressavo;"
                      "x-scheme-handler/com.velmora.tressavo;\n"),
            std::string::npos)
      << text;
  // The writer sets 0600 itself; the folder gets 0700 from mkdir, since the data folder did not
  // exist before.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dirs.data_home / "applications"), 0700u);
  const std::string list = file_text(dirs.config_home / "mimeapps.list");
  EXPECT_NE(list.find("x-scheme-handler/org.velmora.tressavo=org.velmora.tressavo.desktop;"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("x-scheme-handler/com.velmora.tressavo=org.velmora.tressavo.desktop;"),
            std::string::npos);

  // Up to date: nothing is written again.
  EXPECT_EQ(install_url_handler(dirs, entry_for("/usr/bin/tressavo")), false);

  // Moved program: the entry is stale and rewritten.
  EXPECT_EQ(install_url_handler(dirs, entry_for("/opt/tressavo/tressavo")), true);
  EXPECT_NE(file_text(path).find("Exec=\"/opt/tressavo/tressavo\" %u"), std::string::npos);
}

TEST(DesktopEntryFile, OtherProgramsDefaultsAreKept) {
  TempDir tmp;
  const XdgDirs dirs{tmp.path() / "data", tmp.path() / "config"};
  std::filesystem::create_directories(dirs.config_home);
  {
    // One of the two schemes already belongs to another program and the other has no entry, so the
    // install must both replace a key and add one. The comment and the two foreign keys are there
    // to be kept.
    std::FILE* f = std::fopen((dirs.config_home / "mimeapps.list").c_str(), "w");
    std::fputs(
        "# mine\n[Default Applications]\ntext/html=firefox.desktop\n"
        "x-scheme-handler/org.velmora.tressavo=other.desktop\n"
        "[Added Associations]\nimage/png=gimp.desktop;\n",
        f);
    std::fclose(f);
  }
  ASSERT_EQ(install_url_handler(dirs, entry_for("/usr/bin/tressavo")), true);
  const std::string list = file_text(dirs.config_home / "mimeapps.list");
  for (const char* kept : {"# mine", "text/html=firefox.desktop", "image/png=gimp.desktop;"})
    EXPECT_NE(list.find(kept), std::string::npos) << kept << "\n" << list;
  // The former default is replaced, not kept as a second choice behind ours.
  EXPECT_EQ(list.find("other.desktop"), std::string::npos) << list;
  EXPECT_NE(list.find("x-scheme-handler/org.velmora.tressavo=org.velmora.tressavo.desktop;"),
            std::string::npos);
}

TEST(DesktopEntryFile, ThisProgramHandlesBothLinkSchemes) {
  ::unsetenv("APPIMAGE");
  // APPIMAGE is cleared before this call because an absolute path in it wins over /proc/self/exe.
  const auto entry = program_desktop_entry("org.velmora.tressavo", "velmora Tressavo");
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(entry->executable, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(entry->schemes,
            (std::vector<std::string>{"org.velmora.tressavo", "com.velmora.tressavo"}));
  ::setenv("APPIMAGE", "/home/ann/Apps/tressavo.AppImage", 1);
  EXPECT_EQ(program_desktop_entry("a", "b")->executable, "/home/ann/Apps/tressavo.AppImage");
  ::unsetenv("APPIMAGE");
}

TEST(LaunchAtLoginFile, WrittenReadBackAndRemoved) {
  TempDir tmp;
  LaunchAtLogin launch({tmp.path() / "data", tmp.path() / "config"},
                       entry_for("/usr/bin/tressavo"));
  // Building the object writes nothing; the file appears only when it is switched on.
  EXPECT_FALSE(launch.is_enabled());
  ASSERT_TRUE(launch.set(true).has_value());
  EXPECT_TRUE(launch.is_enabled());
  EXPECT_EQ(launch.path(), tmp.path() / "config" / "autostart" / "org.velmora.tressavo.desktop");
  const std::string text = file_text(launch.path());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  EXPECT_NE(text.find("\nExec=\"/usr/bin/tressavo\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=velmora Tressavo\n"), std::string::npos);
  // A start at login has no link to pass, so this entry must lack the field code that the desktop
  // entry has.
  EXPECT_EQ(text.find("%u"), std::string::npos);
  EXPECT_EQ(mode_of(launch.path()), 0600u);
  // Enabling again replaces it whole; no temporary file stays behind.
  ASSERT_TRUE(launch.enable().has_value());
  // The iterator also lists names that start with a dot, so a leftover temporary file would make
  // the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(launch.path().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  ASSERT_TRUE(launch.set(false).has_value());
  EXPECT_FALSE(launch.is_enabled());
  EXPECT_FALSE(std::filesystem::exists(launch.path()));
  // The file is already missing here, and the ENOENT from unlink is taken as success.
  EXPECT_TRUE(launch.disable().has_value());  // already off
}

TEST(LaunchAtLoginFile, UnwritableFolderIsAnErrorText) {
  TempDir tmp;
  // The autostart folder's place is taken by a file.
  std::filesystem::create_directories(tmp.path() / "config");
  // mkdir answers EEXIST for this file, which the folder step accepts; the failure then comes from
  // creating the temporary file beneath it.
  std::fclose(std::fopen((tmp.path() / "config" / "autostart").c_str(), "w"));
  LaunchAtLogin launch({tmp.path() / "data", tmp.path() / "config"},
                       entry_for("/usr/bin/tressavo"));
  const auto result = launch.enable();
  ASSERT_FALSE(result.has_value());
  // The error names the temporary file's path, which contains the folder's name, so the text shows
  // where the write failed.
  EXPECT_NE(result.error().find("autostart"), std::string::npos) << result.error();
  // Looking below a plain file gives false, not an exception, as the lookup takes an error code.
  EXPECT_FALSE(launch.is_enabled());
}

}  // namespace
