// Channel commands of the engine.
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

namespace {
SyncCommandResult not_built() {
  return std::unexpected(model::CoreError::invalid("not supported by this build"));
}
}  // namespace

SyncCommandResult handle_command(Engine&, C::OpenChannel&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::MembershipChanged&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::PutChannel&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::SetDraft&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::SetThreadDraft&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::SavedChanged&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::Leave&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::GuestAccessEnded&, Instant, common::Timestamp) {
  return not_built();
}

}  // namespace tressavo::core::engine
