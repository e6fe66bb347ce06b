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

#include "tressavo/core/model/message.hpp"

namespace {
namespace wire = tressavo::core::wire;
namespace model = tressavo::core::model;
using tressavo::common::Timestamp;
using tressavo::common::Uuid;

Uuid id_of(std::uint8_t seed) {
  Uuid u;
  for (std::size_t k = 0; k < 16; ++k) u.bytes[k] = static_cast<std::uint8_t>(seed * 31 + k * 7);
  u.bytes[6] = static_cast<std::uint8_t>(0x70 | (u.bytes[6] & 0x0f));
  return u;
}

model::Message sample_message() {
  using B = model::CardBlock;
  model::Message m;
  m.channel = id_of(1);
  m.seq = 48'213;
  m.id = id_of(2);
  m.author_id = id_of(3);
  m.author_kind = model::AuthorKind::bot;
  m.author_name = "Release Bot";
  m.client_msg_id = id_of(4);
  m.body = "Build 2026.12.15-3 is out on staging. Notes are attached; approve to ship it.";
  m.reply_count = 2;
  m.last_reply_at = Timestamp{1'765'820'000'000'000};
  model::DriveFile notes{
      "https://drive.example.test",
      id_of(5),
      id_of(6),
      "release-notes-2026.12.15.pdf",
      184'322,
      "application/pdf",
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk",
      true,
      Timestamp{1'797'356'000'000'000}};
  model::MessageCard card{
      "good",
      "Build 2026.12.15-3 is ready",
      {B{B::Header{"Build 2026.12.15-3"}},
       B{B::Fields{{{"Branch", "main", false}, {"Tests", "4 812 passed", false}}}},
       B{B::Actions{{{"Ship", model::ButtonStyle::primary, {}, "ship", "3"},
                     {"Hold", model::ButtonStyle::danger, {}, "hold", "3"}},
                    "release"}}}};
  m.attachments = {model::Attachment{notes}, model::Attachment{card}};
  m.reactions = {{"rocket", 5, {id_of(7), id_of(8), id_of(9), id_of(10), id_of(11)}},
                 {"eyes", 2, {id_of(12), id_of(13)}},
                 {"white_check_mark", 1, {id_of(14)}}};
  m.pinned = true;
  m.edited_at = Timestamp{1'765'819'000'000'000};
  m.created_at = Timestamp{1'765'818'000'000'000};
  return m;
}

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
