// The message windows and lists: each body converts its argument record and answers the core's
// JSON text, or the command's error object.
#include <type_traits>
#include <variant>

#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/core/front/message_views.hpp"

namespace tressavo::app::shell {
namespace {

using commands::CallContext;
using commands::CommandResult;

// Gives the views below one way to answer: the core's text moved through, or its error made into
// the page's error object.
CommandResult view_answer(core::front::Result<std::string> r) {
  if (!r) return std::unexpected(command_error(r.error()));
  return std::move(*r);
}

// Flattens the page's anchor variant into a kind and a seq. Around with seq 120 becomes {Around,
// 120}; Latest carries no seq and becomes {Latest, 0}, so the 0 just fills the slot.
core::front::PageAnchor page_anchor(const commands::Anchor& anchor) {
  using K = core::front::PageAnchor::Kind;
  return std::visit(
      [](const auto& a) -> core::front::PageAnchor {
        using A = std::decay_t<decltype(a)>;
        // if constexpr drops the branches that do not match, which is why a.seq compiles here
        // although Latest and FirstUnread are not asked for one. A new alternative in the variant
        // needs its own line, or the lambda ends without returning a value.
        if constexpr (std::is_same_v<A, commands::Anchor::Latest>) return {K::Latest, 0};
        if constexpr (std::is_same_v<A, commands::Anchor::FirstUnread>) return {K::FirstUnread, 0};
        if constexpr (std::is_same_v<A, commands::Anchor::Around>) return {K::Around, a.seq};
        if constexpr (std::is_same_v<A, commands::Anchor::Before>) return {K::Before, a.seq};
        if constexpr (std::is_same_v<A, commands::Anchor::After>) return {K::After, a.seq};
      },
      anchor.value);
}

}  // namespace

// The anchor says where the window sits and limit goes on unchanged, so any bound on its size is
// the core's to apply.
CommandResult ShellBodies::core_messages(const CallContext&, const commands::WindowArgs& args) {
  auto core = core_.manager();
  // A null core is an ordinary state, met before the core has started, and is answered as an
  // error; the pointer must not be used before this test.
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return view_answer(core::front::messages_json(*core, args.account_id, args.channel_id,
                                                page_anchor(args.anchor), args.limit));
}

CommandResult ShellBodies::core_thread(const CallContext&, const commands::ThreadArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return view_answer(
      core::front::thread_json(*core, args.account_id, args.channel_id, args.root_seq));
}

// Passes no account, so what the list covers is settled inside the core.
CommandResult ShellBodies::core_everything(const CallContext&, const commands::NoArgs&) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return view_answer(core::front::everything_json(*core));
}

CommandResult ShellBodies::core_saved(const CallContext&, const commands::AccountArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return view_answer(core::front::saved_json(*core, args.account_id));
}

// Reads the same account_id as core_saved but from a different argument record, so a change to one
// record does not reach the other.
CommandResult ShellBodies::core_scheduled(const CallContext&,
                                          const commands::AccountOnlyArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return view_answer(core::front::scheduled_json(*core, args.account_id));
}

// thread_root is part of the draft's key: the same account and channel with another thread_root
// asks for another draft. core_set_draft writes with the same three values.
CommandResult ShellBodies::core_draft(const CallContext&, const commands::DraftKeyArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return view_answer(
      core::front::draft_json(*core, args.account_id, args.channel_id, args.thread_root));
}

// Takes the query alone, with no account to narrow it.
CommandResult ShellBodies::core_quick_switch(const CallContext&, const commands::QueryArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return view_answer(core::front::quick_switch_json(*core, args.query));
}

}  // namespace tressavo::app::shell
