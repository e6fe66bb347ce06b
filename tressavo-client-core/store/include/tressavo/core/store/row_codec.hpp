#pragma once
// Every record kept in a BLOB column: MessagePack in the named form on the way in; on the way
// out one value under the nesting budget and nothing after it.
#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/store/sqlite.hpp"

namespace tressavo::core::store {

// A record that cannot be written is a protocol error; nothing is stored for it.
template <class T>
Result<Bytes> encode_row_blob(const T& record) {
  auto bytes = wire::try_encode_msgpack(record);
  if (!bytes) return std::unexpected(CoreError::protocol("encode: " + bytes.error()));
  return std::move(*bytes);
}

inline CoreError corrupt_row(const std::string& reason) {
  return CoreError::store("corrupt row: " + reason);
}

// A record whose stored array form is stricter than the codec's generic rule (trailing
// optional fields may be missing) declares
//   std::optional<std::string> row_shape_error(std::type_identity<T>, span<const uint8_t>)
// in its namespace; a reason it returns makes the row unreadable.
template <class T>
concept HasRowShape = requires(std::span<const std::uint8_t> b) {
  { row_shape_error(std::type_identity<T>{}, b) } -> std::same_as<std::optional<std::string>>;
};

// "corrupt row: decode: <reason>" or "corrupt row: <n> trailing bytes".
template <class T>
Result<T> decode_row_blob(std::span<const std::uint8_t> bytes) {
  if constexpr (HasRowShape<T>) {
    if (auto reason = row_shape_error(std::type_identity<T>{}, bytes))
      return std::unexpected(corrupt_row("decode: " + *reason));
  }
  wire::MsgpackReader reader(bytes, wire::MSGPACK_DEFAULT_BUDGET);
  auto value = wire::read_msgpack<T>(reader);
  if (!value) return std::unexpected(corrupt_row("decode: " + value.error().message()));
  if (!reader.at_end())
    return std::unexpected(corrupt_row(std::to_string(reader.remaining()) + " trailing bytes"));
  return std::move(*value);
}

}  // namespace tressavo::core::store
