// The manager's channel helpers: bots, opening a conversation, member views and avatars.
#include <gtest/gtest.h>

#include <filesystem>

#include "manager_fixture.hpp"
#include "tressavo/core/manager/channel_helpers.hpp"
#include "tressavo/core/manager/member_views.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::manager {
namespace {

using namespace test_support;

// ---- bots and snapshots ----

TEST_F(ManagerTest, ChannelBotsReplaceTheListAndReportOnlyAChange) {
  auto a = record_of(1);
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  const auto ch = id_of(40);
  std::vector<engine::ChannelBot> bots{{id_of(41), "deploy"}, {id_of(42), "ci"}};
  EXPECT_EQ(m->apply_channel_bots(a.id, ch, bots), true);
  EXPECT_EQ(m->apply_channel_bots(a.id, ch, bots), false);
  std::swap(bots[0], bots[1]);
  EXPECT_EQ(m->apply_channel_bots(a.id, ch, bots), true);
  bots[0].name = "ci2";
  EXPECT_EQ(m->apply_channel_bots(a.id, ch, bots), true);
  EXPECT_EQ(m->apply_channel_bots(id_of(9), ch, bots).error(),
            CoreError(CoreError::UnknownAccount{}));
}

// ---- channel helpers ----

// The account's store with a direct conversation between `me` and `other`, and with or without
// the own user's record the runtime starts from.
bool store_direct_conversation(const std::filesystem::path& dir, const common::Uuid& account,
                               const common::Uuid& dm, const common::Uuid& me,
                               const common::Uuid& other, bool own_record) {
  auto s = store::open_store_file(store::account_db_path(dir, account));
  if (!s) return false;
  std::vector<store::StoreWrite> w;
  if (own_record) {
    store::AccountMeta meta;
    meta.me.emplace();
    meta.me->user.id = me;
    w.emplace_back(store::StoreWrite::PutMeta{meta});
  }
  store::ChannelRecord ch;
  ch.id = dm;
  ch.kind = model::ChannelKind::dm;
  ch.members = {me, other};
  w.emplace_back(store::StoreWrite::PutChannel{ch});
  return bool(s->write_batch(w));
}

TEST_F(ManagerTest, OpeningAConversationFindsTheDirectOneAndChecksThePeopleFirst) {
  auto a = record_of(1);
  save_records({a});
  const auto me = a.user_id, bob = id_of(120);
  const auto dm = id_of(60);
  ASSERT_TRUE(store_direct_conversation(dir.path(), a.id, dm, me, bob, true));
  auto m = start();
  ASSERT_TRUE(m);
  // The existing conversation, without a request (the server address answers nothing).
  auto found = run(open_conversation(m, a.id, {me, bob, bob}));
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, dm);
  const auto people_error = CoreError::invalid("a conversation has one to eight other people");
  EXPECT_EQ(run(open_conversation(m, a.id, {me})).error(), people_error);
  std::vector<common::Uuid> nine;
  for (std::uint8_t i = 0; i < 9; ++i) nine.push_back(id_of(static_cast<std::uint8_t>(210 + i)));
  EXPECT_EQ(run(open_conversation(m, a.id, nine)).error(), people_error);
  EXPECT_EQ(run(open_conversation(m, id_of(9), {bob})).error(),
            CoreError(CoreError::UnknownAccount{}));
  // A new conversation needs the server: here it cannot be reached.
  EXPECT_TRUE(run(open_conversation(m, a.id, {id_of(121)})).error().is<CoreError::Network>());
}

// Right after a start the runtime may not know its own record yet: the stored account still
// says who the person is, so naming themselves among the people finds the same conversation.
TEST_F(ManagerTest, TheOwnUserIsLeftOutOfAConversationBeforeTheRuntimeKnowsItsRecord) {
  auto a = record_of(1);
  save_records({a});
  const auto me = a.user_id, bob = id_of(120);
  const auto dm = id_of(60);
  ASSERT_TRUE(store_direct_conversation(dir.path(), a.id, dm, me, bob, false));
  auto m = start();
  ASSERT_TRUE(m);
  for (const auto& people : {std::vector{me, bob}, std::vector{bob, me, bob}}) {
    auto found = run(open_conversation(m, a.id, people));
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, dm);
  }
  EXPECT_EQ(run(open_conversation(m, a.id, {me})).error(),
            CoreError::invalid("a conversation has one to eight other people"));
}

TEST_F(ManagerTest, MemberViewsPutTheOwnUserFirstAndThePageUsersOverTheRuntimes) {
  auto a = record_of(1);
  save_records({a});
  const auto me = a.user_id;
  const auto ann = id_of(121), bob = id_of(122), ann_caps = id_of(123), gone = id_of(124),
             dave = id_of(125);
  const auto general = id_of(61), unknown_channel = id_of(62);
  auto user = [](common::Uuid id, std::string name) {
    model::User u;
    u.id = id;
    u.display_name = std::move(name);
    return u;
  };
  {
    auto s = store::open_store_file(store::account_db_path(dir.path(), a.id));
    ASSERT_TRUE(s);
    store::AccountMeta meta;
    meta.me.emplace();
    meta.me->user = user(me, "zed");
    store::ChannelRecord ch;
    ch.id = general;
    ch.member_count = 250;
    const std::vector<store::StoreWrite> w{store::StoreWrite{store::StoreWrite::PutMeta{meta}},
                                           store::StoreWrite{store::StoreWrite::PutChannel{ch}}};
    ASSERT_TRUE(s->write_batch(w));
  }
  auto m = start();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->account_snapshots().size(), 1u);
  m->account_snapshots()[0].state->with_write([&](engine::RuntimeStateData& d) {
    d.users[me] = user(me, "zed");
    d.users[bob] = user(bob, "Old Bob");
    d.users[dave] = user(dave, "dave");
    d.presences[bob] = core::protocol::Presence{bob, core::protocol::PresenceState::away,
                                                std::nullopt, std::nullopt, std::nullopt};
  });

  model::ChannelMemberList page;
  // The own user last on the page; names alice, Bob, ALICE in this order.
  for (auto id : {ann, bob, ann_caps, gone, dave, me})
    page.members.push_back({id,
                            id == bob ? model::ChannelRole::manager : model::ChannelRole::member,
                            common::Timestamp{}});
  page.users = {user(ann, "alice"), user(bob, "Bob"), user(ann_caps, "ALICE")};
  page.next_cursor = "next";
  const auto ids = collect_member_ids(page.members);
  EXPECT_EQ(ids, (std::vector{ann, bob, ann_caps, gone, dave, me}));

  auto view = member_views(*m, a.id, general, ids, page);
  ASSERT_TRUE(view) << view.error().text();
  std::vector<std::string> names;
  for (const auto& member : view->members) names.push_back(member.user.name);
  // A user neither the page nor the runtime knows shows the short id; dave comes from the
  // runtime, Bob from the page.
  EXPECT_EQ(names, (std::vector<std::string>{"zed", "01000000", "alice", "ALICE", "Bob", "dave"}));
  EXPECT_TRUE(view->members[0].user.is_me);
  const auto& b = view->members[4];
  EXPECT_EQ(b.user.id, bob);
  EXPECT_EQ(b.role, model::ChannelRole::manager);
  ASSERT_TRUE(b.presence);
  EXPECT_EQ(b.presence->state, views::PresenceState::away);
  EXPECT_FALSE(view->members[2].presence);
  EXPECT_EQ(view->member_count, 250u);
  EXPECT_EQ(view->next_cursor, "next");
  EXPECT_EQ(view->channel_id, general);

  // A channel the runtime does not know counts the page.
  auto elsewhere = member_views(*m, a.id, unknown_channel, ids, page);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->member_count, 6u);
  EXPECT_EQ(member_views(*m, id_of(9), general, ids, page).error(),
            CoreError(CoreError::UnknownAccount{}));
}

TEST_F(ManagerTest, AvatarsAreAskedForOnlyWhenNeitherHeldNorKnownToFail) {
  auto a = record_of(1);
  save_records({a});
  const auto fresh = id_of(121), held = id_of(122), failing = id_of(123), plain = id_of(124);
  auto with_avatar = [](common::Uuid id, std::optional<std::string> url) {
    model::User u;
    u.id = id;
    u.display_name = "u";
    u.avatar_url = std::move(url);
    return u;
  };
  {
    auto s = store::open_store_file(store::account_db_path(dir.path(), a.id));
    ASSERT_TRUE(s);
    // Every picture is in the cache, so a request shows at once in the state.
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G'};
    for (const char* url : {"/avatars/fresh.png", "/avatars/held.png", "/avatars/failing.png"})
      ASSERT_TRUE(s->put_image(std::string("avatar:") + url, "image/png", png, 1 << 20));
  }
  auto m = start();
  ASSERT_TRUE(m);
  auto state = m->account_snapshots().at(0).state;
  state->with_write([&](engine::RuntimeStateData& d) {
    for (auto u : {with_avatar(fresh, "/avatars/fresh.png"), with_avatar(held, "/avatars/held.png"),
                   with_avatar(failing, "/avatars/failing.png"), with_avatar(plain, std::nullopt)})
      d.users[u.id] = u;
    d.avatars[held] = "kept";
    d.avatar_urls[held] = "/avatars/held.png";
    d.failed_pictures.insert("/avatars/failing.png");
  });
  const std::vector ids{fresh, fresh, held, failing, plain, id_of(125)};
  users_for_ids(*m, a.id, ids);
  users_for_ids(*m, id_of(9), ids);  // no such account: nothing, no error
  settle();
  state->with_read([&](const engine::RuntimeStateData& d) {
    EXPECT_TRUE(d.avatars.contains(fresh));
    EXPECT_EQ(d.avatar_urls.at(fresh), "/avatars/fresh.png");
    EXPECT_EQ(d.avatars.at(held), "kept");
    EXPECT_FALSE(d.avatars.contains(failing));
    EXPECT_FALSE(d.avatars.contains(plain));
  });
}

}  // namespace
}  // namespace tressavo::core::manager
