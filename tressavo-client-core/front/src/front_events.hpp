#pragma once
// The manager's events as the front's: same text, same facts, no engine type.
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/front/event.hpp"

namespace tressavo::core::front {

Event to_front_event(const engine::CoreEvent& event);

}  // namespace tressavo::core::front
