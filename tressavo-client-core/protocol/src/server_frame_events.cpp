#include "tressavo/core/protocol/server_frame_events.hpp"

#include <array>
#include <cstring>
#include <deque>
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
    if (kinds[k] == t) return k;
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

template <class Body, std::size_t I>
wire::Result<Body> data_as(const ContentRef& data) {
  using D = std::variant_alternative_t<I, typename Body::Value>;
  auto d = wire::decode_content<D>(data);
  if (!d) return std::unexpected(std::move(d).error());
  return Body{typename Body::Value{std::in_place_index<I>, std::move(*d)}};
}

template <class Body, std::size_t... I>
constexpr auto data_readers(std::index_sequence<I...>) {
  return std::array<wire::Result<Body> (*)(const ContentRef&), sizeof...(I)>{&data_as<Body, I>...};
}

template <class Body>
wire::Result<Body> read_known(std::span<const std::string_view> kinds, const ContentRef& value) {
  static constexpr auto readers =
      data_readers<Body>(std::make_index_sequence<std::variant_size_v<typename Body::Value> - 1>{});
  std::optional<std::size_t> kind;
  std::optional<ContentRef> data;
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
  return readers[*kind](*data);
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

// A source over the frame's reader that applies the rules of buffered content (narrow position
// keys, no identifiers as arrays of integers, every string checked to be UTF-8, hand-written
// codecs given a buffered copy), so that reading a body in place gives what buffering it first
// would.
// Keys and most texts are ASCII: checked eight bytes at a time before the full UTF-8 check.
[[gnu::always_inline]] inline bool ascii(std::string_view s) {
  std::size_t k = 0;
  for (; k + 8 <= s.size(); k += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + k, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; k < s.size(); ++k)
    if (static_cast<unsigned char>(s[k]) >= 0x80) return false;
  return true;
}

class BufferedRules {
 public:
  static constexpr bool msgpack_origin = true;
  static constexpr bool narrow_keys = true;
  static constexpr bool direct = false;

  explicit BufferedRules(wire::MsgpackReader& r) : r_(r) {}
  // The bytes underneath, for the fixed forms every rule set takes alike.
  wire::MsgpackReader& raw() { return r_; }

  [[gnu::always_inline]] bool head(wire::Head& h) {
    if (!r_.head(h)) {
      own_ = false;
      return false;
    }
    if (h.kind == Kind::Str && !ascii(h.bytes) && !wire::valid_utf8(h.bytes)) {
      set_error(wire::DecodeError{"invalid UTF-8 in a string"});
      return false;
    }
    return true;
  }
  wire::Result<wire::Head> next() {
    wire::Head h;
    if (!head(h)) return wire::fail(error());
    return h;
  }
  const char* error() const { return own_ ? err_.c_str() : r_.error(); }
  void set_error(wire::DecodeError e) {
    err_ = std::move(e.message);
    own_ = true;
  }
  void leave() { r_.leave(); }
  // Skips one value, checking its strings as buffering would.
  wire::Status skip() {
    wire::Head h;
    if (!head(h)) return wire::fail(error());
    if (h.kind != Kind::Array && h.kind != Kind::Map) return {};
    std::vector<std::uint64_t> open{h.kind == Kind::Map ? 2ULL * h.count : h.count};
    for (;;) {
      while (!open.empty() && open.back() == 0) {
        open.pop_back();
        r_.leave();
      }
      if (open.empty()) return {};
      --open.back();
      if (!head(h)) return wire::fail(error());
      if (h.kind == Kind::Array || h.kind == Kind::Map)
        open.push_back(h.kind == Kind::Map ? 2ULL * h.count : h.count);
    }
  }
  // Hand-written codecs read buffered content; a value that does not buffer becomes one that no
  // codec accepts, which sends the body to the buffered reading for its real error.
  ContentRef take(const wire::Head& h) {
    auto c = wire::buffer_msgpack(r_, h);
    if (c) {
      kept_.push_back(std::move(*c));
    } else {
      wire::ContentBuilder b;
      b.ext(0, "");
      kept_.push_back(b.finish());
    }
    return kept_.back().root();
  }

 private:
  wire::MsgpackReader& r_;
  std::string err_;
  bool own_ = false;
  std::deque<wire::Content> kept_;
};

template <class Body, std::size_t I>
std::optional<Body> data_in_place(BufferedRules& src) {
  using D = std::variant_alternative_t<I, typename Body::Value>;
  auto d = wire::read_value<D>(src);
  if (!d) return std::nullopt;
  return Body{typename Body::Value{std::in_place_index<I>, std::move(*d)}};
}

template <class Body, std::size_t... I>
constexpr auto in_place_readers(std::index_sequence<I...>) {
  return std::array<std::optional<Body> (*)(BufferedRules&), sizeof...(I)>{
      &data_in_place<Body, I>...};
}

// The common shape {kind: known text, data: ..., other keys}: read without a buffered copy.
// Anything else, and any failure, gives none; the caller then reads the body buffered.
template <class Body>
std::optional<Body> known_in_place(std::span<const std::string_view> kinds, const wire::Head& h,
                                   wire::MsgpackReader& r) {
  static constexpr auto readers = in_place_readers<Body>(
      std::make_index_sequence<std::variant_size_v<typename Body::Value> - 1>{});
  BufferedRules src(r);
  std::optional<std::size_t> kind;
  std::optional<Body> body;
  for (std::uint32_t e = 0; e < h.count; ++e) {
    wire::Head k;
    if (!src.head(k)) return std::nullopt;
    Key key = Key::Other;
    if (k.kind == Kind::Str || k.kind == Kind::Bin) {
      key = k.bytes == "kind" ? Key::Kind : k.bytes == "data" ? Key::Data : Key::Other;
    } else if (k.kind == Kind::Uint) {
      if (k.width == 2 || k.width == 4) return std::nullopt;
      key = k.u == 0 ? Key::Kind : k.u == 1 ? Key::Data : Key::Other;
    } else {
      return std::nullopt;
    }
    if (key == Key::Kind) {
      if (kind || body) return std::nullopt;  // repeated, or data first: the buffered reading
      wire::Head v;
      if (!src.head(v) || v.kind != Kind::Str) return std::nullopt;
      kind = by_name(kinds, v.bytes);
      if (!kind) return std::nullopt;
    } else if (key == Key::Data) {
      if (!kind || body) return std::nullopt;
      body = readers[*kind](src);
      if (!body) return std::nullopt;
    } else if (!src.skip()) {
      return std::nullopt;
    }
  }
  src.leave();
  return body;
}

template <class Body>
wire::Result<Body> read_body_from(std::span<const std::string_view> kinds,
                                  std::string_view union_name, std::string_view dropped_message,
                                  const wire::Head& h, wire::MsgpackReader& r) {
  if (h.kind == Kind::Map) {
    wire::MsgpackReader saved = r;
    if (auto body = known_in_place<Body>(kinds, h, r)) return std::move(*body);
    r = saved;
  }
  auto c = wire::buffer_msgpack(r, h);
  if (!c) return std::unexpected(std::move(c).error());
  return read_body<Body>(kinds, union_name, dropped_message, c->root());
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

wire::Result<UserEventBody> read_user_event_body(wire::ContentRef value) {
  return read_body<UserEventBody>(USER_EVENT_KINDS, "UserEventBody", "user event data dropped",
                                  value);
}

wire::Result<UserEventBody> read_user_event_body(const wire::Head& h, wire::MsgpackReader& r) {
  return read_body_from<UserEventBody>(USER_EVENT_KINDS, "UserEventBody", "user event data dropped",
                                       h, r);
}

void write_channel_event_body(const ChannelEventBody& b, wire::MsgpackWriter& out) {
  write_body(CHANNEL_EVENT_KINDS, b, out);
}

void write_user_event_body(const UserEventBody& b, wire::MsgpackWriter& out) {
  write_body(USER_EVENT_KINDS, b, out);
}

}  // namespace tressavo::core
