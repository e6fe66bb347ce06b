#pragma once
// The account's session task: it alone owns the Engine, keeps one live connection while the
// account is active and not parked, reconnects with a capped, jittered back-off, runs the
// one-second tick while live, and serves commands and fetch results in every phase. Every wait
// and deadline reads the injected clock.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tressavo/common/secret.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/runtime_command.hpp"
#include "tressavo/core/engine/token_source.hpp"
#include "tressavo/core/runtime/clock.hpp"
#include "tressavo/core/runtime/mailbox.hpp"
#include "tressavo/core/ws/ws_connection.hpp"

namespace tressavo::core::engine {

inline constexpr runtime::Duration connect_deadline = std::chrono::seconds(15);
inline constexpr runtime::Duration tick_period = std::chrono::seconds(1);
inline constexpr runtime::Duration answer_limit = std::chrono::seconds(30);
inline constexpr runtime::Duration idle_limit = std::chrono::seconds(30);

// A fetch task's outcome for the session task; results of an earlier generation are stale.
// The sync engine applies the payload (apply_fetch_result).
struct FetchResult {
  FetchRequest request;
  std::uint64_t generation = 0;
  FetchOutcome outcome{FetchOutcome::Failed{model::CoreError::invalid("no outcome")}};
};

using SessionMailbox = runtime::Mailbox<RuntimeCommand, FetchResult, protocol::WsReadResult>;

struct SessionOptions {
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<SessionMailbox> mailbox;
  common::Secret session_token;
  // The back-off unit.
  runtime::Duration reconnect_base = std::chrono::milliseconds(500);
  runtime::Duration connect_limit = connect_deadline;
  runtime::Duration write_limit = std::chrono::seconds(30);
  // TLS context, lookup and random source of the connection.
  ws::WsConnectOptions connect;
  // Eight random bytes for each back-off wait.
  std::function<std::uint64_t()> random;
};

// The task body; returns when Stop was handled or the command queue ended. The engine is
// released before the Stop caller is answered.
boost::asio::awaitable<void> run_session(std::unique_ptr<Engine> engine, SessionOptions options);

// The instant a tick reads once: monotonic for deadlines and expiries, wall time for what the
// store and the server name.
struct TickTime {
  Instant now;
  common::Timestamp wall;
};

// The engine's time-based jobs the tick runs, as a table so that a test can stand in for them.
struct TickJobs {
  std::function<EngineResult(Engine&, common::Timestamp, Instant)> apply_retention;
  std::function<EngineResult(Engine&, common::Timestamp, Instant)> release_planned_messages;
  std::function<void(Engine&, Instant)> expire_typing;
  std::function<void(Engine&, Instant)> pump_outbox;
  std::function<void(Engine&, Instant)> refresh_presence_subscription;
  std::function<void(Engine&, Instant)> flush_reads;
  std::function<void(Engine&, common::Timestamp, Instant)> fire_due_reminders;
};
// The engine's own handlers.
const TickJobs& engine_tick_jobs();

// One tick of the live session; returns its effects, which the session task flushes. In order:
// retention, due planned messages, "imagesChanged", the liveness check (a request unanswered
// for 30 s, or 30 s of silence after two unanswered pings, closes with 4009 and ends the tick;
// otherwise 30 s of silence sends a ping), expiry of typing, rings ("callEnded", missed) and
// retry holds, the outbox pump, the failed catch-up pages and own record asked for again,
// presence subscription, read marks and reminders, and last the token refresh, whose job is
// spawned on `jobs_executor` and polled by later ticks.
Effects session_tick(Engine& engine, TickTime now,
                     const boost::asio::any_io_executor& jobs_executor,
                     const TickJobs& jobs = engine_tick_jobs());

// The end of a connection or attempt: operations in flight go back to the outbox queue, the
// per-connection maps are emptied and, for a guest, the cached channels are dropped (their
// timelines reset) with the store; then the connection state is reported.
void end_connection(Engine& engine);

// Applies a fetch result of the current generation; a stale one is dropped with a debug line,
// leaving the pending set, which lost its entry when the generation ended. The request's pending
// entry is cleared before a fresh result is applied.
void apply_fetch_results(Engine& engine, FetchResult result, Instant now);
// The sync engine's part of applying a fresh result (defined with its handlers); the pending
// entry is its caller's.
void apply_fetch_result(Engine& engine, const FetchResult& result, Instant now);

// Hands every effect to dispatch_effect: the flush when no socket is up.
void dispatch_effects(Engine& engine, Effects effects);

}  // namespace tressavo::core::engine
