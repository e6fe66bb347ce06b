#pragma once
// Applying one runtime command on the session task. The effects a command queues stay in the
// engine's queue; the session task flushes them to the socket when one is up, or dispatches
// them without it.
#include <cstdint>
#include <expected>
#include <optional>

#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/runtime_command.hpp"

namespace tressavo::core::engine {

struct CommandOutcome {
  std::optional<std::uint16_t> close;  // the live connection is to close with this code
  bool operator==(const CommandOutcome&) const = default;
};

CommandOutcome dispatch_runtime_command(Engine& engine, RuntimeCommand command, Instant now,
                                        common::Timestamp wall_now);

// The message, channel, read-mark, presence, call and picture arms are the sync engine's
// handlers (defined in sync_commands.cpp). Send answers the new entry's client message id.
using SyncCommandResult = std::expected<std::optional<Uuid>, model::CoreError>;
SyncCommandResult apply_sync_command(Engine& engine, RuntimeCommand& command, Instant now,
                                     common::Timestamp wall_now);

}  // namespace tressavo::core::engine
