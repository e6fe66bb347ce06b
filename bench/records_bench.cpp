// Typed MessagePack decoding of a real message row (a file and a card attachment, three
// reactions) against a generic decoder reading the same bytes into its object tree. Prints
// both throughputs and their ratio; the typed decoder should be at least twice as fast.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"

#include "sample_message.hpp"
#include "tressavo/core/model/message.hpp"

namespace {
namespace wire = tressavo::core::wire;
namespace model = tressavo::core::model;

using model::testing::sample_message;

const std::vector<std::uint8_t>& sample_bytes() {
  static const auto bytes = wire::encode_msgpack(sample_message());
  return bytes;
}

void typed_decode(benchmark::State& state) {
  const auto& bytes = sample_bytes();
  for (auto _ : state) {
    auto m = wire::decode_msgpack<model::Message>(bytes);
    if (!m) state.SkipWithError(m.error().message.c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void generic_decode(benchmark::State& state) {
  const auto& bytes = sample_bytes();
  for (auto _ : state) {
    msgpack::object_handle oh =
        msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    benchmark::DoNotOptimize(oh.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Both decoders must take the bytes as one well-formed value, and ours must give the message.
  {
    const auto& bytes = sample_bytes();
    auto back = wire::decode_msgpack<model::Message>(bytes);
    msgpack::object_handle oh =
        msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!back || !(*back == sample_message()) || oh.get().type != msgpack::type::MAP ||
        oh.get().via.map.size != wire::record_entry_count(sample_message())) {
      std::fprintf(stderr, "records_bench: the sample does not round-trip\n");
      return 1;
    }
  }
  // Medians of several runs: these machines are shared and single runs are noisy.
  for (auto [name, fn] :
       {std::pair{"typed_decode", &typed_decode}, std::pair{"generic_decode", &generic_decode}})
    benchmark::RegisterBenchmark(name, fn)->Repetitions(7)->DisplayAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ours = reporter.rates["typed_decode"];
  auto ref = reporter.rates["generic_decode"];
  std::printf("message row: %zu bytes, 2 attachments, 3 reactions\n", sample_bytes().size());
  std::printf("typed decode: %.1f MB/s; msgpack-cxx unpack: %.1f MB/s\n", ours / 1e6, ref / 1e6);
  if (ref > 0)
    std::printf("typed decode / generic decode: %.2fx (target: at least 2x)\n", ours / ref);
  return 0;
}
