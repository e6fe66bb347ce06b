#pragma once
// Splitting a URL text into its RFC 3986 parts without repairing anything: the callers refuse
// what they do not expect, so nothing here guesses.
#include <optional>
#include <string>
#include <string_view>

namespace tressavo::app::links {

struct UrlParts {
  std::string scheme;  // ASCII lower case
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

// The scheme of a URL text: a letter, then letters, digits, "+", "-" or "."; then ":".
std::optional<std::string> url_scheme(std::string_view text);

std::optional<UrlParts> split_url(std::string_view text);

}  // namespace tressavo::app::links
