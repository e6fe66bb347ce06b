#pragma once
// The codecs of plain enums, from their tables, and of types with hand-written readers on
// buffered content.
#include <cstddef>
#include <string>

#include "tressavo/core/model/codec_bytes.hpp"

namespace tressavo::core::wire {

// ---- Plain enums ----

namespace detail {
// A source may narrow how plain enums read below it (its `rules`, a ReadRules). `enum_text_only`:
// the plain value only as text (binary or a number fails), while the single-key map still takes
// a name as text or binary or a position as its key. `empty_map_unit`: whether {name: {}}
// counts as {name: nil}, over what the enum itself says.
template <class S>
constexpr bool enum_text_only() {
  if constexpr (requires { S::rules.enum_text_only; })
    return S::rules.enum_text_only;
  else
    return false;
}
template <class S>
constexpr bool enum_empty_map_unit(bool by_type) {
  if constexpr (requires { S::rules.empty_map_unit; })
    return S::rules.empty_map_unit == EmptyMapUnit::ByType
               ? by_type
               : S::rules.empty_map_unit == EmptyMapUnit::Yes;
  else
    return by_type;
}
}  // namespace detail

template <HasEnumSpec E>
struct Codec<E> {
  static constexpr auto& table = enum_of<E>;
  static constexpr std::size_t N = table.texts.size();
  // "one of `a`, `b`, `c`", built once at compile time.
  static std::string_view expected_text() {
    static constexpr std::size_t cap = [] {
      std::size_t n = 8;
      for (auto t : table.texts) n += t.size() + 4;
      return n;
    }();
    static constexpr auto text = [] {
      FixedText<cap> t;
      t.append("one of ");
      for (std::size_t k = 0; k < N; ++k) {
        if (k) t.append(", ");
        t.append("`");
        t.append(table.texts[k]);
        t.append("`");
      }
      return t;
    }();
    return text.view();
  }
  static std::string_view type_text() {
    static constexpr auto text = fixed_text<table.name.size() + 8>("enum ", table.name);
    return text.view();
  }

  // One of the texts; any other text (the fallback or the error) is the general step's.
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end, E& out) {
    std::string_view t;
    detail::Pos q = detail::text_at(p, end, t);
    if (!q) return nullptr;
    for (std::size_t k = 0; k < N; ++k) {
      if (detail::same_text(t, table.texts[k])) {
        out = table.values[k];
        return q;
      }
    }
    return nullptr;
  }

  template <class S>
  static Result<E> read(const Head& h, S& src) {
    constexpr bool text_only = detail::enum_text_only<S>();
    switch (h.kind) {
      case Kind::Bin:
        if (text_only || !detail::from_msgpack(src) || !table.binary) break;
        [[fallthrough]];
      case Kind::Str:
        return by_text(h.bytes);
      case Kind::Uint:
        if (text_only || !detail::from_msgpack(src) || !table.numbers) break;
        if constexpr (S::narrow_keys) {
          if (h.width == 2 || h.width == 4) break;
        }
        return by_position(h);
      case Kind::Map:
        return single_key_map(h, src);
      default:
        break;
    }
    return std::unexpected(invalid_type(h, type_text()));
  }
  template <class W>
  static void write(E v, W& out) {
    out.str(table.text(v));
  }

 private:
  static Result<E> by_text(std::string_view t) {
    if (auto e = table.from_text(t)) return *e;
    if (table.has_fallback) return table.fallback;
    return std::unexpected(unknown_variant(t, expected_text()));
  }
  static Result<E> by_position(const Head& h) {
    if (h.u < N) return table.values[h.u];
    if (table.has_fallback) return table.fallback;
    static constexpr auto range = fixed_text<48>("variant index 0 <= i < ", N);
    return std::unexpected(invalid_value(h, range.view()));
  }
  template <class S>
  static Result<E> single_key_map(const Head& h, S& src) {
    if (h.count != 1) return std::unexpected(invalid_length(h.count, "a map of one entry"));
    auto kh = TRY(src.next());
    Head key = kh;
    if (key.kind == Kind::Map || key.kind == Kind::Array)
      return std::unexpected(invalid_type(key, type_text()));
    auto e = detail::enum_text_only<S>() ? read_key(key, src) : read(key, src);
    if (!e) return e;
    auto vh = TRY(src.next());
    bool unit = vh.kind == Kind::Nil;
    if (vh.kind == Kind::Map && vh.count == 0 &&
        detail::enum_empty_map_unit<S>(table.empty_map_value)) {
      src.leave();
      unit = true;
    }
    if (!unit) return std::unexpected(invalid_type(vh, "unit variant"));
    src.leave();
    return e;
  }
  // The key of the single-key map under `enum_text_only`: a name as text or binary, or a
  // position in the key forms the source allows.
  template <class S>
  static Result<E> read_key(const Head& k, S& src) {
    switch (k.kind) {
      case Kind::Bin:
        if (!detail::from_msgpack(src)) break;
        [[fallthrough]];
      case Kind::Str:
        return by_text(k.bytes);
      case Kind::Uint:
        if constexpr (S::narrow_keys) {
          if (k.width == 2 || k.width == 4) break;
        }
        return by_position(k);
      default:
        break;
    }
    return std::unexpected(invalid_type(k, type_text()));
  }
};

// ---- Hand-written codecs ----

template <HasCustomCodec T>
struct Codec<T> {
  template <class S>
  static Result<T> read(const Head& h, S& src) {
    if constexpr (std::is_same_v<S, MsgpackReader>) {
      auto c = TRY(buffer_msgpack(src, h));
      return wire_read(Tag<T>{}, c.root());
    } else {
      return wire_read(Tag<T>{}, src.take(h));
    }
  }
  template <class W>
  static void write(const T& v, W& out) {
    wire_write(v, out);
  }
};

}  // namespace tressavo::core::wire
