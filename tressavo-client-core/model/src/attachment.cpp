#include "tressavo/core/model/attachment.hpp"

#include <array>
#include <cstring>
#include <optional>

#include "tressavo/common/log.hpp"

namespace tressavo::core::model {
namespace {

using wire::ContentRef;
using wire::Kind;

constexpr std::array<std::string_view, 6> kKinds = {"file", "call",   "event",
                                                    "mail", "unfurl", "card"};

enum class Key { Kind, Data, Other };

// Text keys and binary keys with the same bytes are names; an unsigned integer in the narrow
// forms is a position (0 "kind", 1 "data" when `data_position`); any other key fails.
wire::Result<Key> classify(const ContentRef& k, bool data_position) {
  if (k.kind() == Kind::Str || k.kind() == Kind::Bin) {
    if (k.bytes() == "kind") return Key::Kind;
    if (k.bytes() == "data") return Key::Data;
    return Key::Other;
  }
  if (k.kind() == Kind::Uint) {
    auto p = k.position();
    if (!p) return std::unexpected(wire::invalid_type(k.head(), "field identifier"));
    if (*p == 0) return Key::Kind;
    if (*p == 1 && data_position) return Key::Data;
    return Key::Other;
  }
  return std::unexpected(wire::invalid_type(k.head(), "field identifier"));
}

// A kind given as the single-key map of a unit variant ({"call": nil}): its key, else nothing.
std::optional<ContentRef> unit_variant_name(const ContentRef& v) {
  if (!v.is_map() || v.size() != 1) return std::nullopt;
  auto [k, value] = *v.entries().begin();
  if (!value.is_nil() || (k.kind() != Kind::Str && k.kind() != Kind::Bin)) return std::nullopt;
  return k;
}

wire::Result<std::size_t> read_kind(const ContentRef& given) {
  const ContentRef v = unit_variant_name(given).value_or(given);
  if (v.kind() == Kind::Str || v.kind() == Kind::Bin) {
    for (std::size_t k = 0; k < kKinds.size(); ++k)
      if (v.bytes() == kKinds[k]) return k;
    if (v.kind() == Kind::Str)
      return std::unexpected(wire::unknown_variant(v.bytes(), "an attachment kind"));
    return std::unexpected(wire::invalid_type(v.head(), "an attachment kind"));
  }
  if (v.kind() == Kind::Uint) {
    if (auto p = v.position(); p && *p < kKinds.size()) return static_cast<std::size_t>(*p);
  }
  return std::unexpected(wire::invalid_type(v.head(), "an attachment kind"));
}

template <std::size_t I>
wire::Result<Attachment> payload_as(const ContentRef& data) {
  using P = std::variant_alternative_t<I, Attachment::Value>;
  auto p = wire::decode_content<P>(data);
  if (!p) return std::unexpected(std::move(p).error());
  return Attachment{Attachment::Value{std::in_place_index<I>, std::move(*p)}};
}

wire::Result<Attachment> read_payload(std::size_t kind, const ContentRef& data) {
  switch (kind) {
    case 0:
      return payload_as<0>(data);
    case 1:
      return payload_as<1>(data);
    case 2:
      return payload_as<2>(data);
    case 3:
      return payload_as<3>(data);
    case 4:
      return payload_as<4>(data);
    default:
      return payload_as<5>(data);
  }
}

wire::Result<Attachment> read_known(const ContentRef& value) {
  std::optional<ContentRef> kind, data;
  if (value.is_map()) {
    for (auto [k, v] : value.entries()) {
      auto key = classify(k, true);
      if (!key) return std::unexpected(std::move(key).error());
      if (*key == Key::Kind) {
        if (kind) return std::unexpected(wire::duplicate_field("kind"));
        kind = v;
      } else if (*key == Key::Data) {
        if (data) return std::unexpected(wire::duplicate_field("data"));
        data = v;
      }
    }
    if (!kind) return std::unexpected(wire::missing_field("kind"));
  } else if (value.is_array()) {
    if (value.size() != 2)
      return std::unexpected(wire::invalid_length(value.size(), "2 elements [kind, data]"));
    auto it = value.items().begin();
    kind = *it;
    data = *++it;
  } else {
    return std::unexpected(wire::invalid_type(value.head(), "an attachment (map or array)"));
  }
  auto index = read_kind(*kind);
  if (!index) return std::unexpected(std::move(index).error());
  if (!data) return std::unexpected(wire::missing_field("data"));
  return read_payload(*index, *data);
}

// The position of a known kind's text, kKinds.size() for any other text.
std::size_t kind_index(std::string_view t) {
  auto is = [&](std::size_t k) { return std::memcmp(t.data(), kKinds[k].data(), t.size()) == 0; };
  switch (t.size()) {
    case 4:
      for (std::size_t k : {0, 1, 3, 5})
        if (is(k)) return k;
      break;
    case 5:
      if (is(2)) return 2;
      break;
    case 6:
      if (is(4)) return 4;
      break;
    default:
      break;
  }
  return kKinds.size();
}

template <std::size_t I>
bool payload_in_place(NarrowMsgpackReader& r, Attachment& out) {
  return wire::detail::read_next_into(r, out.value.template emplace<I>());
}

// The fixstr `name` (four bytes) at p.
bool fixstr4_at(const std::uint8_t* p, const char (&name)[5]) {
  return p[0] == 0xa4 && std::memcmp(p + 1, name, 4) == 0;
}

}  // namespace

bool read_attachment_in_place(NarrowMsgpackReader& r, const wire::Head& h, Attachment& out) {
  if (h.kind != Kind::Map || h.count != 2) return false;
  auto& raw = r.raw();
  // a4 "kind", fixstr kind text, a4 "data": matched on the bytes.
  const std::uint8_t* p = raw.position();
  const std::size_t left = raw.remaining();
  if (left < 6 || !fixstr4_at(p, "kind") || (p[5] & 0xe0) != 0xa0) return false;
  const std::size_t n = p[5] & 0x1f;
  if (left < 6 + n + 5 || !fixstr4_at(p + 6 + n, "data")) return false;
  const std::size_t index = kind_index({reinterpret_cast<const char*>(p + 6), n});
  if (index == kKinds.size()) return false;
  raw.advance(6 + n + 5);
  bool ok;
  switch (index) {
    case 0:
      ok = payload_in_place<0>(r, out);
      break;
    case 1:
      ok = payload_in_place<1>(r, out);
      break;
    case 2:
      ok = payload_in_place<2>(r, out);
      break;
    case 3:
      ok = payload_in_place<3>(r, out);
      break;
    case 4:
      ok = payload_in_place<4>(r, out);
      break;
    default:
      ok = payload_in_place<5>(r, out);
      break;
  }
  if (!ok) return false;
  r.leave();
  return true;
}

std::string_view attachment_kind(const Attachment& a) {
  if (const auto* u = std::get_if<UnknownKind>(&a.value)) return u->kind;
  return kKinds[a.value.index()];
}

wire::Result<UnknownKind> read_unknown_kind(ContentRef value) {
  if (value.is_map()) {
    std::optional<std::string_view> kind;
    for (auto [k, v] : value.entries()) {
      auto key = classify(k, false);
      if (!key) return std::unexpected(std::move(key).error());
      if (*key != Key::Kind) continue;
      if (kind) return std::unexpected(wire::duplicate_field("kind"));
      kind = unit_variant_name(v).value_or(v).text();
      if (!kind) return std::unexpected(wire::invalid_type(v.head(), "a string"));
    }
    if (!kind) return std::unexpected(wire::missing_field("kind"));
    return UnknownKind{std::string(*kind)};
  }
  if (value.is_array()) {
    if (value.size() != 1)
      return std::unexpected(wire::invalid_length(value.size(), "1 element [kind]"));
    auto item = *value.items().begin();
    auto kind = item.text();
    if (!kind) return std::unexpected(wire::invalid_type(item.head(), "a string"));
    return UnknownKind{std::string(*kind)};
  }
  return std::unexpected(wire::invalid_type(value.head(), "an attachment (map or array)"));
}

wire::Result<Attachment> wire_read(wire::Tag<Attachment>, ContentRef value) {
  auto known = read_known(value);
  if (known) return known;
  auto unknown = read_unknown_kind(value);
  if (!unknown)
    return wire::fail("attachment matches neither a known kind nor the unknown form (" +
                      known.error().message + ")");
  bool known_text = false;
  for (auto k : kKinds) known_text = known_text || unknown->kind == k;
  if (known_text) {
    // A kind this client knows whose data did not fit: kept as the fallback, and so written
    // back without its data. Say what was lost.
    common::log_warn("attachment data dropped",
                     {{"kind", unknown->kind}, {"error", known.error().message}});
  }
  return Attachment{std::move(*unknown)};
}

wire::Result<Attachment> wire_read_unreadable_text(wire::Tag<Attachment>, ContentRef value) {
  auto unknown = read_unknown_kind(value);
  if (!unknown) return std::unexpected(std::move(unknown).error());
  common::log_warn("attachment data dropped",
                   {{"kind", unknown->kind}, {"error", std::string(wire::INVALID_TEXT)}});
  return Attachment{std::move(*unknown)};
}

}  // namespace tressavo::core::model
