#include "tressavo/core/manager/saves.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::manager {
namespace {

TEST(ManagerSaves, ConcurrentAccountAndPrefsSavesLeaveTheLatestState) {
  testing::TempDir dir;
  SavedFile accounts_file(dir.path() / "accounts.json");
  SavedFile prefs_file(dir.path() / "prefs.json");
  std::mutex list_lock, prefs_lock;
  std::vector<AccountRecord> list;
  LocalPrefs prefs;
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        {
          std::lock_guard l(list_lock);
          AccountRecord r;
          r.id.bytes[14] = static_cast<std::uint8_t>(t);
          r.id.bytes[15] = static_cast<std::uint8_t>(i);
          r.position = static_cast<std::uint32_t>(list.size());
          list.push_back(r);
        }
        EXPECT_TRUE(save_accounts(accounts_file, list_lock, [&] { return list; }));
        {
          std::lock_guard l(prefs_lock);
          add_guest_signed_out(prefs, std::to_string(t) + "|" + std::to_string(i));
        }
        EXPECT_TRUE(save_prefs(prefs_file, prefs_lock, prefs));
      }
    });
  }
  for (auto& th : pool) th.join();
  auto records = read_accounts_file(dir.path());
  ASSERT_TRUE(records) << records.error();
  EXPECT_EQ(*records, list);
  auto stored = read_prefs_file(dir.path());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, prefs);
  EXPECT_EQ(stored->guest_signed_out.size(), 20u);
}

}  // namespace
}  // namespace tressavo::core::manager
