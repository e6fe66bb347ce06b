/*
 * Runs several threads that change state and save it at the same moment, then checks that the file
 * left on disk equals the final state in memory. The first test goes through AccountList, where
 * each round adds an account and a prefs entry and saves both files; the second drives SavedFile
 * directly with a counter. Both join their threads before comparing, so nothing moves while file
 * and memory are read.
 */
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tressavo/core/manager/account_list.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/saved_file.hpp"
#include "tressavo/core/runtime/clock.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::manager {
namespace {

namespace fs = std::filesystem;
using tressavo::testing::file_text;

TEST(ManagerSaves, ConcurrentAccountAndPrefsSavesLeaveTheLatestState) {
  testing::TempDir dir;
  AccountList list(dir.path(), LocalPrefs{}, std::make_shared<runtime::ManualClock>());
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        AccountRecord r;
        // Thread and round go into the id, so the 4 × 5 records differ from (0, 0) to (3, 4).
        r.id.bytes[14] = static_cast<std::uint8_t>(t);
        r.id.bytes[15] = static_cast<std::uint8_t>(i);
        // Held until listed, as a confirm holds it: no two threads get the same.
        const auto hold = list.hold_new_position();
        r.position = hold.position();
        list.append(
            Account{r, nullptr, std::make_shared<engine::RuntimeState>(), std::nullopt, nullptr});
        EXPECT_TRUE(list.save_accounts());
        list.visit_prefs([&](LocalPrefs& p) {
          add_guest_signed_out(p, std::to_string(t) + "|" + std::to_string(i));
        });
        EXPECT_TRUE(list.save_prefs());
      }
    });
  }
  for (auto& th : pool) th.join();
  std::vector<AccountRecord> listed;
  list.visit_all([&](std::span<const Account> accounts) {
    for (const auto& a : accounts) listed.push_back(a.record);
  });
  auto records = read_accounts_file(dir.path());
  ASSERT_TRUE(records) << records.error();
  // Vector equality also compares order, so the file must list the accounts as visit_all does.
  EXPECT_EQ(*records, listed);
  std::set<std::uint32_t> positions;
  for (const auto& r : *records) positions.insert(r.position);
  // The set folds duplicates: one shared position would leave 19 of the 20.
  EXPECT_EQ(positions.size(), 20u) << "two accounts added at once share a position";
  LocalPrefs prefs;
  list.visit_prefs([&](LocalPrefs& p) { prefs = p; });
  auto stored = read_prefs_file(dir.path());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, prefs);
  // Counted apart from the comparison above, which would still pass if an entry were lost in
  // memory and file alike.
  EXPECT_EQ(stored->guest_signed_out.size(), 20u);
}

// Savers pile up behind the one writing; the next writer takes the newest snapshot left.
TEST(SavedFile, ConcurrentSavesEndWithTheLatestState) {
  testing::TempDir dir;
  SavedFile file(dir.path() / "accounts.json");
  std::mutex state_mutex;  // stands for the account list lock
  int state = 0;
  constexpr int threads = 6, rounds = 10;
  std::vector<std::thread> pool;
  std::atomic<int> failures{0};
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        std::string snapshot;
        std::uint64_t generation;
        {
          std::lock_guard lock(state_mutex);
          ++state;
          snapshot = "state " + std::to_string(state);
          // Taken under the same lock as the snapshot, so generations rise with the state. Taken
          // after unlocking, state 7 could get a later generation than state 8 and pass for the
          // newer one.
          generation = file.take_generation();
        }
        // Outside the state lock, so that writes from different threads can overlap.
        if (!file.write(generation, snapshot)) ++failures;
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 6 threads × 10 rounds end at "state 60", whichever thread returns last.
  EXPECT_EQ(file_text(file.path()), "state " + std::to_string(threads * rounds));
  EXPECT_FALSE(fs::exists(dir.path() / "accounts.json.new"));
}

}  // namespace
}  // namespace tressavo::core::manager
