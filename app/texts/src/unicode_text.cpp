/*
 * Reads UTF-8 as a run of Unicode scalars, so that text can be trimmed, counted and cut without
 * splitting a character. The loops step by the length decode_scalar reports; a malformed byte
 * counts as one scalar of length 1, so each step moves forward. The functions that return text
 * give views into the caller's bytes, which must outlive the result.
 */
#include "tressavo/app/texts/unicode_text.hpp"

namespace tressavo::app::texts {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
}  // namespace

// The text must not be empty, since text[0] is read at once. E2 80 83 gives 2, then 0x80, then
// 0x2003, an em space, with length 3.
Scalar decode_scalar(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (text.size() < length) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!is_continuation(b)) return {0xFFFD, 1};
    value = (value << 6) | (b & 0x3F);
  }
  // Rejects values written in more bytes than they need, such as E0 80 80, along with surrogates
  // and values past the Unicode limit.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
  return {value, length};
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Scalar s = decode_scalar(text);
    if (!is_white_space(s.value)) break;
    text.remove_prefix(s.length);
  }
  // From the back: find the start of the last scalar by skipping continuation bytes, then check
  // that it decodes to exactly the tail (a malformed tail is no white space).
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           is_continuation(static_cast<unsigned char>(text[start])))
      --start;
    const Scalar s = decode_scalar(text.substr(start));
    if (start + s.length != text.size() || !is_white_space(s.value)) break;
    text.remove_suffix(s.length);
  }
  return text;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    text.remove_prefix(decode_scalar(text).length);
    ++n;
  }
  return n;
}

// A count beyond the end returns the whole text.
std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (; count > 0 && at < text.size(); --count) at += decode_scalar(text.substr(at)).length;
  return text.substr(0, at);
}

}  // namespace tressavo::app::texts
