/*
 * Reads saved accounts and preferences from a data folder and checks the resulting plan: which
 * account is active and which ones connect. Each test prepares the files, then calls
 * read_start_state with a config and a time. A file that cannot be parsed is reported and replaced
 * by defaults, whereas a folder that cannot be created ends the start with an error.
 */
#include "tressavo/core/manager/start.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tressavo/common/log.hpp"
#include "tressavo/core/manager/saved_file.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::manager {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> start_warnings;
// Keeps warnings only, so other log lines from the start cannot disturb the exact comparison.
void capture_warning(common::LogLevel level, std::string_view message,
                     std::span<const common::LogField> fields) {
  if (level != common::LogLevel::warn) return;
  std::string line(message);
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  start_warnings.push_back(line);
}

// The number n makes id, e-mail, colour and position differ from record to record; an absent time
// stands for an account that was never used.
AccountRecord record(unsigned n, std::optional<Timestamp> used) {
  AccountRecord r;
  r.id.bytes[6] = 0x70;
  r.id.bytes[15] = static_cast<std::uint8_t>(n);
  r.email = "u" + std::to_string(n) + "@example.test";
  r.company_color = std::string(account_color(n));
  r.environment.issuer = "https://id.example.test";
  r.environment.tressavo = "https://chat.example.test";
  r.position = n;
  r.last_used = used;
  return r;
}

TEST(ManagerStart, TwentyFiveSavedAccountsFromTheFile) {
  testing::TempDir dir;
  // File order is not use order: account k was last used at second 2000 - 10k, so the first of
  // the file is the most recent; the last three were never used.
  std::vector<AccountRecord> saved;
  for (unsigned k = 0; k < 25; ++k)
    saved.push_back(
        record(k, k < 22 ? std::optional(Timestamp{(2000 - 10 * k) * 1'000'000LL}) : std::nullopt));
  // The swap moves whole records, so index 0 now holds position 1. The accounts must come back in
  // file order all the same, and the active one is index 0, last used at second 1990, not index 1
  // at second 2000.
  std::swap(saved[0], saved[1]);  // the most recently used is second in the file
  ASSERT_TRUE(write_file_atomically(dir.path() / "accounts.json", serialize_accounts(saved)));

  CoreConfig config;
  config.data_dir = dir.path();
  auto state = read_start_state(config, Timestamp{1});
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->accounts, saved);
  EXPECT_EQ(state->prefs, LocalPrefs{});
  EXPECT_EQ(state->plan.active, saved[0].id) << "the first of the file";
  std::size_t connected = 0;
  for (std::size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(state->plan.steps[i].index, i);
    // The five that stay unconnected are the two used longest ago, at seconds 1800 and 1790, and
    // the three never used.
    EXPECT_EQ(state->plan.steps[i].connect, i < 20) << i;
    connected += state->plan.steps[i].connect;
  }
  EXPECT_EQ(connected, 20u);
  EXPECT_TRUE(fs::is_directory(dir.path() / "accounts"));

  // With background off, no step asks for a connection, not even that of the active account.
  config.background = false;
  auto idle = read_start_state(config, Timestamp{1});
  ASSERT_TRUE(idle);
  for (const auto& s : idle->plan.steps) EXPECT_FALSE(s.connect);
}

TEST(ManagerStart, ABrokenFileIsLoggedAndTheStartGoesOn) {
  testing::TempDir dir;
  // Valid JSON with an unknown theme is enough to reject the whole file; the preferences then
  // equal the defaults.
  std::ofstream(dir.path() / "prefs.json") << R"({"theme": "sepia"})";
  CoreConfig config;
  config.data_dir = dir.path();
  start_warnings.clear();
  common::set_log_sink(capture_warning);
  // The time passed in becomes the suffix of the backup's name, .broken-77.
  auto state = read_start_state(config, Timestamp{77});
  common::set_log_sink(nullptr);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->prefs, LocalPrefs{});
  // There is no accounts.json here: no account is active, and its absence adds no warning to the
  // list below.
  EXPECT_FALSE(state->plan.active);
  const std::string path = (dir.path() / "prefs.json").string();
  EXPECT_EQ(start_warnings,
            (std::vector<std::string>{
                "unreadable file kept as backup path=" + path + " backup=" + path +
                ".broken-77 error=store: " + path +
                ": unknown variant `sepia`, expected one of `system`, `light`, `dark`"}));
}

TEST(ManagerStart, AFolderThatCannotBeMadeEndsTheStart) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  CoreConfig config;
  // The data folder's path names a regular file, so no folder can be made there.
  config.data_dir = dir.path() / "file";
  auto state = read_start_state(config, Timestamp{1});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text(), "store: Not a directory");
}

}  // namespace
}  // namespace tressavo::core::manager
