/*
 * Checks which package addresses count as lying inside the release folder and how a URL path is
 * brought to one normal form. Both tests are tables: each row is passed alone to the function
 * under test, so rows share no state and their order is free. The two tables belong together,
 * since an address can be judged only after its dot segments and escapes are resolved; the path
 * rows show that step by itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "tressavo/app/updater/release_folder.hpp"

namespace tressavo::app::updater {
namespace {

// The closing slash matters: without it "releases-old/a" would begin with the folder's path too.
constexpr const char* folder = "https://updates.velmora.net/tressavo/updates/linux/releases/";

TEST(ReleaseFolder, AcceptsFilesInsideTheFolderOnly) {
  struct Case {
    const char* url;
    bool inside;
  };
  // The accepted spellings all name the same place: host names ignore case, 443 is the default
  // port of https, "x/../a" resolves to "a", and "%61" is the letter a. A query or fragment is not
  // part of the path, so it does not count against the address.
  const Case cases[] = {
      {"https://updates.velmora.net/tressavo/updates/linux/releases/tressavo-0.2.0", true},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/0.2.0/tressavo", true},
      {"https://UPDATES.velmora.net/tressavo/updates/linux/releases/a", true},
      {"https://updates.velmora.net:443/tressavo/updates/linux/releases/a", true},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/./a", true},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/x/../a", true},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/a?sig=1", true},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/a#frag", true},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/%61", true},
      // Walking out of the folder, plainly or encoded.
      {"https://updates.velmora.net/tressavo/updates/linux/releases/../x", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/a/../../x", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/%2e%2e/x", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/%2E%2E/x", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/.%2e/x", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/..%2fx", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/..%5cx", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/..\\x", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/%zz", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/%2", false},
      // The folder itself or a sub-folder is not a package.
      {"https://updates.velmora.net/tressavo/updates/linux/releases/", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/a/", false},
      {"https://updates.velmora.net/tressavo/updates/linux/releases/a/..", false},
      // A folder whose name only starts like it, another folder, host, port or scheme.
      {"https://updates.velmora.net/tressavo/updates/linux/releases-old/a", false},
      {"https://updates.velmora.net/tressavo/updates/windows/releases/a", false},
      {"https://updates.velmora.net/a", false},
      {"https://updates.velmora.net.evil.example/tressavo/updates/linux/releases/a", false},
      {"https://evil.example/tressavo/updates/linux/releases/a", false},
      {"https://updates.velmora.net:8443/tressavo/updates/linux/releases/a", false},
      {"http://updates.velmora.net/tressavo/updates/linux/releases/a", false},
      {"https://user@updates.velmora.net/tressavo/updates/linux/releases/a", false},
      {"file:///tressavo/updates/linux/releases/a", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inside_release_folder(c.url, folder), c.inside) << c.url;
}

TEST(ReleaseFolder, NormalisesPaths) {
  struct Case {
    const char* path;
    const char* normal;  // nullptr: refused
  };
  // Escaped letters and "~" are decoded, while other escapes stay with upper-case digits, so "%c3"
  // becomes "%C3". A final ".." leaves the slash, as in "/a/b/.." to "/a/", and ".." at the root
  // stays at the root. An escaped slash or backslash is refused, because decoding it would change
  // where the segments divide. Empty segments are kept.
  const Case cases[] = {
      {"/", "/"},
      {"/a/b/../c", "/a/c"},
      {"/a/./b/", "/a/b/"},
      {"/a/b/..", "/a/"},
      {"/../..", "/"},
      {"/a//b", "/a//b"},
      {"/%7euser/%41", "/~user/A"},
      {"/a%20b", "/a%20b"},
      {"/a%c3%a9", "/a%C3%A9"},
      {"/%2e%2e/a", "/a"},
      {"/a%2Fb", nullptr},
      {"/a%5Cb", nullptr},
      {"/a\\b", nullptr},
      {"/a%g0", nullptr},
      {"a/b", nullptr},
  };
  for (const auto& c : cases) {
    const auto n = normalize_url_path(c.path);
    if (c.normal) {
      // Has to stop the test here, since the next line reads the value.
      ASSERT_TRUE(n.has_value()) << c.path;
      EXPECT_EQ(*n, c.normal) << c.path;
    } else {
      EXPECT_FALSE(n.has_value()) << c.path;
    }
  }
}

}  // namespace
}  // namespace tressavo::app::updater
