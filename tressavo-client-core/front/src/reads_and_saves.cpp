/*
 * Writes exports and downloads to disk in the background and answers short reads as JSON. A save
 * is built as a coroutine by the views and handed to run_save, which runs it on the core's
 * executor and reports through a callback. Searching, reading a message's source and making or
 * resolving links happen on the caller's thread and return their text directly.
 */
#include "tressavo/core/front/reads_and_saves.hpp"

#include <boost/asio/co_spawn.hpp>

#include "front_values.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/views/file_saves.hpp"
#include "tressavo/core/views/local_reads.hpp"
#include "tressavo/core/views/search_view_json.hpp"

namespace tressavo::core::front {

namespace {

// The writer adds the quotes and escapes, so a message body with quotes or line breaks remains one
// valid JSON string.
std::string json_string(std::string_view text) {
  wire::JsonTextWriter out;
  out.str(text);
  return out.take();
}

// Runs a save on the core's pool; `done` hears its end exactly once.
void run_save(Core& core, boost::asio::awaitable<common::Result<void, views::SaveFailure>> save,
              SaveDone done) {
  auto m = core.manager();
  boost::asio::co_spawn(
      m->core_runtime().executor, std::move(save),
      [done = std::move(done)](std::exception_ptr failed,
                               common::Result<void, views::SaveFailure> saved) mutable {
        // Tested first, because after a throw saved holds no outcome of the save.
        if (failed) {
          done(std::unexpected(Error{"INTERNAL", "the save failed", std::nullopt, "exception"}));
        } else if (saved) {
          // A finished save answers true, where the message commands answer null.
          done(std::string("true"));
        } else if (saved.error().core) {
          // A failure holds either a core error, which is translated, or else the io text, which
          // then fills both text fields of an INTERNAL error.
          done(std::unexpected(front_error(*saved.error().core)));
        } else {
          done(
              std::unexpected(Error{"INTERNAL", saved.error().io, std::nullopt, saved.error().io}));
        }
      });
}

}  // namespace

void export_channel(Core& core, const Uuid& account, const Uuid& channel,
                    std::filesystem::path target, SaveDone done) {
  run_save(core, views::export_conversation(core.manager(), account, channel, std::move(target)),
           std::move(done));
}

void download_file(Core& core, FileToDownload file, std::filesystem::path target, SaveDone done) {
  views::FileToSave save;
  save.account = file.account;
  save.channel = file.channel;
  save.drive = std::move(file.drive);
  save.node = file.node_id;
  save.version = file.version;
  save.size = file.size;
  // Without a deletion time the field keeps its default. The count is already in microseconds and
  // is passed on unscaled.
  if (file.delete_after_micros) save.delete_after = common::Timestamp{*file.delete_after_micros};
  run_save(core, views::download_file(core.manager(), std::move(save), std::move(target)),
           std::move(done));
}

std::string suggested_download_name(std::string_view name) {
  return views::suggested_file_name(name);
}

Result<std::string> search_json(Core& core, std::string_view query) {
  auto found = views::search_local(*core.manager(), query);
  if (!found) return std::unexpected(front_error(found.error()));
  wire::JsonTextWriter out;
  // query is a view of the caller's string; that is enough, as the text is complete before this
  // returns.
  views::search_results_to_json({query, views::SearchSource::Local, found->hits, found->has_more},
                                out);
  return out.take();
}

// seq and key are passed on as given, set or not; the choice between them is left to the view.
Result<std::string> message_source_json(Core& core, const Uuid& account, const Uuid& channel,
                                        std::optional<std::uint64_t> seq, std::optional<Uuid> key) {
  auto body = views::message_source(*core.manager(), account, channel, seq, key);
  if (!body) return std::unexpected(front_error(body.error()));
  return json_string(*body);
}

Result<std::string> message_link_json(Core& core, const Uuid& account, const Uuid& channel,
                                      std::uint64_t seq) {
  auto link = views::message_link(*core.manager(), account, channel, seq);
  if (!link) return std::unexpected(front_error(link.error()));
  return json_string(*link);
}

// There is no error result here: whatever the resolver returns, including for a link it cannot
// place, is written as JSON.
std::string resolve_link_json(Core& core, std::string_view url) {
  return views::resolved_link_json(views::resolve_message_link(*core.manager(), url));
}

}  // namespace tressavo::core::front
