/*
 * Checks who ends up in a new conversation and what the bodies that create conversations and
 * channels contain. Raw ids go through conversation_people, which yields the cleaned list or an
 * error, and conversation_body picks the channel kind from the length of such a list.
 * create_channel_body instead starts from typed input, which it tidies or refuses.
 */
#include "tressavo/core/manager/channel_requests.hpp"

#include <gtest/gtest.h>

namespace tressavo::core::manager {
namespace {

// Only the low eight bits of n are kept, so u(256) would equal u(0); stay at 255 or below for
// distinct ids.
common::Uuid u(unsigned n) {
  common::Uuid id;
  id.bytes[15] = static_cast<std::uint8_t>(n);
  return id;
}

TEST(ConversationPeople, ThePeopleOfANewConversation) {
  const auto me = u(100);
  const std::string too_many = "invalid: a conversation has one to eight other people";
  struct Case {
    const char* name;
    std::vector<common::Uuid> ids;
    std::optional<common::Uuid> own;
    std::vector<common::Uuid> people;  // empty: the error
  };
  // The own id and repeats go before the count is taken: {me, u(1), u(1)} leaves {u(1)}, and nine
  // ids with mine among them pass as eight. With no own id known, me counts as another person.
  const Case cases[] = {
      {"own id and one other twice", {me, u(1), u(1)}, me, {u(1)}},
      {"only the own id", {me}, me, {}},
      {"nobody", {}, me, {}},
      {"eight others",
       {u(1), u(2), u(3), u(4), u(5), u(6), u(7), u(8)},
       me,
       {u(1), u(2), u(3), u(4), u(5), u(6), u(7), u(8)}},
      {"nine others", {u(1), u(2), u(3), u(4), u(5), u(6), u(7), u(8), u(9)}, me, {}},
      {"nine ids, one of them mine",
       {u(1), u(2), u(3), u(4), me, u(5), u(6), u(7), u(8)},
       me,
       {u(1), u(2), u(3), u(4), u(5), u(6), u(7), u(8)}},
      {"own id not known yet", {me, u(1)}, std::nullopt, {me, u(1)}},
  };
  for (const auto& c : cases) {
    auto r = conversation_people(c.ids, c.own);
    if (c.people.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), too_many) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.people) << c.name;
    }
  }
  EXPECT_EQ(conversation_body({u(1)}).kind, model::ChannelKind::dm);
  auto group = conversation_body({u(1), u(2)});
  EXPECT_EQ(group.kind, model::ChannelKind::group);
  EXPECT_EQ(group.members, (std::vector{u(1), u(2)}));
  EXPECT_FALSE(group.name);
  EXPECT_FALSE(group.topic);
  EXPECT_FALSE(group.source_group);
}

TEST(CreateChannel, TheBody) {
  // The name loses its outer spaces, the leading # and its capitals, giving "release-notes"; the
  // flag set to true selects the private kind.
  NewChannel input{"  #Release-Notes ", "   ", true, {}};
  auto body = create_channel_body(input, std::nullopt);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->kind, model::ChannelKind::private_);
  EXPECT_EQ(body->name, "release-notes");
  EXPECT_EQ(body->topic, std::nullopt) << "a topic of spaces is not sent";
  EXPECT_EQ(body->members, std::nullopt) << "no members: not sent";
  EXPECT_EQ(body->source_group, std::nullopt);

  NewChannel with{"general", "  Welcome  ", false, {u(1)}};
  auto full = create_channel_body(with, u(9));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->kind, model::ChannelKind::public_);
  EXPECT_EQ(full->topic, "Welcome");
  EXPECT_EQ(full->members, (std::vector{u(1)}));
  EXPECT_EQ(full->source_group, u(9));

  // An empty name is refused, and so is a topic of 251 characters under a valid name.
  EXPECT_FALSE(create_channel_body(NewChannel{"", std::nullopt, false, {}}, std::nullopt));
  EXPECT_FALSE(
      create_channel_body(NewChannel{"ok", std::string(251, 't'), false, {}}, std::nullopt));
}

}  // namespace
}  // namespace tressavo::core::manager
