// Stored row forms: exact bytes of what the store writes and the forms its readers take.
#include <gtest/gtest.h>

#include "hex.hpp"
#include "tressavo/core/model/user_profile.hpp"
#include "tressavo/core/store/channel_record.hpp"
#include "tressavo/core/store/row_codec.hpp"

namespace tressavo::core::store {
namespace {

using testing::concat;
using testing::hex;

Uuid seq_id() {
  Uuid u;
  for (int i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(i);
  return u;
}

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
  EXPECT_EQ(decode_error<model::Prefs>(concat(bytes, {0xc0, 0xc0})),
            "store: corrupt row: 2 trailing bytes");
  // An unknown key whose value nests: the record's map is the first level, 31 levels read.
  auto nested = [](int levels) {
    Bytes b = hex("83 a8 6b 65 79 77 6f 72 64 73 90 ab 6d 61 69 6c 5f 64 69 67 65 73 74 c2 a1 78");
    for (int i = 0; i < levels - 1; ++i) b.push_back(0x91);
    b.push_back(0x90);
    return b;
  };
  EXPECT_TRUE(decode_row_blob<model::Prefs>(nested(30)).has_value());
  auto deep = decode_row_blob<model::Prefs>(nested(31));
  ASSERT_FALSE(deep.has_value());
  EXPECT_TRUE(deep.error().text().starts_with("store: corrupt row: decode: ")) << deep.error();
}

TEST(UserRows, Goldens) {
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
  auto with_status = *encode_row_blob(ann);
  EXPECT_EQ(with_status[0], 0x86);
  EXPECT_EQ(decode_row_blob<model::User>(with_status), ann);
}

TEST(UserRows, MissingEnabledIsACorruptRow) {
  auto b =
      hex("84 a2 69 64 c4 10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ac 64 69 73 70 6c 61 "
          "79 5f 6e "
          "61 6d 65 a3 41 6e 6e a5 65 6d 61 69 6c a1 78 a4 72 6f 6c 65 a6 6d 65 6d 62 65 72");
  EXPECT_EQ(decode_error<model::User>(b), "store: corrupt row: decode: missing field `enabled`");
}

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
  extra[2] = 0x17;
  extra = concat(extra, hex("a3 7a 7a 7a 81 a1 61 92 01 02"));
  EXPECT_EQ(decode_row_blob<ChannelRecord>(extra), r);
  // Enumerations: position 3 is group; a capitalised name fails.
  auto kind_at =
      std::string(reinterpret_cast<const char*>(full.data()), full.size()).find("\xa4kind");
  ASSERT_NE(kind_at, std::string::npos);
  Bytes group = full;
  group.erase(group.begin() + static_cast<long>(kind_at) + 5,
              group.begin() + static_cast<long>(kind_at) + 8);
  group.insert(group.begin() + static_cast<long>(kind_at) + 5, 0x03);
  auto g = decode_row_blob<ChannelRecord>(group);
  ASSERT_TRUE(g.has_value()) << g.error();
  EXPECT_EQ(g->kind, model::ChannelKind::group);
  Bytes four = group;
  four[kind_at + 5] = 0x04;
  EXPECT_NE(decode_error<ChannelRecord>(four).find("variant index 0 <= i < 4"), std::string::npos);
}

}  // namespace
}  // namespace tressavo::core::store
