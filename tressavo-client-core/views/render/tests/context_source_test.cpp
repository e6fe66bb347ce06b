// Building a render context from an account's state.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tressavo/core/views/context_source.hpp"

namespace tressavo::core::views {
namespace {

using namespace testing;

// Owns the data behind a ContextSource. The source's own pointer points into users and its three
// callbacks capture this, so a State must outlive each source it makes and must not be moved while
// one is in use.
struct State {
  std::unordered_map<Uuid, model::User> users = {{ME, user(ME, "Me", model::Role::admin)},
                                                 {ANNA, user(ANNA, "Anna", model::Role::member)},
                                                 {GUEST, user(GUEST, "Gus", model::Role::guest)}};
  std::vector<std::string> keywords = {"DEPLOY", "İstanbul"};
  std::vector<store::ChannelRecord> channels;
  std::vector<MessageKey> saved = {{CHANNEL, 3}};
  // Only the first mark ends up in unread_threads: its last two numbers differ, 7 and 9, while
  // those of the second are both 9.
  std::vector<ThreadMark> threads = {{CHANNEL, 5, 7, 9}, {CHANNEL, 6, 9, 9}};
  // The second group leaves out ME, so it gets a name in group_names but no place in my_groups. It
  // borrows the BOT id as its own.
  std::vector<model::UserGroup> groups = {{GROUP, "ops", "Operations", {ANNA, ME}},
                                          {BOT, "devs", "Developers", {ANNA}}};
  std::vector<ChannelBot> bots = {{BOT, "Deploy Bot"}};
  std::string avatar = "data:image/png;base64,QQ==";

  State() {
    store::ChannelRecord general;
    general.id = CHANNEL;
    general.name = "general";
    general.role = model::ChannelRole::manager;
    // The conversation has no name, so its label must come from its members.
    store::ChannelRecord dm;
    dm.id = OTHER_CHANNEL;
    dm.kind = model::ChannelKind::dm;
    dm.members = {ME, ANNA, STRANGER};
    channels = {general, dm};
  }

  // With signed_in false only the own pointer is null; ME stays in users and can still be found by
  // id.
  ContextSource source(bool signed_in = true) {
    ContextSource s;
    s.own = signed_in ? &users.at(ME) : nullptr;
    s.keywords = keywords;
    s.edit_window_seconds = 60;
    s.find_user = [this](const Uuid& id) -> const model::User* {
      auto it = users.find(id);
      return it == users.end() ? nullptr : &it->second;
    };
    s.channel_bots = [this](const Uuid& id) -> const std::vector<ChannelBot>* {
      return id == CHANNEL ? &bots : nullptr;
    };
    s.channels = channels;
    s.saved = saved;
    s.threads = threads;
    s.groups = groups;
    s.avatar = [this](const Uuid& id) -> const std::string* {
      return id == ANNA ? &avatar : nullptr;
    };
    s.now = NOON;
    return s;
  }
};

TEST(BuildRenderContext, CopiesWhatViewsNeed) {
  State state;
  // A repeated id and an unknown one: neither may add an entry to users.
  const std::vector<Uuid> ids = {ANNA, ANNA, STRANGER};
  const RenderContext c = build_render_context(state.source(), &state.channels[0], ids);
  EXPECT_EQ(c.me, ME);
  EXPECT_EQ(c.user_role, model::Role::admin);
  EXPECT_EQ(c.channel_role, model::ChannelRole::manager);
  EXPECT_EQ(c.keywords, (std::vector<std::string>{"deploy", "i\u0307stanbul"}));
  EXPECT_EQ(c.edit_window_seconds, 60u);
  EXPECT_EQ(c.users.size(), 2u);  // Anna and the own user; the stranger is unknown
  EXPECT_FALSE(c.users.contains(GUEST));
  EXPECT_EQ(c.participant_names.at(BOT), "Deploy Bot");
  EXPECT_EQ(c.channel_labels.at(CHANNEL), "general");
  // ME is left out, STRANGER has no record and shows as the first eight digits of the id, and the
  // names come sorted, not in member order.
  EXPECT_EQ(c.channel_labels.at(OTHER_CHANNEL), "55555555, Anna");
  EXPECT_TRUE(c.saved.contains({CHANNEL, 3}));
  EXPECT_EQ(c.unread_threads, (std::set<MessageKey>{{CHANNEL, 5}}));
  EXPECT_EQ(c.group_names.at(BOT), "devs");
  EXPECT_EQ(c.my_groups, std::vector<Uuid>{GROUP});
  EXPECT_EQ(c.avatars.size(), 1u);
  EXPECT_TRUE(c.pictures.empty());
  EXPECT_EQ(c.now, NOON);
}

TEST(BuildRenderContext, WithoutUserRecordOrChannel) {
  State state;
  // A null channel gives no channel role and no bot names, even though the source has bots for
  // CHANNEL.
  const RenderContext c = build_render_context(state.source(false), nullptr, {});
  EXPECT_TRUE(c.me.is_nil());
  EXPECT_FALSE(c.user_role);
  EXPECT_FALSE(c.channel_role);
  EXPECT_TRUE(c.participant_names.empty());
  EXPECT_TRUE(c.my_groups.empty());
  // Without a user record the own user is not left out of a conversation's label.
  EXPECT_EQ(c.channel_labels.at(OTHER_CHANNEL), "55555555, Anna, Me");
}

}  // namespace
}  // namespace tressavo::core::views
