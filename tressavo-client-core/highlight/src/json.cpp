/*
 * Colours JSON, along with the comments and single-quoted strings of its looser dialects, in one
 * pass that keeps no nesting state. Brackets, commas and blanks are stepped over, and the range
 * list fills them with plain.
 */
#include "scan.hpp"
#include "tressavo/core/highlight/tokenizers.hpp"

namespace tressavo::core::highlight {

using namespace scan;

void highlight_json(std::string_view text, std::size_t start, std::size_t end, RangeList& out) {
  end = std::min(end, text.size());
  std::size_t i = start;
  while (i < end) {
    const unsigned char c = byte_at(text, i);
    if (c == '"' || c == '\'') {
      const std::size_t close = escaped_string_end(text, i, end, false);
      std::size_t next = close;
      while (next < end && is_space(byte_at(text, next))) ++next;
      // A colon after the string, even with space between, makes it a key: in {"a": "b"} the first
      // is a property and the second a string. The space is left out of the range.
      out.push(next < end && text[next] == ':' ? TokenKind::property : TokenKind::string, i, close);
      i = close;
    } else if (is_digit(c) || (c == '-' && i + 1 < end && is_digit(byte_at(text, i + 1)))) {
      // The minus is stepped over for the scan but kept in the range.
      const std::size_t close = number_end(text, c == '-' ? i + 1 : i, end);
      out.push(TokenKind::number, i, close);
      i = close;
    } else if (starts_with(text, i, end, "/*")) {
      const std::size_t close = find(text, i + 2, end, "*/");
      const std::size_t to = close == std::string_view::npos ? end : close + 2;
      out.push(TokenKind::comment, i, to);
      i = to;
    } else if (starts_with(text, i, end, "//")) {
      const std::size_t to = line_end(text, i, end);
      out.push(TokenKind::comment, i, to);
      i = to;
    } else if (is_letter(c) || c == '_') {
      std::size_t to = i + 1;
      while (to < end &&
             (is_letter(byte_at(text, to)) || is_digit(byte_at(text, to)) || text[to] == '_'))
        ++to;
      const std::string_view word = text.substr(i, to - i);
      const bool literal = word == "true" || word == "false" || word == "null";
      out.push(literal ? TokenKind::number : TokenKind::plain, i, to);
      i = to;
    } else {
      ++i;
    }
  }
}

}  // namespace tressavo::core::highlight
