#pragma once
// Other forms of the same values that a real peer may send, for the decode benchmarks: every map
// with its entries in reversed order, every map with one field appended that no record knows, and
// records as arrays in declaration order. The map rewrites go through msgpack-cxx's object tree,
// so they share nothing with our reader; the array form is written from the typed value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <msgpack.hpp>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "tressavo/core/model/codec.hpp"

namespace peer_forms {

namespace wire = tressavo::core::wire;

enum class MapEdit { Reverse, AppendUnknown };

inline void repack(const msgpack::object& o, msgpack::packer<msgpack::sbuffer>& pk, MapEdit edit) {
  switch (o.type) {
    case msgpack::type::ARRAY:
      pk.pack_array(o.via.array.size);
      for (std::uint32_t k = 0; k < o.via.array.size; ++k) repack(o.via.array.ptr[k], pk, edit);
      return;
    case msgpack::type::MAP: {
      const auto& m = o.via.map;
      if (edit == MapEdit::Reverse) {
        pk.pack_map(m.size);
        for (std::uint32_t k = m.size; k-- > 0;) {
          repack(m.ptr[k].key, pk, edit);
          repack(m.ptr[k].val, pk, edit);
        }
      } else {
        pk.pack_map(m.size + 1);
        for (std::uint32_t k = 0; k < m.size; ++k) {
          repack(m.ptr[k].key, pk, edit);
          repack(m.ptr[k].val, pk, edit);
        }
        pk.pack("x_client_hint");
        pk.pack_array(2);
        pk.pack(7);
        pk.pack("a newer server's field");
      }
      return;
    }
    default:
      pk.pack(o);
  }
}

// The same value with every map edited.
inline std::vector<std::uint8_t> edit_maps(const std::vector<std::uint8_t>& bytes, MapEdit edit) {
  msgpack::object_handle oh =
      msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  msgpack::sbuffer out;
  msgpack::packer<msgpack::sbuffer> pk(out);
  repack(oh.get(), pk, edit);
  auto p = reinterpret_cast<const std::uint8_t*>(out.data());
  return {p, p + out.size()};
}

template <class T>
inline constexpr bool is_vector_v = false;
template <class X>
inline constexpr bool is_vector_v<std::vector<X>> = true;

// Records as arrays of every field in declaration order (absent optionals as nil); lists and
// optionals of records likewise; every other value in its usual form.
template <class T>
void write_array_form(const T& v, wire::MsgpackWriter& w) {
  if constexpr (wire::HasSchema<T>) {
    constexpr auto& s = wire::schema_of<T>;
    w.array(std::tuple_size_v<std::decay_t<decltype(s.fields)>>);
    std::apply([&](const auto&... f) { (write_array_form(v.*(f.member), w), ...); }, s.fields);
    w.end_array();
  } else if constexpr (wire::is_optional_v<T>) {
    if (v)
      write_array_form(*v, w);
    else
      w.nil();
  } else if constexpr (is_vector_v<T>) {
    w.array(v.size());
    for (const auto& x : v) write_array_form(x, w);
    w.end_array();
  } else {
    wire::write_value(v, w);
  }
}

template <class T>
std::vector<std::uint8_t> array_form(const T& v) {
  wire::MsgpackWriter w;
  write_array_form(v, w);
  return w.take();
}

// One value in each form a peer may send: as our writer writes it, then with its maps' keys
// reversed, with an unknown field appended to every map, and with records as arrays.
struct Form {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

template <class T>
std::vector<Form> forms_of(const T& v) {
  auto usual = wire::encode_msgpack(v);
  return {{"usual", usual},
          {"keys_reversed", edit_maps(usual, MapEdit::Reverse)},
          {"unknown_field", edit_maps(usual, MapEdit::AppendUnknown)},
          {"array_form", array_form(v)}};
}

// Repeated runs for medians; with TRESSAVO_BENCH_ITERATIONS=n, one run of exactly n iterations,
// so that an instruction count (valgrind --tool=callgrind --toggle-collect='*typed_decode*')
// divides into a cost per decode.
inline void runs(benchmark::internal::Benchmark* b, int repetitions) {
  if (const char* n = std::getenv("TRESSAVO_BENCH_ITERATIONS"); n && std::atoi(n) > 0) {
    b->Iterations(std::atoi(n))->Repetitions(1);
    return;
  }
  b->Repetitions(repetitions)->DisplayAggregatesOnly(true);
}

}  // namespace peer_forms
