// The one place where the engine reacts to each server frame type. Frames whose handling is the
// sync engine's (channel and user events, acknowledgements, channel state, presence, typing,
// calls) go to handle_sync_frame.
#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

namespace {

using model::ErrorCode;

std::string error_code_text(ErrorCode c) {
  return std::string(model::ERROR_CODE_WIRE_TEXTS[static_cast<std::size_t>(c)]);
}

}  // namespace

EngineResult Engine::handle_frame(const ServerFrame& frame, std::optional<PendingRequest> pending,
                                  std::uint32_t r, Instant now) {
  switch (frame.type()) {
    case ServerFrameType::Welcome:
      return handle_welcome(*frame.get<ServerFrameType::Welcome>(), now);
    case ServerFrameType::ResyncRequired:
      resync_requested = true;
      return {};
    case ServerFrameType::AuthRefreshed:
      return {};
    case ServerFrameType::SessionExpired:
      push_notice(SessionNotice{SessionNotice::SessionExpired{}});
      return {};
    case ServerFrameType::SessionRevoked:
      push_notice(SessionNotice{
          SessionNotice::SessionRevoked{frame.get<ServerFrameType::SessionRevoked>()->wipe}});
      return {};
    case ServerFrameType::Moved:
      push_notice(SessionNotice{SessionNotice::Moved{frame.get<ServerFrameType::Moved>()->url}});
      return {};
    case ServerFrameType::Ping:
      last_activity = now;
      effects_.push_back(Effect{Effect::Op{ClientOp{ClientOp::Pong{}}, r}});
      return {};
    case ServerFrameType::Pong:
      ping_outstanding = 0;
      return {};
    case ServerFrameType::Error:
      return handle_error_frame(*frame.get<ServerFrameType::Error>(), pending, now);
    case ServerFrameType::Unknown:
      common::log_debug("unknown frame type skipped", {{"t", std::string(frame.type_text())}});
      return {};
    default:
      return handle_sync_frame(frame, pending, now);
  }
}

EngineResult Engine::handle_welcome(const Welcome& w, Instant now) {
  const auto known_user = state().with_read([](const RuntimeStateData& d) {
    return d.me ? std::optional<Uuid>(d.me->user.id) : std::nullopt;
  });
  if (known_user && *known_user != w.user_id) {
    // Staying connected would leave the account in "connecting" forever while pings keep the
    // socket open: close and let the reconnect back off.
    push_close(1000);
    return std::unexpected(model::CoreError::protocol("welcome for another user"));
  }
  // The cell-epoch resend, limits, meta write and retention are the sync engine's welcome
  // steps; the phase change below is what the session needs to go on.
  // The channel-state pass that follows takes user_seq from here.
  welcome_user_seq_now = w.user_seq_now;
  if (!known_user) request_fetch(FetchRequest{FetchRequest::Me{}});
  connection_phase = 2;
  last_activity = now;
  set_connection(ConnectionState::Syncing);
  return {};
}

EngineResult Engine::handle_error_frame(const model::ErrorBody& e,
                                        const std::optional<PendingRequest>& pending, Instant now) {
  // A refusal of a tracked request goes to the step that asked for it; only read marks with
  // an unexpected code, untracked requests and pings fall through to the generic step.
  if (pending) {
    switch (pending->kind) {
      case PendingRequest::Kind::ChannelRepair:
        if (pending->channel) repair_refused(*pending->channel, e.code, now);
        return {};
      case PendingRequest::Kind::Outbox:
        return apply_outbox_refusal(*pending, e, now);
      case PendingRequest::Kind::AuthRefresh:
        common::log_info("auth.refresh refused; retrying later",
                         {{"code", error_code_text(e.code)}});
        return {};
      case PendingRequest::Kind::CallRing:
        ring_refused(*pending);
        return {};
      case PendingRequest::Kind::ReadMark: {
        auto generic = read_mark_refused(*pending, e, now);
        if (!generic) return std::unexpected(std::move(generic).error());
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
      push_notice(SessionNotice{SessionNotice::SessionRevoked{d && d->wipe && *d->wipe}});
      return {};
    case ErrorCode::Moved:
      if (d && d->url) push_notice(SessionNotice{SessionNotice::Moved{*d->url}});
      return {};
    case ErrorCode::ValidationError:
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

Effects frame_handover(Engine& engine, const IncomingFrame& in, Instant now) {
  auto pending = engine.take_pending(in.r);
  if (auto r = engine.handle_frame(in.frame, std::move(pending), in.r, now); !r) {
    common::log_warn("frame handling failed", {{"account", common::to_string(engine.account_id())},
                                               {"error", r.error().text()}});
    if (r.error().is<model::CoreError::Store>()) engine.push_close(1000);
  }
  return engine.take_effects();
}

}  // namespace tressavo::core::engine
