// The sidebar of a small account, and the helpers views share.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tressavo/core/views/sidebar.hpp"

namespace tressavo::core::views {
namespace {

using namespace testing;

// Ids made here differ only in their last byte, so the same tag names the same channel in the
// records, in the selection and in the expected JSON.
Uuid cid(std::uint8_t tag) {
  Uuid u = CHANNEL;
  u.bytes[15] = tag;
  return u;
}

// Sets known to true because a record without it is left out of the sidebar, as record 10 below
// shows.
store::ChannelRecord record(std::uint8_t tag, model::ChannelKind kind,
                            std::optional<std::string> name) {
  store::ChannelRecord c;
  c.id = cid(tag);
  c.kind = kind;
  c.name = std::move(name);
  c.known = true;
  return c;
}

// An account whose records each exercise one rule of the sidebar. Tests may change channels first
// and then call source(). The source's find_user callback holds a pointer to this object, so the
// account must outlive the source.
struct Account {
  std::vector<store::ChannelRecord> channels;
  std::unordered_map<Uuid, model::User> users = {{ANNA, user(ANNA, "Anna", model::Role::member)},
                                                 {ME, user(ME, "Me", model::Role::member)}};
  SidebarSource source() {
    SidebarSource s;
    s.account_id = ME;
    s.channels = channels;
    s.own = OwnUser{ME, "Me"};
    s.company_name = "rareda";
    s.saved_messages = 2;
    // Channel 5 is hidden but selected, which keeps it in the channel list. Channel 4 is hidden
    // too, is not selected, and so does not appear.
    s.selected = cid(5);
    // The returned pointer refers to the entry in users, so it holds only while that entry stays
    // there. An unknown id gives nullptr, and the sidebar must then find another label.
    s.find_user = [this](const Uuid& id) -> const model::User* {
      auto it = users.find(id);
      return it == users.end() ? nullptr : &it->second;
    };
    // Only Anna has a presence, so in the expected text only her direct conversation carries the
    // presence and person keys.
    s.presence = [](const Uuid& id) -> std::optional<PresenceView> {
      if (id != ANNA) return std::nullopt;
      return PresenceView{ANNA, PresenceState::away, "lunch", {}, {}, {}, false, false};
    };
    return s;
  }

  Account() {
    auto general = record(1, model::ChannelKind::public_, "general");
    general.last_seq = 10;
    general.last_read_seq = 9;  // unread
    auto muted = record(2, model::ChannelKind::private_, "Alerts");
    muted.last_seq = 10;
    muted.muted = true;  // new messages, no mention: not unread
    // A mention outweighs the mute. The channel is listed in the unread section although its badge
    // says unread false and mentions 1.
    auto muted_mention = record(3, model::ChannelKind::public_, "builds");
    muted_mention.last_seq = 4;
    muted_mention.muted = true;
    muted_mention.mention_count = 1;
    auto hidden = record(4, model::ChannelKind::public_, "old");
    hidden.hidden = true;
    auto hidden_open = record(5, model::ChannelKind::public_, "open");
    hidden_open.hidden = true;
    // A conversation without a name takes its label from the other member, here Anna. The draft's
    // text stays out of the JSON, which carries only a draft flag.
    auto dm = record(6, model::ChannelKind::dm, std::nullopt);
    dm.members = {ME, ANNA};
    dm.last_activity = NOON;
    dm.draft = "half a thought";
    // STRANGER is not in users, so no display name can be found and the expected label is 55555555
    // instead.
    auto group = record(7, model::ChannelKind::group, std::nullopt);
    group.members = {ME, STRANGER};
    // A record with a section goes into that custom section and not under its kind, so this direct
    // conversation is missing from directMessages. Being archived does not remove it.
    auto work = record(8, model::ChannelKind::dm, "w-dm");
    work.section = "Work";
    work.archived = true;
    // Section titles are compared with their case, so "Work" and "work" become two custom
    // sections.
    auto work_lower = record(9, model::ChannelKind::public_, "w-chan");
    work_lower.section = "work";
    auto unknown = record(10, model::ChannelKind::public_, "not known");
    unknown.known = false;
    channels = {general, muted, muted_mention, hidden,     hidden_open,
                dm,      group, work,          work_lower, unknown};
  }
};

// Builds the expected JSON of one sidebar item. The tests compare whole strings, so the key order
// here must match the writer's. The tail holds the optional keys that follow "selected" and must
// begin with its own comma.
std::string item(std::uint8_t tag, const char* kind, const char* label, bool unread, int mentions,
                 bool muted, bool archived, bool selected, const char* tail = "") {
  return R"({"channelId":")" + to_string(cid(tag)) + R"(","kind":")" + kind + R"(","label":")" +
         label + R"(","badge":{"unread":)" + (unread ? "true" : "false") + R"(,"mentions":)" +
         std::to_string(mentions) + R"(},"muted":)" + (muted ? "true" : "false") +
         R"(,"archived":)" + (archived ? "true" : "false") + R"(,"selected":)" +
         (selected ? "true" : "false") + tail + "}";
}

// Compares the whole JSON, so the order of sections and items counts as well as their content. The
// builds and general items appear twice, once under unread and once under channels. The saved
// section has no items although savedCount is 2, because the count comes straight from the source.
TEST(Sidebar, SectionsOfASmallAccount) {
  Account a;
  wire::JsonTextWriter out;
  write_sidebar(build_sidebar(a.source()), out);
  const std::string general = item(1, "public", "general", true, 0, false, false, false);
  const std::string builds = item(3, "public", "builds", false, 1, true, false, false);
  const std::string dm = item(
      6, "dm", "Anna", false, 0, false, false, false,
      R"(,"presence":"away","person":{"user":"22222222-0000-4000-8000-000000000002","state":"away","statusText":"lunch"},"draft":true)");
  EXPECT_EQ(
      out.text(),
      R"({"accountId":"11111111-0000-4000-8000-000000000001","companyName":"rareda","savedCount":2,"sections":[)"
      R"({"kind":"unread","items":[)" +
          builds + "," + general + "]}," + R"({"kind":"saved","items":[]},)" +
          R"({"kind":"channels","items":[)" +
          item(2, "private", "Alerts", false, 0, true, false, false) + "," + builds + "," +
          general + "," + item(5, "public", "open", false, 0, false, false, true) + "]}," +
          R"({"kind":"directMessages","items":[)" + dm + "," +
          item(7, "group", "55555555", false, 0, false, false, false) + "]}," +
          R"({"kind":"custom","title":"Work","items":[)" +
          item(8, "dm", "w-dm", false, 0, false, true, false) + "]}," +
          R"({"kind":"custom","title":"work","items":[)" +
          item(9, "public", "w-chan", false, 0, false, false, false) + "]}]}");
}

// Without channels the unread section is left out, while saved, channels and directMessages are
// still written with empty item lists. The next event stands between the company name and the
// saved count.
TEST(Sidebar, EmptyAccountAndConversationOrder) {
  Account a;
  a.channels.clear();
  SidebarSource s = a.source();
  s.saved_messages = 0;
  s.next_event = NextEvent{"Standup", NOON, std::nullopt};
  wire::JsonTextWriter out;
  write_sidebar(build_sidebar(s), out);
  EXPECT_EQ(
      out.text(),
      R"({"accountId":"11111111-0000-4000-8000-000000000001","companyName":"rareda","nextEvent":{"title":"Standup","startsAt":"2026-10-01T12:00:00Z"},"savedCount":0,"sections":[{"kind":"saved","items":[]},{"kind":"channels","items":[]},{"kind":"directMessages","items":[]}]})");

  // Conversations with an activity time first, newest first; the rest by label.
  auto b = record(1, model::ChannelKind::group, "b");
  auto a2 = record(2, model::ChannelKind::group, "A");
  auto old = record(3, model::ChannelKind::dm, "z-old");
  // Even a very early time counts as activity, so z-old stays ahead of A and b. The z names would
  // come last if labels decided.
  old.last_activity = Timestamp{1};
  auto recent = record(4, model::ChannelKind::dm, "z-new");
  recent.last_activity = NOON;
  a.channels = {b, a2, old, recent};
  const Sidebar sidebar = build_sidebar(a.source());
  std::vector<std::string> labels;
  // None of these records is unread, so the list starts with saved and channels, and index 2 is
  // directMessages.
  for (const auto& i : sidebar.sections[2].items) labels.push_back(i.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"z-new", "z-old", "A", "b"}));
}

TEST(QuickSwitch, MatchKinds) {
  struct Case {
    const char* name;
    const char* query;
    QuickSwitchMatch expected;
  };
  // The second value is the rank, where lower is better: 0 for the start of the name, 1 for the
  // start of a later word, 2 for a match elsewhere and 3 for an empty query. A hyphen also starts
  // a word, so "team" ranks 1, while "design-te" runs across two words and ranks 2. The last case
  // needs lower-casing beyond ASCII.
  const Case cases[] = {
      {"Anna Berg", "ann", {true, 0}},        {"Anna Berg", "ber", {true, 1}},
      {"Anna Berg", "nna", {true, 2}},        {"Anna Berg", "x", {false, 2}},
      {"Anna Berg", "", {true, 3}},           {"big design-team", "design-te", {true, 2}},
      {"big design-team", "team", {true, 1}}, {"Ünal Öz", "öz", {true, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_quick_switch(c.name, c.query), c.expected) << c.name << " / " << c.query;
}

// Covers three outcomes: nothing missing means no fetch, missing users are fetched in one call and
// stored in the context, and a failed fetch returns false and adds nobody.
TEST(ViewHelpers, FillUnknownUsers) {
  RenderContext ctx = small_context();
  int calls = 0;
  const FetchUsers fetch =
      [&](std::span<const Uuid> ids) -> common::Result<std::vector<model::User>, model::CoreError> {
    ++calls;
    EXPECT_EQ(ids.size(), 2u);  // a repeated missing id is asked for again
    return std::vector<model::User>{user(STRANGER, "Sam", model::Role::member)};
  };
  const std::vector<Uuid> known = {ME, ANNA};
  EXPECT_TRUE(fill_unknown_users(ctx, known, fetch));
  EXPECT_EQ(calls, 0);
  // ME is already in the context, so only the two entries for STRANGER reach the fetch. One
  // returned user is enough to fill both.
  const std::vector<Uuid> ids = {ME, STRANGER, STRANGER};
  EXPECT_TRUE(fill_unknown_users(ctx, ids, fetch));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ctx.users.at(STRANGER).display_name, "Sam");
  const FetchUsers failing =
      [](std::span<const Uuid>) -> common::Result<std::vector<model::User>, model::CoreError> {
    return std::unexpected(model::CoreError::invalid("x"));
  };
  const std::vector<Uuid> bot = {BOT};
  EXPECT_FALSE(fill_unknown_users(ctx, bot, failing));
  EXPECT_FALSE(ctx.users.contains(BOT));
}

// Each message refers to four pictures with three distinct addresses, from a link preview, an
// image block and two text blocks. A cached picture goes into the context, and the others are
// returned as addresses still to be requested.
TEST(ViewHelpers, RequestMessagePictures) {
  model::Message m = message(ANNA, "x");
  m.attachments.push_back({model::LinkPreview{"u", {}, {}, {}, "https://b/p.png"}});
  model::MessageCard card;
  card.blocks.push_back({model::CardBlock::Image{{"https://a/i.png", "i"}, std::nullopt}});
  card.blocks.push_back(
      {model::CardBlock::Text{"t", model::CardImage{"https://b/p.png", ""}, {}, {}}});
  card.blocks.push_back(
      {model::CardBlock::Text{"t", model::CardImage{"https://c/broken", ""}, {}, {}}});
  m.attachments.push_back({card});
  RenderContext ctx;
  std::vector<std::string> keys;
  // The lookup key has the prefix "picture:", while the context and the returned list use the bare
  // address. A failed lookup is treated like a missing picture, so the broken address is returned
  // too and the call goes on.
  const LookupImage lookup =
      [&](std::string_view key) -> common::Result<std::optional<CachedPicture>, model::CoreError> {
    keys.emplace_back(key);
    if (key == "picture:https://b/p.png") return CachedPicture{"image/png", {'h', 'i'}};
    if (key == "picture:https://c/broken") return std::unexpected(model::CoreError::invalid("x"));
    return std::nullopt;
  };
  // The same message twice gives eight references to pictures, yet three lookups are expected, one
  // for each distinct address.
  const std::vector<model::Message> messages = {m, m};
  EXPECT_EQ(request_message_pictures(ctx, lookup, messages),
            (std::vector<std::string>{"https://a/i.png", "https://c/broken"}));
  EXPECT_EQ(keys.size(), 3u);
  // The two bytes "hi" are aGk= in Base64, and the cached media type becomes part of the data URL.
  EXPECT_EQ(ctx.pictures.at("https://b/p.png"), "data:image/png;base64,aGk=");
}

// Names are kept in byte order: capitals sort before small letters, and "al" comes before the
// longer "alpha". A name already present is inserted again, so beta appears twice.
TEST(ViewHelpers, InsertByName) {
  std::vector<std::string> names;
  for (const char* n : {"beta", "Alpha", "alpha", "al", "beta"}) insert_by_name(names, n);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "al", "alpha", "beta", "beta"}));
}

// A built sidebar gives its JSON as the value, and a command error gives its JSON as the error.
// Neither error here has a reason, so their objects hold just code and message.
TEST(Sidebar, ReplyIsTheSidebarOrTheCommandError) {
  Account a;
  a.channels.clear();
  const auto ok = sidebar_reply(build_sidebar(a.source()));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->starts_with(R"({"accountId":"11111111-0000-4000-8000-000000000001",)"));

  // A failed build answers the error object, with its reason only when it has one.
  const auto unknown = sidebar_reply(std::unexpected(
      model::CommandError::from_core_error(model::CoreError{model::CoreError::UnknownAccount{}})));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), R"({"code":"NOT_FOUND","message":"unknown account"})");
  const auto signed_out = sidebar_reply(std::unexpected(
      model::CommandError::from_core_error(model::CoreError{model::CoreError::SignInRequired{}})));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), R"({"code":"SESSION_EXPIRED","message":"sign in required"})");
}

}  // namespace
}  // namespace tressavo::core::views
