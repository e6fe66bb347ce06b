/*
 * Walks, classifies and changes UTF-8 text through ICU for the search, sidebar and preview code.
 * Positions are byte offsets, while lengths for display are counted in code points. Malformed
 * bytes are read as U+FFFD and still move the position forward, so the loops built on next_scalar
 * end on any input. ICU takes 32-bit offsets, so texts must be shorter than 2 GiB.
 */
#include "tressavo/core/views/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace tressavo::core::views {

// pos must be below the text size, because U8_NEXT reads a byte before it checks the length.
Scalar next_scalar(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_NEXT(s, i, length, c);
  if (c < 0) return {0xFFFD, static_cast<std::size_t>(i)};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

// pos must be above zero, since U8_PREV steps back before reading; highlight_ranges tests for zero
// first.
char32_t scalar_before(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_PREV(s, 0, i, c);
  return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t c) {
  // Setting bit 0x20 folds capitals onto small letters. The neighbours stay out: '@' becomes '`',
  // just below 'a', and '[' becomes '{', just above 'z'.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Each thread opens its own case map on first use and keeps it until the thread ends, which saves
// opening one per call and needs no locking.
UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

// Leaves bytes from 0x80 up alone, so UTF-8 sequences stay intact and the length does not change.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The result may have another byte length than the input, so offsets do not carry over between
// them. If ICU fails, the text is returned as it came.
std::string lower_case(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t n =
        ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<std::int32_t>(out.size()),
                             text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the full length needed, so the second attempt has enough room.
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Scalar s = next_scalar(text, start);
    if (!is_white_space(s.value)) break;
    start = s.next;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back to the start of the last character, as white space outside ASCII takes several
    // bytes.
    const std::size_t before = char_start_at_or_before(text, end - 1);
    if (!is_white_space(next_scalar(text, before).value)) break;
    end = before;
  }
  return text.substr(start, end - start);
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); pos = next_scalar(text, pos).next) ++n;
  return n;
}

// Appends to what text already holds; a source with fewer than n characters is taken whole.
void take_chars(std::string& text, std::string_view source, std::size_t n) {
  text.reserve(text.size() + std::min(n, (source.size() + 3) / 4));
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n && pos < source.size(); ++k) pos = next_scalar(source, pos).next;
  text.append(source.substr(0, pos));
}

namespace {
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

// For "é", bytes C3 A9, position 1 gives 0. A position already on a start, or on a stray
// continuation byte, is returned unchanged.
std::size_t char_start_at_or_before(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  // At most three continuation bytes belong to one sequence; beyond that each byte stands alone.
  std::size_t p = pos;
  for (int k = 0; k < 3 && p > 0 && is_continuation(text[p]); ++k) --p;
  if (is_continuation(text[p])) return pos;
  // Only a start byte whose sequence really reaches pos counts.
  return next_scalar(text, p).next > pos ? p : pos;
}

// Rounds the other way: position 1 inside "é" gives 2, so a window ending there keeps the whole
// character.
std::size_t char_start_at_or_after(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  const std::size_t start = char_start_at_or_before(text, pos);
  return start == pos ? pos : next_scalar(text, start).next;
}

}  // namespace tressavo::core::views
