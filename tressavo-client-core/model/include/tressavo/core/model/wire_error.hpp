#pragma once
// The wire codec's decode error, the value kinds every source reports, and the error texts that
// other parts of the system quote.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tressavo::core::wire {

struct DecodeError {
  std::string message;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};
std::ostream& operator<<(std::ostream& os, const DecodeError& e);

template <class T>
using Result = std::expected<T, DecodeError>;
using Status = std::expected<void, DecodeError>;

inline std::unexpected<DecodeError> fail(std::string message) {
  return std::unexpected(DecodeError{std::move(message)});
}

// The kinds of value a source delivers. MessagePack ext values are kept only so that they can
// be skipped or buffered; no codec accepts one.
enum class Kind : std::uint8_t { Nil, Bool, Uint, Int, Float, Str, Bin, Array, Map, Ext };

// Tag for a Head whose fields are left unset until a source fills them.
struct NoInit {};
inline constexpr NoInit no_init{};

// The head of one value. For an array or map the elements or entries follow in the source.
struct Head {
  Head()
      : kind(Kind::Nil),
        width(0),
        ext_type(0),
        boolean(false),
        count(0),
        node(0),
        u(0),
        i(0),
        f(0),
        bytes() {}
  // For the readers' hot paths: a source sets the kind and the fields of that kind, and only
  // those are read.
  explicit Head(NoInit) {}

  Kind kind;
  // Integers: 0 for a fixint, else 1, 2, 4 or 8 bytes (JSON integers count as 8). Floats: 4 or 8.
  std::uint8_t width;
  std::int8_t ext_type;
  bool boolean;
  std::uint32_t count;  // array elements or map entries
  std::uint32_t node;   // index of the node, for values read from buffered content
  std::uint64_t u;      // Uint
  std::int64_t i;       // Int (may hold a non-negative value written in a signed form)
  double f;             // Float
  union {
    std::string_view bytes;  // Str, Bin, Ext payload
  };
};

// "integer `5`", "string \"abc\"", "map", ... for invalid-type errors. Texts are cut at 64 bytes.
std::string describe(const Head& h);

// ---- The error texts ----
DecodeError missing_field(std::string_view name);
DecodeError duplicate_field(std::string_view name);
DecodeError invalid_length(std::uint64_t length, std::string_view expected);
// An array form with more elements than the record has fields.
DecodeError incorrect_length(std::uint64_t expected);
DecodeError invalid_type(const Head& got, std::string_view expected);
DecodeError unknown_variant(std::string_view variant, std::string_view expected);
DecodeError invalid_value(std::string_view got, std::string_view expected);

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s);
// True when every byte of `s` is ASCII. Inline, word by word (overlapping, never past the end):
// keys and most texts are short ASCII, so this decides them without a call.
[[gnu::always_inline]] inline bool ascii_only(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  if (n >= 8) {
    std::uint64_t acc = 0, w;
    for (std::size_t k = 0; k + 8 < n; k += 8) {
      std::memcpy(&w, p + k, 8);
      acc |= w;
    }
    std::memcpy(&w, p + n - 8, 8);
    return ((acc | w) & 0x8080808080808080ULL) == 0;
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return ((a | b) & 0x80808080U) == 0;
  }
  unsigned acc = 0;
  for (std::size_t k = 0; k < n; ++k) acc |= static_cast<unsigned char>(p[k]);
  return acc < 0x80;
}
// valid_utf8 with the ASCII case inline.
[[gnu::always_inline]] inline bool valid_text(std::string_view s) {
  return ascii_only(s) || valid_utf8(s);
}
// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view s);

}  // namespace tressavo::core::wire
