/*
 * Carries message commands from the front to the core's coroutines and brings the answer back
 * through a callback. Input that can be checked locally is refused on the caller's thread; the
 * rest goes to run, which spawns a coroutine and turns its result into JSON text or a front error.
 * Edits, deletes and reactions travel through change as outbox payloads, while read marks, drafts
 * and actions on outgoing messages travel through signal as runtime commands. Typing bypasses both
 * and has no answer.
 */
#include "tressavo/core/front/messages.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "front_values.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/messages.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/views/completion.hpp"
#include "tressavo/core/views/search_view_json.hpp"
#include "tressavo/core/views/server_lookups.hpp"

namespace tressavo::core::front {

namespace asio = boost::asio;
using engine::RuntimeCommand;
using model::CoreError;

namespace {

// The JSON answered by commands that succeed without a value.
constexpr const char* kNull = "null";

// The answer's text: `to_json` of the value, or of nothing for a command without one.
template <class ToJson, class R>
std::string reply_text(ToJson& to_json, const R& result) {
  // Chosen at compile time: a void result has no value to pass on, so its to_json takes no
  // argument and the other branch would not compile for it.
  if constexpr (std::is_void_v<typename R::value_type>)
    return to_json();
  else
    return to_json(*result);
}

// Runs the task on a strand of the core's pool (the deadline races need one handler at a time)
// and hands its answer to `done`, once; a task that throws answers INTERNAL.
template <class Task, class ToJson>
void run(Core& core, Answer done, Task task, ToJson to_json) {
  auto manager = core.manager();
  // This refusal calls done before run returns, on the caller's thread, so callers must be ready
  // to be called back from inside their own call.
  if (!manager || core.stopped()) {
    done(std::unexpected(core_not_started()));
    return;
  }
  // The strand is new for every command: handlers of one command do not overlap, but two commands
  // are not ordered against each other by it.
  auto strand = asio::make_strand(manager->core_runtime().executor);
  // done is moved away here, so the refusal above has to come first; from now on the answer goes
  // through shared.
  auto shared = std::make_shared<Answer>(std::move(done));
  // The function object is kept by co_spawn until the coroutine ends: the task's captures live
  // as long as it runs.
  asio::co_spawn(
      strand,
      [task = std::move(task), manager = std::move(manager)]() mutable { return task(manager); },
      [shared, to_json = std::move(to_json)](std::exception_ptr failed, auto result) mutable {
        // After a throw, result holds no answer from the task and could still look like a success,
        // so the exception is tested before result is read.
        if (failed) {
          (*shared)(
              std::unexpected(front_error(CoreError::invalid("the command failed unexpectedly"))));
          return;
        }
        if (!result) {
          (*shared)(std::unexpected(front_error(result.error())));
          return;
        }
        (*shared)(reply_text(to_json, result));
      });
}

// A command without a reply for the account's runtime.
void signal(Core& core, const Uuid& account, RuntimeCommand command, Answer done) {
  // The task moves the command out of this box, so a task may be run once only; a second run would
  // send a moved-from command.
  auto boxed = std::make_shared<RuntimeCommand>(std::move(command));
  run(
      core, std::move(done),
      [account, boxed](
          std::shared_ptr<manager::Manager> m) -> asio::awaitable<common::Result<void, CoreError>> {
        auto sent_task = manager::signal_runtime(std::move(m), account, std::move(*boxed));
        auto sent = co_await std::move(sent_task);
        co_return sent;
      },
      [] { return std::string(kNull); });
}

// Shared path of edits, deletes and reactions, which differ only in their payload. Success is
// answered with null, a failure of change_message with its error.
void change(Core& core, const Uuid& account, const Uuid& channel, store::OutboxPayload payload,
            Answer done) {
  auto boxed = std::make_shared<store::OutboxPayload>(std::move(payload));
  run(
      core, std::move(done),
      [account, channel, boxed](
          std::shared_ptr<manager::Manager> m) -> asio::awaitable<common::Result<void, CoreError>> {
        auto queued_task =
            manager::change_message(std::move(m), account, channel, std::move(*boxed));
        auto queued = co_await std::move(queued_task);
        co_return queued;
      },
      [] { return std::string(kNull); });
}

// Copies the file's fields without checking them. The strings are moved out, so f is spent
// afterwards.
model::Attachment attachment_of(OutgoingFile f) {
  model::DriveFile d;
  d.drive = std::move(f.drive);
  d.node_id = f.node_id;
  d.version = f.version;
  d.name = std::move(f.name);
  d.size = f.size;
  d.mime = std::move(f.mime);
  d.thumb = std::move(f.thumb);
  d.received = f.received;
  d.delete_after = f.delete_after;
  return model::Attachment{std::move(d)};
}

// A card that is not a call must be an event, as std::get throws for another alternative. A new
// kind of card therefore needs its own branch before that line; the throw would leave send_message
// on the caller's thread, before run could turn it into an answer.
engine::DraftCard card_of(OutgoingCard card) {
  if (auto* call = std::get_if<OutgoingCall>(&card))
    return model::CallCard{std::move(call->url), call->started_at};
  auto& e = std::get<OutgoingEvent>(card);
  model::EventCard out;
  out.uid = std::move(e.uid);
  out.title = std::move(e.title);
  out.starts_at = e.starts_at;
  out.ends_at = e.ends_at;
  out.all_day = e.all_day;
  out.location = std::move(e.location);
  out.meet_url = std::move(e.meet_url);
  out.organizer = std::move(e.organizer);
  return out;
}

// Files and cards keep the order in which the front gave them.
engine::Draft engine_draft(OutgoingDraft in) {
  engine::Draft d;
  d.body = std::move(in.body);
  d.thread_root_seq = in.thread_root_seq;
  for (auto& f : in.files) d.files.push_back(attachment_of(std::move(f)));
  for (auto& c : in.cards) d.cards.push_back(card_of(std::move(c)));
  d.send_at = in.send_at;
  return d;
}

}  // namespace

// The draft is converted before run is called, so the coroutine owns a complete engine draft and
// refers to nothing of the caller's. The answer is the id from manager::send_message as a JSON
// string.
void send_message(Core& core, const Uuid& account, const Uuid& channel, OutgoingDraft draft,
                  Answer done) {
  auto boxed = std::make_shared<engine::Draft>(engine_draft(std::move(draft)));
  run(
      core, std::move(done),
      [account, channel, boxed](
          std::shared_ptr<manager::Manager> m) -> asio::awaitable<common::Result<Uuid, CoreError>> {
        auto id_task = manager::send_message(std::move(m), account, channel, std::move(*boxed));
        auto id = co_await std::move(id_task);
        co_return id;
      },
      [](const Uuid& id) {
        // The text of a UUID has no character that JSON must escape, so putting quotes around it
        // is enough.
        std::string text(1, '"');
        text += common::to_string(id);
        text += '"';
        return text;
      });
}

void edit_message(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                  std::string body, Answer done) {
  // The outbox gets the text that edit_body returns, not the raw argument. A refused body is
  // answered at once and nothing is queued.
  auto checked = manager::edit_body(body);
  if (!checked) return done(std::unexpected(front_error(checked.error())));
  change(core, account, channel,
         store::OutboxPayload{store::OutboxEdit{seq, std::move(*checked), std::nullopt}},
         std::move(done));
}

void delete_message(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                    Answer done) {
  change(core, account, channel, store::OutboxPayload{store::OutboxDelete{seq}}, std::move(done));
}

void react_to_message(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                      std::string emoji, bool add, Answer done) {
  // The check has to stand before the payload is built, because building it moves emoji away.
  if (auto ok = manager::check_reaction_emoji(emoji); !ok)
    return done(std::unexpected(front_error(ok.error())));
  change(core, account, channel,
         store::OutboxPayload{store::OutboxReaction{seq, std::move(emoji), add}}, std::move(done));
}

// Goes straight to the runtime's command channel with try_send, without a coroutine. With no
// manager, no runtime for the account or a command that try_send does not accept, the signal is
// simply dropped; the caller learns nothing of it.
void signal_typing(Core& core, const Uuid& account, const Uuid& channel) {
  auto m = core.manager();
  if (!m) return;
  auto runtime = m->find_account_runtime(account);
  if (!runtime) return;
  (void)runtime->commands.try_send(RuntimeCommand{RuntimeCommand::Typing{std::nullopt, channel}});
}

void mark_read(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
               Answer done) {
  signal(core, account, RuntimeCommand{RuntimeCommand::MarkRead{channel, seq}}, std::move(done));
}

void mark_thread_read(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t root,
                      std::uint64_t seq, Answer done) {
  // root and seq are both 64-bit numbers, so the compiler would not notice if they were swapped
  // here.
  signal(core, account, RuntimeCommand{RuntimeCommand::MarkThreadRead{channel, root, seq}},
         std::move(done));
}

void mark_unread(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                 Answer done) {
  signal(core, account, RuntimeCommand{RuntimeCommand::MarkUnread{channel, seq}}, std::move(done));
}

void set_draft(Core& core, const Uuid& account, const Uuid& channel, std::string text,
               std::optional<std::uint64_t> thread_root, Answer done) {
  // What draft_text returns is what gets stored; its refusal is answered before a command is made.
  auto kept = manager::draft_text(std::move(text));
  if (!kept) return done(std::unexpected(front_error(kept.error())));
  // Presence is tested, not the value: a thread_root holding 0 still selects the thread draft, and
  // only an unset one selects the channel's own draft.
  if (thread_root) {
    signal(core, account,
           RuntimeCommand{RuntimeCommand::SetThreadDraft{std::move(*kept), channel, *thread_root}},
           std::move(done));
  } else {
    signal(core, account, RuntimeCommand{RuntimeCommand::SetDraft{std::move(*kept), channel}},
           std::move(done));
  }
}

// Like retry and send now below, this names the message by account and key alone; no channel is
// needed.
void discard_outgoing(Core& core, const Uuid& account, const Uuid& key, Answer done) {
  signal(core, account, RuntimeCommand{RuntimeCommand::Discard{key}}, std::move(done));
}

void retry_outgoing(Core& core, const Uuid& account, const Uuid& key, Answer done) {
  signal(core, account, RuntimeCommand{RuntimeCommand::Retry{key}}, std::move(done));
}

void send_outgoing_now(Core& core, const Uuid& account, const Uuid& key, Answer done) {
  signal(core, account, RuntimeCommand{RuntimeCommand::SendNow{key}}, std::move(done));
}

void complete_mentions(Core& core, const Uuid& account, const Uuid& channel, std::string prefix,
                       Answer done) {
  auto boxed = std::make_shared<std::string>(std::move(prefix));
  run(
      core, std::move(done),
      [account, channel, boxed](std::shared_ptr<manager::Manager> m)
          -> asio::awaitable<common::Result<std::vector<views::CompletionItem>, CoreError>> {
        // The prefix can be moved out of its box, since writing the items does not need it again.
        auto items_task =
            views::complete_with_server(std::move(m), account, channel, std::move(*boxed));
        auto items = co_await std::move(items_task);
        co_return items;
      },
      [](const std::vector<views::CompletionItem>& items) {
        wire::JsonTextWriter out;
        views::write_completion_items(items, out);
        return out.take();
      });
}

void search_server(Core& core, const Uuid& account, std::string query, Answer done) {
  auto boxed = std::make_shared<std::string>(std::move(query));
  run(
      core, std::move(done),
      [account, boxed](std::shared_ptr<manager::Manager> m)
          -> asio::awaitable<common::Result<views::ServerSearchResult, CoreError>> {
        // Not moved, unlike the prefix above: the box is read again below, where the answer
        // repeats the query beside its hits.
        auto view_task = views::search_server(std::move(m), account, *boxed);
        auto view = co_await std::move(view_task);
        co_return view;
      },
      [boxed](const views::ServerSearchResult& found) {
        wire::JsonTextWriter out;
        // The local search writes its answer with the same function and differs in the source
        // value, so a page can read both in one way.
        views::search_results_to_json(
            {*boxed, views::SearchSource::Server, found.hits, found.has_more}, out);
        return out.take();
      });
}

}  // namespace tressavo::core::front
