// The channel detail view asked for by account id, over a manager with in-memory stores and
// runtimes that never run; each account's engine state and guest lease are set by hand.
#include "tressavo/core/views/channel_views.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "manager_test_support.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/session.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::core::views::channel_views_test {
namespace {

using engine::ConnectionState;
using manager::test_support::id_of;
using manager::test_support::record_of;
using model::CoreError;

// Drops every event; the test judges only what the view call returns.
struct QuietSink : manager::EventSink {
  void emit(manager::CoreEvent) override {}
};

// The four ids differ in grant and presence. For a leased guest, GRANTED ends one microsecond
// after now, ENDED ends exactly now, UNGRANTED has no grant although the account holds the
// channel, and NOT_HELD has a grant without an end although open() never adds the channel.
const Uuid GRANTED = id_of(60);
const Uuid ENDED = id_of(61);
const Uuid UNGRANTED = id_of(62);
const Uuid NOT_HELD = id_of(63);

// Gives each test a fresh manager on a manual clock. A test calls open() for an account first and
// then, for a guest, lease(); time moves only when the test advances the clock, so limits can be
// hit to the microsecond.
class ChannelDetailOfAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets = std::make_shared<velmora::account::FileSecrets>(dir.path() / "secrets");
    auto m = manager::test_support::bootstrap_on_loop(
        manager::test_support::idle_config(dir.path(), secrets), std::make_shared<QuietSink>(), io,
        clock);
    ASSERT_TRUE(m) << m.error().text();
    mgr = *m;
  }

  // Opens the account signed in with `role`, holding the three channels GRANTED, ENDED and
  // UNGRANTED, each with the own user and one peer.
  void open(const manager::AccountRecord& r, model::Role role,
            ConnectionState connection = ConnectionState::Online) {
    ASSERT_TRUE(secrets->set(manager::session_secret_key(r.id), common::Secret("s")));
    auto st = store::open_store_memory();
    ASSERT_TRUE(st);
    ASSERT_TRUE(
        mgr->start_account_runtime(r, false, std::make_shared<store::SqliteStore>(std::move(*st))));
    auto handle = mgr->find_account_runtime(r.id);
    ASSERT_TRUE(handle);
    // Written straight into the state, since no session runs to fill in the own user, the
    // connection or the channels.
    handle->state->with_write([&](engine::RuntimeStateData& d) {
      d.connection = connection;
      model::Me me;
      me.user.id = r.user_id;
      me.user.display_name = r.display_name;
      me.user.role = role;
      d.me = me;
      // NOT_HELD is left out on purpose, so that a lookup can pass the grant check and still find
      // no channel.
      for (const Uuid& id : {GRANTED, ENDED, UNGRANTED}) {
        store::ChannelRecord c;
        c.id = id;
        c.kind = model::ChannelKind::group;
        c.members = {r.user_id, id_of(90)};
        c.member_count = 2;
        c.last_seq = 4;
        c.known = true;
        d.channels.emplace(id, c);
      }
    });
  }

  // The argument `until` ends the lease as a whole, apart from the ends of the single grants;
  // nullopt sets no end.
  void lease(const Uuid& account, std::optional<Timestamp> until) {
    manager::GuestLease l;
    l.until = until;
    // Read once, so that both limits are measured from the same instant: the grant ending at now
    // counts as over, the one at now + 1 as running.
    const Timestamp now = clock->wall_now();
    l.projects.entries.emplace(GRANTED, Timestamp{now.micros + 1});
    l.projects.entries.emplace(ENDED, now);
    l.projects.entries.emplace(NOT_HELD, std::nullopt);
    ASSERT_TRUE(mgr->set_guest_lease(account, l));
  }

  // Members are destroyed in reverse order: the manager's handle goes first, and the directory
  // holding the secrets goes last.
  testing::TempDir dir;
  std::shared_ptr<velmora::account::FileSecrets> secrets;
  boost::asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<manager::Manager> mgr;
};

// Each failing row passes the earlier checks and stops at one of them, so its error shows the
// order: account, sign-in, grant, channel. If the channel were looked up before the grant, a guest
// could tell held channels from unknown ones by the error.
TEST_F(ChannelDetailOfAccount, ChecksTheAccountThenTheGrantThenTheChannel) {
  const auto member = record_of(1, false);
  const auto guest = record_of(2, true);
  const auto ended = record_of(3, true);
  const auto syncing = record_of(4, true);
  open(member, model::Role::member);
  open(guest, model::Role::guest);
  open(ended, model::Role::guest);
  // Its lease has no end, so the refusal can only come from the connection not being online yet.
  open(syncing, model::Role::guest, ConnectionState::Syncing);
  lease(guest.id, std::nullopt);
  // A lease ending exactly now is already over, and the account is then reported as unknown, not
  // as ended access.
  lease(ended.id, clock->wall_now());
  lease(syncing.id, std::nullopt);

  const CoreError unknown_account = CoreError::UnknownAccount{};
  const CoreError sign_in = CoreError::SignInRequired{};
  const CoreError access_ended = CoreError::invalid("guest_access_ended");
  const CoreError unknown_channel = CoreError::invalid("unknown channel");
  struct Case {
    const char* what;
    Uuid account;
    Uuid channel;
    std::optional<CoreError> error;
  };
  for (const Case& c : {
           Case{"not open", id_of(42), GRANTED, unknown_account},
           Case{"lease ended", ended.id, GRANTED, unknown_account},
           Case{"guest not yet online", syncing.id, GRANTED, sign_in},
           Case{"grant still running", guest.id, GRANTED, std::nullopt},
           Case{"grant ended now", guest.id, ENDED, access_ended},
           Case{"channel not granted", guest.id, UNGRANTED, access_ended},
           Case{"granted but not held", guest.id, NOT_HELD, unknown_channel},
           Case{"member, any channel", member.id, UNGRANTED, std::nullopt},
           Case{"member, channel not held", member.id, NOT_HELD, unknown_channel},
       }) {
    SCOPED_TRACE(c.what);
    const auto v = build_channel_detail_view(*mgr, c.account, c.channel);
    // Must be an ASSERT: the lines below read either the error or the value, and reading the one
    // that is not there would be invalid.
    ASSERT_EQ(v.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(v.error(), *c.error);
    } else {
      EXPECT_EQ(v->account_id, c.account);
      EXPECT_EQ(v->channel_id, c.channel);
      // The channel has two members, the own user and id 90; the view lists the peer alone.
      ASSERT_EQ(v->members.size(), 1u);
      EXPECT_EQ(v->members[0].id, id_of(90));
      // A guest may never ring; a member may in a group without a project.
      EXPECT_EQ(v->can_ring, c.account == member.id);
    }
  }

  // The grant runs out while the account stays open.
  clock->advance(std::chrono::microseconds(1));
  // The clock now equals the end of the grant, so the call that succeeded in the table is refused.
  // The error is about access and not the account, because this lease has no end of its own.
  EXPECT_EQ(build_channel_detail_view(*mgr, guest.id, GRANTED).error(), access_ended);
}

}  // namespace
}  // namespace tressavo::core::views::channel_views_test
