#include "tressavo/core/engine/session_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <optional>

#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/effect_flush.hpp"
#include "tressavo/core/engine/event_writer.hpp"
#include "tressavo/core/engine/session_policy.hpp"
#include "tressavo/core/engine/ws_session_writer.hpp"
#include "tressavo/core/protocol/server_frame.hpp"

namespace tressavo::core::engine {

namespace asio = boost::asio;
using runtime::DeadlineReached;
using runtime::QueueEnded;
using runtime::Selection;

namespace {

std::string account_text(const Engine& engine) { return common::to_string(engine.account_id()); }

// The attempt's outcome, or none when the injected clock passed the deadline first. A
// connection that arrives after the deadline is closed at once.
struct ConnectRace {
  std::mutex mutex;
  std::optional<runtime::Waiter<std::optional<ws::WsConnectResult>>> waiter;
  std::optional<runtime::Waiter<std::optional<ws::WsConnectResult>>> take() {
    std::lock_guard lock(mutex);
    std::optional<runtime::Waiter<std::optional<ws::WsConnectResult>>> w;
    w.swap(waiter);
    return w;
  }
};

asio::awaitable<std::optional<ws::WsConnectResult>> connect_within(const SessionOptions& o,
                                                                   const ServerEndpoint& endpoint,
                                                                   Instant deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<ConnectRace>();
  std::shared_ptr<runtime::ClockTimer> timer;
  ws::WsTarget target{endpoint.host, endpoint.port, endpoint.tls};
  std::string path = endpoint.path + "/v1/ws";
  ws::WsConnectOptions options = o.connect;
  // The real-time limit inside the connection is only a backstop; the injected clock decides.
  options.deadline = o.connect_limit + std::chrono::seconds(5);
  auto clock = o.clock;
  auto park = [&, race, ex](runtime::Waiter<std::optional<ws::WsConnectResult>> w) mutable {
    {
      std::lock_guard lock(race->mutex);
      race->waiter.emplace(std::move(w));
    }
    timer = clock->start_timer(ex, deadline, [race] {
      if (auto w = race->take()) std::move(*w).complete(std::nullopt);
    });
    asio::co_spawn(
        ex, ws::connect_websocket(ex, std::move(target), std::move(path), std::move(options)),
        [race, ex](std::exception_ptr e, ws::WsConnectResult r) {
          if (e) r = std::unexpected(protocol::WsError::network("websocket connect: aborted"));
          if (auto w = race->take()) {
            std::move(*w).complete(std::optional<ws::WsConnectResult>(std::move(r)));
          } else if (r) {
            auto late = std::move(*r);
            asio::co_spawn(late->strand(), late->close(protocol::ws_close_abnormal),
                           asio::detached);
          }
        });
  };
  auto outcome = co_await runtime::suspend_until<std::optional<ws::WsConnectResult>>(park);
  if (timer) timer->cancel();
  co_return outcome;
}

// Holds a write to the write deadline: past it the connection is dropped, which fails the
// write, so a peer that stops reading cannot hold the task.
class WriteDeadline {
 public:
  WriteDeadline(const std::shared_ptr<ws::WsConnection>& conn, runtime::Clock& clock,
                runtime::Duration limit)
      : timer_(clock.start_timer(conn->strand(), clock.now() + limit, [conn] {
          asio::co_spawn(conn->strand(), conn->close(protocol::ws_close_abnormal), asio::detached);
        })) {}
  ~WriteDeadline() { timer_->cancel(); }
  WriteDeadline(const WriteDeadline&) = delete;
  WriteDeadline& operator=(const WriteDeadline&) = delete;

 private:
  std::shared_ptr<runtime::ClockTimer> timer_;
};

bool wants_connection(const Engine& e) { return e.session.active && !e.session.parked; }

std::optional<SessionNotice> close_notice(std::uint16_t code) {
  switch (code) {
    case protocol::ws_close_unauthorized:
      return SessionNotice{SessionNotice::Unauthorized{}};
    case protocol::ws_close_session_expired:
      return SessionNotice{SessionNotice::SessionExpired{}};
    case protocol::ws_close_session_revoked:
      return SessionNotice{SessionNotice::SessionRevoked{false}};
    case protocol::ws_close_client_too_old:
      return SessionNotice{SessionNotice::ClientTooOld{}};
    default:
      return std::nullopt;
  }
}

// Serves one command or fetch result without a socket. False when the command queue ended.
bool serve_offline(Engine& engine, SessionOptions& o,
                   runtime::Received<RuntimeCommand, FetchResult, protocol::WsReadResult>& item) {
  if (auto* cmd = std::get_if<RuntimeCommand>(&item)) {
    (void)dispatch_runtime_command(engine, std::move(*cmd), o.clock->now(), o.clock->wall_now());
    dispatch_effects(engine, engine.take_effects());
    return true;
  }
  if (auto* fetched = std::get_if<FetchResult>(&item)) {
    apply_fetch_results(engine, std::move(*fetched), o.clock->now());
    dispatch_effects(engine, engine.take_effects());
    return true;
  }
  return !std::holds_alternative<QueueEnded>(item);
}

// The live session from hello to its close code.
asio::awaitable<std::uint16_t> live_session(Engine& engine, SessionOptions& o,
                                            std::shared_ptr<ws::WsConnection> conn) {
  auto& mailbox = *o.mailbox;
  const boost::asio::any_io_executor jobs_executor = co_await asio::this_coro::executor;
  WsSessionWriter writer(conn, o.clock, o.write_limit);
  {
    auto sender = mailbox.open_inbound();
    conn->start_reader(
        [sender = std::move(sender)](protocol::WsReadResult r) -> asio::awaitable<bool> {
          auto sent = co_await sender.send(std::move(r));
          co_return sent.has_value();
        });
  }
  engine.session.connection_phase = 1;
  engine.queue.pending_requests.clear();
  engine.session.ping_outstanding = 0;
  engine.session.resync_requested = false;
  // The hello asks for the user events after the last one applied.
  engine.session.hello_user_seq = engine.meta.user_seq;
  engine.set_connection(ConnectionState::Connecting);
  const Instant started = o.clock->now();
  engine.queue.last_activity = started;
  engine.push_op(protocol::ClientOp{protocol::ClientOp::Hello{o.session_token,
                                                              engine.device_id(),
                                                              engine.session.hello_user_seq,
                                                              engine.client_version(),
                                                              {"guest-v1"}}},
                 started);

  std::optional<std::uint16_t> code;
  {
    auto effects = engine.take_effects();
    code = co_await send_client_ops(engine, effects, writer);
  }
  Instant next_tick = started;  // the first tick is immediate
  while (!code) {
    Selection sel{.commands = true, .fetches = true, .inbound = true, .deadline = next_tick};
    auto item = co_await mailbox.receive(sel);
    const Instant now = o.clock->now();
    if (auto* in = std::get_if<protocol::WsReadResult>(&item)) {
      if (!*in) {
        common::log_info("connection lost",
                         {{"account", account_text(engine)}, {"error", in->error().display()}});
        code = protocol::ws_close_abnormal;
      } else if (auto* bin = std::get_if<protocol::WsMessage::Binary>(&(*in)->value)) {
        engine.queue.last_activity = now;
        auto frame = protocol::decode_frame_message(bin->bytes);
        if (!frame) {
          common::log_warn("undecodable frame", {{"error", frame.error().text()}});
          code = protocol::ws_close_policy;
        } else {
          auto effects = frame_handover(engine, *frame, now);
          code = co_await send_client_ops(engine, effects, writer);
        }
      } else if (auto* ping = std::get_if<protocol::WsMessage::Ping>(&(*in)->value)) {
        WriteDeadline deadline(conn, *o.clock, o.write_limit);
        auto sent = co_await conn->send_pong(ping->payload);
        if (!sent) code = protocol::ws_close_abnormal;
      } else if (auto* close = std::get_if<protocol::WsMessage::Close>(&(*in)->value)) {
        if (auto notice = close_notice(close->code); notice && !engine.session.parked) {
          engine.handle_moved(*notice);
        }
        code = close->code;
      }
    } else if (auto* cmd = std::get_if<RuntimeCommand>(&item)) {
      auto outcome = dispatch_runtime_command(engine, std::move(*cmd), now, o.clock->wall_now());
      auto effects = engine.take_effects();
      auto flushed = co_await send_client_ops(engine, effects, writer);
      code = outcome.close ? outcome.close : flushed;
    } else if (auto* fetched = std::get_if<FetchResult>(&item)) {
      apply_fetch_results(engine, std::move(*fetched), now);
      auto effects = engine.take_effects();
      code = co_await send_client_ops(engine, effects, writer);
    } else if (std::holds_alternative<DeadlineReached>(item)) {
      // Later ticks fall on whole seconds of the monotonic clock, the same for every account
      // of the process, so one wake-up serves all idle accounts; missed ticks still come back
      // to back, since the next deadline counts from the last one.
      next_tick = std::chrono::floor<std::chrono::seconds>(next_tick) + tick_period;
      auto effects = session_tick(engine, TickTime{now, o.clock->wall_now()}, jobs_executor);
      // Most ticks queue nothing: an idle account then does no more than wait again.
      if (!effects.empty()) code = co_await send_client_ops(engine, effects, writer);
    } else if (auto* ended = std::get_if<QueueEnded>(&item)) {
      code = ended->source == runtime::Source::Inbound ? protocol::ws_close_abnormal
                                                       : protocol::ws_close_normal;
    }
    if (!code && (engine.stop_reply || !wants_connection(engine))) code = protocol::ws_close_normal;
  }
  mailbox.close_inbound();
  {
    WriteDeadline deadline(conn, *o.clock, o.write_limit);
    co_await conn->close(*code);
  }
  co_return *code;
}

bool is_guest(const Engine& engine) {
  return engine.managed_guest() ||
         (engine.meta.me && engine.meta.me->user.role == model::Role::guest);
}

CoreEvent timeline_reset(const Uuid& account, const Uuid& channel) {
  return channel_event(EventKind::TimelineReset, account, channel);
}

// A guest's channels last only as long as the connection that granted them: fetches begun
// before are made stale, and the channels leave the shared state and the store.
void clean_guest_caches(Engine& engine) {
  engine.session.generation->fetch_add(1);
  engine.queue.pending_fetches.clear();
  auto dropped = engine.state().with_write([](RuntimeStateData& d) {
    std::vector<Uuid> ids;
    ids.reserve(d.channels.size());
    for (const auto& [id, record] : d.channels) ids.push_back(id);
    d.channels.clear();
    return ids;
  });
  std::vector<store::StoreWrite> writes;
  writes.reserve(dropped.size());
  for (const auto& id : dropped) {
    engine.push_event(timeline_reset(engine.account_id(), id));
    writes.emplace_back(store::StoreWrite::DeleteChannel{id});
  }
  if (writes.empty()) return;
  if (auto r = engine.store().write_batch(writes); !r) {
    common::log_warn("guest cache cleanup failed",
                     {{"account", account_text(engine)}, {"error", r.error().text()}});
  }
}

// Waits out the back-off while serving commands and fetch results. False when the task ends.
asio::awaitable<bool> back_off(Engine& engine, SessionOptions& o) {
  const auto delay = backoff_delay(o.reconnect_base, engine.session.attempts, backoff_random(o.random));
  if (engine.session.attempts != UINT32_MAX) ++engine.session.attempts;
  const Instant until = o.clock->now() + delay;
  for (;;) {
    Selection sel{.commands = true, .fetches = true, .inbound = false, .deadline = until};
    auto item = co_await o.mailbox->receive(sel);
    if (std::holds_alternative<DeadlineReached>(item)) co_return true;
    if (!serve_offline(engine, o, item)) co_return false;
    if (engine.stop_reply) co_return false;
    if (engine.session.reconnect_now) co_return true;
  }
}

}  // namespace

void end_connection(Engine& engine) {
  // Also when parked: what was in flight on the dropped connection is never answered, so it
  // goes back to the queue rather than staying in flight until the runtime restarts.
  engine.session.connection_phase = 0;
  engine.requeue_in_flight();
  engine.queue.pending_requests.clear();
  engine.session.ping_outstanding = 0;
  engine.stream.end_connection();
  // The next welcome asks for the own record when it is still unknown.
  engine.own_record_retry = {};
  engine.first_pass_done = false;
  if (is_guest(engine)) clean_guest_caches(engine);
  // A parked account keeps the state handle_moved reported.
  if (!engine.session.parked) {
    engine.set_connection(engine.session.active ? ConnectionState::Offline : ConnectionState::Idle);
  }
  dispatch_effects(engine, engine.take_effects());
}

void dispatch_effects(Engine& engine, Effects effects) {
  for (auto& e : effects) engine.dispatch_effect(std::move(e));
}

void apply_fetch_results(Engine& engine, FetchResult result, Instant now) {
  const auto current = engine.session.generation->load();
  if (result.generation != current) {
    common::log_debug("discarded stale guest fetch", {{"account", account_text(engine)},
                                                      {"epoch", std::to_string(result.generation)},
                                                      {"current_epoch", std::to_string(current)}});
    // Its pending entry went with its generation (each new one starts with an empty set):
    // an equal entry now is a newer request's, still under way.
    return;
  }
  // Cleared before the answer is applied, once: what the application asks for again (an answer
  // given before a change it has since heard of) is a new request, and stays pending as one.
  engine.fetch_finished(result.request);
  apply_fetch_result(engine, result, now);
}

asio::awaitable<void> run_session(std::unique_ptr<Engine> engine_owned, SessionOptions o) {
  Engine& engine = *engine_owned;
  auto& mailbox = *o.mailbox;
  for (;;) {
    if (engine.stop_reply) break;
    if (!wants_connection(engine)) {
      Selection sel{.commands = true, .fetches = true, .inbound = false, .deadline = std::nullopt};
      auto item = co_await mailbox.receive(sel);
      if (!serve_offline(engine, o, item)) break;
      continue;
    }
    const Instant started = o.clock->now();
    // Through set_connection only: it reports the change, which a direct write would hide.
    engine.set_connection(ConnectionState::Connecting);
    dispatch_effects(engine, engine.take_effects());

    SessionEnd end;
    auto attempt = co_await connect_within(o, engine.endpoint(), started + o.connect_limit);
    if (attempt && *attempt) {
      auto conn = std::move(**attempt);
      end.code = co_await live_session(engine, o, std::move(conn));
    } else if (attempt) {
      common::log_info("connect failed", {{"account", account_text(engine)},
                                          {"error", (*attempt).error().display()}});
    }
    end.lasted = o.clock->now() - started;

    if (engine.stop_reply) break;
    end_connection(engine);
    switch (reconnect_decision(engine, end)) {
      case Reconnect::Now:
      case Reconnect::Idle:
        continue;
      case Reconnect::AfterBackoff:
        break;
    }
    engine.fire_due_reminders(o.clock->wall_now(), o.clock->now());
    dispatch_effects(engine, engine.take_effects());
    if (!co_await back_off(engine, o)) break;
  }
  auto reply = std::move(engine.stop_reply);
  engine_owned.reset();
  mailbox.close();
  if (reply) reply->sender.send(runtime::Done{});
}

}  // namespace tressavo::core::engine
