/*
 * Converts between C++ values and their wire form through one Codec specialisation per type. The
 * general route decodes a Head first and passes it to read, which returns a value or an error, or
 * to read_into, which fills an existing object and on failure returns false with the error left in
 * the source. Some types add a shortcut over raw MessagePack bytes, usual or at, which returns the
 * position after the value, or null. Containers call the codecs of their elements, and after the
 * last element is read through a source they call its leave. Writing goes to a sink, whose
 * human_readable flag picks text or binary forms.
 */
#pragma once
// The codecs of scalars (integers, bool, f64, text, bytes, ids, instants, buffered content) and
// of containers (optional, list, text-keyed map).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/model/codec_bytes.hpp"

namespace tressavo::core::wire {

// ---- Scalars ----

template <class N>
requires(std::is_integral_v<N> && !std::is_same_v<N, bool>) struct Codec<N> {
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end, N& out) {
    std::uint64_t v;
    detail::Pos q = detail::unsigned_at(p, end, v);
    // q is tested first because v holds a number only when q is set. The bound is N's own maximum:
    // for an 8-bit unsigned N, 255 passes while 300 returns null with out untouched.
    if (!q || v > static_cast<std::uint64_t>(std::numeric_limits<N>::max())) return nullptr;
    out = static_cast<N>(v);
    return q;
  }
  template <class S>
  [[gnu::always_inline]] static bool read_into(const Head& h, S& src, N& out) {
    using L = std::numeric_limits<N>;
    if (h.kind == Kind::Uint && h.u <= static_cast<std::uint64_t>(L::max())) {
      out = static_cast<N>(h.u);
      return true;
    }
    // Whatever the short test above did not take, signed values and errors alike, goes through
    // read, so the range rules and error texts stay in one place.
    auto r = read(h, src);
    if (!r) return detail::refuse(src, std::move(r).error());
    out = *r;
    return true;
  }
  template <class S>
  static Result<N> read(const Head& h, S&) {
    constexpr auto name = detail::int_name<N>();
    using L = std::numeric_limits<N>;
    if (h.kind == Kind::Uint) {
      if (h.u > static_cast<std::uint64_t>(L::max())) return std::unexpected(out_of_range(h, name));
      return static_cast<N>(h.u);
    }
    if (h.kind == Kind::Int) {
      // The lower bound is compared as signed and the upper as unsigned, since the maximum of a
      // 64-bit unsigned N does not fit in int64. The h.i > 0 guard keeps a negative number from
      // turning into a huge one in that cast. For an 8-bit signed N, -128 passes and -129 fails
      // the first test, while 128 fails the second.
      if (h.i < static_cast<std::int64_t>(L::min()) ||
          (h.i > 0 && static_cast<std::uint64_t>(h.i) > static_cast<std::uint64_t>(L::max())))
        return std::unexpected(out_of_range(h, name));
      return static_cast<N>(h.i);
    }
    return std::unexpected(invalid_type(h, name));
  }
  template <class W>
  static void write(N v, W& out) {
    if constexpr (std::is_signed_v<N>)
      out.sint(v);
    else
      out.uint(v);
  }

 private:
  static DecodeError out_of_range(const Head& h, std::string_view name) {
    return invalid_value(h, name);
  }
};

template <>
struct Codec<bool> {
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end, bool& out) {
    // MessagePack has 0xc2 for false and 0xc3 for true; setting the lowest bit maps both to 0xc3,
    // so one comparison accepts exactly these two. The end test must come first, as it guards the
    // read of *p.
    if (p == end || (*p | 1) != 0xc3) return nullptr;
    out = *p == 0xc3;
    return p + 1;
  }
  template <class S>
  [[gnu::always_inline]] static bool read_into(const Head& h, S& src, bool& out) {
    if (h.kind != Kind::Bool) return detail::refuse(src, invalid_type(h, "a boolean"));
    out = h.boolean;
    return true;
  }
  template <class S>
  static Result<bool> read(const Head& h, S&) {
    if (h.kind == Kind::Bool) return h.boolean;
    return std::unexpected(invalid_type(h, "a boolean"));
  }
  template <class W>
  static void write(bool v, W& out) {
    out.boolean(v);
  }
};

template <>
struct Codec<double> {
  template <class S>
  static Result<double> read(const Head& h, S&) {
    if (h.kind == Kind::Float) return h.f;
    // Integers are accepted for a double field. Above 2^53 the conversion may round:
    // 9007199254740993 becomes 9007199254740992.
    if (h.kind == Kind::Uint) return static_cast<double>(h.u);
    if (h.kind == Kind::Int) return static_cast<double>(h.i);
    return std::unexpected(invalid_type(h, "f64"));
  }
  template <class W>
  static void write(double v, W& out) {
    out.float64(v);
  }
};

template <>
struct Codec<std::string> {
  // One copy for every text field: inline at each it would crowd the instruction cache. Text
  // that is not UTF-8 is left to the general step, which gives the error.
  [[gnu::noinline]] static detail::Pos usual(detail::Pos p, detail::Pos end, std::string& out) {
    std::string_view t;
    detail::Pos q = detail::text_at(p, end, t);
    if (!q || !detail::assign_text(out, t)) return nullptr;
    return q;
  }
  template <class S>
  static bool read_into(const Head& h, S& src, std::string& out) {
    if (h.kind == Kind::Str) {
      // Text is checked where a text field reads it, and only there: a value that no field
      // takes is skipped whatever its bytes, on every source.
      if (!detail::assign_text(out, h.bytes))
        return detail::refuse(src, DecodeError::literal(INVALID_TEXT));
      return true;
    }
    // Binary data stands in for text only if it came from MessagePack and is valid UTF-8. Checking
    // validity here means that other binary data falls through to the type error, not to
    // INVALID_TEXT.
    if (h.kind == Kind::Bin && detail::from_msgpack(src) && valid_text(h.bytes)) {
      detail::assign_text(out, h.bytes);
      return true;
    }
    return detail::refuse(src, invalid_type(h, "a string"));
  }
  template <class S>
  static Result<std::string> read(const Head& h, S& src) {
    std::string out;
    // read_into reports failure only as false, so the error is fetched from the source, where
    // refuse put it.
    if (!read_into(h, src, out)) return fail(src.error());
    return out;
  }
  template <class W>
  static void write(const std::string& v, W& out) {
    out.str(v);
  }
};

template <>
struct Codec<Bytes> {
  template <class S>
  static Result<Bytes> read(const Head& h, S& src) {
    if (h.kind == Kind::Bin) {
      auto p = reinterpret_cast<const std::uint8_t*>(h.bytes.data());
      return Bytes{std::vector<std::uint8_t>(p, p + h.bytes.size())};
    }
    if (h.kind == Kind::Array) {
      Bytes b;
      // The count is the input's claim, so it is capped before memory is reserved: a header
      // announcing 4,000,000,000 elements reserves 4096 bytes, and a longer list that really
      // arrives grows through push_back.
      b.data.reserve(std::min<std::size_t>(h.count, 4096));
      for (std::uint32_t k = 0; k < h.count; ++k) {
        // Each element must fit in a byte; a 256 or a -1 ends the whole read with that element's
        // error, before leave is reached.
        auto x = TRY(read_value<std::uint8_t>(src));
        b.data.push_back(x);
      }
      src.leave();
      return b;
    }
    return std::unexpected(invalid_type(h, "a byte string"));
  }
  template <class W>
  static void write(const Bytes& v, W& out) {
    out.bin(v.data);
  }
};

template <>
struct Codec<Uuid> {
  // bin 8 of 16 bytes, as every writer of ours puts it.
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end, Uuid& out) {
    // 18 is the marker byte, the length byte and 16 bytes of id. The size test comes first so that
    // p[0], p[1] and the copy below stay inside the input.
    if (end - p < 18 || p[0] != 0xc4 || p[1] != 16) return nullptr;
    std::memcpy(out.bytes.data(), p + 2, 16);
    return p + 18;
  }
  template <class S>
  [[gnu::always_inline]] static bool read_into(const Head& h, S& src, Uuid& out) {
    if (h.kind == Kind::Bin && h.bytes.size() == 16) {
      std::memcpy(out.bytes.data(), h.bytes.data(), 16);
      return true;
    }
    // Text, the array form and wrong lengths are left to read; out changes only if that succeeds.
    auto r = read(h, src);
    if (!r) return detail::refuse(src, std::move(r).error());
    out = *r;
    return true;
  }
  template <class S>
  static Result<Uuid> read(const Head& h, S& src) {
    if (h.kind == Kind::Str) return from_text(h.bytes);
    if (h.kind == Kind::Bin) {
      // The copy below takes exactly 16 bytes, so any other length must be turned away first.
      if (h.bytes.size() != 16) return std::unexpected(invalid_length(h.bytes.size(), "16 bytes"));
      Uuid id;
      std::memcpy(id.bytes.data(), h.bytes.data(), 16);
      return id;
    }
    // The array form exists only for sources that declare themselves direct. ContentReader does
    // not, so an array in buffered content ends in the type error below.
    if constexpr (S::direct) {
      if (h.kind == Kind::Array) {
        // The count is checked before any element is read, so the loop over the id's 16 bytes
        // consumes the array exactly.
        if (h.count != 16) return std::unexpected(invalid_length(h.count, "16 elements"));
        Uuid id;
        for (auto& b : id.bytes) {
          auto x = TRY(read_value<std::uint8_t>(src));
          b = x;
        }
        src.leave();
        return id;
      }
    }
    return std::unexpected(invalid_type(h, "a UUID"));
  }
  template <class W>
  static void write(const Uuid& v, W& out) {
    if constexpr (W::human_readable) {
      // 32 hex digits and 4 hyphens make 36 characters. There is no room for a terminating zero,
      // so the length is passed on explicitly.
      char text[36];
      common::format_uuid(v, text);
      out.str(std::string_view(text, 36));
    } else {
      out.bin(v.bytes);
    }
  }

 private:
  static Result<Uuid> from_text(std::string_view t) {
    auto r = Uuid::read(t);
    if (!r) return fail(invalid_uuid(r.error()));
    return *r;
  }
};

template <>
struct Codec<Timestamp> {
  // An unsigned integer (uint 64 for every instant after 1970-01-01T01:11:35Z).
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end, Timestamp& out) {
    std::uint64_t v;
    // The unit is microseconds: 2^32 of them are 4294.97 seconds, or 1 h 11 min 35 s, which is
    // where the time named above comes from. Instants before 1970 are negative and take the
    // general route.
    detail::Pos q = detail::unsigned_at(p, end, v);
    if (!q || v > static_cast<std::uint64_t>(common::TIMESTAMP_MAX.micros)) return nullptr;
    out.micros = static_cast<std::int64_t>(v);
    return q;
  }
  template <class S>
  static bool read_into(const Head& h, S& src, Timestamp& out) {
    if (h.kind == Kind::Uint && h.u <= static_cast<std::uint64_t>(common::TIMESTAMP_MAX.micros)) {
      out.micros = static_cast<std::int64_t>(h.u);
      return true;
    }
    // A signed value needs both ends of the range checked, where the unsigned case above needs
    // only the upper one. Text and out-of-range numbers go on to read, which also words the error.
    if (h.kind == Kind::Int && common::in_timestamp_range(h.i)) {
      out.micros = h.i;
      return true;
    }
    auto r = read(h, src);
    if (!r) return detail::refuse(src, std::move(r).error());
    out = *r;
    return true;
  }
  template <class S>
  static Result<Timestamp> read(const Head& h, S&) {
    // Every case either assigns r or returns, so the test after the switch sees the result of a
    // conversion, not the initial value.
    common::Result<Timestamp, std::string_view> r;
    switch (h.kind) {
      case Kind::Uint:
        r = common::timestamp_from_unsigned(h.u);
        break;
      case Kind::Int:
        r = common::timestamp_from_signed(h.i);
        break;
      case Kind::Str:
        r = common::timestamp_from_text(h.bytes);
        break;
      default:
        return std::unexpected(invalid_type(h, common::TIMESTAMP_EXPECTED));
    }
    if (!r) return fail(DecodeError::literal(r.error()));
    return *r;
  }
  template <class W>
  static void write(Timestamp v, W& out) {
    if constexpr (W::human_readable) {
      auto t = common::format_rfc3339_micros(v);
      out.str(t.view());
    } else {
      // Signed, because an instant before 1970 has a negative count of microseconds.
      out.sint(v.micros);
    }
  }
};

// Any value, kept as buffered content (for data a type carries without interpreting it).
template <>
struct Codec<Content> {
  template <class S>
  static Result<Content> read(const Head& h, S& src) {
    if constexpr (std::is_same_v<S, MsgpackReader>) {
      return buffer_msgpack(src, h);
    } else {
      // The copy keeps the origin of its source, since later reads depend on it: a bin counts as
      // text only in content from MessagePack. take also moves the source past the whole value.
      ContentBuilder b(src.msgpack_origin ? Origin::Msgpack : Origin::Json);
      b.copy(src.take(h));
      return b.finish();
    }
  }
  template <class W>
  static void write(const Content& v, W& out) {
    // Empty content has no node 0 for root to name, so it must be caught here; it goes out as nil.
    if (v.empty())
      out.nil();
    else
      write_content(v.root(), out);
  }
};

// ---- Containers ----

template <class X>
struct Codec<std::optional<X>> {
  // nil, or the value's own reading.
  template <class S>
  [[gnu::always_inline]] static detail::Pos at(
      S& src, detail::Pos p, detail::Pos end, unsigned depth,
      std::optional<X>& out) requires std::is_default_constructible_v<X> {
    if (p != end && *p == 0xc0) {
      out.reset();
      return p + 1;
    }
    // With no byte left there is no value to try, so read_cold deals with it before out is given
    // one.
    if (p == end) return detail::read_cold(src, p, depth, out);
    // emplace discards any earlier value and starts from a default one. If reading then fails, out
    // still holds that partly read value, so a caller must not use it. The depth is passed on
    // unchanged because an optional adds no nesting.
    return detail::value_at(src, p, end, depth, out.emplace());
  }
  template <class S>
  static bool read_into(const Head& h, S& src, std::optional<X>& out) {
    if (h.kind == Kind::Nil) {
      out.reset();
      return true;
    }
    if constexpr (std::is_default_constructible_v<X>) {
      out.emplace();
      return detail::read_into(h, src, *out);
    } else {
      // A type without a default constructor cannot be filled in place, so it is read whole and
      // then moved in.
      auto r = Codec<X>::read(h, src);
      if (!r) return detail::refuse(src, std::move(r).error());
      out.emplace(std::move(*r));
      return true;
    }
  }
  template <class S>
  static Result<std::optional<X>> read(const Head& h, S& src) {
    if (h.kind == Kind::Nil) return std::optional<X>{};
    auto r = TRY(Codec<X>::read(h, src));
    return std::optional<X>{std::move(r)};
  }
  template <class W>
  static void write(const std::optional<X>& v, W& out) {
    if (v)
      Codec<X>::write(*v, out);
    else
      out.nil();
  }
};

// Whether MessagePack binary data in place of any list of X is the list of its bytes (each byte an
// element), as the attachment lists take it:
//   template <> inline constexpr bool wire::list_from_binary<Attachment> = true;
// Every other list refuses binary data, unless its record's table takes it for its lists
// (RecordSchema::lists_from_binary).
template <class X>
inline constexpr bool list_from_binary = false;

template <class X>
struct Codec<std::vector<X>> {
  template <class S>
  static detail::Pos at(S& src, detail::Pos p, detail::Pos end, unsigned depth,
                        std::vector<X>& out) requires std::is_default_constructible_v<X> {
    std::uint32_t n;
    // The shortcut needs depth left for the elements, which get depth - 1. When it is refused,
    // read_cold starts again from p, the list's own header, not from q. Ten bytes left and a
    // claimed count of 1000 take that route.
    detail::Pos q = detail::container_at(p, end, false, n);
    // Each element takes at least a byte: a count beyond the input is not reserved for.
    if (!q || depth <= 1 || n > static_cast<std::size_t>(end - q))
      return detail::read_cold(src, p, depth, out);
    // Clearing comes before the empty case returns, so that a reused vector does not keep its old
    // elements.
    out.clear();
    if (n == 0) return q;
    out.reserve(n);
    // The loop stops at the first element that yields null, and that null is returned; out then
    // holds the elements so far, the failed one included.
    for (std::uint32_t k = 0; k < n && q; ++k)
      q = detail::value_at(src, q, end, depth - 1, out.emplace_back());
    return q;
  }
  template <class S>
  static bool read_into(const Head& h, S& src,
                        std::vector<X>& out) requires std::is_default_constructible_v<X> {
    // Only arrays are filled in place. Binary data, where X allows it, and all errors are handled
    // by read.
    if (h.kind != Kind::Array) {
      auto r = read(h, src);
      if (!r) return detail::refuse(src, std::move(r).error());
      out = std::move(*r);
      return true;
    }
    out.clear();
    // Unlike in at, the count has not been compared with the input here, so at most 1024 elements
    // are reserved ahead.
    out.reserve(std::min<std::size_t>(h.count, 1024));
    for (std::uint32_t k = 0; k < h.count; ++k) {
      if (!detail::read_next_into(src, out.emplace_back())) return false;
    }
    src.leave();
    return true;
  }
  template <class S>
  static Result<std::vector<X>> read(const Head& h, S& src) {
    std::vector<X> out;
    if (h.kind == Kind::Array) {
      out.reserve(std::min<std::size_t>(h.count, 1024));
      for (std::uint32_t k = 0; k < h.count; ++k) {
        auto x = TRY(read_value<X>(src));
        out.push_back(std::move(x));
      }
      src.leave();
      return out;
    }
    // A specialisation of list_from_binary must be declared before the first use of this codec for
    // X, or the program is ill-formed. Where it is false, this branch is not compiled, so X needs
    // no way to be made from bytes.
    if constexpr (list_from_binary<X>) {
      if (h.kind == Kind::Bin && detail::from_msgpack(src)) {
        if (!detail::list_from_bytes(h.bytes, src, out)) return std::unexpected(src.error());
        return out;
      }
    }
    return std::unexpected(invalid_type(h, "a sequence"));
  }
  template <class W>
  static void write(const std::vector<X>& v, W& out) {
    out.array(v.size());
    for (const auto& x : v) Codec<X>::write(x, out);
    out.end_array();
  }
};

// A map with text keys; written in key order. A repeated key is refused.
template <class X>
struct Codec<std::map<std::string, X>> {
  template <class S>
  static Result<std::map<std::string, X>> read(const Head& h, S& src) {
    if (h.kind != Kind::Map) return std::unexpected(invalid_type(h, "a map"));
    std::map<std::string, X> out;
    for (std::uint32_t k = 0; k < h.count; ++k) {
      // The count is of entries, so each round reads two values, and the key must be read before
      // its value.
      auto key = TRY(read_value<std::string>(src));
      auto v = TRY(read_value<X>(src));
      // emplace does not overwrite: for {"a": 1, "a": 2} the second entry is decoded, finds its
      // key taken and fails the whole map.
      if (!out.emplace(std::move(key), std::move(v)).second) return fail("duplicate key in a map");
    }
    src.leave();
    return out;
  }
  template <class W>
  static void write(const std::map<std::string, X>& v, W& out) {
    out.map(v.size());
    // Keys come out in byte order, whatever order they were inserted in, so equal maps are written
    // alike; "Z" (0x5a) goes before "a" (0x61).
    for (const auto& [k, x] : v) {
      out.key(k);
      Codec<X>::write(x, out);
    }
    out.end_map();
  }
};

}  // namespace tressavo::core::wire
