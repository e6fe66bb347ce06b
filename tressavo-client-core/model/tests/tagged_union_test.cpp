// Enums with data in the single-key, internally tagged, adjacently tagged and untagged forms,
// with and without a fallback, from MessagePack, buffered content and JSON.
#include "tressavo/core/model/union_codec.hpp"

#include <gtest/gtest.h>

#include "codec_test_util.hpp"

namespace uniontest {
using namespace codec_test;

struct Circle {
  std::uint32_t r = 0;
  bool operator==(const Circle&) const = default;
};
constexpr auto wire_schema(wire::Tag<Circle>) {
  using namespace wire::fields;
  return wire::record("Circle", req("r", &Circle::r));
}
struct Square {
  std::uint32_t side = 0;
  std::optional<std::string> label;
  bool operator==(const Square&) const = default;
};
constexpr auto wire_schema(wire::Tag<Square>) {
  using namespace wire::fields;
  return wire::record("Square", req("side", &Square::side), opt("label", &Square::label));
}
struct Dot {
  bool operator==(const Dot&) const = default;
};
constexpr auto wire_schema(wire::Tag<Dot>) { return wire::record<Dot>("Dot"); }
struct Other {
  std::string kind;  // the tag text it was read from
  bool operator==(const Other&) const = default;
};
constexpr auto wire_schema(wire::Tag<Other>) { return wire::record<Other>("Other"); }

using Inner = std::variant<Circle, Square, Dot>;
constexpr auto wire_union(wire::Tag<Inner>) {
  return wire::internally_tagged<Inner>("Inner", "type", wire::alt<Circle>("circle"),
                                        wire::alt<Square>("square"), wire::alt<Dot>("dot"));
}
using Adj = std::variant<Circle, Dot, Other>;
constexpr auto wire_union(wire::Tag<Adj>) {
  return wire::adjacently_tagged<Adj>("Adj", "kind", "data", wire::alt<Circle>("circle"),
                                      wire::alt<Dot>("dot"), wire::alt<Other>("other"))
      .with_fallback<Other>();
}
using Single = std::variant<Circle, Square>;
constexpr auto wire_union(wire::Tag<Single>) {
  return wire::single_key<Single>("Single", wire::alt<Circle>("circle"),
                                  wire::alt<Square>("square"));
}

template <class T>
std::string round(const T& v) {
  auto bytes = wire::encode_msgpack(v);
  auto back = wire::decode_msgpack<T>(bytes);
  if (!back) return "error: " + back.error().message;
  if (!(*back == v)) return "differs";
  return wire::encode_json_text(v);
}

TEST(Unions, InternallyTagged) {
  EXPECT_EQ(round(Inner{Square{3, "x"}}), R"({"type":"square","side":3,"label":"x"})");
  EXPECT_EQ(round(Inner{Dot{}}), R"({"type":"dot"})");
  // The tag may come last; a missing or repeated tag fails; unknown tags fail without fallback.
  EXPECT_EQ(wire::decode_json_text<Inner>(R"({"r":2,"type":"circle"})"), Inner{Circle{2}});
  // The variant's fields by position; the tag is not a field and takes no position.
  EXPECT_EQ(wire::decode_msgpack<Inner>(hex("82 00 05 a4 74 79 70 65 a6 63 69 72 63 6c 65")),
            Inner{Circle{5}});
  EXPECT_EQ(error_of(wire::decode_json_text<Inner>(R"({"r":2})")), "missing field `type`");
  EXPECT_EQ(error_of(wire::decode_json_text<Inner>(R"({"type":"dot","type":"dot"})")),
            "duplicate field `type`");
  EXPECT_EQ(error_of(wire::decode_json_text<Inner>(R"({"type":"hexagon"})")),
            "unknown variant `hexagon`, expected one of `circle`, `square`, `dot`");
  EXPECT_EQ(error_of(wire::decode_json_text<Inner>(R"({"type":"circle"})")), "missing field `r`");
  EXPECT_EQ(error_of(wire::decode_json_text<Inner>(R"("circle")")),
            "invalid type: string \"circle\", expected enum Inner");
}

TEST(Unions, AdjacentlyTaggedWithFallback) {
  EXPECT_EQ(round(Adj{Circle{7}}), R"({"kind":"circle","data":{"r":7}})");
  EXPECT_EQ(round(Adj{Dot{}}), R"({"kind":"dot"})");
  EXPECT_EQ(wire::decode_json_text<Adj>(R"({"data":{"r":1},"kind":"circle"})"), Adj{Circle{1}});
  EXPECT_EQ(wire::decode_json_text<Adj>(R"(["circle",{"r":4}])"), Adj{Circle{4}});
  // An unknown kind falls back and keeps its text; its data is not read.
  EXPECT_EQ(wire::decode_json_text<Adj>(R"({"kind":"poll","data":[1,2]})"), Adj{Other{"poll"}});
  EXPECT_EQ(error_of(wire::decode_json_text<Adj>(R"({"kind":"circle"})")), "missing field `data`");
  EXPECT_EQ(error_of(wire::decode_json_text<Adj>(R"({"data":{}})")), "missing field `kind`");
  EXPECT_EQ(error_of(wire::decode_json_text<Adj>(R"({"kind":"dot","kind":"dot"})")),
            "duplicate field `kind`");
  EXPECT_EQ(error_of(wire::decode_json_text<Adj>(R"({"kind":5})")),
            "invalid type: integer `5`, expected a variant name");
  // Binary data stands for the tag text in MessagePack.
  EXPECT_EQ(wire::decode_msgpack<Adj>(hex("81 a4 6b 69 6e 64 c4 03 64 6f 74")), Adj{Dot{}});
}

TEST(Unions, SingleKey) {
  EXPECT_EQ(round(Single{Square{2, std::nullopt}}), R"({"square":{"side":2}})");
  EXPECT_EQ(error_of(wire::decode_json_text<Single>(R"({})")),
            "invalid length 0, expected a map of one entry");
  EXPECT_EQ(error_of(wire::decode_json_text<Single>(R"({"circle":{"r":1},"square":{"side":1}})")),
            "invalid length 2, expected a map of one entry");
  EXPECT_EQ(error_of(wire::decode_json_text<Single>(R"({"oval":{}})")),
            "unknown variant `oval`, expected one of `circle`, `square`");
}

}  // namespace uniontest

// Untagged: the first alternative that reads wins.
namespace uniontest2 {
using namespace codec_test;
using uniontest::Circle;
using uniontest::Square;
struct Num {
  std::uint64_t n = 0;
  bool operator==(const Num&) const = default;
};
inline wire::Result<Num> wire_read(wire::Tag<Num>, wire::ContentRef v) {
  auto n = wire::decode_content<std::uint64_t>(v);
  if (!n) return std::unexpected(n.error());
  return Num{*n};
}
template <class W>
void wire_write(const Num& n, W& out) {
  out.uint(n.n);
}
using Any = std::variant<Num, Square, Circle>;
constexpr auto wire_union(wire::Tag<Any>) {
  return wire::untagged<Any>("Any", wire::alt<Num>("num"), wire::alt<Square>("square"),
                             wire::alt<Circle>("circle"));
}

TEST(Unions, Untagged) {
  EXPECT_EQ(wire::decode_json_text<Any>("5"), Any{Num{5}});
  EXPECT_EQ(wire::decode_json_text<Any>(R"({"r":1})"), Any{Circle{1}});
  EXPECT_EQ(wire::decode_json_text<Any>(R"({"side":1,"r":1})"), (Any{Square{1, std::nullopt}}));
  EXPECT_EQ(error_of(wire::decode_json_text<Any>("true")),
            "data did not match any variant of untagged enum Any");
  EXPECT_EQ(wire::encode_json_text(Any{Circle{3}}), R"({"r":3})");
  auto b = wire::encode_msgpack(Any{Num{9}});
  EXPECT_EQ(wire::decode_msgpack<Any>(b), Any{Num{9}});
}
}  // namespace uniontest2

// The fuzz targets' seeds must decode, or the fuzzers would start from failures only.
#include <fstream>
#include <iterator>

#include "codec_fuzz_record.hpp"

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
TEST(FuzzSeeds, RecordSeedsDecode) {
  const std::string dir = std::string(TRESSAVO_SOURCE_DIR) + "/fuzz/corpus/";
  for (const char* f : {"record_map", "record_array", "record_positions", "unions"}) {
    auto s = slurp(dir + "msgpack_fuzz/" + f);
    ASSERT_FALSE(s.empty()) << f;
    std::vector<std::uint8_t> b(s.begin(), s.end());
    auto r = tressavo::core::wire::decode_msgpack<fuzzrec::Record>(b);
    EXPECT_TRUE(r) << f << ": " << (r ? "" : r.error().message);
  }
  for (const char* f : {"record.json", "array.json", "unions.json"}) {
    auto s = slurp(dir + "json_fuzz/" + f);
    ASSERT_FALSE(s.empty()) << f;
    auto r = tressavo::core::wire::decode_json_text<fuzzrec::Record>(s);
    EXPECT_TRUE(r) << f << ": " << (r ? "" : r.error().message);
  }
}
}  // namespace
