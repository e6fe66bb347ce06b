// The wait of a send for an account that is still coming up, on the manager's clock, and the
// checks the message commands make before anything reaches the runtime.
#include <gtest/gtest.h>

#include "manager_fixture.hpp"
#include "tressavo/core/manager/messages.hpp"

namespace tressavo::core::manager {
namespace {

using namespace test_support;

// The result is dropped so that the case with an id outside the list can call this too. Without a
// user the stored own record is left as it was; a caller that needs it gone has to reset it
// itself.
void set_connection(Manager& m, const common::Uuid& id, ConnectionState state,
                    std::optional<model::User> me) {
  (void)m.with_live_account(id, [&](const Account& a) {
    a.state->with_write([&](engine::RuntimeStateData& d) {
      d.connection = state;
      if (me) {
        model::Me record;
        record.user = *me;
        d.me = record;
      }
    });
  });
}

TEST_F(ManagerTest, ASendWaitsForAGuestComingUpAtMostTenSeconds) {
  const auto guest = record_of(5, true);
  const auto ordinary = record_of(7);
  save_records({guest, ordinary});
  auto m = start();
  ASSERT_TRUE(m);
  model::User guest_user;
  guest_user.id = guest.user_id;
  guest_user.role = model::Role::guest;

  struct Case {
    const char* name;
    common::Uuid account;
    ConnectionState state;
    // Empty if the session never becomes live during the case.
    std::optional<runtime::Duration> live_after;  // the guest's session becomes live then
    std::optional<CoreError> error;
    // The least time on the manager's clock before the answer; the upper bound adds one poll
    // interval.
    runtime::Duration waited;
  };
  const Case cases[] = {
      {"a guest signed in after two seconds", guest.id, ConnectionState::Connecting, 2s,
       std::nullopt, 2s},
      {"a guest that never signs in", guest.id, ConnectionState::Syncing, std::nullopt,
       CoreError::invalid("guest_connection_pending"), 10s},
      {"a guest that is not connecting", guest.id, ConnectionState::Offline, std::nullopt,
       CoreError(CoreError::SignInRequired{}), 0s},
      {"an ordinary account offline", ordinary.id, ConnectionState::Offline, std::nullopt,
       std::nullopt, 0s},
      {"an account not in the list", id_of(9), ConnectionState::Offline, std::nullopt,
       CoreError(CoreError::UnknownAccount{}), 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one manager, and the first leaves the guest online with its own record.
    // Without this reset the next case would find a live guest and not wait at all.
    set_connection(*m, guest.id, ConnectionState::Idle, std::nullopt);
    (void)m->with_live_account(guest.id, [](const Account& a) {
      a.state->with_write([](engine::RuntimeStateData& d) { d.me.reset(); });
    });
    // Comes after the reset, because in the guest cases it replaces the Idle state set there.
    set_connection(*m, c.account, c.state, std::nullopt);
    std::optional<common::Result<void, CoreError>> result;
    const auto started = clock->now();
    // The result stays empty until the coroutine has finished, which is how the loop below knows
    // when to stop.
    boost::asio::co_spawn(
        io, wait_for_live_account(m, c.account),
        [&](std::exception_ptr, common::Result<void, CoreError> r) { result = r; });
    // At most 1000 steps of 25 ms, or 25 seconds of clock time: well past the ten second limit,
    // yet a wait that never ends fails the assertion below instead of hanging.
    for (int step = 0; step < 1000 && !result; ++step) {
      // Runs the coroutine before the clock moves, so an answer that needs no waiting arrives with
      // zero time passed, as the 0s cases expect.
      settle();
      if (result) break;
      clock->advance(25ms);
      // For two seconds this first holds after the 80th advance, 80 * 25 ms. Later steps set the
      // same state again, which changes nothing.
      if (c.live_after && clock->now() - started >= *c.live_after)
        set_connection(*m, guest.id, ConnectionState::Online, guest_user);
    }
    ASSERT_TRUE(result.has_value());
    if (c.error) {
      ASSERT_FALSE(result->has_value());
      EXPECT_EQ(result->error(), *c.error);
    } else {
      EXPECT_TRUE(result->has_value()) << result->error().text();
    }
    // Looks happen every 50 ms, so the answer comes at most one interval after the change.
    EXPECT_GE(clock->now() - started, c.waited);
    EXPECT_LE(clock->now() - started, c.waited + live_wait_poll);
  }
}

TEST_F(ManagerTest, ChangesOfAGuestCheckTheChannelGrantAsSendsDo) {
  const auto guest = record_of(5, true);
  save_records({guest});
  auto m = start();
  ASSERT_TRUE(m);
  model::User me;
  me.id = guest.user_id;
  me.role = model::Role::guest;
  // The guest is online with its own record, so the refusals below come from the channel grant and
  // not from a missing sign-in.
  set_connection(*m, guest.id, ConnectionState::Online, me);
  const auto granted = id_of(40), ended = id_of(41);
  // The lease maps a channel to an optional end time. The channel used below ends at the current
  // wall time, and that already counts as ended.
  m->with_prefs([&](LocalPrefs& p) {
    GuestLease lease;
    lease.projects.entries[granted] = std::nullopt;
    lease.projects.entries[ended] = clock->wall_now();
    p.guest_leases.entries[guest.id] = lease;
  });
  using Payload = store::OutboxPayload;
  const Payload changes[] = {Payload{store::OutboxEdit{3, "new text", std::nullopt}},
                             Payload{store::OutboxDelete{3}},
                             Payload{store::OutboxReaction{3, "👍", true}}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.value.index());
    auto r = run(change_message(m, guest.id, ended, change));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CoreError::invalid("guest_access_ended"));
  }
  engine::Draft draft;
  draft.body = "hello";
  // A new message gets the same refusal as the three changes above.
  auto sent = run(send_message(m, guest.id, ended, draft));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), CoreError::invalid("guest_access_ended"));
}

TEST(MessageChecks, BodiesEmojisAndDraftsAreCheckedBeforeTheRuntime) {
  struct Case {
    const char* name;
    // Wrapped in std::function so that closures of three different types fit in one table.
    std::function<std::optional<std::string>()> check;  // the refusal's text, if any
    std::optional<std::string> refusal;
  };
  // Each helper returns a closure with its own copy of the text, so the check runs in the loop
  // under its case name and not while the table is built. An accepted text gives an empty
  // optional.
  auto edit = [](std::string body) {
    return [body] {
      auto r = edit_body(body);
      return r ? std::optional<std::string>{} : std::optional(r.error().text());
    };
  };
  auto emoji = [](std::string e) {
    return [e] {
      auto r = check_reaction_emoji(e);
      return r ? std::optional<std::string>{} : std::optional(r.error().text());
    };
  };
  auto draft = [](std::string t) {
    return [t] {
      auto r = draft_text(t);
      return r ? std::optional<std::string>{} : std::optional(r.error().text());
    };
  };
  // Limits count bytes, not characters. The thumbs-up takes four bytes in UTF-8, so 60 more
  // letters reach exactly 64 and 61 go over. The edit of 40960 letters and one space is refused at
  // 40961 bytes, although trimming the space would make it fit.
  const Case cases[] = {
      {"edit at the limit", edit(std::string(40960, 'x')), std::nullopt},
      {"edit with a trailing space past the limit", edit(std::string(40960, 'x') + " "),
       "invalid: message body larger than 40960 bytes"},
      {"edit to white space", edit(" \t\n"), "invalid: must not be empty"},
      {"edit with a control character", edit("a\x01"),
       "invalid: contains a character that is not allowed"},
      {"edit with a C1 control", edit("a\xc2\x85"),
       "invalid: contains a character that is not allowed"},
      {"one emoji", emoji("👍"), std::nullopt},
      {"an ASCII smiley", emoji(":-)"), "invalid: has an invalid format"},
      {"a space inside", emoji("👍 👍"), "invalid: contains a character that is not allowed"},
      {"a no-break space inside", emoji("👍\u00a0👍"),
       "invalid: contains a character that is not allowed"},
      {"empty", emoji(""), "invalid: must not be empty"},
      {"64 bytes", emoji("👍" + std::string(60, 'x')), std::nullopt},
      {"65 bytes", emoji("👍" + std::string(61, 'x')), "invalid: longer than 64"},
      {"a draft at the limit", draft(std::string(40960, 'd')), std::nullopt},
      {"a draft one byte over", draft(std::string(40961, 'd')), "invalid: draft too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.check(), c.refusal);
  }
}

TEST(MessageChecks, EditsRewriteSpecialMentionsAndBlankDraftsClear) {
  EXPECT_EQ(edit_body("ok @channel now").value(), "ok <!channel> now");
  // Inside a fenced code block a mention is plain text and stays unchanged.
  EXPECT_EQ(edit_body("```\n@here\n```").value(), "```\n@here\n```");
  // The ideographic space U+3000 counts as blank too. The call succeeds with an empty optional
  // inside, which is different from a refusal.
  EXPECT_EQ(draft_text(" \u3000\n").value(), std::nullopt);
  // Blanks decide only whether there is a draft; the text itself is not trimmed.
  EXPECT_EQ(draft_text("  keep my spaces ").value(),
            std::optional<std::string>("  keep my spaces "));
}

}  // namespace
}  // namespace tressavo::core::manager
