#pragma once
// The guest panel's context: which accounts exist (with their guest state and guest access
// deadline), which one is active, whether a guest sign-in waits for its code, and on request the
// guest invitation link that arrived through a deep link.
#include <functional>
#include <optional>
#include <string>

#include "tressavo/core/front/core.hpp"
#include "tressavo/core/front/error.hpp"

namespace tressavo::core::front {

// The reply text, every object's keys in sorted order. `take_invitation`, when given, is called
// once the rest of the answer is written (a failed answer consumes no link); the link it gives
// goes under "invitation". Never waits on the network.
Result<std::string> guest_ui_context_json(
    Core& core, const std::function<std::optional<std::string>()>& take_invitation);

}  // namespace tressavo::core::front
