/*
 * Decodes one incoming MessagePack message into a typed frame plus its request id.
 * decode_frame_message walks the outer map and keeps t as a view; on reaching d it hands the
 * reader to decode_server_frame, which looks the type up and calls the matching entry of kReaders.
 * That entry reads the payload record, checks it and puts it into the variant. One index runs
 * through it all: the type table, the kind tuple, the reader table and the variant's alternatives
 * must share the same order. A type that is not in the table becomes an UnknownFrame and no error.
 */
#include "tressavo/core/protocol/server_frame.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "tressavo/common/result.hpp"

namespace tressavo::core::protocol {
namespace {

using wire::Head;
using wire::Kind;
using wire::MsgpackReader;

constexpr std::size_t kTypeCount = ServerFrameKinds::size;

template <class L>
struct AsTuple;
template <class... Ks>
struct AsTuple<FrameKinds<Ks...>> {
  using type = std::tuple<Ks...>;
};
using KindTuple = AsTuple<ServerFrameKinds>::type;

std::optional<std::size_t> frame_type_index(std::string_view t) {
  // No type text is shorter than "ack" or longer than "session.revoked".
  if (t.size() < 3 || t.size() > 15) return std::nullopt;
  for (std::size_t k = 0; k < kTypeCount; ++k) {
    const auto& s = SERVER_FRAME_TYPES[k];
    if (s.size() == t.size() && std::memcmp(s.data(), t.data(), t.size()) == 0) return k;
  }
  return std::nullopt;
}

// A payload record's value. Binary data where the record stands is read as the array of its
// byte values, each an unsigned integer, and bytes beyond the record's fields are not looked at.
template <class P>
wire::Result<P> read_payload(MsgpackReader& r) {
  if constexpr (!wire::HasSchema<P>) {
    return wire::read_msgpack<P>(r);
  } else {
    // 0xc4 to 0xc6 are MessagePack's three binary heads; with anything else, or no bytes left, the
    // ordinary reader gives the value or the error. The remaining() test must come first, as
    // position() is dereferenced next.
    if (r.remaining() == 0 || *r.position() < 0xc4 || *r.position() > 0xc6)
      return wire::read_msgpack<P>(r);
    Head h;
    if (!r.head(h)) return wire::fail(r.error());
    constexpr std::size_t fields = std::decay_t<decltype(wire::schema_of<P>)>::size;
    // Two bytes 05 07 for a record of three fields give the array [5, 7]; five bytes would be cut
    // to three.
    const std::size_t n = std::min(h.bytes.size(), fields);
    wire::MsgpackWriter w;
    w.array(n);
    // The cast keeps bytes from 0x80 up from being sign-extended into huge numbers where char is
    // signed.
    for (std::size_t k = 0; k < n; ++k) w.uint(static_cast<std::uint8_t>(h.bytes[k]));
    w.end_array();
    const auto elements = w.take();
    // Passes on the depth that is left, so the second reader does not start with a fresh nesting
    // allowance.
    return wire::decode_msgpack<P>(elements, r.depth_left());
  }
}

// What a payload must hold beyond its record's reading.
wire::Status check_payload(const Welcome& w) {
  // An absent retention_months is accepted; 18, say, is refused although it reads as a number.
  if (auto m = w.limits.retention_months; m && *m != 6 && *m != 12 && *m != 24 && *m != 36)
    return wire::fail(
        wire::DecodeError::text_number("retention_months must be 6, 12, 24 or 36, not ", *m));
  return {};
}
template <class P>
wire::Status check_payload(const P&) {
  return {};
}

template <std::size_t I>
wire::Result<ServerFrame> read_kind(MsgpackReader& r) {
  using K = std::tuple_element_t<I, KindTuple>;
  auto p = TRY(read_payload<typename K::record>(r));
  TRY_VOID(check_payload(p));
  if constexpr (K::boxed) {
    return ServerFrame{ServerFrame::Value{std::in_place_index<I>,
                                          std::make_unique<typename K::record>(std::move(p))}};
  } else {
    return ServerFrame{ServerFrame::Value{std::in_place_index<I>, std::move(p)}};
  }
}

template <std::size_t... I>
constexpr auto reader_table(std::index_sequence<I...>) {
  return std::array<wire::Result<ServerFrame> (*)(MsgpackReader&), sizeof...(I)>{&read_kind<I>...};
}
constexpr auto kReaders = reader_table(std::make_index_sequence<kTypeCount>{});

std::unexpected<CodecError> decode_failure(const wire::DecodeError& e) {
  return std::unexpected(CodecError::decode(e.message()));
}

}  // namespace

// UnknownFrame has index kTypeCount, after the known types, so it must be answered before the
// table is indexed.
std::string_view ServerFrame::type_text() const {
  if (const auto* u = std::get_if<UnknownFrame>(&value)) return u->type;
  return SERVER_FRAME_TYPES[value.index()];
}

wire::Result<ServerFrame> decode_server_frame(std::string_view t, MsgpackReader& r) {
  auto index = frame_type_index(t);
  if (!index) {
    // The unread payload still has to be passed over, or the caller would take its bytes for the
    // next key.
    TRY_VOID(r.skip());
    return ServerFrame{
        ServerFrame::Value{std::in_place_index<kTypeCount>, UnknownFrame{std::string(t)}}};
  }
  return kReaders[*index](r);
}

common::Result<IncomingFrame, CodecError> decode_frame_message(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() > FRAME_MAX_BYTES)
    return std::unexpected(CodecError::frame_too_large(bytes.size(), FRAME_MAX_BYTES));
  MsgpackReader r(bytes, wire::MSGPACK_DEFAULT_BUDGET);
  Head h;
  if (!r.head(h)) return decode_failure(r.error());
  if (h.kind != Kind::Map) return decode_failure(wire::invalid_type(h, "a frame {t, r?, d}"));

  std::optional<std::string_view> t;
  std::optional<std::uint32_t> request;
  std::optional<ServerFrame> frame;
  for (std::uint32_t e = 0; e < h.count; ++e) {
    Head key;
    if (!r.head(key)) return decode_failure(r.error());
    int which = -1;  // 0 t, 1 r, 2 d, -1 no field
    switch (key.kind) {
      case Kind::Str:
      case Kind::Bin:
        // find gives npos for another letter, which becomes -1 as an int, so a one-byte unknown
        // key is skipped like a longer one.
        if (key.bytes.size() == 1) which = std::string_view("trd").find(key.bytes[0]);
        break;
      case Kind::Uint:
        // Keys may also be field positions: 0, 1 and 2 stand for t, r and d.
        if (key.u <= 2) which = static_cast<int>(key.u);
        break;
      default:
        return decode_failure(wire::invalid_type(key, "field identifier"));
    }
    if (which == 0) {
      if (t) return decode_failure(wire::duplicate_field("t"));
      Head v;
      if (!r.head(v)) return decode_failure(r.error());
      if ((v.kind != Kind::Str && v.kind != Kind::Bin) || !wire::valid_utf8(v.bytes))
        return decode_failure(wire::invalid_type(v, "a string"));
      t = v.bytes;  // a view into the message: no copy
    } else if (which == 1) {
      if (request) return decode_failure(wire::duplicate_field("r"));
      Head v;
      if (!r.head(v)) return decode_failure(r.error());
      constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
      if (v.kind == Kind::Uint) {
        // Zero is refused because IncomingFrame uses 0 for a message without r.
        if (v.u == 0 || v.u > max) return decode_failure(wire::invalid_value(v, "a nonzero u32"));
        request = static_cast<std::uint32_t>(v.u);
      } else if (v.kind == Kind::Int) {
        if (v.i <= 0 || static_cast<std::uint64_t>(v.i) > max)
          return decode_failure(wire::invalid_value(v, "a nonzero u32"));
        request = static_cast<std::uint32_t>(v.i);
      } else {
        return decode_failure(wire::invalid_type(v, "a nonzero u32"));
      }
    } else if (which == 2) {
      if (frame) return decode_failure(wire::duplicate_field("d"));
      // The payload's type is known only through t, so t has to come before d in the map; r may
      // stand anywhere.
      if (!t) return decode_failure("`d` before `t`");
      auto f = decode_server_frame(*t, r);
      if (!f) return decode_failure(f.error());
      frame = std::move(*f);
    } else {
      auto s = r.skip();
      if (!s) return decode_failure(s.error());
    }
  }
  r.leave();
  if (!t) return decode_failure(wire::missing_field("t"));
  if (!frame) return decode_failure(wire::missing_field("d"));
  // The map must fill the message: bytes after it are an error, even when the frame itself was
  // read.
  if (!r.at_end()) return std::unexpected(CodecError::trailing_bytes(r.remaining()));
  return IncomingFrame{std::move(*frame), request.value_or(0)};
}

}  // namespace tressavo::core::protocol
