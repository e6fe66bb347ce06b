/*
 * Builds an account's sidebar: the account is checked, the list is built from its engine state
 * under the manager's lookup, and the next calendar event is added once that lookup has returned.
 * The event step always yields none, so it leaves the sidebar's field empty.
 */
#include "tressavo/core/views/manager_views.hpp"

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/guest_access.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/state_views.hpp"

namespace tressavo::core::views {

common::Result<Sidebar, model::CoreError> build_sidebar(manager::Manager& manager,
                                                        const Uuid& account_id) {
  TRY_VOID(manager::require_live_account(manager, account_id));
  SidebarAccount account;
  account.account_id = account_id;
  // Read once before the lookup, so the whole sidebar is built against a single moment.
  account.now = manager.core_runtime().clock->wall_now();
  // The guest check was made above; from here on the build can only come out with fewer items.
  auto built = TRY(TRY(manager.with_live_account(
      account_id, [&](const manager::Account& a) { return build_sidebar(*a.state, account); })));
  Sidebar sidebar = std::move(built);
  sidebar.next_event = next_calendar_event(manager, account_id);
  return sidebar;
}

std::optional<NextEvent> next_calendar_event(manager::Manager&, const Uuid&) {
  return std::nullopt;
}

}  // namespace tressavo::core::views
