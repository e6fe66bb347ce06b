#pragma once
// The detail view of one channel: its members, read marks, the own membership and what the
// signed-in user may do there, as the JSON object the page reads.
#include <functional>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/front/error.hpp"

namespace tressavo::core::front {

// From local state only; never waits on the network or the account's runtime. NOT_FOUND for an
// account that is not open (or a managed guest past its lease), SESSION_EXPIRED for a managed
// guest not signed in, VALIDATION_ERROR "invalid: guest_access_ended" for a guest without a
// live grant for the channel, VALIDATION_ERROR "invalid: unknown channel".
Result<std::string> channel_view_json(Core& core, const common::Uuid& account,
                                      const common::Uuid& channel);

// The page opens the channel: the view as above, built on the core's pool; when it builds, the
// account's runtime is also told (not awaited) that the channel is open, and the channel's bots
// are fetched, which resets the channel's timeline on the page when they changed. `done` is
// called exactly once, from a core thread (or at once when the core has stopped).
void open_channel(Core& core, const common::Uuid& account, const common::Uuid& channel,
                  std::move_only_function<void(Result<std::string>)> done);

}  // namespace tressavo::core::front
