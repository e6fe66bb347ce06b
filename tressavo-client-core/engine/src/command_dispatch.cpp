#include "tressavo/core/engine/command_dispatch.hpp"

namespace tressavo::core::engine {

namespace {

template <class T>
void answer(std::optional<CommandReply<T>>& reply, common::Result<T, model::CoreError> value) {
  // A caller that is gone no longer wants the value; it is dropped.
  if (reply) reply->send(std::move(value));
}

}  // namespace

CommandOutcome dispatch_runtime_command(Engine& engine, RuntimeCommand command, Instant now,
                                        common::Timestamp wall_now) {
  using C = RuntimeCommand;
  auto& v = command.value;
  if (auto* c = std::get_if<C::LoadOlder>(&v)) {
    engine.request_fetch(FetchRequest{FetchRequest::Before{c->channel, c->before}});
    return {};
  }
  if (auto* c = std::get_if<C::LoadThread>(&v)) {
    engine.request_fetch(FetchRequest{FetchRequest::Thread{c->channel, c->root}});
    return {};
  }
  if (auto* c = std::get_if<C::SetActive>(&v)) {
    engine.session.active = c->active;
    if (c->active) engine.session.parked = false;
    return {};
  }
  if (std::holds_alternative<C::NetworkChanged>(v)) {
    engine.session.reconnect_now = true;
    return {};
  }
  if (auto* c = std::get_if<C::Stop>(&v)) {
    // A second Stop replaces the first reply; its caller is released as the sender drops.
    engine.stop_reply.reset();
    engine.stop_reply = std::make_unique<StopReply>(StopReply{std::move(c->reply)});
    return CommandOutcome{1000};
  }

  // Effects a failed handler queued are taken back when its caller gets the error.
  const auto mark = engine.queue.mark();
  auto result = apply_sync_command(engine, command, now, wall_now);
  if (auto* c = std::get_if<C::Send>(&v)) {
    if (!result) engine.queue.drop_after(mark);
    if (c->reply) {
      if (result && *result) {
        c->reply->send(**result);
      } else {
        c->reply->send(std::unexpected(result ? model::CoreError::invalid("message was not queued")
                                              : result.error()));
      }
    }
  } else if (auto* c = std::get_if<C::Mutate>(&v)) {
    if (!result) engine.queue.drop_after(mark);
    answer<void>(c->reply, result ? common::Result<void, model::CoreError>{}
                                  : std::unexpected(result.error()));
  } else if (auto* c = std::get_if<C::RingCall>(&v)) {
    if (!result) engine.queue.drop_after(mark);
    answer<void>(c->reply, result ? common::Result<void, model::CoreError>{}
                                  : std::unexpected(result.error()));
  } else if (auto* c = std::get_if<C::PutChannel>(&v)) {
    // Answered after the handler ran, with its outcome: a failed store write is not success.
    c->reply.send(result ? common::Result<void, model::CoreError>{}
                         : std::unexpected(result.error()));
    c->record.reset();
  } else if (auto* c = std::get_if<C::Leave>(&v)) {
    c->reply.send(result ? common::Result<void, model::CoreError>{}
                         : std::unexpected(result.error()));
  }
  // Arms without a reply drop their errors.
  return {};
}

}  // namespace tressavo::core::engine
