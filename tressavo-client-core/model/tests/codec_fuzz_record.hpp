/*
 * Defines small types that together use the codec's enums, records, raw content and both union
 * layouts, and gathers them in Record. The wire_enum, wire_schema, wire_read and wire_write
 * functions sit next to their types, where argument-dependent lookup can find them through the Tag
 * or value argument. The unions instead specialize Codec in the wire namespace, so fuzzrec is
 * closed and reopened around them. Those specializations have to come before the schema of Record,
 * which uses them.
 */
#pragma once
// A record that touches every kind of field the codec knows, shared by the codec fuzz targets.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/tagged_union.hpp"

namespace fuzzrec {
namespace wire = tressavo::core::wire;
using tressavo::common::Timestamp;
using tressavo::common::Uuid;

enum class Color { Red, Green, Other };
constexpr auto wire_enum(wire::Tag<Color>) {
  // Other is both the fallback and a value with a text of its own, so it can be written like the
  // other two colors.
  return wire::enum_spec<Color>(
             "Color", {{Color::Red, "red"}, {Color::Green, "green"}, {Color::Other, "other"}})
      .with_fallback(Color::Other);
}
enum class Strict { One, Two };
constexpr auto wire_enum(wire::Tag<Strict>) {
  // Has no fallback, in contrast to Color, so that both ways of declaring an enum are present.
  return wire::enum_spec<Strict>("Strict", {{Strict::One, "one"}, {Strict::Two, "two"}});
}

struct Inner {
  std::string name;
  std::optional<std::int64_t> delta;
  bool operator==(const Inner&) const = default;
};
constexpr auto wire_schema(wire::Tag<Inner>) {
  using namespace wire::fields;
  return wire::record("Inner", req("name", &Inner::name), opt("delta", &Inner::delta));
}

// Buffered first, like the open-ended unions.
struct Any {
  wire::Content value;
  // Compares the encoded bytes, which lets Record use a defaulted comparison even though this
  // member holds free-form content.
  bool operator==(const Any& o) const {
    return wire::encode_msgpack(value) == wire::encode_msgpack(o.value);
  }
};
// Copies the value into a builder of its own, so that the result does not depend on the content
// the reference points into. The builder is given the origin of the input.
inline wire::Result<Any> wire_read(wire::Tag<Any>, wire::ContentRef v) {
  wire::ContentBuilder b(v.origin());
  b.copy(v);
  return Any{b.finish()};
}
template <class W>
void wire_write(const Any& a, W& out) {
  wire::write_value(a.value, out);
}

struct Circle {
  std::uint32_t r = 0;
  bool operator==(const Circle&) const = default;
};
constexpr auto wire_schema(wire::Tag<Circle>) {
  using namespace wire::fields;
  return wire::record("Circle", req("r", &Circle::r));
}
// The kind text of a kind this record does not know; written back as {"kind": text}.
struct Unknown {
  // Has to be spelled out, because declaring the constructor below removes the implicit default
  // one.
  Unknown() = default;
  explicit Unknown(std::string k) : kind(std::move(k)) {}
  std::string kind;
  bool operator==(const Unknown&) const = default;
};
// The order must match the alternatives of both variants below, because writing looks up the text
// by variant index: 0 is Circle and 1 is Inner. A new shape needs the same position in all three
// places, and ahead of Unknown in Tagged.
constexpr std::array<std::string_view, 2> kShapes = {"circle", "inner"};
inline std::size_t shape_index(std::string_view t) {
  for (std::size_t k = 0; k < kShapes.size(); ++k)
    if (kShapes[k] == t) return k;
  return wire::detail::no_kind;
}

// {kind, data} with a fallback, on the one union reader.
struct Tagged {
  // Unknown comes last, at index 2, one past the end of kShapes, so it must be dealt with before
  // that table is indexed.
  std::variant<Circle, Inner, Unknown> value;
  bool operator==(const Tagged&) const = default;
};
struct TaggedUnion {
  using type = Tagged;
  static constexpr std::string_view tag = "kind", content = "data";
  static constexpr std::string_view expected = "a tagged value (map or array)";
  static constexpr wire::ReadRules rules{}, rules_set_aside{};
  // A tag that is not a text never reaches the lookup, so integers and binary data end like an
  // unknown name: no_kind is returned and why is filled in. On success why is left untouched.
  template <class S>
  static std::size_t choose(const wire::detail::TagValue& t, const S&, wire::DecodeError* why) {
    std::size_t k = wire::detail::no_kind;
    if (t.value.kind == wire::Kind::Str) k = shape_index(t.value.bytes);
    if (k == wire::detail::no_kind) *why = wire::invalid_type(t.value, "a known kind");
    return k;
  }
  // Arrays follow the same rule as maps, so the work is passed on.
  template <class S>
  static std::size_t choose_in_array(const wire::detail::TagValue& t, const S& src,
                                     wire::DecodeError* why) {
    return choose(t, src, why);
  }
  static bool is_known_text(std::string_view t) { return shape_index(t) != wire::detail::no_kind; }
  static void dropped(std::string_view, std::string_view) {}
  static wire::DecodeError neither(const wire::DecodeError& known) {
    return wire::DecodeError::with_reason("not a tagged value (", known);
  }
  template <class W>
  static void write(const Tagged& t, W& out) {
    // Handled first because its index has no entry in kShapes. The map has one entry and no data:
    // a kind of square is written as {"kind": "square"}.
    if (const auto* u = std::get_if<Unknown>(&t.value)) {
      out.map(1);
      out.key("kind");
      out.str(u->kind);
      out.end_map();
      return;
    }
    // The count is given before the entries and must match the two keys that follow. A circle of
    // radius 3 becomes {"kind": "circle", "data": {"r": 3}}.
    out.map(2);
    out.key("kind");
    out.str(kShapes[t.value.index()]);
    out.key("data");
    std::visit(
        [&](const auto& v) {
          // std::visit compiles this lambda for each alternative, and Unknown has no schema to
          // write with. The test removes that call at compile time; at run time Unknown has
          // already returned above.
          if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, Unknown>)
            wire::write_value(v, out);
        },
        t.value);
    out.end_map();
  }
};

// {type, ...fields}, on the one union reader; an unknown type fails.
struct Typed {
  std::variant<Circle, Inner> value;
  bool operator==(const Typed&) const = default;
};
struct TypedUnion {
  using type = Typed;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view expected = "a typed value (map or array)";
  static constexpr std::string_view unit_array_length = "1 element";
  static constexpr wire::ReadRules rules{};
  // The same lookup as in TaggedUnion, but on the head of the tag directly. Typed has no
  // alternative for an unknown name, so no_kind always comes with a reason here.
  static std::size_t choose(const wire::Head& tag, wire::DecodeError* why) {
    const std::size_t k =
        tag.kind == wire::Kind::Str ? shape_index(tag.bytes) : wire::detail::no_kind;
    if (k == wire::detail::no_kind) *why = wire::invalid_type(tag, "a known type");
    return k;
  }
  template <class W>
  static void write(const Typed& t, W& out) {
    std::visit(
        [&](const auto& v) {
          // The fields share one map with the type, hence the extra entry. A circle has the single
          // field r, so its map opens with 2 entries and reads {"type": "circle", "r": 3}.
          out.map(1 + wire::record_entry_count(v));
          out.key("type");
          out.str(kShapes[t.value.index()]);
          // Writes the entries without opening a map of their own; write_value would nest a second
          // map where the next key belongs.
          wire::write_record_fields(v, out);
          out.end_map();
        },
        t.value);
  }
};

}  // namespace fuzzrec

namespace tressavo::core::wire {
// Picks the layout with the content under its own key, while Typed below gets the one where the
// fields lie beside the tag.
template <>
struct Codec<fuzzrec::Tagged> : AdjacentUnion<fuzzrec::TaggedUnion> {};
template <>
struct Codec<fuzzrec::Typed> : InternalUnion<fuzzrec::TypedUnion> {};
}  // namespace tressavo::core::wire

namespace fuzzrec {

struct Record {
  Uuid id;
  std::uint64_t seq = 0;
  // The integer fields differ in width and sign on purpose of range: this one holds 0 to 255, seq
  // 64 bits without sign, and signed_n 32 bits with sign.
  std::uint8_t small = 0;
  std::int32_t signed_n = 0;
  Timestamp at;
  std::optional<Timestamp> edited_at;
  std::string body;
  std::optional<std::string> note;
  bool flag = false;
  std::vector<Uuid> ids;
  std::vector<Inner> inner;
  Color color = Color::Red;
  std::optional<Strict> strict;
  std::optional<Any> extra;
  std::vector<Tagged> tagged;
  std::optional<Typed> typed;
  bool operator==(const Record&) const = default;
};
constexpr auto wire_schema(wire::Tag<Record>) {
  using namespace wire::fields;
  // Mixes the ways to declare a field: required, defaulted, optional and flag. ids and tagged
  // carry when_not_empty and inner does not, so defaulted lists appear with and without it, and
  // note is the one field declared with opt_nil instead of opt. color is required although its
  // enum has a fallback.
  return wire::record(
      "Record", req("id", &Record::id), req("seq", &Record::seq), dflt("small", &Record::small),
      dflt("signed_n", &Record::signed_n), req("at", &Record::at),
      opt("edited_at", &Record::edited_at), req("body", &Record::body),
      opt_nil("note", &Record::note), flag("flag", &Record::flag),
      dflt("ids", &Record::ids).when_not_empty(), dflt("inner", &Record::inner),
      req("color", &Record::color), opt("strict", &Record::strict), opt("extra", &Record::extra),
      dflt("tagged", &Record::tagged).when_not_empty(), opt("typed", &Record::typed));
}

}  // namespace fuzzrec
