// The account-level settings commands: status, do-not-disturb, server preferences, webhooks and
// apps. Each body converts its argument record and hands the work to the core, whose answer
// completes the page's call.
#include <utility>

#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/core/front/account_settings.hpp"

namespace tressavo::app::shell {
namespace {

using commands::CallContext;
using commands::Completion;

// The running core, or null once `done` has been answered that none runs.
std::shared_ptr<core::front::Core> running(std::shared_ptr<core::front::Core> core,
                                           Completion& done) {
  // Taking `done` by reference means only this failing path uses it up. When a core exists the
  // completion comes back to the caller unanswered, ready to be moved into forward_to.
  if (!core) done(std::unexpected(command_error(core::front::core_not_started())));
  return core;
}

// Takes the record by value so that each string and list can be moved out of it instead of copied.
// The page's record and the front's are separate types, so a field added to both still has to be
// carried over here by hand.
core::front::AppSettings to_front_settings(commands::AppSettings in) {
  core::front::AppSettings out;
  out.name = std::move(in.name);
  out.channels = std::move(in.channels);
  out.request_url = std::move(in.request_url);
  // The final size is known, so one allocation serves the whole loop. The commands keep the order
  // the page sent them in.
  out.commands.reserve(in.commands.size());
  // The reference has to be non-const: with `const auto&` the moves below would still compile but
  // would copy each string.
  for (auto& c : in.commands)
    out.commands.push_back(
        {std::move(c.command), std::move(c.description), std::move(c.usage_hint)});
  out.events = std::move(in.events);
  out.socket_mode = in.socket_mode;
  return out;
}

}  // namespace

void ShellBodies::core_set_status(const CallContext&, commands::StatusArgs args, Completion done) {
  // The local shared_ptr keeps the core alive for the whole front call, even if the holder lets go
  // of its own reference meanwhile. The same holds in each body below.
  auto core = running(core_.manager(), done);
  // A null core means running() has already answered the page, so the body must return without
  // touching `done` again.
  if (!core) return;
  // Once `done` is moved into forward_to, this body has nothing left to answer with. Whatever
  // happens next reaches the page through that callback, so no code that answers may follow this
  // call.
  core::front::set_status(*core, args.account_id, std::move(args.text), std::move(args.emoji),
                          args.until, forward_to(std::move(done)));
}

void ShellBodies::core_set_dnd(const CallContext&, commands::DndArgs args, Completion done) {
  auto core = running(core_.manager(), done);
  if (!core) return;
  // `until` goes through as received: no range or past-time check is made here.
  core::front::set_dnd(*core, args.account_id, args.until, forward_to(std::move(done)));
}

void ShellBodies::core_set_server_prefs(const CallContext&, commands::ServerPrefsArgs args,
                                        Completion done) {
  auto core = running(core_.manager(), done);
  if (!core) return;
  // The server's do-not-disturb end is not sent: it changes only through core_set_dnd.
  core::front::ServerPrefs prefs{args.prefs.account_id, std::move(args.prefs.keywords),
                                 args.prefs.mail_digest, std::move(args.prefs.timezone)};
  // The account id travels inside the record here, taken from args.prefs, while the other bodies
  // pass it as a separate argument.
  core::front::set_server_prefs(*core, std::move(prefs), forward_to(std::move(done)));
}

void ShellBodies::core_webhooks(const CallContext&, commands::ChannelArgs args, Completion done) {
  auto core = running(core_.manager(), done);
  if (!core) return;
  core::front::webhooks(*core, args.account_id, args.channel_id, forward_to(std::move(done)));
}

void ShellBodies::core_create_webhook(const CallContext&, commands::CreateWebhookArgs args,
                                      Completion done) {
  auto core = running(core_.manager(), done);
  if (!core) return;
  // The name is moved, which is fine because `args` is this body's own copy and is not read
  // afterwards.
  core::front::create_webhook(*core, args.account_id, args.channel_id, std::move(args.name),
                              forward_to(std::move(done)));
}

void ShellBodies::core_delete_webhook(const CallContext&, commands::WebhookArgs args,
                                      Completion done) {
  auto core = running(core_.manager(), done);
  if (!core) return;
  // The webhook is addressed by account and webhook id alone. Unlike listing and creating, no
  // channel id is involved.
  core::front::delete_webhook(*core, args.account_id, args.webhook_id, forward_to(std::move(done)));
}

void ShellBodies::core_apps(const CallContext&, commands::AccountArgs args, Completion done) {
  auto core = running(core_.manager(), done);
  if (!core) return;
  core::front::apps(*core, args.account_id, forward_to(std::move(done)));
}

void ShellBodies::core_create_app(const CallContext&, commands::CreateAppArgs args,
                                  Completion done) {
  auto core = running(core_.manager(), done);
  if (!core) return;
  // Creation carries just the name and the request URL. Channels, commands, events and socket mode
  // are carried by core_update_app.
  core::front::create_app(*core, args.account_id, std::move(args.name), std::move(args.request_url),
                          forward_to(std::move(done)));
}

void ShellBodies::core_import_app_manifest(const CallContext&, commands::ManifestArgs args,
                                           Completion done) {
  auto core = running(core_.manager(), done);
  if (!core) return;
  // The manifest is handed on as received. Nothing is parsed or checked in this body.
  core::front::import_app_manifest(*core, args.account_id, std::move(args.manifest),
                                   forward_to(std::move(done)));
}

void ShellBodies::core_update_app(const CallContext&, commands::UpdateAppArgs args,
                                  Completion done) {
  auto core = running(core_.manager(), done);
  if (!core) return;
  // The whole settings record is sent, not a difference from the earlier one. Argument evaluation
  // order is unspecified, but moving args.settings is harmless here because the other arguments
  // read different members of `args`.
  core::front::update_app(*core, args.account_id, args.app_id,
                          to_front_settings(std::move(args.settings)), forward_to(std::move(done)));
}

void ShellBodies::core_delete_app(const CallContext&, commands::AppArgs args, Completion done) {
  auto core = running(core_.manager(), done);
  if (!core) return;
  core::front::delete_app(*core, args.account_id, args.app_id, forward_to(std::move(done)));
}

}  // namespace tressavo::app::shell
