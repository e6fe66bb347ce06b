#include "tressavo/core/manager/account_list.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/runtime/clock.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::manager {
namespace {

namespace fs = std::filesystem;

Uuid list_id(unsigned n) {
  Uuid u;
  u.bytes[6] = 0x70;
  u.bytes[15] = static_cast<std::uint8_t>(n);
  return u;
}

Account entry_at(unsigned n, std::uint32_t position) {
  AccountRecord r;
  r.id = list_id(n);
  r.position = position;
  return Account{r, nullptr, std::make_shared<engine::RuntimeState>(), std::nullopt, nullptr};
}

struct ListFixture {
  testing::TempDir dir;
  AccountList list{dir.path(), LocalPrefs{}, std::make_shared<runtime::ManualClock>()};
};

TEST(AccountListPositions, ANewAccountNeverTakesAPositionInUseOrHeld) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> listed;  // positions of the entries, in list order
    std::vector<unsigned> removed;      // entries (by their index above) taken out again
    unsigned held = 0;                  // positions held by confirms under way before this one
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"an empty list", {}, {}, 0, 0},
      {"after three", {0, 1, 2}, {}, 0, 3},
      {"a gap in the middle: the length is in use", {0, 1, 2}, {1}, 0, 3},
      {"the last one removed: its position is free again", {0, 1, 2}, {2}, 0, 2},
      {"the first one removed", {0, 1, 2}, {0}, 0, 3},
      {"two confirms under way", {0, 1}, {}, 2, 4},
      {"positions out of list order", {3, 0, 1}, {}, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListFixture f;
    for (unsigned i = 0; i < c.listed.size(); ++i) f.list.append(entry_at(i, c.listed[i]));
    for (unsigned i : c.removed) ASSERT_TRUE(f.list.take(list_id(i)));
    std::vector<AccountList::PositionHold> holds;
    for (unsigned i = 0; i < c.held; ++i) holds.push_back(f.list.hold_new_position());
    EXPECT_EQ(f.list.hold_new_position().position(), c.expected);
  }
}

TEST(AccountListPositions, AHoldThatEndsFreesItsPosition) {
  ListFixture f;
  f.list.append(entry_at(0, 0));
  std::uint32_t first;
  {
    const auto hold = f.list.hold_new_position();
    first = hold.position();
    EXPECT_EQ(f.list.hold_new_position().position(), first + 1);
  }
  // The confirm that held it failed: the next one gets the same position and colour.
  EXPECT_EQ(f.list.hold_new_position().position(), first);
}

TEST(AccountListFiles, AFailedSaveKeepsTheOldFileAndTheNextSaveWritesTheList) {
  ListFixture f;
  f.list.append(entry_at(0, 0));
  ASSERT_TRUE(f.list.save_accounts());
  const auto before = read_accounts_file(f.dir.path());
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 1u);

  f.list.append(entry_at(1, 1));
  // A folder where the temporary file goes: the write fails before the target is touched.
  fs::create_directory(f.dir.path() / "accounts.json.new");
  auto failed = f.list.save_accounts();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<CoreError::Store>());
  EXPECT_EQ(read_accounts_file(f.dir.path()), before);

  fs::remove(f.dir.path() / "accounts.json.new");
  ASSERT_TRUE(f.list.save_accounts());
  auto after = read_accounts_file(f.dir.path());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 2u);
}

TEST(AccountListActive, TheRemovedActiveAccountHandsOverToTheFirstOfTheList) {
  ListFixture f;
  for (unsigned i = 0; i < 3; ++i) f.list.append(entry_at(i, i));
  f.list.set_active(list_id(1));
  f.list.replace_active(list_id(2));  // not the active one
  EXPECT_EQ(f.list.active(), list_id(1));
  ASSERT_TRUE(f.list.take(list_id(1)));
  f.list.replace_active(list_id(1));
  EXPECT_EQ(f.list.active(), list_id(0));
  ASSERT_TRUE(f.list.take(list_id(0)));
  ASSERT_TRUE(f.list.take(list_id(2)));
  f.list.replace_active(list_id(0));
  EXPECT_EQ(f.list.active(), std::nullopt);
}

}  // namespace
}  // namespace tressavo::core::manager
