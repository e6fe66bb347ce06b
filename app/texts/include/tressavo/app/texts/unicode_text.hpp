#pragma once
// The few Unicode text steps the shell needs on UTF-8 text: white space trimming and counting
// or cutting by scalar value. Malformed bytes count as one scalar each, so a cut never reads
// past the end and never splits a well-formed sequence.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tressavo::app::texts {

// Whether a scalar value has the Unicode White_Space property.
bool is_white_space(char32_t c);

// One decoded scalar: its value (U+FFFD for a malformed byte) and the bytes it took.
struct Scalar {
  char32_t value = 0;
  std::size_t length = 0;
};
// Decodes the scalar at the start of `text`, which must not be empty.
Scalar decode_scalar(std::string_view text);

// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

std::size_t scalar_count(std::string_view text);

// The first `count` scalars of `text` (all of it when it has fewer).
std::string_view first_scalars(std::string_view text, std::size_t count);

}  // namespace tressavo::app::texts
