// The message window and list commands asked for by account id, over a manager with in-memory
// stores and runtimes that never run: the live-account and guest checks, and the runtime asks
// that must never wait on a queue nobody reads.
#include "tressavo/core/views/window_commands.hpp"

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
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::core::views {
namespace {

using manager::test_support::id_of;
using manager::test_support::record_of;
using model::CoreError;

struct QuietSink : manager::EventSink {
  void emit(manager::CoreEvent) override {}
};

const Uuid WC_GRANTED = id_of(60);
const Uuid WC_ENDED = id_of(61);
const Uuid WC_NOT_GRANTED = id_of(62);

class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets = std::make_shared<velmora::account::FileSecrets>(dir.path() / "secrets");
    auto m = manager::test_support::bootstrap_on_loop(
        manager::test_support::idle_config(dir.path(), secrets), std::make_shared<QuietSink>(), io,
        clock);
    ASSERT_TRUE(m) << m.error().text();
    mgr = *m;
  }

  // Opens the account with the three channels in its state and one stored message in each.
  void open(const manager::AccountRecord& r, engine::ConnectionState connection) {
    ASSERT_TRUE(secrets->set(manager::session_secret_key(r.id), common::Secret("s")));
    auto st = std::make_shared<store::SqliteStore>(std::move(*store::open_store_memory()));
    std::vector<store::StoreWrite> writes;
    for (const Uuid& c : {WC_GRANTED, WC_ENDED, WC_NOT_GRANTED}) {
      model::Message m;
      m.channel = c;
      m.seq = 3;
      m.id = id_of(70);
      m.author_id = r.user_id;
      m.body = "hi";
      writes.push_back(store::StoreWrite::PutMessage{m});
    }
    ASSERT_TRUE(st->write_batch(writes));
    ASSERT_TRUE(mgr->start_account_runtime(r, false, st));
    auto handle = mgr->find_account_runtime(r.id);
    ASSERT_TRUE(handle);
    handle->state->with_write([&](engine::RuntimeStateData& d) {
      d.connection = connection;
      model::Me me;
      me.user.id = r.user_id;
      me.user.display_name = r.display_name;
      me.user.role = r.managed_guest ? model::Role::guest : model::Role::member;
      d.me = me;
      for (const Uuid& c : {WC_GRANTED, WC_ENDED, WC_NOT_GRANTED}) {
        store::ChannelRecord rec;
        rec.id = c;
        rec.known = true;
        rec.name = "c";
        rec.last_seq = 3;
        rec.seqs.applied = 3;
        rec.seqs.floor = 3;  // older history on the server: every page asks for it
        d.channels.emplace(c, rec);
      }
    });
  }

  void lease(const Uuid& account) {
    manager::GuestLease l;
    l.projects.entries.emplace(WC_GRANTED, std::nullopt);
    l.projects.entries.emplace(WC_ENDED, clock->wall_now());
    ASSERT_TRUE(mgr->set_guest_lease(account, l));
  }

  testing::TempDir dir;
  std::shared_ptr<velmora::account::FileSecrets> secrets;
  boost::asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<manager::Manager> mgr;
};

TEST_F(WindowCommands, GuestGrantsAndLiveAccounts) {
  const auto guest = record_of(1, true);
  const auto offline_guest = record_of(2, true);
  open(guest, engine::ConnectionState::Online);
  open(offline_guest, engine::ConnectionState::Offline);
  lease(guest.id);
  lease(offline_guest.id);
  const WindowAnchor latest{WindowAnchor::Kind::latest, 0};
  const CoreError ended = CoreError::invalid("guest_access_ended");
  const CoreError unknown = CoreError::UnknownAccount{};
  const CoreError sign_in = CoreError::SignInRequired{};

  struct Case {
    const char* what;
    Uuid account, channel;
    std::optional<CoreError> error;
  };
  for (const Case& c : {
           Case{"granted channel", guest.id, WC_GRANTED, std::nullopt},
           Case{"grant ended now", guest.id, WC_ENDED, ended},
           Case{"channel outside the lease", guest.id, WC_NOT_GRANTED, ended},
           Case{"guest not online", offline_guest.id, WC_GRANTED, sign_in},
           Case{"account not open", id_of(42), WC_GRANTED, unknown},
       }) {
    SCOPED_TRACE(c.what);
    auto page = message_page_json(*mgr, c.account, c.channel, latest, 50);
    auto thread = thread_json(*mgr, c.account, c.channel, 3);
    ASSERT_EQ(page.has_value(), !c.error);
    ASSERT_EQ(thread.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(page.error(), *c.error);
      EXPECT_EQ(thread.error(), *c.error);
    } else {
      EXPECT_TRUE(page->starts_with(R"({"accountId":")")) << *page;
      EXPECT_TRUE(thread->starts_with(R"({"accountId":")")) << *thread;
    }
  }

  // Saved asks for a live session; scheduled and draft answer for a guest that is not online.
  EXPECT_EQ(saved_json(*mgr, offline_guest.id).error(), sign_in);
  EXPECT_EQ(*scheduled_json(*mgr, offline_guest.id),
            R"({"accountId":")" + to_string(offline_guest.id) + R"(","items":[]})");
  EXPECT_EQ(*draft_json(*mgr, offline_guest.id, WC_GRANTED, std::nullopt), "null");
  for (auto r : {saved_json(*mgr, id_of(42)), scheduled_json(*mgr, id_of(42)),
                 draft_json(*mgr, id_of(42), WC_GRANTED, 1)})
    EXPECT_EQ(r.error(), unknown);

  // The lease runs out while the account stays open: the granted channel goes too.
  clock->advance(std::chrono::hours(1));
  EXPECT_TRUE(message_page_json(*mgr, guest.id, WC_GRANTED, latest, 50));
  manager::GuestLease until_now;
  until_now.until = clock->wall_now();
  until_now.projects.entries.emplace(WC_GRANTED, std::nullopt);
  ASSERT_TRUE(mgr->set_guest_lease(guest.id, until_now));
  EXPECT_EQ(message_page_json(*mgr, guest.id, WC_GRANTED, latest, 50).error(), unknown);
}

TEST_F(WindowCommands, AsksOfAQueueNobodyReadsNeverWait) {
  const auto member = record_of(3);
  open(member, engine::ConnectionState::Online);
  // Every page and thread asks the runtime for more; far more asks than the queue holds.
  for (int k = 0; k < 600; ++k) {
    auto page = message_page_json(*mgr, member.id, WC_GRANTED, {WindowAnchor::Kind::latest, 0}, 50);
    ASSERT_TRUE(page) << page.error().text();
    // The one message is the user's own: nothing is unread.
    ASSERT_TRUE(page->ends_with(R"("hasMoreBefore":true,"hasMoreAfter":false,)"
                                R"("historyTrimmed":false,"lastReadSeq":0,"loading":true})"))
        << *page;
    ASSERT_TRUE(thread_json(*mgr, member.id, WC_GRANTED, 9));
  }
}

TEST_F(WindowCommands, ListsOverEveryUsableAccount) {
  open(record_of(4), engine::ConnectionState::Offline);
  open(record_of(5), engine::ConnectionState::Online);
  auto everything = everything_json(*mgr);
  ASSERT_TRUE(everything);
  // Public channels without mentions give no item, but their unread messages count.
  EXPECT_EQ(*everything, R"({"items":[],"total":{"unread":true,"mentions":0}})");
  auto switched = quick_switch_json(*mgr, "C");
  ASSERT_TRUE(switched);
  // The three known channels "c" of both accounts.
  std::size_t n = 0;
  for (std::size_t at = 0; (at = switched->find(R"("kind":"channel")", at)) != std::string::npos;
       ++at)
    ++n;
  EXPECT_EQ(n, 6u) << *switched;
  EXPECT_TRUE(switched->starts_with(R"({"query":"C","items":[)")) << *switched;
}

}  // namespace
}  // namespace tressavo::core::views
