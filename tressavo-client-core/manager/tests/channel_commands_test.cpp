// What the channel commands send and answer, without a server: the request bodies with their
// checks, the directory entries and the command list in the page's order, and the JSON the page
// reads.
#include <gtest/gtest.h>

#include "tressavo/core/manager/channel_commands.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {
namespace channel_commands_unit {

using model::CoreError;

// Only the last byte is set, so tests can read bytes[15] back as the channel's number.
common::Uuid uid(std::uint8_t n) {
  common::Uuid u;
  u.bytes[15] = n;
  return u;
}

// The fields are name, topic and private. A name is trimmed, loses its leading # signs and is
// lowercased, so " #Renamed " becomes "renamed" and "##" has nothing left. In the row where name
// and topic are both bad, the name's error is the one returned.
TEST(ChannelChangeBody, OnlyWhatIsGivenCheckedNameFirst) {
  struct Case {
    ChannelChange change;
    std::optional<std::string> body;  // none: refused with `error`
    std::string error;
  };
  // An absent topic leaves out its key, but a blank one is sent as "", so the two mean different
  // things to the server. 251 characters are one over the topic's limit.
  const Case cases[] = {
      {{}, "{}", ""},
      {{" #Renamed ", std::nullopt, std::nullopt}, R"({"name":"renamed"})", ""},
      {{std::nullopt, "   ", std::nullopt}, R"({"topic":""})", ""},
      {{std::nullopt, "  Notes  ", false}, R"({"topic":"Notes","private":false})", ""},
      {{std::nullopt, std::nullopt, true}, R"({"private":true})", ""},
      {{"a b", "x\ny", std::nullopt}, std::nullopt, "has an invalid format"},
      {{std::nullopt, std::string(251, 'x'), std::nullopt}, std::nullopt, "longer than 250"},
      {{std::nullopt, "a\x7f", std::nullopt},
       std::nullopt,
       "contains a character that is not allowed"},
      {{"##", std::nullopt, std::nullopt}, std::nullopt, "must not be empty"},
  };
  for (const auto& c : cases) {
    // Names the row by its wanted body, or by its error when it has none.
    SCOPED_TRACE(c.body.value_or(c.error));
    auto body = channel_change_body(c.change);
    if (c.body) {
      ASSERT_TRUE(body) << body.error().text();
      EXPECT_EQ(body_json(*body), *c.body);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), CoreError::invalid(c.error));
    }
  }
}

// The limit of 50 applies after trimming: fifty letters with four spaces around them pass, 51
// letters do not. Unlike a topic, a blank section is refused instead of being sent empty. The
// other three keys are always written.
TEST(MembershipBody, TheSectionIsTrimmedAndBounded) {
  struct Case {
    std::optional<std::string> section;
    std::optional<std::string> body;
    std::string error;
  };
  const std::string fifty(50, 's');
  const Case cases[] = {
      {std::nullopt, R"({"notify":"mentions","muted":false,"hidden":true})", ""},
      {"  " + fifty + "  ",
       R"({"notify":"mentions","muted":false,"hidden":true,"sidebar_section":")" + fifty + R"("})",
       ""},
      {std::string(51, 's'), std::nullopt, "longer than 50"},
      {"   ", std::nullopt, "must not be empty"},
      {"a\tb", std::nullopt, "contains a character that is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.value_or(c.error));
    auto body = membership_body({model::NotifyLevel::mentions, false, true, c.section});
    if (c.body) {
      ASSERT_TRUE(body) << body.error().text();
      EXPECT_EQ(body_json(*body), *c.body);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), CoreError::invalid(c.error));
    }
  }
}

// Both ends of the range are tested: 0 and 101 are refused, 100 passes. Repeats count towards the
// limit and are sent, as the same id given twice appears twice.
TEST(AddMembersBody, OneToAHundredSentAsGiven) {
  const auto refused = CoreError::invalid("add one to a hundred people");
  EXPECT_EQ(add_members_body({}).error(), refused);
  EXPECT_EQ(add_members_body(std::vector<common::Uuid>(101, uid(1))).error(), refused);
  ASSERT_TRUE(add_members_body(std::vector<common::Uuid>(100, uid(1))));
  auto two = add_members_body({uid(2), uid(2)});
  ASSERT_TRUE(two);
  EXPECT_EQ(body_json(*two), R"({"users":["00000000-0000-0000-0000-000000000002",)"
                             R"("00000000-0000-0000-0000-000000000002"]})");
}

// An absent value drops its key, while an empty string is a value and is written. The positional
// order is action, block, value.
TEST(RequestBodies, CardPressesAndSavesLeaveOutWhatIsAbsent) {
  EXPECT_EQ(body_json(CardActionBody{"go", std::nullopt, std::nullopt}), R"({"action_id":"go"})");
  EXPECT_EQ(body_json(CardActionBody{"go", std::nullopt, ""}), R"({"action_id":"go","value":""})");
  EXPECT_EQ(body_json(CardActionBody{"go", "b", "v"}),
            R"({"action_id":"go","block_id":"b","value":"v"})");
  struct Case {
    std::optional<common::Timestamp> at;
    const char* body;
  };
  // The time has no fraction, three digits or six, whichever is the shortest that loses nothing:
  // 250'000 microseconds give .250, keeping the zero, and 1 gives .000001.
  const Case saves[] = {
      {std::nullopt, "{}"},
      {common::Timestamp{1'790'000'000'000'000}, R"({"remind_at":"2026-09-21T14:13:20Z"})"},
      {common::Timestamp{1'790'000'000'250'000}, R"({"remind_at":"2026-09-21T14:13:20.250Z"})"},
      {common::Timestamp{1'790'000'000'000'001}, R"({"remind_at":"2026-09-21T14:13:20.000001Z"})"},
  };
  for (const auto& c : saves) EXPECT_EQ(body_json(SaveBody{c.at}), c.body);
}

// The member count repeats n, so each entry in the JSON can be recognised by it as well as by its
// id.
model::Channel browse_channel(std::uint8_t n, std::optional<std::string> name) {
  model::Channel c;
  c.id = uid(n);
  c.name = std::move(name);
  c.member_count = n;
  return c;
}

// Bytes decide the order, so "B" (0x42) comes before "a" (0x61). The missing name counts as empty
// and comes first, and channels 3 and 5, both "a", keep their input order.
TEST(BrowseView, EntriesSortByBytesStablyAndWriteInThePagesOrder) {
  std::vector<model::Channel> channels{browse_channel(1, "b"), browse_channel(2, "B"),
                                       browse_channel(3, "a"), browse_channel(4, std::nullopt),
                                       browse_channel(5, "a")};
  channels[0].topic = "bees";
  channels[1].kind = model::ChannelKind::private_;
  // Only the presence of this time matters: even one microsecond after the epoch shows the channel
  // as archived.
  channels[2].archived_at = common::Timestamp{1};
  // A group channel is not reported as private: channel 4 shows false below, and private_ on
  // channel 2 shows true.
  channels[3].kind = model::ChannelKind::group;
  // Whether the user has joined comes from the given function, not from the channel; here it is
  // true for channel 3 alone.
  const auto entries =
      browse_entries(channels, [](const common::Uuid& id) { return id == uid(3); });
  std::vector<std::uint8_t> order;
  for (const auto& e : entries) order.push_back(e.id.bytes[15]);
  EXPECT_EQ(order, (std::vector<std::uint8_t>{4, 2, 3, 5, 1}));

  // Takes four of the five entries, leaving out entries[3], which is channel 5. The writer keeps
  // the order it is given, so the ids come out as 4, 2, 3, 1.
  BrowseView view{uid(9), {entries[0], entries[1], entries[2], entries[4]}};
  EXPECT_EQ(write_browse_view(view),
            R"({"accountId":"00000000-0000-0000-0000-000000000009","channels":[)"
            R"({"id":"00000000-0000-0000-0000-000000000004","name":"","memberCount":4,)"
            R"("archived":false,"private":false,"joined":false},)"
            R"({"id":"00000000-0000-0000-0000-000000000002","name":"B","memberCount":2,)"
            R"("archived":false,"private":true,"joined":false},)"
            R"({"id":"00000000-0000-0000-0000-000000000003","name":"a","memberCount":3,)"
            R"("archived":true,"private":false,"joined":true},)"
            R"({"id":"00000000-0000-0000-0000-000000000001","name":"b","topic":"bees",)"
            R"("memberCount":1,"archived":false,"private":false,"joined":false}]})");
}

// A command is kept when its channels include the asked one, then sorted by bytes: "/B" before
// "/a", and "/a" before the longer "/ab". The two "/deploy" commands keep their list order, Ship
// before Other.
TEST(CommandViews, OnlyThisChannelsByBytesStably) {
  rest::CommandList list;
  auto info = [](std::string command, std::string app, std::vector<common::Uuid> channels) {
    rest::CommandInfo c;
    c.command = std::move(command);
    c.bot_name = std::move(app);
    c.channels = std::move(channels);
    return c;
  };
  list.commands = {info("/ab", "One", {uid(1)}),      info("/a", "Two", {uid(1), uid(2)}),
                   info("/B", "Three", {uid(1)}),     info("/c", "Elsewhere", {uid(2)}),
                   info("/deploy", "Ship", {uid(1)}), info("/deploy", "Other", {uid(1)}),
                   info("/none", "Nowhere", {})};
  // Index 1 is "/a", the only command with a description and a usage hint; the others leave out
  // both keys.
  list.commands[1].description = "a things";
  list.commands[1].usage_hint = "[x]";
  const auto views = command_views(list, uid(1));
  EXPECT_EQ(write_command_views(views),
            R"([{"command":"/B","appName":"Three"},)"
            R"({"command":"/a","description":"a things","usageHint":"[x]","appName":"Two"},)"
            R"({"command":"/ab","appName":"One"},{"command":"/deploy","appName":"Ship"},)"
            R"({"command":"/deploy","appName":"Other"}])");
  // No match gives an empty array. It also shows that a command with no channels belongs to none,
  // not to all of them.
  EXPECT_EQ(write_command_views(command_views(list, uid(3))), "[]");
}

}  // namespace channel_commands_unit
}  // namespace tressavo::core::manager
