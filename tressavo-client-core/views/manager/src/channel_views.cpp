/*
 * Builds the detail view of one channel for an account and then asks for the people it shows. Both
 * access checks run before the state is read, because the guest lease's lock comes before the
 * state's in the lock order. The view is built under the read lock, and the member ids are taken
 * from the finished view afterwards.
 */
#include "tressavo/core/views/channel_views.hpp"

#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/guest_access.hpp"
#include "tressavo/core/manager/member_views.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/channel_detail.hpp"

namespace tressavo::core::views {

common::Result<ChannelDetailView, model::CoreError> build_channel_detail_view(
    manager::Manager& manager, const Uuid& account_id, const Uuid& channel_id) {
  TRY_VOID(manager::require_live_account(manager, account_id));
  TRY_VOID(manager::check_guest_channel_access(manager, account_id, channel_id));
  const Timestamp now = manager.core_runtime().clock->wall_now();
  auto built = manager.with_live_account(account_id, [&](const manager::Account& a) {
    return a.state->with_read([&](const engine::RuntimeStateData& d) {
      return channel_detail_view(d, account_id, channel_id, now);
    });
  });
  // The inner TRY passes on a failed account lookup, the outer one an error from building the view
  // itself.
  ChannelDetailView view = TRY(TRY(std::move(built)));
  // With every lock released: the request only goes into the runtime's queue.
  std::vector<Uuid> shown;
  shown.reserve(view.members.size());
  for (const PersonView& p : view.members) shown.push_back(p.id);
  manager::users_for_ids(manager, account_id, shown);
  return view;
}

}  // namespace tressavo::core::views
