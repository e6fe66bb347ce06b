// Message commands: send, change, retry, discard, send now.
#include "outbox_support.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/model/validation.hpp"
#include "tressavo/core/views/render.hpp"

namespace tressavo::core::engine {

namespace {

using namespace outbox_support;
using store::OutboxRow;
using store::OutboxStatus;

// Trailing white space goes (every Unicode White_Space character); leading white space stays.
std::string without_trailing_space(std::string_view body) {
  // The trimmed view points into body, so its offset plus its length is the end of the text to
  // keep. For two spaces, "hi" and a newline, the offset is 2 and the length 2, so the first 4
  // bytes stay.
  const std::string_view trimmed = model::trim_white_space(body);
  // A body of white space alone becomes empty and leaves it to the validation to decide whether
  // attachments are enough.
  if (trimmed.empty()) return {};
  return std::string(
      body.substr(0, static_cast<std::size_t>(trimmed.data() - body.data()) + trimmed.size()));
}

// The id takes its time in milliseconds while the timestamp counts microseconds: 5,000,999 becomes
// 5,000.
common::Result<Uuid, model::CoreError> new_entry_id(common::Timestamp wall_now) {
  auto id = Uuid::new_v7(wall_now.micros / 1000);
  if (!id) return std::unexpected(model::CoreError::invalid(id.error()));
  return *id;
}

}  // namespace

// Every check comes before the store write, and the write before the outbox in memory, so a
// failure up to there queues nothing. The returned id is the entry's id and also the client
// message id that the server gets.
SyncCommandResult handle_command(Engine& engine, C::Send& cmd, Instant now,
                                 common::Timestamp wall_now) {
  Draft& draft = cmd.draft;
  std::string body = without_trailing_space(draft.body);
  std::vector<model::Attachment> attachments = std::move(draft.files);
  // Cards follow the files, so attachments keep that order. The validation below counts both
  // together and has to come after this loop.
  for (auto& card : draft.cards)
    std::visit([&](auto& c) { attachments.push_back(model::Attachment{std::move(c)}); }, card);
  if (auto v = model::validate_message_body(body, attachments.size()); !v)
    return std::unexpected(model::to_core_error(v.error()));
  // Three answers in one value: empty for an unknown channel, true for an archived one, false for
  // one that can be written to.
  const auto known =
      engine.state().with_read([&](const RuntimeStateData& d) -> std::optional<bool> {
        auto it = d.channels.find(cmd.channel);
        if (it == d.channels.end()) return std::nullopt;
        return it->second.archived;
      });
  if (!known) return std::unexpected(model::CoreError::invalid("unknown channel"));
  if (*known) return std::unexpected(model::CoreError::invalid("channel is archived"));
  auto id = new_entry_id(wall_now);
  TRY_VOID(id);

  OutboxRow entry;
  entry.id = *id;
  entry.channel = cmd.channel;
  entry.payload.value =
      store::OutboxSend{std::move(body), draft.thread_root_seq, std::move(attachments)};
  entry.status = OutboxStatus::Queued;
  entry.created_at = wall_now;
  // A planned time that is now or already past is dropped, and the message is sent like an
  // ordinary one.
  if (draft.send_at && *draft.send_at > wall_now) entry.send_at = draft.send_at;
  // Refused here rather than queued: the writer would drop the frame and the entry would hold
  // its channel for good.
  if (auto too_large = frame_too_large(outbox_op(entry), engine.limits))
    return std::unexpected(model::CoreError::invalid(*too_large));

  std::vector<store::StoreWrite> writes;
  writes.emplace_back(store::StoreWrite::PutOutbox{entry});
  TRY_VOID(write_all(engine.store(), std::move(writes)));
  std::optional<views::MessageView> view;
  // A planned message gets no row among the messages yet; release_planned shows it later. The view
  // is rendered here because the entry is moved away below.
  if (!entry.send_at) {
    view = engine.state().with_read([&](const RuntimeStateData& d) {
      return views::render_pending_message(entry, render_context(d, nullptr, {}, wall_now));
    });
  }
  // Read before the move, as entry must not be used after it.
  const bool planned = entry.send_at.has_value();
  engine.outbox.add(std::move(entry));
  if (planned) {
    engine.push_event(account_event(EventKind::ScheduledChanged, engine.account_id()));
  } else if (view) {
    engine.push_event(messages_changed(engine.account_id(), cmd.channel, std::span(&*view, 1), {}));
  }
  // Also called for a planned message, which the pump passes over until its time has come.
  engine.pump_outbox(now);
  return std::optional<Uuid>(*id);
}

// Queues an edit, deletion or reaction in the same order as a send: check, store, memory, pump. No
// event is pushed and no id returned; if the server refuses the change later, the outbox reports
// it with ChangeFailed.
SyncCommandResult handle_command(Engine& engine, C::Mutate& cmd, Instant now,
                                 common::Timestamp wall_now) {
  // New messages have to come through Send, where the body is trimmed and validated and the
  // channel is checked.
  if (std::holds_alternative<store::OutboxSend>(cmd.change.value))
    return std::unexpected(model::CoreError::invalid("a new message is not a change"));
  auto id = new_entry_id(wall_now);
  TRY_VOID(id);
  OutboxRow entry;
  entry.id = *id;
  entry.channel = cmd.channel;
  entry.payload = std::move(cmd.change);
  entry.status = OutboxStatus::Queued;
  entry.created_at = wall_now;
  if (auto too_large = frame_too_large(outbox_op(entry), engine.limits))
    return std::unexpected(model::CoreError::invalid(*too_large));
  std::vector<store::StoreWrite> writes;
  writes.emplace_back(store::StoreWrite::PutOutbox{entry});
  TRY_VOID(write_all(engine.store(), std::move(writes)));
  engine.outbox.add(std::move(entry));
  engine.pump_outbox(now);
  return std::optional<Uuid>{};
}

// An id that names no failed entry is not an error: nothing is changed, and the outbox is still
// pumped.
SyncCommandResult handle_command(Engine& engine, C::Retry& cmd, Instant now, common::Timestamp) {
  TRY_VOID(
      engine.outbox.retry(engine.context(), cmd.client_msg_id, engine.outbox_conditions(), now));
  return std::optional<Uuid>{};
}

// An entry that is unknown or in flight is left alone, and the command still succeeds.
SyncCommandResult handle_command(Engine& engine, C::Discard& cmd, Instant, common::Timestamp) {
  TRY_VOID(engine.outbox.discard(engine.context(), cmd.client_msg_id));
  return std::optional<Uuid>{};
}

// The id names an entry that may go before its planned time.
SyncCommandResult handle_command(Engine& engine, C::SendNow& cmd, Instant now,
                                 common::Timestamp wall_now) {
  TRY_VOID(engine.release_planned_messages(wall_now, now, cmd.client_msg_id));
  return std::optional<Uuid>{};
}

}  // namespace tressavo::core::engine
