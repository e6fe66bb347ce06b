// Views read from a small account's engine state.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/core/views/state_views.hpp"

namespace tressavo::core::views {
namespace {

// Unwraps the parse result at once, so it is meant for well-formed literals. The constants below
// call it while the program's statics are set up, before a test runs.
Uuid id(std::string_view text) { return Uuid::parse(text).value(); }
Timestamp at(std::string_view text) { return common::parse_rfc3339_micros(text).value(); }

// The ids differ in their leading digits, which keeps them apart in maps and in labels: a member
// without a user record is shown by the first eight digits, so STRANGER appears as "55555555".
const Uuid ACCOUNT = id("00000000-0000-4000-8000-0000000000ac");
const Uuid ME = id("11111111-0000-4000-8000-000000000001");
const Uuid ANNA = id("22222222-0000-4000-8000-000000000002");
const Uuid GUEST = id("33333333-0000-4000-8000-000000000003");
const Uuid BOT = id("44444444-0000-4000-8000-000000000004");
const Uuid STRANGER = id("55555555-0000-4000-8000-000000000005");
const Uuid GENERAL = id("cccccccc-0000-4000-8000-00000000000c");
const Uuid DM = id("dddddddd-0000-4000-8000-00000000000d");
const Uuid HIDDEN = id("eeeeeeee-0000-4000-8000-00000000000e");
const Uuid GROUP = id("99999999-0000-4000-8000-000000000009");
// The fixed "now" of these tests, with one time an hour before it and one an hour after, so no
// result depends on the real clock.
const Timestamp NOON = at("2026-10-01T12:00:00Z");
const Timestamp BEFORE = at("2026-10-01T11:00:00Z");
const Timestamp AFTER = at("2026-10-01T13:00:00Z");

model::User user(const Uuid& uid, std::string name, model::Role role) {
  model::User u;
  u.id = uid;
  u.display_name = std::move(name);
  u.role = role;
  return u;
}

// Passing no name leaves the record unnamed, and the views then build the label from the members,
// as the DM in small_state() shows.
store::ChannelRecord channel(const Uuid& cid, std::optional<std::string> name,
                             model::ChannelKind kind) {
  store::ChannelRecord c;
  c.id = cid;
  c.name = std::move(name);
  c.kind = kind;
  c.known = true;
  return c;
}

// The own admin user of "Acme", a colleague, a guest; a channel with a bot and a managing
// role, a conversation with the colleague and a stranger, and a hidden channel.
engine::RuntimeStateData small_state(bool signed_in = true) {
  // Tests change a copy of this data or hand it to runtime(). Many expected numbers below come
  // from these rows, so an added user, channel, group or saved entry shifts counts in several
  // tests.
  engine::RuntimeStateData s;
  s.connection = engine::ConnectionState::Online;
  // Without sign-in only the `me` record is missing. The users table below still holds ME, which
  // is why ME can turn up by name in a conversation label in that case.
  if (signed_in) {
    model::Me me;
    me.user = user(ME, "Me", model::Role::admin);
    me.company.name = "Acme";
    me.prefs.keywords = {"DEPLOY", "İstanbul"};
    s.me = me;
  }
  s.users = {{ME, user(ME, "Me", model::Role::admin)},
             {ANNA, user(ANNA, "Anna", model::Role::member)},
             {GUEST, user(GUEST, "Gus", model::Role::guest)}};
  store::ChannelRecord general = channel(GENERAL, "general", model::ChannelKind::public_);
  general.role = model::ChannelRole::manager;
  // Read up to 4 of 9, so this channel counts as unread. The DM below gets no sequence numbers and
  // stays read.
  general.last_seq = 9;
  general.last_read_seq = 4;
  store::ChannelRecord dm = channel(DM, std::nullopt, model::ChannelKind::dm);
  // STRANGER has no entry in the users table, so the label has to fall back to the start of the id
  // for this member.
  dm.members = {ME, ANNA, STRANGER};
  store::ChannelRecord hidden = channel(HIDDEN, "old", model::ChannelKind::private_);
  hidden.hidden = true;
  s.channels = {{GENERAL, general}, {DM, dm}, {HIDDEN, hidden}};
  s.edit_window_seconds = 60;
  // The bot is absent from the users table too. Its name can reach a view through the bots of the
  // channel being shown.
  s.channel_bots = {{GENERAL, {{BOT, "Deploy Bot"}}}};
  // Fields in order: channel, sequence number, reminder, time of saving, and a kept copy of the
  // message, which both entries lack.
  s.saved = {{GENERAL, 3, std::nullopt, NOON, std::nullopt},
             {DM, 8, std::nullopt, NOON, std::nullopt}};
  // The last two numbers are how far the thread was read and its latest reply. Thread 5 is unread
  // because 7 is below 9; thread 6 stands at 9 of 9 and is read.
  s.threads = {{GENERAL, 5, 7, 9}, {GENERAL, 6, 9, 9}};
  // The second group leaves out ME, so it must show among the group names but not among the user's
  // own groups. It borrows BOT's id, since groups are looked up in their own table.
  s.groups = {{GROUP, "ops", "Operations", {ANNA, ME}}, {BOT, "devs", "Developers", {ANNA}}};
  s.avatars = {{ANNA, "data:image/png;base64,QQ=="}, {ME, "data:image/png;base64,TQ=="}};
  s.presences = {
      {ANNA,
       {ANNA, core::protocol::PresenceState::away, std::nullopt, std::nullopt, std::nullopt}}};
  return s;
}

// Moves the prepared data in through with_write, the same way the tests make later changes, so the
// views then read it under the state's lock.
std::shared_ptr<engine::RuntimeState> runtime(engine::RuntimeStateData data) {
  auto state = std::make_shared<engine::RuntimeState>();
  state->with_write([&](engine::RuntimeStateData& d) { d = std::move(data); });
  return state;
}

TEST(StateRenderContext, CopiesWhatViewsNeed) {
  const auto state = runtime(small_state());
  // ANNA twice and an id without a user record: the duplicate must collapse and the unknown id
  // must be dropped without an error.
  const std::vector<Uuid> ids = {ANNA, ANNA, STRANGER};
  const RenderContext c = build_render_context_locked(*state, GENERAL, ids, NOON);
  EXPECT_EQ(c.me, ME);
  EXPECT_EQ(c.now, NOON);
  EXPECT_EQ(c.user_role, model::Role::admin);
  EXPECT_EQ(c.channel_role, model::ChannelRole::manager);
  EXPECT_EQ(c.keywords, (std::vector<std::string>{"deploy", "i\u0307stanbul"}));
  EXPECT_EQ(c.edit_window_seconds, 60u);
  EXPECT_EQ(c.users.size(), 2u);  // Anna and the own user; the stranger is unknown
  EXPECT_EQ(c.participant_names.at(BOT), "Deploy Bot");
  // All three channels get a label, the hidden one included, since a message can refer to a
  // channel the sidebar does not list.
  EXPECT_EQ(c.channel_labels.size(), 3u);
  // The own user is left out and the names do not follow member order: ANNA is listed before
  // STRANGER, but the digits of "55555555" sort ahead of "Anna".
  EXPECT_EQ(c.channel_labels.at(DM), "55555555, Anna");
  EXPECT_EQ(c.saved, (std::set<MessageKey>{{GENERAL, 3}, {DM, 8}}));
  EXPECT_EQ(c.unread_threads, (std::set<MessageKey>{{GENERAL, 5}}));
  EXPECT_EQ(c.group_names.at(BOT), "devs");
  // Membership decides: GROUP lists ME, while the other group lists ANNA alone.
  EXPECT_EQ(c.my_groups, std::vector<Uuid>{GROUP});
  EXPECT_EQ(c.avatars.size(), 2u);
  // Link pictures are cached in the store, which this call is not given, so the field stays empty
  // here.
  EXPECT_TRUE(c.pictures.empty());
}

// Varies the two inputs that can be absent, the channel asked for and the own user record. The
// rest of the context must still be built in both cases.
TEST(StateRenderContext, ChannelAndUserRecordVariants) {
  struct Case {
    const char* name;
    bool signed_in;
    std::optional<Uuid> channel;
    // The DM row expects member although small_state() sets no role on that channel. No role at
    // all is expected without a channel, or with an id that is not in the channels table.
    std::optional<model::ChannelRole> role;
    bool has_bots;
    // Without a user record the label cannot tell which member is the reader, so "Me" joins the
    // other two names.
    const char* dm_label;
  };
  const Case cases[] = {
      {"no channel", true, std::nullopt, std::nullopt, false, "55555555, Anna"},
      {"channel without bots", true, DM, model::ChannelRole::member, false, "55555555, Anna"},
      {"channel the state lacks", true, STRANGER, std::nullopt, false, "55555555, Anna"},
      {"no user record", false, GENERAL, model::ChannelRole::manager, true, "55555555, Anna, Me"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto state = runtime(small_state(k.signed_in));
    const RenderContext c = build_render_context_locked(*state, k.channel, {}, NOON);
    EXPECT_EQ(c.channel_role, k.role);
    // Bot names follow the channel asked for: BOT belongs to GENERAL, so the rows for the DM, for
    // STRANGER and for no channel must not contain it.
    EXPECT_EQ(c.participant_names.contains(BOT), k.has_bots);
    EXPECT_EQ(c.channel_labels.at(DM), k.dm_label);
    // Without a user record the id is nil, and the role, keywords and own groups checked below are
    // empty with it.
    EXPECT_EQ(c.me.is_nil(), !k.signed_in);
    EXPECT_EQ(c.user_role.has_value(), k.signed_in);
    EXPECT_EQ(c.keywords.empty(), !k.signed_in);
    EXPECT_EQ(c.my_groups.empty(), !k.signed_in);
  }
}

// There is no expectation in here: the test passes by finishing. One write follows each of the two
// builders, so a lock kept by either one would stop the test at that write.
TEST(StateRenderContext, ReleasesTheLockBeforeReturning) {
  const auto state = runtime(small_state());
  (void)build_render_context_locked(*state, GENERAL, {}, NOON);
  // A writer would block forever on a read lock left held.
  state->with_write([](engine::RuntimeStateData& d) { d.open_channel = GENERAL; });
  (void)build_sidebar(*state, {ACCOUNT, std::nullopt, std::nullopt, NOON});
  state->with_write([](engine::RuntimeStateData& d) { d.open_channel.reset(); });
}

// An end time is exclusive: something that ends at NOON is already over when now is NOON. The rows
// "status ending now" and "meeting and dnd over" pin this boundary.
TEST(PresenceSnapshot, EndedStatusesAndFlags) {
  struct Case {
    const char* name;
    std::optional<model::UserStatus> status;
    std::optional<Timestamp> meeting_until;
    std::optional<Timestamp> dnd_until;
    std::optional<std::string> text;
    bool in_meeting;
    bool dnd;
  };
  // Four copies of one status that differ in the end time alone: none, later, past, and exactly
  // now.
  const model::UserStatus lunch{"Lunch", ":fork:", std::nullopt};
  const model::UserStatus lunch_ends{"Lunch", ":fork:", AFTER};
  const model::UserStatus lunch_ended{"Lunch", ":fork:", BEFORE};
  const model::UserStatus lunch_ends_now{"Lunch", ":fork:", NOON};
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false},
      {"status without end", lunch, std::nullopt, std::nullopt, "Lunch", false, false},
      {"status ending later", lunch_ends, std::nullopt, std::nullopt, "Lunch", false, false},
      {"status ended", lunch_ended, std::nullopt, std::nullopt, std::nullopt, false, false},
      {"status ending now", lunch_ends_now, std::nullopt, std::nullopt, std::nullopt, false, false},
      {"meeting and dnd ahead", std::nullopt, AFTER, AFTER, std::nullopt, true, true},
      {"meeting and dnd over", std::nullopt, BEFORE, NOON, std::nullopt, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const core::protocol::Presence p{ANNA, core::protocol::PresenceState::active, k.status,
                                     k.meeting_until, k.dnd_until};
    const PresenceView v = presence_snapshot(p, NOON);
    EXPECT_EQ(v.user, ANNA);
    EXPECT_EQ(v.state, PresenceState::active);
    EXPECT_EQ(v.status_text, k.text);
    // Text and emoji go together, so an ended status must not leave its emoji behind.
    EXPECT_EQ(v.status_emoji.has_value(), k.text.has_value());
    // The times pass through unchanged even when they are past; the two flags carry the comparison
    // with now. With a meeting until BEFORE the time is still reported, but in_meeting is false.
    EXPECT_EQ(v.in_meeting_until, k.meeting_until);
    EXPECT_EQ(v.dnd_until, k.dnd_until);
    EXPECT_EQ(v.in_meeting, k.in_meeting);
    EXPECT_EQ(v.dnd, k.dnd);
  }
}

// A guest is live when three things hold together: the connection is Online, a user record exists,
// and that record is the asked id with the guest role. Each failing row breaks one of them.
TEST(LiveGuest, OnlineAsItsOwnGuestUser) {
  struct Case {
    const char* name;
    engine::ConnectionState connection;
    std::optional<model::User> record;
    bool live;
  };
  const model::User guest = user(GUEST, "Gus", model::Role::guest);
  const Case cases[] = {
      {"online guest", engine::ConnectionState::Online, guest, true},
      {"still syncing", engine::ConnectionState::Syncing, guest, false},
      {"signed out", engine::ConnectionState::SignInRequired, guest, false},
      {"no user record", engine::ConnectionState::Online, std::nullopt, false},
      {"another user", engine::ConnectionState::Online, user(ANNA, "Anna", model::Role::guest),
       false},
      {"not a guest", engine::ConnectionState::Online, user(GUEST, "Gus", model::Role::member),
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    engine::RuntimeStateData s;
    s.connection = k.connection;
    // With no record in the row, `me` stays unset, which is the signed-out shape of the state.
    if (k.record) {
      s.me.emplace();
      s.me->user = *k.record;
    }
    const auto live = check_live_guest(s, GUEST);
    EXPECT_EQ(live.has_value(), k.live);
    // One error stands for all the failing rows, including the one that is still syncing, so
    // callers need not tell the causes apart.
    if (!live) {
      EXPECT_TRUE(live.error().is<model::CoreError::SignInRequired>());
    }

    // A guest id in the sidebar request must apply the same check. The temporary state lives until
    // the end of this statement, which is long enough because the result is held by value.
    const auto sidebar = build_sidebar(*runtime(s), {ACCOUNT, GUEST, std::nullopt, NOON});
    EXPECT_EQ(sidebar.has_value(), k.live);
  }
}

// Returns a pointer into the given sidebar, so the sidebar must outlive its use. A missing section
// gives nullptr, and callers assert on that before they read the items.
const SidebarSection* find_section(const Sidebar& s, SectionKind kind) {
  for (const SidebarSection& section : s.sections)
    if (section.kind == kind) return &section;
  return nullptr;
}

TEST(StateSidebar, FromTheAccountState) {
  const auto state = runtime(small_state());
  const NextEvent event{"Standup", AFTER, std::nullopt};
  // The request holds the account, an optional guest id, an optional next event and the current
  // time. Without a guest id the live-guest check does not decide the result.
  const auto s = build_sidebar(*state, {ACCOUNT, std::nullopt, event, NOON});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->account_id, ACCOUNT);
  EXPECT_EQ(s->company_name, "Acme");
  EXPECT_EQ(s->saved_count, 2u);
  EXPECT_EQ(s->next_event, event);

  const SidebarSection* unread = find_section(*s, SectionKind::unread);
  ASSERT_TRUE(unread);
  // GENERAL at 4 of 9 is the one unread channel. It stays in the channels section as well, so the
  // two sections overlap.
  ASSERT_EQ(unread->items.size(), 1u);
  EXPECT_EQ(unread->items[0].channel_id, GENERAL);

  const SidebarSection* channels = find_section(*s, SectionKind::channels);
  ASSERT_TRUE(channels);
  ASSERT_EQ(channels->items.size(), 1u);  // the hidden channel is left out
  EXPECT_FALSE(channels->items[0].selected);

  const SidebarSection* direct = find_section(*s, SectionKind::direct_messages);
  ASSERT_TRUE(direct);
  ASSERT_EQ(direct->items.size(), 1u);
  const SidebarItem& dm = direct->items[0];
  EXPECT_EQ(dm.label, "55555555, Anna");
  ASSERT_TRUE(dm.person);
  // The person is the first member who is not the own user: the members are ME, ANNA, STRANGER, so
  // it is ANNA, with the away state from the presences.
  EXPECT_EQ(dm.person->user, ANNA);
  EXPECT_EQ(dm.person->state, PresenceState::away);
}

TEST(StateSidebar, OpenChannelAndAccountWithoutUserRecord) {
  engine::RuntimeStateData data = small_state(false);
  // Opening the hidden channel must bring it back into the list, so the reader can see where they
  // are.
  data.open_channel = HIDDEN;
  data.saved.clear();
  // Presence is given for ME alone, since ME becomes the conversation's person when no user record
  // tells the view who is reading.
  data.presences = {
      {ME, {ME, core::protocol::PresenceState::active, std::nullopt, std::nullopt, std::nullopt}}};
  const auto s = build_sidebar(*runtime(data), {ACCOUNT, std::nullopt, std::nullopt, NOON});
  // A missing user record is no error as long as no guest id is asked for; the company name just
  // comes out empty.
  ASSERT_TRUE(s);
  EXPECT_EQ(s->company_name, "");
  EXPECT_EQ(s->saved_count, 0u);
  EXPECT_FALSE(s->next_event);
  const SidebarSection* channels = find_section(*s, SectionKind::channels);
  ASSERT_TRUE(channels);
  ASSERT_EQ(channels->items.size(), 2u);  // the open channel shows though hidden
  for (const SidebarItem& item : channels->items)
    EXPECT_EQ(item.selected, item.channel_id == HIDDEN) << item.label;
  const SidebarSection* direct = find_section(*s, SectionKind::direct_messages);
  ASSERT_TRUE(direct);
  ASSERT_EQ(direct->items.size(), 1u);
  // Without a user record the first member counts as the other one.
  EXPECT_EQ(direct->items[0].label, "55555555, Anna, Me");
  ASSERT_TRUE(direct->items[0].person);
  EXPECT_EQ(direct->items[0].person->user, ME);
}

TEST(CloneAccountState, IsIndependentOfLaterWrites) {
  const auto state = runtime(small_state());
  const engine::RuntimeStateData copy = clone_account_state(*state);
  // Empties one table and edits a record inside another, so a copy that shared either the tables
  // or the records in them would show up.
  state->with_write([](engine::RuntimeStateData& d) {
    d.channels.clear();
    d.users.at(ANNA).display_name = "Changed";
  });
  EXPECT_EQ(copy.channels.size(), 3u);
  EXPECT_EQ(copy.users.at(ANNA).display_name, "Anna");
}

TEST(StateSearch, ChannelsAndLabelsFromTheState) {
  const engine::RuntimeStateData state = small_state();
  // Takes the store out of the temporary result. Declared before the account built from it, as is
  // the state, so both outlive that account.
  auto store = std::move(*store::open_store_memory());
  const SearchAccount account = search_account(state, ACCOUNT, store, NOON);
  struct Case {
    const char* name;
    Uuid channel;
    bool known;
    bool has_name;
    const char* label;
  };
  const Case cases[] = {
      {"named channel", GENERAL, true, true, "general"},
      {"conversation", DM, true, false, "55555555, Anna"},
      {"unknown channel", STRANGER, false, false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto found = account.find_channel(k.channel);
    ASSERT_EQ(found.has_value(), k.known);
    if (found) {
      EXPECT_EQ(found->has_name, k.has_name);
      EXPECT_EQ(found->label, k.label);
    }
    // An unknown channel gives an empty label here, while find_channel above gives no value.
    EXPECT_EQ(account.label_of(k.channel), k.label);
  }
  const std::vector<Uuid> ids = {ANNA};
  const RenderContext c = account.build_context(ids);
  EXPECT_EQ(c.me, ME);
  // The context is built for message authors across channels, without a current channel, so it
  // carries no channel role.
  EXPECT_FALSE(c.channel_role);
  EXPECT_TRUE(c.users.contains(ANNA));
}

TEST(StateSearch, LocalSearchOverTheStateAndStore) {
  const engine::RuntimeStateData state = small_state();
  auto store = std::move(*store::open_store_memory());
  std::vector<store::StoreWrite> writes;
  // The first element fixes the tuple type; the braced ones after it convert to that type.
  for (auto [cid, seq, body] :
       {std::tuple{GENERAL, 1, "weekly report"}, {DM, 2, "report draft"}, {GENERAL, 3, "lunch"}}) {
    model::Message m;
    m.channel = cid;
    m.seq = static_cast<std::uint64_t>(seq);
    // The number is appended as the last digit of the id, so it must stay a single digit for the
    // text to parse.
    m.id = Uuid::parse("aaaaaaaa-0000-4000-8000-00000000000" + std::to_string(seq)).value();
    m.author_id = ANNA;
    m.body = body;
    // One microsecond apart by sequence number, which settles the order of hits: for "report",
    // message 2 in the DM comes before message 1 in GENERAL.
    m.created_at = {NOON.micros + seq};
    writes.push_back(store::StoreWrite::PutMessage{m});
  }
  ASSERT_TRUE(store.write_batch(writes));
  const std::vector<SearchAccount> accounts = {search_account(state, ACCOUNT, store, NOON)};
  struct Case {
    const char* box;
    std::vector<std::string> labels;  // of the hits, newest first
  };
  const Case cases[] = {
      {"report", {"55555555, Anna", "general"}},
      {"report in:general", {"general"}},
      {"report in:#general", {"general"}},
      {"report in:elsewhere", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.box);
    const auto r = local_search(accounts, parse_search_query(k.box, NOON, 0));
    // A channel filter that matches nothing is still a successful search with no hits, as
    // "in:elsewhere" shows.
    ASSERT_TRUE(r);
    std::vector<std::string> labels;
    for (const SearchHitView& h : r->hits) {
      labels.push_back(h.channel_label);
      // No user rows are written to this store, so the name can come from nowhere else.
      EXPECT_EQ(h.author.name, "Anna");  // from the state's users
      EXPECT_EQ(h.account_id, ACCOUNT);
    }
    EXPECT_EQ(labels, k.labels);
  }
}

TEST(StateCompletion, ChannelsAndGroupsFromTheState) {
  const engine::RuntimeStateData state = small_state();
  auto store = std::move(*store::open_store_memory());
  const auto input = completion_source(state, store);
  struct Case {
    const char* query;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"#gen", {"general"}},
      {"#o", {"old"}},  // completion lists hidden channels too
      {"@op", {"ops"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    // `source` belongs to `input`, so `input` has to stay alive across the loop.
    const auto items = complete_mentions(input->source, k.query, GENERAL);
    ASSERT_TRUE(items);
    std::vector<std::string> labels;
    for (const CompletionItem& i : *items) labels.push_back(i.label);
    EXPECT_EQ(labels, k.labels);
  }
}

}  // namespace
}  // namespace tressavo::core::views
