#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/testing/bytes.hpp"

namespace codec_test {
namespace wire = tressavo::core::wire;
using tressavo::common::Timestamp;
using tressavo::common::Uuid;

// "cc c8" -> {0xcc, 0xc8}; spaces are ignored.
using tressavo::testing::hex;

// Lower-case digit pairs, the form the expected tables here are written in.
inline std::string to_hex(const std::vector<std::uint8_t>& b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (std::size_t k = 0; k < b.size(); ++k) {
    if (k) s += ' ';
    s += d[b[k] >> 4];
    s += d[b[k] & 15];
  }
  return s;
}

enum class Mode { Plain, Bold };
constexpr auto wire_enum(wire::Tag<Mode>) {
  return wire::enum_spec<Mode>("Mode", {{Mode::Plain, "plain"}, {Mode::Bold, "bold"}});
}

// Every presence kind: id, seq required; title optional; unread a flag; tags a default list
// written only when non-empty; mode a plain enum; at a time stamp; count written as nil.
struct Sample {
  Uuid id;
  std::uint64_t seq = 0;
  std::optional<std::string> title;
  bool unread = false;
  std::vector<std::string> tags;
  Mode mode = Mode::Plain;
  Timestamp at;
  std::optional<std::uint32_t> count;
  friend bool operator==(const Sample&, const Sample&) = default;
};
constexpr auto wire_schema(wire::Tag<Sample>) {
  using namespace wire::fields;
  return wire::record("Sample", req("id", &Sample::id), req("seq", &Sample::seq),
                      opt("title", &Sample::title), flag("unread", &Sample::unread),
                      dflt("tags", &Sample::tags).when_not_empty(), req("mode", &Sample::mode),
                      req("at", &Sample::at), opt_nil("count", &Sample::count));
}

inline const Uuid SAMPLE_ID = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");

inline Sample sample() {
  Sample s;
  s.id = SAMPLE_ID;
  s.seq = 300;
  s.title = "hi";
  s.unread = true;
  s.tags = {"a"};
  s.mode = Mode::Bold;
  s.at = Timestamp{1'700'000'000'123'456};
  return s;
}

// Reads through buffered content, the way tagged unions read their parts.
template <class T>
wire::Result<T> via_content(const std::vector<std::uint8_t>& bytes) {
  auto c = TRY(wire::content_from_msgpack(bytes));
  return wire::decode_content<T>(c);
}

template <class T>
std::string error_of(const wire::Result<T>& r) {
  return r ? std::string("(no error)") : r.error().message();
}

}  // namespace codec_test
