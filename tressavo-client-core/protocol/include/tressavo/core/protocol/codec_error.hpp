#pragma once
// The failure of the live session's MessagePack codec: reading a server frame or writing a
// client operation. Its texts reach only the log ("undecodable frame", "frame not encodable").
#include <cstdint>
#include <iosfwd>
#include <string>

namespace tressavo::core::protocol {

// The largest live-session message in either direction.
inline constexpr std::size_t FRAME_MAX_BYTES = 65536;

struct CodecError {
  enum class Kind : std::uint8_t { FrameTooLarge, Encode, Decode, TrailingBytes };

  Kind kind = Kind::Decode;
  std::string reason;       // Encode and Decode
  std::uint64_t size = 0;   // FrameTooLarge: the message's length
  std::uint64_t max = 0;    // FrameTooLarge: the limit
  std::uint64_t count = 0;  // TrailingBytes: bytes left after the value

  static CodecError frame_too_large(std::uint64_t size, std::uint64_t max);
  static CodecError encode(std::string reason);
  static CodecError decode(std::string reason);
  static CodecError trailing_bytes(std::uint64_t count);

  // "frame of {} bytes exceeds {}", "encode: {}", "decode: {}", "{} trailing bytes".
  std::string text() const;

  friend bool operator==(const CodecError&, const CodecError&) = default;
};

std::ostream& operator<<(std::ostream& os, const CodecError& e);

}  // namespace tressavo::core::protocol
