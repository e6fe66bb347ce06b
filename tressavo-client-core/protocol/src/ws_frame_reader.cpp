/*
 * Takes the server's WebSocket byte stream in pieces of any size and gives back whole messages,
 * pings, closes or an error. feed moves through head, optional extended length and payload;
 * start_frame checks a frame before its payload is kept, and finish_frame turns the collected
 * bytes into an event. Fragments gather in message_ and control payloads in control_, so a ping
 * between two fragments leaves the message intact. After a close or an error finished_ is set and
 * feed consumes nothing more.
 */
#include "tressavo/core/protocol/ws_frame_reader.hpp"

#include <algorithm>

namespace tressavo::core::protocol {

std::optional<WsReadResult> WsFrameReader::fail(WsError e) {
  finished_ = true;
  message_.clear();
  control_.clear();
  return WsReadResult(std::unexpected(std::move(e)));
}

// Stops after one event at the latest, so the caller must call again with the input from
// step.consumed on. 82 03 01 02 03 gives one Binary message of three bytes with consumed at 5.
WsFrameReader::Step WsFrameReader::feed(std::span<const std::uint8_t> input) {
  Step step;
  while (!finished_ && !step.event) {
    // Comes before the test for used-up input, so that an empty payload, or one that ends with the
    // input, finishes its frame at once.
    if (state_ == State::Payload && remaining_ == 0) {
      step.event = finish_frame();
      continue;
    }
    if (step.consumed == input.size()) break;
    const auto rest = input.subspan(step.consumed);
    switch (state_) {
      case State::Head: {
        head_[have_++] = rest[0];
        step.consumed += 1;
        if (have_ == 2) step.event = start_frame();
        break;
      }
      case State::ExtendedLength: {
        const std::size_t take = std::min(ext_need_ - have_, rest.size());
        std::copy_n(rest.begin(), take, ext_ + have_);
        have_ += take;
        step.consumed += take;
        if (have_ == ext_need_) {
          remaining_ = 0;
          // The length is big-endian: 01 00 gives 256.
          for (std::size_t i = 0; i < ext_need_; ++i) remaining_ = (remaining_ << 8) | ext_[i];
          step.event = start_frame();
        }
        break;
      }
      case State::Payload: {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
        const auto bytes = rest.first(take);
        if (sink_ == Sink::Message) {
          message_.insert(message_.end(), bytes.begin(), bytes.end());
        } else if (sink_ == Sink::Control) {
          control_.insert(control_.end(), bytes.begin(), bytes.end());
        }
        remaining_ -= take;
        step.consumed += take;
        break;
      }
    }
  }
  return step;
}

// Called once the head (and any extended length) is known; checks every limit before a payload
// byte is kept.
std::optional<WsReadResult> WsFrameReader::start_frame() {
  // For an extended length this method runs twice, and the second call, from ExtendedLength, must
  // not repeat the head checks.
  if (state_ == State::Head) {
    if (head_[0] & 0x70) return fail(WsError::protocol("websocket: reserved bits set"));
    if (head_[1] & 0x80) {
      return fail(WsError::protocol("websocket: server frames must not be masked"));
    }
    fin_ = (head_[0] & 0x80) != 0;
    opcode_ = head_[0] & 0x0F;
    const std::uint8_t len7 = head_[1] & 0x7F;
    have_ = 0;
    if (len7 == 126 || len7 == 127) {
      ext_need_ = len7 == 126 ? 2 : 8;
      state_ = State::ExtendedLength;
      return std::nullopt;
    }
    remaining_ = len7;
  }
  have_ = 0;
  // Written so that no declared length can overflow the sum.
  if (remaining_ > ws_max_message - message_.size()) {
    return fail(WsError::protocol("websocket: message too large"));
  }
  if (opcode_ >= 8 && (remaining_ > ws_max_control_payload || !fin_)) {
    return fail(WsError::protocol("websocket: illegal control frame"));
  }
  // A continuation needs an open message and a binary frame needs none; the rest is settled by
  // finish_frame.
  const bool data_frame = (opcode_ == 0 && in_progress_) || (opcode_ == 2 && !in_progress_);
  if (data_frame) {
    sink_ = Sink::Message;
    message_.reserve(message_.size() + static_cast<std::size_t>(remaining_));
  } else if (opcode_ == 8 || opcode_ == 9) {
    sink_ = Sink::Control;
    control_.clear();
  } else {
    // Pongs, and frames refused once their payload has passed.
    sink_ = Sink::Skip;
  }
  state_ = State::Payload;
  return std::nullopt;
}

std::optional<WsReadResult> WsFrameReader::finish_frame() {
  state_ = State::Head;
  have_ = 0;
  switch (opcode_) {
    case 0:
    case 2: {
      if ((opcode_ == 0) != in_progress_) {
        return fail(WsError::protocol("websocket: unexpected opcode"));
      }
      if (!fin_) {
        in_progress_ = true;
        return std::nullopt;
      }
      in_progress_ = false;
      std::optional<WsReadResult> out(std::in_place, std::in_place,
                                      WsMessage::Binary{std::move(message_)});
      // start_frame counts message_.size() against the limit, so the next message must begin
      // empty.
      message_ = {};
      return out;
    }
    case 1:
      return fail(WsError::protocol("websocket: text frame"));
    case 8: {
      std::uint16_t code = ws_close_no_status;
      // Bytes 03 E8 give 1000; a reason text after them is dropped, and a shorter payload leaves
      // ws_close_no_status.
      if (control_.size() >= 2) code = static_cast<std::uint16_t>((control_[0] << 8) | control_[1]);
      finished_ = true;
      return std::optional<WsReadResult>(std::in_place, std::in_place, WsMessage::Close{code});
    }
    case 9: {
      std::optional<WsReadResult> out(std::in_place, std::in_place,
                                      WsMessage::Ping{std::move(control_)});
      control_ = {};
      return out;
    }
    case 10:
      // A pong gives no event; feed goes on with the next frame.
      return std::nullopt;
    default:
      return fail(WsError::protocol("websocket: unexpected opcode"));
  }
}

// The kind is network in both cases; state_ only picks the wording.
WsError WsFrameReader::end_of_stream() const {
  if (state_ == State::ExtendedLength) return WsError::network("websocket: unexpected end of file");
  return WsError::network("websocket: early eof");
}

}  // namespace tressavo::core::protocol
