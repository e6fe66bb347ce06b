// Byte-level MessagePack: shortest forms on writing, every form on reading, the nesting
// budget, UTF-8 of str, truncation; an independent decoder checks the writer's bytes.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "codec_test_util.hpp"

namespace {
using namespace codec_test;

struct WriteCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::string want;
};

template <class F>
std::vector<std::uint8_t> written(F f) {
  wire::MsgpackWriter w;
  f(w);
  return w.take();
}

TEST(MsgpackWriter, ShortestForms) {
  using W = wire::MsgpackWriter;
  const std::vector<WriteCase> cases = {
      {"5", written([](W& w) { w.sint(5); }), "05"},
      {"127", written([](W& w) { w.sint(127); }), "7f"},
      {"128", written([](W& w) { w.sint(128); }), "cc 80"},
      {"200", written([](W& w) { w.sint(200); }), "cc c8"},
      {"255", written([](W& w) { w.uint(255); }), "cc ff"},
      {"256", written([](W& w) { w.uint(256); }), "cd 01 00"},
      {"65535", written([](W& w) { w.uint(65535); }), "cd ff ff"},
      {"65536", written([](W& w) { w.uint(65536); }), "ce 00 01 00 00"},
      {"2^32-1", written([](W& w) { w.uint(4294967295u); }), "ce ff ff ff ff"},
      {"2^32", written([](W& w) { w.sint(4294967296); }), "cf 00 00 00 01 00 00 00 00"},
      {"-1", written([](W& w) { w.sint(-1); }), "ff"},
      {"-32", written([](W& w) { w.sint(-32); }), "e0"},
      {"-33", written([](W& w) { w.sint(-33); }), "d0 df"},
      {"-128", written([](W& w) { w.sint(-128); }), "d0 80"},
      {"-129", written([](W& w) { w.sint(-129); }), "d1 ff 7f"},
      {"-32768", written([](W& w) { w.sint(-32768); }), "d1 80 00"},
      {"-32769", written([](W& w) { w.sint(-32769); }), "d2 ff ff 7f ff"},
      {"-2^31", written([](W& w) { w.sint(std::numeric_limits<std::int32_t>::min()); }),
       "d2 80 00 00 00"},
      {"-2^31-1", written([](W& w) { w.sint(-2147483649LL); }), "d3 ff ff ff ff 7f ff ff ff"},
      {"2024 timestamp",
       written([](W& w) { wire::write_value(Timestamp{1'704'067'200'000'000}, w); }),
       "cf 00 06 0d d7 10 21 20 00"},
      {"false true nil", written([](W& w) {
         w.boolean(false);
         w.boolean(true);
         w.nil();
       }),
       "c2 c3 c0"},
      {"str 31", written([](W& w) { w.str(std::string(31, 'x')); }),
       "bf" + std::string(31 * 3, ' ')},
      {"empty list", written([](W& w) { wire::write_value(std::vector<int>{}, w); }), "90"},
      {"array 15", written([](W& w) { w.array(15); }), "9f"},
      {"array 16", written([](W& w) { w.array(16); }), "dc 00 10"},
      {"array 65536", written([](W& w) { w.array(65536); }), "dd 00 01 00 00"},
      {"map 15", written([](W& w) { w.map(15); }), "8f"},
      {"map 16", written([](W& w) { w.map(16); }), "de 00 10"},
      {"id", written([](W& w) { wire::write_value(SAMPLE_ID, w); }),
       "c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"},
  };
  for (const auto& c : cases) {
    if (std::string(c.what) == "str 31") {
      ASSERT_EQ(c.bytes.size(), 32u);
      EXPECT_EQ(c.bytes[0], 0xbf);
      continue;
    }
    EXPECT_EQ(to_hex(c.bytes), c.want) << c.what;
  }
}

TEST(MsgpackWriter, TextAndBinaryHeaders) {
  struct Case {
    std::size_t n;
    std::string str_head, bin_head;
  };
  const Case cases[] = {{0, "a0", "c4 00"},
                        {31, "bf", "c4 1f"},
                        {32, "d9 20", "c4 20"},
                        {255, "d9 ff", "c4 ff"},
                        {256, "da 01 00", "c5 01 00"},
                        {65535, "da ff ff", "c5 ff ff"},
                        {65536, "db 00 01 00 00", "c6 00 01 00 00"}};
  for (const auto& c : cases) {
    std::string s(c.n, 'a');
    std::vector<std::uint8_t> b(c.n, 1);
    auto sb = written([&](wire::MsgpackWriter& w) { w.str(s); });
    auto bb = written([&](wire::MsgpackWriter& w) { w.bin(b); });
    auto sh = hex(c.str_head), bh = hex(c.bin_head);
    EXPECT_EQ(std::vector(sb.begin(), sb.begin() + sh.size()), sh) << c.n;
    EXPECT_EQ(sb.size(), sh.size() + c.n);
    EXPECT_EQ(std::vector(bb.begin(), bb.begin() + bh.size()), bh) << c.n;
  }
}

struct ReadCase {
  const char* hex;
  std::string want;  // the value, or the error text
};

template <class T>
std::string read_as(const std::vector<std::uint8_t>& b) {
  auto r = wire::decode_msgpack<T>(b);
  if (!r) return "error: " + r.error().message();
  return std::to_string(*r);
}

TEST(MsgpackReader, IntegerFormsAndRanges) {
  const ReadCase u64_cases[] = {
      {"05", "5"},
      {"cc c8", "200"},
      {"cd ff ff", "65535"},
      {"ce 00 01 00 00", "65536"},
      {"cf ff ff ff ff ff ff ff ff", "18446744073709551615"},
      {"d0 05", "5"},  // a signed form holding a non-negative value
      {"d3 00 00 00 00 00 00 00 07", "7"},
      {"ff", "error: invalid value: integer `-1`, expected u64"},
      {"d0 df", "error: invalid value: integer `-33`, expected u64"},
      {"cb 3f f0 00 00 00 00 00 00", "error: invalid type: floating point `1`, expected u64"},
      {"c0", "error: invalid type: null, expected u64"},
      {"a1 31", "error: invalid type: string \"1\", expected u64"},
      {"cd 01", "error: unexpected end of input"},
      {"c1", "error: invalid MessagePack byte 0xc1"},
      {"05 05", "error: trailing bytes after the value"},
  };
  for (const auto& c : u64_cases) EXPECT_EQ(read_as<std::uint64_t>(hex(c.hex)), c.want) << c.hex;

  const ReadCase narrow_cases[] = {
      {"cc ff", "255"},
      {"cd 01 00", "error: invalid value: integer `256`, expected u8"},
      {"d1 ff 00", "error: invalid value: integer `-256`, expected u8"},
  };
  for (const auto& c : narrow_cases) {
    auto r = wire::decode_msgpack<std::uint8_t>(hex(c.hex));
    EXPECT_EQ(r ? std::to_string(*r) : "error: " + r.error().message(), c.want) << c.hex;
  }
  const ReadCase i64_cases[] = {
      {"ff", "-1"},
      {"d0 df", "-33"},
      {"d2 80 00 00 00", "-2147483648"},
      {"cf 7f ff ff ff ff ff ff ff", "9223372036854775807"},
      {"cf 80 00 00 00 00 00 00 00",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& c : i64_cases) EXPECT_EQ(read_as<std::int64_t>(hex(c.hex)), c.want) << c.hex;
  EXPECT_EQ(read_as<std::int32_t>(hex("ce 80 00 00 00")),
            "error: invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(read_as<std::uint32_t>(hex("cf 00 00 00 01 00 00 00 00")),
            "error: invalid value: integer `4294967296`, expected u32");
}

TEST(MsgpackReader, StrMustBeValidUtf8) {
  struct Case {
    const char* hex;
    bool ok;
  };
  const Case cases[] = {
      {"a2 c3 a9", true},         // é
      {"a4 f0 9f 98 80", true},   // U+1F600
      {"a3 ef bf bf", true},      // U+FFFF
      {"a2 c0 80", false},        // overlong NUL
      {"a3 e0 80 80", false},     // overlong 3-byte
      {"a4 f0 80 80 80", false},  // overlong 4-byte
      {"a3 ed a0 80", false},     // surrogate U+D800
      {"a3 ed bf bf", false},     // surrogate U+DFFF
      {"a4 f4 90 80 80", false},  // above U+10FFFF
      {"a1 80", false},           // lone continuation byte
      {"a2 e2 82", false},        // cut short
      {"a1 ff", false},
  };
  for (const auto& c : cases) {
    auto r = wire::decode_msgpack<std::string>(hex(c.hex));
    EXPECT_EQ(r.has_value(), c.ok) << c.hex;
    if (!c.ok) {
      EXPECT_EQ(error_of(r), "invalid UTF-8 in a string") << c.hex;
    }
  }
  // Binary data stands for text when it is valid UTF-8.
  EXPECT_EQ(*wire::decode_msgpack<std::string>(hex("c4 02 68 69")), "hi");
  EXPECT_FALSE(wire::decode_msgpack<std::string>(hex("c4 02 c0 80")));
}

std::vector<std::uint8_t> nested_arrays(int levels) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(levels), 0x91);
  b.push_back(0xc0);
  return b;
}

TEST(MsgpackReader, NestingBudget) {
  // 31 nested levels read, 32 fail, whether buffered, skipped or read as a typed value.
  EXPECT_TRUE(wire::content_from_msgpack(nested_arrays(31)));
  EXPECT_EQ(error_of(wire::content_from_msgpack(nested_arrays(32))), "depth limit exceeded");

  auto b31 = nested_arrays(31), b32 = nested_arrays(32);
  wire::MsgpackReader ok(b31);
  EXPECT_TRUE(ok.skip());
  EXPECT_TRUE(ok.at_end());
  wire::MsgpackReader deep(b32);
  EXPECT_FALSE(deep.skip());

  // An unknown key's value is skipped under the same budget (the record is level 1).
  auto with_unknown = [](int levels) {
    auto b = hex("81 a1 7a");
    auto n = nested_arrays(levels);
    b.insert(b.end(), n.begin(), n.end());
    return b;
  };
  EXPECT_TRUE(wire::content_from_msgpack(with_unknown(30)));
  EXPECT_FALSE(wire::content_from_msgpack(with_unknown(31)));

  // The budget is a parameter.
  EXPECT_TRUE(wire::content_from_msgpack(nested_arrays(3), 4));
  EXPECT_FALSE(wire::content_from_msgpack(nested_arrays(4), 4));
  using Deep = std::vector<std::vector<std::vector<int>>>;
  EXPECT_TRUE(wire::decode_msgpack<Deep>(hex("91 91 91 01"), 4));
  EXPECT_FALSE(wire::decode_msgpack<Deep>(hex("91 91 91 01"), 3));

  // A hostile length with nothing behind it fails without allocating for it.
  EXPECT_FALSE(wire::content_from_msgpack(hex("dd ff ff ff ff")));
  EXPECT_FALSE(wire::decode_msgpack<std::vector<int>>(hex("dd ff ff ff ff 01")));
}

// A skip of content to be read again keeps where its containers end; a later skip of one of
// them must land where a walk of the bytes lands, fail where a walk fails, and take nothing from
// a failed skip.
TEST(MsgpackReader, SkipToReadAgainAgreesWithAWalk) {
  // {"a": [1, {"b": [2, 3]}, "x"], "c": {"d": {"e": 1}}, "f": 4} and a trailing 5.
  const auto bytes =
      hex("83 a1 61 93 01 81 a1 62 92 02 03 a1 78 a1 63 81 a1 64 81 a1 65 01 a1 66 04 05");
  // Each container's position and the nesting budget left at its head.
  const std::vector<std::pair<std::size_t, unsigned>> containers = {{0, 32}, {3, 31},  {5, 30},
                                                                    {8, 29}, {15, 31}, {18, 30}};
  auto walked = [&](std::size_t at, unsigned depth) {
    wire::MsgpackReader r(bytes);
    r.seek(bytes.data() + at, depth);
    auto s = r.skip();
    return s ? static_cast<long>(r.position() - bytes.data()) : -1L;
  };
  wire::MsgpackReader r(bytes);
  ASSERT_TRUE(r.skip_to_read_again());
  EXPECT_EQ(r.position() - bytes.data(), 25);
  for (int pass = 0; pass < 2; ++pass) {
    // Twice over, so also backwards, as a union reading its content again does.
    for (auto [at, depth] : containers) {
      r.seek(bytes.data() + at, depth);
      ASSERT_TRUE(r.skip()) << at;
      EXPECT_EQ(r.position() - bytes.data(), walked(at, depth)) << at;
      EXPECT_EQ(r.depth_left(), depth) << at;
    }
  }
  // With less budget left than the first skip had, the nesting counts again.
  r.seek(bytes.data() + 15, 2);
  EXPECT_FALSE(r.skip());
  EXPECT_EQ(walked(15, 2), -1);

  // A truncated value: the failed skip keeps nothing, so a skip of an inner container that the
  // bytes do hold walks it.
  const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 20);
  wire::MsgpackReader t(cut);
  EXPECT_EQ(error_of(t.skip_to_read_again()), "unexpected end of input");
  t.seek(cut.data() + 3, 31);
  ASSERT_TRUE(t.skip());
  EXPECT_EQ(t.position() - cut.data(), 13);
  t.seek(cut.data() + 15, 31);
  EXPECT_FALSE(t.skip());
}

TEST(MsgpackReader, ContentKeepsKindWidthOrderAndDuplicates) {
  auto c = wire::content_from_msgpack(
      hex("84 a1 61 cd 00 05 a1 61 d0 05 00 ca 3f 80 00 00 c4 01 ff c0"));
  ASSERT_TRUE(c);
  std::vector<std::string> seen;
  for (auto [k, v] : c->root().entries())
    seen.push_back(k.describe() + "=" + v.describe() + "/" + std::to_string(v.width()));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"string \"a\"=integer `5`/2", "string \"a\"=integer `5`/1",
                                      "integer `0`=floating point `1`/4", "byte array=null/0"}));
}

// Buffered content writes back what it holds: an ext value keeps its type and bytes in every
// length form, and stays distinct from binary data.
TEST(MsgpackWriter, ContentKeepsExtValues) {
  for (const char* bytes : {"d4 05 2a", "d5 ff 01 02", "d6 01 01 02 03 04",
                            "d8 7f 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
                            "c7 03 02 61 62 63", "c7 00 09", "92 c4 01 2a d4 01 2a"}) {
    SCOPED_TRACE(bytes);
    auto c = wire::content_from_msgpack(hex(bytes));
    ASSERT_TRUE(c);
    EXPECT_EQ(wire::encode_msgpack(*c), hex(bytes));
  }
}

// nlohmann's MessagePack reader, written by others, must read our bytes as the same value.
TEST(MsgpackWriter, IndependentDecoderAgrees) {
  auto bytes = wire::encode_msgpack(sample());
  auto j = nlohmann::json::from_msgpack(bytes);
  EXPECT_EQ(j["id"].get_binary(), nlohmann::json::binary_t(std::vector<std::uint8_t>(
                                      SAMPLE_ID.bytes.begin(), SAMPLE_ID.bytes.end())));
  EXPECT_EQ(j["seq"], 300);
  EXPECT_EQ(j["title"], "hi");
  EXPECT_EQ(j["unread"], true);
  EXPECT_EQ(j["tags"], nlohmann::json::array({"a"}));
  EXPECT_EQ(j["mode"], "bold");
  EXPECT_EQ(j["at"], 1'700'000'000'123'456);
  EXPECT_TRUE(j["count"].is_null());
  EXPECT_EQ(j.size(), 8u);

  // Every integer boundary, both signs, and the text and list headers.
  std::vector<std::int64_t> ints = {0,
                                    127,
                                    128,
                                    255,
                                    256,
                                    65535,
                                    65536,
                                    4294967295LL,
                                    4294967296LL,
                                    -1,
                                    -32,
                                    -33,
                                    -128,
                                    -129,
                                    -32768,
                                    -32769,
                                    -2147483648LL,
                                    -2147483649LL,
                                    std::numeric_limits<std::int64_t>::min()};
  auto b = wire::encode_msgpack(ints);
  auto back = nlohmann::json::from_msgpack(b);
  ASSERT_EQ(back.size(), ints.size());
  for (std::size_t k = 0; k < ints.size(); ++k) EXPECT_EQ(back[k].get<std::int64_t>(), ints[k]);
  std::vector<std::string> texts = {std::string(31, 'x'), std::string(32, 'y'),
                                    std::string(256, 'z'), std::string(65536, 'w')};
  auto tb = wire::encode_msgpack(texts);
  EXPECT_EQ(nlohmann::json::from_msgpack(tb).get<std::vector<std::string>>(), texts);
  std::vector<int> many(70000, 1);
  EXPECT_EQ(nlohmann::json::from_msgpack(wire::encode_msgpack(many)).size(), 70000u);
}

}  // namespace
