// Routes the sync engine's frames (channel and user events, acknowledgements, channel state,
// presence, typing, calls) to their handlers.
#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

// The caller gets an error only from handlers that return one; the presence and call arms always
// succeed. Only the two acknowledgement arms read pending, to decide what the acknowledgement
// settles.
EngineResult Engine::handle_sync_frame(const protocol::ServerFrame& frame,
                                       const std::optional<PendingRequest>& pending, Instant now) {
  using T = protocol::ServerFrameType;
  switch (frame.type()) {
    case T::UserEvents:
      for (const auto& event : frame.get<T::UserEvents>()->events) {
        // apply_user_event gives false once it has met a hole and queued the close. The break
        // leaves the loop, not the switch: with user_seq at 5 and a batch of 7 and 8, 7 queues one
        // close and 8 is not tried.
        auto go_on = apply_user_event(event, now);
        TRY_VOID(go_on);
        if (!*go_on) break;
      }
      return {};
    case T::UserEvent:
      // The go-on flag is dropped here because no further event follows in this frame; only an
      // error matters.
      TRY_VOID(apply_user_event(*frame.get<T::UserEvent>(), now));
      return {};
    case T::ChannelsState:
      return apply_channels_state(*frame.get<T::ChannelsState>(), now);
    case T::ChannelEvents:
      return apply_channel_events_page(*frame.get<T::ChannelEvents>(), now);
    case T::ChannelEvent: {
      const auto& e = *frame.get<T::ChannelEvent>();
      // The single event takes the same path as a page, as a span of length one over the frame's
      // own memory, so it is valid only while the frame lives.
      return apply_channel_events(e.channel, std::span<const protocol::ChannelEvent>(&e, 1), true,
                                  now);
    }
    case T::ChannelBump:
      return apply_channel_bump(*frame.get<T::ChannelBump>(), now);
    case T::MessageAck:
      if (pending && pending->kind == PendingRequest::Kind::Outbox) {
        return outbox.apply_ack(context(), *pending, frame.get<T::MessageAck>(), me_id(),
                                outbox_conditions(), now);
      }
      return {};
    case T::Ack:
      // A plain acknowledgement carries no message data, hence the null pointer where the arm
      // above passes its body.
      if (pending && pending->kind == PendingRequest::Kind::Outbox) {
        return outbox.apply_ack(context(), *pending, nullptr, me_id(), outbox_conditions(), now);
      }
      if (pending && pending->kind == PendingRequest::Kind::ReadMark) {
        // The confirmation comes before the flush, and a failed one returns first, so no further
        // read marks are flushed after an error.
        if (auto r = read_marks.confirm_pending_read(context(), meta, *pending); !r) return r;
        flush_reads(now);
      }
      return {};
    case T::Presence:
      presence.apply_presence(context(),
                              std::span<const protocol::Presence>(frame.get<T::Presence>(), 1));
      return {};
    case T::PresenceList:
      presence.apply_presence(context(), frame.get<T::PresenceList>()->users);
      return {};
    case T::Typing:
      presence.apply_typing(context(), *frame.get<T::Typing>(), now);
      return {};
    case T::CallRinging:
      presence.incoming_call(context(), *frame.get<T::CallRinging>(), now);
      return {};
    case T::CallAnswered:
      presence.end_call(context(), *frame.get<T::CallAnswered>(),
                        PresenceAndCalls::CallEnd::Answered, me_id());
      return {};
    case T::CallDeclined:
      presence.end_call(context(), *frame.get<T::CallDeclined>(),
                        PresenceAndCalls::CallEnd::Declined, me_id());
      return {};
    case T::CallCancelled:
      presence.end_call(context(), *frame.get<T::CallCancelled>(),
                        PresenceAndCalls::CallEnd::Cancelled, me_id());
      return {};
    default:
      // An unknown frame type is logged and counts as success, so it does not surface to the
      // caller as an error.
      common::log_debug("frame not handled by this build", {{"t", std::string(frame.type_text())}});
      return {};
  }
}

}  // namespace tressavo::core::engine
