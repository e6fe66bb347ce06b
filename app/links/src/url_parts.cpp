/*
 * Cuts a URL text into parts without decoding or checking them beyond the scheme. All parts but
 * the scheme are views, so the text must outlive them.
 */
#include "url_parts.hpp"

namespace tressavo::app::links {
namespace {
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::string> url_scheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return scheme;
}

std::optional<UrlParts> split_url(std::string_view text) {
  auto scheme = url_scheme(text);
  if (!scheme) return std::nullopt;
  UrlParts parts;
  parts.scheme = std::move(*scheme);
  // Lower-casing keeps the length, so the scheme's size plus the colon finds the rest.
  std::string_view rest = text.substr(parts.scheme.size() + 1);
  // The fragment goes first because a "?" after "#" belongs to it: "a:/p#x?y" has no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    parts.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    // Without a slash the authority takes everything left and the path is empty.
    parts.authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  parts.path = rest;
  return parts;
}

}  // namespace tressavo::app::links
