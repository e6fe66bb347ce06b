// The bots a mention completion offers: matched by name in any case, sorted byte-wise by the
// name as the server sent it, at most 20.
#include <gtest/gtest.h>

#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/views/server_lookups.hpp"

namespace tressavo::core::views {
namespace {

engine::ChannelBot bot_named(std::string name, std::uint8_t n) {
  Uuid id;
  id.bytes[15] = n;
  return {id, std::move(name)};
}

std::vector<std::string> labels_of(const std::vector<CompletionItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.label);
  return out;
}

TEST(BotItems, MatchAnywhereInTheNameIgnoringCase) {
  const std::vector<engine::ChannelBot> bots = {bot_named("Build Bot", 1), bot_named("Deploy", 2),
                                                bot_named("builder", 3)};
  struct Case {
    std::string query;  // lower-cased, as the command passes it
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"build", {"Build Bot", "builder"}},
      {"bot", {"Build Bot"}},
      {"ld b", {"Build Bot"}},
      {"", {"Build Bot", "Deploy", "builder"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(labels_of(bot_items(bots, c.query)), c.labels);
  }
  const auto one = bot_items(bots, "deploy").at(0);
  EXPECT_EQ(one.target, (MentionTarget{MentionType::bot, bots[1].id}));
  EXPECT_EQ(one.detail, "App");
  EXPECT_EQ(one.insert, "<@" + common::to_string(bots[1].id) + ">");
  EXPECT_FALSE(one.guest);
}

TEST(BotItems, TwentyFiveMatchesKeepTheTwentyThatSortFirst) {
  std::vector<engine::ChannelBot> bots;
  for (int i = 25; i >= 1; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "bot %02d", i);
    bots.push_back(bot_named(name, static_cast<std::uint8_t>(i)));
  }
  bots.push_back(bot_named("bot", 99));  // a prefix of the others sorts first
  const auto items = bot_items(bots, "bot");
  ASSERT_EQ(items.size(), max_bot_items);
  EXPECT_EQ(items.front().label, "bot");
  EXPECT_EQ(items[1].label, "bot 01");
  EXPECT_EQ(items.back().label, "bot 19");
}

}  // namespace
}  // namespace tressavo::core::views
