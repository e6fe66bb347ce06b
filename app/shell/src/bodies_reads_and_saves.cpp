// Local search, message sources and links: answered at once from local data. The export and
// the download: the save dialog on the main loop, then the save on the core's runtime.
#include <memory>

#include "tressavo/app/platform/main_loop.hpp"
#include "tressavo/app/platform/save_dialog.hpp"
#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/core/front/reads_and_saves.hpp"

namespace tressavo::app::shell {
namespace {

// Turns a core result into a command result for the bodies that answer by return value, and for
// the save's answer below. The text is moved out, not copied.
commands::CommandResult answer_of(core::front::Result<std::string> r) {
  if (!r) return std::unexpected(command_error(r.error()));
  return std::move(*r);
}

using SharedCompletion = std::shared_ptr<commands::Completion>;

// Asks where to save on the main loop; a cancel answers false, a chosen file starts `save`.
// A dropped completion answers by itself, so every path ends in one answer.
void save_to_chosen_file(
    platform::App* app, platform::SaveDialogRequest request, commands::Completion done,
    std::move_only_function<void(std::filesystem::path, core::front::SaveDone)> save) {
  // The completion is shared because several paths may need it: the dialog's outcomes, the save's
  // answer and the failed post. Moved into the posted job instead, it would be gone when the post
  // fails and the last line has to answer.
  auto shared = std::make_shared<commands::Completion>(std::move(done));
  auto start = std::make_shared<decltype(save)>(std::move(save));
  // The job runs after this function may have returned, so it holds its own copy of the request.
  // app is a bare pointer and must still exist when the main loop gets to the job.
  const bool posted = platform::post_to_main([app, request, shared, start] {
    platform::choose_save_path(*app, request, [shared, start](platform::SavePathResult chosen) {
      // The result has two layers. An empty outer one is a dialog that failed and answers INTERNAL
      // with its text; an empty inner one is a cancel; with both filled, the double star reaches
      // the path and the save starts.
      if (!chosen) {
        (*shared)(std::unexpected(commands::CommandError::make("INTERNAL", chosen.error())));
      } else if (!*chosen) {
        (*shared)(std::string("false"));
      } else {
        (*start)(std::move(**chosen), [shared](core::front::Result<std::string> r) {
          (*shared)(answer_of(std::move(r)));
        });
      }
    });
  });
  // A refused post means the dialog will not appear and none of its callbacks will run, so the
  // answer has to be given here.
  if (!posted)
    (*shared)(std::unexpected(commands::CommandError::make("INTERNAL", "the program is ending")));
}

}  // namespace

// Checks for the core before asking for a file, so the person is not shown a dialog for an export
// that cannot start. A missing app gives the same error, since the dialog needs it.
void ShellBodies::core_export_channel(const commands::CallContext& ctx, commands::ChannelArgs args,
                                      commands::Completion done) {
  auto core = core_.manager();
  if (!core || !ctx.app)
    return done(std::unexpected(command_error(core::front::core_not_started())));
  platform::SaveDialogRequest request{"tressavo-conversation.json",
                                      platform::SaveFileFilter{"JSON", "*.json"}};
  // The save starts after the dialog closes, long after this body may have returned, so the lambda
  // copies args and holds the core's shared pointer. That keeps the core object alive while the
  // dialog is open.
  save_to_chosen_file(ctx.app, std::move(request), std::move(done),
                      [core, args](std::filesystem::path target, core::front::SaveDone answer) {
                        core::front::export_channel(*core, args.account_id, args.channel_id,
                                                    std::move(target), std::move(answer));
                      });
}

// Follows the export's path: check, dialog, then save. The file record is filled before the dialog
// opens, and the lambda carries a copy of it.
void ShellBodies::core_download_file(const commands::CallContext& ctx, commands::DownloadArgs args,
                                     commands::Completion done) {
  auto core = core_.manager();
  if (!core || !ctx.app)
    return done(std::unexpected(command_error(core::front::core_not_started())));
  // The page's file name passes through suggested_download_name before the dialog offers it. The
  // empty braces leave the filter unset, where the export offers JSON files.
  platform::SaveDialogRequest request{core::front::suggested_download_name(args.file.name), {}};
  core::front::FileToDownload file;
  file.account = args.account_id;
  file.channel = args.channel_id;
  file.drive = args.file.drive;
  file.node_id = args.file.node_id;
  file.version = args.file.version;
  file.size = args.file.size;
  // delete_after is optional. When it is absent the field keeps its default; when present, its
  // micros value is copied, so 5000000 stays 5000000 and no unit is converted.
  if (args.file.delete_after) file.delete_after_micros = args.file.delete_after->micros;
  save_to_chosen_file(ctx.app, std::move(request), std::move(done),
                      [core, file](std::filesystem::path target, core::front::SaveDone answer) {
                        core::front::download_file(*core, file, std::move(target),
                                                   std::move(answer));
                      });
}

// Answers by return value, so the search runs to its end on the calling thread. The local shared
// pointer holds the core until the text is ready.
commands::CommandResult ShellBodies::core_search(const commands::CallContext&,
                                                 const commands::QueryArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return answer_of(core::front::search_json(*core, args.query));
}

// Passes both seq and key on and leaves it to the core which of them identifies the message.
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

// Returns the resolver's result without answer_of, unlike its neighbours: it converts to a command
// result as it is, and the one error made here is the missing core.
commands::CommandResult ShellBodies::core_resolve_link(const commands::CallContext&,
                                                       const commands::UrlArgs& args) {
  auto core = core_.manager();
  if (!core) return std::unexpected(command_error(core::front::core_not_started()));
  return core::front::resolve_link_json(*core, args.url);
}

}  // namespace tressavo::app::shell
