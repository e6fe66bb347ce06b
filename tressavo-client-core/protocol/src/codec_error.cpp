/*
 * Builds the errors of frame encoding and decoding and turns them into text. Each factory sets the
 * kind and just the fields that text() reads for that kind, so the two must change together.
 */
#include "tressavo/core/protocol/codec_error.hpp"

#include <ostream>
#include <utility>

namespace tressavo::core::protocol {

CodecError CodecError::frame_too_large(std::uint64_t size, std::uint64_t max) {
  CodecError e;
  e.kind = Kind::FrameTooLarge;
  e.size = size;
  e.max = max;
  return e;
}

CodecError CodecError::encode(std::string reason) {
  CodecError e;
  e.kind = Kind::Encode;
  e.reason = std::move(reason);
  return e;
}

CodecError CodecError::decode(std::string reason) {
  CodecError e;
  e.kind = Kind::Decode;
  e.reason = std::move(reason);
  return e;
}

CodecError CodecError::trailing_bytes(std::uint64_t count) {
  CodecError e;
  e.kind = Kind::TrailingBytes;
  e.count = count;
  return e;
}

// For example, frame_too_large(10, 8) reads "frame of 10 bytes exceeds 8".
std::string CodecError::text() const {
  switch (kind) {
    case Kind::FrameTooLarge:
      return "frame of " + std::to_string(size) + " bytes exceeds " + std::to_string(max);
    case Kind::Encode:
      return "encode: " + reason;
    case Kind::Decode:
      return "decode: " + reason;
    case Kind::TrailingBytes:
      return std::to_string(count) + " trailing bytes";
  }
  // Reached only when kind holds none of the enumerators above.
  return "decode: " + reason;
}

std::ostream& operator<<(std::ostream& os, const CodecError& e) { return os << e.text(); }

}  // namespace tressavo::core::protocol
