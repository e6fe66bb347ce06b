/*
 * Decodes the two list formats that links arrive in: form pairs from a query or fragment, and the
 * JSON array of the open-URL event. Form text is leniently read, while the event is taken whole or
 * not at all.
 */
#include <nlohmann/json.hpp>

#include "tressavo/app/links/link_rules.hpp"
#include "url_parts.hpp"

namespace tressavo::app::links {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is, as browsers read such forms.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // "a%2Fb+c" becomes "a/b c", and a "%4" at the end of the text is copied unchanged.
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> read_form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    const std::size_t amp = text.find('&');
    const std::string_view chunk = text.substr(0, amp);
    if (!chunk.empty()) {
      // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value. The
      // first "=" divides: "a=b=c" gives "a" and "b=c".
      const std::size_t eq = chunk.find('=');
      if (eq == std::string_view::npos)
        pairs.emplace_back(form_decode(chunk), std::string());
      else
        pairs.emplace_back(form_decode(chunk.substr(0, eq)), form_decode(chunk.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

std::optional<std::vector<std::string>> read_deep_link_event(std::string_view payload) {
  // With exceptions switched off, malformed JSON comes back as a discarded value.
  const nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const nlohmann::json& item : value) {
    // One item that is no string or has no scheme refuses the whole array, including good links
    // before it.
    if (!item.is_string() || !url_scheme(item.get_ref<const std::string&>())) return std::nullopt;
    urls.push_back(item.get<std::string>());
  }
  return urls;
}

}  // namespace tressavo::app::links
