#pragma once
// Byte classes and small scanners shared by the tokenizers. Every scanner is bounded by `end`
// and returns a position in [from, end].
#include <cstddef>
#include <string_view>

namespace tressavo::core::highlight::scan {

inline unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

inline bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_hex_digit(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_non_ascii(unsigned char c) { return c >= 0x80; }
inline bool is_ident_start(unsigned char c) { return is_letter(c) || c == '_' || is_non_ascii(c); }
inline bool is_ident_char(unsigned char c) { return is_ident_start(c) || is_digit(c); }
// Space, tab, carriage return, line feed.
inline bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

inline unsigned char ascii_lower(unsigned char c) {
  return is_upper(c) ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// `s` without the space, tab, line ends, form feeds and vertical tabs around it: a code block's
// language word as written after its fence.
inline std::string_view trim_word(std::string_view s) {
  const auto spacey = [](char c) {
    return is_space(static_cast<unsigned char>(c)) || c == '\f' || c == '\v';
  };
  while (!s.empty() && spacey(s.front())) s.remove_prefix(1);
  while (!s.empty() && spacey(s.back())) s.remove_suffix(1);
  return s;
}

inline bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

inline bool starts_with(std::string_view text, std::size_t pos, std::size_t end,
                        std::string_view what) {
  return end >= pos && end - pos >= what.size() && text.substr(pos, what.size()) == what;
}

// Position of `what` at or after `from` ending no later than `end`, or npos.
inline std::size_t find(std::string_view text, std::size_t from, std::size_t end,
                        std::string_view what) {
  if (from > end) return std::string_view::npos;
  return text.substr(0, end).find(what, from);
}

// Position of the next line feed at or after `from`, or `end`.
inline std::size_t line_end(std::string_view text, std::size_t from, std::size_t end) {
  std::size_t found = find(text, from, end, "\n");
  return found == std::string_view::npos ? end : found;
}

inline std::size_t identifier_end(std::string_view text, std::size_t from, std::size_t end) {
  while (from < end && is_ident_char(byte_at(text, from))) ++from;
  return from;
}

// A quoted string opening at `pos` with backslash escapes: past its closing quote; at a line
// feed when it may not span lines; at `end` when unclosed.
inline std::size_t escaped_string_end(std::string_view text, std::size_t pos, std::size_t end,
                                      bool multiline) {
  const char quote = text[pos];
  std::size_t i = pos + 1;
  while (i < end) {
    char c = text[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == quote) return i + 1;
    if (c == '\n' && !multiline) return i;
    ++i;
  }
  return end;
}

// A number whose first byte (a digit or '.') is at `pos`: letters, digits and '_', a '.' before
// a digit, and a sign right after an exponent mark unless the number is hexadecimal.
inline std::size_t number_end(std::string_view text, std::size_t pos, std::size_t end) {
  const bool hex =
      text[pos] == '0' && pos + 1 < end && (text[pos + 1] == 'x' || text[pos + 1] == 'X');
  std::size_t i = pos + 1;
  while (i < end) {
    unsigned char c = byte_at(text, i);
    if (is_letter(c) || is_digit(c) || c == '_') {
      ++i;
    } else if (c == '.' && i + 1 < end && is_digit(byte_at(text, i + 1))) {
      ++i;
    } else if ((c == '+' || c == '-') && !hex && (text[i - 1] == 'e' || text[i - 1] == 'E')) {
      ++i;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace tressavo::core::highlight::scan
