/*
 * Turns one client operation into the MessagePack bytes of a frame: a map of type text, optional
 * request id and data. encode_client_op writes the outer map and visits the operation's variant
 * with PayloadWriter, which writes the data. A map states its entry count before its entries, so
 * the count and the fields written after it must agree; optional fields are left out when empty
 * and counted by present. Errors are looked at once at the end, when the writer's failure state
 * and the total size are tested.
 */
#include "tressavo/core/protocol/client_op.hpp"

#include <array>
#include <ostream>
#include <type_traits>

#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::protocol {
namespace {

using wire::MsgpackWriter;

// Indexed by the variant's index, so the texts must stand in the order of the alternatives in
// ClientOp::Value; two swapped texts would still compile and send the wrong type. The last slot
// belongs to Other, which client_op_type answers before it gets here.
constexpr std::array<std::string_view, std::variant_size_v<ClientOp::Value>> kTypes = {
    "hello",
    "auth.refresh",
    "channels.warm",
    "channel.events_since",
    "msg.send",
    "msg.edit",
    "msg.delete",
    "reaction.add",
    "reaction.remove",
    "read",
    "typing",
    "presence.sub",
    "call.ring",
    "call.answer",
    "call.decline",
    "call.cancel",
    "ping",
    "pong",
    ""};

template <class T>
void field(MsgpackWriter& w, std::string_view key, const T& v) {
  w.key(key);
  wire::write_value(v, w);
}

// An empty optional writes neither key nor value, so the enclosing map must count it through
// present.
template <class T>
void field(MsgpackWriter& w, std::string_view key, const std::optional<T>& v) {
  if (v) field(w, key, *v);
}

// Adds one for each optional that holds a value. A MsgSend with attachments but no thread_root_seq
// gives 1, so its map is opened with 3 + 1 = 4 entries.
template <class... T>
std::size_t present(const std::optional<T>&... v) {
  return (std::size_t{0} + ... + (v.has_value() ? 1 : 0));
}

// {channel, seq, emoji} of both reaction operations.
template <class R>
void encode_frame_reaction_data(MsgpackWriter& w, const R& r) {
  w.map(3);
  field(w, "channel", r.channel);
  field(w, "seq", r.seq);
  field(w, "emoji", r.emoji);
}

// {channel, call_id} of "call.answer" and "call.cancel".
template <class C>
void encode_frame_call_data(MsgpackWriter& w, const C& c) {
  w.map(2);
  field(w, "channel", c.channel);
  field(w, "call_id", c.call_id);
}

// Operations without data still get a map, since encode_client_op has already counted and written
// the "d" key.
void encode_frame_empty_data(MsgpackWriter& w) { w.map(0); }

struct PayloadWriter {
  MsgpackWriter& w;

  void operator()(const ClientOp::Hello& h) const {
    w.map(5);
    // The session is wrapped and has to be unwrapped with expose(), so it is written directly and
    // not through field.
    w.key("session");
    w.str(h.session.expose());
    field(w, "device_id", h.device_id);
    field(w, "user_seq", h.user_seq);
    field(w, "client_version", h.client_version);
    field(w, "capabilities", h.capabilities);
  }
  void operator()(const ClientOp::AuthRefresh& a) const {
    w.map(1);
    w.key("token");
    w.str(a.token.expose());
  }
  void operator()(const ClientOp::ChannelsWarm& c) const {
    w.map(1);
    field(w, "ids", c.ids);
  }
  void operator()(const ClientOp::ChannelEventsSince& c) const {
    w.map(2 + present(c.limit));
    field(w, "channel", c.channel);
    field(w, "seq", c.seq);
    field(w, "limit", c.limit);
  }
  void operator()(const ClientOp::MsgSend& m) const {
    w.map(3 + present(m.thread_root_seq, m.attachments));
    field(w, "channel", m.channel);
    field(w, "client_msg_id", m.client_msg_id);
    field(w, "body", m.body);
    field(w, "thread_root_seq", m.thread_root_seq);
    field(w, "attachments", m.attachments);
  }
  void operator()(const ClientOp::MsgEdit& m) const {
    w.map(3 + present(m.attachments));
    field(w, "channel", m.channel);
    field(w, "seq", m.seq);
    field(w, "body", m.body);
    field(w, "attachments", m.attachments);
  }
  void operator()(const ClientOp::MsgDelete& m) const {
    w.map(2);
    field(w, "channel", m.channel);
    field(w, "seq", m.seq);
  }
  void operator()(const ClientOp::ReactionAdd& r) const { encode_frame_reaction_data(w, r); }
  void operator()(const ClientOp::ReactionRemove& r) const { encode_frame_reaction_data(w, r); }
  // Read goes through its own wire encoding, which has to supply the whole value, map head
  // included.
  void operator()(const ClientOp::Read& r) const { wire::write_value(r, w); }
  void operator()(const ClientOp::Typing& t) const {
    w.map(1 + present(t.thread_root_seq));
    field(w, "channel", t.channel);
    field(w, "thread_root_seq", t.thread_root_seq);
  }
  void operator()(const ClientOp::PresenceSub& p) const {
    w.map(1);
    field(w, "users", p.users);
  }
  void operator()(const ClientOp::CallRing& c) const {
    w.map(3);
    field(w, "channel", c.channel);
    field(w, "call_id", c.call_id);
    field(w, "url", c.url);
  }
  void operator()(const ClientOp::CallAnswer& c) const { encode_frame_call_data(w, c); }
  void operator()(const ClientOp::CallDecline& c) const {
    w.map(2 + present(c.reply));
    field(w, "channel", c.channel);
    field(w, "call_id", c.call_id);
    field(w, "reply", c.reply);
  }
  void operator()(const ClientOp::CallCancel& c) const { encode_frame_call_data(w, c); }
  void operator()(const ClientOp::Ping&) const { encode_frame_empty_data(w); }
  void operator()(const ClientOp::Pong&) const { encode_frame_empty_data(w); }
  void operator()(const ClientOp::Other&) const { encode_frame_empty_data(w); }
};

}  // namespace

std::string_view client_op_type(const ClientOp& op) {
  if (const auto* o = std::get_if<ClientOp::Other>(&op.value)) return o->type;
  return kTypes[op.value.index()];
}

// A request_id of 0 means that no id is sent: the map then has 2 entries, t and d, and otherwise
// 3.
common::Result<std::vector<std::uint8_t>, CodecError> encode_client_op(const ClientOp& op,
                                                                       std::uint32_t request_id) {
  MsgpackWriter w;  // starts with room for 128 bytes
  w.map(request_id != 0 ? 3 : 2);
  w.key("t");
  w.str(client_op_type(op));
  if (request_id != 0) {
    w.key("r");
    w.uint(request_id);
  }
  w.key("d");
  std::visit(PayloadWriter{w}, op.value);
  if (w.failed()) return std::unexpected(CodecError::encode("a length does not fit MessagePack"));
  // A frame of exactly FRAME_MAX_BYTES still passes.
  if (w.bytes().size() > FRAME_MAX_BYTES)
    return std::unexpected(CodecError::frame_too_large(w.bytes().size(), FRAME_MAX_BYTES));
  return w.take();
}

// Prints the type alone, so session, token and message text do not reach the stream.
std::ostream& operator<<(std::ostream& os, const ClientOp& op) {
  return os << "ClientOp(" << client_op_type(op) << ")";
}

}  // namespace tressavo::core::protocol
