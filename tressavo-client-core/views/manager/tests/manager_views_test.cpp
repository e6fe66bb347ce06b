// The sidebar asked for by account id, over a manager with in-memory stores and runtimes that
// never run (nothing dials out); each account's engine state is set by hand.
#include "tressavo/core/views/manager_views.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "manager_test_support.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/guest_access.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/session.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::core::views {
namespace {

using engine::ConnectionState;
using manager::test_support::id_of;
using manager::test_support::record_of;
using model::CoreError;

// Drops each event; the tests look at the engine state they set and at the answers they get back.
struct NullSink : manager::EventSink {
  void emit(manager::CoreEvent) override {}
};

// The account's own user record, signed in with the given role.
model::Me me_of(const manager::AccountRecord& r, model::Role role) {
  // The user id comes from the account record, so this state passes the check that a guest is
  // signed in as the account's own user. A test that needs a mismatch changes the id afterwards.
  model::Me me;
  me.user.id = r.user_id;
  me.user.display_name = r.display_name;
  me.user.role = role;
  me.company.id = r.company_id;
  me.company.name = "Kestrel Works";
  return me;
}

// Each test opens accounts, writes their engine state directly through `with_write`, and then asks
// for the sidebar by account id. Since the clock is manual, time passes only when a test advances
// it.
class ManagerSidebar : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets = std::make_shared<velmora::account::FileSecrets>(dir.path() / "secrets");
    auto m = manager::test_support::bootstrap_on_loop(
        manager::test_support::idle_config(dir.path(), secrets), std::make_shared<NullSink>(), io,
        clock);
    ASSERT_TRUE(m) << m.error().text();
    mgr = *m;
  }

  // Opens the account and returns its engine state, which the test then sets.
  std::shared_ptr<engine::RuntimeState> open(const manager::AccountRecord& r) {
    EXPECT_TRUE(secrets->set(manager::session_secret_key(r.id), common::Secret("s")));
    auto st = store::open_store_memory();
    EXPECT_TRUE(st);
    EXPECT_TRUE(
        mgr->start_account_runtime(r, false, std::make_shared<store::SqliteStore>(std::move(*st))));
    // Starting the runtime does not hand back its state here, so the handle is looked up by
    // account id. The state is shared with that handle, which is how a later write by the test
    // reaches `build_sidebar`.
    auto handle = mgr->find_account_runtime(r.id);
    EXPECT_TRUE(handle);
    return handle ? handle->state : nullptr;
  }

  // Passing no time sets a lease without an end, which is different from never setting a lease at
  // all.
  void set_lease_until(const Uuid& id, std::optional<Timestamp> until) {
    manager::GuestLease lease;
    lease.until = until;
    ASSERT_TRUE(mgr->set_guest_lease(id, lease));
  }

  // The sidebar command's answer, as the page receives it.
  std::string reply(const Uuid& id) {
    // Turns the core error into the command error that a page would get, then returns the text of
    // success and failure alike as one string, so tests can compare either with expected JSON.
    auto built = build_sidebar(*mgr, id);
    common::Result<Sidebar, model::CommandError> result =
        built ? common::Result<Sidebar, model::CommandError>(std::move(*built))
              : std::unexpected(model::CommandError::from_core_error(std::move(built).error()));
    auto text = sidebar_reply(result);
    return text ? *text : text.error();
  }

  testing::TempDir dir;
  std::shared_ptr<velmora::account::FileSecrets> secrets;
  boost::asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<manager::Manager> mgr;
};

// Two refusals are told apart: an account that is not open or whose lease has ended is unknown,
// while a guest with a running lease but the wrong sign-in state must sign in. An ordinary member
// is held to neither.
TEST_F(ManagerSidebar, RefusesAccountsThatAreGoneOrNotSignedIn) {
  const Timestamp now = clock->wall_now();
  const auto member = record_of(1, false);
  const auto ended = record_of(2, true);
  const auto offline_guest = record_of(3, true);
  const auto wrong_role = record_of(4, true);
  const auto other_user = record_of(5, true);
  const auto live_guest = record_of(6, true);
  const auto no_lease = record_of(7, true);

  // An ordinary account passes whatever its connection.
  open(member)->with_write(
      [](engine::RuntimeStateData& d) { d.connection = ConnectionState::Offline; });
  // All five are online and start from a valid guest sign-in; `wrong_role` then differs only in
  // its role and `other_user` only in its user id. Each refusal below thus has a single cause.
  for (const auto* r : {&ended, &wrong_role, &other_user, &live_guest, &no_lease}) {
    const model::Role role = r == &wrong_role ? model::Role::member : model::Role::guest;
    const bool other = r == &other_user;
    open(*r)->with_write([&](engine::RuntimeStateData& d) {
      d.connection = ConnectionState::Online;
      d.me = me_of(*r, role);
      if (other) d.me->user.id = id_of(99);
    });
  }
  // Role and user are right here, so the connection state alone makes this guest fail.
  open(offline_guest)->with_write([&](engine::RuntimeStateData& d) {
    d.connection = ConnectionState::Syncing;
    d.me = me_of(offline_guest, model::Role::guest);
  });
  // A lease that ends exactly now has ended; one a microsecond later has not.
  set_lease_until(ended.id, now);
  set_lease_until(live_guest.id, Timestamp{now.micros + 1});
  // With an endless lease these three cannot fail for lack of time, which leaves the sign-in state
  // as the reason.
  for (const auto* r : {&offline_guest, &wrong_role, &other_user})
    set_lease_until(r->id, std::nullopt);

  const std::string unknown = R"({"code":"NOT_FOUND","message":"unknown account"})";
  const std::string expired = R"({"code":"SESSION_EXPIRED","message":"sign in required"})";
  struct Case {
    const char* what;
    Uuid id;
    std::optional<CoreError> error;
  };
  // `no_lease` is left out of the lease calls above and still passes, so a missing lease does not
  // count as an ended one.
  for (const Case& c : {
           Case{"not open", id_of(42), CoreError::UnknownAccount{}},
           Case{"lease ended", ended.id, CoreError::UnknownAccount{}},
           Case{"guest still syncing", offline_guest.id, CoreError::SignInRequired{}},
           Case{"guest signed in as a member", wrong_role.id, CoreError::SignInRequired{}},
           Case{"guest signed in as another user", other_user.id, CoreError::SignInRequired{}},
           Case{"offline member", member.id, std::nullopt},
           Case{"live guest", live_guest.id, std::nullopt},
           Case{"guest without a lease", no_lease.id, std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    const auto live = manager::require_live_account(*mgr, c.id);
    // Asserted before the error is read, because `error()` may only be used on a result that holds
    // one.
    ASSERT_EQ(live.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(live.error(), *c.error);
    }
    // The sidebar must give the same verdict as `require_live_account`. The table has only two
    // kinds of error, so one test for the unknown account is enough to pick the expected reply
    // text.
    const auto built = build_sidebar(*mgr, c.id);
    ASSERT_EQ(built.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(built.error(), *c.error);
      EXPECT_EQ(reply(c.id), c.error->is<CoreError::UnknownAccount>() ? unknown : expired);
    } else {
      EXPECT_EQ(built->account_id, c.id);
    }
  }

  // The lease runs out while the account stays open.
  clock->advance(std::chrono::microseconds(1));
  EXPECT_EQ(build_sidebar(*mgr, live_guest.id).error(), CoreError(CoreError::UnknownAccount{}));
}

TEST_F(ManagerSidebar, LiveAccountAnswersWithItsSidebar) {
  const auto r = record_of(1, false);
  // Seq 7 is the last message and 5 the last one read, so this channel is unread. The two copies
  // below change only what sets them apart.
  store::ChannelRecord general;
  general.id = id_of(50);
  general.kind = model::ChannelKind::public_;
  general.name = "general";
  general.known = true;
  general.last_seq = 7;
  general.last_read_seq = 5;
  store::ChannelRecord design = general;
  design.id = id_of(51);
  design.name = "Design";
  // Read up to the last seq, 7 of 7, so the badge is not unread. The section name moves the
  // channel out of the ordinary list into a custom one.
  design.last_read_seq = 7;
  design.section = "Work";
  store::ChannelRecord hidden = general;
  // Keeps the unread numbers of `general`, so it would show up under unread if hiding did not take
  // it out of every section.
  hidden.id = id_of(52);
  hidden.name = "old";
  hidden.hidden = true;
  open(r)->with_write([&](engine::RuntimeStateData& d) {
    d.me = me_of(r, model::Role::member);
    for (const auto* c : {&general, &design, &hidden}) d.channels.emplace(c->id, *c);
    // Three default entries are enough for `savedCount`; the saved section itself stays empty in
    // the expected answer.
    d.saved.resize(3);
  });

  const std::string id = to_string(r.id);
  // Writes the expected JSON of one channel. Kind, mentions and the last three flags are fixed, so
  // it fits only public channels that are not muted, archived or selected, and the channel must
  // have a name.
  auto item = [](const store::ChannelRecord& c, bool unread) {
    return R"({"channelId":")" + to_string(c.id) + R"(","kind":"public","label":")" + *c.name +
           R"(","badge":{"unread":)" + (unread ? "true" : "false") +
           R"(,"mentions":0},"muted":false,"archived":false,"selected":false})";
  };
  // The whole reply is compared, so key order and section order count. `general` appears twice,
  // under unread and under channels, `design` only under its custom title, and `hidden` nowhere.
  // Empty sections such as direct messages are still listed.
  EXPECT_EQ(reply(r.id),
            R"({"accountId":")" + id + R"(","companyName":"Kestrel Works","savedCount":3,)" +
                R"("sections":[{"kind":"unread","items":[)" + item(general, true) + "]}," +
                R"({"kind":"saved","items":[]},{"kind":"channels","items":[)" +
                item(general, true) + R"(]},{"kind":"directMessages","items":[]},)" +
                R"({"kind":"custom","title":"Work","items":[)" + item(design, false) + "]}]}");
  EXPECT_FALSE(build_sidebar(*mgr, r.id)->next_event);
}

}  // namespace
}  // namespace tressavo::core::views
