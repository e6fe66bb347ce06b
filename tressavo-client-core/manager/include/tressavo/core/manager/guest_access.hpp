#pragma once
// The check every command that reads or writes an account's messages, files or views makes
// first: the account is open and, for a managed guest, still usable at all.
#include <expected>

#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {

// A managed guest's session counts only while it is online and signed in as the account's own
// user, with the role guest; anything else asks for a sign-in.
bool guest_session_live(const engine::RuntimeStateData& state, const common::Uuid& user_id);

// CoreError::UnknownAccount when the account is not open or is a managed guest whose lease has
// ended; CoreError::SignInRequired for a managed guest whose session is not live. An ordinary
// account passes whatever its connection.
std::expected<void, model::CoreError> require_live_account(Manager& manager,
                                                           const common::Uuid& account_id);

}  // namespace tressavo::core::manager
