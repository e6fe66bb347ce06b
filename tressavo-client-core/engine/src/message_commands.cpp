// Message commands: send, change, retry, discard, send now.
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

namespace {
SyncCommandResult not_built() {
  return std::unexpected(model::CoreError::invalid("not supported by this build"));
}
}  // namespace

SyncCommandResult handle_command(Engine&, C::Send&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::Mutate&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::Retry&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::Discard&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::SendNow&, Instant, common::Timestamp) {
  return not_built();
}

}  // namespace tressavo::core::engine
