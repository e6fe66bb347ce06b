#pragma once
// An account's sync state machine. Owned by the account's session task alone; it takes no lock
// for its own fields. It reacts to server frames, commands, fetch results and the tick, writes
// the store, and queues what it wants done outside as effects.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/engine/server_endpoint.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/protocol/server_frame.hpp"
#include "tressavo/core/runtime/clock.hpp"
#include "tressavo/core/runtime/oneshot.hpp"

namespace tressavo::core::engine {

using runtime::Instant;

// What the runtime reports to its account manager.
struct RuntimeEvent {
  struct Emit {
    CoreEvent event;
    bool operator==(const Emit&) const = default;
  };
  struct EmitAlert {
    CoreEvent event;
    bool operator==(const EmitAlert&) const = default;
  };
  struct Notice {
    Uuid account;
    SessionNotice notice;
    bool operator==(const Notice&) const = default;
  };
  std::variant<Emit, EmitAlert, Notice> value;
  bool operator==(const RuntimeEvent&) const = default;
};

// The manager's side; called synchronously from the session task, so it must not block.
class RuntimeHost {
 public:
  virtual ~RuntimeHost() = default;
  virtual void on_event(RuntimeEvent event) = 0;
};

// What a request id stands for until its reply frame arrives.
struct PendingRequest {
  enum class Kind : std::uint8_t {
    ReadMark,       // channel, thread root when a thread's
    ChannelRepair,  // "channel.events_since" of channel
    Outbox,         // an outbox operation; client_msg_id names the entry
    AuthRefresh,
    CallRing,  // channel, call_id
    Ping,
    Other,
  };
  Kind kind = Kind::Other;
  std::optional<Uuid> channel;
  std::optional<std::uint64_t> thread_root;
  std::optional<Uuid> client_msg_id;
  std::optional<std::string> call_id;
  Instant sent_at{};
  bool operator==(const PendingRequest&) const = default;
};

using EngineResult = std::expected<void, model::CoreError>;

// Starts a fetch task for a request with the generation current at dispatch; the fetch task
// itself (its REST calls, permits and result) belongs to the sync engine.
using FetchSpawner = std::function<void(FetchRequest request, std::uint64_t generation)>;

struct EngineConfig {
  Uuid account_id;
  Uuid device_id;
  bool managed_guest = false;
  std::string client_version;
  ServerEndpoint endpoint;
  // A domain whose hosts a server move may also name (the service's own domain).
  std::optional<std::string> first_party_domain;
  std::shared_ptr<RuntimeState> state;
  std::shared_ptr<RuntimeHost> host;
  FetchSpawner spawn_fetch;
};

class Engine {
 public:
  explicit Engine(EngineConfig config);

  const Uuid& account_id() const { return config_.account_id; }
  const Uuid& device_id() const { return config_.device_id; }
  const std::string& client_version() const { return config_.client_version; }
  const ServerEndpoint& endpoint() const { return config_.endpoint; }
  RuntimeState& state() { return *config_.state; }
  RuntimeHost& host() { return *config_.host; }

  // ---- the effect queue ----
  void push_event(CoreEvent event);
  // A signal that expects no answer.
  void push_op(ClientOp op, Instant now);
  // An operation that expects an answer: a fresh request id (never 0) tracked until its reply.
  std::uint32_t send_op(ClientOp op, PendingRequest pending, Instant now);
  void push_close(std::uint16_t code);
  void push_notice(SessionNotice notice);
  // Stores the state and emits "connectionChanged" only when it changed.
  void set_connection(ConnectionState s);
  // Queues a fetch unless an equal one is still pending.
  void request_fetch(FetchRequest request);
  // A fetch's result was applied or dropped: an equal request may be queued again.
  void fetch_finished(const FetchRequest& request);
  // Takes the whole queue, leaving it empty.
  Effects take_effects();

  // ---- frames ----
  // Reacts to one decoded frame; pending is the request r answered, when it was tracked.
  EngineResult handle_frame(const ServerFrame& frame, std::optional<PendingRequest> pending,
                            std::uint32_t r, Instant now);
  std::optional<PendingRequest> take_pending(std::uint32_t r);

  // ---- effect dispatch ----
  void dispatch_effect(Effect effect);
  void handle_moved(const SessionNotice& notice);

  // ---- session fields read and written by the session task ----
  bool active = false;
  bool parked = false;
  bool reconnect_now = false;
  std::uint32_t attempts = 0;
  // The caller of the last Stop, answered when the runtime has ended.
  std::optional<runtime::OneShotSender<runtime::Done>> stop_reply;
  std::uint8_t connection_phase = 0;  // 0 none, 1 awaiting welcome, 2 welcomed, 3 live
  std::uint8_t ping_outstanding = 0;
  bool resync_requested = false;
  Instant last_activity{};
  std::uint64_t hello_user_seq = 0;
  std::map<std::uint32_t, PendingRequest> pending_requests;
  std::set<FetchRequest> pending_fetches;
  // One value per connection; fetch results of another generation are stale.
  std::shared_ptr<std::atomic<std::uint64_t>> generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);

 private:
  EngineResult handle_welcome(const Welcome& w, Instant now);
  void handle_error_frame(const model::ErrorBody& e, const std::optional<PendingRequest>& pending);
  // Channel and user events, acknowledgements, channel state, presence, typing and calls:
  // the sync engine's handlers (defined in sync_frames.cpp).
  EngineResult handle_sync_frame(const ServerFrame& frame, const std::optional<PendingRequest>& p,
                                 Instant now);

  friend struct CommandAccess;

  EngineConfig config_;
  Effects effects_;
  std::uint32_t next_request_id_ = 1;
};

// The session task's hand-over of one frame: matches r, runs handle_frame, logs a failure
// ("frame handling failed") and closes normally after a store failure; returns the effects.
Effects frame_handover(Engine& engine, const IncomingFrame& frame, Instant now);

}  // namespace tressavo::core::engine
