// The channel commands' bodies: the page's argument records turned into the front's values, the
// front's answer forwarded into the command's completion.
#include <utility>

#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/core/front/channels.hpp"

namespace tressavo::app::shell {
namespace {

namespace front = core::front;
using commands::CallContext;
using commands::Completion;

// The running core, or the completion answered with "the core did not start".
std::shared_ptr<front::Core> running(HeldCore& held, Completion& done) {
  // On success `done` is left untouched for the caller. On failure it is answered here, so each
  // caller must return as soon as it sees null.
  auto core = held.manager();
  if (!core) done(std::unexpected(command_error(front::core_not_started())));
  return core;
}

// Adapts the page's completion to the callback type the front expects. Each run takes exactly one
// of the two branches, so a single front answer gives a single page answer, either a wrapped error
// or the text moved out unchanged.
front::Done forward(Completion done) {
  // The closure owns `done`, so the completion outlives the body that created it. `mutable` is
  // needed to call it as a non-const object.
  return [done = std::move(done)](front::Result<std::string> r) mutable {
    if (!r)
      done(std::unexpected(command_error(r.error())));
    else
      done(std::move(*r));
  };
}

// Maps by name rather than casting the number, so the two enums may order their values differently
// without breaking the mapping.
front::NotifyLevel to_front(commands::NotifyLevel level) {
  // There is no default label, so compilers that check switches can warn when an enumerator is
  // added and not handled. `none` gives None, while `all` breaks out to the return below, as would
  // a value outside the three names.
  switch (level) {
    case commands::NotifyLevel::mentions:
      return front::NotifyLevel::Mentions;
    case commands::NotifyLevel::none:
      return front::NotifyLevel::None;
    case commands::NotifyLevel::all:
      break;
  }
  return front::NotifyLevel::All;
}

}  // namespace

void ShellBodies::core_create_channel(const CallContext&, commands::CreateChannelArgs args,
                                      Completion done) {
  // The shared_ptr returned here is held until the body ends, which keeps the core alive during
  // the front call.
  auto core = running(core_, done);
  if (!core) return;
  // The fields are filled by position, so this order must follow the declaration of
  // NewChannelInput. Name and topic are neighbours, and swapping them could still compile.
  front::NewChannelInput in{std::move(args.input.name), std::move(args.input.topic),
                            args.input.is_private, std::move(args.input.members)};
  front::create_channel(*core, args.account_id, std::move(in), forward(std::move(done)));
}

void ShellBodies::core_open_conversation(const CallContext&, commands::ConversationArgs args,
                                         Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // The people are moved as one list, in the order given. Duplicates and an empty list are not
  // filtered here.
  front::open_conversation(*core, args.account_id, std::move(args.people),
                           forward(std::move(done)));
}

void ShellBodies::core_update_channel(const CallContext&, commands::UpdateChannelArgs args,
                                      Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // All three values are passed on as they came, without comparing them with the channel's present
  // state.
  front::ChannelChangeInput change{std::move(args.name), std::move(args.topic), args.is_private};
  front::update_channel(*core, args.account_id, args.channel_id, std::move(change),
                        forward(std::move(done)));
}

void ShellBodies::core_archive_channel(const CallContext&, commands::ArchiveArgs args,
                                       Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // The flag is forwarded rather than split into two commands, so this one body serves both values
  // of `archived`.
  front::archive_channel(*core, args.account_id, args.channel_id, args.archived,
                         forward(std::move(done)));
}

void ShellBodies::core_browse_channels(const CallContext&, commands::BrowseArgs args,
                                       Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // The query is not trimmed or checked for being empty before it is handed over.
  front::browse_channels(*core, args.account_id, std::move(args.query), forward(std::move(done)));
}

void ShellBodies::core_join_channel(const CallContext&, commands::ChannelArgs args,
                                    Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // Joining takes no user id, unlike core_remove_member: the account id is the sole identity
  // passed. Leaving works the same way.
  front::join_channel(*core, args.account_id, args.channel_id, forward(std::move(done)));
}

void ShellBodies::core_leave_channel(const CallContext&, commands::ChannelArgs args,
                                     Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  front::leave_channel(*core, args.account_id, args.channel_id, forward(std::move(done)));
}

void ShellBodies::core_set_membership(const CallContext&, commands::MembershipArgs args,
                                      Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // The full set of four settings is sent on each call, so changing one of them means the page
  // must supply the other three too. With notify `mentions`, for example, the record starts with
  // Mentions, followed by the muted and hidden values as given.
  front::MembershipInput settings{to_front(args.settings.notify), args.settings.muted,
                                  args.settings.hidden, std::move(args.settings.sidebar_section)};
  front::set_membership(*core, args.account_id, args.channel_id, std::move(settings),
                        forward(std::move(done)));
}

void ShellBodies::core_add_members(const CallContext&, commands::AddMembersArgs args,
                                   Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // Adding takes a list of users in one call, while core_remove_member below handles one user per
  // call.
  front::add_members(*core, args.account_id, args.channel_id, std::move(args.users),
                     forward(std::move(done)));
}

void ShellBodies::core_remove_member(const CallContext&, commands::RemoveMemberArgs args,
                                     Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  front::remove_member(*core, args.account_id, args.channel_id, args.user_id,
                       forward(std::move(done)));
}

void ShellBodies::core_save(const CallContext&, commands::SaveArgs args, Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // The message is addressed by account, channel and seq together. `remind_at` is forwarded as
  // received, with no check against the current time.
  front::save_message(*core, args.account_id, args.channel_id, args.seq, args.remind_at,
                      forward(std::move(done)));
}

void ShellBodies::core_unsave(const CallContext&, commands::SeqArgs args, Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // Needs the same three keys as core_save, without the reminder.
  front::unsave_message(*core, args.account_id, args.channel_id, args.seq,
                        forward(std::move(done)));
}

void ShellBodies::core_pin(const CallContext&, commands::PinArgs args, Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // As with archiving, the wanted state is an argument, so pinning and unpinning share this body.
  front::set_pin(*core, args.account_id, args.channel_id, args.seq, args.pinned,
                 forward(std::move(done)));
}

void ShellBodies::core_commands(const CallContext&, commands::ChannelArgs args, Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  front::channel_commands(*core, args.account_id, args.channel_id, forward(std::move(done)));
}

void ShellBodies::core_card_action(const CallContext&, commands::CardActionArgs args,
                                   Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // Another record filled by position: seq, action, block, value. Keep this order in step with
  // CardPress, since exchanging two of the texts might go unnoticed by the compiler.
  front::CardPress press{args.seq, std::move(args.action_id), std::move(args.block_id),
                         std::move(args.value)};
  front::card_action(*core, args.account_id, args.channel_id, std::move(press),
                     forward(std::move(done)));
}

void ShellBodies::core_channel_members(const CallContext&, commands::ChannelArgs args,
                                       Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // This body and core_pins hand over no paging or filter values, just the account and the
  // channel.
  front::channel_members(*core, args.account_id, args.channel_id, forward(std::move(done)));
}

void ShellBodies::core_pins(const CallContext&, commands::ChannelArgs args, Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  front::channel_pins(*core, args.account_id, args.channel_id, forward(std::move(done)));
}

void ShellBodies::core_run_command(const CallContext&, commands::RunCommandArgs args,
                                   Completion done) {
  auto core = running(core_, done);
  if (!core) return;
  // The command and its text arrive already separated, so no splitting is done here. The thread
  // root goes inside the record, while the account and channel are passed beside it.
  front::SlashCommand command{std::move(args.command), std::move(args.text), args.thread_root_seq};
  // The command's outcome takes the same route as the other answers: forward() delivers either the
  // front's text or its wrapped error.
  front::run_command(*core, args.account_id, args.channel_id, std::move(command),
                     forward(std::move(done)));
}

}  // namespace tressavo::app::shell
