#pragma once
// The channel detail view asked for by account and channel id. Building it is also the access
// check for the channel: the same call serves the channel commands, the export, the download
// and the guest operations.
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/channel_view.hpp"

namespace tressavo::core::views {

// From local state only: takes the account list, the lease state and the engine's read lock in
// that order, briefly, and never waits on the network or the runtime. Fails with UnknownAccount
// (not open, or a managed guest past its lease), SignInRequired (a managed guest not signed in
// as its guest user), Invalid "guest_access_ended" (no live grant for the channel) or Invalid
// "unknown channel". Afterwards asks the runtime, without waiting, for the members' avatars.
common::Result<ChannelDetailView, model::CoreError> build_channel_detail_view(
    manager::Manager& manager, const Uuid& account_id, const Uuid& channel_id);

}  // namespace tressavo::core::views
