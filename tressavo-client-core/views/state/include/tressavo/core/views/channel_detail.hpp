#pragma once
// The detail view of one channel read from an account engine's state: who is in it, how far it
// is read, the own membership and what the signed-in user may do there.
#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/channel_view.hpp"

namespace tressavo::core::views {

// The caller holds the state's read lock (inside with_read) or owns a copy; `now` is taken once
// by the caller. Invalid "unknown channel" when the state does not hold the channel.
common::Result<ChannelDetailView, model::CoreError> channel_detail_view(
    const engine::RuntimeStateData& state, const Uuid& account_id, const Uuid& channel_id,
    Timestamp now);

}  // namespace tressavo::core::views
