/*
 * Decides whether a link from the page may go to the desktop's opener. The text is trimmed,
 * checked for size and unreadable characters, then judged by its scheme; what comes back is the
 * trimmed text unchanged, not a rebuilt one.
 */
#include "tressavo/app/links/link_rules.hpp"
#include "tressavo/app/texts/unicode_text.hpp"

namespace tressavo::app::links {
namespace {

// Control characters (C0, DEL, C1) and malformed UTF-8 never reach the desktop's opener: they
// can split or hide what a handler reads as the link.
bool has_control_or_malformed(std::string_view text) {
  while (!text.empty()) {
    const texts::Scalar s = texts::decode_scalar(text);
    if (s.value < 0x20 || (s.value >= 0x7F && s.value <= 0x9F)) return true;
    // A replacement character of length 1 stands for a malformed byte; one really written in the
    // text takes three bytes in UTF-8 and passes.
    if (s.value == 0xFFFD && s.length == 1) return true;
    text.remove_prefix(s.length);
  }
  return false;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

common::Result<std::string, OpenUrlRefused> check_open_url(std::string_view text) {
  const std::string_view link = texts::trim_white_space(text);
  if (link.size() > max_link_bytes || has_control_or_malformed(link))
    return std::unexpected(OpenUrlRefused{});
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::unexpected(OpenUrlRefused{});
  const std::string scheme = ascii_lower(link.substr(0, colon));
  const std::string_view rest = link.substr(colon + 1);
  if (scheme == "mailto") {
    if (rest.empty()) return std::unexpected(OpenUrlRefused{});
    return std::string(link);
  }
  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//")) return std::unexpected(OpenUrlRefused{});
    const std::string_view after = rest.substr(2);
    const std::string_view authority = after.substr(0, after.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos)
      return std::unexpected(OpenUrlRefused{});
    return std::string(link);
  }
  return std::unexpected(OpenUrlRefused{});
}

}  // namespace tressavo::app::links
