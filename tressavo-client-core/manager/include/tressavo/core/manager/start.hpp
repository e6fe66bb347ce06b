#pragma once
// What the core's start reads before it opens anything: the two files (with their recovery) and
// the plan of which saved accounts reopen connected.
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/core_config.hpp"
#include "tressavo/core/manager/files.hpp"

namespace tressavo::core::manager {

struct StartState {
  std::vector<AccountRecord> accounts;  // in file order
  LocalPrefs prefs;
  ReopenPlan plan;
};

// Creates the "accounts" folder, reads accounts.json and prefs.json (a broken file is kept as a
// backup, logged as the warning "unreadable file kept as backup" {path, backup, error}, and its
// defaults used) and plans the reopening. The first failure ends it: the folder, or a file that
// cannot be read at all.
common::Result<StartState, CoreError> read_start_state(const CoreConfig& config, Timestamp now);

}  // namespace tressavo::core::manager
