// Typed MessagePack decoding of a message-like record (ids, time stamps, text, lists) against
// a generic decoder reading the same bytes into its object tree. Prints both throughputs and
// their ratio, for the form our writer writes (the typed decoder should be at least twice as
// fast) and for forms another peer may write: keys reversed, an unknown field in every map,
// records as arrays (at least 1.5x each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <msgpack.hpp>
#include <optional>
#include <string>
#include <vector>

#include "peer_forms.hpp"
#include "ratio_reporter.hpp"

#include "tressavo/core/model/codec.hpp"

namespace {
namespace wire = tressavo::core::wire;
using tressavo::common::Timestamp;
using tressavo::common::Uuid;

enum class AuthorKind { User, Bot, System, Webhook };
// The tag argument selects this table by type. Nothing here calls it by name, so the overload has
// to stay beside the enum, and a new enumerator needs its own text entry.
constexpr auto wire_enum(wire::Tag<AuthorKind>) {
  return wire::enum_spec<AuthorKind>("AuthorKind", {{AuthorKind::User, "user"},
                                                    {AuthorKind::Bot, "bot"},
                                                    {AuthorKind::System, "system"},
                                                    {AuthorKind::Webhook, "webhook"}});
}

struct Reaction {
  std::string emoji;
  std::uint32_t count = 0;
  bool me = false;
  // BenchMessage's own comparison relies on this one to compare its list of reactions element by
  // element.
  bool operator==(const Reaction&) const = default;
};
constexpr auto wire_schema(wire::Tag<Reaction>) {
  using namespace wire::fields;
  return wire::record("Reaction", req("emoji", &Reaction::emoji), req("count", &Reaction::count),
                      flag("me", &Reaction::me));
}

struct BenchMessage {
  Uuid id;
  Uuid channel_id;
  std::uint64_t seq = 0;
  Uuid author_id;
  AuthorKind author_kind = AuthorKind::User;
  std::string author_name;
  std::string body;
  Timestamp created_at;
  std::optional<Timestamp> edited_at;
  std::optional<Timestamp> deleted_at;
  std::optional<std::uint64_t> thread_root_seq;
  std::uint32_t reply_count = 0;
  std::optional<Timestamp> last_reply_at;
  std::vector<Uuid> mentions;
  std::vector<Reaction> reactions;
  std::optional<Uuid> client_msg_id;
  bool pinned = false;
  // main compares decoded records with the sample through this operator. Being defaulted, it takes
  // in a new member without an edit, so a member that the schema leaves out but the sample sets
  // makes the check fail.
  bool operator==(const BenchMessage&) const = default;
};
constexpr auto wire_schema(wire::Tag<BenchMessage>) {
  using namespace wire::fields;
  using M = BenchMessage;
  // Pairs each member with its name on the wire. The summary line in main states the 17 entries
  // listed here as literal text, so adding or removing one means editing that text too.
  return wire::record("BenchMessage", req("id", &M::id), req("channel_id", &M::channel_id),
                      req("seq", &M::seq), req("author_id", &M::author_id),
                      req("author_kind", &M::author_kind), req("author_name", &M::author_name),
                      req("body", &M::body), req("created_at", &M::created_at),
                      opt("edited_at", &M::edited_at), opt("deleted_at", &M::deleted_at),
                      opt("thread_root_seq", &M::thread_root_seq),
                      req("reply_count", &M::reply_count), opt("last_reply_at", &M::last_reply_at),
                      dflt("mentions", &M::mentions), dflt("reactions", &M::reactions),
                      opt("client_msg_id", &M::client_msg_id), flag("pinned", &M::pinned));
}

// Fills byte k with seed * 31 + k * 7, cut to eight bits. Seed 1 gives 31, 38, 45 up to 136; seed
// 6 starts at 186 and wraps to 0 at k = 10. The seeds 1 to 6 used below differ in their first
// byte, so a decoder that swapped two ids would fail the comparison in main.
Uuid id_of(std::uint8_t seed) {
  Uuid u;
  for (std::size_t k = 0; k < 16; ++k) u.bytes[k] = static_cast<std::uint8_t>(seed * 31 + k * 7);
  return u;
}

// Returns the same value on every call, which the checks in main depend on: they compare decoded
// bytes with a freshly built sample. Only deleted_at is left empty, hence 16 of the 17 fields
// present.
BenchMessage sample_message() {
  BenchMessage m;
  m.id = id_of(1);
  m.channel_id = id_of(2);
  m.seq = 1'234'567;
  m.author_id = id_of(3);
  m.author_kind = AuthorKind::User;
  m.author_name = "Ada Lovelace";
  m.body =
      "Shipping the new build tonight; please review the release notes and the migration steps "
      "before 18:00. Ping @ops if the staging deploy looks off.";
  m.created_at = Timestamp{1'700'000'000'123'456};
  m.edited_at = Timestamp{1'700'000'100'000'000};
  m.thread_root_seq = 1'234'500;
  m.reply_count = 3;
  m.last_reply_at = Timestamp{1'700'000'200'000'000};
  m.mentions = {id_of(4), id_of(5)};
  // One reaction has its flag set and the other does not, so both states pass through the codec.
  m.reactions = {{"thumbsup", 4, true}, {"eyes", 1, false}};
  m.client_msg_id = id_of(6);
  m.pinned = true;
  return m;
}

// Built once, on the first call, and kept until the program ends. The registered benchmarks hold
// pointers into this vector, so it must not be rebuilt or changed after registration.
const std::vector<peer_forms::Form>& forms() {
  static const auto all = peer_forms::forms_of(sample_message());
  return all;
}
// Relies on the first form being a map with the writer's own entry count; main checks this before
// anything is timed.
const std::vector<std::uint8_t>& sample_bytes() { return forms()[0].bytes; }

void typed_decode(benchmark::State& state, const std::vector<std::uint8_t>* form) {
  const auto& bytes = *form;
  for (auto _ : state) {
    auto m = wire::decode_msgpack<BenchMessage>(bytes);
    if (!m) state.SkipWithError(m.error().message().c_str());
    // Keeps the compiler from dropping a decode whose result is otherwise unused. The record is
    // destroyed at the end of each pass, so freeing its strings and lists is part of the measured
    // time.
    benchmark::DoNotOptimize(m);
  }
  // Counts input bytes, exactly as generic_decode does, so for one form the ratio of the two rates
  // is the inverse ratio of their times.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void typed_encode(benchmark::State& state) {
  const auto m = sample_message();
  std::size_t n = 0;
  for (auto _ : state) {
    auto b = wire::encode_msgpack(m);
    // The record never changes between passes, so the size from the last one holds for all of
    // them.
    n = b.size();
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void generic_decode(benchmark::State& state, const std::vector<std::uint8_t>* form) {
  const auto& bytes = *form;
  for (auto _ : state) {
    // The handle owns the object tree and releases it on each pass, matching the typed side, which
    // also pays for destroying its result.
    msgpack::object_handle oh =
        msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    benchmark::DoNotOptimize(oh.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // The two decoders must agree that the bytes are one well-formed value.
  {
    const auto& bytes = sample_bytes();
    auto back = wire::decode_msgpack<BenchMessage>(bytes);
    msgpack::object_handle oh =
        msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The order matters: the result is dereferenced only once it is known to hold a value, and the
    // map member of the union is read only after the type says MAP.
    if (!back || !(*back == sample_message()) || oh.get().type != msgpack::type::MAP ||
        oh.get().via.map.size != wire::record_entry_count(sample_message())) {
      std::fprintf(stderr, "codec_bench: the sample does not round-trip\n");
      return 1;
    }
  }
  // Each form has to give back the whole sample. Otherwise a decoder that lost fields on reversed
  // keys or arrays could post a good speed for incomplete work.
  for (const auto& f : forms()) {
    auto back = wire::decode_msgpack<BenchMessage>(f.bytes);
    if (!back || !(*back == sample_message())) {
      std::fprintf(stderr, "codec_bench: the %s form does not read back\n", f.name);
      return 1;
    }
  }
  // Medians of several runs: these machines are shared and single runs are noisy.
  benchmark::RegisterBenchmark("typed_encode", typed_encode)
      ->Repetitions(7)
      ->DisplayAggregatesOnly(true);
  // The names built here, such as "typed_decode/usual", are the keys looked up after the run, so
  // both places must change together. Iterating by reference keeps &f.bytes pointing into the
  // static vector and not at a loop copy.
  for (const auto& f : forms()) {
    std::string n = f.name;
    peer_forms::runs(
        benchmark::RegisterBenchmark(("typed_decode/" + n).c_str(), typed_decode, &f.bytes), 7);
    peer_forms::runs(
        benchmark::RegisterBenchmark(("generic_decode/" + n).c_str(), generic_decode, &f.bytes), 7);
  }
  // Repetitions of all run interleaved in random order, so that a change in the load of
  // a shared machine falls on all of them alike.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Goes right after the program name and so ahead of the caller's own flags, which are parsed
  // later and can still override it.
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("record: %zu bytes, 17 fields (16 present); typed encode: %.1f MB/s\n",
              sample_bytes().size(), reporter.rates["typed_encode"] / 1e6);
  for (const auto& f : forms()) {
    const std::string n = f.name;
    auto ours = reporter.rates["typed_decode/" + n];
    auto ref = reporter.rates["generic_decode/" + n];
    // Without a reference rate there is nothing to divide by, so the form gets no line.
    if (ref <= 0) continue;
    // Rates are bytes per second, shown in units of a million bytes: 600e6 against 200e6 prints
    // 600.0, 200.0 and 3.00x.
    std::printf("%-14s %4zu bytes: typed %.1f MB/s, msgpack-cxx %.1f MB/s: %.2fx (target: %s)\n",
                f.name, f.bytes.size(), ours / 1e6, ref / 1e6, ours / ref,
                n == "usual" ? "at least 2x" : "at least 1.5x");
  }
  benchmark::Shutdown();
  return 0;
}
