#include "tressavo/core/manager/start.hpp"

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"

namespace tressavo::core::manager {

common::Result<StartState, CoreError> read_start_state(const CoreConfig& config, Timestamp now) {
  auto files = TRY(load_start_files(config.data_dir, now));
  for (const auto& b : files.backups)
    common::log_warn(
        "unreadable file kept as backup",
        {{"path", b.original.string()}, {"backup", b.backup.string()}, {"error", b.error.text()}});
  StartState state;
  state.accounts = std::move(files.accounts);
  state.prefs = std::move(files.prefs);
  state.plan = plan_reopen(state.accounts, config.background);
  return state;
}

}  // namespace tressavo::core::manager
