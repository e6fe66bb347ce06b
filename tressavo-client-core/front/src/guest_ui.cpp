#include "tressavo/core/front/guest_ui.hpp"

#include "tressavo/core/manager/guest_ui_context.hpp"

namespace tressavo::core::front {

Result<std::string> guest_ui_context_json(
    Core& core, const std::function<std::optional<std::string>()>& take_invitation) {
  manager::Manager& m = *core.manager();
  manager::GuestUiContext context;
  context.accounts = manager::guest_ui_accounts(m);
  // No guest sign-in by e-mail code is kept by the core yet, so none waits.
  context.pending_login = std::nullopt;
  context.active_id = m.active_account();
  return manager::write_guest_ui_context(context, take_invitation);
}

}  // namespace tressavo::core::front
