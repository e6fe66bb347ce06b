/*
 * Compares the element count in the MessagePack array header of an encoded OutboxRow with the
 * expected one and answers with an error text, or with nullopt.
 */
#include "tressavo/core/store/outbox_row.hpp"

#include "tressavo/common/result.hpp"

namespace tressavo::core::store {

namespace {

constexpr std::size_t ROW_FIELDS = 11;

}  // namespace

std::optional<std::string> row_shape_error(std::type_identity<OutboxRow>,
                                           std::span<const std::uint8_t> bytes) {
  wire::MsgpackReader reader(bytes, wire::MSGPACK_DEFAULT_BUDGET);
  wire::Head head;
  if (!reader.head(head) || head.kind != wire::Kind::Array) return std::nullopt;
  // Ten elements pass as well as eleven: 9 gives the invalid-length text, 10 and 11 give nullopt,
  // 12 gives the incorrect-length text.
  if (head.count < ROW_FIELDS - 1)
    return wire::invalid_length(head.count, "struct OutboxRow with 11 elements").message();
  if (head.count > ROW_FIELDS) return wire::incorrect_length(ROW_FIELDS).message();
  return std::nullopt;
}

}  // namespace tressavo::core::store
