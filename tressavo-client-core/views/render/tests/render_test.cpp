// Row flags, names and mention tests of rendering.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace tressavo::core::views {
namespace {

using namespace testing;

// Renders small hand-built messages against the fixture's context and checks the flags, names and
// texts that come out. Table tests run their rows through one loop and print the row's name or
// body on failure, which tells which case broke. The first table pins grouping, where time gap,
// carried name, author kind and deletion of the previous message decide together. The later tests
// go from reactions, permissions and author names to mentions, previews, channel labels and the
// user ids a message refers to.
TEST(Render, GroupingByTheFiveMinuteRule) {
  struct Case {
    const char* name;
    std::int64_t after_micros;
    std::optional<std::string> prev_name;
    std::optional<std::string> name_now;
    bool prev_deleted;
    model::AuthorKind prev_kind;
    bool grouped;
  };
  using K = model::AuthorKind;
  // The limit is strict: 299,999,999 microseconds still groups, 300,000,000 does not. A next
  // message dated 60 seconds before the previous one groups as well. Carried names are compared as
  // optionals, so a name on one side alone breaks the group just as two different names do.
  const Case cases[] = {
      {"4m59s", 299'000'000, {}, {}, false, K::user, true},
      {"just under", 299'999'999, {}, {}, false, K::user, true},
      {"5m", 300'000'000, {}, {}, false, K::user, false},
      {"earlier", -60'000'000, {}, {}, false, K::user, true},
      {"name differs", 1'000'000, "ci", "cd", false, K::user, false},
      {"name only once", 1'000'000, {}, "cd", false, K::user, false},
      {"same name", 1'000'000, "ci", "ci", false, K::user, true},
      {"previous deleted", 1'000'000, {}, {}, true, K::user, false},
      {"kind differs", 1'000'000, {}, {}, false, K::bot, false},
  };
  for (const Case& c : cases) {
    model::Message prev = message(ANNA, "a");
    prev.author_name = c.prev_name;
    prev.author_kind = c.prev_kind;
    if (c.prev_deleted) prev.deleted_at = NOON;
    // The offset counts from NOON, so the rows rely on the message helper dating prev at NOON when
    // it is given no time.
    model::Message next = message(ANNA, "b", Timestamp{NOON.micros + c.after_micros});
    next.author_name = c.name_now;
    const MessageView v = render_message(small_context(), next, &prev);
    EXPECT_EQ(v.grouped, c.grouped) << c.name;
    // The avatar is the inverse of the flag: a grouped row goes without one, and the row that
    // starts a group carries it.
    EXPECT_EQ(v.author.avatar_url.has_value(), !c.grouped) << c.name;
  }
  // With no previous message there is nothing to join, so the row starts a group.
  EXPECT_FALSE(render_message(small_context(), message(ANNA, "b"), nullptr).grouped);
}

TEST(Render, ReactionsListTenNamesAndSeeTheOwnUserAnywhere) {
  model::Message m = message(ANNA, "x");
  model::ReactionSummary r{"tada", 25, {}};
  for (int k = 0; k < 24; ++k) r.users.push_back(k == 3 ? ANNA : STRANGER);
  // Inserting at index 10 leaves ANNA at index 3 and makes 24 + 1 = 25 users, equal to the count.
  // ME then sits just past the ten listed names, so mine has to come from the whole user list and
  // not from the names.
  r.users.insert(r.users.begin() + 10, ME);  // the 11th user
  m.reactions.push_back(r);
  const MessageView v = render_message(small_context(), m, nullptr);
  ASSERT_EQ(v.reactions.size(), 1u);
  EXPECT_EQ(v.reactions[0].count, 25u);
  EXPECT_TRUE(v.reactions[0].mine);
  ASSERT_EQ(v.reactions[0].names.size(), 10u);
  EXPECT_EQ(v.reactions[0].names[3], "Anna");
  // An id without a known user shows as its first eight hex digits.
  EXPECT_EQ(v.reactions[0].names[0], "55555555");
}

TEST(Render, EditAndDeletePermissions) {
  struct Case {
    const char* name;
    Uuid author;
    model::AuthorKind kind;
    std::optional<std::uint32_t> window;
    std::int64_t age_seconds;
    std::optional<model::ChannelRole> channel_role;
    std::optional<model::Role> user_role;
    bool can_edit;
    bool can_delete;
  };
  using K = model::AuthorKind;
  using R = model::Role;
  const auto member = model::ChannelRole::member;
  const auto manager = model::ChannelRole::manager;
  // A window of nullopt puts no limit on editing, so a message 864,000 seconds (ten days) old can
  // still be edited, while 0 forbids it at once. The end is exclusive: age 59 of 60 passes, age 60
  // does not. The window never touches deletion. Being the author counts for kind user alone, and
  // a manager, admin or owner may delete another's message but not edit it.
  const Case cases[] = {
      {"own, no window, old", ME, K::user, std::nullopt, 864000, member, R::member, true, true},
      {"own, window 0", ME, K::user, 0u, 10, member, R::member, false, true},
      {"own, inside window", ME, K::user, 60u, 59, member, R::member, true, true},
      {"own, at window end", ME, K::user, 60u, 60, member, R::member, false, true},
      {"bot with own id", ME, K::bot, std::nullopt, 1, member, R::member, false, false},
      {"other, member", ANNA, K::user, std::nullopt, 1, member, R::member, false, false},
      {"other, manager", ANNA, K::user, std::nullopt, 1, manager, R::member, false, true},
      {"other, admin", ANNA, K::user, std::nullopt, 1, std::nullopt, R::admin, false, true},
      {"other, owner", ANNA, K::webhook, std::nullopt, 1, std::nullopt, R::owner, false, true},
      {"other, no roles", ANNA, K::user, std::nullopt, 1, std::nullopt, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    RenderContext ctx = small_context();
    ctx.edit_window_seconds = c.window;
    ctx.channel_role = c.channel_role;
    ctx.user_role = c.user_role;
    // The age is taken off NOON and scaled from seconds to microseconds, so the window rows depend
    // on the context's clock standing at NOON.
    model::Message m = message(c.author, "x", Timestamp{NOON.micros - c.age_seconds * 1'000'000});
    m.author_kind = c.kind;
    const MessageView v = render_message(ctx, m, nullptr);
    EXPECT_EQ(v.can_edit, c.can_edit) << c.name;
    EXPECT_EQ(v.can_delete, c.can_delete) << c.name;
  }
}

TEST(Render, AuthorNames) {
  struct Case {
    const char* name;
    Uuid author;
    model::AuthorKind kind;
    std::optional<std::string> carried;
    const char* shown;
    bool is_me;
    bool guest;
  };
  using K = model::AuthorKind;
  // A carried name is used for a webhook but ignored for a user, and a system author shows the
  // fixed name whatever id or name comes with it. is_me needs both the own id and kind user, so a
  // bot posting under ME is not me. The guest flag follows the id even for a system author.
  const Case cases[] = {
      {"unknown user", STRANGER, K::user, std::nullopt, "55555555", false, false},
      {"webhook with name", ANNA, K::webhook, "CI", "CI", false, false},
      {"webhook without name", ANNA, K::webhook, std::nullopt, "Anna", false, false},
      {"user ignores carried name", ANNA, K::user, "CI", "Anna", false, false},
      {"system", ME, K::system, "x", "velmora", false, false},
      {"system guest id", GUEST, K::system, std::nullopt, "velmora", false, true},
      {"bot from own id", ME, K::bot, std::nullopt, "Me", false, false},
      {"guest", GUEST, K::user, std::nullopt, "Gus", false, true},
      {"me", ME, K::user, std::nullopt, "Me", true, false},
  };
  const RenderContext ctx = small_context();
  for (const Case& c : cases) {
    const Participant p = resolve_author(ctx, c.author, c.kind, c.carried);
    EXPECT_EQ(p.name, c.shown) << c.name;
    EXPECT_EQ(p.is_me, c.is_me) << c.name;
    EXPECT_EQ(p.guest, c.guest) << c.name;
  }
}

TEST(Render, MentionsMe) {
  struct Case {
    const char* body;
    Uuid author;
    std::vector<std::string> keywords;
    bool expected;
  };
  // These strings are named because the table keeps raw pointers from c_str(); a temporary would
  // be gone before the loop reads it.
  const std::string at_me = "<@" + to_string(ME) + "> look";
  const std::string at_group = "<!group:" + to_string(GROUP) + ">";
  const std::string at_other_group = "<!group:" + to_string(ANNA) + ">";
  const std::vector<std::string> deploy = {"deploy"};
  // An own <!here> does not count, nor does one inside a code span. A keyword must stand as a
  // whole word in any letter case, and non-ASCII letters and digits such as é and ٣ also extend a
  // word. A failed hit does not end the search: in "redeploy then deploy" the second one counts.
  // The empty keyword matches nothing, or "x" would be reported.
  const Case cases[] = {
      {"<!here> now", ANNA, {}, true},    {"<!here> now", ME, {}, false},
      {"<!channel>", ANNA, {}, true},     {at_me.c_str(), ANNA, {}, true},
      {at_group.c_str(), ANNA, {}, true}, {at_other_group.c_str(), ANNA, {}, false},
      {"`<!here>`", ANNA, {}, false},     {"Deploy failed", ANNA, deploy, true},
      {"«deploy.»", ANNA, deploy, true},  {"redeploy", ANNA, deploy, false},
      {"deploying", ANNA, deploy, false}, {"redeploy then deploy", ANNA, deploy, true},
      {"édeploy", ANNA, deploy, false},   {"deploy٣", ANNA, deploy, false},
      {"x", ANNA, {"", "y"}, false},      {"straße ok", ANNA, {"straße"}, true},
  };
  for (const Case& c : cases) {
    RenderContext ctx = small_context();
    ctx.keywords = c.keywords;
    const auto doc = common::markdown::parse_markdown(c.body);
    EXPECT_EQ(mentions_me(doc, c.author, ctx), c.expected) << c.body;
  }
}

TEST(Render, CardTextsCountForMentions) {
  model::Message m = message(ANNA, "plain");
  model::MessageCard card;
  // The same text is tried in two places: as a header it does not set mentions_me, as a field
  // value it does.
  card.blocks.push_back({model::CardBlock::Header{"<!here>"}});
  m.attachments.push_back({card});
  EXPECT_FALSE(render_message(small_context(), m, nullptr).mentions_me);
  // The attachment holds its own copy of card, so the second block has to be added through the
  // variant inside the message; changing card here would have no effect.
  std::get<model::MessageCard>(m.attachments[0].value)
      .blocks.push_back({model::CardBlock::Fields{{{std::nullopt, "<!here>", false}}}});
  EXPECT_TRUE(render_message(small_context(), m, nullptr).mentions_me);
  EXPECT_EQ(card_mentions(m).size(), 2u);
}

TEST(Render, PreviewSourceText) {
  model::Message m = message(ANNA, " \n ");
  // A blank body with no attachment to fall back on is returned unchanged, not trimmed.
  EXPECT_EQ(preview_source_text(m), " \n ");
  model::MessageCard a;
  a.fallback = "a*b";
  model::MessageCard b;
  b.fallback = "c";
  // This card has an empty fallback and must be skipped without leaving an extra space in the
  // joined text.
  m.attachments.push_back({model::MessageCard{}});
  m.attachments.push_back({a});
  m.attachments.push_back({b});
  // Fallbacks are plain text, so the star is escaped to keep the later markdown parse from reading
  // it as emphasis.
  EXPECT_EQ(preview_source_text(m), "a\\*b c");
  m.body = " hi ";
  // A body with visible text wins over the cards and keeps its outer spaces.
  EXPECT_EQ(preview_source_text(m), " hi ");
}

TEST(Render, MessagePreviewCutsAtScalarValues) {
  const RenderContext ctx = small_context();
  const std::string exact(200, 'a');
  EXPECT_EQ(message_preview(exact, ctx), exact);
  std::string longer;
  // 201 characters take 402 bytes, so the limit must count scalar values. One over the limit of
  // 200 leaves 199 of them plus the ellipsis, which again makes 200.
  for (int k = 0; k < 201; ++k) longer += "é";
  std::string expected;
  for (int k = 0; k < 199; ++k) expected += "é";
  expected += "\u2026";
  EXPECT_EQ(message_preview(longer, ctx), expected);
  // Markup is dropped, the two blocks are joined by one space, and the broadcast becomes readable
  // text.
  EXPECT_EQ(message_preview("> quoted\n\nsecond **b** <!here>", ctx), "quoted second b @here");
  EXPECT_EQ(message_preview("<#" + to_string(OTHER_CHANNEL) + ">", ctx), "#dddddddd");
}

TEST(Render, ChannelLabels) {
  const std::optional<OwnUser> own = OwnUser{ME, "Me"};
  std::unordered_map<Uuid, model::User> users = {{ANNA, user(ANNA, "bob", model::Role::member)},
                                                 {GUEST, user(GUEST, "Alice", model::Role::member)},
                                                 {BOT, user(BOT, "carol", model::Role::member)}};
  auto find = [&](const Uuid& u) -> const model::User* {
    auto it = users.find(u);
    return it == users.end() ? nullptr : &it->second;
  };
  const std::optional<std::string> none;
  // An engaged but empty name differs from no name: the last check expects it to be used as it is,
  // without falling back to the members.
  const std::optional<std::string> named = "";
  const std::vector<Uuid> group = {ME, ANNA, GUEST, BOT};
  const std::vector<Uuid> dm = {ME, STRANGER};
  const std::vector<Uuid> self = {ME};
  // ME is left out and the rest are sorted by name, not by member order, which would give bob
  // first.
  EXPECT_EQ(channel_label({none, group}, own, find), "Alice, bob, carol");
  EXPECT_EQ(channel_label({none, dm}, own, find), "55555555");
  EXPECT_EQ(channel_label({none, self}, own, find), "Me");
  // Without an own user there is no name for ME, who is not in the map either, so the short id
  // stands in.
  EXPECT_EQ(channel_label({none, self}, std::nullopt, find), "11111111");
  EXPECT_EQ(channel_label({named, group}, own, find), "");
}

TEST(Render, MessageUserIds) {
  model::Message m = message(ANNA, "<@" + to_string(GUEST) + "> <@" + to_string(GUEST) + ">");
  model::ReactionSummary r{"x", 12, std::vector<Uuid>(12, STRANGER)};
  m.reactions.push_back(r);
  std::vector<Uuid> ids;
  message_user_ids(m, ids);
  // The total is 1 author + 1 mention + 10 reaction users. The repeated mention of GUEST is added
  // once, while STRANGER's repeats stay and are cut at ten, the number of names a reaction lists.
  ASSERT_EQ(ids.size(), 12u);
  EXPECT_EQ(ids[0], ANNA);
  EXPECT_EQ(ids[1], GUEST);
  EXPECT_EQ(ids[2], STRANGER);
}

}  // namespace
}  // namespace tressavo::core::views
