#pragma once
// The wire codec's decode error, the value kinds every source reports, and the error texts that
// other parts of the system quote.
#include "tressavo/common/result.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace tressavo::common {
struct UuidError;
}

namespace tressavo::core::wire {

struct Head;

// What went wrong, as a code; the text of each code is in DecodeError::message.
enum class DecodeCode : std::uint8_t {
  Text,             // a fixed text
  MissingField,     // "missing field `name`"
  DuplicateField,   // "duplicate field `name`"
  InvalidLength,    // "invalid length 3, expected ..."
  IncorrectLength,  // "array had incorrect length, expected 3"
  InvalidType,      // "invalid type: <what was read>, expected ..."
  InvalidValue,     // "invalid value: <what was read>, expected ..."
  UnknownVariant,   // "unknown variant `name`, expected ..."
  TextNumber,       // a fixed text followed by a number
  InvalidUuid,      // "invalid UUID: <why>"
  JsonSyntax,       // the JSON parser's own text
};

// Why a value could not be read. Failures are often expected and dropped (a form tried, a
// record skipped, fuzz input), so the error keeps its code and what the text needs without
// allocating: names and expected texts live in static storage and are held as views, numbers
// as integers, and the few bytes taken from the input are copied inline. message() builds the
// text, once, where the error leaves the codec.
class DecodeError {
 public:
  // Bytes of input text kept inline (a value read, a variant name), cut at a character.
  static constexpr std::size_t inline_capacity = 64;

  DecodeError() = default;
  // A fixed text (a string literal).
  template <std::size_t N>
  DecodeError(const char (&text)[N]) : text_(text, N - 1) {}
  // Texts built at run time would dangle or allocate: give the failure a code instead.
  DecodeError(const std::string&) = delete;
  DecodeError(std::string&&) = delete;

  // A fixed text from static storage, not a literal (a named constant, a table entry).
  static DecodeError literal(std::string_view static_text) {
    DecodeError e;
    e.text_ = static_text;
    return e;
  }
  // A fixed text from static storage followed by a number: "..., not 7".
  static DecodeError text_number(std::string_view static_text, std::int64_t n);

  // `reason` as the cause of a wider error: "<opening, from static storage>(<reason>)" where
  // the opening ends with " (" and the text closes with ")".
  static DecodeError with_reason(std::string_view opening, DecodeError reason) {
    reason.opening_ = opening;
    return reason;
  }

  DecodeCode code() const { return code_; }
  // The error's text.
  std::string message() const;

  // Two errors are equal when their texts are.
  friend bool operator==(const DecodeError& a, const DecodeError& b) {
    return a.message() == b.message();
  }

 private:
  friend DecodeError missing_field(std::string_view);
  friend DecodeError duplicate_field(std::string_view);
  friend DecodeError duplicate_key(std::string_view);
  friend DecodeError invalid_length(std::uint64_t, std::string_view);
  friend DecodeError incorrect_length(std::uint64_t);
  friend DecodeError invalid_type(const Head&, std::string_view);
  friend DecodeError invalid_value(const Head&, std::string_view);
  friend DecodeError invalid_value(std::string_view, std::string_view);
  friend DecodeError unknown_variant(std::string_view, std::string_view);
  friend DecodeError invalid_uuid(const common::UuidError&);
  friend DecodeError json_syntax_error(std::string);
  friend std::string describe(const Head&);

  DecodeError(DecodeCode code, std::string_view text) : code_(code), text_(text) {}
  // The "got" part of invalid-type and invalid-value errors, as describe() gives it.
  void keep_got(const Head& h);
  // Input bytes, cut at inline_capacity on a character boundary.
  void keep_bytes(std::string_view s);
  std::string got_text() const;
  std::string reason_text() const;
  std::string_view kept() const { return {inline_, len_}; }

  DecodeCode code_ = DecodeCode::Text;
  std::uint8_t len_ = 0;         // bytes kept inline
  bool cut_ = false;             // the kept bytes end where a longer input was cut
  bool quoted_ = false;          // the kept bytes are a text read, shown quoted
  std::uint8_t uuid_fault_ = 0;  // InvalidUuid: the fault's kind
  // Only the number is set until a code that uses the text fills it: errors are built on hot
  // paths (every union read holds one for the reason a tag may give), and zeroing 64 bytes each
  // time shows. (The number set keeps a copy of an error that uses neither from reading nothing
  // but unset bytes.)
  union {
    std::int64_t number_ = 0;  // lengths, counts, positions
    char inline_[inline_capacity];
  };
  std::string_view text_;     // the name, the expected text or the fixed text
  std::string_view opening_;  // with_reason's opening, or empty
  // The JSON parser's text, the one text not made here (the parser has allocated it already).
  std::shared_ptr<const std::string> json_;
};
std::ostream& operator<<(std::ostream& os, const DecodeError& e);

template <class T>
using Result = common::Result<T, DecodeError>;
using Status = common::Result<void, DecodeError>;

inline std::unexpected<DecodeError> fail(DecodeError e) { return std::unexpected(std::move(e)); }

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
// Names and expected texts must live in static storage (field tables, literals).
DecodeError missing_field(std::string_view name);
DecodeError duplicate_field(std::string_view name);
// The same text for a key read from the input (kept inline).
DecodeError duplicate_key(std::string_view key);
DecodeError invalid_length(std::uint64_t length, std::string_view expected);
// An array form with more elements than the record has fields.
DecodeError incorrect_length(std::uint64_t expected);
DecodeError invalid_type(const Head& got, std::string_view expected);
DecodeError invalid_value(const Head& got, std::string_view expected);
// `got` is text from the input, kept inline (cut at DecodeError::inline_capacity).
DecodeError invalid_value(std::string_view got, std::string_view expected);
DecodeError unknown_variant(std::string_view variant, std::string_view expected);
DecodeError invalid_uuid(const common::UuidError& why);
DecodeError json_syntax_error(std::string parser_text);

// A std::string for a name or an expected text would dangle once the maker returns.
template <class S>
concept RunTimeText = std::same_as<std::remove_cvref_t<S>, std::string>;
template <RunTimeText S>
DecodeError missing_field(S&&) = delete;
template <RunTimeText S>
DecodeError duplicate_field(S&&) = delete;
template <RunTimeText S>
DecodeError invalid_length(std::uint64_t, S&&) = delete;
template <RunTimeText S>
DecodeError invalid_type(const Head&, S&&) = delete;
template <RunTimeText S>
DecodeError invalid_value(const Head&, S&&) = delete;
template <RunTimeText S>
DecodeError invalid_value(std::string_view, S&&) = delete;
template <RunTimeText S>
DecodeError unknown_variant(std::string_view, S&&) = delete;

// An expected text built from texts and numbers at compile time, so that it lives in static
// storage: `static constexpr auto t = fixed_text<48>("struct ", name, " with ", 3);`.
template <std::size_t Cap>
struct FixedText {
  char data[Cap] = {};
  std::size_t size = 0;
  constexpr void append(std::string_view s) {
    for (char c : s) data[size++] = c;
  }
  constexpr void append(std::uint64_t n) {
    char digits[20];
    std::size_t k = 0;
    do {
      digits[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (k > 0) data[size++] = digits[--k];
  }
  constexpr std::string_view view() const { return {data, size}; }
};
template <std::size_t Cap, class... P>
consteval FixedText<Cap> fixed_text(const P&... parts) {
  FixedText<Cap> t;
  (t.append(parts), ...);
  return t;
}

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
