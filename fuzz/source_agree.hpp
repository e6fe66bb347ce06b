#pragma once
// The record reader on MessagePack bytes, entered from the value's head or through read_value,
// from the plain and (where a type is read under it) the narrow source, for the fuzz targets:
// each entry must give the same result (value and end, or the error, and the same warnings);
// what both sources read alike without a warning, buffered content must read too; and
// decode_msgpack must give the plain reading when it spans the input. Any difference aborts.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <type_traits>

#include "tressavo/common/log.hpp"
#include "tressavo/core/model/card_element.hpp"
#include "tressavo/core/model/codec.hpp"

namespace source_agree {

namespace wire = tressavo::core::wire;

inline int warnings = 0;

// A log sink that stays quiet and counts the warnings (the data a reading dropped).
inline void counting_sink(tressavo::common::LogLevel level, std::string_view,
                          std::span<const tressavo::common::LogField>) {
  if (level >= tressavo::common::LogLevel::warn) ++warnings;
}

template <class T>
struct Reading {
  bool ok = false;
  T value{};
  std::string error;
  const std::uint8_t* end = nullptr;
  int warnings = 0;
};

// Src over the bytes: from the value's head, or through read_value.
template <class T, class Src, bool with_try>
Reading<T> reading(std::span<const std::uint8_t> input, unsigned budget) {
  Reading<T> out;
  warnings = 0;
  wire::MsgpackReader raw(input, budget);
  auto run = [&](auto& src) {
    if constexpr (with_try) {
      auto v = wire::read_value<T>(src);
      out.ok = v.has_value();
      if (v)
        out.value = std::move(*v);
      else
        out.error = v.error().message();
    } else {
      wire::Head h;
      out.ok = src.head(h) && wire::detail::read_into(h, src, out.value);
      if (!out.ok) out.error = src.error().message();
    }
  };
  if constexpr (std::is_same_v<Src, wire::MsgpackReader>) {
    run(raw);
  } else {
    Src src(raw);
    run(src);
  }
  out.end = raw.position();
  out.warnings = warnings;
  return out;
}

template <class T>
void same(const Reading<T>& a, const Reading<T>& b) {
  if (a.ok != b.ok || a.warnings != b.warnings) std::abort();
  if (a.ok && (!(a.value == b.value) || a.end != b.end)) std::abort();
  if (!a.ok && a.error != b.error) std::abort();
}

// `narrow`: also from the narrow reader (the rules attachment and card payloads are read under);
// only for types whose codec reads from it.
template <class T, bool narrow>
void check(std::span<const std::uint8_t> input, unsigned budget) {
  namespace m = tressavo::core::model;
  const auto plain = reading<T, wire::MsgpackReader, false>(input, budget);
  same(reading<T, wire::MsgpackReader, true>(input, budget), plain);
  if constexpr (narrow) {
    const auto n = reading<T, m::NarrowMsgpackReader, false>(input, budget);
    same(reading<T, m::NarrowMsgpackReader, true>(input, budget), n);
    if (plain.ok && n.ok && plain.value == n.value && plain.end == n.end && plain.warnings == 0 &&
        n.warnings == 0) {
      auto c = wire::content_from_msgpack(
          std::span(input.data(), static_cast<std::size_t>(plain.end - input.data())), budget);
      if (!c) std::abort();
      auto buffered = wire::decode_content<T>(*c);
      if (!buffered || !(*buffered == plain.value)) std::abort();
    }
  }
  warnings = 0;
  auto d = wire::decode_msgpack<T>(input, budget);
  if (warnings != plain.warnings) std::abort();
  const bool whole = plain.ok && plain.end == input.data() + input.size();
  if (d.has_value() != whole) std::abort();
  if (d && !(*d == plain.value)) std::abort();
  if (!d && d.error().message() != (plain.ok ? "trailing bytes after the value" : plain.error))
    std::abort();
}

// Under the default budget and one taken from the input's last byte (0 to 33).
template <class T, bool narrow>
void check_budgets(std::span<const std::uint8_t> input) {
  check<T, narrow>(input, wire::MSGPACK_DEFAULT_BUDGET);
  if (!input.empty()) check<T, narrow>(input, input.back() % 34u);
}

}  // namespace source_agree
