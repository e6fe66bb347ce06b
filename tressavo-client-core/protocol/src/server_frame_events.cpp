#include "tressavo/core/protocol/server_frame_events.hpp"

#include <array>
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
  return std::unexpected(wire::invalid_type(k.head(), "a field name or position"));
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

wire::Result<ChannelEventBody> wire_read(wire::Tag<ChannelEventBody>, wire::ContentRef value) {
  return read_body<ChannelEventBody>(CHANNEL_EVENT_KINDS, "ChannelEventBody",
                                     "channel event data dropped", value);
}

wire::Result<UserEventBody> wire_read(wire::Tag<UserEventBody>, wire::ContentRef value) {
  return read_body<UserEventBody>(USER_EVENT_KINDS, "UserEventBody", "user event data dropped",
                                  value);
}

void write_channel_event_body(const ChannelEventBody& b, wire::MsgpackWriter& out) {
  write_body(CHANNEL_EVENT_KINDS, b, out);
}

void write_user_event_body(const UserEventBody& b, wire::MsgpackWriter& out) {
  write_body(USER_EVENT_KINDS, b, out);
}

}  // namespace tressavo::core
