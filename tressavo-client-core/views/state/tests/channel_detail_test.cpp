// The channel detail view read from a small account's engine state, and its JSON.
#include "tressavo/core/views/channel_detail.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tressavo::core::views::channel_detail_test {
namespace {

// The text must be a well-formed UUID, because the parse result is unwrapped without a check. The
// constants below call this while they are being initialised, which happens before the tests
// further down are registered.
Uuid uid(std::string_view text) { return Uuid::parse(text).value(); }
Timestamp at(std::string_view text) { return common::parse_rfc3339_micros(text).value(); }

const Uuid ACCOUNT = uid("00000000-0000-4000-8000-0000000000ac");
const Uuid ME = uid("11111111-0000-4000-8000-000000000001");
const Uuid PEER = uid("22222222-0000-4000-8000-000000000002");
const Uuid GUEST = uid("33333333-0000-4000-8000-000000000003");
// In the member list of a non-dm channel but never put into `state.users`, so the view has no
// record to name it from. Its first eight digits are distinctive, which makes the fallback name
// "5a5b5c5d" easy to recognise.
const Uuid UNKNOWN = uid("5a5b5c5d-0000-4000-8000-000000000005");
const Uuid CHANNEL = uid("cccccccc-0000-4000-8000-00000000000c");
// Serves as a guest project's id, and also as a channel id that no `Account` holds.
const Uuid PROJECT = uid("eeeeeeee-0000-4000-8000-00000000000e");
// Passed as the current time to each view here; the presence cases place their end times before,
// at and after it.
const Timestamp NOON = at("2026-10-01T12:00:00Z");

model::User person(const Uuid& id, std::string name, model::Role role) {
  model::User u;
  u.id = id;
  u.display_name = std::move(name);
  u.role = role;
  return u;
}

// The own user with `role`, a colleague with a cached avatar and a guest; one channel of
// `kind` whose member list is [me, peer, guest, unknown] (a dm: [me, peer]).
struct Account {
  engine::RuntimeStateData state;
  // A reference into `state`, so a test can change the record after construction. Changes must
  // come before `view()`, which builds a fresh result on each call.
  store::ChannelRecord& channel() { return state.channels.at(CHANNEL); }

  // With `std::nullopt` the state keeps no `me`, and ME has no entry in `state.users` either,
  // since only the peer and the guest are added there.
  explicit Account(std::optional<model::Role> my_role,
                   model::ChannelKind kind = model::ChannelKind::public_) {
    state.connection = engine::ConnectionState::Online;
    if (my_role) {
      model::Me me;
      me.user = person(ME, "Me", *my_role);
      state.me = me;
    }
    state.users.emplace(PEER, person(PEER, "Peer", model::Role::member));
    state.users.emplace(GUEST, person(GUEST, "Gast", model::Role::guest));
    state.avatars.emplace(PEER, "data:image/png;base64,AA==");
    store::ChannelRecord c;
    c.id = CHANNEL;
    c.kind = kind;
    c.known = true;
    // A dm gets no name, so its label has to come from the other member.
    if (kind == model::ChannelKind::dm) {
      c.members = {ME, PEER};
    } else {
      c.name = "general";
      c.members = {ME, PEER, GUEST, UNKNOWN};
    }
    // Deliberately unequal to the length of either member list: the dm test expects `memberCount`
    // 9 next to a single listed member, so the count must come from the record.
    c.member_count = 9;
    // The three positions differ so that a mix-up shows in the JSON: `lastSeq` 40, `lastReadSeq`
    // 30 and `readThroughSeq` 35, the last taken from `seqs.local`.
    c.last_seq = 40;
    c.last_read_seq = 30;
    c.seqs.local = 35;
    state.channels.emplace(CHANNEL, c);
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. On an error the test
  // is marked failed and carries on with a default view, so callers check sizes with ASSERT before
  // indexing.
  ChannelDetailView view() const {
    auto v = channel_detail_view(state, ACCOUNT, CHANNEL, NOON);
    EXPECT_TRUE(v) << (v ? "" : v.error().text());
    return v ? *v : ChannelDetailView{};
  }
};

TEST(ChannelDetailView, DirectConversationListsOnlyThePeer) {
  Account a(model::Role::member, model::ChannelKind::dm);
  protocol::Presence away;
  away.user = PEER;
  away.state = protocol::PresenceState::away;
  a.state.presences.emplace(PEER, away);
  protocol::Presence mine;
  mine.user = ME;
  mine.state = protocol::PresenceState::active;
  // The own entry is present in the state, so a presence list of one shows that the view leaves it
  // out.
  a.state.presences.emplace(ME, mine);

  const ChannelDetailView v = a.view();
  ASSERT_EQ(v.members.size(), 1u);
  EXPECT_EQ(v.members[0].id, PEER);
  EXPECT_FALSE(v.members[0].is_me);
  ASSERT_EQ(v.presence.size(), 1u);
  EXPECT_EQ(v.presence[0].user, PEER);
  // No topic, no guest project: those keys are left out; the label is the peer's name.
  EXPECT_EQ(channel_view_to_json(v),
            R"({"accountId":"00000000-0000-4000-8000-0000000000ac",)"
            R"("channelId":"cccccccc-0000-4000-8000-00000000000c",)"
            R"("lastSeq":40,"readThroughSeq":35,"lastReadSeq":30,"kind":"dm","label":"Peer",)"
            R"("memberCount":9,"hasGuests":false,"canCreateProject":false,)"
            R"("members":[{"guest":false,"id":"22222222-0000-4000-8000-000000000002",)"
            R"("name":"Peer","kind":"user","avatarUrl":"data:image/png;base64,AA==",)"
            R"("isMe":false}],"notify":"all","muted":false,"archived":false,"role":"member",)"
            R"("canManage":false,"canRing":true,"pinnedCount":0,)"
            R"("presence":[{"user":"22222222-0000-4000-8000-000000000002","state":"away"}]})");
}

// The list has four ids and the view three: ME is dropped and the others keep their order. The
// member without a user record still appears, as a plain user with no avatar and both flags false.
TEST(ChannelDetailView, MembersInListOrderUnknownOnesByShortId) {
  Account a(model::Role::member);
  const ChannelDetailView v = a.view();
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.members[0].name, "Peer");
  EXPECT_EQ(v.members[1].name, "Gast");
  EXPECT_TRUE(v.members[1].guest);
  EXPECT_EQ(v.members[2],
            (PersonView{UNKNOWN, "5a5b5c5d", model::AuthorKind::user, std::nullopt, false, false}));
  // Nobody has a presence entry: no "presence" key.
  EXPECT_TRUE(v.presence.empty());
  EXPECT_EQ(channel_view_to_json(v).find("\"presence\""), std::string::npos);

  // Without the own user record nobody is skipped.
  Account signed_out(std::nullopt);
  // ME is still first in the member list, but with no own record nothing marks it as the viewer,
  // so it stays and `is_me` is false.
  const ChannelDetailView all = signed_out.view();
  ASSERT_EQ(all.members.size(), 4u);
  EXPECT_EQ(all.members[0].id, ME);
  EXPECT_FALSE(all.members[0].is_me);
}

// The result is the smaller of the local position and the channel's last one: local 35 of 40 gives
// 35, while local 90 of 40 is cut to 40.
TEST(ChannelDetailView, ReadThroughNeverPassesTheLastSeq) {
  struct Case {
    std::uint64_t local, last, expected;
  };
  for (const Case c : {Case{35, 40, 35}, Case{40, 40, 40}, Case{90, 40, 40}, Case{0, 0, 0}}) {
    Account a(model::Role::member);
    a.channel().seqs.local = c.local;
    a.channel().last_seq = c.last;
    EXPECT_EQ(a.view().read_through_seq, c.expected) << c.local << " " << c.last;
  }
}

// The rows pin three rules. Creating a project needs an owner or admin in a group, whether or not
// a project is set. Managing needs a public or private channel and either an owner or admin, or a
// channel manager who is not a guest. Ringing needs a dm or group without a guest project, and a
// viewer who is not a guest. A missing own record counts as neither admin nor guest, so it can
// still ring a group and manage through its channel role.
TEST(ChannelDetailView, CapabilitiesFollowTheOwnRoleKindAndProject) {
  using K = model::ChannelKind;
  using R = model::Role;
  using M = model::ChannelRole;
  struct Case {
    const char* what;
    std::optional<R> me;
    K kind;
    M membership;
    bool project;
    // Written as 0 and 1 at the end of each row, in this order.
    bool create, manage, ring;
  };
  for (const Case& c : {
           Case{"owner, public, member role", R::owner, K::public_, M::member, false, 0, 1, 0},
           Case{"admin, private, member role", R::admin, K::private_, M::member, false, 0, 1, 0},
           Case{"member, public", R::member, K::public_, M::member, false, 0, 0, 0},
           Case{"member managing a private one", R::member, K::private_, M::manager, false, 0, 1,
                0},
           Case{"guest managing a public one", R::guest, K::public_, M::manager, false, 0, 0, 0},
           Case{"owner, dm", R::owner, K::dm, M::manager, false, 0, 0, 1},
           Case{"admin, group", R::admin, K::group, M::member, false, 1, 0, 1},
           Case{"owner, group with a project", R::owner, K::group, M::member, true, 1, 0, 0},
           Case{"member, group", R::member, K::group, M::member, false, 0, 0, 1},
           Case{"member, group with a project", R::member, K::group, M::member, true, 0, 0, 0},
           Case{"guest, group", R::guest, K::group, M::member, false, 0, 0, 0},
           Case{"guest, dm", R::guest, K::dm, M::member, false, 0, 0, 0},
           Case{"no own record, group", std::nullopt, K::group, M::member, false, 0, 0, 1},
           Case{"no own record, managing", std::nullopt, K::public_, M::manager, false, 0, 1, 0},
       }) {
    SCOPED_TRACE(c.what);
    Account a(c.me, c.kind);
    a.channel().role = c.membership;
    if (c.project) a.channel().guest_project = PROJECT;
    const ChannelDetailView v = a.view();
    EXPECT_EQ(v.can_create_project, c.create);
    EXPECT_EQ(v.can_manage, c.manage);
    EXPECT_EQ(v.can_ring, c.ring);
  }
}

TEST(ChannelDetailView, CopiesTheRecordAndWritesItsOptionalKeys) {
  Account a(model::Role::admin, model::ChannelKind::group);
  store::ChannelRecord& c = a.channel();
  c.topic = "Q4 \"launch\"";
  c.guest_project = PROJECT;
  c.has_guests = true;
  c.notify = model::NotifyLevel::mentions;
  c.muted = true;
  c.archived = true;
  c.role = model::ChannelRole::manager;
  c.pinned_count = 3;
  const std::string json = channel_view_to_json(a.view());
  // The label is the record's name, and the quotes in the topic must come out escaped.
  EXPECT_NE(json.find(R"("label":"general","topic":"Q4 \"launch\"","memberCount":9,)"
                      R"("hasGuests":true,"guestProject":"eeeeeeee-0000-4000-8000-00000000000e",)"
                      R"("canCreateProject":true,"members":[)"),
            std::string::npos)
      << json;
  // The leading bracket ties `notify` directly to the end of the member array, and the closing
  // brace after `pinnedCount` shows that no presence key follows. `canManage` is false even for an
  // admin who is channel manager, because the channel is a group; `canRing` is false because a
  // guest project is set.
  EXPECT_NE(json.find(R"(],"notify":"mentions","muted":true,"archived":true,"role":"manager",)"
                      R"("canManage":false,"canRing":false,"pinnedCount":3})"),
            std::string::npos)
      << json;
}

// An end time equal to now counts as over. An ended status loses its text and emoji, whereas past
// meeting and dnd times are still written and only their flags disappear.
TEST(ChannelDetailView, PresenceIsSeenAtNow) {
  const Timestamp before = at("2026-10-01T11:00:00Z");
  const Timestamp after = at("2026-10-01T13:00:00Z");
  struct Case {
    const char* what;
    // Filled by position: user, state, status, meeting end, dnd end. In the last row 11:00
    // therefore becomes `inMeetingUntil` and 12:00 `dndUntil`.
    protocol::Presence presence;
    // The "@" stands for the peer's id, which is filled in before comparing.
    const char* json;
  };
  auto status = [](std::optional<Timestamp> until) {
    return model::UserStatus{"Lunch", ":fork:", until};
  };
  const std::string peer = to_string(PEER);
  for (const Case& c : {
           Case{"offline, nothing set",
                {PEER, protocol::PresenceState::offline, {}, {}, {}},
                R"({"user":"@","state":"offline"})"},
           Case{"status without an end",
                {PEER, protocol::PresenceState::active, status(std::nullopt), {}, {}},
                R"({"user":"@","state":"active","statusText":"Lunch","statusEmoji":":fork:"})"},
           Case{"status ending now has ended",
                {PEER, protocol::PresenceState::active, status(NOON), {}, {}},
                R"({"user":"@","state":"active"})"},
           Case{"dnd and meeting still on",
                {PEER, protocol::PresenceState::away, status(after), after, after},
                R"({"user":"@","state":"away","statusText":"Lunch","statusEmoji":":fork:",)"
                R"("inMeetingUntil":"2026-10-01T13:00:00Z","dndUntil":"2026-10-01T13:00:00Z",)"
                R"("dnd":true,"inMeeting":true})"},
           Case{"past ends written, flags left out",
                {PEER, protocol::PresenceState::away, {}, before, NOON},
                R"({"user":"@","state":"away","inMeetingUntil":"2026-10-01T11:00:00Z",)"
                R"("dndUntil":"2026-10-01T12:00:00Z"})"},
       }) {
    SCOPED_TRACE(c.what);
    Account a(model::Role::member);
    a.state.presences.emplace(PEER, c.presence);
    const ChannelDetailView v = a.view();
    ASSERT_EQ(v.presence.size(), 1u);
    wire::JsonTextWriter out;
    presence_view_to_json(v.presence[0], out);
    std::string expected = c.json;
    // Each expected text needs an "@": without one `find` gives `npos` and `replace` throws
    // `std::out_of_range`.
    expected.replace(expected.find('@'), 1, peer);
    EXPECT_EQ(out.text(), expected);
  }
}

TEST(ChannelDetailView, UnknownChannelIsInvalidInput) {
  Account a(model::Role::member);
  // Calls the function directly, since `Account::view()` would record the expected error as a
  // failure.
  const auto v = channel_detail_view(a.state, ACCOUNT, PROJECT, NOON);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), model::CoreError::invalid("unknown channel"));
}

TEST(ChannelDetailView, ValueWritersNameRolesAndStates) {
  struct Case {
    model::ChannelRole role;
    const char* json;
  };
  for (const Case& c : {Case{model::ChannelRole::member, R"({"role":"member"})"},
                        Case{model::ChannelRole::manager, R"({"role":"manager"})"}}) {
    wire::JsonTextWriter out;
    // `write_member_role` writes the key as well as the value, so it needs an open map, here
    // announced with one entry.
    out.map(1);
    write_member_role(c.role, out);
    out.end_map();
    EXPECT_EQ(out.text(), c.json);
  }
  wire::JsonTextWriter states;
  // The announced size matches the three states written in the loop.
  states.array(3);
  for (PresenceState s : {PresenceState::active, PresenceState::away, PresenceState::offline})
    presence_state_to_json(s, states);
  states.end_array();
  EXPECT_EQ(states.text(), R"(["active","away","offline"])");
}

}  // namespace
}  // namespace tressavo::core::views::channel_detail_test
