/*
 * Reads, prints and creates UUIDs held as 16 bytes. Reading chooses the accepted form by the
 * text's length, strips any wrapper and leaves the digits to one shared loop, with failures
 * carried as a kind and a number that become a message on request. New ids put a millisecond time
 * ahead of random bytes from the system, so ids from later milliseconds sort after earlier ones.
 * Printing goes through format_uuid, in lower case with hyphens.
 */
#include "tressavo/common/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "tressavo/common/time.hpp"

namespace tressavo::common {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, optionally with hyphens at the 8-4-4-4-12 places.
common::Result<Uuid, UuidError> parse_digits(std::string_view s, bool hyphens) {
  // The text must already have the exact length, 36 characters with hyphens or 32 without, because
  // the indexing below does not check it. Uuid::read sees to that.
  Uuid id;
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    // These byte counts put the hyphens at text positions 8, 13, 18 and 23.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (s[pos] != '-') return std::unexpected(UuidError{UuidError::Kind::Hyphen, pos});
      ++pos;
    }
    int hi = hex_value(s[pos]);
    int lo = hex_value(s[pos + 1]);
    if (hi < 0 || lo < 0)
      return std::unexpected(UuidError{UuidError::Kind::Digit, hi < 0 ? pos : pos + 1});
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return id;
}

}  // namespace

std::string UuidError::text() const {
  switch (kind) {
    case Kind::Length:
      // For this kind, at holds the length of the text; for Hyphen and Digit it is a position.
      return "invalid length " + std::to_string(at) +
             ", expected a UUID of 32, 36, 38 or 45 characters";
    case Kind::Braces:
      return "a 38-character UUID must be in braces";
    case Kind::Urn:
      return "a 45-character UUID must begin with urn:uuid:";
    case Kind::Hyphen:
      return "expected a hyphen at position " + std::to_string(at);
    case Kind::Digit:
      return "invalid character at position " + std::to_string(at) + ", expected a hex digit";
  }
  return "invalid UUID";
}

common::Result<Uuid, UuidError> Uuid::read(std::string_view text) {
  switch (text.size()) {
    case 36:
      return parse_digits(text, true);
    case 32:
      return parse_digits(text, false);
    case 38:
      if (text.front() != '{' || text.back() != '}')
        return std::unexpected(UuidError{UuidError::Kind::Braces, 0});
      // Without the braces, or the nine-character prefix in the case below, 36 characters remain,
      // which is the hyphenated form.
      return parse_digits(text.substr(1, 36), true);
    case 45: {
      constexpr std::string_view urn = "urn:uuid:";
      if (text.substr(0, urn.size()) != urn)
        return std::unexpected(UuidError{UuidError::Kind::Urn, 0});
      return parse_digits(text.substr(urn.size()), true);
    }
    default:
      return std::unexpected(UuidError{UuidError::Kind::Length, text.size()});
  }
}

common::Result<Uuid, std::string> Uuid::parse(std::string_view text) {
  auto r = read(text);
  if (!r) return std::unexpected(r.error().text());
  return *r;
}

Uuid Uuid::from_bytes(const std::uint8_t* p) {
  Uuid id;
  std::memcpy(id.bytes.data(), p, 16);
  return id;
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until n is used up. After a false return the buffer may be partly filled.
bool os_random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

common::Result<Uuid, std::string> Uuid::new_v7(std::int64_t unix_ms) {
  Uuid id;
  // Bytes 6 to 15 are random; the first six are left for the time.
  if (!os_random_bytes(id.bytes.data() + 6, 10))
    return std::unexpected(std::string("the system random source failed"));
  // A time before 1970 counts as 0, and the mask keeps the 48 bits that six bytes can hold.
  auto ms = static_cast<std::uint64_t>(unix_ms < 0 ? 0 : unix_ms) & 0xffff'ffff'ffffULL;
  // The highest byte goes first, so comparing ids byte by byte follows the time.
  for (int i = 0; i < 6; ++i) id.bytes[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  // The upper four bits hold version 7 and the lower four stay random. In byte 8 the top two bits
  // are set to 10 for the variant, which leaves 74 random bits in all.
  id.bytes[6] = static_cast<std::uint8_t>(0x70 | (id.bytes[6] & 0x0f));
  id.bytes[8] = static_cast<std::uint8_t>(0x80 | (id.bytes[8] & 0x3f));
  return id;
}

common::Result<Uuid, std::string> Uuid::new_v7() {
  auto now = now_micros().micros;
  // Floor division, so an instant before 1970 never rounds up.
  auto ms = now >= 0 ? now / 1000 : -((-now + 999) / 1000);
  return new_v7(ms);
}

// Writes exactly 36 characters and no terminating zero, so the caller must supply the room.
void format_uuid(const Uuid& id, char out[36]) {
  static constexpr char digits[] = "0123456789abcdef";
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
    out[pos++] = digits[id.bytes[i] >> 4];
    out[pos++] = digits[id.bytes[i] & 0xf];
  }
}

std::string to_string(const Uuid& id) {
  std::string s(36, '\0');
  format_uuid(id, s.data());
  return s;
}

std::ostream& operator<<(std::ostream& os, const Uuid& id) { return os << to_string(id); }

}  // namespace tressavo::common
