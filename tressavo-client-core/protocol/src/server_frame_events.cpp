#include "tressavo/core/protocol/server_frame_events.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "tressavo/common/log.hpp"

namespace tressavo::core {
namespace {

using wire::ContentRef;
using wire::Kind;

enum class Key { Kind, Data, Other };

// Keys as the records take them: names as text or binary, positions (0 kind, 1 data) in the
// unsigned forms buffered content allows; any other key fails the known reading.
wire::Result<Key> classify(const ContentRef& k) {
  if (k.kind() == Kind::Str || k.kind() == Kind::Bin) {
    if (k.bytes() == "kind") return Key::Kind;
    if (k.bytes() == "data") return Key::Data;
    return Key::Other;
  }
  if (k.kind() == Kind::Uint) {
    if (auto p = k.position()) return *p == 0 ? Key::Kind : *p == 1 ? Key::Data : Key::Other;
  }
  return std::unexpected(wire::invalid_type(k.head(), "field identifier"));
}

std::optional<std::size_t> by_name(std::span<const std::string_view> kinds, std::string_view t) {
  for (std::size_t k = 0; k < kinds.size(); ++k)
    if (wire::detail::same_text(kinds[k], t)) return k;
  return std::nullopt;
}

// A kind named the way an enum key is: text, binary or position.
std::optional<std::size_t> kind_as_key(std::span<const std::string_view> kinds,
                                       const ContentRef& v) {
  if (v.kind() == Kind::Str || v.kind() == Kind::Bin) return by_name(kinds, v.bytes());
  if (v.kind() == Kind::Uint) {
    if (auto p = v.position(); p && *p < kinds.size()) return static_cast<std::size_t>(*p);
  }
  return std::nullopt;
}

// The value of a "kind" entry: the kind's text, or {kind: nil}. Binary or a position given as
// the plain value do not name a kind.
std::optional<std::size_t> kind_value(std::span<const std::string_view> kinds,
                                      const ContentRef& v) {
  if (v.kind() == Kind::Str) return by_name(kinds, v.bytes());
  if (v.is_map() && v.size() == 1) {
    auto [key, val] = *v.entries().begin();
    if (!val.is_nil()) return std::nullopt;
    return kind_as_key(kinds, key);
  }
  return std::nullopt;
}

// Event data reads plain enums by their text alone (binary or a number given as the value fails);
// a copy set aside because its "data" came before its "kind" also takes {name: {}} for
// {name: nil}, which the reading in place refuses.
// One reader type for both, so the data records' readers are built once.
class EventContentRules : public wire::ContentReader {
 public:
  static constexpr bool enum_text_only = true;
  EventContentRules(const ContentRef& start, bool set_aside)
      : wire::ContentReader(start), set_aside_(set_aside) {}
  bool enum_empty_map_unit() const { return set_aside_; }

 private:
  bool set_aside_;
};

template <class Body, std::size_t I>
wire::Result<Body> data_as(const ContentRef& data, bool set_aside) {
  using D = std::variant_alternative_t<I, typename Body::Value>;
  EventContentRules src(data, set_aside);
  auto d = wire::read_value<D>(src);
  if (!d) return std::unexpected(std::move(d).error());
  return Body{typename Body::Value{std::in_place_index<I>, std::move(*d)}};
}

template <class Body, std::size_t... I>
constexpr auto data_readers(std::index_sequence<I...>) {
  return std::array<wire::Result<Body> (*)(const ContentRef&, bool), sizeof...(I)>{
      &data_as<Body, I>...};
}

template <class Body>
wire::Result<Body> read_known(std::span<const std::string_view> kinds, const ContentRef& value) {
  static constexpr auto readers =
      data_readers<Body>(std::make_index_sequence<std::variant_size_v<typename Body::Value> - 1>{});
  std::optional<std::size_t> kind;
  std::optional<ContentRef> data;
  bool data_first = false;
  if (value.is_map()) {
    std::optional<ContentRef> kind_ref;
    for (auto [k, v] : value.entries()) {
      auto key = classify(k);
      if (!key) return std::unexpected(std::move(key).error());
      if (*key == Key::Kind) {
        if (kind_ref) return std::unexpected(wire::duplicate_field("kind"));
        kind_ref = v;
      } else if (*key == Key::Data) {
        if (data) return std::unexpected(wire::duplicate_field("data"));
        data = v;
        data_first = !kind_ref;
      }
    }
    if (!kind_ref) return std::unexpected(wire::missing_field("kind"));
    kind = kind_value(kinds, *kind_ref);
    if (!kind) return std::unexpected(wire::invalid_type(kind_ref->head(), "a known kind"));
    if (!data) return std::unexpected(wire::missing_field("data"));
  } else if (value.is_array()) {
    if (value.size() != 2)
      return std::unexpected(wire::invalid_length(value.size(), "2 elements [kind, data]"));
    auto it = value.items().begin();
    auto k = *it;
    kind = kind_as_key(kinds, k);
    if (!kind) return std::unexpected(wire::invalid_type(k.head(), "a known kind"));
    data = *++it;
  } else {
    return std::unexpected(wire::invalid_type(value.head(), "an event body (map or array)"));
  }
  return readers[*kind](*data, data_first);
}

template <class Body>
wire::Result<Body> read_body(std::span<const std::string_view> kinds, std::string_view union_name,
                             std::string_view dropped_message, const ContentRef& value) {
  auto known = read_known<Body>(kinds, value);
  if (known) return known;
  auto unknown = model::read_unknown_kind(value);
  if (!unknown)
    return wire::fail("data did not match any variant of untagged enum " + std::string(union_name));
  if (by_name(kinds, unknown->kind)) {
    // A kind this client knows whose data did not read: the event arrives without its data.
    common::log_warn(dropped_message, {{"kind", unknown->kind}, {"error", known.error().message}});
  }
  constexpr std::size_t fallback = std::variant_size_v<typename Body::Value> - 1;
  return Body{typename Body::Value{std::in_place_index<fallback>, std::move(*unknown)}};
}

// The narrow reader's rules of buffered content (narrow position keys, no identifiers as arrays
// of integers, every string checked to be UTF-8) with the enum rules of event data, so that
// reading a body in place gives what buffering it first would. Hand-written codecs get a
// buffered copy through take(), or, where they read their common form from MessagePack bytes
// under these rules, the bytes through raw().
class BufferedRules : public model::NarrowMsgpackReader {
 public:
  // As event data read in place: plain enums by their text only, {name: {}} refused.
  static constexpr bool enum_text_only = true;
  static constexpr bool enum_empty_map_unit = false;

  explicit BufferedRules(wire::MsgpackReader& r) : model::NarrowMsgpackReader(r) {}

  // Hand-written codecs read buffered content; a value that does not buffer becomes one that no
  // codec accepts, which sends the body to the buffered reading for its real error.
  ContentRef take(const wire::Head& h) {
    auto c = wire::buffer_msgpack(raw(), h);
    if (c) {
      kept_.push_back(std::make_unique<wire::Content>(std::move(*c)));
    } else {
      wire::ContentBuilder b;
      b.ext(0, "");
      kept_.push_back(std::make_unique<wire::Content>(b.finish()));
    }
    return kept_.back()->root();
  }

 private:
  std::vector<std::unique_ptr<wire::Content>> kept_;  // alive while their values are read
};

// Reads the data of kind I straight into its alternative of `out`, which holds a default body:
// a body of the same kind is read into as it is.
template <class Body, std::size_t I>
bool data_in_place(BufferedRules& src, Body& out) {
  auto* d = std::get_if<I>(&out.value);
  if (!d) d = &out.value.template emplace<I>();
  return wire::detail::read_next_into(src, *d);
}

template <class Body, std::size_t... I>
constexpr auto in_place_readers(std::index_sequence<I...>) {
  return std::array<bool (*)(BufferedRules&, Body&), sizeof...(I)>{&data_in_place<Body, I>...};
}

// A key as the body's reading takes it, from the bytes. A text that names "kind" or "data" is
// ASCII; any other text key is checked as buffering checks it.
[[gnu::always_inline]] inline Key body_key(BufferedRules& src, bool& ok) {
  wire::MsgpackReader& r = src.raw();
  // The usual form first: a fixstr of four bytes.
  if (r.remaining() >= 5 && r.position()[0] == 0xa4) {
    const char* p = reinterpret_cast<const char*>(r.position()) + 1;
    Key key = std::memcmp(p, "kind", 4) == 0   ? Key::Kind
              : std::memcmp(p, "data", 4) == 0 ? Key::Data
                                               : Key::Other;
    if (key != Key::Other) {
      r.advance(5);
      ok = true;
      return key;
    }
  }
  wire::Head k(wire::no_init);
  ok = r.head(k);
  if (!ok) return Key::Other;
  if (k.kind == Kind::Str || k.kind == Kind::Bin) {
    if (k.bytes.size() == 4) {
      if (std::memcmp(k.bytes.data(), "kind", 4) == 0) return Key::Kind;
      if (std::memcmp(k.bytes.data(), "data", 4) == 0) return Key::Data;
    }
    ok = k.kind == Kind::Bin || wire::valid_text(k.bytes);
    return Key::Other;
  }
  // Positions only in the forms buffered content allows; other keys are for the buffered
  // reading to refuse.
  ok = k.kind == Kind::Uint && k.width != 2 && k.width != 4;
  if (!ok) return Key::Other;
  return k.u == 0 ? Key::Kind : k.u == 1 ? Key::Data : Key::Other;
}

// The common shape {kind: known text, data: ..., other keys}: read without a buffered copy.
// False for anything else and for any failure (`out` then holds a partial value); the caller
// then reads the body buffered.
template <class Body>
bool known_in_place(std::span<const std::string_view> kinds, const wire::Head& h,
                    BufferedRules& src, Body& out) {
  static constexpr auto readers = in_place_readers<Body>(
      std::make_index_sequence<std::variant_size_v<typename Body::Value> - 1>{});
  constexpr std::size_t none = std::variant_size_v<typename Body::Value>;
  std::size_t kind = none;
  bool data = false;
  for (std::uint32_t e = 0; e < h.count; ++e) {
    bool ok;
    Key key = body_key(src, ok);
    if (!ok) return false;
    if (key == Key::Kind) {
      if (kind != none || data) return false;  // repeated, or data first: the buffered reading
      // Only a known kind's text goes on, and those are ASCII: no check of other bytes needed.
      wire::Head v(wire::no_init);
      if (!src.raw().head(v) || v.kind != Kind::Str) return false;
      auto found = by_name(kinds, v.bytes);
      if (!found) return false;
      kind = *found;
    } else if (key == Key::Data) {
      if (kind == none || data) return false;
      if (!readers[kind](src, out)) return false;
      data = true;
    } else if (!src.skip()) {
      return false;
    }
  }
  if (!data) return false;
  src.leave();
  return true;
}

// The body whose head `h` was just read from `r`, into `out`; false with the error in `r`.
template <class Body>
bool read_body_into(std::span<const std::string_view> kinds, std::string_view union_name,
                    std::string_view dropped_message, const wire::Head& h, wire::MsgpackReader& r,
                    Body& out) {
  if (h.kind == Kind::Map) {
    // The try reads a reader of its own over the rest of the bytes, with the same nesting budget
    // left; `r` moves on only when it works out.
    wire::MsgpackReader rest(std::span(r.position(), r.remaining()), r.depth_left());
    BufferedRules src(rest);
    if (known_in_place<Body>(kinds, h, src, out)) {
      r.advance(r.remaining() - rest.remaining());
      r.leave();
      return true;
    }
  }
  auto c = wire::buffer_msgpack(r, h);
  if (!c) return wire::detail::refuse(r, std::move(c).error());
  auto b = read_body<Body>(kinds, union_name, dropped_message, c->root());
  if (!b) return wire::detail::refuse(r, std::move(b).error());
  out = std::move(*b);
  return true;
}

template <class Body>
wire::Result<Body> read_body_from(std::span<const std::string_view> kinds,
                                  std::string_view union_name, std::string_view dropped_message,
                                  const wire::Head& h, wire::MsgpackReader& r) {
  wire::Result<Body> out{std::in_place};
  if (!read_body_into(kinds, union_name, dropped_message, h, r, *out)) return wire::fail(r.error());
  return out;
}

template <class Body>
void write_body(std::span<const std::string_view> kinds, const Body& b, wire::MsgpackWriter& out) {
  constexpr std::size_t fallback = std::variant_size_v<typename Body::Value> - 1;
  if (b.value.index() == fallback) {
    out.map(1);
    out.key("kind");
    out.str(std::get<fallback>(b.value).kind);
    return;
  }
  out.map(2);
  out.key("kind");
  out.str(kinds[b.value.index()]);
  out.key("data");
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (!std::is_same_v<D, UnknownKind>) wire::write_value(d, out);
      },
      b.value);
}

}  // namespace

std::string_view channel_event_kind(const ChannelEventBody& b) {
  if (const auto* u = std::get_if<UnknownKind>(&b.value)) return u->kind;
  return CHANNEL_EVENT_KINDS[b.value.index()];
}

std::string_view user_event_kind(const UserEventBody& b) {
  if (const auto* u = std::get_if<UnknownKind>(&b.value)) return u->kind;
  return USER_EVENT_KINDS[b.value.index()];
}

wire::Result<ChannelEventBody> read_channel_event_body(wire::ContentRef value) {
  return read_body<ChannelEventBody>(CHANNEL_EVENT_KINDS, "ChannelEventBody",
                                     "channel event data dropped", value);
}

wire::Result<ChannelEventBody> read_channel_event_body(const wire::Head& h,
                                                       wire::MsgpackReader& r) {
  return read_body_from<ChannelEventBody>(CHANNEL_EVENT_KINDS, "ChannelEventBody",
                                          "channel event data dropped", h, r);
}

bool read_channel_event_body_into(const wire::Head& h, wire::MsgpackReader& r,
                                  ChannelEventBody& out) {
  return read_body_into<ChannelEventBody>(CHANNEL_EVENT_KINDS, "ChannelEventBody",
                                          "channel event data dropped", h, r, out);
}

wire::Result<UserEventBody> read_user_event_body(wire::ContentRef value) {
  return read_body<UserEventBody>(USER_EVENT_KINDS, "UserEventBody", "user event data dropped",
                                  value);
}

wire::Result<UserEventBody> read_user_event_body(const wire::Head& h, wire::MsgpackReader& r) {
  return read_body_from<UserEventBody>(USER_EVENT_KINDS, "UserEventBody", "user event data dropped",
                                       h, r);
}

bool read_user_event_body_into(const wire::Head& h, wire::MsgpackReader& r, UserEventBody& out) {
  return read_body_into<UserEventBody>(USER_EVENT_KINDS, "UserEventBody", "user event data dropped",
                                       h, r, out);
}

void write_channel_event_body(const ChannelEventBody& b, wire::MsgpackWriter& out) {
  write_body(CHANNEL_EVENT_KINDS, b, out);
}

void write_user_event_body(const UserEventBody& b, wire::MsgpackWriter& out) {
  write_body(USER_EVENT_KINDS, b, out);
}

}  // namespace tressavo::core
