#pragma once
// One block of an interactive card, tagged by "type". A block of a type this client does not
// know reads as Unknown, keeps nothing of what it carried and is written back as
// {"type": "unknown"}.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/model/card_element.hpp"
#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::model {

struct CardBlock {
  struct Header {
    std::string text;
    bool operator==(const Header&) const = default;
  };
  struct Text {
    std::string text;
    std::optional<CardImage> image;
    std::optional<CardButton> button;
    std::optional<std::string> block_id;
    bool operator==(const Text&) const = default;
  };
  struct Fields {
    std::vector<CardField> fields;
    bool operator==(const Fields&) const = default;
  };
  struct Image {
    CardImage image;
    std::optional<std::string> title;
    bool operator==(const Image&) const = default;
  };
  struct Context {
    std::string text;
    std::optional<common::Timestamp> time;
    bool operator==(const Context&) const = default;
  };
  struct Divider {
    bool operator==(const Divider&) const = default;
  };
  struct Actions {
    std::vector<CardButton> buttons;
    std::optional<std::string> block_id;  // sent with the action of any of its buttons
    bool operator==(const Actions&) const = default;
  };
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };

  // In the order of the wire positions: an integer tag selects by index, 7 and up Unknown.
  using Value = std::variant<Header, Text, Fields, Image, Context, Divider, Actions, Unknown>;
  Value value;
  TRESSAVO_VALUE_TYPE(CardBlock);
};

constexpr auto wire_schema(wire::Tag<CardBlock::Header>) {
  using namespace wire::fields;
  return wire::record("Header", req("text", &CardBlock::Header::text));
}
constexpr auto wire_schema(wire::Tag<CardBlock::Text>) {
  using namespace wire::fields;
  using T = CardBlock::Text;
  return wire::record("Text", req("text", &T::text), opt("image", &T::image),
                      opt("button", &T::button), opt("block_id", &T::block_id));
}
constexpr auto wire_schema(wire::Tag<CardBlock::Fields>) {
  using namespace wire::fields;
  return wire::record("Fields", req("fields", &CardBlock::Fields::fields));
}
constexpr auto wire_schema(wire::Tag<CardBlock::Image>) {
  using namespace wire::fields;
  return wire::record("Image", req("image", &CardBlock::Image::image),
                      opt("title", &CardBlock::Image::title));
}
constexpr auto wire_schema(wire::Tag<CardBlock::Context>) {
  using namespace wire::fields;
  return wire::record("Context", req("text", &CardBlock::Context::text),
                      opt("time", &CardBlock::Context::time));
}
constexpr auto wire_schema(wire::Tag<CardBlock::Actions>) {
  using namespace wire::fields;
  return wire::record("Actions", req("buttons", &CardBlock::Actions::buttons),
                      opt("block_id", &CardBlock::Actions::block_id));
}

// The wire text of the block's type ("header" ... "actions", "unknown").
std::string_view card_block_type(const CardBlock& b);

// A card's "blocks": an array of blocks; the first block that fails fails the list.
wire::Result<std::vector<CardBlock>> read_card_blocks(wire::ContentRef value);

template <class Out>
void wire_write(const CardBlock& b, Out& out) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, CardBlock::Divider> ||
                      std::is_same_v<V, CardBlock::Unknown>) {
          out.map(1);
          out.key("type");
          out.str(card_block_type(b));
        } else {
          out.map(1 + wire::record_entry_count(v));
          out.key("type");
          out.str(card_block_type(b));
          wire::write_record_fields(v, out);
        }
        out.end_map();
      },
      b.value);
}
// {"type": ..., ...fields} (or [type, values...]) on the one union reader. The type as its text,
// binary data with the same bytes or its position; any other text, or a position from 7 on,
// reads as Unknown, which keeps nothing.
struct CardBlockUnion {
  using type = CardBlock;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view expected = "a block (map or array)";
  static constexpr std::string_view unit_array_length = "1 element for this block";
  static constexpr wire::ReadRules rules{};
  static std::size_t choose(const wire::Head& tag, wire::DecodeError* why);
  template <class W>
  static void write(const CardBlock& b, W& out) {
    wire_write(b, out);
  }
};

// The one-block writer the card writer calls per element.
template <class Out>
void write_card_block(const CardBlock& b, Out& out) {
  wire_write(b, out);
}

}  // namespace tressavo::core::model

namespace tressavo::core::wire {

template <>
struct Codec<model::CardBlock> : InternalUnion<model::CardBlockUnion> {};

}  // namespace tressavo::core::wire
