/*
 * Decides whether a download URL names a file under a given release folder. Both URLs are parsed
 * and must agree on TLS, host and port; then their paths are normalized and compared as text
 * prefixes. Normalizing first matters because a plain prefix test would accept a path that climbs
 * out again through dot segments or escapes.
 */
#include "tressavo/app/updater/release_folder.hpp"

#include <vector>

#include "velmora/account/http_url.hpp"

namespace tressavo::app::updater {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

// Works in two passes: escapes are settled into decoded, then its segments are resolved like a
// stack. For example "/a/%2E%2e/b%2a" becomes "/b%2A".
common::Result<std::string, std::string> normalize_url_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::unexpected("path is not absolute");
  // Decoding unreserved escapes first makes "%2e%2e" the ".." it means to a server.
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\') return std::unexpected("backslash in path");
    if (c != '%') {
      decoded += c;
      continue;
    }
    // An escape needs two more characters: "/%4" has size 3 with i at 1, so 3 >= 3 refuses it
    // before path[i + 2] is read.
    if (i + 2 >= path.size()) return std::unexpected("bad escape");
    const int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
    if (hi < 0 || lo < 0) return std::unexpected("bad escape");
    const auto byte = static_cast<unsigned char>(hi * 16 + lo);
    if (byte == '/' || byte == '\\') return std::unexpected("encoded separator in path");
    if (is_unreserved(byte)) {
      decoded += static_cast<char>(byte);
    } else {
      // Kept escaped, in one case, so equal paths compare equal.
      constexpr char digits[] = "0123456789ABCDEF";
      decoded += '%';
      decoded += digits[byte >> 4];
      decoded += digits[byte & 15];
    }
    i += 2;
  }
  // These views point into decoded, which must stay unchanged until out is built.
  std::vector<std::string_view> segments;
  std::string_view rest(decoded);
  rest.remove_prefix(1);
  bool trailing_slash = false;
  for (;;) {
    const auto slash = rest.find('/');
    const auto seg = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (seg == "..") {
      // At the root there is nothing to pop, so "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
      // A path ending in a dot segment names a folder: "/a/b/.." becomes "/a/", not "/a".
      trailing_slash = last;
    } else if (seg == ".") {
      trailing_slash = last;
    } else {
      // Empty segments are kept, so "/a//b" stays as it is and "/a/" keeps its final slash.
      segments.push_back(seg);
      trailing_slash = false;
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (const auto seg : segments) {
    out += '/';
    out += seg;
  }
  if (trailing_slash || out.empty()) out += '/';
  return out;
}

bool inside_release_folder(std::string_view url, std::string_view folder) {
  // A fragment never reaches the server; the strict URL parser refuses one, so it is cut here.
  url = url.substr(0, url.find('#'));
  const auto u = velmora::account::parse_http_url(url);
  const auto f = velmora::account::parse_http_url(folder);
  if (!u || !f) return false;
  if (u->tls != f->tls || u->host != f->host || u->port != f->port) return false;
  const auto path_of = [](const std::string& target) {
    return std::string_view(target).substr(0, target.find('?'));
  };
  const auto folder_path = normalize_url_path(path_of(f->target));
  const auto file_path = normalize_url_path(path_of(u->target));
  if (!folder_path || !file_path) return false;
  // Without the final slash, "/releases" would also be a prefix of "/releases-old/x".
  if (folder_path->empty() || folder_path->back() != '/') return false;
  // A file, not the folder itself nor a sub-folder listing.
  if (file_path->size() <= folder_path->size() || file_path->back() == '/') return false;
  return file_path->starts_with(*folder_path);
}

}  // namespace tressavo::app::updater
