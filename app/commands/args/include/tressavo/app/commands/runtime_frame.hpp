#pragma once
// The account steps every message, status and call command shares once its arguments are read
// and the core runs: find the account's runtime, put the command on its 256-slot channel (a task
// waits while it is full; a main-thread command never waits and drops it), then, for commands
// with a reply, wait for it. What each step's failure answers is fixed here, once.
#include <cstdint>
#include <string>

#include "tressavo/app/commands/command_error.hpp"

namespace tressavo::app::commands {

// How the steps ended.
enum class RuntimeStep : std::uint8_t {
  delivered,        // in the channel (and, with a reply, answered without an error)
  unknown_account,  // not in the account list, or a guest whose access has ended
  no_runtime,       // in the list, but its runtime is not running
  channel_closed,   // the runtime stopped while the command waited to go in
  reply_dropped,    // the runtime stopped before it answered
};

// The answer of a task command whose runtime steps ended so: `success` (JSON text, "null" for
// none) when delivered, else the error the page receives.
CommandResult runtime_step_answer(RuntimeStep step, std::string success = "null");

// How a send that must not wait ended (main-thread commands, typing): every outcome answers
// null, the signal being dropped when the channel is full or closed or the account has none.
enum class QuickSend : std::uint8_t { sent, full, closed, no_runtime };
CommandResult quick_send_answer(QuickSend outcome);

// A body's result from the core: its JSON text, or its CoreError as the page's error.
CommandResult from_core(common::Result<std::string, CoreError> result);

}  // namespace tressavo::app::commands
