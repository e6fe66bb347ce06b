/*
 * Decodes a highlight range from a JSON array of exactly two numbers.
 */
#include "tressavo/core/rest/replies.hpp"

#include "tressavo/common/result.hpp"

namespace tressavo::core::rest {

wire::Result<HighlightPair> wire_read(wire::Tag<HighlightPair>, wire::ContentRef value) {
  constexpr std::string_view expected = "a pair of two unsigned 32-bit integers";
  if (!value.is_array()) return std::unexpected(wire::invalid_type(value.head(), expected));
  // The length is settled before the loop, so `i` cannot run past the two slots of `n`: [3, 9]
  // gives {3, 9}, while [3] fails with length 1.
  if (value.size() != 2) return std::unexpected(wire::invalid_length(value.size(), expected));
  std::array<std::uint32_t, 2> n{};
  std::size_t i = 0;
  for (auto item : value.items()) {
    auto v = TRY(wire::decode_content<std::uint32_t>(item));
    n[i++] = v;
  }
  return HighlightPair{n[0], n[1]};
}

}  // namespace tressavo::core::rest
