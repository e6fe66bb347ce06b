#pragma once
// The program's command bodies over the shell's surfaces, the updater and the core front, the
// core holder as the command layer sees it, and the dispatcher the program installs.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tressavo/app/commands/dispatcher.hpp"
#include "tressavo/app/platform/app.hpp"
#include "tressavo/app/shell/setup.hpp"
#include "tressavo/app/texts/note.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/front/messages.hpp"

namespace tressavo::app::shell {

// A core error as the command layer answers it.
commands::CommandError command_error(const core::front::Error& error);

// A task's completion as the core front's `done`: called once, from a core thread.
std::move_only_function<void(core::front::Result<std::string>)> forward_to(
    commands::Completion done);

// The page's preferences record as the core stores it (the server-side part is the server's, set
// by its own command, and is not part of the local preferences).
core::front::Preferences to_front_preferences(const commands::Preferences& in);

texts::Note to_text_note(const commands::Note& in);

// A draft as the page sends it, in the core's terms: the files, then the cards, in their order.
core::front::OutgoingDraft outgoing_draft(commands::Draft draft);

// The registered `Core` holder. The app is learnt from the first request (the holder is a state
// of the app, which exists only once the program runs); until then no core has started.
class HeldCore final : public commands::CoreAccess {
 public:
  void bind(platform::App& app) { app_.store(&app); }
  // A core held without the app (the command tests' own core); it wins over the app's.
  void hold(std::shared_ptr<core::front::Core> core) {
    std::lock_guard lock(held_mutex_);
    held_ = std::move(core);
  }
  // The running core, or null.
  std::shared_ptr<core::front::Core> manager() const;
  bool started() const override { return manager() != nullptr; }
  void signal_typing(const common::Uuid& account, const common::Uuid& channel) override;

 private:
  std::atomic<platform::App*> app_{nullptr};
  mutable std::mutex held_mutex_;
  std::shared_ptr<core::front::Core> held_;
};

class ShellBodies final : public commands::CommandBodies {
 public:
  explicit ShellBodies(HeldCore& core) : core_(core) {}

  // Writes or removes the autostart entry on the pool (the write is flushed to disk); the answer,
  // null or INTERNAL with the file's error, reaches the page on the main thread.
  void shell_set_launch_at_login(const commands::CallContext& ctx, commands::LaunchAtLoginArgs args,
                                 commands::Completion done) override;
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
  // Stores the preferences and saves prefs.json on the pool (the save is flushed to disk); the
  // answer, null or the save's error, reaches the page on the main thread.
  void core_set_preferences(const commands::CallContext& ctx, commands::PreferencesArgs args,
                            commands::Completion done) override;
  commands::CommandResult core_set_utc_offset(const commands::CallContext& ctx,
                                              const commands::OffsetArgs& args) override;
  commands::CommandResult core_network_changed(const commands::CallContext& ctx,
                                               const commands::NoArgs& args) override;

  // Message windows and lists (bodies_views.cpp).
  commands::CommandResult core_messages(const commands::CallContext& ctx,
                                        const commands::WindowArgs& args) override;
  commands::CommandResult core_thread(const commands::CallContext& ctx,
                                      const commands::ThreadArgs& args) override;
  commands::CommandResult core_everything(const commands::CallContext& ctx,
                                          const commands::NoArgs& args) override;
  commands::CommandResult core_saved(const commands::CallContext& ctx,
                                     const commands::AccountArgs& args) override;
  commands::CommandResult core_scheduled(const commands::CallContext& ctx,
                                         const commands::AccountOnlyArgs& args) override;
  commands::CommandResult core_draft(const commands::CallContext& ctx,
                                     const commands::DraftKeyArgs& args) override;
  commands::CommandResult core_quick_switch(const commands::CallContext& ctx,
                                            const commands::QueryArgs& args) override;

  // Account settings: status, do-not-disturb, server preferences, webhooks and apps.
  void core_set_status(const commands::CallContext& ctx, commands::StatusArgs args,
                       commands::Completion done) override;
  void core_set_dnd(const commands::CallContext& ctx, commands::DndArgs args,
                    commands::Completion done) override;
  void core_set_server_prefs(const commands::CallContext& ctx, commands::ServerPrefsArgs args,
                             commands::Completion done) override;
  void core_webhooks(const commands::CallContext& ctx, commands::ChannelArgs args,
                     commands::Completion done) override;
  void core_create_webhook(const commands::CallContext& ctx, commands::CreateWebhookArgs args,
                           commands::Completion done) override;
  void core_delete_webhook(const commands::CallContext& ctx, commands::WebhookArgs args,
                           commands::Completion done) override;
  void core_apps(const commands::CallContext& ctx, commands::AccountArgs args,
                 commands::Completion done) override;
  void core_create_app(const commands::CallContext& ctx, commands::CreateAppArgs args,
                       commands::Completion done) override;
  void core_import_app_manifest(const commands::CallContext& ctx, commands::ManifestArgs args,
                                commands::Completion done) override;
  void core_update_app(const commands::CallContext& ctx, commands::UpdateAppArgs args,
                       commands::Completion done) override;
  void core_delete_app(const commands::CallContext& ctx, commands::AppArgs args,
                       commands::Completion done) override;

  // Channel view: the detail view of one channel, and the guest panel's context.
  void core_channel(const commands::CallContext& ctx, commands::ChannelArgs args,
                    commands::Completion done) override;
  commands::CommandResult core_channel_info(const commands::CallContext& ctx,
                                            const commands::ChannelArgs& args) override;
  commands::CommandResult core_channel_header(const commands::CallContext& ctx,
                                              const commands::ChannelArgs& args) override;
  commands::CommandResult core_guest_ui_context(const commands::CallContext& ctx,
                                                const commands::GuestUiContextArgs& args) override;

  // Local search, message sources and links, the conversation export and file downloads.
  commands::CommandResult core_search(const commands::CallContext& ctx,
                                      const commands::QueryArgs& args) override;
  commands::CommandResult core_message_source(const commands::CallContext& ctx,
                                              const commands::SourceArgs& args) override;
  commands::CommandResult core_message_link(const commands::CallContext& ctx,
                                            const commands::SeqArgs& args) override;
  commands::CommandResult core_resolve_link(const commands::CallContext& ctx,
                                            const commands::UrlArgs& args) override;
  // The save dialog on the main loop, then the save on the core's runtime.
  void core_export_channel(const commands::CallContext& ctx, commands::ChannelArgs args,
                           commands::Completion done) override;
  void core_download_file(const commands::CallContext& ctx, commands::DownloadArgs args,
                          commands::Completion done) override;

  // Channels: creating, settings, archiving, directory, membership, members, pins, saves, slash
  // commands and card presses.
  void core_create_channel(const commands::CallContext& ctx, commands::CreateChannelArgs args,
                           commands::Completion done) override;
  void core_open_conversation(const commands::CallContext& ctx, commands::ConversationArgs args,
                              commands::Completion done) override;
  void core_update_channel(const commands::CallContext& ctx, commands::UpdateChannelArgs args,
                           commands::Completion done) override;
  void core_archive_channel(const commands::CallContext& ctx, commands::ArchiveArgs args,
                            commands::Completion done) override;
  void core_browse_channels(const commands::CallContext& ctx, commands::BrowseArgs args,
                            commands::Completion done) override;
  void core_join_channel(const commands::CallContext& ctx, commands::ChannelArgs args,
                         commands::Completion done) override;
  void core_leave_channel(const commands::CallContext& ctx, commands::ChannelArgs args,
                          commands::Completion done) override;
  void core_set_membership(const commands::CallContext& ctx, commands::MembershipArgs args,
                           commands::Completion done) override;
  void core_add_members(const commands::CallContext& ctx, commands::AddMembersArgs args,
                        commands::Completion done) override;
  void core_remove_member(const commands::CallContext& ctx, commands::RemoveMemberArgs args,
                          commands::Completion done) override;
  void core_save(const commands::CallContext& ctx, commands::SaveArgs args,
                 commands::Completion done) override;
  void core_unsave(const commands::CallContext& ctx, commands::SeqArgs args,
                   commands::Completion done) override;
  void core_pin(const commands::CallContext& ctx, commands::PinArgs args,
                commands::Completion done) override;
  void core_commands(const commands::CallContext& ctx, commands::ChannelArgs args,
                     commands::Completion done) override;
  void core_card_action(const commands::CallContext& ctx, commands::CardActionArgs args,
                        commands::Completion done) override;
  void core_channel_members(const commands::CallContext& ctx, commands::ChannelArgs args,
                            commands::Completion done) override;
  void core_pins(const commands::CallContext& ctx, commands::ChannelArgs args,
                 commands::Completion done) override;
  void core_run_command(const commands::CallContext& ctx, commands::RunCommandArgs args,
                        commands::Completion done) override;

  // Devices and sign-out (tasks over the core's pool).
  void core_devices(const commands::CallContext& ctx, commands::AccountArgs args,
                    commands::Completion done) override;
  void core_revoke_device(const commands::CallContext& ctx, commands::DeviceArgs args,
                          commands::Completion done) override;
  void core_sign_out(const commands::CallContext& ctx, commands::AccountArgs args,
                     commands::Completion done) override;

  // Messages: sending, changes, read marks, drafts, the outgoing queue, completion, server search.
  void core_send(const commands::CallContext& ctx, commands::SendArgs args,
                 commands::Completion done) override;
  void core_edit(const commands::CallContext& ctx, commands::EditArgs args,
                 commands::Completion done) override;
  void core_delete(const commands::CallContext& ctx, commands::SeqArgs args,
                   commands::Completion done) override;
  void core_react(const commands::CallContext& ctx, commands::ReactArgs args,
                  commands::Completion done) override;
  void core_retry(const commands::CallContext& ctx, commands::KeyArgs args,
                  commands::Completion done) override;
  void core_discard(const commands::CallContext& ctx, commands::KeyArgs args,
                    commands::Completion done) override;
  void core_send_now(const commands::CallContext& ctx, commands::KeyArgs args,
                     commands::Completion done) override;
  void core_set_draft(const commands::CallContext& ctx, commands::DraftArgs args,
                      commands::Completion done) override;
  void core_mark_read(const commands::CallContext& ctx, commands::SeqArgs args,
                      commands::Completion done) override;
  void core_mark_unread(const commands::CallContext& ctx, commands::SeqArgs args,
                        commands::Completion done) override;
  void core_mark_thread_read(const commands::CallContext& ctx, commands::ThreadReadArgs args,
                             commands::Completion done) override;
  void core_complete(const commands::CallContext& ctx, commands::CompleteArgs args,
                     commands::Completion done) override;
  void core_search_server(const commands::CallContext& ctx, commands::AccountQueryArgs args,
                          commands::Completion done) override;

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
using SignInPageOpened =
    std::move_only_function<void(common::Result<void, commands::CommandError>)>;
using SignInPageOpener = std::function<void(std::string url, SignInPageOpened then)>;
// The answer of a sign-in step: the page it names opened first (its failure is the answer), then
// the step's JSON. Every other answer as it is.
void answer_sign_in_step(core::front::Result<std::string> step, const SignInPageOpener& open,
                         commands::Completion done);

// The dispatcher of the shipped program: the bodies above, the main executor on the GLib main
// loop, a small pool for task bodies, and requests taken only from the main window's app page.
std::shared_ptr<platform::CommandDispatch> program_dispatch();

}  // namespace tressavo::app::shell
