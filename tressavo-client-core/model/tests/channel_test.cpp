/*
 * Checks channels, memberships and the replies that carry them, mainly which JSON inputs are read
 * and which are refused. Two shared texts, a channel built by channel_json and a complete
 * membership, are altered by a single detail per row, so a refusal can be traced to that detail.
 * Further checks tell an absent field from an empty or null one and compare reading from text with
 * reading from a parsed JSON tree.
 */
#include "tressavo/core/model/channel.hpp"

#include <gtest/gtest.h>

#include "message_test_support.hpp"
#include "tressavo/core/model/membership.hpp"

namespace tressavo::core::model {
namespace {

using testing::expect_json_cases;
using testing::JsonCase;
using testing::read_json;

using testing::kId;

// Builds the JSON text of a channel with its required entries. The arguments are pasted in as they
// are: kind needs its own quotes or braces, and extra and counts must begin with a comma when they
// are not empty. Passing counts replaces both numbers at once, which is how a row leaves one of
// them out.
std::string channel_json(const std::string& extra, const std::string& kind = "\"public\"",
                         const std::string& counts = ",\"member_count\":3,\"last_seq\":42") {
  return "{\"id\":" + kId + ",\"kind\":" + kind + ",\"created_at\":\"2026-01-02T03:04:05Z\"" +
         counts + extra + "}";
}

// A membership with its required entries present. It contains a single closing brace, which the
// Membership test relies on when it adds entries at the end.
const std::string kMembership =
    "{\"role\":\"member\",\"notify\":\"mentions\",\"muted\":false,\"hidden\":false,"
    "\"joined_seq\":1,\"last_read_seq\":40,\"mention_count\":2,\"joined_at\":0}";

// member_count takes 0 to 4294967295 and last_seq goes up to 2^64-1; one more fails in either
// case, with no wrapping or clamping. 1e3 is refused although its value is whole, because the
// exponent makes it a floating point number. Null is accepted for retention_days but not for
// has_guests, which has a default instead of being optional. The array form needs eleven elements,
// up to last_seq, and takes at most thirteen.
TEST(Channel, ReadsAndRefuses) {
  expect_json_cases<Channel>({
      {"required only", channel_json(""), true},
      {"kind as single-key map", channel_json("", "{\"dm\":null}"), true},
      {"kind outside the four", channel_json("", "\"thread\""), false},
      {"kind in other case", channel_json("", "\"DM\""), false},
      {"member_count missing", channel_json("", "\"public\"", ",\"last_seq\":1"), false},
      {"last_seq missing", channel_json("", "\"public\"", ",\"member_count\":1"), false},
      {"has_guests null", channel_json(",\"has_guests\":null"), false},
      {"member_count -1", channel_json("", "\"public\"", ",\"member_count\":-1,\"last_seq\":1"),
       false},
      {"member_count 2^32",
       channel_json("", "\"public\"", ",\"member_count\":4294967296,\"last_seq\":1"), false},
      {"member_count 2^32-1",
       channel_json("", "\"public\"", ",\"member_count\":4294967295,\"last_seq\":1"), true},
      {"last_seq 1.5", channel_json("", "\"public\"", ",\"member_count\":1,\"last_seq\":1.5"),
       false},
      {"last_seq 1e3", channel_json("", "\"public\"", ",\"member_count\":1,\"last_seq\":1e3"),
       false},
      {"last_seq 2^64-1",
       channel_json("", "\"public\"", ",\"member_count\":1,\"last_seq\":18446744073709551615"),
       true},
      {"last_seq 2^64",
       channel_json("", "\"public\"", ",\"member_count\":1,\"last_seq\":18446744073709551616"),
       false},
      {"retention_days null", channel_json(",\"retention_days\":null"), true},
      {"second kind", channel_json(",\"kind\":\"dm\""), false, true},
      {"unknown key holding a list", channel_json(",\"extra\":[[{}],null]"), true},
      {"array of 11", "[" + kId + ",\"group\",null,null,null,0,null,2,true,null,9]", true},
      {"array of 13",
       "[" + kId + ",\"group\",null,null,null,0,null,2,true,null,9,30,[" + kId + "]]", true},
      {"array of 10", "[" + kId + ",\"group\",null,null,null,0,null,2,true,null]", false},
      {"array of 14", "[" + kId + ",\"group\",null,null,null,0,null,2,true,null,9,30,[],1]", false},
  });
}

TEST(Channel, DefaultsAndAbsence) {
  auto c = read_json<Channel>(channel_json(""));
  // One check covers all seven optional fields: a single one that is present makes the chain true
  // and fails it.
  EXPECT_FALSE(c.name || c.topic || c.created_by || c.archived_at || c.guest_project ||
               c.retention_days || c.members);
  EXPECT_FALSE(c.has_guests);
  EXPECT_EQ(c.last_seq, 42u);
  // A list that is present but empty is not the same as no list. members must hold a value here,
  // and that value is empty.
  auto empty = read_json<Channel>(channel_json(",\"members\":[],\"has_guests\":true"));
  ASSERT_TRUE(empty.members);
  EXPECT_TRUE(empty.members->empty());
  EXPECT_TRUE(empty.has_guests);
  // The live session carries channels in MessagePack: the same record reads back.
  auto back = decode_msgpack<Channel>(encode_msgpack(empty));
  ASSERT_TRUE(back) << back.error();
  // The comparison also covers the empty members list, which has to come back as empty and not as
  // absent.
  EXPECT_EQ(*back, empty);
}

TEST(Membership, ReadsAndRefuses) {
  // Swaps the first match of a piece of the membership text for another. The piece must occur in
  // it, as std::string::replace throws when handed the position of a failed find. Replacing the
  // closing brace by an entry and a brace adds that entry at the end.
  auto with = [](const std::string& replace_from, const std::string& to) {
    std::string s = kMembership;
    s.replace(s.find(replace_from), replace_from.size(), to);
    return s;
  };
  // The role owner is refused, since a membership has its own set of roles. In the array form the
  // optional field sits fifth of nine, so it needs a null to hold its place and all nine elements
  // must be there.
  expect_json_cases<Membership>({
      {"complete", kMembership, true},
      {"manager", with("\"member\"", "\"manager\""), true},
      {"owner is a user role", with("\"member\"", "\"owner\""), false},
      {"mention_count missing", with(",\"mention_count\":2", ""), false},
      {"sidebar_section empty", with("}", ",\"sidebar_section\":\"\"}"), true},
      {"array of 9", "[\"member\",\"all\",true,false,null,1,2,3,0]", true},
      {"array of 8", "[\"member\",\"all\",true,false,null,1,2,3]", false},
  });
  auto m = read_json<Membership>(with("}", ",\"sidebar_section\":\"\"}"));
  // An empty section name is kept as an empty text, while the null in the last check reads as
  // absent.
  EXPECT_EQ(m.sidebar_section, "");
  EXPECT_EQ(m.notify, NotifyLevel::mentions);
  EXPECT_FALSE(read_json<Membership>(with("}", ",\"sidebar_section\":null}")).sidebar_section);
}

TEST(ChannelReplies, MembershipPresence) {
  const std::string ch = channel_json("");
  // MyChannel and ChannelView use the same two keys and differ in whether the membership may be
  // missing. The same null membership is refused here and accepted by ChannelView below.
  expect_json_cases<MyChannel>({
      {"with membership", "{\"channel\":" + ch + ",\"membership\":" + kMembership + "}", true},
      {"membership null", "{\"channel\":" + ch + ",\"membership\":null}", false},
      {"membership missing", "{\"channel\":" + ch + "}", false},
  });
  expect_json_cases<ChannelView>({
      {"membership null", "{\"channel\":" + ch + ",\"membership\":null}", true},
      {"membership missing", "{\"channel\":" + ch + "}", true},
      {"array of 1", "[" + ch + "]", true},
  });
  // White space may follow the body, but any other character fails, including a second complete
  // body. One channel that does not read also fails the entire list, even when the one before it
  // is good.
  expect_json_cases<MyChannelList>({
      {"empty list", "{\"channels\":[]}", true},
      {"channels missing", "{}", false},
      {"white space after the body", "{\"channels\":[]} \r\n\t", true},
      {"a character after the body", "{\"channels\":[]} x", false},
      {"a second body", "{\"channels\":[]}{\"channels\":[]}", false},
      {"one unknown kind fails the list",
       "{\"channels\":[{\"channel\":" + ch + ",\"membership\":" + kMembership + "},{\"channel\":" +
           channel_json("", "\"forum\"") + ",\"membership\":" + kMembership + "}]}",
       false},
  });
  EXPECT_FALSE(read_json<ChannelView>("{\"channel\":" + ch + ",\"membership\":null}").membership);
}

TEST(ChannelMemberList, UsersDefaultToEmpty) {
  const std::string member = "{\"user\":" + kId + ",\"role\":\"manager\",\"joined_at\":5}";
  const std::string member_array = "[" + kId + ",\"manager\",5]";
  // users falls back to an empty list when the key is missing, but an explicit null is refused.
  // That is why the array form reads with one element, the members, and goes up to three with the
  // cursor.
  expect_json_cases<ChannelMemberList>({
      {"members only", "{\"members\":[" + member + "]}", true},
      {"users null", "{\"members\":[],\"users\":null}", false},
      {"members missing", "{\"users\":[]}", false},
      {"member with unknown role", "{\"members\":[[" + kId + ",\"owner\",5]]}", false},
      {"array of 1", "[[]]", true},
      {"array of 3", "[[],[],\"c\"]", true},
      {"array of 4", "[[],[],\"c\",1]", false},
  });
  // The same member is given once as a map and once as an array, so the two entries must compare
  // equal at the end.
  auto page = read_json<ChannelMemberList>("{\"members\":[" + member + "," + member_array + "]}");
  EXPECT_TRUE(page.users.empty());
  EXPECT_FALSE(page.next_cursor);
  ASSERT_EQ(page.members.size(), 2u);
  EXPECT_EQ(page.members[0], page.members[1]);
}

TEST(ChannelReplies, ParsedDocumentMatchesText) {
  // A parsed tree keeps one member per key: where the text repeats a key, the tree's last value
  // stands and the record still reads.
  const std::string text = "{\"channel\":" + channel_json("") + ",\"membership\":" + kMembership +
                           ",\"membership\":" + kMembership + "}";
  // Read directly from text, the repeated membership is an error, even though both copies are
  // identical.
  EXPECT_FALSE(decode_json_text<MyChannel>(text));
  auto tree = nlohmann::json::parse(text);
  // By this point the parser has already merged the repeated key, so the reader cannot notice it.
  // The result is compared with the text that holds the key once.
  auto r = decode_json_value<MyChannel>(tree);
  ASSERT_TRUE(r) << r.error();
  auto single = decode_json_text<MyChannel>("{\"channel\":" + channel_json("") +
                                            ",\"membership\":" + kMembership + "}");
  ASSERT_TRUE(single);
  EXPECT_EQ(*r, *single);
}

}  // namespace
}  // namespace tressavo::core::model
