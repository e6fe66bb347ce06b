// Local search, message sources and links: answered at once from local data.
#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/core/front/reads_and_saves.hpp"

namespace tressavo::app::shell {
namespace {

commands::CommandResult answer_of(core::front::Result<std::string> r) {
  if (!r) return std::unexpected(command_error(r.error()));
  return std::move(*r);
}

}  // namespace

commands::CommandResult ShellBodies::core_search(const commands::CallContext&,
                                                 const commands::QueryArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return answer_of(core::front::search_json(*core, args.query));
}

commands::CommandResult ShellBodies::core_message_source(const commands::CallContext&,
                                                         const commands::SourceArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return answer_of(core::front::message_source_json(*core, args.account_id, args.channel_id,
                                                    args.seq, args.key));
}

commands::CommandResult ShellBodies::core_message_link(const commands::CallContext&,
                                                       const commands::SeqArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return answer_of(
      core::front::message_link_json(*core, args.account_id, args.channel_id, args.seq));
}

commands::CommandResult ShellBodies::core_resolve_link(const commands::CallContext&,
                                                       const commands::UrlArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return core::front::resolve_link_json(*core, args.url);
}

}  // namespace tressavo::app::shell
