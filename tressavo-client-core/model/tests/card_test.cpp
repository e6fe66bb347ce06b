/*
 * Checks the call, event, mail, link and message cards for which inputs they accept, which keys
 * they write and whether a value survives the trip through MessagePack. Each test starts with a
 * table of small JSON inputs and then looks closely at one or two records. The last test works on
 * raw MessagePack bytes, because JSON has no binary type to put where a list belongs.
 */
#include "tressavo/core/model/card.hpp"

#include <gtest/gtest.h>

#include "message_test_support.hpp"

namespace tressavo::core::model {
namespace {

using testing::expect_json_cases;
using testing::msgpack_keys;
using testing::read_json;
using Keys = std::vector<std::string>;

TEST(CallCard, Forms) {
  expect_json_cases<CallCard>({
      {"url only", "{\"url\":\"https://meet.test/r\"}", true},
      {"started_at null", "{\"url\":\"u\",\"started_at\":null}", true},
      {"url missing", "{\"started_at\":0}", false},
      {"array of 1", "[\"u\"]", true},
      {"array of 3", "[\"u\",0,1]", false},
      {"a bare text", "\"u\"", false},
  });
  // A null time reads as absent and is not written back as null, so the MessagePack map holds the
  // url alone.
  auto c = read_json<CallCard>("{\"url\":\"u\",\"started_at\":null}");
  EXPECT_FALSE(c.started_at);
  EXPECT_EQ(msgpack_keys(encode_msgpack(c)), Keys{"url"});
}

TEST(EventCard, Forms) {
  // The required entries apart from all_day, without the outer braces, so that a row can put
  // further entries before or after them.
  const std::string base =
      "\"uid\":\"e1\",\"title\":\"Review\",\"starts_at\":\"2026-12-16T09:00:00Z\","
      "\"ends_at\":\"2026-12-16T10:00:00Z\"";
  // all_day has no default: missing, null and a text each fail. It is the fifth and last required
  // element of the array form, so five elements are enough and four are not, while the three after
  // it are optional.
  expect_json_cases<EventCard>({
      {"all_day missing", "{" + base + "}", false},
      {"all_day a text", "{" + base + ",\"all_day\":\"no\"}", false},
      {"all_day null", "{" + base + ",\"all_day\":null}", false},
      {"starts_at not a time",
       "{\"uid\":\"e\",\"title\":\"t\",\"starts_at\":\"soon\","
       "\"ends_at\":0,\"all_day\":false}",
       false},
      {"array of 5", "[\"e\",\"t\",0,0,false]", true},
      {"array of 4", "[\"e\",\"t\",0,0]", false},
      {"array of 8", "[\"e\",\"t\",0,0,false,null,\"m\",null]", true},
  });
  auto e = read_json<EventCard>("{" + base + ",\"all_day\":false}");
  EXPECT_EQ(msgpack_keys(encode_msgpack(e)),
            (Keys{"uid", "title", "starts_at", "ends_at", "all_day"}));
  // The input puts meet_url and all_day ahead of the other entries. The keys written below follow
  // the order of the record, not the order in which they arrived.
  auto m =
      read_json<EventCard>("{\"meet_url\":\"https://meet.test/x\",\"all_day\":true," + base + "}");
  auto bytes = encode_msgpack(m);
  EXPECT_EQ(msgpack_keys(bytes),
            (Keys{"uid", "title", "starts_at", "ends_at", "all_day", "meet_url"}));
  auto back = decode_msgpack<EventCard>(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
}

TEST(MailCard, Forms) {
  const std::string base =
      "\"from\":\"a@example.test\",\"subject\":\"Hi\",\"snippet\":\"...\",\"sent_at\":0";
  // from_name is optional but second in the array, so the shortest array has five elements
  // although just four fields are required. An optional eml may be absent, but once present it has
  // to be a complete file, or the whole card fails.
  expect_json_cases<MailCard>({
      {"required only", "{" + base + "}", true},
      {"eml that fails", "{" + base + ",\"eml\":{\"drive\":\"d\"}}", false},
      {"array of 5 (from_name keeps its place)", "[\"a\",null,\"s\",\"n\",0]", true},
      {"array of 4", "[\"a\",\"s\",\"n\",0]", false},
      {"array of 7", "[\"a\",null,\"s\",\"n\",0,null,1]", false},
  });
  auto m = read_json<MailCard>("{" + base + "}");
  EXPECT_EQ(msgpack_keys(encode_msgpack(m)), (Keys{"from", "subject", "snippet", "sent_at"}));
  // With both optional fields filled, the four keys seen above become six: from_name is written in
  // second place and eml at the end.
  m.from_name = "Ann";
  m.eml = DriveFile{"d", {}, {}, "mail.eml", 10, "message/rfc822", {}, false, {}};
  auto bytes = encode_msgpack(m);
  EXPECT_EQ(msgpack_keys(bytes),
            (Keys{"from", "from_name", "subject", "snippet", "sent_at", "eml"}));
  auto back = decode_msgpack<MailCard>(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
}

// The url alone is enough, in a map or an array. A present title still has to be a text, while
// unknown keys are ignored whatever they hold.
TEST(LinkPreview, Forms) {
  expect_json_cases<LinkPreview>({
      {"array of 1", "[\"https://x.test\"]", true},
      {"array of 5", "[\"u\",\"t\",\"d\",\"s\",\"i\"]", true},
      {"array of 6", "[\"u\",\"t\",\"d\",\"s\",\"i\",null]", false},
      {"title a number", "{\"url\":\"u\",\"title\":1}", false},
      {"unknown keys", "{\"url\":\"u\",\"favicon\":\"f\",\"og\":{}}", true},
  });
  // With the title missing, the description follows the url directly in the map: absent fields
  // leave no nil behind, as the keys tell the reader which field is which.
  EXPECT_EQ(msgpack_keys(encode_msgpack(LinkPreview{"u", {}, "d", {}, {}})),
            (Keys{"url", "description"}));
}

// The blocks are required and come last in the array form, after two optional fields, so an array
// must have three elements. The fallback text cannot simply be dropped from the middle: in a row
// of two, the list would land in its place.
TEST(MessageCard, Forms) {
  expect_json_cases<MessageCard>({
      {"empty blocks", "{\"blocks\":[]}", true},
      {"blocks missing", "{\"stripe\":\"good\"}", false},
      {"blocks not a list", "{\"blocks\":{\"type\":\"divider\"}}", false},
      {"a block that fails", "{\"blocks\":[{\"type\":\"header\"}]}", false},
      {"array of 3", "[null,\"fb\",[[\"divider\"]]]", true},
      {"array of 2", "[null,[]]", false},
      {"array of 1", "[[]]", false},
  });
  auto empty = read_json<MessageCard>("{\"blocks\":[]}");
  EXPECT_EQ(encode_json_text(empty), "{\"blocks\":[]}");
  // An empty list is still written, since the reader refuses a card without blocks. The bytes are
  // a map of one entry, a key of six letters and an array of no elements.
  EXPECT_EQ(testing::to_hex(encode_msgpack(empty)), "81 a6 62 6c 6f 63 6b 73 90");
  auto card = read_json<MessageCard>(
      "{\"stripe\":\"#12ab34\",\"fallback\":\"Deploy done\",\"blocks\":[{\"type\":\"header\","
      "\"text\":\"Deploy\"},{\"type\":\"poll\"},{\"type\":\"actions\",\"buttons\":[{\"text\":"
      "\"Undo\",\"style\":\"danger\",\"action_id\":\"undo\"}],\"block_id\":\"b\"}]}");
  // The poll is of unknown type but still counts as one of the three blocks, so its neighbours
  // keep their positions.
  ASSERT_EQ(card.blocks.size(), 3u);
  auto back = decode_msgpack<MessageCard>(encode_msgpack(card));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, card);
}

// A card's lists are arrays: binary data in their place is refused, even empty (it is no list
// of blocks, fields or buttons), while the array of the same place reads.
TEST(MessageCard, ListsRefuseBinary) {
  // Each of the three prefixes stops right after a key, so a row completes the bytes by adding the
  // value under test. The first opens a card with one entry; the other two open a block with its
  // type and the key of its list.
  const std::string blocks = "81 a6 626c6f636b73 ";
  const std::string fields = "82 a4 74797065 a6 6669656c6473 a6 6669656c6473 ";
  const std::string actions = "82 a4 74797065 a7 616374696f6e73 a7 627574746f6e73 ";
  struct Case {
    const char* name;
    std::string bytes;
    bool reads;
  };
  // The 91 in the later rows is an array of one element, which places the unfinished block inside
  // the card's list. Each empty array, 90, is paired with an empty binary, c4 00, so the type of
  // the value is the one thing that differs.
  const Case cases[] = {
      {"blocks empty array", blocks + "90", true},
      {"blocks empty binary", blocks + "c4 00", false},
      {"blocks binary", blocks + "c4 01 00", false},
      {"fields empty array", blocks + "91 " + fields + "90", true},
      {"fields empty binary", blocks + "91 " + fields + "c4 00", false},
      {"buttons empty array", blocks + "91 " + actions + "90", true},
      {"buttons empty binary", blocks + "91 " + actions + "c4 00", false},
  };
  for (const auto& c : cases) {
    auto r = decode_msgpack<MessageCard>(testing::hex(c.bytes));
    EXPECT_EQ(r.has_value(), c.reads) << c.name << ": " << (r ? "read" : r.error().message());
  }
}

}  // namespace
}  // namespace tressavo::core::model
