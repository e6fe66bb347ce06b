#pragma once
// A record that touches every kind of field the codec knows, shared by the codec fuzz targets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/union_codec.hpp"

namespace fuzzrec {
namespace wire = tressavo::core::wire;
using tressavo::common::Timestamp;
using tressavo::common::Uuid;

enum class Color { Red, Green, Other };
constexpr auto wire_enum(wire::Tag<Color>) {
  return wire::enum_spec<Color>(
             "Color", {{Color::Red, "red"}, {Color::Green, "green"}, {Color::Other, "other"}})
      .with_fallback(Color::Other);
}
enum class Strict { One, Two };
constexpr auto wire_enum(wire::Tag<Strict>) {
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
  bool operator==(const Any& o) const {
    return wire::encode_msgpack(value) == wire::encode_msgpack(o.value);
  }
};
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
// Keeps nothing of what it was read from, so it writes back as {"kind": "unknown"}.
struct Unknown {
  bool operator==(const Unknown&) const = default;
};
constexpr auto wire_schema(wire::Tag<Unknown>) { return wire::record<Unknown>("Unknown"); }
using Tagged = std::variant<Circle, Inner, Unknown>;
constexpr auto wire_union(wire::Tag<Tagged>) {
  return wire::adjacently_tagged<Tagged>("Tagged", "kind", "data", wire::alt<Circle>("circle"),
                                         wire::alt<Inner>("inner"), wire::alt<Unknown>("unknown"))
      .with_fallback<Unknown>();
}
using Typed = std::variant<Circle, Inner>;
constexpr auto wire_union(wire::Tag<Typed>) {
  return wire::internally_tagged<Typed>("Typed", "type", wire::alt<Circle>("circle"),
                                        wire::alt<Inner>("inner"));
}

struct Record {
  Uuid id;
  std::uint64_t seq = 0;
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
