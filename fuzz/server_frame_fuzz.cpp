// The live session's frame decoder on arbitrary bytes: it must fail cleanly or give a frame;
// a decoded frame's type text must be the one the variant stands for. The same bytes taken as
// an event body: reading it in place from the frame's reader must give exactly what reading its
// buffered copy gives (the same body and the reader at the same place, or both fail). The data
// records inside are read there by the record reader under the event rules, so this is also its
// check against the buffered reading. A frame's "d" value is also read as its type's record, and
// the whole input as an event body, from the value's head and through read_value, under the
// default nesting budget and one taken from the last byte (source_agree.hpp).
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>

#include "source_agree.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/model/content.hpp"
#include "tressavo/core/protocol/server_frame.hpp"

namespace core = tressavo::core;
namespace wire = tressavo::core::wire;

namespace {
template <class... T>
struct Types {};

// The record of each frame type, in the order of SERVER_FRAME_TYPES.
using FrameRecords =
    Types<core::protocol::Welcome, core::protocol::UserEvents, core::protocol::ResyncRequired,
          core::protocol::ChannelsState, core::protocol::ChannelEvents,
          core::protocol::ChannelEvent, core::protocol::ChannelBump, core::protocol::UserEvent,
          core::protocol::MessageAck, core::protocol::Ack, core::protocol::Presence,
          core::protocol::PresenceList, core::protocol::Typing, core::protocol::CallRinging,
          core::protocol::CallUpdate, core::protocol::CallUpdate, core::protocol::CallUpdate,
          core::protocol::AuthRefreshed, core::protocol::Empty, core::protocol::SessionRevoked,
          core::protocol::Moved, core::protocol::Empty, core::protocol::Empty,
          core::model::ErrorBody>;

template <class... T>
void check_record(Types<T...>, std::size_t index, std::span<const std::uint8_t> data) {
  std::size_t k = 0;
  (void)((k++ == index ? (source_agree::check_budgets<T, false>(data), true) : false) || ...);
}

// The known type of a frame {t, d, ...} and the bytes from its "d" value on.
void check_frame_data(std::span<const std::uint8_t> bytes) {
  wire::MsgpackReader r(bytes);
  wire::Head h;
  if (!r.head(h) || h.kind != wire::Kind::Map) return;
  std::optional<std::size_t> type;
  const std::uint8_t* data = nullptr;
  for (std::uint32_t e = 0; e < h.count; ++e) {
    wire::Head k;
    if (!r.head(k)) return;
    if (k.kind == wire::Kind::Str && k.bytes == "t") {
      wire::Head v;
      if (!r.head(v) || v.kind != wire::Kind::Str) return;
      for (std::size_t i = 0; i < std::size(core::protocol::SERVER_FRAME_TYPES); ++i)
        if (core::protocol::SERVER_FRAME_TYPES[i] == v.bytes) type = i;
      continue;
    }
    if (k.kind == wire::Kind::Str && k.bytes == "d") data = r.position();
    if (!r.skip()) return;
  }
  if (type && data)
    check_record(FrameRecords{}, *type,
                 std::span(data, static_cast<std::size_t>(bytes.data() + bytes.size() - data)));
}

template <class Body>
void in_place_matches_buffered(std::span<const std::uint8_t> bytes,
                               wire::Result<Body> (*in_place)(const wire::Head&,
                                                              wire::MsgpackReader&),
                               wire::Result<Body> (*buffered)(wire::ContentRef), unsigned budget) {
  wire::MsgpackReader r(bytes, budget);
  wire::Head h;
  if (!r.head(h)) return;
  auto a = in_place(h, r);

  wire::MsgpackReader copy(bytes, budget);
  auto c = wire::buffer_msgpack(copy);
  wire::Result<Body> b = wire::fail("not buffered");
  if (c) b = buffered(c->root());

  if (a.has_value() != b.has_value()) std::abort();
  if (a && (!(*a == *b) || r.position() != copy.position())) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool silenced = (tressavo::common::set_log_sink(&source_agree::counting_sink), true);
  (void)silenced;
  std::span<const std::uint8_t> bytes(data, size);
  for (unsigned budget : {wire::MSGPACK_DEFAULT_BUDGET, size ? data[size - 1] % 34u : 0u}) {
    in_place_matches_buffered<core::protocol::ChannelEventBody>(
        bytes, &core::protocol::read_channel_event_body, &core::protocol::read_channel_event_body,
        budget);
    in_place_matches_buffered<core::protocol::UserEventBody>(
        bytes, &core::protocol::read_user_event_body, &core::protocol::read_user_event_body,
        budget);
  }

  source_agree::check_budgets<core::protocol::ChannelEventBody, false>(bytes);
  source_agree::check_budgets<core::protocol::UserEventBody, false>(bytes);
  check_frame_data(bytes);

  auto f = core::protocol::decode_frame_message(bytes);
  if (!f) {
    if (f.error().text().empty()) std::abort();
    return 0;
  }
  auto type = f->frame.type();
  if (type != core::protocol::ServerFrameType::Unknown &&
      f->frame.type_text() != core::protocol::SERVER_FRAME_TYPES[static_cast<std::size_t>(type)])
    std::abort();
  return 0;
}
