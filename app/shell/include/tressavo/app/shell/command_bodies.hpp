#pragma once
// The program's command bodies over the shell's surfaces, the updater and the core front, the
// core holder as the command layer sees it, and the dispatcher the program installs.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "tressavo/app/commands/dispatcher.hpp"
#include "tressavo/app/platform/app.hpp"
#include "tressavo/app/shell/setup.hpp"
#include "tressavo/app/texts/note.hpp"
#include "tressavo/core/front/core.hpp"

namespace tressavo::app::shell {

// A core error as the command layer answers it.
commands::CommandError command_error(const core::front::Error& error);

// The page's preferences record as the core stores it (the server-side part is the server's, set
// by its own command, and is not part of the local preferences).
core::front::Preferences to_front_preferences(const commands::Preferences& in);

texts::Note to_text_note(const commands::Note& in);

// The registered `Core` holder. The app is learnt from the first request (the holder is a state
// of the app, which exists only once the program runs); until then no core has started.
class HeldCore final : public commands::CoreAccess {
 public:
  void bind(platform::App& app) { app_.store(&app); }
  // The running core, or null.
  std::shared_ptr<core::front::Core> manager() const;
  bool started() const override { return manager() != nullptr; }
  // The front offers no typing signal yet: the signal is dropped, as for a core not running.
  void signal_typing(const common::Uuid&, const common::Uuid&) override {}

 private:
  std::atomic<platform::App*> app_{nullptr};
};

class ShellBodies final : public commands::CommandBodies {
 public:
  explicit ShellBodies(HeldCore& core) : core_(core) {}

  // Writes or removes the autostart entry (a small file) before answering.
  commands::CommandResult shell_set_launch_at_login(
      const commands::CallContext& ctx, const commands::LaunchAtLoginArgs& args) override;
  commands::CommandResult shell_set_locale(const commands::CallContext& ctx,
                                           const commands::LocaleArgs& args) override;
  commands::CommandResult shell_notify(const commands::CallContext& ctx,
                                       const commands::NotifyArgs& args) override;
  commands::CommandResult shell_test_notification(
      const commands::CallContext& ctx, const commands::TestNotificationArgs& args) override;
  commands::CommandResult shell_ready(const commands::CallContext& ctx,
                                      const commands::ReadyArgs& args) override;
  commands::CommandResult shell_frame(const commands::CallContext& ctx,
                                      const commands::NoArgs& args) override;
  commands::CommandResult shell_set_badge(const commands::CallContext& ctx,
                                          const commands::BadgeArgs& args) override;
  commands::CommandResult shell_open_external(const commands::CallContext& ctx,
                                              const commands::OpenExternalArgs& args) override;
  commands::CommandResult shell_update_status(const commands::CallContext& ctx,
                                              const commands::NoArgs& args) override;
  // Run on the updater's own thread; failures answer the updater's text as a JSON string.
  void shell_check_update(const commands::CallContext& ctx, commands::NoArgs args,
                          commands::Completion done) override;
  void shell_install_update(const commands::CallContext& ctx, commands::NoArgs args,
                            commands::Completion done) override;

  commands::CommandResult core_accounts(const commands::CallContext& ctx,
                                        const commands::NoArgs& args) override;
  commands::CommandResult core_sidebar(const commands::CallContext& ctx,
                                       const commands::AccountArgs& args) override;
  commands::CommandResult core_set_active(const commands::CallContext& ctx,
                                          const commands::AccountArgs& args) override;
  commands::CommandResult core_preferences(const commands::CallContext& ctx,
                                           const commands::NoArgs& args) override;
  commands::CommandResult core_set_preferences(const commands::CallContext& ctx,
                                               const commands::PreferencesArgs& args) override;
  commands::CommandResult core_set_utc_offset(const commands::CallContext& ctx,
                                              const commands::OffsetArgs& args) override;
  commands::CommandResult core_network_changed(const commands::CallContext& ctx,
                                               const commands::NoArgs& args) override;

  // Sign-in: begin, device code, confirm, cancel (bodies_sign_in.cpp).
  void core_begin_sign_in(const commands::CallContext& ctx, commands::EmailArgs args,
                          commands::Completion done) override;
  void core_device_sign_in(const commands::CallContext& ctx, commands::SignInArgs args,
                           commands::Completion done) override;
  void core_confirm_sign_in(const commands::CallContext& ctx, commands::SignInArgs args,
                            commands::Completion done) override;
  commands::CommandResult core_cancel_sign_in(const commands::CallContext& ctx,
                                              const commands::SignInArgs& args) override;

 private:
  HeldCore& core_;
};

// Opens the page a sign-in step names (the browser's sign-in, the device-code page) through the
// link policy and then calls `then` once with the outcome; the command's error when it cannot.
using SignInPageOpened = std::move_only_function<void(std::expected<void, commands::CommandError>)>;
using SignInPageOpener = std::function<void(std::string url, SignInPageOpened then)>;
// The answer of a sign-in step: the page it names opened first (its failure is the answer), then
// the step's JSON. Every other answer as it is.
void answer_sign_in_step(core::front::Result<std::string> step, const SignInPageOpener& open,
                         commands::Completion done);

// The dispatcher of the shipped program: the bodies above, the main executor on the GLib main
// loop, a small pool for task bodies, and requests taken only from the main window's app page.
std::shared_ptr<platform::CommandDispatch> program_dispatch();

}  // namespace tressavo::app::shell
