#pragma once
// Views asked for by account id: the account is found through the manager, checked, and its
// engine state read under the manager's lock order (account list, then the guest lease briefly,
// then the engine state), every lock released before anything slow.
#include <optional>

#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/sidebar.hpp"

namespace tressavo::core::views {

// Fails only for an account that is not open, a managed guest whose lease has ended
// (CoreError::UnknownAccount) or whose session is not live (CoreError::SignInRequired).
common::Result<Sidebar, model::CoreError> build_sidebar(manager::Manager& manager,
                                                        const Uuid& account_id);

// The account's next calendar event from its linked calendar. The manager keeps no calendar
// integrations yet, so there is none; called with no lock held.
std::optional<NextEvent> next_calendar_event(manager::Manager& manager, const Uuid& account_id);

}  // namespace tressavo::core::views
