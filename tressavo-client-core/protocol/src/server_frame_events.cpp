/*
 * Maps the kinds of channel and user events between text and union alternative, and reads and
 * writes the event bodies through the shared codec. choose_kind turns a kind entry into an index,
 * or into no_kind with the reason in why. The two kind tables must keep the order of their unions'
 * alternatives, since the variant's index is used to look up the text.
 */
#include "tressavo/core/protocol/server_frame_events.hpp"

#include "tressavo/common/log.hpp"

namespace tressavo::core::protocol {

// Returns kinds.size() when no text matches, which callers must test before using it as an index.
std::size_t EventUnionRules::kind_index(std::span<const std::string_view> kinds,
                                        std::string_view t) {
  for (std::size_t k = 0; k < kinds.size(); ++k)
    if (wire::detail::same_text(kinds[k], t)) return k;
  return kinds.size();
}

// A "kind" entry's value: the kind's text, or {kind: nil} whose key names it as an enum key
// does (text, binary data or position). The first element of [kind, data]: that key form alone.
std::size_t EventUnionRules::choose_kind(std::span<const std::string_view> kinds,
                                         const wire::detail::TagValue& t, bool in_array,
                                         wire::DecodeError* why) {
  using wire::Kind;
  // Null here means a plain value outside the array form; only that one takes the text path below,
  // where a number or binary data names no kind.
  const wire::Head* key = in_array ? &t.value : t.unit_map ? &t.key : nullptr;
  std::size_t k = kinds.size();
  if (key) {
    if (key->kind == Kind::Str || key->kind == Kind::Bin)
      k = kind_index(kinds, key->bytes);
    else if (wire::detail::narrow_position(*key) && key->u < kinds.size())
      k = static_cast<std::size_t>(key->u);
  } else if (t.value.kind == Kind::Str) {
    k = kind_index(kinds, t.value.bytes);
  }
  // Not found and position out of range both leave k at kinds.size().
  if (k < kinds.size()) return k;
  *why = wire::invalid_type(t.value, "a known kind");
  return wire::detail::no_kind;
}

void log_dropped(std::string_view message, std::string_view kind, std::string_view error) {
  // A kind this client knows whose data did not read: the event arrives without its data.
  common::log_warn(message, {{"kind", std::string(kind)}, {"error", std::string(error)}});
}

// An UnknownKind carries its own text; for the rest the variant's index picks the table entry.
std::string_view channel_event_kind(const ChannelEventBody& b) {
  if (const auto* u = std::get_if<UnknownKind>(&b.value)) return u->kind;
  return CHANNEL_EVENT_KINDS[b.value.index()];
}

std::string_view user_event_kind(const UserEventBody& b) {
  if (const auto* u = std::get_if<UnknownKind>(&b.value)) return u->kind;
  return USER_EVENT_KINDS[b.value.index()];
}

wire::Result<ChannelEventBody> read_channel_event_body(wire::ContentRef value) {
  return wire::decode_content<ChannelEventBody>(value);
}

// For a value whose head has already been taken from r; h must be that head.
wire::Result<ChannelEventBody> read_channel_event_body(const wire::Head& h,
                                                       wire::MsgpackReader& r) {
  return wire::Codec<ChannelEventBody>::read(h, r);
}

wire::Result<UserEventBody> read_user_event_body(wire::ContentRef value) {
  return wire::decode_content<UserEventBody>(value);
}

wire::Result<UserEventBody> read_user_event_body(const wire::Head& h, wire::MsgpackReader& r) {
  return wire::Codec<UserEventBody>::read(h, r);
}

void write_channel_event_body(const ChannelEventBody& b, wire::MsgpackWriter& out) {
  write_body(CHANNEL_EVENT_KINDS, b, out);
}

void write_user_event_body(const UserEventBody& b, wire::MsgpackWriter& out) {
  write_body(USER_EVENT_KINDS, b, out);
}

}  // namespace tressavo::core::protocol
