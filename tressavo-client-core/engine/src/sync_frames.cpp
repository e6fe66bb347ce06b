// The sync engine's frames. Until its handlers are in place these frames change nothing here;
// each handler replaces its case below.
#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

EngineResult Engine::handle_sync_frame(const ServerFrame& frame,
                                       const std::optional<PendingRequest>&, Instant) {
  common::log_debug("frame not handled by this build", {{"t", std::string(frame.type_text())}});
  return {};
}

}  // namespace tressavo::core::engine
