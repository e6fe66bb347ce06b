// The sync engine's command handlers. Until they are in place each of these commands is refused
// here, which callers that wait for an answer see as the error; each handler replaces its arm.
#include "tressavo/core/engine/command_dispatch.hpp"

namespace tressavo::core::engine {

SyncCommandResult apply_sync_command(Engine&, RuntimeCommand&, Instant, common::Timestamp) {
  return std::unexpected(model::CoreError::invalid("not supported by this build"));
}

}  // namespace tressavo::core::engine
