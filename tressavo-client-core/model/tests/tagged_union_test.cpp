// The one union reader on declarations of its own (the codec fuzz record's unions): both forms,
// the tag before and after the content, on MessagePack bytes and JSON alike.
#include "tressavo/core/model/tagged_union.hpp"

#include <gtest/gtest.h>

#include "codec_fuzz_record.hpp"
#include "codec_test_util.hpp"
#include "tressavo/core/model/card_block.hpp"

namespace {
using namespace codec_test;
using fuzzrec::Circle;
using fuzzrec::Inner;
using fuzzrec::Tagged;
using fuzzrec::Typed;
using fuzzrec::Unknown;

template <class T>
struct UnionCase {
  const char* name;
  std::string json;
  std::optional<T> expected;
  const char* error = nullptr;  // the error text when it does not read
};

// Each case from JSON and from the same value as MessagePack, which reads alike; a value that reads
// writes back and reads again as itself.
template <class T>
void check(const std::vector<UnionCase<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_json = wire::decode_json_text<T>(c.json);
    // Through buffered content, which keeps repeated keys.
    auto content = wire::content_from_json_text(c.json);
    ASSERT_TRUE(content) << content.error();
    wire::MsgpackWriter w;
    wire::write_content(content->root(), w);
    const auto bytes = w.take();
    auto from_msgpack = wire::decode_msgpack<T>(bytes);
    ASSERT_EQ(from_json.has_value(), c.expected.has_value())
        << (from_json ? std::string("read") : from_json.error().message());
    ASSERT_EQ(from_msgpack.has_value(), c.expected.has_value())
        << (from_msgpack ? std::string("read") : from_msgpack.error().message());
    if (!c.expected) {
      EXPECT_EQ(from_json.error().message(), c.error);
      EXPECT_EQ(from_msgpack.error().message(), c.error);
      continue;
    }
    EXPECT_EQ(*from_json, *c.expected);
    EXPECT_EQ(*from_msgpack, *c.expected);
    EXPECT_EQ(wire::decode_msgpack<T>(wire::encode_msgpack(*c.expected)), *c.expected);
  }
}

TEST(TaggedUnion, KindAndData) {
  check<Tagged>({
      {"kind first", R"({"kind":"circle","data":{"r":3}})", Tagged{Circle{3}}},
      {"data first", R"({"data":{"name":"n"},"kind":"inner"})", Tagged{Inner{"n", {}}}},
      {"other keys around", R"({"x":[1,{"y":2}],"data":{"r":1},"z":null,"kind":"circle"})",
       Tagged{Circle{1}}},
      {"array form", R"(["circle",{"r":4}])", Tagged{Circle{4}}},
      {"unknown kind: its data is skipped", R"({"data":[1,2],"kind":"poll"})",
       Tagged{Unknown{"poll"}}},
      {"unknown kind alone", R"({"kind":"poll"})", Tagged{Unknown{"poll"}}},
      {"unknown kind, one-element array", R"(["poll"])", Tagged{Unknown{"poll"}}},
      {"known kind whose data does not read, data first", R"({"data":{"r":"x"},"kind":"circle"})",
       Tagged{Unknown{"circle"}}},
      {"known kind without data", R"({"kind":"circle"})", Tagged{Unknown{"circle"}}},
      {"kind first, data that does not read", R"({"kind":"circle","data":{"r":"x"}})",
       Tagged{Unknown{"circle"}}},
      {"kind first, unknown kind with data", R"({"kind":"poll","data":{"r":1}})",
       Tagged{Unknown{"poll"}}},
      {"kind first, a third key", R"({"kind":"circle","data":{"r":1},"zz":2})",
       Tagged{Circle{1}}},
      // Data before the kind is read as the kind its keys point to, and kept only if the kind
      // agrees: every other case reads as if it had been set aside.
      {"data first, its keys name the kind", R"({"data":{"zz":1,"name":"n"},"kind":"inner"})",
       Tagged{Inner{"n", {}}}},
      {"data first, its keys name another kind", R"({"data":{"r":1},"kind":"inner"})",
       Tagged{Unknown{"inner"}}},
      {"data first, read, then an unknown kind", R"({"data":{"r":1},"kind":"poll"})",
       Tagged{Unknown{"poll"}}},
      {"data first, read, then the kind twice", R"({"data":{"r":1},"kind":"circle","kind":"x"})",
       std::nullopt, "not a tagged value (duplicate field `kind`)"},
      {"data first, read, then a kind not a text", R"({"data":{"r":1},"kind":5})", std::nullopt,
       "not a tagged value (invalid type: integer `5`, expected a known kind)"},
      {"data first as an array", R"({"data":[2],"kind":"circle"})", Tagged{Circle{2}}},
      {"data given twice", R"({"kind":"circle","data":{"r":1},"data":{"r":2}})",
       Tagged{Unknown{"circle"}}},
      {"kind given twice", R"({"kind":"circle","kind":"inner"})", std::nullopt,
       "not a tagged value (duplicate field `kind`)"},
      {"no kind", R"({"data":{"r":1}})", std::nullopt, "not a tagged value (missing field `kind`)"},
      {"kind not a text", R"({"kind":5})", std::nullopt,
       "not a tagged value (invalid type: integer `5`, expected a known kind)"},
      {"array of three", R"(["circle",{"r":1},2])", std::nullopt,
       "not a tagged value (invalid length 3, expected 2 elements [kind, data])"},
      {"neither map nor array", R"("circle")", std::nullopt,
       "not a tagged value (invalid type: string \"circle\", expected a tagged value (map or "
       "array))"},
  });
}

TEST(TaggedUnion, TypeAmongTheFields) {
  check<Typed>({
      {"type first", R"({"type":"circle","r":2})", Typed{Circle{2}}},
      {"type last", R"({"r":2,"type":"circle"})", Typed{Circle{2}}},
      {"type in the middle", R"({"name":"x","type":"inner","delta":-1})", Typed{Inner{"x", -1}}},
      {"array form", R"(["inner","x",null])", Typed{Inner{"x", {}}}},
      {"an unknown key", R"({"type":"circle","zz":[1],"r":2})", Typed{Circle{2}}},
      // The type not first: found when only short scalars come before it, else the map is read
      // as the type its keys point to (a value that is not a short scalar ends the look) and
      // kept only if the type agrees; every other case reads as the general step reads it.
      {"type after a longer value, keys name it", R"({"name":"x","delta":-1000,"type":"inner"})",
       Typed{Inner{"x", -1000}}},
      {"keys name another type", R"({"name":"x","delta":-1000,"type":"circle"})", std::nullopt,
       "missing field `r`"},
      {"keys name a type, type given twice", R"({"name":"x","delta":-1000,"type":"inner",
       "type":"inner"})",
       std::nullopt, "duplicate field `type`"},
      {"keys name a type, no type", R"({"name":"x","delta":-1000})", std::nullopt,
       "missing field `type`"},
      {"keys name a type, type a map", R"({"name":"x","delta":-1000,"type":{}})", std::nullopt,
       "invalid type: map, expected a known type"},
      {"type after a container", R"({"zz":[1],"r":2,"type":"circle"})", Typed{Circle{2}}},
      {"type found after scalars, unknown", R"({"r":2,"type":"hexagon"})", std::nullopt,
       "invalid type: string \"hexagon\", expected a known type"},
      {"type found after scalars, a field bad", R"({"r":"x","type":"circle"})", std::nullopt,
       "invalid type: string \"x\", expected u32"},
      {"type given twice, first", R"({"type":"circle","r":2,"type":"circle"})", std::nullopt,
       "duplicate field `type`"},
      {"type given twice, later", R"({"r":2,"type":"circle","type":"inner"})", std::nullopt,
       "duplicate field `type`"},
      {"no type", R"({"r":2})", std::nullopt, "missing field `type`"},
      {"unknown type", R"({"type":"hexagon"})", std::nullopt,
       "invalid type: string \"hexagon\", expected a known type"},
      {"a field missing", R"({"type":"circle"})", std::nullopt, "missing field `r`"},
      {"type first, a field bad", R"({"type":"circle","r":"x"})", std::nullopt,
       "invalid type: string \"x\", expected u32"},
      {"type first, unknown", R"({"type":"hexagon","r":2})", std::nullopt,
       "invalid type: string \"hexagon\", expected a known type"},
      {"empty array", R"([])", std::nullopt, "missing field `type`"},
  });
}

// The usual form is read in place, and content before its tag is looked at ahead of reading:
// cut anywhere, either fails as a cut does, and never reads past the bytes (the ASan build
// checks the last part).
TEST(TaggedUnion, ContentFirstCutAnywhereFails) {
  auto cuts = [](const std::string& json, auto decode) {
    auto content = wire::content_from_json_text(json);
    ASSERT_TRUE(content) << content.error();
    wire::MsgpackWriter w;
    wire::write_content(content->root(), w);
    const auto bytes = w.take();
    ASSERT_TRUE(decode(std::span<const std::uint8_t>(bytes)));
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      SCOPED_TRACE(n);
      const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + n);
      EXPECT_FALSE(decode(std::span<const std::uint8_t>(cut)));
    }
  };
  for (const char* json :
       {R"({"data":{"zz":1,"name":"n"},"kind":"inner"})", R"({"data":{"r":1},"kind":"inner"})",
        R"({"kind":"circle","data":{"r":3}})"}) {
    SCOPED_TRACE(json);
    cuts(json, [](std::span<const std::uint8_t> b) { return wire::decode_msgpack<Tagged>(b); });
  }
  for (const char* json : {R"({"name":"xyz","delta":-1000,"type":"inner"})",
                           R"({"r":2,"type":"circle"})", R"({"zz":"abc","r":2,"type":"circle"})",
                           R"({"type":"circle","r":2})"}) {
    SCOPED_TRACE(json);
    cuts(json, [](std::span<const std::uint8_t> b) { return wire::decode_msgpack<Typed>(b); });
  }
}

// MessagePack keys may be arrays or maps: such a key names nothing and is passed over whole,
// so its value and what follows read where they stand.
TEST(TaggedUnion, ContainerKeysArePassedOverWhole) {
  using tressavo::core::model::CardBlock;
  // {"type": "divider", {1: 2}: nil} and {"type": "poll", [1, 2]: 3}, then a byte after each.
  for (const char* bytes : {"82 a4 74797065 a7 64697669646572 81 01 02 c0 2a",
                            "82 a4 74797065 a4 706f6c6c 92 01 02 03 2a"}) {
    SCOPED_TRACE(bytes);
    auto b = hex(bytes);
    wire::MsgpackReader r(b);
    auto block = wire::read_value<CardBlock>(r);
    ASSERT_TRUE(block) << block.error();
    EXPECT_EQ(r.remaining(), 1u);
  }
  // A {kind, data} value refuses such a key, after reading past it.
  auto b = hex("82 81 01 02 c0 a4 6b696e64 a6 636972636c65");
  EXPECT_EQ(error_of(wire::decode_msgpack<Tagged>(b)),
            "not a tagged value (invalid type: map, expected field identifier)");
}

}  // namespace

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
    EXPECT_TRUE(r) << f << ": " << (r ? "" : r.error().message());
  }
  for (const char* f : {"record.json", "array.json", "unions.json"}) {
    auto s = slurp(dir + "json_fuzz/" + f);
    ASSERT_FALSE(s.empty()) << f;
    auto r = tressavo::core::wire::decode_json_text<fuzzrec::Record>(s);
    EXPECT_TRUE(r) << f << ": " << (r ? "" : r.error().message());
  }
}
}  // namespace
