#include "tressavo/core/store/outbox_row.hpp"

#include "tressavo/common/result.hpp"

namespace tressavo::core::store {

namespace {

std::optional<std::size_t> variant_of(wire::ContentRef key) {
  if (auto pos = key.position()) return *pos < 4 ? std::optional<std::size_t>(*pos) : std::nullopt;
  return std::nullopt;
}

std::string too_long(std::size_t fields) {
  return "array had incorrect length, expected " + std::to_string(fields);
}

// Every field of a variant is an element of its array form, Edit's optional attachments
// included (nil when absent).
constexpr std::size_t VARIANT_FIELDS[] = {3, 3, 1, 3};
constexpr std::string_view VARIANT_LENGTH_TEXTS[] = {
    "struct variant OutboxPayload::Send with 3 elements",
    "struct variant OutboxPayload::Edit with 3 elements",
    "struct variant OutboxPayload::Delete with 1 element",
    "struct variant OutboxPayload::Reaction with 3 elements"};

constexpr std::size_t ROW_FIELDS = 11;

}  // namespace

std::optional<std::string> row_shape_error(std::type_identity<OutboxRow>,
                                           std::span<const std::uint8_t> bytes) {
  wire::MsgpackReader reader(bytes, wire::MSGPACK_DEFAULT_BUDGET);
  wire::Head head;
  if (!reader.head(head) || head.kind != wire::Kind::Array) return std::nullopt;
  if (head.count < ROW_FIELDS - 1)
    return wire::invalid_length(head.count, "struct OutboxRow with 11 elements").message;
  if (head.count > ROW_FIELDS) return too_long(ROW_FIELDS);
  return std::nullopt;
}

wire::Result<OutboxPayload> wire_read(wire::Tag<OutboxPayload>, wire::ContentRef value) {
  if (!value.is_map()) {
    // A variant identifier alone names a variant without its fields, which none of them is.
    if (auto name = value.text()) {
      for (auto known : OUTBOX_PAYLOAD_NAMES)
        if (known == *name)
          return std::unexpected(
              wire::DecodeError{"invalid type: unit variant, expected struct variant"});
      return std::unexpected(
          wire::unknown_variant(*name, "one of `Send`, `Edit`, `Delete`, `Reaction`"));
    }
    if (value.kind() == wire::Kind::Uint) {
      if (!variant_of(value))
        return std::unexpected(wire::invalid_value(value.describe(), "variant index 0 <= i < 4"));
      return std::unexpected(
          wire::DecodeError{"invalid type: unit variant, expected struct variant"});
    }
    return std::unexpected(wire::invalid_type(value.head(), "variant identifier"));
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
  if (fields.is_array()) {
    if (fields.size() < VARIANT_FIELDS[*index])
      return std::unexpected(wire::invalid_length(fields.size(), VARIANT_LENGTH_TEXTS[*index]));
    if (fields.size() > VARIANT_FIELDS[*index])
      return std::unexpected(wire::DecodeError{too_long(VARIANT_FIELDS[*index])});
  }
  auto as = [&](auto tag) -> wire::Result<OutboxPayload> {
    using V = typename decltype(tag)::type;
    auto v = wire::decode_content<V>(fields);
    TRY_VOID(v);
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
