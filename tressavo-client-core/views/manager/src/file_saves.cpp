/*
 * Saves a conversation export or a chat server file to a path on disk, with file work run on the
 * core's blocking pool when there is one. An export checks the account and channel, pages through
 * the history and its threads into one list, and replaces the target with one call at the end. A
 * download opens its output first, then checks access, streams the body into it and commits only
 * after the full expected size has arrived. Failures reach the caller as a SaveFailure, built one
 * way for core errors and another for file errors.
 */
#include "tressavo/core/views/file_saves.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/guest_access.hpp"
#include "tressavo/core/manager/replacing_file.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/reads.hpp"
#include "tressavo/core/rest/session.hpp"
#include "tressavo/core/views/channel_views.hpp"
#include "tressavo/core/views/export_document.hpp"
#include "tressavo/core/views/payloads.hpp"
#include "tressavo/core/views/text.hpp"

namespace tressavo::core::views {

namespace asio = boost::asio;
using model::CoreError;

namespace {

// Runs `f` on the core's pool for blocking calls and resumes on the caller's executor; inline
// when the core has no such pool (tests on one loop).
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(manager::Manager& m, F f) {
  // `f` must return a value, since the result travels in an optional. It lives in this coroutine's
  // frame, which stays suspended until the pool has finished, so the spawned lambda can hold it by
  // reference and callers can pass lambdas that refer to their own locals.
  const auto& blocking = m.core_runtime().blocking;
  if (!blocking) co_return f();
  // Held in an optional: co_spawn needs a result it can default-construct.
  using R = std::invoke_result_t<F&>;
  std::optional<R> done = co_await asio::co_spawn(
      blocking, [&f]() -> asio::awaitable<std::optional<R>> { co_return f(); },
      asio::use_awaitable);
  co_return std::move(*done);
}

std::unexpected<SaveFailure> failed(CoreError e) {
  return std::unexpected(SaveFailure::of(std::move(e)));
}

// Appends a root's replies to `list`, moving forward page by page with the last seq seen as the
// cursor. `list` and `total` are the ones collect_history uses, so both run across the whole
// export rather than one thread.
asio::awaitable<common::Result<void, CoreError>> collect_thread(const rest::RestSession& session,
                                                                common::Uuid channel,
                                                                std::uint64_t root,
                                                                std::vector<model::Message>& list,
                                                                std::uint64_t& total) {
  std::optional<std::uint64_t> cursor;
  for (;;) {
    // This string has to live across the await below, because the request is handed only a view of
    // it.
    const std::optional<std::string> after =
        cursor ? std::optional<std::string>(std::to_string(*cursor)) : std::nullopt;
    auto page_result = co_await rest::get_thread_page(
        session, channel, root,
        after ? std::optional<std::string_view>(*after) : std::optional<std::string_view>());
    CO_TRY(auto page, std::move(page_result));
    // A page that promises more must get past the cursor, or the loop would ask for the same page
    // for ever. With the cursor at 40, a page ending at 40 with has_more set is a protocol error,
    // while one ending at 55 makes 55 the next cursor. An empty page is accepted only as the last
    // one.
    if (page.has_more && (page.replies.empty() || (cursor && page.replies.back().seq <= *cursor)))
      co_return std::unexpected(CoreError::protocol("export thread did not advance"));
    const std::optional<std::uint64_t> last =
        page.replies.empty() ? std::nullopt : std::optional(page.replies.back().seq);
    for (model::Message& reply : page.replies) {
      CO_TRY_VOID(export_channel_json(list, total, std::move(reply)));
    }
    if (!page.has_more) co_return common::Result<void, CoreError>{};
    cursor = last;
  }
}

// Walks towards older messages: the first seq of one page is the cursor for the next. A thread's
// replies are appended before their root, and older pages after newer ones, so the list is not in
// time order when it reaches build_export_document.
asio::awaitable<common::Result<void, CoreError>> collect_history(const rest::RestSession& session,
                                                                 common::Uuid channel,
                                                                 std::vector<model::Message>& list,
                                                                 std::uint64_t& total) {
  std::optional<std::uint64_t> cursor;
  for (;;) {
    auto page_result =
        co_await rest::get_message_page(session, channel, rest::MESSAGE_PAGE_MAX, cursor, {});
    CO_TRY(auto page, std::move(page_result));
    const std::optional<std::uint64_t> first =
        page.messages.empty() ? std::nullopt : std::optional(page.messages.front().seq);
    // The same guard as for threads, in the other direction: with the cursor at 100, a page
    // starting at 100 is refused and one starting at 51 goes on from 51.
    if (page.has_more_before && (!first || (cursor && *first >= *cursor)))
      co_return std::unexpected(CoreError::protocol("export history did not advance"));
    for (model::Message& m : page.messages) {
      // A missing reply count is treated like zero, so no thread request is made. The thread is
      // read before the message is moved into the list below.
      if (m.reply_count && *m.reply_count != 0) {
        auto thread = co_await collect_thread(session, channel, m.seq, list, total);
        CO_TRY_VOID(thread);
      }
      CO_TRY_VOID(export_channel_json(list, total, std::move(m)));
    }
    if (!page.has_more_before) co_return common::Result<void, CoreError>{};
    cursor = first;
  }
}

// GET /files/{node}/versions/{version} from the chat server, the reply handed over open. The
// body may take as long as a drive download (30 minutes) as long as it keeps moving: a pause
// longer than the client's stream idle limit ends it.
asio::awaitable<common::Result<velmora::account::HttpResponse, CoreError>> open_server_file(
    const rest::RestSession& session, common::Uuid node, common::Uuid version) {
  auto request = rest::make_request(session, "GET",
                                    rest::ApiPath("/files").id(node).add("/versions").id(version));
  rest::add_session_headers(request, session);
  request.stream = true;
  request.timeout = std::chrono::seconds(1800);
  CO_TRY(auto sent, co_await rest::send_once(session, std::move(request)));
  // Any 2xx status passes here; write_download then accepts only 200, so a partial 206 reply ends
  // there as an error.
  if (sent.status() < 200 || sent.status() > 299)
    co_return std::unexpected(
        CoreError::network(velmora::account::http_status_error_text(sent.status())));
  co_return std::move(sent);
}

// The body streamed into `file`: a megabyte is gathered, then written on the blocking pool.
asio::awaitable<common::Result<void, CoreError>> write_download(
    manager::Manager& m, velmora::account::HttpResponse reply, manager::ReplacingFile& file,
    std::uint64_t size) {
  if (reply.status() != 200)
    co_return std::unexpected(CoreError::protocol("Drive did not return a complete file"));
  // A reply that declares no length is let through, and the count of received bytes decides at the
  // end.
  if (auto declared = reply.content_length(); declared && *declared != size)
    co_return std::unexpected(CoreError::protocol("Drive file size changed"));
  constexpr std::size_t batch = 1 << 20;
  std::string pending;
  pending.reserve(batch);
  std::uint64_t received = 0;
  // Does nothing when no bytes are waiting. Callers await it before touching `pending` again, so
  // the buffer does not change while the pool thread reads it.
  auto flush = [&]() -> asio::awaitable<common::Result<void, CoreError>> {
    if (pending.empty()) co_return common::Result<void, CoreError>{};
    auto written = co_await on_blocking_pool(m, [&] { return file.write(pending); });
    pending.clear();
    if (!written) co_return std::unexpected(CoreError::store(written.error()));
    co_return common::Result<void, CoreError>{};
  };
  for (;;) {
    auto chunk = co_await reply.read_chunk();
    if (!chunk) co_return std::unexpected(CoreError::network(chunk.error().text));
    if (chunk->empty()) break;
    // `received` never passes `size`, so the unsigned subtraction cannot wrap. With size 100 and
    // 60 received, a chunk of 41 is refused before any of it is buffered, and a chunk of 40 just
    // fits.
    if (chunk->size() > size - received)
      co_return std::unexpected(CoreError::protocol("Drive file is larger than expected"));
    received += chunk->size();
    pending.append(*chunk);
    // Chunks are not split, so a write can be larger than the batch: 1,000,000 bytes waiting plus
    // a chunk of 100,000 passes 1,048,576 and goes out as one write of 1,100,000.
    if (pending.size() >= batch) {
      auto flushed = co_await flush();
      CO_TRY_VOID(flushed);
    }
  }
  // Earlier batches may already be in the file, so a short body has to come back as an error to
  // keep download_file from committing it.
  if (received != size)
    co_return std::unexpected(CoreError::protocol("Drive download is incomplete"));
  auto flushed = co_await flush();
  CO_TRY_VOID(flushed);
  co_return common::Result<void, CoreError>{};
}

}  // namespace

asio::awaitable<common::Result<void, SaveFailure>> export_conversation(
    std::shared_ptr<manager::Manager> m, common::Uuid account, common::Uuid channel,
    std::filesystem::path target) {
  // Building the view also checks that the account is live and that a guest may still see the
  // channel, so a refused export ends before any message is requested.
  auto view = build_channel_detail_view(*m, account, channel);
  if (!view) co_return failed(std::move(view).error());
  auto session = m->rest_client(account);
  if (!session) co_return failed(std::move(session).error());
  std::vector<model::Message> list;
  std::uint64_t total = 0;
  auto collected = co_await collect_history(*session, channel, list, total);
  if (!collected) co_return failed(std::move(collected).error());
  const std::string document = build_export_document(channel_info_value(*view), std::move(list),
                                                     m->core_runtime().clock->wall_now());
  // The lambda refers to `target` and `document`, which stay in this frame until the write is
  // done.
  auto written = co_await on_blocking_pool(
      *m, [&] { return manager::replace_file_contents(target, document); });
  if (!written) co_return std::unexpected(SaveFailure::file(std::move(written).error()));
  co_return common::Result<void, SaveFailure>{};
}

asio::awaitable<common::Result<void, SaveFailure>> download_file(
    std::shared_ptr<manager::Manager> m, FileToSave file, std::filesystem::path target) {
  // With the output opened first, a target that cannot be created is reported before any request
  // is sent.
  auto created =
      co_await on_blocking_pool(*m, [&] { return manager::ReplacingFile::create(target); });
  if (!created) co_return std::unexpected(SaveFailure::file(std::move(created).error()));
  manager::ReplacingFile out = std::move(*created);

  auto view = build_channel_detail_view(*m, file.account, file.channel);
  if (!view) co_return failed(std::move(view).error());
  // A channel with a guest project takes its files from the chat server whichever account asks,
  // and the expiry check below does not apply to it.
  bool from_server = view->guest_project.has_value();
  if (!from_server) {
    // An expiry equal to the current time already counts as expired; a file with no expiry passes.
    if (file.delete_after && *file.delete_after <= m->core_runtime().clock->wall_now())
      co_return failed(CoreError::invalid("file has expired"));
    auto guest = m->account_is_guest(file.account);
    if (!guest) co_return failed(std::move(guest).error());
    // A guest account also reads from the chat server, after one more check that it is still live.
    if (*guest) {
      if (auto live = manager::require_live_account(*m, file.account); !live)
        co_return failed(std::move(live).error());
      from_server = true;
    }
  }
  if (!from_server) {
    auto record = m->active_account_summary(file.account);
    if (!record) co_return failed(std::move(record).error());
    if (!record->environment.drive) co_return failed(CoreError::invalid("Drive is not configured"));
    co_return failed(CoreError::invalid("Drive downloads are not available yet"));
  }
  auto session = m->rest_client(file.account);
  if (!session) co_return failed(std::move(session).error());
  auto reply = co_await open_server_file(*session, file.node, file.version);
  if (!reply) co_return failed(std::move(reply).error());
  auto streamed = co_await write_download(*m, std::move(*reply), out, file.size);
  if (!streamed) co_return failed(std::move(streamed).error());
  // Kept as the last step: every earlier return, whether from access, network or size, leaves the
  // output uncommitted.
  auto committed = co_await on_blocking_pool(*m, [&] { return out.commit(); });
  if (!committed) co_return std::unexpected(SaveFailure::file(std::move(committed).error()));
  co_return common::Result<void, SaveFailure>{};
}

// Keeps only what follows the last slash or backslash, so a sender's path cannot choose a folder:
// "a/b\report.pdf" gives "report.pdf", and "docs/" leaves nothing and becomes "download".
std::string suggested_file_name(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.empty()) last = "download";
  std::string out;
  std::size_t kept = 0;
  // The limit is 200 kept characters, not bytes, so a multi-byte character is never cut in the
  // middle. Control characters (below 0x20 and 0x7F to 0x9F) are dropped and do not count towards
  // it.
  for (std::size_t at = 0; at < last.size() && kept < 200;) {
    const Scalar s = next_scalar(last, at);
    const char32_t c = s.value;
    if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) {
      out.append(last.substr(at, s.next - at));
      ++kept;
    }
    at = s.next;
  }
  return out;
}

}  // namespace tressavo::core::views
