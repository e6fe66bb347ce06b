#include "tressavo/core/model/card_block.hpp"

#include <array>
#include <cstring>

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
bool variant_in_place(NarrowMsgpackReader& r, const wire::Head& rest, CardBlock& out) {
  using V = std::variant_alternative_t<I, CardBlock::Value>;
  auto& v = out.value.template emplace<I>();
  return wire::Codec<V>::read_into(rest, r, v) && wire::record_entry_count(v) == rest.count;
}

// The position of a known type's text, kUnknown for any other text.
std::size_t type_index(std::string_view t) {
  auto is = [&](std::size_t k) {
    return std::memcmp(t.data(), kBlockTypes[k].data(), t.size()) == 0;
  };
  switch (t.size()) {
    case 4:
      if (is(1)) return 1;
      break;
    case 5:
      if (is(3)) return 3;
      break;
    case 6:
      if (is(0)) return 0;
      if (is(2)) return 2;
      break;
    case 7:
      for (std::size_t k : {4, 5, 6})
        if (is(k)) return k;
      break;
    default:
      break;
  }
  return kUnknown;
}

}  // namespace

bool read_card_block_in_place(NarrowMsgpackReader& r, const wire::Head& h, CardBlock& out) {
  if (h.kind != Kind::Map || h.count == 0) return false;
  auto& raw = r.raw();
  // a4 "type" and a fixstr type text, matched on the bytes.
  const std::uint8_t* p = raw.position();
  const std::size_t left = raw.remaining();
  if (left < 6 || p[0] != 0xa4 || std::memcmp(p + 1, "type", 4) != 0 || (p[5] & 0xe0) != 0xa0)
    return false;
  const std::size_t n = p[5] & 0x1f;
  if (left < 6 + n) return false;
  const std::string_view text(reinterpret_cast<const char*>(p + 6), n);
  const std::size_t index = type_index(text);
  if (index == kUnknown && !wire::valid_text(text)) return false;  // buffering refuses it
  raw.advance(6 + n);
  wire::Head rest = h;
  rest.count = h.count - 1;
  switch (index) {
    case 0:
      return variant_in_place<0>(r, rest, out);
    case 1:
      return variant_in_place<1>(r, rest, out);
    case 2:
      return variant_in_place<2>(r, rest, out);
    case 3:
      return variant_in_place<3>(r, rest, out);
    case 4:
      return variant_in_place<4>(r, rest, out);
    case 6:
      return variant_in_place<6>(r, rest, out);
    default:
      break;
  }
  if (h.count != 1) return false;  // entries beside the tag: the buffered way decides
  r.leave();
  if (index == 5)
    out.value.emplace<CardBlock::Divider>();
  else
    out.value.emplace<CardBlock::Unknown>();
  return true;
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
