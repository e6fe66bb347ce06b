/*
 * Checks how chat messages, their reactions and their attachments are read and written. The small
 * helpers build or edit JSON texts, which table tests then read or refuse; other tests hand-write
 * MessagePack arrays to reach forms that JSON cannot express. The writing tests look at the entry
 * count and the keys that appear. The last test ties it together: a page is read from JSON, and
 * each of its messages goes through MessagePack, JSON text and a JSON tree and must come back
 * equal.
 */
#include "tressavo/core/model/message.hpp"

#include <gtest/gtest.h>

#include "message_test_support.hpp"
#include "tressavo/core/model/page.hpp"

namespace tressavo::core::model {
namespace {

using common::Timestamp;
using testing::expect_json_cases;
using testing::hex;
using testing::msgpack_keys;
using testing::read_json;
using Keys = std::vector<std::string>;

using testing::kId;

// The ten required keys, then `extra`.
std::string message_json(const std::string& extra = "", const std::string& kind = "\"user\"") {
  // `extra` goes in just before the closing brace and must start with a comma. `kind` is raw JSON,
  // quotes included, so that a test can also pass a map or a number for author_kind.
  return "{\"channel\":" + kId + ",\"seq\":7,\"id\":" + kId + ",\"author_id\":" + kId +
         ",\"author_kind\":" + kind +
         ",\"body\":\"hi\",\"attachments\":[],\"reactions\":[],\"pinned\":false,"
         "\"created_at\":\"2026-12-15T18:00:00Z\"" +
         extra + "}";
}

// Removes the first occurrence of `member`, which must match the text exactly, with its leading
// comma, or the remaining JSON would be malformed.
std::string without(const std::string& json, const std::string& member) {
  std::string s = json;
  auto at = s.find(member);
  // ASSERT_NE cannot be used in a function that returns a value. If the member is not found, this
  // records which one it was, and erase then throws std::out_of_range because of the npos
  // position.
  EXPECT_NE(at, std::string::npos) << member;
  s.erase(at, member.size());
  return s;
}

// `json` with `member` added at its end.
std::string plus(std::string json, const std::string& member) {
  // Inserts before the last character, so the text has to end in its closing brace with nothing
  // after it.
  json.insert(json.size() - 1, member);
  return json;
}

TEST(Message, ReadsAndRefuses) {
  const std::string m = message_json();
  // In the array form the last of the 17 places is created_at, a required field that comes after
  // optional ones. So a shorter array cannot simply leave out optional fields at its end: 16
  // elements lack the time and are refused, as 18 are for being too long. The reply_count case is
  // one above the largest 32-bit value, 4294967295.
  expect_json_cases<Message>({
      {"required only", m, true},
      {"reactions missing", without(m, ",\"reactions\":[]"), false},
      {"attachments missing", without(m, ",\"attachments\":[]"), false},
      {"attachments null", plus(without(m, ",\"attachments\":[]"), ",\"attachments\":null"), false},
      {"pinned missing", without(m, ",\"pinned\":false"), false},
      {"author_kind in other case", message_json("", "\"Bot\""), false},
      {"author_kind unknown", message_json("", "\"app\""), false},
      {"author_kind single-key map", message_json("", "{\"bot\":null}"), true},
      {"author_kind as a number in JSON", message_json("", "2"), false, true},
      {"second seq", message_json(",\"seq\":8"), false, true},
      {"unknown key with any value", message_json(",\"mentions\":[{\"a\":[1,2,{}]}]"), true},
      {"seq a text", "{\"seq\":\"7\"}", false},
      {"optional field of the wrong type", message_json(",\"author_name\":5"), false},
      {"client_msg_id not an id", message_json(",\"client_msg_id\":\"x\""), false},
      {"reply_count 2^32", message_json(",\"reply_count\":4294967296"), false},
      {"array of 17",
       "[" + kId + ",7," + kId + "," + kId + ",\"bot\",null,null,\"\",null,null,null,[],[],true," +
           "null,null,0]",
       true},
      {"array of 16",
       "[" + kId + ",7," + kId + "," + kId + ",\"bot\",null,null,\"\",null,null,null,[],[],true," +
           "null,null]",
       false},
      {"array of 18",
       "[" + kId + ",7," + kId + "," + kId + ",\"bot\",null,null,\"\",null,null,null,[],[],true," +
           "null,null,0,0]",
       false},
  });
}

TEST(Message, RequiredOnlyIsWrittenWithTenEntries) {
  // A null reply_count reads the same as a missing one, so it must not turn up as an eleventh
  // entry when the message is written.
  auto msg = read_json<Message>(message_json(",\"reply_count\":null"));
  EXPECT_FALSE(msg.author_name || msg.client_msg_id || msg.thread_root_seq || msg.reply_count ||
               msg.last_reply_at || msg.edited_at || msg.deleted_at);
  auto bytes = encode_msgpack(msg);
  // 0x8a is the one-byte header of a map with ten entries.
  EXPECT_EQ(bytes[0], 0x8a);
  EXPECT_EQ(msgpack_keys(bytes), (Keys{"channel", "seq", "id", "author_id", "author_kind", "body",
                                       "attachments", "reactions", "pinned", "created_at"}));
  auto tree = testing::msgpack_tree(bytes);
  // Empty lists are written too; leaving them out would give a row that cannot be read back,
  // because both lists are required.
  EXPECT_TRUE(tree["reactions"].is_array() && tree["reactions"].empty());
  EXPECT_EQ(tree["author_kind"], "user");

  auto zero = read_json<Message>(message_json(",\"reply_count\":0"));
  ASSERT_EQ(zero.reply_count, 0u);
  // Zero replies is a value and is written; just an absent count is left out.
  EXPECT_EQ(testing::msgpack_tree(encode_msgpack(zero))["reply_count"], 0);
}

TEST(Message, AllFieldsPresentTakeASixteenBitMapHeader) {
  auto msg = read_json<Message>(
      message_json(",\"author_name\":\"Ann\",\"client_msg_id\":" + kId +
                   ",\"thread_root_seq\":3,\"reply_count\":1,\"last_reply_at\":1,\"edited_at\":2,"
                   "\"deleted_at\":3"));
  auto bytes = encode_msgpack(msg);
  // The one-byte map header ends at 15 entries. All 17 fields therefore need 0xde followed by the
  // count in two bytes, 00 11.
  EXPECT_EQ(testing::to_hex({bytes.begin(), bytes.begin() + 3}), "de 00 11");
  auto back = decode_msgpack<Message>(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, msg);
}

TEST(Message, AuthorKindInMessagePack) {
  // A message array whose author_kind element is the value under test.
  struct Case {
    const char* value;
    std::optional<AuthorKind> kind;
  };
  // Unlike JSON, MessagePack may give the kind by its position: 2 is bot, and 4 is past the end.
  // Binary data holding the exact word is read as text, but another case and nil are refused.
  const Case cases[] = {
      {"02", AuthorKind::bot},
      {"04", std::nullopt},
      {"c4 07 77656268 6f6f6b", AuthorKind::webhook},  // binary "webhook"
      {"a6 737973 74656d", AuthorKind::system},
      {"a6 537973 74656d", std::nullopt},  // "System"
      {"c0", std::nullopt},
  };
  // c4 10 announces 16 bytes of binary data, the id itself. The trailing space is ignored by hex
  // and keeps the joined text readable.
  const std::string id = "c4 10 0190b6a21c3d7e4f8a9b0c1d2e3f4a5b ";
  for (const auto& c : cases) {
    // dc 00 11 opens an array of 17. After channel, seq, id and author_id comes the kind under
    // test, then two nils, the empty body a0, three nils, two empty lists, false for pinned, two
    // nils and 0 for created_at. Every other element is valid, so the kind alone decides the
    // outcome.
    auto bytes =
        hex("dc 00 11 " + id + "07 " + id + id + c.value + " c0 c0 a0 c0 c0 c0 90 90 c2 c0 c0 00");
    auto r = decode_msgpack<Message>(bytes);
    // Stops the test on a mismatch, so the kind below is not taken from an empty optional.
    ASSERT_EQ(r.has_value(), c.kind.has_value())
        << c.value << ": " << (r ? std::string("read") : r.error().message());
    if (r) {
      EXPECT_EQ(r->author_kind, *c.kind);
    }
  }
}

// Of a message's lists only the attachments take binary data (as the list of its bytes, so only
// an empty one reads); the reactions refuse it, even empty.
TEST(Message, OnlyTheAttachmentsTakeBinaryData) {
  struct Case {
    const char* attachments;
    const char* reactions;
    bool reads;
  };
  // 90 is an empty array, c4 00 is binary data of length zero, and c4 01 00 is a single zero byte,
  // which would have to be read as an attachment and is not one.
  const Case cases[] = {
      {"90", "90", true},     {"c4 00", "90", true},     {"c4 01 00", "90", false},
      {"90", "c4 00", false}, {"90", "c4 01 00", false},
  };
  const std::string id = "c4 10 0190b6a21c3d7e4f8a9b0c1d2e3f4a5b ";
  for (const auto& c : cases) {
    // The same 17 places as in the author_kind test, with the kind fixed to "user" (a4 75736572)
    // and the two list places filled from the case.
    auto bytes = hex("dc 00 11 " + id + "07 " + id + id + "a4 75736572 c0 c0 a0 c0 c0 c0 " +
                     c.attachments + " " + c.reactions + " c2 c0 c0 00");
    auto r = decode_msgpack<Message>(bytes);
    EXPECT_EQ(r.has_value(), c.reads) << c.attachments << " / " << c.reactions << ": "
                                      << (r ? std::string("read") : r.error().message());
    if (r) {
      EXPECT_TRUE(r->attachments.empty() && r->reactions.empty());
    }
  }
}

TEST(ReactionSummary, Forms) {
  std::string users;
  // Fifty ids are set against a count of 120 below: the count is the total and is not checked
  // against the length of the list.
  for (int k = 0; k < 50; ++k) users += (k ? "," : "") + kId;
  expect_json_cases<ReactionSummary>({
      {"fewer ids than count", "{\"emoji\":\"+1\",\"count\":120,\"users\":[" + users + "]}", true},
      {"count missing", "{\"emoji\":\"+1\",\"users\":[]}", false},
      {"users missing", "{\"emoji\":\"+1\",\"count\":1}", false},
      {"array of 3", "[\"+1\",1,[]]", true},
      {"array of 2", "[\"+1\",1]", false},
  });
  ReactionSummary r{"tada", 2, {}};
  // The empty users list is written as well, since reading refuses a summary without it.
  EXPECT_EQ(msgpack_keys(encode_msgpack(r)), (Keys{"emoji", "count", "users"}));
}

// A history page as the server sends it, its messages stored as MessagePack rows, and the rows
// read back: every message, with its reactions, attachments and cards, must survive.
TEST(Message, JsonPageToRowsAndBack) {
  // The unlisted "preview" key has to be skipped without failing the attachment.
  const std::string file =
      "{\"kind\":\"file\",\"data\":{\"drive\":\"https://drive.example.test\",\"node_id\":" + kId +
      ",\"version\":" + kId +
      ",\"name\":\"q4.xlsx\",\"size\":20480,\"mime\":\"application/vnd.ms-excel\","
      "\"received\":true,\"delete_after\":\"2027-06-30T00:00:00Z\",\"preview\":\"ignored\"}}";
  // Here data comes before kind, so the reader must hold the data until it knows what to read it
  // as. The seven blocks include an unlisted type, "vote", and one in array form, ["divider"].
  const std::string card =
      "{\"data\":{\"fallback\":\"Approve?\",\"blocks\":[{\"type\":\"header\",\"text\":\"Leave "
      "request\"},{\"type\":\"fields\",\"fields\":[{\"title\":\"From\",\"text\":\"Mon\"},{"
      "\"text\":\"Notes\",\"wide\":true}]},{\"type\":\"context\",\"text\":\"sent\",\"time\":"
      "\"2026-12-15T09:30:00.5Z\"},{\"type\":\"vote\"},[\"divider\"],{\"type\":\"actions\","
      "\"buttons\":[{\"text\":\"Approve\",\"style\":\"primary\",\"action_id\":\"ok\",\"value\":"
      "\"1\"}],\"block_id\":\"leave\"},{\"type\":\"image\",\"image\":{\"src\":\"https://img.test/"
      "a.png\",\"alt\":\"chart\"},\"title\":\"Chart\"}]},\"kind\":\"card\"}";
  // Five attachments: a call with its time as a number, an event whose data is an array, a mail,
  // an unfurl, and the unlisted kind "poll".
  const std::string others =
      "{\"kind\":\"call\",\"data\":{\"url\":\"https://meet.test/"
      "r\",\"started_at\":1765800000000000}"
      "},{\"kind\":\"event\",\"data\":[\"uid-1\",\"Standup\",0,900000000,false,null,\"https://"
      "meet.test/s\"]},{\"kind\":\"mail\",\"data\":{\"from\":\"a@example.test\",\"subject\":\"Re:"
      "\",\"snippet\":\"...\",\"sent_at\":0}},{\"kind\":\"unfurl\",\"data\":{\"url\":\"https://"
      "example.test\",\"site_name\":\"Example\"}},{\"kind\":\"poll\",\"data\":{\"q\":\"?\"}}";
  // The three summaries are a map, an array, and a map with its keys in reverse order.
  const std::string reactions = "[{\"emoji\":\"thumbsup\",\"count\":3,\"users\":[" + kId +
                                "]},[\"eyes\",1,[" + kId +
                                "]],{\"users\":[],\"count\":0,\"emoji\":\"x\"}]";
  // Builds a message with chosen lists and with created_at as a number, where message_json gives
  // it as text, so that the page holds both forms of time.
  auto with = [](const std::string& attachments, const std::string& reactions,
                 const std::string& extra) {
    return "{\"channel\":" + kId + ",\"seq\":9,\"id\":" + kId + ",\"author_id\":" + kId +
           ",\"author_kind\":\"bot\",\"body\":\"\",\"attachments\":[" + attachments +
           "],\"reactions\":" + reactions + ",\"pinned\":true,\"created_at\":1765800000000000" +
           extra + "}";
  };
  const std::string page = "{\"has_more_after\":false,\"messages\":[" +
                           with(file + "," + card, reactions,
                                ",\"author_name\":\"Ann\",\"edited_at\":\"2026-12-15T18:01:00Z\"") +
                           "," + message_json(",\"thread_root_seq\":7,\"reply_count\":0") + "," +
                           with(others, "[]", "") + "],\"has_more_before\":true}";
  auto read = decode_json_text<MessagePage>(page);
  ASSERT_TRUE(read) << read.error() << "\n" << page;
  ASSERT_EQ(read->messages.size(), 3u);
  EXPECT_TRUE(read->has_more_before);
  const Message& first = read->messages[0];
  ASSERT_EQ(first.attachments.size(), 2u);
  ASSERT_EQ(first.reactions.size(), 3u);
  const auto* mc = std::get_if<MessageCard>(&first.attachments[1].value);
  ASSERT_NE(mc, nullptr);
  ASSERT_EQ(mc->blocks.size(), 7u);
  // An unlisted block type is kept as Unknown in its own place, so the blocks after it keep their
  // positions and the count stays at seven.
  EXPECT_EQ(mc->blocks[3], CardBlock{CardBlock::Unknown{}});
  const auto* ctx = std::get_if<CardBlock::Context>(&mc->blocks[2].value);
  ASSERT_NE(ctx, nullptr);
  // Half past nine and half a second: 1,797,327,000 seconds and 500,000 microseconds, so the
  // fraction must not be lost.
  EXPECT_EQ(ctx->time, Timestamp{1'797'327'000'500'000});
  const Message& third = read->messages[2];
  ASSERT_EQ(third.attachments.size(), 5u);
  // An unlisted kind does not fail the message or drop the attachment; the kind word is kept.
  EXPECT_EQ(third.attachments[4], Attachment{UnknownKind{"poll"}});

  // Results are compared with the message as first read, not with the page's text, so skipped keys
  // such as "preview" are not expected to return.
  for (const auto& msg : read->messages) {
    auto row = encode_msgpack(msg);
    auto back = decode_msgpack<Message>(row);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, msg);
    // The export writes the same shape as JSON, which reads back the same.
    auto exported = decode_json_text<Message>(encode_json_text(msg));
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(*exported, msg);
    // The tree is a separate path from the JSON text, with its own writer and reader, so it needs
    // its own check.
    auto tree = decode_json_value<Message>(encode_json_value(msg));
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(*tree, msg);
  }
}

}  // namespace
}  // namespace tressavo::core::model
