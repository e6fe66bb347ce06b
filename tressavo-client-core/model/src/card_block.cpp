#include "tressavo/core/model/card_block.hpp"

#include <array>

namespace tressavo::core::model {
namespace {

using wire::ContentRef;
using wire::Kind;

constexpr std::array<std::string_view, 8> kBlockTypes = {
    "header", "text", "fields", "image", "context", "divider", "actions", "unknown"};
constexpr std::size_t kUnknown = 7;

// Text or binary data with the same bytes.
bool names(const ContentRef& v, std::string_view name) {
  return (v.kind() == Kind::Str || v.kind() == Kind::Bin) && v.bytes() == name;
}

wire::Result<std::size_t> read_tag(const ContentRef& tag) {
  if (tag.kind() == Kind::Str || tag.kind() == Kind::Bin) {
    for (std::size_t k = 0; k < kUnknown; ++k)
      if (tag.bytes() == kBlockTypes[k]) return k;
    return kUnknown;  // a type this client does not know
  }
  if (tag.kind() == Kind::Uint) {
    auto p = tag.position();
    if (!p) return std::unexpected(wire::invalid_type(tag.head(), "a block type"));
    return *p < kUnknown ? static_cast<std::size_t>(*p) : kUnknown;
  }
  return std::unexpected(wire::invalid_type(tag.head(), "a block type"));
}

template <std::size_t I>
wire::Result<CardBlock> read_as(const ContentRef& fields) {
  using V = std::variant_alternative_t<I, CardBlock::Value>;
  auto v = wire::decode_content<V>(fields);
  if (!v) return std::unexpected(std::move(v).error());
  return CardBlock{CardBlock::Value{std::in_place_index<I>, std::move(*v)}};
}

// `fields` is the block's map (the "type" entry is no field of any variant, so it is skipped
// like an unknown key) or an array of the values after the tag.
wire::Result<CardBlock> read_variant(std::size_t index, const ContentRef& fields) {
  switch (index) {
    case 0:
      return read_as<0>(fields);
    case 1:
      return read_as<1>(fields);
    case 2:
      return read_as<2>(fields);
    case 3:
      return read_as<3>(fields);
    case 4:
      return read_as<4>(fields);
    case 6:
      return read_as<6>(fields);
    default:
      break;
  }
  // Divider and Unknown carry nothing: a map may hold anything else, an array only the tag.
  if (fields.is_array() && fields.size() != 0)
    return std::unexpected(wire::invalid_length(fields.size() + 1, "1 element for this block"));
  if (index == 5) return CardBlock{CardBlock::Divider{}};
  return CardBlock{CardBlock::Unknown{}};
}

// The variant's reader skips keys it does not know, a second "type" among them. Taken only
// when every entry after the tag was a present field (exactly what this client writes), so no
// such key can have been there; anything else goes the buffered way.
template <std::size_t I>
std::optional<CardBlock> direct_as(NarrowMsgpackReader& r, const wire::Head& rest) {
  using V = std::variant_alternative_t<I, CardBlock::Value>;
  auto v = wire::Codec<V>::read(rest, r);
  if (!v || wire::record_entry_count(*v) != rest.count) return std::nullopt;
  return CardBlock{CardBlock::Value{std::in_place_index<I>, std::move(*v)}};
}

}  // namespace

std::optional<CardBlock> read_card_block_direct(NarrowMsgpackReader& r, const wire::Head& h) {
  if (h.kind != Kind::Map || h.count == 0) return std::nullopt;
  wire::Head k, t;
  if (!r.head(k) || k.kind != Kind::Str || k.bytes != "type") return std::nullopt;
  if (!r.head(t) || t.kind != Kind::Str || !wire::valid_utf8(t.bytes)) return std::nullopt;
  std::size_t index = kUnknown;
  for (std::size_t i = 0; i < kUnknown; ++i)
    if (t.bytes == kBlockTypes[i]) index = i;
  wire::Head rest = h;
  rest.count = h.count - 1;
  switch (index) {
    case 0:
      return direct_as<0>(r, rest);
    case 1:
      return direct_as<1>(r, rest);
    case 2:
      return direct_as<2>(r, rest);
    case 3:
      return direct_as<3>(r, rest);
    case 4:
      return direct_as<4>(r, rest);
    case 6:
      return direct_as<6>(r, rest);
    default:
      break;
  }
  if (h.count != 1) return std::nullopt;  // entries beside the tag: the buffered way decides
  r.leave();
  if (index == 5) return CardBlock{CardBlock::Divider{}};
  return CardBlock{CardBlock::Unknown{}};
}

std::string_view card_block_type(const CardBlock& b) { return kBlockTypes[b.value.index()]; }

wire::Result<CardBlock> wire_read(wire::Tag<CardBlock>, ContentRef value) {
  if (value.is_map()) {
    std::optional<ContentRef> tag;
    for (auto [k, v] : value.entries()) {
      if (!names(k, "type")) continue;
      if (tag) return std::unexpected(wire::duplicate_field("type"));
      tag = v;
    }
    if (!tag) return std::unexpected(wire::missing_field("type"));
    auto index = read_tag(*tag);
    if (!index) return std::unexpected(std::move(index).error());
    return read_variant(*index, value);
  }
  if (value.is_array()) {
    if (value.size() == 0) return std::unexpected(wire::missing_field("type"));
    auto items = value.items();
    auto it = items.begin();
    auto index = read_tag(*it);
    if (!index) return std::unexpected(std::move(index).error());
    // The values after the tag, as an array of their own for the variant's reader.
    wire::ContentBuilder rest(value.origin());
    rest.begin_array();
    for (++it; it != items.end(); ++it) rest.copy(*it);
    rest.end();
    auto fields = rest.finish();
    return read_variant(*index, fields.root());
  }
  return std::unexpected(wire::invalid_type(value.head(), "a block (map or array)"));
}

wire::Result<std::vector<CardBlock>> read_card_blocks(ContentRef value) {
  if (!value.is_array())
    return std::unexpected(wire::invalid_type(value.head(), "a list of blocks"));
  std::vector<CardBlock> blocks;
  blocks.reserve(value.size());
  for (auto item : value.items()) {
    auto b = wire_read(wire::Tag<CardBlock>{}, item);
    if (!b) return std::unexpected(std::move(b).error());
    blocks.push_back(std::move(*b));
  }
  return blocks;
}

}  // namespace tressavo::core::model
