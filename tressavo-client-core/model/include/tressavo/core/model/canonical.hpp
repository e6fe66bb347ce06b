#pragma once
// The usual MessagePack form, read straight from the bytes: records as maps whose fixstr keys
// come in declaration order with absent fields left out, ids as 16-byte binary, texts as str,
// instants and counts as unsigned integers, enums as their text. That is what our writers write
// and what the server sends. The general codec reads every form but pays for it at each value
// (a head decoded into memory, the reader's position kept in memory, key bookkeeping); here the
// position stays in a register and each expected byte is compared once.
//
// The rule that keeps the two in step: these readers give up (return null) on anything that is
// not plainly the usual form or that the codec would refuse, warn about or read differently, and
// the caller then reads the same bytes through the codec, which decides and reports. A value
// read here is therefore exactly what the codec would have read, from every source that sees
// MessagePack bytes (keys, ids, texts, unsigned numbers, enum texts and nil read alike under all
// of them).
//
// Included at the end of codec.hpp; a type outside it (an open-ended record) may add its own
// Reader specialisation next to its codec.
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tressavo::core::wire::canonical {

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

// An unsigned integer in any of its forms.
[[gnu::always_inline]] inline Pos unsigned_at(Pos p, Pos end, std::uint64_t& v) {
  if (p == end) return nullptr;
  const std::uint8_t b = *p;
  if (b <= 0x7f) {
    v = b;
    return p + 1;
  }
  auto be = [&](std::size_t w) -> Pos {
    if (static_cast<std::size_t>(end - p) <= w) return nullptr;
    std::uint64_t x = 0;
    for (std::size_t i = 1; i <= w; ++i) x = x << 8 | p[i];
    v = x;
    return p + 1 + w;
  };
  switch (b) {
    case 0xcc:
      return be(1);
    case 0xcd:
      return be(2);
    case 0xce:
      return be(4);
    case 0xcf: {
      if (end - p < 9) return nullptr;
      std::uint64_t x;
      std::memcpy(&x, p + 1, 8);
      v = __builtin_bswap64(x);
      return p + 9;
    }
    default:
      return nullptr;
  }
}

// The count of a fixmap or map 16 (a fixarray or array 16 for lists).
[[gnu::always_inline]] inline Pos container_at(Pos p, Pos end, bool map, std::uint32_t& n) {
  if (p == end) return nullptr;
  const std::uint8_t b = *p;
  const std::uint8_t fix = map ? 0x80 : 0x90;
  if ((b & 0xf0) == fix) {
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

using detail::same_text;

template <>
struct Reader<std::string> {
  [[gnu::always_inline]] static Pos read(Pos p, Pos end, unsigned, std::string& out) {
    std::string_view t;
    Pos q = text_at(p, end, t);
    if (!q || !valid_text(t)) return nullptr;
    detail::assign_text(out, t);
    return q;
  }
};

template <class N>
requires(std::is_integral_v<N>&& std::is_unsigned_v<N> &&
         !std::is_same_v<N, bool>) struct Reader<N> {
  [[gnu::always_inline]] static Pos read(Pos p, Pos end, unsigned, N& out) {
    std::uint64_t v;
    Pos q = unsigned_at(p, end, v);
    if (!q || v > std::numeric_limits<N>::max()) return nullptr;
    out = static_cast<N>(v);
    return q;
  }
};

template <>
struct Reader<bool> {
  [[gnu::always_inline]] static Pos read(Pos p, Pos end, unsigned, bool& out) {
    if (p == end || (*p | 1) != 0xc3) return nullptr;
    out = *p == 0xc3;
    return p + 1;
  }
};

template <>
struct Reader<Uuid> {
  [[gnu::always_inline]] static Pos read(Pos p, Pos end, unsigned, Uuid& out) {
    if (end - p < 18 || p[0] != 0xc4 || p[1] != 16) return nullptr;
    std::memcpy(out.bytes.data(), p + 2, 16);
    return p + 18;
  }
};

template <>
struct Reader<Timestamp> {
  [[gnu::always_inline]] static Pos read(Pos p, Pos end, unsigned, Timestamp& out) {
    std::uint64_t v;
    Pos q = unsigned_at(p, end, v);
    if (!q || v > static_cast<std::uint64_t>(common::TIMESTAMP_MAX.micros)) return nullptr;
    out.micros = static_cast<std::int64_t>(v);
    return q;
  }
};

template <HasEnumSpec E>
struct Reader<E> {
  [[gnu::always_inline]] static Pos read(Pos p, Pos end, unsigned, E& out) {
    static constexpr auto& table = enum_of<E>;
    std::string_view t;
    Pos q = text_at(p, end, t);
    if (!q) return nullptr;
    for (std::size_t k = 0; k < table.texts.size(); ++k) {
      if (same_text(t, table.texts[k])) {
        out = table.values[k];
        return q;
      }
    }
    return nullptr;  // another text: the fallback (or the error) is the codec's to give
  }
};

template <class X>
requires Readable<X>
struct Reader<std::optional<X>> {
  [[gnu::always_inline]] static Pos read(Pos p, Pos end, unsigned depth, std::optional<X>& out) {
    if (p == end) return nullptr;
    if (*p == 0xc0) {
      out.reset();
      return p + 1;
    }
    return Reader<X>::read(p, end, depth, out.emplace());
  }
};

template <class X>
requires Readable<X>
struct Reader<std::vector<X>> {
  static Pos read(Pos p, Pos end, unsigned depth, std::vector<X>& out) {
    std::uint32_t n;
    p = container_at(p, end, false, n);
    // Each element takes at least a byte: a count beyond the input is not reserved for.
    if (!p || depth <= 1 || n > static_cast<std::size_t>(end - p)) return nullptr;
    out.clear();
    if (n == 0) return p;
    out.reserve(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      p = Reader<X>::read(p, end, depth - 1, out.emplace_back());
      if (!p) return nullptr;
    }
    return p;
  }
};

template <class T>
constexpr bool fields_readable() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (
        Readable<typename std::tuple_element_t<I, decltype(schema_of<T>.fields)>::member_type> &&
        ...);
  }
  (std::make_index_sequence<std::decay_t<decltype(schema_of<T>)>::size>{});
}

// A record: its map, each field in turn taken when the next key names it.
template <HasSchema T>
requires(fields_readable<T>()) struct Reader<T> {
  static constexpr auto& schema = schema_of<T>;
  static constexpr std::size_t N = std::decay_t<decltype(schema)>::size;

  // The fields of an open map of n entries at p (a variant's fields after its tag, too).
  [[gnu::always_inline]] static Pos read_fields(Pos p, Pos end, unsigned depth, std::uint32_t n,
                                                T& out) {
    std::uint32_t e = 0;
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (field<I>(p, end, depth, n, e, out) && ...);
    }
    (std::make_index_sequence<N>{});
    return ok && e == n ? p : nullptr;  // entries left over: unknown, repeated or out of order
  }
  static Pos read(Pos p, Pos end, unsigned depth, T& out) {
    std::uint32_t n;
    p = container_at(p, end, true, n);
    if (!p || depth <= 1) return nullptr;
    return read_fields(p, end, depth - 1, n, out);
  }

 private:
  template <std::size_t I>
  static constexpr std::string_view name = std::get<I>(schema.fields).name;

  template <std::size_t I>
  [[gnu::always_inline]] static bool field(Pos& p, Pos end, unsigned depth, std::uint32_t n,
                                           std::uint32_t& e, T& out) {
    constexpr auto& f = std::get<I>(schema.fields);
    if (e < n && detail::fixstr_key_at<name<I>>(p, end)) {
      ++e;
      p = Reader<typename std::decay_t<decltype(f)>::member_type>::read(p + name<I>.size() + 1, end,
                                                                        depth, out.*(f.member));
      return p != nullptr;
    }
    return f.presence != Presence::Required;  // left out: absent, false or the default
  }
};

}  // namespace tressavo::core::wire::canonical
