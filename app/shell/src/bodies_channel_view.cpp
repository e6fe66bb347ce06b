// The channel view commands and the guest panel's context.
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/core/front/channel_view.hpp"
#include "tressavo/core/front/guest_ui.hpp"

namespace tressavo::app::shell {

namespace {

using commands::CallContext;
using commands::CommandResult;

// Shared by the callback of core_channel and by the bodies that return their answer directly, so
// success and failure have the same shape in both. The front's text passes through without being
// parsed.
CommandResult channel_answer(core::front::Result<std::string> r) {
  // The error has to be ruled out first, because `*r` below is valid only when the result holds a
  // value.
  if (!r) return std::unexpected(command_error(r.error()));
  // `*r` is an lvalue inside the parameter, so without the explicit move the text would be copied.
  return std::move(*r);
}

}  // namespace

void ShellBodies::core_channel(const CallContext&, commands::ChannelArgs args,
                               commands::Completion done) {
  auto core = core_.manager();
  if (!core) return done(std::unexpected(command_error(core::front::core_not_started())));
  // The answer comes through a callback, so `done` is moved into the lambda, which becomes its
  // sole owner. The lambda is `mutable` so that `done` can be called as a non-const object.
  core::front::open_channel(*core, args.account_id, args.channel_id,
                            [done = std::move(done)](core::front::Result<std::string> r) mutable {
                              done(channel_answer(std::move(r)));
                            });
}

CommandResult ShellBodies::core_channel_info(const CallContext&,
                                             const commands::ChannelArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  // Answered in the return value, with no completion involved: the front's result is converted
  // before the body returns.
  return channel_answer(core::front::channel_view_json(*core, args.account_id, args.channel_id));
}

CommandResult ShellBodies::core_channel_header(const CallContext&,
                                               const commands::ChannelArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  // This is the same front call core_channel_info makes, so a change to that call's output shows
  // up in both commands.
  return channel_answer(core::front::channel_view_json(*core, args.account_id, args.channel_id));
}

CommandResult ShellBodies::core_guest_ui_context(const CallContext& ctx,
                                                 const commands::GuestUiContextArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  // This is the shell's own state, distinct from the front's core above. It is null when the
  // context has no app or the app holds no such state, and then `take` stays empty and no link is
  // consumed.
  Core* holder = ctx.app ? ctx.app->try_state<Core>() : nullptr;
  std::function<std::optional<std::string>()> take;
  // Without the request the pending link stays for a later call that asks for it.
  if (args.consume_invitation.value_or(false) && holder) {
    // Reading and clearing happen under one lock, so a link is handed out at most once. If two
    // calls race for one pending link, the first gets it and the second gets nullopt.
    take = [holder] {
      std::lock_guard lock(holder->mutex);
      return std::exchange(holder->pending_guest_link, std::nullopt);
    };
  }
  auto text = core::front::guest_ui_context_json(*core, take);
  if (!text) return std::unexpected(command_error(text.error()));
  // The answer is a string holding the reply's JSON text, which the page parses itself.
  return nlohmann::json(std::move(*text)).dump();
}

}  // namespace tressavo::app::shell
