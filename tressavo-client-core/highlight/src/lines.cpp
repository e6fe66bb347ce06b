// Line-oriented formats: unified diffs and Dockerfiles.
#include "scan.hpp"
#include "tressavo/core/highlight/languages.hpp"
#include "tressavo/core/highlight/tokenizers.hpp"

namespace tressavo::core::highlight {

using namespace scan;

// Walks the text line by line and pushes at most one range per line, chosen by the line's prefix
// alone. Context lines match no prefix and get no range. The range stops before the line feed.
void highlight_diff(std::string_view text, std::size_t start, std::size_t end, RangeList& out) {
  end = std::min(end, text.size());
  std::size_t i = start;
  while (i < end) {
    const std::size_t eol = line_end(text, i, end);
    auto begins = [&](std::string_view what) { return starts_with(text, i, eol, what); };
    // These longer prefixes must be tested before the single signs: "+++ b/x" also begins with "+"
    // and would otherwise be pushed as inserted.
    if (begins("+++") || begins("---") || begins("@@") || begins("diff ") || begins("index ")) {
      out.push(TokenKind::meta, i, eol);
    } else if (begins("+")) {
      out.push(TokenKind::inserted, i, eol);
    } else if (begins("-")) {
      out.push(TokenKind::deleted, i, eol);
    }
    // Steps over the line feed. On a last line without one, eol equals end, so i becomes end + 1
    // and the loop stops.
    i = eol + 1;
  }
}

namespace {

constexpr std::string_view instructions[] = {
    "ADD",        "ARG",         "CMD",    "COPY",       "ENTRYPOINT", "ENV", "EXPOSE",
    "FROM",       "HEALTHCHECK", "LABEL",  "MAINTAINER", "ONBUILD",    "RUN", "SHELL",
    "STOPSIGNAL", "USER",        "VOLUME", "WORKDIR",    "AS",
};

// Compares the whole word regardless of case, so "from" matches but "FROMX" does not.
bool is_instruction(std::string_view word) {
  for (std::string_view w : instructions) {
    if (equals_ignore_case(w, word)) return true;
  }
  return false;
}

}  // namespace

void highlight_dockerfile(std::string_view text, std::size_t start, std::size_t end,
                          RangeList& out) {
  end = std::min(end, text.size());
  const LanguageRules& shell = *language_rules(Language::shell);
  bool continued = false;  // the previous line ended with a backslash
  std::size_t i = start;
  while (i < end) {
    const std::size_t eol = line_end(text, i, end);
    std::size_t p = i;
    while (p < eol && is_space(byte_at(text, p))) ++p;
    if (!continued && p < eol && text[p] == '#') {
      out.push(TokenKind::comment, p, eol);
    } else {
      // Where shell highlighting begins. For "RUN ls" at 0, the keyword takes [0, 3) and rest
      // becomes 3, so the two ranges never overlap.
      std::size_t rest = p;
      // A continued line belongs to the instruction above, so a first word such as "add" is left
      // to the shell rules.
      if (!continued) {
        std::size_t word_end = p;
        while (word_end < eol && is_letter(byte_at(text, word_end))) ++word_end;
        if (word_end > p && is_instruction(text.substr(p, word_end - p))) {
          out.push(TokenKind::keyword, p, word_end);
          rest = word_end;
        }
      }
      highlight_code(text, rest, eol, shell, out);
    }
    // Trailing spaces and a carriage return are skipped first, so a backslash before CRLF still
    // continues the line. A blank line leaves last at i and ends the continuation.
    std::size_t last = eol;
    while (last > i && is_space(byte_at(text, last - 1))) --last;
    continued = last > i && text[last - 1] == '\\';
    i = eol + 1;
  }
}

}  // namespace tressavo::core::highlight
