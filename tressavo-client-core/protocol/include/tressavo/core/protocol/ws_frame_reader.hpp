#pragma once
// Incremental reader of server frames: bytes in, complete messages out, every limit checked
// before a payload byte is kept. It never reads ahead of the message it hands on, so a caller
// that waits until the message is delivered gets backpressure for free.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/core/protocol/ws_error.hpp"
#include "tressavo/core/protocol/ws_frame.hpp"

namespace tressavo::core::protocol {

using WsReadResult = common::Result<WsMessage, WsError>;

class WsFrameReader {
 public:
  struct Step {
    std::size_t consumed = 0;
    // A message, or the error that ends the reader.
    std::optional<WsReadResult> event;
  };

  // Consumes input up to the end of the next message (or error), or all of it.
  Step feed(std::span<const std::uint8_t> input);

  // The error for an end of stream in the current state.
  WsError end_of_stream() const;

  // True after a close message or an error: the reader takes no more bytes.
  bool finished() const { return finished_; }

 private:
  enum class State { Head, ExtendedLength, Payload };
  enum class Sink { Message, Control, Skip };

  std::optional<WsReadResult> start_frame();
  std::optional<WsReadResult> finish_frame();
  std::optional<WsReadResult> fail(WsError e);

  State state_ = State::Head;
  std::uint8_t head_[2] = {0, 0};
  std::uint8_t ext_[8] = {};
  std::size_t have_ = 0;  // bytes of head_ or ext_ collected
  std::size_t ext_need_ = 0;
  std::uint64_t remaining_ = 0;
  bool fin_ = false;
  std::uint8_t opcode_ = 0;
  Sink sink_ = Sink::Skip;
  bool in_progress_ = false;
  std::vector<std::uint8_t> message_;
  std::vector<std::uint8_t> control_;
  bool finished_ = false;
};

}  // namespace tressavo::core::protocol
