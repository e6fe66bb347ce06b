#pragma once
// Unicode text rules the views share: scalar values decoded from UTF-8 (an ill-formed byte reads
// as U+FFFD and is one character), full lower-casing, and the letter and space classes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tressavo::core::views {

// The scalar value at text[pos] and the position after it; pos must be inside the text.
struct Scalar {
  char32_t value;
  std::size_t next;
};
Scalar next_scalar(std::string_view text, std::size_t pos);

// Unicode White_Space.
bool is_white_space(char32_t c);
// ASCII letters and digits, Unicode Alphabetic, or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t c);
// The scalar value that ends just before `pos` (pos > 0).
char32_t scalar_before(std::string_view text, std::size_t pos);

// Full Unicode lower-casing (root locale): the byte length may change, as with "İ".
std::string lower_case(std::string_view text);
// Only A to Z changed.
std::string ascii_lower(std::string_view text);

// White_Space trimmed from both ends.
std::string_view trim_white_space(std::string_view text);

// Unicode scalar values in the text.
std::size_t count_chars(std::string_view text);

// Appends the first n scalar values of `source`, reserving min(n, ceil(size / 4)) bytes first.
void take_chars(std::string& text, std::string_view source, std::size_t n);

// Moves pos back (or forward) to the nearest start of a UTF-8 sequence.
std::size_t char_start_at_or_before(std::string_view text, std::size_t pos);
std::size_t char_start_at_or_after(std::string_view text, std::size_t pos);

}  // namespace tressavo::core::views
