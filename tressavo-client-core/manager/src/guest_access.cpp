#include "tressavo/core/manager/guest_access.hpp"

#include "tressavo/common/result.hpp"

namespace tressavo::core::manager {

using model::CoreError;

bool guest_session_live(const engine::RuntimeStateData& state, const common::Uuid& user_id) {
  return state.connection == engine::ConnectionState::Online && state.me &&
         state.me->user.id == user_id && state.me->user.role == model::Role::guest;
}

std::expected<void, CoreError> require_live_account(Manager& manager,
                                                    const common::Uuid& account_id) {
  auto live = manager.with_live_account(account_id, [](const Account& a) {
    if (!a.record.managed_guest) return true;
    return a.state->with_read(
        [&](const engine::RuntimeStateData& d) { return guest_session_live(d, a.record.user_id); });
  });
  TRY_VOID(live);
  if (!*live) return std::unexpected(CoreError(CoreError::SignInRequired{}));
  return {};
}

}  // namespace tressavo::core::manager
