#pragma once
// Every record kept in a BLOB column: MessagePack in the named form on the way in; on the way
// out one value under the nesting budget and nothing after it.
#include <span>
#include <string>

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

// "corrupt row: decode: <reason>" or "corrupt row: <n> trailing bytes".
template <class T>
Result<T> decode_row_blob(std::span<const std::uint8_t> bytes) {
  wire::MsgpackReader reader(bytes, wire::MSGPACK_DEFAULT_BUDGET);
  auto value = wire::read_msgpack<T>(reader);
  if (!value) return std::unexpected(corrupt_row("decode: " + value.error().message));
  if (!reader.at_end())
    return std::unexpected(corrupt_row(std::to_string(reader.remaining()) + " trailing bytes"));
  return std::move(*value);
}

}  // namespace tressavo::core::store
