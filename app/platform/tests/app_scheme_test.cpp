/*
 * Pins the rules for the app's own page addresses: which URIs belong to it, which request paths
 * name an embedded file, which MIME type a file gets and how a URI is put together. Three tests
 * run tables and print the input that fails; the last feeds the built URI back into the origin
 * check.
 */
#include "tressavo/app/platform/app_scheme.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tressavo::app::platform {
namespace {

TEST(AppScheme, OnlyTheAppOriginIsOurs) {
  struct Case {
    const char* uri;
    bool ours;
  };
  const Case cases[] = {
      {"app://main/index.html", true},
      {"app://main/index.html?bench", true},
      {"app://main/", true},
      {"app://main", false},  // WebKit always adds the path; without it this is not a document
      {"app://mainx/index.html", false},
      {"app://main.evil/index.html", false},
      {"app://other/index.html", false},
      {"app://user@main/index.html", false},
      {"app://main:80/index.html", false},
      {"APP://main/index.html", false},
      {"http://main/index.html", false},
      {"https://app.example/app://main/", false},
      {"about:blank", false},
      {"data:text/html,app://main/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.ours) << c.uri;
}

TEST(AppScheme, RequestPathsNameEmbeddedFilesOnly) {
  struct Case {
    const char* path;
    std::optional<std::string> file;
  };
  // nullopt means refused. Dot segments are not resolved: /assets/../index.html is refused
  // although it would end at an existing name.
  const Case cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/app-1a2b.js", "assets/app-1a2b.js"},
      {"/.policy", std::nullopt},
      {"/assets/.hidden", std::nullopt},
      {"/../etc/passwd", std::nullopt},
      {"/assets/../index.html", std::nullopt},
      {"/./index.html", std::nullopt},
      {"//index.html", std::nullopt},
      {"/assets/", std::nullopt},
      {"/a\\b.js", std::nullopt},
      {"index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(embedded_path(c.path), c.file) << c.path;
  // The explicit length keeps the zero byte; made from the bare literal, the string would end at
  // /a.
  EXPECT_EQ(embedded_path(std::string("/a\0b", 4)), std::nullopt);
}

TEST(AppScheme, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the last extension of the last segment counts, in either letter case: archive.tar.gz is
  // looked up as gz, and the dot in assets.d gives nothing.
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"assets/chunk.MJS", "text/javascript; charset=utf-8"},
      {"assets/index.css", "text/css; charset=utf-8"},
      {"fonts/inter.woff2", "font/woff2"},
      {"logo.svg", "image/svg+xml"},
      {"tray.png", "image/png"},
      {"locale/nl.json", "application/json"},
      {"README", "application/octet-stream"},
      {"assets.d/file", "application/octet-stream"},
      {".css", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(AppScheme, AppUriKeepsTheQuery) {
  EXPECT_EQ(app_uri("index.html"), "app://main/index.html");
  EXPECT_EQ(app_uri("index.html?bench"), "app://main/index.html?bench");
  EXPECT_TRUE(is_app_uri(app_uri("index.html?bench")));
}

}  // namespace
}  // namespace tressavo::app::platform
