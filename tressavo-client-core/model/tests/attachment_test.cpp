/*
 * Checks how attachments and card blocks are read from JSON and MessagePack and how attachments
 * are written back. A known kind with fitting data must give its typed value, and an unknown kind,
 * or a kind named by text whose data does not fit, must give an UnknownKind that keeps the name.
 * Input whose kind cannot be read must fail the whole list. The fixture routes log records into
 * g_logged, so tests can also require that dropped data is reported. The last part feeds the same
 * bytes to the direct and the buffered reader and demands the same outcome.
 */
#include "tressavo/core/model/attachment.hpp"

#include <gtest/gtest.h>

#include "message_test_support.hpp"
#include "tressavo/common/log.hpp"

namespace tressavo::core::model {
namespace {

using testing::hex;
using List = std::vector<Attachment>;

using testing::kId;
// kId already includes its JSON quotes, so it is spliced in without any; kFileValue strips them
// with substr(1, 36) before parsing the UUID.
const std::string kFile = "{\"drive\":\"d\",\"node_id\":" + kId + ",\"version\":" + kId +
                          ",\"name\":\"n.pdf\",\"size\":5,\"mime\":\"application/pdf\"}";
const std::string kEvent =
    "{\"uid\":\"u\",\"title\":\"t\",\"starts_at\":0,\"ends_at\":0,\"all_day\":true}";
// The value kFile must decode to. The last three initialisers belong to members that kFile gives
// no key for, so they also pin down the defaults.
const DriveFile kFileValue{"d",
                           *common::Uuid::parse(kId.substr(1, 36)),
                           *common::Uuid::parse(kId.substr(1, 36)),
                           "n.pdf",
                           5,
                           "application/pdf",
                           {},
                           false,
                           {}};

struct Captured {
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};
// Global because the log sink is a plain function with no state of its own. Tests that loop over
// cases clear it before each one, so a count refers to a single decode.
std::vector<Captured> g_logged;
void capture(common::LogLevel level, std::string_view message,
             std::span<const common::LogField> fields) {
  // Records below warn are ignored, so that extra debug or info output cannot upset the counts the
  // tests compare.
  if (level < common::LogLevel::warn) return;
  // The message and field names arrive as views, so they are copied into strings that can still be
  // read after the logging call has returned.
  Captured c{std::string(message), {}};
  for (const auto& f : fields) c.fields.emplace_back(std::string(f.name), f.value);
  g_logged.push_back(std::move(c));
}

// Clears the records and installs capture() before each test. The sink is removed afterwards so
// that tests without this fixture do not add to g_logged.
class AttachmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logged.clear();
    common::set_log_sink(&capture);
  }
  void TearDown() override { common::set_log_sink(nullptr); }
};

struct Case {
  const char* name;
  std::string json;                    // one attachment
  std::optional<Attachment> expected;  // nullopt: the list holding it fails
  // Dropped data is not written back: for an UnknownKind this holds the kind alone.
  std::string written = "";            // JSON written back
  bool logs = false;                   // the dropped data is reported
  bool text_only = false;              // a repeated key (a parsed tree keeps one)
};

// Each case is decoded as the only element of a list, because the difference between falling back
// and failing shows there: a fallback still yields one element, a failure yields no list at all.
TEST_F(AttachmentTest, KnownThenUnknown) {
  // Who names the kind decides what bad data does. "call" without a url becomes
  // UnknownKind{"call"} and is logged, but the position 2 with data that does not fit fails the
  // list. A kind that is unknown to begin with, such as "poll", loses its data without a log
  // record. As a map, a kind is accepted only with a single key whose value is null, so {"poll":1}
  // and a map of two entries fail.
  const Case cases[] = {
      {"file", "{\"kind\":\"file\",\"data\":" + kFile + "}", Attachment{kFileValue},
       "{\"kind\":\"file\",\"data\":" + encode_json_text(kFileValue) + "}"},
      {"data before kind", "{\"data\":" + kFile + ",\"kind\":\"file\"}", Attachment{kFileValue},
       "{\"kind\":\"file\",\"data\":" + encode_json_text(kFileValue) + "}"},
      {"other keys ignored", "{\"id\":1,\"kind\":\"file\",\"x\":{\"y\":[]},\"data\":" + kFile + "}",
       Attachment{kFileValue}, "{\"kind\":\"file\",\"data\":" + encode_json_text(kFileValue) + "}"},
      {"array form", "[\"file\"," + kFile + "]", Attachment{kFileValue},
       "{\"kind\":\"file\",\"data\":" + encode_json_text(kFileValue) + "}"},
      {"kind by position", "{\"kind\":2,\"data\":" + kEvent + "}",
       Attachment{EventCard{"u", "t", {}, {}, true, {}, {}, {}}},
       "{\"kind\":\"event\",\"data\":{\"uid\":\"u\",\"title\":\"t\",\"starts_at\":\"1970-01-01T00:"
       "00:00Z\",\"ends_at\":\"1970-01-01T00:00:00Z\",\"all_day\":true}}"},
      {"unknown kind with data", "{\"kind\":\"poll\",\"data\":{\"q\":\"?\"}}",
       Attachment{UnknownKind{"poll"}}, "{\"kind\":\"poll\"}"},
      {"unknown kind, one-element array", "[\"poll\"]", Attachment{UnknownKind{"poll"}},
       "{\"kind\":\"poll\"}"},
      {"kind in other case", "{\"kind\":\"File\",\"data\":" + kFile + "}",
       Attachment{UnknownKind{"File"}}, "{\"kind\":\"File\"}"},
      {"file with empty data", "{\"kind\":\"file\",\"data\":{}}", Attachment{UnknownKind{"file"}},
       "{\"kind\":\"file\"}", true},
      {"call without data", "{\"kind\":\"call\"}", Attachment{UnknownKind{"call"}},
       "{\"kind\":\"call\"}", true},
      {"call without url", "{\"kind\":\"call\",\"data\":{\"started_at\":0}}",
       Attachment{UnknownKind{"call"}}, "{\"kind\":\"call\"}", true},
      {"card with a failing block",
       "{\"kind\":\"card\",\"data\":{\"blocks\":[{\"type\":\"header\"}]}}",
       Attachment{UnknownKind{"card"}}, "{\"kind\":\"card\"}", true},
      // The kind as a unit variant's single-key map: the kind it names, never a failed list.
      {"kind as {file: null}", "{\"kind\":{\"file\":null},\"data\":" + kFile + "}",
       Attachment{kFileValue}, "{\"kind\":\"file\",\"data\":" + encode_json_text(kFileValue) + "}"},
      {"kind as {call: null} with data that does not fit",
       "{\"kind\":{\"call\":null},\"data\":{\"started_at\":0}}", Attachment{UnknownKind{"call"}},
       "{\"kind\":\"call\"}", true},
      {"kind as {poll: null}", "{\"kind\":{\"poll\":null},\"data\":{}}",
       Attachment{UnknownKind{"poll"}}, "{\"kind\":\"poll\"}"},
      {"kind as a map of two entries", "{\"kind\":{\"poll\":null,\"x\":null}}", std::nullopt},
      {"kind as {poll: 1}", "{\"kind\":{\"poll\":1}}", std::nullopt},
      {"kind twice", "{\"kind\":\"file\",\"kind\":\"call\",\"data\":" + kFile + "}", std::nullopt,
       "", false, true},
      {"only data", "{\"data\":" + kFile + "}", std::nullopt},
      {"kind 7", "{\"kind\":7,\"data\":" + kFile + "}", std::nullopt},
      {"kind null", "{\"kind\":null,\"data\":" + kFile + "}", std::nullopt},
      {"kind 2 with data that does not fit", "{\"kind\":2,\"data\":{}}", std::nullopt},
      {"a bare text", "\"file\"", std::nullopt},
      {"null", "null", std::nullopt},
      {"unknown kind, two-element array", "[\"poll\",{}]", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"three-element array", "[\"file\"," + kFile + ",1]", std::nullopt},
  };
  for (const auto& c : cases) {
    g_logged.clear();
    auto list = decode_json_text<List>("[" + c.json + "]");
    // This also guards the later uses of *c.expected: once the two agree, a list that was read has
    // an expected value.
    ASSERT_EQ(list.has_value(), c.expected.has_value())
        << c.name << ": " << (list ? std::string("read") : list.error().message());
    // Checked before the failure branch, so a list that fails must not have logged anything
    // either.
    EXPECT_EQ(g_logged.size(), c.logs ? 1u : 0u) << c.name;
    if (!list) {
      if (!c.text_only) {
        // The failing input must fail as MessagePack too. The parsed tree sorts its keys, so
        // "data" comes before "kind" here whatever the order in the JSON text. Cases with a
        // repeated key are left out because the tree has already merged the two entries.
        auto m = decode_msgpack<List>(
            nlohmann::json::to_msgpack(nlohmann::json::parse("[" + c.json + "]")));
        EXPECT_FALSE(m) << c.name << " (MessagePack)";
      }
      continue;
    }
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front(), *c.expected) << c.name;
    // The written form is normalised: the array form, a kind given by position and a kind given as
    // a map all come back as an object with the kind's name.
    EXPECT_EQ(encode_json_text(list->front()), c.written) << c.name;
    // The store row form reads back to the same attachment.
    auto back = decode_msgpack<Attachment>(encode_msgpack(list->front()));
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(*back, list->front()) << c.name;
  }
}

TEST_F(AttachmentTest, DroppedDataIsLoggedWithItsError) {
  // Only "drive" is present, so decoding the file's data has to stop at a missing member; the
  // search for "node_id" below shows that the logged error names it.
  auto list = decode_json_text<List>("[{\"kind\":\"file\",\"data\":{\"drive\":\"d\"}}]");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0].message, "attachment data dropped");
  // The count is asserted first because the lines below index both fields. Their order, kind and
  // then error, is part of what is tested.
  ASSERT_EQ(g_logged[0].fields.size(), 2u);
  EXPECT_EQ(g_logged[0].fields[0], (std::pair<std::string, std::string>{"kind", "file"}));
  EXPECT_EQ(g_logged[0].fields[1].first, "error");
  EXPECT_NE(g_logged[0].fields[1].second.find("node_id"), std::string::npos);
}

// Text that is not UTF-8 in a text field of an attachment's data: that attachment falls back to
// the unknown form of its kind (the loss logged), the others of the list stay as they are, in
// either key order. Text is checked only where a text field reads it: an unknown key's value is
// skipped whatever its bytes. Text that is not UTF-8 as the kind itself leaves nothing to read:
// the list fails.
TEST_F(AttachmentTest, TextThatIsNotUtf8FailsOnlyItsAttachment) {
  // The leading a3 announces a three-byte string, so the framing stays valid and only the text
  // inside is wrong.
  const std::string bad_text = "a3 66 ff 6f";  // "f\xffo"
  const std::string file =
      testing::to_hex(nlohmann::json::to_msgpack(nlohmann::json::parse(kFile)));
  const std::string poll = "81 a4 6b696e64 a4 706f6c6c";
  // The drive file with the bad text as its name.
  auto file_with_bad = [&] {
    const std::string name = testing::to_hex(nlohmann::json::to_msgpack("n.pdf"));
    // The encoded name is swapped for the bad text directly in the hex. The lengths differ, but a
    // MessagePack string carries its own length and a map counts entries, not bytes, so nothing
    // else has to change.
    std::string h = file;
    const auto at = h.find(name);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this lambda has to
    // return a string.
    EXPECT_NE(at, std::string::npos);
    return h.replace(at, name.size(), bad_text);
  }();
  // The drive file with one more entry, "zz": the bad text, which no field reads.
  auto file_with_bad_unknown = [&] {
    auto b = nlohmann::json::to_msgpack(nlohmann::json::parse(kFile));
    // For a small map the first byte holds the entry count in its low four bits, so adding one
    // announces the extra entry: six entries, 0x86, become seven, 0x87. This works only while the
    // count stays below 15.
    b[0] = static_cast<std::uint8_t>(b[0] + 1);
    return testing::to_hex(b) + " a2 7a7a " + bad_text;
  }();
  struct BadCase {
    const char* name;
    std::string bytes;
    std::optional<List> expected;
    // The number of records expected. It is compared only when the list is read, so the default on
    // the failing case has no effect.
    std::size_t logged = 1;
  };
  // Apart from the last row, each list has two attachments, which shows that the fallback of one
  // leaves its neighbour alone. The bad one comes first in some rows and second in another, so
  // both reading on after a fallback and keeping earlier results are covered.
  const BadCase cases[] = {
      {"unknown key holding it",
       "92 82 a4 6b696e64 a4 66696c65 a4 64617461 " + file_with_bad_unknown + " " + poll,
       List{Attachment{kFileValue}, Attachment{UnknownKind{"poll"}}}, 0},
      {"kind first", "92 82 a4 6b696e64 a4 66696c65 a4 64617461 " + file_with_bad + " " + poll,
       List{Attachment{UnknownKind{"file"}}, Attachment{UnknownKind{"poll"}}}},
      {"data first", "92 82 a4 64617461 " + file_with_bad + " a4 6b696e64 a4 66696c65 " + poll,
       List{Attachment{UnknownKind{"file"}}, Attachment{UnknownKind{"poll"}}}},
      {"good file, then a bad one",
       "92 82 a4 6b696e64 a4 66696c65 a4 64617461 " + file +
           " 82 a4 6b696e64 a4 66696c65 a4 64617461 " + file_with_bad,
       List{Attachment{kFileValue}, Attachment{UnknownKind{"file"}}}},
      {"the kind itself", "91 82 a4 6b696e64 " + bad_text + " a4 64617461 " + file, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_logged.clear();
    // The bytes are written by hand because a JSON tree could not be parsed from text with this
    // invalid string in it.
    auto list = decode_msgpack<List>(hex(c.bytes));
    ASSERT_EQ(list.has_value(), c.expected.has_value())
        << (list ? std::string("read") : list.error().message());
    if (!list) continue;
    EXPECT_EQ(*list, *c.expected);
    ASSERT_EQ(g_logged.size(), c.logged);
    // Guards the index below: the row with the unknown key expects no record at all.
    if (c.logged) {
      EXPECT_EQ(g_logged[0].message, "attachment data dropped");
    }
  }
}

TEST_F(AttachmentTest, Lists) {
  auto empty = decode_json_text<List>(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // null is refused rather than read as an empty list.
  EXPECT_FALSE(decode_json_text<List>("null"));
  // One element that fits neither form fails the whole list; order is kept otherwise.
  EXPECT_FALSE(decode_json_text<List>("[{\"kind\":\"poll\"},{\"data\":1}]"));
  // The same unknown kind as above, now beside a valid file: both are kept, in the order they were
  // sent.
  auto two =
      decode_json_text<List>("[{\"kind\":\"poll\"},{\"kind\":\"file\",\"data\":" + kFile + "}]");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (List{Attachment{UnknownKind{"poll"}}, Attachment{kFileValue}}));
  EXPECT_EQ(testing::to_hex(encode_msgpack(List{})), "90");
  // MessagePack: binary data in place of the list is a list of its bytes.
  auto from_bin = decode_msgpack<List>(hex("c4 00"));
  ASSERT_TRUE(from_bin) << from_bin.error();
  EXPECT_TRUE(from_bin->empty());
  // One byte gives a list with the single element 0, and an integer is not an attachment, so the
  // list fails. With zero bytes, as above, there is no element to refuse.
  EXPECT_FALSE(decode_msgpack<List>(hex("c4 01 00")));
}

// Covers spellings of keys and kinds that a JSON tree converted to MessagePack would not produce,
// since that conversion writes text keys and the shortest integer form. They are therefore given
// as raw bytes.
TEST_F(AttachmentTest, MessagePackKeyForms) {
  // The payload of a link preview: {"url": "u"}.
  const std::string preview = "81 a3 75726c a1 75";
  struct MpCase {
    const char* name;
    std::string bytes;
    std::optional<Attachment> expected;
  };
  // The members can be named by position, 0 for the kind and 1 for the data, or by binary keys.
  // Integer width matters: the kind 4 is accepted as uint 64 and gives a LinkPreview, but the same
  // 4 as uint 16 fails, as does a uint 16 key.
  const MpCase cases[] = {
      {"position keys", "82 00 a6 756e6675726c 01 " + preview,
       Attachment{LinkPreview{"u", {}, {}, {}, {}}}},
      {"binary keys and kind", "82 c4 04 6b696e64 c4 06 756e6675726c c4 04 64617461 " + preview,
       Attachment{LinkPreview{"u", {}, {}, {}, {}}}},
      {"uint 64 kind", "82 a4 6b696e64 cf 0000000000000004 a4 64617461 " + preview,
       Attachment{LinkPreview{"u", {}, {}, {}, {}}}},
      {"uint 16 kind", "82 a4 6b696e64 cd 0004 a4 64617461 " + preview, std::nullopt},
      {"uint 16 key", "82 cd 0000 a6 756e6675726c 01 " + preview, std::nullopt},
      {"nil key", "82 c0 a6 756e6675726c 01 " + preview, std::nullopt},
      {"position 1 is data only in the known form: unknown kind skips it",
       "82 00 a4 706f6c6c 01 " + preview, Attachment{UnknownKind{"poll"}}},
      {"binary kind text of an unknown kind", "81 a4 6b696e64 c4 04 706f6c6c",
       Attachment{UnknownKind{"poll"}}},
  };
  for (const auto& c : cases) {
    // Decoded alone rather than in a list, so a failure here is that of the attachment itself.
    auto r = decode_msgpack<Attachment>(hex(c.bytes));
    ASSERT_EQ(r.has_value(), c.expected.has_value())
        << c.name << ": " << (r ? std::string("read") : r.error().message());
    if (r) {
      EXPECT_EQ(*r, *c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace tressavo::core::model

namespace tressavo::core::model {
namespace {

// Straight from the bytes, the common form is read without buffering; every input must give
// what the buffered reader gives (the same value, or a failure).
template <class T>
void expect_direct_matches_buffered(const char* name, const std::vector<std::uint8_t>& bytes) {
  // Both results come from the same bytes: this one in a single pass, the other by building a
  // content tree first and decoding that.
  auto direct = decode_msgpack<T>(bytes);
  auto content = wire::content_from_msgpack(bytes);
  if (!content) {
    // What cannot even be buffered (invalid UTF-8 in a text) does not read directly either,
    // except that an attachment falls back to its kind's unknown form.
    bool falls_back = false;
    // if constexpr keeps the UnknownKind check from being compiled for other types, which need not
    // have such a fallback.
    if constexpr (std::is_same_v<T, Attachment>) {
      // Only this one error allows a fallback. Any other reason for failing to buffer, such as
      // input that ends early, must make the direct read fail as well.
      falls_back = content.error().message() == wire::INVALID_TEXT;
      if (falls_back) {
        EXPECT_TRUE(direct && std::holds_alternative<UnknownKind>(direct->value)) << name;
      }
    }
    if (!falls_back) {
      EXPECT_FALSE(direct) << name;
    }
    return;
  }
  auto buffered = decode_content<T>(*content);
  // Only success or failure has to agree; the two error texts may differ and are printed to help
  // find the cause. ASSERT leaves just this helper, so the remaining cases still run.
  ASSERT_EQ(direct.has_value(), buffered.has_value())
      << name << ": direct " << (direct ? "read" : direct.error().message()) << ", buffered "
      << (buffered ? "read" : buffered.error().message());
  if (direct) {
    EXPECT_EQ(*direct, *buffered) << name;
  }
}

// A plain TEST, because only decoded results are compared here and log records play no part.
TEST(DirectReading, MatchesBufferedContent) {
  // The encoded "type" key with a trailing space, ready to be joined with the value that follows
  // it in each row.
  const std::string type = "a4 74797065 ";
  // The rows vary what a shortcut for the common form could get wrong: a tag that is repeated or
  // comes as str 8, keys of unusual types, and text that ends early. The first byte counts all
  // entries, the tag included, so a row with a second tag starts with 83 where the plain header
  // has 82.
  const struct {
    const char* name;
    std::string hex;
  } blocks[] = {
      {"header", "82 " + type + "a6 686561646572 a4 74657874 a1 74"},
      {"second type later", "83 " + type + "a6 686561646572 a4 74657874 a1 74 " + type + "a1 78"},
      {"binary second type", "83 " + type + "a6 686561646572 a4 74657874 a1 74 c4 04 74797065 01"},
      {"uint 16 key", "82 " + type + "a4 74657874 cd 0000 a1 74"},
      {"uint 64 key", "82 " + type + "a4 74657874 cf 0000000000000000 a1 74"},
      {"tag not UTF-8", "81 " + type + "a2 ff fe"},
      {"divider with odd keys", "83 " + type + "a7 64697669646572 c0 01 90 c3"},
      {"divider with a second type", "82 " + type + "a7 64697669646572 " + type + "a1 78"},
      {"unknown type", "82 " + type + "a4 706f6c6c a1 71 81 a1 61 90"},
      {"actions with a style by position",
       "82 " + type +
           "a7 616374696f6e73 a7 627574746f6e73 91 82 a4 74657874 a1 62 a5 7374796c65 "
           "81 01 c0"},
      {"type key as str 8", "82 d9 04 74797065 a6 686561646572 a4 74657874 a1 74"},
      {"type text as str 8", "82 " + type + "d9 06 686561646572 a4 74657874 a1 74"},
      {"unknown type alone", "81 " + type + "a4 706f6c6c"},
      {"divider alone", "81 " + type + "a7 64697669646572"},
      {"type text cut short", "81 " + type + "a7 646976"},
      {"style in binary", "82 " + type +
                              "a7 616374696f6e73 a7 627574746f6e73 91 82 a4 74657874 "
                              "a1 62 a5 7374796c65 c4 06 64616e676572"},
  };
  for (const auto& b : blocks) expect_direct_matches_buffered<CardBlock>(b.name, hex(b.hex));

  const std::string kind = "a4 6b696e64 ", data = "a4 64617461 ";
  // The six members of a file without a map header, so that each row can put its own count in
  // front: 86 for all of them, 85 without mime, 87 with one added. mime has to stay last, since
  // two rows shorten the string from its end.
  const std::string file_fields =
      "a5 6472697665 a1 64 a7 6e6f64655f6964 c4 10 0190b6a21c3d7e4f8a9b0c1d2e3f4a5b a7 "
      "76657273696f6e "
      "c4 10 0190b6a21c3d7e4f8a9b0c1d2e3f4a5b a4 6e616d65 a1 6e a4 73697a65 05 a4 6d696d65 a1 6d";
  // Some rows edit file_fields by character offset, so its spacing matters. An id takes 38
  // characters: "c4 10", a space and 32 hex digits. The cut-short row drops the last 6, a space
  // and the value of mime, which leaves a key without its value under a header that still promises
  // six entries.
  const struct {
    const char* name;
    std::string hex;
  } attachments[] = {
      {"file", "82 " + kind + "a4 66696c65 " + data + "86 " + file_fields},
      {"file missing mime", "82 " + kind + "a4 66696c65 " + data + "85 " +
                                file_fields.substr(0, file_fields.rfind(" a4 6d696d65"))},
      {"file with a uint 16 key",
       "82 " + kind + "a4 66696c65 " + data + "87 " + file_fields + " cd 0000 a1 64"},
      {"file with an id as 16 integers",
       "82 " + kind + "a4 66696c65 " + data + "86 " +
           file_fields.substr(0, file_fields.find("c4 10")) +
           "dc 0010 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10" +
           file_fields.substr(file_fields.find("c4 10") + 38)},
      {"file name not UTF-8", "82 " + kind + "a4 66696c65 " + data + "86 " +
                                  file_fields.substr(0, file_fields.find("a1 6e")) + "a1 ff" +
                                  file_fields.substr(file_fields.find("a1 6e") + 5)},
      {"file with an unknown key whose text is not UTF-8",
       "82 " + kind + "a4 66696c65 " + data + "87 " + file_fields + " a1 78 a2 ff fe"},
      {"file with an unknown key whose list holds a text that is not UTF-8",
       "82 " + kind + "a4 66696c65 " + data + "87 " + file_fields + " a1 78 91 a2 ff fe"},
      {"kind key as str 8", "82 d9 04 6b696e64 a4 66696c65 " + data + "86 " + file_fields},
      {"kind text as str 8", "82 " + kind + "d9 04 66696c65 " + data + "86 " + file_fields},
      {"data key as binary", "82 " + kind + "a4 66696c65 c4 04 64617461 86 " + file_fields},
      {"kind text of another length", "82 " + kind + "a5 66696c6573 " + data + "86 " + file_fields},
      {"file cut short", "82 " + kind + "a4 66696c65 " + data + "86 " +
                             file_fields.substr(0, file_fields.size() - 6)},
      {"data first", "82 " + data + "81 a3 75726c a1 75 " + kind + "a4 63616c6c"},
      {"unknown kind", "82 " + kind + "a4 706f6c6c " + data + "80"},
      {"card with a failing block", "82 " + kind + "a4 63617264 " + data +
                                        "81 a6 626c6f636b73 91 81 " + type + "a6 686561646572"},
  };
  // These rows include attachments whose data does not fit, so the fallback to UnknownKind must
  // also come out the same from both readers.
  for (const auto& a : attachments) expect_direct_matches_buffered<Attachment>(a.name, hex(a.hex));
}

}  // namespace
}  // namespace tressavo::core::model
