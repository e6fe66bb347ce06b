#pragma once
// An account's sync state machine. Owned by the account's session task alone; it takes no lock
// for its own fields. It reacts to server frames, commands, fetch results and the tick, writes
// the store, and queues what it wants done outside as effects.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "tressavo/common/markdown.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/common/secret.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/core/engine/channel_stream.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/engine/effect_queue.hpp"
#include "tressavo/core/engine/engine_context.hpp"
#include "tressavo/core/engine/outbox.hpp"
#include "tressavo/core/engine/presence_and_calls.hpp"
#include "tressavo/core/engine/read_marks.hpp"
#include "tressavo/core/engine/retry_backoff.hpp"
#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/engine/server_endpoint.hpp"
#include "tressavo/core/engine/session_state.hpp"
#include "tressavo/core/engine/token_refresh.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/protocol/server_frame.hpp"
#include "tressavo/core/store/account_meta.hpp"
#include "tressavo/core/store/outbox_row.hpp"
#include "tressavo/core/store/store.hpp"

namespace tressavo::core::engine {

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

using EngineResult = common::Result<void, model::CoreError>;

// The limits the engine obeys until the first welcome brings the server's.
protocol::Limits default_limits();

// The account's source of access tokens (token_source.hpp).
class TokenSource;
// The caller of the last Stop, waiting for the runtime's end (runtime_command.hpp).
struct StopReply;

// A message that one input brings, with its body's markup parsed once for everything that
// reads it on the way (group check, rendering, the notification decision).
struct FreshMessage {
  const model::Message* message = nullptr;
  common::markdown::MarkdownDoc body;
};

// Starts a fetch task for a request with the generation current at dispatch, against the base URL
// of the server the account is on now (a server move changes it); the fetch task itself (its
// REST calls, permits and result) belongs to the sync engine.
using FetchSpawner = std::function<void(FetchRequest request, std::uint64_t generation,
                                        const std::string& base_url)>;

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
  std::shared_ptr<store::Store> store;
  // None for a guest or a session without a refreshable sign-in.
  std::shared_ptr<TokenSource> token_source;
  // The back-off unit of a failed fetch asked for again (a catch-up page, the own record), as
  // of the reconnects.
  std::chrono::steady_clock::duration retry_base = std::chrono::milliseconds(500);
  // Eight random bytes for each back-off wait; empty: the system's random source.
  std::function<std::uint64_t()> random;
  // What the store held at start.
  store::AccountMeta meta;
  std::vector<store::OutboxRow> outbox;
};

class Engine {
 public:
  explicit Engine(EngineConfig config);
  ~Engine();

  const Uuid& account_id() const { return config_.account_id; }
  const Uuid& device_id() const { return config_.device_id; }
  const std::string& client_version() const { return config_.client_version; }
  const ServerEndpoint& endpoint() const { return config_.endpoint; }
  RuntimeState& state() { return *config_.state; }
  RuntimeHost& host() { return *config_.host; }
  store::Store& store() { return *config_.store; }
  const std::shared_ptr<TokenSource>& token_source() const { return config_.token_source; }
  bool managed_guest() const { return config_.managed_guest; }

  // ---- the effect queue (effect_queue.hpp); these forward to it ----
  void push_event(CoreEvent event) { queue.push_event(std::move(event)); }
  void push_op(protocol::ClientOp op, Instant now) { queue.push_op(std::move(op), now); }
  std::uint32_t send_op(protocol::ClientOp op, PendingRequest pending, Instant now) {
    return queue.send_op(std::move(op), std::move(pending), now);
  }
  void push_close(std::uint16_t code) { queue.push_close(code); }
  void push_notice(SessionNotice notice) { queue.push_notice(std::move(notice)); }
  void request_fetch(FetchRequest request) { queue.request_fetch(std::move(request)); }
  void fetch_finished(const FetchRequest& request) { queue.fetch_finished(request); }
  Effects take_effects() { return queue.take(); }
  // Stores the state and emits "connectionChanged" only when it changed.
  void set_connection(ConnectionState s);
  // What a component's step reaches beyond its own state.
  EngineContext context() {
    return EngineContext{config_.account_id, *config_.state, queue, *config_.store};
  }

  EffectQueue queue;

  // ---- frames ----
  // Reacts to one decoded frame; pending is the request r answered, when it was tracked.
  EngineResult handle_frame(const protocol::ServerFrame& frame,
                            std::optional<PendingRequest> pending, std::uint32_t r, Instant now);
  std::optional<PendingRequest> take_pending(std::uint32_t r) { return queue.take_pending(r); }

  // ---- effect dispatch ----
  void dispatch_effect(Effect effect);
  void handle_moved(const SessionNotice& notice);

  // ---- where the connection stands (session_state.hpp) ----
  SessionState session;
  // The caller of the last Stop, answered when the runtime has ended.
  std::unique_ptr<StopReply> stop_reply;

  // ---- the account's persisted sync values; every change is written whole (PutMeta) ----
  store::AccountMeta meta;
  protocol::Limits limits = default_limits();
  // The first complete channel-state pass of this connection has been applied.
  bool first_pass_done = false;
  // An image was put into the shared state; the tick reports it once.
  bool images_changed = false;
  std::optional<Instant> retention_ran_at;

  // ---- channel stream: repairs and catch-up (channel_stream.hpp); applying its events, pages
  //      and fetch results (channel_stream.cpp, known_users.cpp, fetch_results.cpp) ----
  ChannelStream stream;
  void ensure_users(std::vector<Uuid> ids);
  void ensure_authors(std::span<const model::Message> messages);
  EngineResult apply_channel_events(const Uuid& channel,
                                    std::span<const protocol::ChannelEvent> events, bool live,
                                    Instant now);
  EngineResult apply_channels_state(const protocol::ChannelsState& frame, Instant now);
  EngineResult apply_channel_bump(const protocol::ChannelBump& bump, Instant now);
  // A "channel.events" page: applied, then the repair goes on or ends.
  EngineResult apply_channel_events_page(const protocol::ChannelEvents& page, Instant now);
  EngineResult apply_message_page(const Uuid& channel, const model::MessagePage& page, bool latest,
                                  Instant now);
  // One "messagesChanged" for the stored messages of these sequence numbers (`fresh`: messages
  // just written, rendered without reading them back).
  void emit_messages_changed(const Uuid& channel, std::span<const std::uint64_t> seqs,
                             std::span<const FreshMessage> fresh = {});
  // The desktop notifications new messages of this channel raise (EmitAlert effects).
  void raise_alerts(const store::ChannelRecord& record, std::span<const FreshMessage> messages);
  void catch_up_channel(const Uuid& channel, Instant now) {
    stream.catch_up(context(), channel, session.live(), now);
  }
  void warm_channels(Instant now);

  // ---- the access token's refresh, the tick's job (token_refresh.hpp) ----
  TokenRefresh token_refresh;

  // ---- user events and the account meta record (user_events.cpp) ----
  store::AccountMeta account_meta() const;
  // Writes the whole meta record.
  EngineResult put_meta();
  // False in the value: the rest of the batch is not to be applied.
  common::Result<bool, model::CoreError> apply_user_event(const protocol::UserEvent& event,
                                                          Instant now);

  // ---- outbox and message commands (outbox.hpp); planned messages, reminders, retention
  //      (planned.cpp) ----
  Outbox outbox;
  // The wall clock for time stamps and planned send times where only the monotonic instant is
  // passed in; tests set their own.
  std::function<common::Timestamp()> wall_clock = [] { return common::now_micros(); };
  // What the outbox's steps read of the connection and the server's limits, as of now.
  OutboxConditions outbox_conditions() {
    return OutboxConditions{session.live(), limits, wall_clock()};
  }
  void pump_outbox(Instant now) { outbox.pump(context(), outbox_conditions(), now); }
  // At the end of a connection: entries in flight go back to queued.
  void requeue_in_flight() { outbox.requeue_in_flight(context()); }
  EngineResult apply_retention(common::Timestamp wall_now, Instant now);
  // The planned messages whose time has come, and `only` whatever its time ("send now").
  EngineResult release_planned_messages(common::Timestamp wall_now, Instant now,
                                        std::optional<Uuid> only = std::nullopt);
  void fire_due_reminders(common::Timestamp wall_now, Instant now);
  // An event that may alert the user (EmitAlert).
  void push_alert(CoreEvent event) { queue.push_alert(std::move(event)); }

  // ---- presence, typing and calls (presence_and_calls.hpp) ----
  PresenceAndCalls presence;
  // The user's own id, once known.
  std::optional<Uuid> me_id() const {
    return meta.me ? std::optional<Uuid>(meta.me->user.id) : std::nullopt;
  }
  // A change to the own record came before the record itself (the first "me" answer is still
  // out): the server has the change, so the record is asked for; when an answer is already
  // under way it may have been given before the change, and the record is asked for once more
  // after it (user_events.cpp).
  void own_record_missed();
  bool own_record_asked_again = false;
  // An answer about the own record failed at `now`. While the connection lasts the record is
  // asked for again after the back-off (retry_own_record, the tick's step), one request at a
  // time; not after an answer saying the sign-in is no longer valid, since the connection is
  // told the same and asks for a new sign-in. An answer, or the connection's end, stops it
  // (fetch_results.cpp).
  void own_record_failed(const model::CoreError& error, Instant now);
  void retry_own_record(Instant now);
  RetryBackoff own_record_retry;

  // ---- read marks (read_marks.hpp); the pending reads themselves are in meta ----
  ReadMarks read_marks;
  // The receipts that are due go out (the account's pending reads, at the server's pace).
  void flush_reads(Instant now);

  // ---- channel commands, status, pictures (channel_commands.cpp, presence.cpp, pictures.cpp) ----
  void refresh_directory(common::Timestamp wall_now);
  // The company logo of `me` from the image cache into the shared state, or fetched.
  void load_company_logo();

 private:
  EngineResult handle_welcome(const protocol::Welcome& w, Instant now);
  EngineResult handle_error_frame(const model::ErrorBody& e,
                                  const std::optional<PendingRequest>& pending, Instant now);
  // Channel and user events, acknowledgements, channel state, presence, typing and calls:
  // the sync engine's handlers (defined in sync_frames.cpp).
  EngineResult handle_sync_frame(const protocol::ServerFrame& frame,
                                 const std::optional<PendingRequest>& p, Instant now);

  EngineConfig config_;
};

// Brings a channel record up to date with the server's channel and, when given, the user's
// membership (channel_stream.cpp).
void merge_channel(store::ChannelRecord& record, const model::Channel& channel,
                   const model::Membership* membership);

// A cached picture as a "data:" URL (pictures.cpp).
std::string data_url(std::string_view content_type, std::span<const std::uint8_t> bytes);

// The session task's hand-over of one frame: matches r, runs handle_frame, logs a failure
// ("frame handling failed") and closes normally after a store failure; returns the effects.
Effects frame_handover(Engine& engine, const protocol::IncomingFrame& frame, Instant now);

}  // namespace tressavo::core::engine
