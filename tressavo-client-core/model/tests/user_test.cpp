/*
 * Pins the JSON and MessagePack forms of users, their status, preferences, companies, groups and
 * the signed-in user's own record. Small builders splice raw JSON fragments into otherwise
 * complete objects, so a case differs from a readable one only where it means to. Tables then
 * state which shapes read, while other tests encode a value, look at the keys or bytes written,
 * and in several cases decode it again and compare. Throughout, an absent optional field is left
 * out on writing, while one that is present but empty is kept.
 */
#include "tressavo/core/model/user.hpp"

#include <gtest/gtest.h>

#include "message_test_support.hpp"
#include "tressavo/core/model/prefs.hpp"
#include "tressavo/core/model/user_profile.hpp"

namespace tressavo::core::model {
namespace {

using testing::expect_json_cases;
using testing::hex;
using testing::JsonCase;
using testing::msgpack_keys;
using testing::read_json;

using testing::kId;

// The arguments are raw JSON: role carries its own quotes, and extra and enabled must be empty or
// begin with a comma. An empty enabled drops that required member. The extra text lands between
// role and enabled, so it can also repeat a key that came earlier.
std::string user_json(const std::string& extra, const std::string& role = "\"admin\"",
                      const std::string& enabled = ",\"enabled\":true") {
  return "{\"id\":" + kId +
         ",\"display_name\":\"Ann\",\"email\":\"ann@example.test\",\"role\":" + role + extra +
         enabled + "}";
}

TEST(User, ReadsAndRefuses) {
  // The fourth value is set on the case whose text holds a key twice. In the array form enabled is
  // the eighth and last element, so the optional fields before it need explicit nulls: seven
  // elements leave no place for it, and nine are one too many. A status array has room for three.
  expect_json_cases<User>({
      {"required only", user_json(""), true},
      {"optional fields null", user_json(",\"status\":null,\"timezone\":null,\"avatar_url\":null"),
       true},
      {"empty status", user_json(",\"status\":{}"), true},
      {"unknown key holding an object", user_json(",\"x\":{\"a\":[1,{\"b\":null}]}"), true},
      {"role as single-key map", user_json("", "{\"owner\":null}"), true},
      {"enabled missing", user_json("", "\"admin\"", ""), false},
      {"enabled null", user_json("", "\"admin\"", ",\"enabled\":null"), false},
      {"role in other case", user_json("", "\"Admin\""), false},
      {"fifth role", user_json("", "\"boss\""), false},
      {"role map with a value", user_json("", "{\"owner\":1}"), false},
      {"email missing",
       "{\"id\":" + kId + ",\"display_name\":\"A\",\"role\":\"admin\",\"enabled\":true}", false},
      {"id a 35-character text",
       "{\"id\":\"0190b6a2-1c3d-7e4f-8a9b-0c1d2e3f4a5\",\"display_name\":\"A\",\"email\":\"e\","
       "\"role\":\"admin\",\"enabled\":true}",
       false},
      {"repeated key", user_json(",\"email\":\"again@example.test\""), false, true},
      {"array of 8", "[" + kId + ",\"A\",\"e\",\"guest\",null,null,null,false]", true},
      {"array of 7", "[" + kId + ",\"A\",\"e\",\"guest\",null,null,null]", false},
      {"array of 9", "[" + kId + ",\"A\",\"e\",\"guest\",null,null,null,false,1]", false},
      {"status array of 4", user_json(",\"status\":[\"t\",\"e\",null,1]"), false},
  });
}

// Null and missing read alike: two of the optional fields are null here and avatar_url is missing.
// None of them is written back, not even as null, so only the five required keys remain.
TEST(User, AbsentOptionalFieldsAreLeftOut) {
  auto u = read_json<User>(user_json(",\"status\":null,\"timezone\":null"));
  EXPECT_FALSE(u.status);
  EXPECT_FALSE(u.timezone);
  EXPECT_FALSE(u.avatar_url);
  EXPECT_EQ(u.role, Role::admin);
  EXPECT_EQ(msgpack_keys(encode_msgpack(u)),
            (std::vector<std::string>{"id", "display_name", "email", "role", "enabled"}));
}

TEST(User, EmptyStatusIsPresentAndWrittenAsEmptyMap) {
  auto u =
      read_json<User>(user_json(",\"status\":{},\"timezone\":\"Europe/Oslo\",\"avatar_url\":\"\""));
  ASSERT_TRUE(u.status);
  EXPECT_EQ(*u.status, UserStatus{});
  ASSERT_TRUE(u.avatar_url);  // an empty text is a value
  auto bytes = encode_msgpack(u);
  auto tree = testing::msgpack_tree(bytes);
  // Five required keys plus the three optional ones. The empty status counts, since being present
  // is what decides whether a field is written, not having content.
  EXPECT_EQ(tree.size(), 8u);
  EXPECT_TRUE(tree["status"].is_object() && tree["status"].empty());
  auto back = decode_msgpack<User>(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, u);
}

TEST(User, MessagePackRoleForms) {
  // {"role": <value>} read from a map with only the role, by a record holding just it.
  struct Case {
    // The role is compared only when the value reads, so the refused rows leave it at its default.
    const char* value_hex;
    bool reads;
    Role role;
  };
  // A role may come as text, as binary holding the same text, or as a number counted from zero,
  // where 2 gives member. The number 4 is past the last role and is refused, and names must match
  // in case.
  const Case cases[] = {
      {"a5 6f 77 6e 65 72", true, Role::owner},     // "owner"
      {"c4 05 67 75 65 73 74", true, Role::guest},  // bin "guest"
      {"02", true, Role::member},                   // position
      {"04", false, {}},
      {"a5 4f 77 6e 65 72", false, {}},  // "Owner"
  };
  for (const auto& c : cases) {
    // A User array whose role element is the value under test.
    auto bytes = hex("98 c4 10 0190b6a21c3d7e4f8a9b0c1d2e3f4a5b a1 41 a1 65");
    auto v = hex(c.value_hex);
    bytes.insert(bytes.end(), v.begin(), v.end());
    // Closes the array: three nils for the optional fields, then c3, which is true, for enabled.
    // Without exactly these four the array would not hold the eight elements its first byte
    // promises.
    for (auto b : hex("c0 c0 c0 c3")) bytes.push_back(b);
    auto r = decode_msgpack<User>(bytes);
    ASSERT_EQ(r.has_value(), c.reads) << c.value_hex;
    if (r) {
      EXPECT_EQ(r->role, c.role) << c.value_hex;
    }
  }
}

TEST(UserStatus, OnlyUntil) {
  UserStatus s;
  // The value counts microseconds: 1 700 000 000 000 000 is 1 700 000 000 seconds after the epoch,
  // which JSON shows as 2023-11-14T22:13:20Z, with no fraction because none is left over.
  s.until = Timestamp{1'700'000'000'000'000};
  EXPECT_EQ(msgpack_keys(encode_msgpack(s)), std::vector<std::string>{"until"});
  EXPECT_EQ(encode_json_text(s), "{\"until\":\"2023-11-14T22:13:20Z\"}");
  EXPECT_EQ(encode_json_text(UserStatus{}), "{}");
  // No status field is required, so even an empty array reads. Three positions is the limit, and a
  // fourth element is refused although it is null. A time in the year 10000 is out of range.
  expect_json_cases<UserStatus>({
      {"empty array", "[]", true},
      {"array of 3", "[\"a\",\"b\",1700000000000000]", true},
      {"array of 4", "[\"a\",\"b\",null,null]", false},
      {"until out of range", "{\"until\":\"10000-01-01T00:00:00Z\"}", false},
  });
}

const std::string kCompany = "{\"id\":" + kId + ",\"slug\":\"acme\",\"name\":\"Acme\"}";
const std::string kPrefs = "{\"keywords\":[\"deploy\"],\"mail_digest\":false}";

// The extra text goes between prefs and device_id and must be empty or begin with a comma.
std::string me_json(const std::string& extra) {
  return "{\"user\":" + user_json("") + ",\"company\":" + kCompany + ",\"prefs\":" + kPrefs +
         extra + ",\"device_id\":" + kId + ",\"refresh_deadline\":\"2026-12-15T18:00:00Z\"}";
}

TEST(Me, ReadsAndRefuses) {
  // The last case adds a second user key holding a number after a readable first one, so its text
  // repeats a key, and the fourth value is set as in the User table.
  expect_json_cases<Me>({
      {"no dnd_until", me_json(""), true},
      {"dnd_until null", me_json(",\"dnd_until\":null"), true},
      {"dnd_until as micros", me_json(",\"dnd_until\":1700000000000000"), true},
      {"prefs missing",
       "{\"user\":" + user_json("") + ",\"company\":" + kCompany + ",\"device_id\":" + kId +
           ",\"refresh_deadline\":0}",
       false},
      {"nested user fails", me_json(",\"user\":1"), false, true},
  });
}

TEST(Me, WrittenInDeclarationOrderAndReadBack) {
  auto me = read_json<Me>(me_json(""));
  auto bytes = encode_msgpack(me);
  EXPECT_EQ(msgpack_keys(bytes), (std::vector<std::string>{"user", "company", "prefs", "device_id",
                                                           "refresh_deadline"}));
  auto tree = testing::msgpack_tree(bytes);
  EXPECT_EQ(testing::keys_of(tree["company"]), (std::vector<std::string>{"id", "slug", "name"}));
  EXPECT_EQ(testing::keys_of(tree["prefs"]), (std::vector<std::string>{"keywords", "mail_digest"}));
  // One microsecond before the epoch: a negative time must survive the round trip. Once set,
  // dnd_until is written between prefs and device_id, its declared place, not at the end.
  me.dnd_until = Timestamp{-1};
  me.company.logo = "https://acme.example.test/logo.png";
  me.prefs.timezone = "UTC";
  bytes = encode_msgpack(me);
  EXPECT_EQ(msgpack_keys(bytes), (std::vector<std::string>{"user", "company", "prefs", "dnd_until",
                                                           "device_id", "refresh_deadline"}));
  auto back = decode_msgpack<Me>(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, me);
}

TEST(Prefs, ReadsAndWrites) {
  expect_json_cases<Prefs>({
      {"keywords missing", "{\"mail_digest\":true}", false},
      {"keywords null", "{\"keywords\":null,\"mail_digest\":true}", false},
      {"mail_digest missing", "{\"keywords\":[]}", false},
      {"a keyword not a text", "{\"keywords\":[1],\"mail_digest\":true}", false},
      {"array of 2", "[[],true]", true},
      {"array of 1", "[[]]", false},
  });
  auto p = read_json<Prefs>("{\"keywords\":[],\"mail_digest\":true}");
  EXPECT_TRUE(p.keywords.empty());
  EXPECT_EQ(encode_json_text(p), "{\"keywords\":[],\"mail_digest\":true}");
  // 82 opens a map of two, a8 starts the eight-letter text "keywords", 90 is its empty array, ab
  // starts the eleven-letter "mail_digest", and c3 is true. The empty list is written because
  // keywords is required on reading.
  EXPECT_EQ(testing::to_hex(encode_msgpack(p)),
            "82 a8 6b 65 79 77 6f 72 64 73 90 ab 6d 61 69 6c 5f 64 69 67 65 73 74 c3");
  p.timezone = "Europe/Oslo";
  EXPECT_EQ(testing::json_keys(encode_json_text(p)),
            (std::vector<std::string>{"keywords", "mail_digest", "timezone"}));
}

TEST(CompanySummary, LogoIsOptional) {
  auto c = read_json<CompanySummary>(kCompany);
  EXPECT_FALSE(c.logo);
  EXPECT_EQ(msgpack_keys(encode_msgpack(c)), (std::vector<std::string>{"id", "slug", "name"}));
  // The logo is the fourth and last position, so an array may stop before it but not before the
  // name.
  expect_json_cases<CompanySummary>({
      {"array of 3", "[" + kId + ",\"s\",\"n\"]", true},
      {"array of 4", "[" + kId + ",\"s\",\"n\",\"l\"]", true},
      {"array of 2", "[" + kId + ",\"s\"]", false},
  });
}

TEST(UserList, Pages) {
  // A single unreadable user refuses the whole page; it is not skipped. A missing or null cursor
  // both read.
  expect_json_cases<UserList>({
      {"last page", "{\"users\":[" + user_json("") + "]}", true},
      {"cursor null", "{\"users\":[],\"next_cursor\":null}", true},
      {"users missing", "{\"next_cursor\":\"c\"}", false},
      {"one user without email fails the page",
       "{\"users\":[" + user_json("") + ",{\"id\":" + kId +
           ",\"display_name\":\"B\",\"role\":\"member\",\"enabled\":true}]}",
       false},
  });
  auto page = read_json<UserList>("{\"users\":[],\"next_cursor\":\"abc\"}");
  EXPECT_EQ(page.next_cursor, "abc");
}

TEST(UserGroup, Members) {
  // In the array form the outermost bracket is the list record, the next its groups, the third one
  // group with id, handle, name and members, and the innermost that group's member ids. An empty
  // member list reads, but a missing one does not.
  expect_json_cases<UserGroupList>({
      {"empty group",
       "{\"groups\":[{\"id\":" + kId + ",\"handle\":\"ops\",\"name\":\"Ops\",\"members\":[]}]}",
       true},
      {"members missing", "{\"groups\":[{\"id\":" + kId + ",\"handle\":\"ops\",\"name\":\"Ops\"}]}",
       false},
      {"groups missing", "{}", false},
      {"array form", "[[[" + kId + ",\"h\",\"n\",[" + kId + "]]]]", true},
  });
}

}  // namespace
}  // namespace tressavo::core::model
