// The live session's one-second tick: the engine's time-based work, the liveness check and
// the token refresh, in a fixed order. It waits for nothing: every step acts on memory or
// queues effects, and the refresh runs as a task of its own that the tick only polls.
#include <algorithm>

#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/event_writer.hpp"
#include "tressavo/core/engine/refresh_job.hpp"
#include "tressavo/core/engine/session_policy.hpp"
#include "tressavo/core/engine/session_task.hpp"

namespace tressavo::core::engine {

namespace {

PendingRequest ping_request() {
  PendingRequest p;
  p.kind = PendingRequest::Kind::Ping;
  return p;
}

PendingRequest auth_refresh_request() {
  PendingRequest p;
  p.kind = PendingRequest::Kind::AuthRefresh;
  return p;
}

// The liveness check; true when it closed the connection.
bool check_liveness(Engine& engine, Instant now) {
  for (const auto& [r, p] : engine.queue.pending_requests) {
    if (now - p.sent_at >= answer_limit) {
      engine.push_close(protocol::ws_close_liveness);
      return true;
    }
  }
  if (now - engine.queue.last_activity < idle_limit) return false;
  if (engine.session.ping_outstanding >= 2) {
    engine.push_close(protocol::ws_close_liveness);
    return true;
  }
  ++engine.session.ping_outstanding;
  engine.send_op(protocol::ClientOp{protocol::ClientOp::Ping{}}, ping_request(), now);
  engine.queue.last_activity = now;
  // The ping's answer is a pong, not a reply: it stays out of the request table.
  std::erase_if(engine.queue.pending_requests,
                [](const auto& e) { return e.second.kind == PendingRequest::Kind::Ping; });
  return false;
}

bool closes(const Effects& effects) {
  return std::ranges::any_of(effects, [](const Effect& e) {
    return std::holds_alternative<Effect::Close>(e.value) ||
           std::holds_alternative<Effect::Notice>(e.value);
  });
}

void handle_refresh_outcome(Engine& engine, TickTime t, RefreshOutcome outcome) {
  engine.token_refresh.finished();
  if (outcome) {
    engine.token_refresh.schedule(next_refresh_at(t.now, t.wall, outcome->expires_at));
    // Before the welcome the server would not take it; the next refresh is already scheduled.
    if (engine.session.connection_phase > 1) {
      engine.send_op(protocol::ClientOp{protocol::ClientOp::AuthRefresh{std::move(outcome->token)}},
                     auth_refresh_request(), t.now);
    }
    return;
  }
  // The provider no longer refreshes this sign-in (the account is not active there, or the
  // refresh material is gone): retrying cannot help, so the account waits for a new sign-in.
  // Its local data stays; only the chat server's own revocation wipes it.
  const auto* account = outcome.error().get_if<model::CoreError::Account>();
  if (outcome.error().is<model::CoreError::SignInRequired>() ||
      (account && account->error.is<velmora::account::AccountError::AccountNotActive>())) {
    engine.handle_moved(SessionNotice{SessionNotice::Unauthorized{}});
    engine.push_close(protocol::ws_close_normal);
    return;
  }
  common::log_info(
      "token refresh failed; retrying in five minutes",
      {{"account", common::to_string(engine.account_id())}, {"error", outcome.error().text()}});
  engine.token_refresh.schedule(t.now + refresh_retry_delay);
}

void token_refresh(Engine& engine, TickTime t, const boost::asio::any_io_executor& ex) {
  if (auto* reply = engine.token_refresh.reply()) {
    auto polled = reply->receiver.try_get();
    using Receiver = runtime::OneShotReceiver<RefreshOutcome>;
    if (std::holds_alternative<Receiver::Empty>(polled)) return;
    if (auto* outcome = std::get_if<RefreshOutcome>(&polled)) {
      handle_refresh_outcome(engine, t, std::move(*outcome));
    } else {
      // The job ended without answering: the next tick may start another.
      engine.token_refresh.finished();
    }
    return;
  }
  if (!engine.token_refresh.due(t.now) || engine.session.connection_phase != 3 ||
      !engine.token_source()) {
    return;
  }
  engine.token_refresh.started(
      std::make_unique<RefreshReply>(RefreshReply{spawn_refresh_job(ex, engine.token_source())}));
}

}  // namespace

const TickJobs& engine_tick_jobs() {
  static const TickJobs jobs{
      .apply_retention = [](Engine& e, common::Timestamp w,
                            Instant n) { return e.apply_retention(w, n); },
      .release_planned_messages = [](Engine& e, common::Timestamp w,
                                     Instant n) { return e.release_planned_messages(w, n); },
      .expire_typing = [](Engine& e, Instant n) { e.presence.expire_typing(e.context(), n); },
      .pump_outbox = [](Engine& e, Instant n) { e.pump_outbox(n); },
      .refresh_presence_subscription =
          [](Engine& e, Instant n) {
            e.presence.refresh_presence_subscription(e.context(), e.session.live(), e.me_id(), n);
          },
      .flush_reads = [](Engine& e, Instant n) { e.flush_reads(n); },
      .fire_due_reminders = [](Engine& e, common::Timestamp w,
                               Instant n) { e.fire_due_reminders(w, n); },
  };
  return jobs;
}

Effects session_tick(Engine& engine, TickTime t, const boost::asio::any_io_executor& ex,
                     const TickJobs& jobs) {
  // Retention acts at most once a day and logs its own failures.
  (void)jobs.apply_retention(engine, t.wall, t.now);
  if (engine.outbox.planned_due(t.wall)) {
    if (auto r = jobs.release_planned_messages(engine, t.wall, t.now); !r) {
      common::log_warn("could not release planned messages", {{"error", r.error().text()}});
    }
  }
  if (engine.images_changed) {
    engine.images_changed = false;
    engine.push_event(account_event(EventKind::ImagesChanged, engine.account_id()));
  }
  if (engine.session.connection_phase != 0 && check_liveness(engine, t.now))
    return engine.take_effects();

  jobs.expire_typing(engine, t.now);
  engine.presence.expire_rings(engine.context(), t.now);
  engine.outbox.drop_lapsed_holds(t.now);

  jobs.pump_outbox(engine, t.now);
  engine.stream.retry_catch_ups(engine.context(), engine.session.live(), t.now);
  engine.retry_own_record(t.now);
  jobs.refresh_presence_subscription(engine, t.now);
  jobs.flush_reads(engine, t.now);
  jobs.fire_due_reminders(engine, t.wall, t.now);
  auto effects = engine.take_effects();
  // The session ends with this flush: a refresh outcome waits for the next connection.
  if (closes(effects)) return effects;

  token_refresh(engine, t, ex);
  auto refreshed = engine.take_effects();
  if (effects.empty()) return refreshed;
  std::ranges::move(refreshed, std::back_inserter(effects));
  return effects;
}

}  // namespace tressavo::core::engine
