/*
 * Checks how card blocks, and the buttons, images and fields inside them, are read from JSON and
 * MessagePack and written back. check_blocks takes a table of JSON inputs and sends each one that
 * reads through JSON writing, MessagePack writing and MessagePack reading, so a single row pins
 * down the whole round trip. Inputs that JSON cannot express, such as integer map keys and binary
 * data, start from hex bytes in a separate table. The remaining tests cover lists of blocks and
 * the smaller records on their own.
 */
#include "tressavo/core/model/card_block.hpp"

#include <gtest/gtest.h>

#include "message_test_support.hpp"
#include "tressavo/core/model/card_element.hpp"

namespace tressavo::core::model {
namespace {

using testing::expect_json_cases;
using testing::hex;
using testing::read_json;
using B = CardBlock;
using common::Timestamp;

// Reads a block from JSON and writes it back as JSON text and as MessagePack, whose keys must
// agree with the JSON text.
struct BlockCase {
  // Added to each assertion message, since all rows of a table share the same source lines and
  // could not be told apart otherwise.
  const char* name;
  std::string json;
  std::optional<B> expected;  // nullopt: the block does not read
  // Stays empty in rows that must not read, because check_blocks moves on to the next row before
  // looking at it.
  std::string written = "";   // JSON text written back (when it reads)
};

// Runs each row through read, write, write as MessagePack and read again. A failed ASSERT returns
// from this helper and skips the rows after it, while a failed EXPECT lets the loop go on.
void check_blocks(const std::vector<BlockCase>& cases) {
  for (const auto& c : cases) {
    auto r = decode_json_text<B>(c.json);
    // Both sides must agree on whether there is a value before either is dereferenced below;
    // without this stop, a row that reads unexpectedly would dereference an empty expected.
    ASSERT_EQ(r.has_value(), c.expected.has_value())
        << c.name << ": " << (r ? std::string("read") : r.error().message());
    if (!r) continue;
    EXPECT_EQ(*r, *c.expected) << c.name;
    // Comparing the text, and not just the value, fixes the order of the keys and shows that
    // absent parts are left out instead of being written as null.
    EXPECT_EQ(encode_json_text(*r), c.written) << c.name;
    auto bytes = encode_msgpack(*r);
    // The bytes are checked for their keys alone; the values are covered by decoding them again
    // and comparing with the first result.
    EXPECT_EQ(testing::msgpack_keys(bytes), testing::json_keys(c.written)) << c.name;
    auto back = decode_msgpack<B>(bytes);
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(*back, *r) << c.name;
  }
}

// The type may come anywhere in the map, as a text or as an integer. Integer 4 selects context and
// 9 falls back to unknown, yet -1, 1.5 and null are refused outright. An unknown type loses its
// other entries, so a poll is written back as a bare unknown. A plain number for a time counts
// microseconds: 1000000 is one second after the epoch, and 253402300800000000 is the first instant
// of year 10000, which no longer reads.
TEST(CardBlock, MapForms) {
  check_blocks({
      {"unknown type drops its entries", "{\"type\":\"poll\",\"question\":\"?\",\"options\":[1]}",
       B{B::Unknown{}}, "{\"type\":\"unknown\"}"},
      {"the text unknown", "{\"type\":\"unknown\"}", B{B::Unknown{}}, "{\"type\":\"unknown\"}"},
      {"type in capitals", "{\"type\":\"HEADER\",\"text\":\"x\"}", B{B::Unknown{}},
       "{\"type\":\"unknown\"}"},
      {"header", "{\"type\":\"header\",\"text\":\"Deploy\"}", B{B::Header{"Deploy"}},
       "{\"type\":\"header\",\"text\":\"Deploy\"}"},
      {"type last", "{\"text\":\"Deploy\",\"type\":\"header\"}", B{B::Header{"Deploy"}},
       "{\"type\":\"header\",\"text\":\"Deploy\"}"},
      {"text with nil parts",
       "{\"type\":\"text\",\"text\":\"t\",\"image\":null,\"button\":null,\"block_id\":null}",
       B{B::Text{"t", {}, {}, {}}}, "{\"type\":\"text\",\"text\":\"t\"}"},
      {"text with everything",
       "{\"block_id\":\"b1\",\"type\":\"text\",\"button\":{\"text\":\"Go\"},\"text\":\"t\","
       "\"image\":{\"src\":\"s\",\"alt\":\"a\"}}",
       B{B::Text{"t", CardImage{"s", "a"}, CardButton{"Go", {}, {}, {}, {}}, "b1"}},
       "{\"type\":\"text\",\"text\":\"t\",\"image\":{\"src\":\"s\",\"alt\":\"a\"},\"button\":{"
       "\"text\":\"Go\"},\"block_id\":\"b1\"}"},
      {"empty fields", "{\"type\":\"fields\",\"fields\":[]}", B{B::Fields{}},
       "{\"type\":\"fields\",\"fields\":[]}"},
      {"context with text time",
       "{\"type\":\"context\",\"text\":\"c\",\"time\":\"1970-01-01T00:00:01Z\"}",
       B{B::Context{"c", Timestamp{1'000'000}}},
       "{\"type\":\"context\",\"text\":\"c\",\"time\":\"1970-01-01T00:00:01Z\"}"},
      {"context with micros", "{\"type\":\"context\",\"text\":\"c\",\"time\":1000000}",
       B{B::Context{"c", Timestamp{1'000'000}}},
       "{\"type\":\"context\",\"text\":\"c\",\"time\":\"1970-01-01T00:00:01Z\"}"},
      {"context without time", "{\"type\":\"context\",\"text\":\"c\"}", B{B::Context{"c", {}}},
       "{\"type\":\"context\",\"text\":\"c\"}"},
      {"divider with extra entries", "{\"type\":\"divider\",\"text\":\"x\",\"n\":1}",
       B{B::Divider{}}, "{\"type\":\"divider\"}"},
      {"integer tag 4", "{\"type\":4,\"text\":\"c\"}", B{B::Context{"c", {}}},
       "{\"type\":\"context\",\"text\":\"c\"}"},
      {"integer tag 9", "{\"type\":9,\"text\":\"c\"}", B{B::Unknown{}}, "{\"type\":\"unknown\"}"},
      {"actions without buttons", "{\"type\":\"actions\",\"buttons\":[]}", B{B::Actions{}},
       "{\"type\":\"actions\",\"buttons\":[]}"},
      {"image without title", "{\"type\":\"image\",\"image\":{\"alt\":\"a\",\"src\":\"s\"}}",
       B{B::Image{{"s", "a"}, {}}}, "{\"type\":\"image\",\"image\":{\"src\":\"s\",\"alt\":\"a\"}}"},
      {"no type", "{\"text\":\"x\"}", std::nullopt},
      {"negative tag", "{\"type\":-1}", std::nullopt},
      {"fractional tag", "{\"type\":1.5}", std::nullopt},
      {"nil tag", "{\"type\":null}", std::nullopt},
      {"header without text", "{\"type\":\"header\"}", std::nullopt},
      {"fields without fields", "{\"type\":\"fields\"}", std::nullopt},
      {"time past year 9999", "{\"type\":\"context\",\"text\":\"c\",\"time\":253402300800000000}",
       std::nullopt},
      {"actions without buttons key", "{\"type\":\"actions\"}", std::nullopt},
      {"actions with nil buttons", "{\"type\":\"actions\",\"buttons\":null}", std::nullopt},
      {"image without alt", "{\"type\":\"image\",\"image\":{\"src\":\"s\"}}", std::nullopt},
      {"image nil", "{\"type\":\"image\",\"image\":null}", std::nullopt},
      {"text with a failing button", "{\"type\":\"text\",\"text\":\"t\",\"button\":{}}",
       std::nullopt},
      {"a bare text", "\"header\"", std::nullopt},
  });
  // Both type entries hold the same value and the block is still refused: a repeated tag is an
  // error, even when the choice between the two would make no difference.
  EXPECT_FALSE(decode_json_text<B>("{\"type\":\"header\",\"type\":\"header\",\"text\":\"x\"}"));
}

// In an array the type comes first and the fields follow by position, so a null has to hold the
// place of a missing image for the button after it to land correctly. Optional fields at the end
// may be left off. Extra elements fail even for a divider or an unknown type, unlike the map form,
// where extra entries are dropped.
TEST(CardBlock, ArrayForms) {
  check_blocks({
      {"context and a text", "[\"context\",\"c\"]", B{B::Context{"c", {}}},
       "{\"type\":\"context\",\"text\":\"c\"}"},
      {"text and a text", "[\"text\",\"t\"]", B{B::Text{"t", {}, {}, {}}},
       "{\"type\":\"text\",\"text\":\"t\"}"},
      {"text with a button but no image", "[\"text\",\"t\",null,[\"Go\",\"danger\"]]",
       B{B::Text{"t", {}, CardButton{"Go", ButtonStyle::danger, {}, {}, {}}, {}}},
       "{\"type\":\"text\",\"text\":\"t\",\"button\":{\"text\":\"Go\",\"style\":\"danger\"}}"},
      {"integer tag", "[4,\"c\",0]", B{B::Context{"c", Timestamp{0}}},
       "{\"type\":\"context\",\"text\":\"c\",\"time\":\"1970-01-01T00:00:00Z\"}"},
      {"divider alone", "[\"divider\"]", B{B::Divider{}}, "{\"type\":\"divider\"}"},
      {"unknown alone", "[\"poll\"]", B{B::Unknown{}}, "{\"type\":\"unknown\"}"},
      {"header alone", "[\"header\"]", std::nullopt},
      {"divider and one more", "[\"divider\",1]", std::nullopt},
      {"unknown and one more", "[\"poll\",{}]", std::nullopt},
      {"empty", "[]", std::nullopt},
      {"one element too many", "[\"context\",\"c\",0,1]", std::nullopt},
  });
}

// Key and tag forms that only MessagePack can carry.
TEST(CardBlock, MessagePackKeyForms) {
  struct Case {
    const char* name;
    // Hex digits of one MessagePack value, with spaces between its items for the reader; hex turns
    // them into bytes.
    const char* bytes;
    std::optional<B> expected;
  };
  // Integer keys count the fields after the type: 0 is the text and 3 the block_id, while 4 lies
  // past the last field and is skipped. The width of the integer matters too. Position 3 reads as
  // a single byte or as a uint 64 but not as a uint 16, and tag 4 reads as a uint 8 but not as a
  // uint 16. A nil key fails a block that has fields to match, whereas a divider passes over it.
  const Case cases[] = {
      // {"type": "text", 0: "t", 3: "b"}
      {"position keys in a text block", "83 a4 74797065 a4 74657874 00 a1 74 03 a1 62",
       B{B::Text{"t", {}, {}, "b"}}},
      {"position 4 is skipped", "83 a4 74797065 a4 74657874 00 a1 74 04 a1 62",
       B{B::Text{"t", {}, {}, {}}}},
      {"uint 64 position", "83 a4 74797065 a4 74657874 00 a1 74 cf 0000000000000003 a1 62",
       B{B::Text{"t", {}, {}, "b"}}},
      {"uint 16 position fails", "83 a4 74797065 a4 74657874 00 a1 74 cd 0003 a1 62", std::nullopt},
      {"nil key fails a text block", "83 a4 74797065 a4 74657874 00 a1 74 c0 a1 62", std::nullopt},
      {"nil key is skipped in a divider", "82 a4 74797065 a7 64697669646572 c0 a1 62",
       B{B::Divider{}}},
      {"binary tag key and value", "82 c4 04 74797065 c4 06 686561646572 a4 74657874 a1 74",
       B{B::Header{"t"}}},
      {"binary tag with bytes of no text", "81 a4 74797065 c4 02 ff fe", B{B::Unknown{}}},
      {"uint 8 tag", "82 a4 74797065 cc 04 a4 74657874 a1 63", B{B::Context{"c", {}}}},
      {"uint 16 tag fails", "82 a4 74797065 cd 0004 a4 74657874 a1 63", std::nullopt},
      {"binary text value", "82 a4 74797065 a6 686561646572 a4 74657874 c4 01 78",
       B{B::Header{"x"}}},
      {"binary value not UTF-8", "82 a4 74797065 a6 686561646572 a4 74657874 c4 01 ff",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = decode_msgpack<B>(hex(c.bytes));
    // As in check_blocks, this guards the dereference of the expected block further down.
    ASSERT_EQ(r.has_value(), c.expected.has_value())
        << c.name << ": " << (r ? std::string("read") : r.error().message());
    if (r) {
      EXPECT_EQ(*r, *c.expected) << c.name;
    }
  }
}

TEST(CardBlock, ListOfBlocks) {
  // The parsed content is local to the lambda and is gone once it returns, so the blocks handed
  // back must not refer into it.
  auto blocks = [](std::string_view json) {
    auto c = wire::content_from_json_text(json);
    EXPECT_TRUE(c);
    return read_card_blocks(c->root());
  };
  // Map form and array form may be mixed in one list, and a block of unknown type keeps its place
  // as Unknown instead of being dropped or failing the list.
  auto ok = blocks("[{\"type\":\"divider\"},[\"header\",\"h\"],{\"type\":\"poll\"}]");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (std::vector<B>{B{B::Divider{}}, B{B::Header{"h"}}, B{B::Unknown{}}}));
  EXPECT_TRUE(blocks("[]"));
  // A lone block is not accepted as a list of one.
  EXPECT_FALSE(blocks("{\"type\":\"divider\"}"));
  // One element that does not read fails the whole list, even after a good one.
  EXPECT_FALSE(blocks("[{\"type\":\"divider\"},null]"));
  // This would be a valid divider as a single block in array form. Read as a list, its one element
  // is a bare text, which is no block.
  EXPECT_FALSE(blocks("[\"divider\"]"));
}

// A style may be a text or a map with a single key whose value is null or an empty map; any other
// value, or a second key, fails. Style names are matched with their case, so Danger is refused. Of
// the five positions in the array form just the text is required.
TEST(CardElements, Buttons) {
  expect_json_cases<CardButton>({
      {"label only", "{\"text\":\"Go\"}", true},
      {"nil style", "{\"text\":\"Go\",\"style\":null}", true},
      {"style map form", "{\"text\":\"Go\",\"style\":{\"danger\":null}}", true},
      {"style map with empty map", "{\"text\":\"Go\",\"style\":{\"primary\":{}}}", true},
      {"style map with a value", "{\"text\":\"Go\",\"style\":{\"primary\":1}}", false},
      {"style map of two", "{\"text\":\"Go\",\"style\":{\"primary\":null,\"danger\":null}}", false},
      {"style in other case", "{\"text\":\"Go\",\"style\":\"Danger\"}", false},
      {"style a number", "{\"text\":\"Go\",\"style\":1}", false},
      {"value a number", "{\"text\":\"Go\",\"value\":1}", false},
      {"no text", "{\"style\":\"primary\"}", false},
      {"unknown key", "{\"text\":\"Go\",\"confirm\":{\"title\":\"?\"}}", true},
      {"array of 5", "[\"Go\",\"primary\",\"u\",\"a\",\"v\"]", true},
      {"array of 6", "[\"Go\",\"primary\",\"u\",\"a\",\"v\",null]", false},
  });
  // The unknown confirm entry is passed over on reading and is therefore missing from the text
  // written back.
  auto label = read_json<CardButton>("{\"text\":\"Go\",\"confirm\":{}}");
  EXPECT_EQ(encode_json_text(label), "{\"text\":\"Go\"}");
  // The third field is left empty to show that a gap in the middle is skipped in both formats
  // while the fields after it keep their order.
  CardButton danger{"Stop", ButtonStyle::danger, {}, "stop", "now"};
  EXPECT_EQ(encode_json_text(danger),
            "{\"text\":\"Stop\",\"style\":\"danger\",\"action_id\":\"stop\",\"value\":\"now\"}");
  EXPECT_EQ(testing::msgpack_keys(encode_msgpack(danger)),
            (std::vector<std::string>{"text", "style", "action_id", "value"}));
  // MessagePack: a number or binary data in place of the style fails; the map form may name the
  // style by position.
  EXPECT_FALSE(decode_msgpack<CardButton>(hex("92 a2 476f 01")));
  EXPECT_FALSE(decode_msgpack<CardButton>(hex("92 a2 476f c4 06 64616e676572")));
  // The second element is a map from position 1 to nil, which selects danger. The same shape with
  // position 2 is refused below, as it lies past the last style.
  auto by_position = decode_msgpack<CardButton>(hex("92 a2 476f 81 01 c0"));
  ASSERT_TRUE(by_position) << by_position.error();
  EXPECT_EQ(by_position->style, ButtonStyle::danger);
  EXPECT_FALSE(decode_msgpack<CardButton>(hex("92 a2 476f 81 02 c0")));
}

// An alt text is required but may be empty. For wide, a missing entry means false, yet an explicit
// null is refused, so leaving it out and sending null are not the same. The title sits before the
// text in the array form, which is why an array holding one text fails and a null must stand in
// for a missing title.
TEST(CardElements, ImagesAndFields) {
  expect_json_cases<CardImage>({
      {"both", "{\"src\":\"s\",\"alt\":\"\"}", true},
      {"no alt", "{\"src\":\"s\"}", false},
      {"array", "[\"s\",\"a\"]", true},
      {"array of 1", "[\"s\"]", false},
  });
  expect_json_cases<CardField>({
      {"text only", "{\"text\":\"t\"}", true},
      {"wide a number", "{\"text\":\"t\",\"wide\":1}", false},
      {"wide null", "{\"text\":\"t\",\"wide\":null}", false},
      {"no text", "{\"title\":\"T\"}", false},
      {"array without title", "[null,\"t\"]", true},
      {"array of 1", "[\"t\"]", false},
  });
  EXPECT_FALSE(read_json<CardField>("{\"text\":\"t\"}").wide);
  // A false wide is left out of the written text, matching the default used on reading; the next
  // check shows that true is written.
  EXPECT_EQ(encode_json_text(CardField{{}, "t", false}), "{\"text\":\"t\"}");
  EXPECT_EQ(encode_json_text(CardField{"T", "t", true}),
            "{\"title\":\"T\",\"text\":\"t\",\"wide\":true}");
  auto f = read_json<CardField>("[null,\"t\",true]");
  EXPECT_EQ(f, (CardField{{}, "t", true}));
}

}  // namespace
}  // namespace tressavo::core::model
