// Stored row forms: exact bytes of what the store writes and the forms its readers take.
#include <gtest/gtest.h>

#include "hex.hpp"
#include "tressavo/core/model/user_profile.hpp"
#include "tressavo/core/store/account_meta.hpp"
#include "tressavo/core/store/channel_record.hpp"
#include "tressavo/core/store/outbox_row.hpp"
#include "tressavo/core/store/row_codec.hpp"

namespace tressavo::core::store {
namespace {

using testing::concat;
using testing::hex;

// The same sixteen bytes, 00 to 0f, appear in the hex texts wherever an id is expected.
Uuid seq_id() {
  Uuid u;
  for (int i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(i);
  return u;
}

// Returns the error text of a read that has to fail. If the read succeeds, the test is marked as
// failed and an empty text comes back, so the caller's comparison still runs without touching a
// missing error.
template <class T>
std::string decode_error(const Bytes& b) {
  auto r = decode_row_blob<T>(b);
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error().text();
}

TEST(RowCodec, TrailingBytesAndNestingDepth) {
  model::Prefs prefs;
  auto bytes = *encode_row_blob(prefs);
  EXPECT_EQ(decode_row_blob<model::Prefs>(bytes), prefs);
  // The two added bytes come after a complete record. The reader must notice them and give their
  // number, rather than stop at the end of the first value.
  EXPECT_EQ(decode_error<model::Prefs>(concat(bytes, {0xc0, 0xc0})),
            "store: corrupt row: 2 trailing bytes");
  // An unknown key whose value nests: the record's map is the first level, 31 levels read.
  auto nested = [](int levels) {
    Bytes b = hex("83 a8 6b 65 79 77 6f 72 64 73 90 ab 6d 61 69 6c 5f 64 69 67 65 73 74 c2 a1 78");
    // Each 0x91 opens an array of one element and the last 0x90 is an empty array, so `levels`
    // arrays lie inside one another. For levels = 3 the bytes are 91 91 90.
    for (int i = 0; i < levels - 1; ++i) b.push_back(0x91);
    b.push_back(0x90);
    return b;
  };
  // The record's map adds one level: 30 arrays make 31 levels, which still read, and 31 arrays
  // make 32, which do not.
  EXPECT_TRUE(decode_row_blob<model::Prefs>(nested(30)).has_value());
  auto deep = decode_row_blob<model::Prefs>(nested(31));
  ASSERT_FALSE(deep.has_value());
  // The start and the reason are checked separately, so the words between them are not fixed by
  // this test.
  EXPECT_TRUE(deep.error().text().starts_with("store: corrupt row: decode: ")) << deep.error();
  EXPECT_NE(deep.error().text().find("depth limit exceeded"), std::string::npos) << deep.error();
}

TEST(UserRows, Goldens) {
  // The three nullopt members are left out of the map and not written as nil, so the header counts
  // five entries (0x85).
  model::User ann{seq_id(),     "Ann",        "x",          model::Role::member,
                  std::nullopt, std::nullopt, std::nullopt, true};
  EXPECT_EQ(*encode_row_blob(ann), hex("85 a2 69 64 c4 10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c "
                                       "0d 0e 0f ac 64 69 73 70 6c 61 79 5f 6e "
                                       "61 6d 65 a3 41 6e 6e a5 65 6d 61 69 6c a1 78 a4 72 6f 6c "
                                       "65 a6 6d 65 6d 62 65 72 a7 65 6e 61 62 "
                                       "6c 65 64 c3"));
  EXPECT_EQ(*encode_row_blob(model::Prefs{}),
            hex("82 a8 6b 65 79 77 6f 72 64 73 90 ab 6d 61 69 6c 5f 64 69 67 65 73 74 c2"));
  // An empty status is written and read back as present.
  ann.status = model::UserStatus{};
  // A status that is set but empty must stay different from no status. It adds an entry, taking
  // the header from 0x85 to 0x86, and the record read back still has it.
  auto with_status = *encode_row_blob(ann);
  EXPECT_EQ(with_status[0], 0x86);
  EXPECT_EQ(decode_row_blob<model::User>(with_status), ann);
}

// The record of the golden above with one entry less and the header lowered to match. The reader
// has no default for `enabled`, so it must not quietly load the user as disabled.
TEST(UserRows, MissingEnabledIsACorruptRow) {
  auto b =
      hex("84 a2 69 64 c4 10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ac 64 69 73 70 6c 61 "
          "79 5f 6e "
          "61 6d 65 a3 41 6e 6e a5 65 6d 61 69 6c a1 78 a4 72 6f 6c 65 a6 6d 65 6d 62 65 72");
  EXPECT_EQ(decode_error<model::User>(b), "store: corrupt row: decode: missing field `enabled`");
}

// The common starting record of the channel tests. Its draft, guest project, thread drafts, name
// and last opened time are not set, so a test can add them and compare the entry counts.
ChannelRecord sample_channel() {
  ChannelRecord r;
  r.id = seq_id();
  r.kind = model::ChannelKind::dm;
  r.members = {seq_id()};
  r.member_count = 2;
  r.created_at = {1'700'000'000'000'000};
  r.seqs = {10, 7, {{8, 9}}, 1};
  r.last_seq = 10;
  r.known = true;
  return r;
}

TEST(ChannelRows, TwentyTwoEntriesWithoutTheLeftOutFields) {
  auto b = *encode_row_blob(sample_channel());
  // The count takes two bytes here, 00 16, which is 22 entries. The head ends after the kind, so
  // the six bytes that follow it must be the name's key and its nil.
  auto head =
      hex("de 00 16 a2 69 64 c4 10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f a4 6b 69 6e 64 "
          "a2 64 6d");
  ASSERT_GE(b.size(), head.size());
  EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(head.size())), head);
  // Absent name: the key then nil.
  EXPECT_EQ(Bytes(b.begin() + static_cast<long>(head.size()),
                  b.begin() + static_cast<long>(head.size()) + 6),
            hex("a4 6e 61 6d 65 c0"));
  EXPECT_EQ(decode_row_blob<ChannelRecord>(b), sample_channel());
}

// Five more fields are set, but the count rises only from 22 to 25 (0x19). Two of the five were
// therefore already written while unset, and the name, as nil, is one of them.
TEST(ChannelRows, AllOptionalFieldsRoundTripWithTwentyFiveEntries) {
  auto r = sample_channel();
  r.guest_project = seq_id();
  r.draft = "hello";
  r.thread_drafts = {{4, "a"}, {2, "b"}, {4, "c"}};
  r.name = "general";
  r.last_opened = Timestamp{5};
  auto b = *encode_row_blob(r);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 3), hex("de 00 19"));
  EXPECT_EQ(decode_row_blob<ChannelRecord>(b), r);
}

TEST(ChannelRows, ReaderCases) {
  // A record written, then re-encoded by hand from its parts would be long; instead edit
  // the written map: drop or repeat keys through small maps around the required fields.
  auto r = sample_channel();
  auto full = *encode_row_blob(r);
  // Reading the written bytes with an extra unknown key (the header grows by one).
  Bytes extra = full;
  // Byte 2 is the low byte of the entry count, raised from 0x16 to 0x17 for the entry appended
  // below. Without this the new bytes would lie outside the map and count as trailing bytes.
  extra[2] = 0x17;
  extra = concat(extra, hex("a3 7a 7a 7a 81 a1 61 92 01 02"));
  EXPECT_EQ(decode_row_blob<ChannelRecord>(extra), r);
  // Enumerations: position 3 is group; a capitalised name fails.
  auto kind_at =
      std::string(reinterpret_cast<const char*>(full.data()), full.size()).find("\xa4kind");
  // The search text includes the length byte in front of the key, so it matches the whole key. Key
  // and length byte take five bytes, so the value starts at kind_at + 5.
  ASSERT_NE(kind_at, std::string::npos);
  Bytes group = full;
  // Replaces the three bytes of the written kind by the single byte 3. The entry count stays
  // right, since only the value changes its size.
  group.erase(group.begin() + static_cast<long>(kind_at) + 5,
              group.begin() + static_cast<long>(kind_at) + 8);
  group.insert(group.begin() + static_cast<long>(kind_at) + 5, 0x03);
  auto g = decode_row_blob<ChannelRecord>(group);
  ASSERT_TRUE(g.has_value()) << g.error();
  EXPECT_EQ(g->kind, model::ChannelKind::group);
  Bytes four = group;
  // The valid positions are 0 to 3, so 4 is the first that must be refused.
  four[kind_at + 5] = 0x04;
  EXPECT_NE(decode_error<ChannelRecord>(four).find("variant index 0 <= i < 4"), std::string::npos);
}

TEST(MetaRows, DefaultRecordGoldenAndOptionalTail) {
  // Nine of the twelve fields are written even when they hold nothing. The other three,
  // directory_at, reminded and pending_reads, are added only when they are set.
  EXPECT_EQ(*encode_row_blob(AccountMeta{}),
            hex("89 a8 75 73 65 72 5f 73 65 71 00 aa 63 65 6c 6c 5f 65 70 6f 63 68 00 a2 6d 65 c0 "
                "b3 65 64 69 74 5f "
                "77 69 6e 64 6f 77 5f 73 65 63 6f 6e 64 73 c0 aa 74 65 61 6d 5f 64 72 69 76 65 c2 "
                "b0 72 65 74 65 6e "
                "74 69 6f 6e 5f 6d 6f 6e 74 68 73 c0 a9 73 79 6e 63 65 64 5f 61 74 c0 a5 73 61 76 "
                "65 64 90 a7 74 68 "
                "72 65 61 64 73 90"));
  AccountMeta m;
  m.directory_at = Timestamp{1};
  // One of the three optional entries is now present, so the header goes from nine to ten.
  EXPECT_EQ((*encode_row_blob(m))[0], 0x8a);
  m.reminded = {{seq_id(), 3, {4}}};
  m.pending_reads = {{seq_id(), model::Read{seq_id(), 9, 2, true}}};
  m.me = model::Me{};
  m.saved = {{seq_id(), 4, std::nullopt, {5}, std::nullopt}};
  auto b = *encode_row_blob(m);
  // Reminded and pending_reads bring the count to twelve. Setting `me` and `saved` adds nothing,
  // because those entries were already counted in the nine.
  EXPECT_EQ(b[0], 0x8c);
  EXPECT_EQ(decode_row_blob<AccountMeta>(b), m);
}

TEST(MetaRows, ReaderCases) {
  // Only user_seq and cell_epoch: everything else none, false or empty.
  EXPECT_EQ(decode_row_blob<AccountMeta>(
                hex("82 a8 75 73 65 72 5f 73 65 71 05 aa 63 65 6c 6c 5f 65 70 6f 63 68 07")),
            (AccountMeta{.user_seq = 5,
                         .cell_epoch = 7,
                         .me = {},
                         .edit_window_seconds = {},
                         .team_drive = false,
                         .retention_months = {},
                         .synced_at = {},
                         .saved = {},
                         .threads = {},
                         .reminded = {},
                         .directory_at = {},
                         .pending_reads = {}}));
  // The map form has only these two required keys, and a record with cell_epoch alone must name
  // the one that is absent.
  EXPECT_EQ(decode_error<AccountMeta>(hex("81 aa 63 65 6c 6c 5f 65 70 6f 63 68 07")),
            "store: corrupt row: decode: missing field `user_seq`");
  // retention_months is 8 bits wide.
  auto months = [](const char* value) {
    return concat(hex("83 a8 75 73 65 72 5f 73 65 71 00 aa 63 65 6c 6c 5f 65 70 6f 63 68 00 b0 72 "
                      "65 74 65 6e 74 69 6f "
                      "6e 5f 6d 6f 6e 74 68 73"),
                  hex(value));
  };
  EXPECT_EQ(decode_row_blob<AccountMeta>(months("07"))->retention_months, std::uint8_t{7});
  // The value is 0x012c = 300, above the 255 that eight bits can hold. The read must fail and not
  // cut it down to 44.
  EXPECT_FALSE(decode_row_blob<AccountMeta>(months("cd 01 2c")).has_value());
  // A reminder triple is exactly three elements.
  auto triple = [](const char* items) {
    // Builds a record with the two required fields and a reminded list of one entry. The argument
    // supplies that entry with its own array header, so each call sets the length it claims.
    return concat(hex("83 a8 75 73 65 72 5f 73 65 71 00 aa 63 65 6c 6c 5f 65 70 6f 63 68 00 a8 72 "
                      "65 6d 69 6e 64 65 64 "
                      "91"),
                  hex(items));
  };
  const char* id16 = "c4 10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
  EXPECT_TRUE(decode_row_blob<AccountMeta>(triple((std::string("93 ") + id16 + " 01 02").c_str()))
                  .has_value());
  // Too few and too many elements are reported with different texts, so both sides of the length
  // check are covered.
  EXPECT_NE(decode_error<AccountMeta>(triple((std::string("92 ") + id16 + " 01").c_str()))
                .find("a tuple of size 3"),
            std::string::npos);
  EXPECT_NE(decode_error<AccountMeta>(triple((std::string("94 ") + id16 + " 01 02 03").c_str()))
                .find("array had incorrect length, expected 3"),
            std::string::npos);
}

// Reads `bytes`; `error` empty: the read succeeds, else the read fails with that text.
template <class T>
void expect_read(const Bytes& bytes, const std::string& error) {
  // An ASSERT that fails in here ends only this helper. A caller that loops over cases goes on
  // with the next one, and its SCOPED_TRACE tells which case failed.
  auto r = decode_row_blob<T>(bytes);
  if (error.empty()) {
    EXPECT_TRUE(r.has_value()) << r.error();
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), error);
  }
}

// One row of an array length table: how many elements to send and what the reader should answer.
struct LengthCase {
  std::size_t elements;
  std::string error;  // empty: the array reads
};

// The first `n` of `items` (hex, one string per element) under an array header.
Bytes array_of(const std::vector<std::string>& items, std::size_t n) {
  // The element count sits in the low four bits of the header byte, so this works up to n = 15;
  // the largest used here is 13. `n` must not be larger than the number of items.
  Bytes b{static_cast<std::uint8_t>(0x90 | n)};
  for (std::size_t k = 0; k < n; ++k) b = concat(b, hex(items[k]));
  return b;
}

// seq_id() in its written form, with the two bytes that introduce a blob of sixteen bytes.
const char* const ID16 = "c4 10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";

// A record may also be stored as an array, where position replaces the key. Trailing elements may
// be missing if the reader has a default for them, and an element too many is an error.
TEST(MetaRows, ArrayLengths) {
  // user_seq, cell_epoch, me, edit_window_seconds, team_drive, retention_months, synced_at,
  // saved, threads, reminded, directory_at, pending_reads, and one element too many.
  const std::vector<std::string> items = {"00", "07", "c0", "c0", "c2", "c0", "c0",
                                          "90", "90", "90", "c0", "90", "c0"};
  const std::string short_text = "store: corrupt row: decode: invalid length ";
  const std::string count_text = ", expected struct AccountMeta with 12 elements";
  std::vector<LengthCase> cases;
  for (std::size_t n = 0; n <= 3; ++n)
    cases.push_back({n, short_text + std::to_string(n) + count_text});
  // The number in the error is the position of the first missing element that has no default, not
  // the length received. With four elements, positions 4 and 5 (team_drive, retention_months) may
  // be missing but position 6 (synced_at) may not, so the text says 6.
  for (std::size_t n = 4; n <= 6; ++n) cases.push_back({n, short_text + "6" + count_text});
  // From seven elements on, what is missing is filled in: the lists become empty and directory_at
  // becomes none.
  for (std::size_t n = 7; n <= 12; ++n) cases.push_back({n, ""});
  cases.push_back({13, "store: corrupt row: decode: array had incorrect length, expected 12"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    expect_read<AccountMeta>(array_of(items, c.elements), c.error);
  }
  // The second item is 07, so this shows that values land by position and not merely that the
  // array is accepted.
  EXPECT_EQ(decode_row_blob<AccountMeta>(array_of(items, 7))->cell_epoch, 7u);
}

// Unlike the record around it, a saved entry has no optional tail: four elements fail even though
// the fifth would be nil.
TEST(MetaRows, SavedEntryArrayHasAllFiveElements) {
  // channel, seq, remind_at, created_at, message, and one element too many.
  const std::vector<std::string> items = {ID16, "01", "c0", "05", "c0", "c0"};
  const std::string count_text = ", expected struct SavedEntry with 5 elements";
  const LengthCase cases[] = {
      {3, "store: corrupt row: decode: invalid length 3" + count_text},
      {4, "store: corrupt row: decode: invalid length 4" + count_text},
      {5, ""},
      {6, "store: corrupt row: decode: array had incorrect length, expected 5"},
  };
  // The list under the key "saved", under its position 7, and as element 7 of the array form.
  const Bytes map_head =
      hex("83 a8 75 73 65 72 5f 73 65 71 00 aa 63 65 6c 6c 5f 65 70 6f 63 68 00");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    // The outer 0x91 makes a list with one saved entry; the entry's own header comes from
    // array_of.
    Bytes list = concat(hex("91"), array_of(items, c.elements));
    expect_read<AccountMeta>(concat(concat(map_head, hex("a5 73 61 76 65 64")), list), c.error);
    expect_read<AccountMeta>(concat(concat(map_head, hex("07")), list), c.error);
    // Seven fixed elements fill positions 0 to 6 and the list is the eighth, which is why the
    // header is 0x98. The error must be the same however the list was reached.
    expect_read<AccountMeta>(concat(hex("98 00 00 c0 c0 c2 c0 c0"), list), c.error);
  }
  auto meta = decode_row_blob<AccountMeta>(
      concat(concat(map_head, hex("a5 73 61 76 65 64")), concat(hex("91"), array_of(items, 5))));
  ASSERT_TRUE(meta.has_value());
  ASSERT_EQ(meta->saved.size(), 1u);
  EXPECT_EQ(meta->saved[0], (SavedEntry{seq_id(), 1, std::nullopt, {5}, std::nullopt}));
}

// send_at is the one element that may be missing: ten elements read and nine do not, although the
// tenth, failure, is itself nil here. The payload counts as a single element, since its inner
// array is nested.
TEST(OutboxRows, ArrayLengths) {
  // order, id, channel, payload, status, created_at, attempts, acked_seq, acked_at, failure,
  // send_at, and one element too many.
  const std::vector<std::string> items = {"00", ID16, ID16, "81 a6 44 65 6c 65 74 65 91 07",
                                          "00", "01", "00", "c0",
                                          "c0", "c0", "09", "c0"};
  const std::string count_text = ", expected struct OutboxRow with 11 elements";
  std::vector<LengthCase> cases;
  for (std::size_t n : {0, 6, 7, 8, 9})
    cases.push_back(
        {n, "store: corrupt row: decode: invalid length " + std::to_string(n) + count_text});
  cases.push_back({10, ""});
  cases.push_back({11, ""});
  cases.push_back({12, "store: corrupt row: decode: array had incorrect length, expected 11"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    expect_read<OutboxRow>(array_of(items, c.elements), c.error);
  }
  // Without the eleventh element send_at is none; with it the last item, 09, is the time.
  EXPECT_EQ(decode_row_blob<OutboxRow>(array_of(items, 10))->send_at, std::nullopt);
  EXPECT_EQ(decode_row_blob<OutboxRow>(array_of(items, 11))->send_at, Timestamp{9});
}

// A payload is a map of one entry from the variant to its fields, and the fields may be an array.
// Each variant needs its full number of elements, so an edit has to carry its attachments even
// when they are nil. A variant without fields also fails: a known name or index as the wrong
// shape, an unknown one already at the identifier.
TEST(OutboxRows, PayloadVariantArraysAndIdentifiersAlone) {
  const std::string p = "store: corrupt row: decode: ";
  const struct {
    const char* name;
    const char* payload_hex;
    std::string error;  // empty: the read succeeds
  } cases[] = {
      {"edit_all_three", "81 a4 45 64 69 74 93 03 a1 78 c0", ""},
      {"edit_without_attachments", "81 a4 45 64 69 74 92 03 a1 78",
       p + "invalid length 2, expected struct variant OutboxPayload::Edit with 3 elements"},
      {"edit_four", "81 a4 45 64 69 74 94 03 a1 78 c0 c0",
       p + "array had incorrect length, expected 3"},
      {"send_one", "81 a4 53 65 6e 64 91 a1 62",
       p + "invalid length 1, expected struct variant OutboxPayload::Send with 3 elements"},
      {"delete_empty", "81 a6 44 65 6c 65 74 65 90",
       p + "invalid length 0, expected struct variant OutboxPayload::Delete with 1 element"},
      {"delete_two", "81 a6 44 65 6c 65 74 65 92 07 08",
       p + "array had incorrect length, expected 1"},
      {"reaction_two", "81 a8 52 65 61 63 74 69 6f 6e 92 07 a1 78",
       p + "invalid length 2, expected struct variant OutboxPayload::Reaction with 3 elements"},
      {"name_alone", "a6 44 65 6c 65 74 65",
       p + "invalid type: unit variant, expected struct variant"},
      {"index_alone", "02", p + "invalid type: unit variant, expected struct variant"},
      {"unknown_name_alone", "a4 4d 6f 76 65",
       p + "unknown variant `Move`, expected one of `Send`, `Edit`, `Delete`, `Reaction`"},
      {"index_four_alone", "04",
       p + "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"boolean_alone", "c3", p + "invalid type: boolean `true`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_read<OutboxPayload>(hex(c.payload_hex), c.error);
  }
}

// Only the ids, the payload and the creation time are set. The fields left at their defaults show
// how absent values are written.
OutboxRow sample_outbox() {
  OutboxRow r;
  r.id = seq_id();
  r.channel = seq_id();
  r.payload = {OutboxDelete{42}};
  r.created_at = {1'700'000'000'000'000};
  return r;
}

TEST(OutboxRows, WrittenForm) {
  EXPECT_EQ(*encode_row_blob(OutboxPayload{OutboxDelete{42}}),
            hex("81 a6 44 65 6c 65 74 65 81 a3 73 65 71 2a"));
  auto r = sample_outbox();
  auto b = *encode_row_blob(r);
  // Ten entries without send_at; once it is set below, the header must say eleven (0x8b).
  EXPECT_EQ(b[0], 0x8a);
  // Absent optional values are nil, never left out; send_at is the one left out.
  std::string text(b.begin(), b.end());
  // The literal is split because a hex escape takes in every hex digit that follows, and the `a`
  // of the key would become part of it. The match covers the key's length byte, the key and a nil
  // right after it.
  EXPECT_NE(text.find("\xa9"
                      "acked_seq\xc0"),
            std::string::npos);
  EXPECT_NE(text.find("\xa7"
                      "failure\xc0"),
            std::string::npos);
  EXPECT_EQ(text.find("send_at"), std::string::npos);
  r.send_at = Timestamp{9};
  b = *encode_row_blob(r);
  EXPECT_EQ(b[0], 0x8b);
  // Nine bytes are one for the length, seven for the key and one for the value 9. Finding them at
  // the end shows that send_at is written last.
  EXPECT_EQ(Bytes(b.end() - 9, b.end()), hex("a7 73 65 6e 64 5f 61 74 09"));
  // A send without attachments writes an empty array; an edit without them writes nil.
  EXPECT_EQ(*encode_row_blob(OutboxPayload{OutboxSend{"hi", std::nullopt, {}}}),
            hex("81 a4 53 65 6e 64 83 a4 62 6f 64 79 a2 68 69 af 74 68 72 65 61 64 5f 72 6f 6f 74 "
                "5f 73 65 71 c0 ab 61 "
                "74 74 61 63 68 6d 65 6e 74 73 90"));
  EXPECT_EQ(*encode_row_blob(OutboxPayload{OutboxEdit{3, "x", std::nullopt}}),
            hex("81 a4 45 64 69 74 83 a3 73 65 71 03 a4 62 6f 64 79 a1 78 ab 61 74 74 61 63 68 6d "
                "65 6e 74 73 c0"));
  // Covers the variants other than Delete, each read back as part of a whole row, so the payload's
  // place among the row's other fields is checked too.
  for (const auto& p :
       {OutboxPayload{OutboxSend{"b", 4, {}}}, OutboxPayload{OutboxEdit{1, "e", {{}}}},
        OutboxPayload{OutboxReaction{2, "x", true}}}) {
    r.payload = p;
    EXPECT_EQ(decode_row_blob<OutboxRow>(*encode_row_blob(r)), r);
  }
}

// The fields of a payload may come as a map or an array and its variant as a name or an index.
// Index 2 is Delete, counting from zero in the order Send, Edit, Delete, Reaction. The map must
// have exactly one entry, and seq has no default, so an empty set of fields fails.
TEST(OutboxRows, PayloadAndStatusReaderCases) {
  struct Case {
    const char* name;
    const char* payload_hex;
    std::optional<OutboxPayload> payload;  // none: the read fails
  };
  const Case cases[] = {
      {"delete_as_array", "81 a6 44 65 6c 65 74 65 91 07", OutboxPayload{OutboxDelete{7}}},
      {"unknown_field_skipped", "81 a6 44 65 6c 65 74 65 82 a3 73 65 71 07 a1 7a 81 a1 61 c0",
       OutboxPayload{OutboxDelete{7}}},
      {"variant_by_index", "81 02 81 a3 73 65 71 07", OutboxPayload{OutboxDelete{7}}},
      {"empty_fields", "81 a6 44 65 6c 65 74 65 80", std::nullopt},
      {"unit_variant", "a6 44 65 6c 65 74 65", std::nullopt},
      {"two_entries", "82 a6 44 65 6c 65 74 65 91 07 a4 53 65 6e 64 80", std::nullopt},
      {"unknown_name", "81 a4 4d 6f 76 65 80", std::nullopt},
      {"index_four", "81 04 80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_row_blob<OutboxPayload>(hex(c.payload_hex));
    if (c.payload) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.payload);
    } else {
      EXPECT_FALSE(r.has_value());
    }
  }
  // A status reads from its index alone, which a payload does not allow, because a status has no
  // fields. The form with a map of one entry and a nil value is accepted as well.
  EXPECT_EQ(decode_row_blob<OutboxStatus>(hex("02")), OutboxStatus::Acked);
  EXPECT_EQ(decode_row_blob<OutboxStatus>(hex("81 a6 46 61 69 6c 65 64 c0")), OutboxStatus::Failed);
  EXPECT_FALSE(decode_row_blob<OutboxStatus>(hex("a6 71 75 65 75 65 64")).has_value());
  EXPECT_FALSE(decode_row_blob<OutboxStatus>(hex("04")).has_value());
}

// The users are written as given: the same id twice stays two elements, in step with the count of
// 2.
TEST(MessageRowForms, ReactionSummaryIsAMapOfThreeInOrder) {
  model::ReactionSummary r{"e", 2, {seq_id(), seq_id()}};
  EXPECT_EQ(*encode_row_blob(r),
            concat(hex("83 a5 65 6d 6f 6a 69 a1 65 a5 63 6f 75 6e 74 02 a5 75 73 65 72 73 92"),
                   concat(hex(ID16), hex(ID16))));
}

TEST(MessageRowForms, WrittenForms) {
  model::Message m;
  m.channel = seq_id();
  m.id = seq_id();
  m.author_id = seq_id();
  m.created_at = {1'700'000'000'000'000};
  auto plain = *encode_row_blob(m);
  // With its optional fields unset, a message is a map of ten entries.
  EXPECT_EQ(plain[0], 0x8a);
  m.author_name = "";
  m.client_msg_id = seq_id();
  m.thread_root_seq = 1;
  m.reply_count = 0;
  m.last_reply_at = Timestamp{2};
  m.edited_at = Timestamp{3};
  m.deleted_at = Timestamp{4};
  m.reactions = {{"e", 2, {seq_id(), seq_id()}}};
  auto full = *encode_row_blob(m);
  // Eight fields were set but the count goes from 10 to 17 (0x11), so one of them is written even
  // when empty. Above fifteen entries the count no longer fits the one-byte header and takes two
  // bytes of its own.
  EXPECT_EQ(Bytes(full.begin(), full.begin() + 3), hex("de 00 11"));
  auto back = decode_row_blob<model::Message>(full);
  ASSERT_TRUE(back.has_value());
  // A reply count of zero that was set must come back as zero and not as absent. The comparison
  // below asks the same of the empty author name.
  EXPECT_EQ(back->reply_count, std::uint32_t{0});
  EXPECT_EQ(*back, m);
}

}  // namespace
}  // namespace tressavo::core::store
