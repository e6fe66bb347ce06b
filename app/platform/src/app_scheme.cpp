/*
 * Decides which URIs belong to the app, builds such URIs, and turns a request path into an
 * embedded file's name and MIME type. embedded_path() checks a path as text, and mime_type_for()
 * looks at the last extension of a name. Neither touches a file, so a name that passes may still
 * match nothing.
 */
#include "tressavo/app/platform/app_scheme.hpp"

#include <array>
#include <utility>

namespace tressavo::app::platform {

bool is_app_uri(std::string_view uri) {
  static constexpr std::string_view prefix = "app://main/";
  return uri.starts_with(prefix);
}

// The slash after the origin is added here, so the argument comes without one: "/a" would give a
// double slash.
std::string app_uri(std::string_view path_and_query) {
  std::string uri(kAppOrigin);
  uri.push_back('/');
  uri.append(path_and_query);
  return uri;
}

std::optional<std::string> embedded_path(std::string_view request_path) {
  if (!request_path.starts_with('/')) return std::nullopt;
  std::string_view rest = request_path.substr(1);
  if (rest.empty()) return std::string("index.html");
  std::string_view left = rest;
  while (true) {
    const auto slash = left.find('/');
    const std::string_view segment = left.substr(0, slash);
    // An empty segment covers "/a//b" and a trailing slash; a leading dot covers "." and ".."
    // along with hidden names. "/assets/app.js" passes and comes back as "assets/app.js".
    if (segment.empty() || segment.starts_with('.')) return std::nullopt;
    for (const char c : segment) {
      if (c == '\\' || c == '\0') return std::nullopt;
    }
    if (slash == std::string_view::npos) break;
    left = left.substr(slash + 1);
  }
  return std::string(rest);
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name like ".html" has nothing before its dot and counts as having no extension.
  // "logo.min.PNG" gives ".PNG", which matches ".png" because ASCII capitals are lowered below.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string_view ext = name.substr(dot);
  for (const auto& [e, type] : types) {
    if (e.size() != ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < e.size(); ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != e[i]) same = false;
    }
    if (same) return type;
  }
  return "application/octet-stream";
}

}  // namespace tressavo::app::platform
