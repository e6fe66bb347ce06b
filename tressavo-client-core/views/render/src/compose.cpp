/*
 * Turns the typed words @here, @hier, @channel and @kanaal into mention tokens and leaves code
 * untouched. One pass from left to right tries a fence, then a backtick span, then a mention, and
 * otherwise copies one character. The last character passed is carried along, because it decides
 * whether an @ may open a mention.
 */
#include "tressavo/core/views/compose.hpp"

#include <array>
#include <optional>

#include "tressavo/core/views/text.hpp"

namespace tressavo::core::views {

namespace {

struct Rewrite {
  std::string_view word;
  std::string_view token;
};
constexpr std::array<Rewrite, 4> rewrites = {{{"@here", "<!here>"},
                                              {"@hier", "<!here>"},
                                              {"@channel", "<!channel>"},
                                              {"@kanaal", "<!channel>"}}};

bool opens_mention(std::optional<char32_t> previous) {
  if (!previous) return true;
  const char32_t c = *previous;
  return is_white_space(c) || c == '(' || c == '[' || c == '{' || c == '"' || c == '\'' ||
         c == '>' || c == '*' || c == '_' || c == '~';
}

// The hyphen counts too, so "@here-now" stays as typed while "@here." is rewritten.
bool continues_word(char32_t c) { return is_alphanumeric(c) || c == '_' || c == '-'; }

}  // namespace

std::string rewrite_special_mentions(std::string_view body) {
  if (body.find('@') == std::string_view::npos) return std::string(body);
  std::string out;
  out.reserve(body.size() + 16);
  std::optional<char32_t> previous;
  std::size_t pos = 0;
  // Copies body[pos, end) and remembers its last character.
  auto copy_to = [&](std::size_t end) {
    out.append(body.substr(pos, end - pos));
    previous = scalar_before(body, end);
    pos = end;
  };
  while (pos < body.size()) {
    const std::string_view rest = body.substr(pos);
    // Must come before the single backtick test, which would read the first two backticks as an
    // empty span. An unclosed fence protects the rest of the body.
    if (rest.starts_with("```")) {
      const std::size_t close = body.find("```", pos + 3);
      copy_to(close == std::string_view::npos ? body.size() : close + 3);
      continue;
    }
    if (rest.front() == '`') {
      // A newline also ends the span, so a stray backtick protects only its own line.
      const std::size_t close = body.find_first_of("`\n", pos + 1);
      copy_to(close == std::string_view::npos ? body.size() : close + 1);
      continue;
    }
    if (rest.front() == '@' && opens_mention(previous)) {
      const Rewrite* found = nullptr;
      for (const Rewrite& r : rewrites) {
        if (!rest.starts_with(r.word)) continue;
        const std::size_t after = pos + r.word.size();
        if (after < body.size() && continues_word(next_scalar(body, after).value)) continue;
        found = &r;
        break;
      }
      if (found) {
        out += found->token;
        pos += found->word.size();
        // Set by hand because copy_to is bypassed. As > opens a mention, both words in
        // "@here@channel" are rewritten.
        previous = U'>';
        continue;
      }
    }
    copy_to(next_scalar(body, pos).next);
  }
  return out;
}

}  // namespace tressavo::core::views
