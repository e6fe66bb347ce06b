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
#include "tressavo/core/runtime/clock.hpp"
#include "tressavo/core/runtime/mailbox.hpp"
#include "tressavo/core/ws/ws_connection.hpp"

namespace tressavo::core::engine {

inline constexpr runtime::Duration connect_deadline = std::chrono::seconds(15);
inline constexpr runtime::Duration tick_period = std::chrono::seconds(1);
inline constexpr runtime::Duration answer_limit = std::chrono::seconds(30);
inline constexpr runtime::Duration idle_limit = std::chrono::seconds(30);
inline constexpr std::uint16_t no_answer_close_code = 4009;

// A fetch task's outcome for the session task; results of an earlier generation are stale.
// The sync engine applies the payload (apply_fetch_result).
struct FetchResult {
  FetchRequest request;
  std::uint64_t generation = 0;
  FetchOutcome outcome{FetchOutcome::Failed{model::CoreError::invalid("no outcome")}};
};

using SessionMailbox = runtime::Mailbox<RuntimeCommand, FetchResult, WsReadResult>;

struct SessionOptions {
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<SessionMailbox> mailbox;
  common::Secret session_token;
  // The back-off unit.
  runtime::Duration reconnect_base = std::chrono::milliseconds(500);
  runtime::Duration connect_limit = connect_deadline;
  runtime::Duration write_limit = std::chrono::seconds(30);
  // TLS context, lookup and random source of the connection.
  WsConnectOptions connect;
  // Eight random bytes for each back-off wait.
  std::function<std::uint64_t()> random;
};

// The task body; returns when Stop was handled or the command queue ended. The engine is
// released before the Stop caller is answered.
boost::asio::awaitable<void> run_session(std::unique_ptr<Engine> engine, SessionOptions options);

// One tick of the live session's liveness check (the engine's time-based work joins it): a
// request unanswered for 30 s, or 30 s of silence after two unanswered pings, queues a Close
// (4009); otherwise 30 s of silence sends a ping.
void session_tick(Engine& engine, Instant now);

// Applies a fetch result of the current generation; a stale one is dropped with a debug line.
void apply_fetch_results(Engine& engine, FetchResult result, Instant now);
// The sync engine's part of applying a fresh result (defined with its handlers).
void apply_fetch_result(Engine& engine, const FetchResult& result, Instant now);

// Hands every effect to dispatch_effect: the flush when no socket is up.
void dispatch_effects(Engine& engine, Effects effects);

}  // namespace tressavo::core::engine
