#pragma once
// The wire codec's reading steps on MessagePack bytes: the usual forms matched with the position
// in a local, the general step from the same position, the compares of short keys and texts, and
// the hash that guesses what a key names from its first bytes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

// bin 8, bin 16 or bin 32.
[[gnu::always_inline]] inline bool is_bin(std::uint8_t b) { return b >= 0xc4 && b <= 0xc6; }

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
// The big-endian unsigned integer of w bytes (1, 2, 4 or 8) at p.
[[gnu::always_inline]] inline std::uint64_t big_endian_at(Pos p, std::size_t w) {
  auto load = [p]<class W>(W) {
    W x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::little) x = std::byteswap(x);
    return std::uint64_t{x};
  };
  switch (w) {
    case 1:
      return p[0];
    case 2:
      return load(std::uint16_t{});
    case 4:
      return load(std::uint32_t{});
    default:
      return load(std::uint64_t{});
  }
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
  v = big_endian_at(p + 1, w);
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
// n bytes from s to d (both at least n long), and whether they are all ASCII: one pass, the
// short lengths of most field texts in a few overlapping word moves.
[[gnu::always_inline]] inline bool copy_ascii(char* d, const char* s, std::size_t n) {
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  auto move8 = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, s + at, 8);
    std::memcpy(d + at, &w, 8);
    return w;
  };
  if (n >= 8 && n <= 16) return ((move8(0) | move8(n - 8)) & high) == 0;
  if (n > 16) {
    std::uint64_t acc = 0;
    for (std::size_t k = 0; k + 16 < n; k += 16) acc |= move8(k) | move8(k + 8);
    return ((acc | move8(n - 16) | move8(n - 8)) & high) == 0;
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
    return ((a | b) & 0x80808080U) == 0;
  }
  unsigned acc = 0;
  for (std::size_t k = 0; k < n; ++k) acc |= static_cast<unsigned char>(d[k] = s[k]);
  return acc < 0x80;
}
// out = t if t is UTF-8; false if not (out then holds t's bytes). The readers mostly fill fresh
// strings: sized once and copied, without the general replace path of assign(), and the copy
// tells whether the text is ASCII, which decides most texts. (libstdc++ 12 may hand the callback
// the grown capacity instead of the size asked for, so the size is taken from t.)
[[gnu::always_inline]] inline bool assign_text(std::string& out, std::string_view t) {
  bool ascii = false;
  // g++ inlines resize_and_overwrite here; clang 19's inliner keeps it out of line (its growth
  // path counts against it), which costs every text field a call and a copy of the closure
  // through the stack.
#if defined(__clang__)
  [[clang::always_inline]]
#endif
  out.resize_and_overwrite(t.size(), [t, &ascii](char* p, std::size_t) {
    ascii = copy_ascii(p, t.data(), t.size());
    return t.size();
  });
  return ascii || valid_utf8(t);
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
// Binary data as the list of its bytes, each read as X from a small unsigned integer.
template <class X, class S>
bool list_from_bytes(std::string_view bytes, S& src, std::vector<X>& out) {
  out.clear();
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto x = Codec<X>::read(byte_head(static_cast<std::uint8_t>(c)), src);
    if (!x) return refuse(src, std::move(x).error());
    out.push_back(std::move(*x));
  }
  return true;
}
template <class M>
inline constexpr bool is_list_v = false;
template <class X>
inline constexpr bool is_list_v<std::vector<X>> = true;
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
// A fixstr key's head: its first 8 bytes as a native word (the header byte, then up to 7 bytes
// of the name), zeros past the key. Records guess a key's field from its head's hash.
inline constexpr auto fixstr_head_masks = [] {
  std::array<std::uint64_t, 32> m{};
  for (std::size_t n = 0; n < 32; ++n) {
    for (std::size_t i = 0; i <= n && i < 8; ++i)
      m[n] |=
          std::uint64_t{0xff} << (std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i));
  }
  return m;
}();
// The head of the fixstr key that names a text of under 32 bytes.
constexpr std::uint64_t fixstr_head(std::string_view name) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < 8 && i <= name.size(); ++i) {
    const auto b = static_cast<unsigned char>(i == 0 ? 0xa0 | name.size() : name[i - 1]);
    w |= std::uint64_t{b} << (std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i));
  }
  return w;
}
// The head of the fixstr key at p (at least 8 bytes before the end).
[[gnu::always_inline]] inline std::uint64_t fixstr_head_at(Pos p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w & fixstr_head_masks[*p & 0x1fu];
}
// A multiplicative hash of heads and its table size: the first candidate multiplier under which
// no two distinct heads share a slot, in the smallest table that has one of at least 32 slots
// and four times the heads (so that a key no field has seldom lands on a field's slot).
struct HeadHash {
  std::uint64_t mul = 0;
  unsigned bits = 0;
  constexpr std::size_t slot(std::uint64_t head) const {
    return static_cast<std::size_t>((head * mul) >> (64 - bits));
  }
};
template <std::size_t N>
constexpr HeadHash head_hash_for(const std::array<std::uint64_t, N>& heads) {
  for (unsigned bits = std::max<unsigned>(5, static_cast<unsigned>(std::bit_width(N)) + 2);
       bits <= 12; ++bits) {
    std::uint64_t seed = 0;
    for (int attempt = 0; attempt < 1024; ++attempt) {
      // splitmix64: well-spread odd multipliers.
      std::uint64_t z = (seed += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      const HeadHash h{(z ^ (z >> 31)) | 1, bits};
      std::array<std::uint64_t, (1u << 12)> taken{};  // the head in each slot, 0 for none
      bool clash = false;
      for (std::uint64_t head : heads) {
        if (head == 0) continue;  // a name too long for a fixstr
        auto& t = taken[h.slot(head)];
        clash = clash || (t != 0 && t != head);
        t = head;
      }
      if (!clash) return h;
    }
  }
  return {};
}

}  // namespace detail

}  // namespace tressavo::core::wire
