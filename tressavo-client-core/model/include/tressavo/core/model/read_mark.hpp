#pragma once
// The read mark the client reports: the read position in a channel or in one of its threads.
// It travels only as MessagePack (the live-session operation and the pending-read rows).
#include <cstdint>
#include <optional>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::model {

struct Read {
  common::Uuid channel;
  std::uint64_t seq = 0;                         // the last message that counts as read
  std::optional<std::uint64_t> thread_root_seq;  // present: the mark is for that thread
  bool unread = false;                           // true: moves the position back instead of forward
  bool operator==(const Read&) const = default;
};

constexpr auto wire_schema(wire::Tag<Read>) {
  using namespace wire::fields;
  return wire::record("Read", req("channel", &Read::channel), req("seq", &Read::seq),
                      opt("thread_root_seq", &Read::thread_root_seq),
                      flag("unread", &Read::unread));
}

// The read position that marking the message `seq` unread sets: the one just below it. There is
// nothing below the first message, so that position stays 0 instead of wrapping around to the
// largest sequence number (which would mark everything read).
constexpr std::uint64_t unread_position(std::uint64_t seq) { return seq == 0 ? 0 : seq - 1; }

}  // namespace tressavo::core::model
