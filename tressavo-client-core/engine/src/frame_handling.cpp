// The one place where the engine reacts to each server frame type. Frames whose handling is the
// sync engine's (channel and user events, acknowledgements, channel state, presence, typing,
// calls) go to handle_sync_frame.
#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

namespace {

using model::ErrorCode;

// The code itself is the index into the wire text table, so the table and the enum must keep the
// same order and length.
std::string error_code_text(ErrorCode c) {
  return std::string(model::ERROR_CODE_WIRE_TEXTS[static_cast<std::size_t>(c)]);
}

}  // namespace

// Each case may dereference get<> because the switch has just tested that type. The pending
// request, if there is one, is the one frame_handover took for r, and it matters only to error
// frames and sync frames. An error returned here ends up in frame_handover.
EngineResult Engine::handle_frame(const protocol::ServerFrame& frame,
                                  std::optional<PendingRequest> pending, std::uint32_t r,
                                  Instant now) {
  switch (frame.type()) {
    case protocol::ServerFrameType::Welcome:
      return handle_welcome(*frame.get<protocol::ServerFrameType::Welcome>(), now);
    case protocol::ServerFrameType::ResyncRequired:
      // This step only sets the flag; nothing is fetched or reset here.
      session.resync_requested = true;
      return {};
    case protocol::ServerFrameType::AuthRefreshed:
      // The request was already taken out by frame_handover, so a success has nothing left to
      // settle.
      return {};
    case protocol::ServerFrameType::SessionExpired:
      push_notice(SessionNotice{SessionNotice::SessionExpired{}});
      return {};
    case protocol::ServerFrameType::SessionRevoked:
      push_notice(SessionNotice{SessionNotice::SessionRevoked{
          frame.get<protocol::ServerFrameType::SessionRevoked>()->wipe}});
      return {};
    case protocol::ServerFrameType::Moved:
      push_notice(
          SessionNotice{SessionNotice::Moved{frame.get<protocol::ServerFrameType::Moved>()->url}});
      return {};
    case protocol::ServerFrameType::Ping:
      // The answer carries the r of the ping it belongs to.
      queue.reply_op(protocol::ClientOp{protocol::ClientOp::Pong{}}, r, now);
      return {};
    case protocol::ServerFrameType::Pong:
      // Any pong clears the mark; its r is not compared with that of the last ping.
      session.ping_outstanding = 0;
      return {};
    case protocol::ServerFrameType::Error:
      return handle_error_frame(*frame.get<protocol::ServerFrameType::Error>(), pending, now);
    case protocol::ServerFrameType::Unknown:
      // An unknown type counts as handled, so a server that sends newer frames does not cause an
      // error here.
      common::log_debug("unknown frame type skipped", {{"t", std::string(frame.type_text())}});
      return {};
    default:
      return handle_sync_frame(frame, pending, now);
  }
}

EngineResult Engine::handle_welcome(const protocol::Welcome& w, Instant now) {
  // Empty while the own user is not loaded. The welcome is then accepted for whichever user it
  // names, and the user is fetched further down.
  const auto known_user = state().with_read([](const RuntimeStateData& d) {
    return d.me ? std::optional<Uuid>(d.me->user.id) : std::nullopt;
  });
  if (known_user && *known_user != w.user_id) {
    // Staying connected would leave the account in "connecting" forever while pings keep the
    // socket open: close and let the reconnect back off.
    push_close(protocol::ws_close_normal);
    return std::unexpected(model::CoreError::protocol("welcome for another user"));
  }
  // Must run before meta.cell_epoch is overwritten, since it compares the two. With 3 stored and 4
  // in the welcome, recently acknowledged messages are queued again; with 3 and 3 nothing happens.
  outbox.resend_after_cell_change(context(), meta.cell_epoch, w.cell_epoch, outbox_conditions());
  meta.cell_epoch = w.cell_epoch;
  limits = w.limits;
  // Compared before meta takes the new value, because afterwards the two would be equal.
  const bool retention_changed = meta.retention_months != w.limits.retention_months;
  meta.edit_window_seconds = w.limits.edit_window_seconds;
  meta.retention_months = w.limits.retention_months;
  meta.team_drive = w.limits.team_drive.value_or(false);
  stream.set_welcome_user_seq(w.user_seq_now);
  // The runtime state holds its own copy of these three values, so both places have to change
  // together.
  state().with_write([&](RuntimeStateData& d) {
    d.edit_window_seconds = meta.edit_window_seconds;
    d.retention_months = meta.retention_months;
    d.team_drive = meta.team_drive;
  });
  if (auto r = put_meta(); !r) return r;
  if (retention_changed) retention_ran_at.reset();
  if (auto r = apply_retention(wall_clock(), now); !r) return r;
  if (!known_user) request_fetch(FetchRequest{FetchRequest::Me{}});
  // Reached only when the meta write and the retention step have succeeded. A failure above
  // returns early and leaves the phase and the connection state as they were.
  session.connection_phase = 2;
  queue.last_activity = now;
  set_connection(ConnectionState::Syncing);
  return {};
}

// A refusal that was dealt with is a success for the caller. Errors come back only from the outbox
// and read mark steps, when their own work fails.
EngineResult Engine::handle_error_frame(const model::ErrorBody& e,
                                        const std::optional<PendingRequest>& pending, Instant now) {
  // A refusal of a tracked request goes to the step that asked for it; only read marks with
  // an unexpected code, untracked requests and pings fall through to the generic step.
  if (pending) {
    switch (pending->kind) {
      case PendingRequest::Kind::ChannelRepair:
        if (pending->channel)
          stream.repair_refused(context(), *pending->channel, e.code, session.live(), now);
        return {};
      case PendingRequest::Kind::Outbox:
        // This also frees the channel and pumps the outbox, so the entries behind the refused one
        // can move on.
        return outbox.apply_refusal(context(), *pending, e, outbox_conditions(), now);
      case PendingRequest::Kind::AuthRefresh:
        common::log_info("auth.refresh refused; retrying later",
                         {{"code", error_code_text(e.code)}});
        return {};
      case PendingRequest::Kind::CallRing:
        presence.ring_refused(context(), *pending);
        return {};
      case PendingRequest::Kind::ReadMark: {
        // The value inside the result tells whether the generic step is still needed: false ends
        // here, true breaks out to the switch on the code below.
        auto generic = read_marks.read_mark_refused(context(), meta, *pending, e, now);
        TRY_VOID(generic);
        if (!*generic) return {};
        break;
      }
      case PendingRequest::Kind::Ping:
      case PendingRequest::Kind::Other:
        break;
    }
  }
  const auto& d = e.details;
  switch (e.code) {
    case ErrorCode::Unauthorized:
      push_notice(SessionNotice{SessionNotice::Unauthorized{}});
      return {};
    case ErrorCode::SessionExpired:
      push_notice(SessionNotice{SessionNotice::SessionExpired{}});
      return {};
    case ErrorCode::SessionRevoked:
      // Wipe is true only if the details, the field and its value are all there; a frame without
      // details revokes the session without a wipe.
      push_notice(SessionNotice{SessionNotice::SessionRevoked{d && d->wipe && *d->wipe}});
      return {};
    case ErrorCode::Moved:
      // Without an address there is nowhere to move to, so no notice is pushed.
      if (d && d->url) push_notice(SessionNotice{SessionNotice::Moved{*d->url}});
      return {};
    case ErrorCode::ValidationError:
      // This one reason becomes a notice. Other validation errors only reach the log line at the
      // end.
      if (d && d->reason == "client_too_old") {
        push_notice(SessionNotice{SessionNotice::ClientTooOld{}});
        return {};
      }
      break;
    default:
      break;
  }
  common::log_debug("error frame", {{"code", error_code_text(e.code)}});
  return {};
}

// Handles one incoming frame from start to end. The effects are returned after a failure too, so
// whatever was queued before the error still goes out.
Effects frame_handover(Engine& engine, const protocol::IncomingFrame& in, Instant now) {
  auto pending = engine.take_pending(in.r);
  if (auto r = engine.handle_frame(in.frame, std::move(pending), in.r, now); !r) {
    common::log_warn("frame handling failed", {{"account", common::to_string(engine.account_id())},
                                               {"error", r.error().text()}});
    // After a failed store write the connection is closed; other errors leave it open unless the
    // failing step queued a close itself, as handle_welcome does for a wrong user. The close has
    // to be pushed before take_effects to be part of the result.
    if (r.error().is<model::CoreError::Store>()) engine.push_close(protocol::ws_close_normal);
  }
  return engine.take_effects();
}

}  // namespace tressavo::core::engine
