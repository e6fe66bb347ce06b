// The account commands of the preferences screen: devices, revoking one, signing out. Each is a
// task: the core's front starts the work on the core's pool, and its answer reaches the page
// through the completion.
#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/core/front/account.hpp"

namespace tressavo::app::shell {
void ShellBodies::core_devices(const commands::CallContext&, commands::AccountArgs args,
                               commands::Completion done) {
  auto core = core_.manager();
  if (!core) return done(std::unexpected(command_error(core::front::core_not_started())));
  core::front::account_devices(*core, args.account_id, forward_to(std::move(done)));
}

void ShellBodies::core_revoke_device(const commands::CallContext&, commands::DeviceArgs args,
                                     commands::Completion done) {
  auto core = core_.manager();
  if (!core) return done(std::unexpected(command_error(core::front::core_not_started())));
  core::front::revoke_device(*core, args.account_id, args.device_id, forward_to(std::move(done)));
}

void ShellBodies::core_sign_out(const commands::CallContext&, commands::AccountArgs args,
                                commands::Completion done) {
  auto core = core_.manager();
  if (!core) return done(std::unexpected(command_error(core::front::core_not_started())));
  core::front::sign_out(*core, args.account_id, forward_to(std::move(done)));
}

}  // namespace tressavo::app::shell
