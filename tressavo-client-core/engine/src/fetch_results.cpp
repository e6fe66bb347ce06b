// The sync engine's application of fetch results. Until its handlers are in place a fresh
// result changes nothing here.
#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/session_task.hpp"

namespace tressavo::core::engine {

void apply_fetch_result(Engine&, const FetchResult&, Instant) {
  common::log_debug("fetch result not applied by this build", {});
}

}  // namespace tressavo::core::engine
