// Routes each sync arm of a runtime command to its handler. The arms the dispatcher serves
// itself (loading, activity, network, stop) never reach here.
#include "tressavo/core/engine/command_dispatch.hpp"

namespace tressavo::core::engine {

SyncCommandResult apply_sync_command(Engine& engine, RuntimeCommand& command, Instant now,
                                     common::Timestamp wall_now) {
  return std::visit(
      [&](auto& arm) -> SyncCommandResult {
        if constexpr (requires { handle_command(engine, arm, now, wall_now); }) {
          return handle_command(engine, arm, now, wall_now);
        } else {
          return std::unexpected(model::CoreError::invalid("command not handled here"));
        }
      },
      command.value);
}

}  // namespace tressavo::core::engine
