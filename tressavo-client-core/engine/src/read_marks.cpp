// Read marks and read receipts.
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

namespace {
SyncCommandResult not_built() {
  return std::unexpected(model::CoreError::invalid("not supported by this build"));
}
}  // namespace

void Engine::apply_pending_reads(store::ChannelRecord&) const {}
EngineResult Engine::confirm_pending_read(const PendingRequest&) { return {}; }
void Engine::flush_reads(Instant) {}
std::expected<bool, model::CoreError> Engine::read_mark_refused(const PendingRequest&,
                                                                const model::ErrorBody&, Instant) {
  return true;
}

SyncCommandResult handle_command(Engine&, C::MarkRead&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::MarkUnread&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::MarkThreadRead&, Instant, common::Timestamp) {
  return not_built();
}

}  // namespace tressavo::core::engine
