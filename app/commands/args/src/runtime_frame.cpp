/*
 * Turns the outcome of an account step, a non-waiting send or a core call into the CommandResult
 * for the page: JSON text, or a CoreError converted to a CommandError.
 */
#include "tressavo/app/commands/runtime_frame.hpp"

namespace tressavo::app::commands {

CommandResult runtime_step_answer(RuntimeStep step, std::string success) {
  switch (step) {
    case RuntimeStep::delivered:
      return success;
    case RuntimeStep::unknown_account:
      return std::unexpected(CommandError::from_core_error(CoreError::UnknownAccount{}));
    case RuntimeStep::no_runtime:
      return std::unexpected(CommandError::from_core_error(CoreError::SignInRequired{}));
    // Both outcomes share one error, so the page cannot tell them apart.
    case RuntimeStep::channel_closed:
    case RuntimeStep::reply_dropped:
      return std::unexpected(CommandError::from_core_error(CoreError::RuntimeStopped{}));
  }
  // Reached when step holds a value that matches no case above.
  return std::unexpected(CommandError::from_core_error(CoreError::RuntimeStopped{}));
}

// The argument is ignored: full, closed and no_runtime answer the same null as sent.
CommandResult quick_send_answer(QuickSend) { return std::string("null"); }

CommandResult from_core(common::Result<std::string, CoreError> result) {
  if (result) return std::move(*result);
  return std::unexpected(CommandError::from_core_error(std::move(result).error()));
}

}  // namespace tressavo::app::commands
