#include "tressavo/core/store/outbox_row.hpp"

namespace tressavo::core::store {

namespace {

std::optional<std::size_t> variant_of(wire::ContentRef key) {
  if (auto pos = key.position()) return *pos < 4 ? std::optional<std::size_t>(*pos) : std::nullopt;
  return std::nullopt;
}

}  // namespace

wire::Result<OutboxPayload> wire_read(wire::Tag<OutboxPayload>, wire::ContentRef value) {
  if (!value.is_map()) {
    if (value.text()) return std::unexpected(wire::invalid_type(value.head(), "struct variant"));
    return std::unexpected(wire::invalid_type(value.head(), "enum OutboxPayload"));
  }
  if (value.size() != 1)
    return std::unexpected(wire::invalid_length(value.size(), "a map of one entry"));
  auto [key, fields] = *value.entries().begin();
  std::optional<std::size_t> index;
  if (auto name = key.text()) {
    for (std::size_t k = 0; k < 4; ++k)
      if (OUTBOX_PAYLOAD_NAMES[k] == *name) index = k;
    if (!index) {
      return std::unexpected(
          wire::unknown_variant(*name, "one of `Send`, `Edit`, `Delete`, `Reaction`"));
    }
  } else if (key.kind() == wire::Kind::Uint) {
    index = variant_of(key);
    if (!index)
      return std::unexpected(wire::invalid_value(key.describe(), "variant index 0 <= i < 4"));
  } else {
    return std::unexpected(wire::invalid_type(key.head(), "variant identifier"));
  }
  auto as = [&](auto tag) -> wire::Result<OutboxPayload> {
    using V = typename decltype(tag)::type;
    auto v = wire::decode_content<V>(fields);
    if (!v) return std::unexpected(std::move(v).error());
    return OutboxPayload{std::move(*v)};
  };
  switch (*index) {
    case 0:
      return as(wire::Tag<OutboxSend>{});
    case 1:
      return as(wire::Tag<OutboxEdit>{});
    case 2:
      return as(wire::Tag<OutboxDelete>{});
    default:
      return as(wire::Tag<OutboxReaction>{});
  }
}

}  // namespace tressavo::core::store
