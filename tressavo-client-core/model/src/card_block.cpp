/*
 * Picks the card block alternative that a wire tag selects, names a block's type and decodes lists
 * of blocks. kBlockTypes ties these together: its order must match the alternatives of CardBlock's
 * value, since choose returns an index and card_block_type looks one up.
 */
#include "tressavo/core/model/card_block.hpp"

#include <array>

namespace tressavo::core::model {
namespace {

constexpr std::array<std::string_view, 8> kBlockTypes = {
    "header", "text", "fields", "image", "context", "divider", "actions", "unknown"};
constexpr std::size_t kUnknown = 7;

}  // namespace

std::size_t CardBlockUnion::choose(const wire::Head& tag, wire::DecodeError* why) {
  using wire::Kind;
  if (tag.kind == Kind::Str || tag.kind == Kind::Bin) {
    // The length and the first byte leave one candidate, then one compare.
    const std::string_view t = tag.bytes;
    std::size_t k = kUnknown;
    // "footer" has six bytes and no leading h, so k is 2, the compare with "fields" fails and
    // kUnknown results. The text "unknown" likewise tries "actions" first and ends at 7.
    switch (t.size()) {
      case 4:
        k = 1;
        break;
      case 5:
        k = 3;
        break;
      case 6:
        k = t[0] == 'h' ? 0 : 2;
        break;
      case 7:
        k = t[0] == 'c' ? 4 : t[0] == 'd' ? 5 : 6;
        break;
      default:
        break;
    }
    if (k < kUnknown && wire::detail::same_text(t, kBlockTypes[k])) return k;
    return kUnknown;  // a type this client does not know
  }
  // A numeric tag is a position in kBlockTypes: 5 gives divider, while 7 and above give kUnknown.
  if (wire::detail::narrow_position(tag))
    return tag.u < kUnknown ? static_cast<std::size_t>(tag.u) : kUnknown;
  *why = wire::invalid_type(tag, "a block type");
  return wire::detail::no_kind;
}

std::string_view card_block_type(const CardBlock& b) { return kBlockTypes[b.value.index()]; }

wire::Result<std::vector<CardBlock>> read_card_blocks(wire::ContentRef value) {
  if (!value.is_array())
    return std::unexpected(wire::invalid_type(value.head(), "a list of blocks"));
  return wire::decode_content<std::vector<CardBlock>>(value);
}

}  // namespace tressavo::core::model
