// Typed MessagePack decoding of a real message row (a file and a card attachment, three
// reactions) against a generic decoder reading the same bytes into its object tree, in the form
// our writer writes (the typed decoder should be at least twice as fast) and in forms another
// peer may write: keys reversed, an unknown field in every map, records as arrays (at least
// 1.5x each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "peer_forms.hpp"
#include "ratio_reporter.hpp"

#include "sample_message.hpp"
#include "tressavo/core/model/message.hpp"

namespace {
namespace wire = tressavo::core::wire;
namespace model = tressavo::core::model;

using model::testing::sample_message;

const std::vector<peer_forms::Form>& forms() {
  static const auto all = peer_forms::forms_of(sample_message());
  return all;
}

void typed_decode(benchmark::State& state, const std::vector<std::uint8_t>* form) {
  const auto& bytes = *form;
  for (auto _ : state) {
    auto m = wire::decode_msgpack<model::Message>(bytes);
    if (!m) state.SkipWithError(m.error().message().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void generic_decode(benchmark::State& state, const std::vector<std::uint8_t>* form) {
  const auto& bytes = *form;
  for (auto _ : state) {
    msgpack::object_handle oh =
        msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    benchmark::DoNotOptimize(oh.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Both decoders must take every form as one well-formed value, and ours must give the message.
  for (const auto& f : forms()) {
    auto back = wire::decode_msgpack<model::Message>(f.bytes);
    msgpack::object_handle oh =
        msgpack::unpack(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    if (!back || !(*back == sample_message())) {
      std::fprintf(stderr, "records_bench: the %s form does not read back: %s\n", f.name,
                   back ? "another value" : back.error().message().c_str());
      return 1;
    }
  }
  // Medians of several runs: these machines are shared and single runs are noisy.
  for (const auto& f : forms()) {
    std::string n = f.name;
    peer_forms::runs(
        benchmark::RegisterBenchmark(("typed_decode/" + n).c_str(), typed_decode, &f.bytes), 7);
    peer_forms::runs(
        benchmark::RegisterBenchmark(("generic_decode/" + n).c_str(), generic_decode, &f.bytes), 7);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("message row: %zu bytes, 2 attachments, 3 reactions\n", forms()[0].bytes.size());
  for (const auto& f : forms()) {
    const std::string n = f.name;
    auto ours = reporter.rates["typed_decode/" + n];
    auto ref = reporter.rates["generic_decode/" + n];
    if (ref <= 0) continue;
    std::printf("%-14s %5zu bytes: typed %.1f MB/s, msgpack-cxx %.1f MB/s: %.2fx (target: %s)\n",
                f.name, f.bytes.size(), ours / 1e6, ref / 1e6, ours / ref,
                n == "usual" ? "at least 2x" : "at least 1.5x");
  }
  return 0;
}
