/*
 * Keeps the engine's connection state, reports its changes to the host and runs the effects that
 * need no socket. A new state is written under the state lock and reported after it:
 * set_connection queues the event, while handle_moved passes it to the host directly. handle_moved
 * also turns notices into session changes: a valid move switches the endpoint and asks for a
 * reconnect, and any notice other than a move parks the session.
 */
#include "tressavo/core/engine/engine.hpp"

#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/event_writer.hpp"
#include "tressavo/core/engine/runtime_command.hpp"

namespace tressavo::core::engine {

std::string_view connection_state_text(ConnectionState s) {
  switch (s) {
    case ConnectionState::Idle:
      return "idle";
    case ConnectionState::Connecting:
      return "connecting";
    case ConnectionState::Syncing:
      return "syncing";
    case ConnectionState::Online:
      return "online";
    case ConnectionState::Offline:
      return "offline";
    case ConnectionState::SignInRequired:
      return "signInRequired";
    case ConnectionState::UpdateRequired:
      return "updateRequired";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, the compiler
  // can warn when a new state is left out.
  return "idle";
}

namespace {

CoreEvent connection_changed(const Uuid& account, ConnectionState s) {
  CoreEvent e = EventWriter(account)
                    .text("state", connection_state_text(s))
                    .event(EventKind::ConnectionChanged);
  // True for Online alone; Syncing still reports false.
  e.online = s == ConnectionState::Online;
  return e;
}

}  // namespace

protocol::Limits default_limits() {
  protocol::Limits l;
  l.message_max_bytes = 40960;
  l.attachments_max = 10;
  l.frame_max_bytes = 65536;
  l.warm_max = 20;
  l.presence_sub_max = 500;
  l.typing_interval_ms = 3000;
  l.typing_max_members = 500;
  l.read_interval_ms = 2000;
  l.send_per_sec = 5;
  l.send_burst = 20;
  l.mutate_per_sec = 10;
  l.mutate_burst = 30;
  l.events_page_max = 500;
  l.full_event_max_members = 1000;
  l.heartbeat_ms = 30000;
  // 900000 ms is 15 minutes and the dedup window below is 7 days, so a resend inside the first
  // window is well inside the second.
  l.resend_window_ms = 900000;
  l.dedup_window_ms = 604800000;
  return l;
}

// The last initialiser moves the whole config away, so config_ has to be initialised after the
// members that read from it. The order that counts is that of the declarations in the class, not
// of this list.
Engine::Engine(EngineConfig config)
    : meta(std::move(config.meta)),
      stream(config.retry_base, config.random),
      outbox(std::move(config.outbox)),
      config_(std::move(config)) {}

Engine::~Engine() = default;

void Engine::set_connection(ConnectionState s) {
  // Comparing and writing under one lock means that when two callers set the same new state, only
  // one sees a change and queues the event.
  const bool changed = state().with_write([&](RuntimeStateData& d) {
    const bool c = d.connection != s;
    d.connection = s;
    return c;
  });
  // The event is queued after the lock is released: the manager's handler reads every
  // account's state under its own locks.
  if (changed) push_event(connection_changed(account_id(), s));
}

void Engine::dispatch_effect(Effect effect) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Effect::Emit>) {
          host().on_event(RuntimeEvent{RuntimeEvent::Emit{std::move(e.event)}});
        } else if constexpr (std::is_same_v<E, Effect::EmitAlert>) {
          host().on_event(RuntimeEvent{RuntimeEvent::EmitAlert{std::move(e.event)}});
        } else if constexpr (std::is_same_v<E, Effect::Fetch>) {
          // With no spawn_fetch callback set, the request is dropped. The generation and URL are
          // read when the fetch starts, not when it was queued.
          if (config_.spawn_fetch)
            config_.spawn_fetch(std::move(e.request), session.generation->load(),
                                config_.endpoint.url);
        } else if constexpr (std::is_same_v<E, Effect::Notice>) {
          handle_moved(e.notice);
        }
        // Op and Close need a live socket; without one they are dropped.
      },
      effect.value);
}

void Engine::handle_moved(const SessionNotice& notice) {
  if (const auto* moved = std::get_if<SessionNotice::Moved>(&notice.value)) {
    auto next = moved_endpoint(config_.endpoint, moved->url,
                               config_.first_party_domain
                                   ? std::optional<std::string_view>(*config_.first_party_domain)
                                   : std::nullopt);
    if (next) {
      config_.endpoint = std::move(*next);
      // The move resets the back-off: the next attempt goes to the new address at once.
      session.attempts = 0;
      session.reconnect_now = true;
      host().on_event(RuntimeEvent{RuntimeEvent::Notice{account_id(), notice}});
    } else {
      common::log_warn("moved to an invalid URL", {{"error", next.error()}});
      // The manager is told only of moves it may record; the connection backs off as after
      // any other failure instead of reconnecting at once to the same place.
    }
    return;
  }
  // The session stays parked after this until something clears the flag, as a SetActive command
  // with active true does.
  session.parked = true;
  const auto s = std::holds_alternative<SessionNotice::ClientTooOld>(notice.value)
                     ? ConnectionState::UpdateRequired
                     : ConnectionState::SignInRequired;
  // Unlike set_connection, this does not compare with the old state, so the event below goes out
  // even if the state was already the same. The host gets the state event first, then the notice.
  state().with_write([&](RuntimeStateData& d) { d.connection = s; });
  host().on_event(RuntimeEvent{RuntimeEvent::Emit{connection_changed(account_id(), s)}});
  host().on_event(RuntimeEvent{RuntimeEvent::Notice{account_id(), notice}});
}

}  // namespace tressavo::core::engine
