#pragma once
// The wire codec's reading steps on MessagePack bytes: the usual forms matched with the position
// in a local, the general step from the same position, and the compares of short keys and texts.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "tressavo/core/model/codec_schema.hpp"
#include "tressavo/core/model/msgpack.hpp"

namespace tressavo::core::wire {

// ---- Generic helpers ----

namespace detail {
// A source that reads MessagePack straight from the bytes, under whatever rules: its common fixed
// forms (a fixstr key naming a field, a 16-byte id) can be matched on the bytes without a head.
template <class S>
constexpr bool has_raw_bytes = std::is_base_of_v<MsgpackReader, S> || requires(S& s) {
  { s.raw() } -> std::same_as<MsgpackReader&>;
};
template <class S>
[[gnu::always_inline]] inline MsgpackReader& raw_bytes(S& s) {
  if constexpr (std::is_base_of_v<MsgpackReader, S>)
    return s;
  else
    return s.raw();
}
// The fast path of reading: straight into an existing value, false on failure with the error
// kept in the source (src.error()). Codecs may offer read_into; the others are read whole.
template <class T, class S>
bool read_into(const Head& h, S& src, T& out) {
  if constexpr (requires { Codec<T>::read_into(h, src, out); }) {
    return Codec<T>::read_into(h, src, out);
  } else {
    auto r = Codec<T>::read(h, src);
    if (!r) {
      src.set_error(std::move(r).error());
      return false;
    }
    out = std::move(*r);
    return true;
  }
}
using Pos = const std::uint8_t*;

// ---- Reading MessagePack straight from the bytes ----
//
// Every value from a source over MessagePack bytes is read by value_at: its inline case takes
// the usual form (what our writers write and the server sends) with the position in a local,
// and anything else goes on from the same position through the general step of the value's
// codec (read_cold). Nothing is read twice: a value either matches its usual form as a whole or
// is left untouched for the general step. A nullptr position means an error, kept in the source.

// The general step for one value at p (depth: the nesting budget left there).
template <class X, class S>
[[gnu::noinline]] Pos read_cold(S& src, Pos p, unsigned depth, X& out) {
  MsgpackReader& r = raw_bytes(src);
  r.seek(p, depth);
  Head h(no_init);
  if (!src.head(h) || !read_into(h, src, out)) return nullptr;
  return r.position();
}
template <class S>
Pos refuse_at(S& src, DecodeError e) {
  src.set_error(std::move(e));
  return nullptr;
}

// A str of any length form that fits: its bytes, or null.
[[gnu::always_inline]] inline Pos text_at(Pos p, Pos end, std::string_view& t) {
  if (p == end) return nullptr;
  const std::uint8_t b = *p;
  std::size_t n;
  Pos s;
  if ((b & 0xe0) == 0xa0) {
    n = b & 0x1f;
    s = p + 1;
  } else if (b == 0xd9) {
    if (end - p < 2) return nullptr;
    n = p[1];
    s = p + 2;
  } else if (b == 0xda) {
    if (end - p < 3) return nullptr;
    n = std::size_t{p[1]} << 8 | p[2];
    s = p + 3;
  } else {
    return nullptr;
  }
  if (static_cast<std::size_t>(end - s) < n) return nullptr;
  t = std::string_view(reinterpret_cast<const char*>(s), n);
  return s + n;
}
// An unsigned integer in any of its forms, or null.
[[gnu::always_inline]] inline Pos unsigned_at(Pos p, Pos end, std::uint64_t& v) {
  if (p == end) return nullptr;
  const std::uint8_t b = *p;
  if (b <= 0x7f) {
    v = b;
    return p + 1;
  }
  if (b < 0xcc || b > 0xcf) return nullptr;
  const std::size_t w = std::size_t{1} << (b - 0xcc);
  if (static_cast<std::size_t>(end - p) <= w) return nullptr;
  std::uint64_t x = 0;
  for (std::size_t i = 1; i <= w; ++i) x = x << 8 | p[i];
  v = x;
  return p + 1 + w;
}
// The count of a fixmap or map 16 (map) or of a fixarray or array 16, or null.
[[gnu::always_inline]] inline Pos container_at(Pos p, Pos end, bool map, std::uint32_t& n) {
  if (p == end) return nullptr;
  const std::uint8_t b = *p;
  if ((b & 0xf0) == (map ? 0x80 : 0x90)) {
    n = b & 0x0f;
    return p + 1;
  }
  if (b == (map ? 0xde : 0xdc)) {
    if (end - p < 3) return nullptr;
    n = std::uint32_t{p[1]} << 8 | p[2];
    return p + 3;
  }
  return nullptr;
}

// One value at p: a codec's `at` (containers and records, which go on inline inside), else its
// `usual` form (scalars: the position after it, or null to leave it to the general step).
template <class X, class S>
[[gnu::always_inline]] inline Pos value_at(S& src, Pos p, Pos end, unsigned depth, X& out) {
  if constexpr (requires { Codec<X>::at(src, p, end, depth, out); }) {
    return Codec<X>::at(src, p, end, depth, out);
  } else {
    if constexpr (requires { Codec<X>::usual(p, end, out); }) {
      if (Pos q = Codec<X>::usual(p, end, out)) return q;
    }
    return read_cold(src, p, depth, out);
  }
}
// The next value of src, on any source.
template <class T, class S>
bool read_next_into(S& src, T& out) {
  if constexpr (has_raw_bytes<S>) {
    MsgpackReader& r = raw_bytes(src);
    const unsigned depth = r.depth_left();
    Pos q = value_at(src, r.position(), r.limit(), depth, out);
    if (!q) return false;
    r.seek(q, depth);
    return true;
  } else {
    Head h(no_init);
    if (!src.head(h)) return false;
    return read_into(h, src, out);
  }
}
// n bytes from s to d (both at least n long), the short lengths inline: most field texts are.
[[gnu::always_inline]] inline void copy_bytes(char* d, const char* s, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n < 4) {
    for (std::size_t k = 0; k < n; ++k) d[k] = s[k];
  } else {
    std::memcpy(d, s, n);
  }
}
// out = t. The readers mostly fill fresh strings: sized once and copied, without the general
// replace path of assign(). (libstdc++ 12 may hand the callback the grown capacity instead of
// the size asked for, so the size is taken from t.)
[[gnu::flatten]] inline void assign_text(std::string& out, std::string_view t) {
  out.resize_and_overwrite(t.size(), [t](char* p, std::size_t) {
    copy_bytes(p, t.data(), t.size());
    return t.size();
  });
}
template <class S>
bool refuse(S& src, DecodeError e) {
  src.set_error(std::move(e));
  return false;
}
}  // namespace detail

// Reads one value of type T from a source (MsgpackReader or ContentReader).
template <class T, class S>
Result<T> read_value(S& src) {
  if constexpr (std::is_default_constructible_v<T> &&
                requires(const Head& h, T& out) { Codec<T>::read_into(h, src, out); }) {
    // Built in place, and the one object returned (so it is not moved at the end).
    Result<T> out{std::in_place};
    if (!detail::read_next_into(src, *out)) out = fail(src.error());
    return out;
  } else {
    Head h(no_init);
    if (!src.head(h)) return fail(src.error());
    return Codec<T>::read(h, src);
  }
}

template <class T, class W>
void write_value(const T& v, W& out) {
  Codec<T>::write(v, out);
}

namespace detail {
template <class S>
bool from_msgpack(const S& s) {
  return s.msgpack_origin;
}
inline Head byte_head(std::uint8_t b) {
  Head h;
  h.kind = Kind::Uint;
  h.width = b < 0x80 ? 0 : 1;
  h.u = b;
  return h;
}
template <class N>
constexpr std::string_view int_name() {
  if constexpr (std::is_signed_v<N>) {
    switch (sizeof(N)) {
      case 1:
        return "i8";
      case 2:
        return "i16";
      case 4:
        return "i32";
      default:
        return "i64";
    }
  } else {
    switch (sizeof(N)) {
      case 1:
        return "u8";
      case 2:
        return "u16";
      case 4:
        return "u32";
      default:
        return "u64";
    }
  }
}
}  // namespace detail

namespace detail {
// The bytes of s from `off` as a native-endian word of W bytes, at compile time.
template <class W>
constexpr W constant_word(std::string_view s, std::size_t off) {
  W w = 0;
  for (std::size_t k = 0; k < sizeof(W); ++k) {
    auto b = static_cast<W>(static_cast<unsigned char>(s[off + k]));
    if constexpr (std::endian::native == std::endian::little)
      w |= b << (8 * k);
    else
      w |= b << (8 * (sizeof(W) - 1 - k));
  }
  return w;
}
template <class W>
[[gnu::always_inline]] inline W load_word(const char* p) {
  W w;
  std::memcpy(&w, p, sizeof(W));
  return w;
}
// The K.size() bytes at p == K, a compile-time constant: a few word compares.
template <const std::string_view& K>
[[gnu::always_inline]] inline bool equals_constant(const char* p) {
  constexpr std::size_t n = K.size();
  if constexpr (n == 0) {
    return true;
  } else if constexpr (n < 4) {
    for (std::size_t k = 0; k < n; ++k)
      if (p[k] != K[k]) return false;
    return true;
  } else if constexpr (n <= 8) {
    constexpr auto a = constant_word<std::uint32_t>(K, 0);
    constexpr auto b = constant_word<std::uint32_t>(K, n - 4);
    return ((load_word<std::uint32_t>(p) ^ a) | (load_word<std::uint32_t>(p + n - 4) ^ b)) == 0;
  } else if constexpr (n <= 16) {
    constexpr auto a = constant_word<std::uint64_t>(K, 0);
    constexpr auto b = constant_word<std::uint64_t>(K, n - 8);
    return ((load_word<std::uint64_t>(p) ^ a) | (load_word<std::uint64_t>(p + n - 8) ^ b)) == 0;
  } else {
    return std::memcmp(p, K.data(), n) == 0;
  }
}
// Name as MessagePack writes a short key: the fixstr header byte and the bytes, one constant.
template <const std::string_view& Name>
struct FixstrKey {
  static constexpr std::size_t size = Name.size() + 1;
  static constexpr std::array<char, size> bytes = [] {
    std::array<char, size> a{};
    a[0] = static_cast<char>(0xa0 | Name.size());
    for (std::size_t i = 0; i < Name.size(); ++i) a[i + 1] = Name[i];
    return a;
  }();
  static constexpr std::string_view text{bytes.data(), size};
};
// The bytes from p (up to end) go on with Name as a fixstr key.
template <const std::string_view& Name>
[[gnu::always_inline]] inline bool fixstr_key_at(const std::uint8_t* p, const std::uint8_t* end) {
  if constexpr (Name.size() >= 32) {
    return false;  // not a fixstr
  } else {
    using K = FixstrKey<Name>;
    return static_cast<std::size_t>(end - p) >= K::size &&
           equals_constant<K::text>(reinterpret_cast<const char*>(p));
  }
}
// a == b, inline for the short texts of names and kinds.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8 && n <= 16)
    return ((load_word<std::uint64_t>(x) ^ load_word<std::uint64_t>(y)) |
            (load_word<std::uint64_t>(x + n - 8) ^ load_word<std::uint64_t>(y + n - 8))) == 0;
  if (n >= 4 && n < 8)
    return ((load_word<std::uint32_t>(x) ^ load_word<std::uint32_t>(y)) |
            (load_word<std::uint32_t>(x + n - 4) ^ load_word<std::uint32_t>(y + n - 4))) == 0;
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i)
      if (x[i] != y[i]) return false;
    return true;
  }
  return std::memcmp(x, y, n) == 0;
}
}  // namespace detail

}  // namespace tressavo::core::wire
