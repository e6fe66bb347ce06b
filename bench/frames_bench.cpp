// Decoding "channel.events" frames into typed records against a generic MessagePack decoder
// reading the same bytes into its object tree. The frames are built from the test server's demo
// seed (its dump tool writes every message as a "channel.event" frame), grouped 40 events to a
// batch the way the server answers "channel.events_since". Prints frames per second of both and
// their ratio: for the frames as the server writes them the typed decoder should be at least
// twice as fast, and at least 1.5x for forms another peer may write (every payload map's keys
// reversed, an unknown field in every payload map, the payload's records as arrays).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "peer_forms.hpp"
#include "ratio_reporter.hpp"

#include "tressavo/common/log.hpp"
#include "tressavo/core/protocol/server_frame.hpp"

namespace {
namespace core = tressavo::core;
namespace wire = tressavo::core::wire;

using Frame = std::vector<std::uint8_t>;

std::vector<Frame> dumped_channel_event_frames() {
  std::string cmd =
      "node " TRESSAVO_SOURCE_DIR "/testserver/src/dump.js --seed demo --format frames 2>/dev/null";
  std::vector<Frame> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::vector<std::uint8_t> all;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.insert(all.end(), buf, buf + n);
  pclose(p);
  std::size_t at = 0;
  while (at + 4 <= all.size()) {
    std::size_t len = (std::size_t{all[at]} << 24) | (std::size_t{all[at + 1]} << 16) |
                      (std::size_t{all[at + 2]} << 8) | all[at + 3];
    at += 4;
    if (at + len > all.size()) break;
    out.emplace_back(all.begin() + at, all.begin() + at + len);
    at += len;
  }
  return out;
}

struct RawEvent {
  tressavo::common::Uuid channel;
  Frame bytes;  // the encoded ChannelEvent, as the server wrote it
};

// The "d" value of a channel.event frame, copied byte for byte.
bool extract_event(const Frame& frame, RawEvent& out) {
  wire::MsgpackReader r(frame);
  wire::Head h;
  if (!r.head(h) || h.kind != wire::Kind::Map) return false;
  for (std::uint32_t e = 0; e < h.count; ++e) {
    wire::Head k;
    if (!r.head(k)) return false;
    if (k.kind == wire::Kind::Str && k.bytes == "d") {
      auto start = r.position();
      if (!r.skip()) return false;
      out.bytes.assign(start, r.position());
      auto ev = core::protocol::decode_frame_message(frame);
      if (!ev) return false;
      out.channel = ev->frame.get<core::protocol::ServerFrameType::ChannelEvent>()->channel;
      return true;
    }
    if (!r.skip()) return false;
  }
  return false;
}

std::vector<Frame> batches(const std::vector<Frame>& singles, std::size_t per_batch) {
  std::vector<RawEvent> events;
  for (const auto& f : singles) {
    RawEvent e;
    if (extract_event(f, e)) events.push_back(std::move(e));
  }
  std::vector<Frame> out;
  for (std::size_t k = 0; k < events.size();) {
    std::size_t end = k;
    std::size_t bytes = 64;
    while (end < events.size() && end - k < per_batch && events[end].channel == events[k].channel &&
           bytes + events[end].bytes.size() < core::protocol::FRAME_MAX_BYTES) {
      bytes += events[end].bytes.size();
      ++end;
    }
    wire::MsgpackWriter w;
    w.map(2);
    w.str("t");
    w.str("channel.events");
    w.str("d");
    w.map(3);
    w.str("channel");
    w.bin(events[k].channel.bytes);
    w.str("events");
    w.array(end - k);
    for (std::size_t j = k; j < end; ++j) w.raw(events[j].bytes.data(), events[j].bytes.size());
    w.str("more");
    w.boolean(end < events.size() && events[end].channel == events[k].channel);
    out.push_back(w.take());
    k = end;
  }
  return out;
}

// The frame with every map of its payload edited; the envelope stays {t, d}, as the frame
// reader requires `t` first.
Frame edit_payload(const Frame& f, peer_forms::MapEdit edit) {
  msgpack::object_handle oh = msgpack::unpack(reinterpret_cast<const char*>(f.data()), f.size());
  const auto& m = oh.get().via.map;
  msgpack::sbuffer out;
  msgpack::packer<msgpack::sbuffer> pk(out);
  pk.pack_map(m.size);
  for (std::uint32_t k = 0; k < m.size; ++k) {
    pk.pack(m.ptr[k].key);
    peer_forms::repack(m.ptr[k].val, pk, edit);
  }
  auto p = reinterpret_cast<const std::uint8_t*>(out.data());
  return {p, p + out.size()};
}

// The frame with its payload's records as arrays.
Frame array_form(const Frame& f) {
  auto r = core::protocol::decode_frame_message(f);
  const auto* b = r->frame.get<core::protocol::ServerFrameType::ChannelEvents>();
  wire::MsgpackWriter w;
  w.map(2);
  w.str("t");
  w.str("channel.events");
  w.str("d");
  peer_forms::write_array_form(*b, w);
  w.end_map();
  return w.take();
}

struct Form {
  const char* name;
  std::vector<Frame> frames;
  std::size_t bytes = 0;
};
const std::vector<Form>& forms() {
  static const auto all = [] {
    std::vector<Form> out{{"usual", batches(dumped_channel_event_frames(), 40)},
                          {"keys_reversed", {}},
                          {"unknown_field", {}},
                          {"array_form", {}}};
    for (const auto& f : out[0].frames) {
      out[1].frames.push_back(edit_payload(f, peer_forms::MapEdit::Reverse));
      out[2].frames.push_back(edit_payload(f, peer_forms::MapEdit::AppendUnknown));
      out[3].frames.push_back(array_form(f));
    }
    for (auto& form : out)
      for (const auto& f : form.frames) form.bytes += f.size();
    return out;
  }();
  return all;
}

void typed_decode(benchmark::State& state, const Form* form) {
  const auto& frames = form->frames;
  for (auto _ : state) {
    for (const auto& f : frames) {
      auto r = core::protocol::decode_frame_message(f);
      if (!r) state.SkipWithError(r.error().text().c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["frames_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * frames.size()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * form->bytes));
}

void generic_decode(benchmark::State& state, const Form* form) {
  const auto& frames = form->frames;
  for (auto _ : state) {
    for (const auto& f : frames) {
      msgpack::object_handle oh =
          msgpack::unpack(reinterpret_cast<const char*>(f.data()), f.size());
      benchmark::DoNotOptimize(oh.get());
    }
  }
  state.counters["frames_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * frames.size()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * form->bytes));
}

void quiet(tressavo::common::LogLevel, std::string_view,
           std::span<const tressavo::common::LogField>) {}

}  // namespace

int main(int argc, char** argv) {
  tressavo::common::set_log_sink(quiet);
  if (forms()[0].frames.empty()) {
    std::fprintf(stderr, "frames_bench: no frames (is node installed? testserver/src/dump.js)\n");
    return 1;
  }
  // Every frame of every form must decode as a batch of known message events, the same batch as
  // the usual form gives, and the generic decoder must read each as one map.
  std::size_t events = 0;
  for (const auto& form : forms()) {
    for (std::size_t k = 0; k < form.frames.size(); ++k) {
      const auto& f = form.frames[k];
      auto r = core::protocol::decode_frame_message(f);
      auto usual = core::protocol::decode_frame_message(forms()[0].frames[k]);
      const auto* b = r ? r->frame.get<core::protocol::ServerFrameType::ChannelEvents>() : nullptr;
      const auto* u = usual->frame.get<core::protocol::ServerFrameType::ChannelEvents>();
      msgpack::object_handle oh =
          msgpack::unpack(reinterpret_cast<const char*>(f.data()), f.size());
      if (!b || !(*b == *u) || oh.get().type != msgpack::type::MAP) {
        std::fprintf(stderr, "frames_bench: a frame of the %s form does not decode\n", form.name);
        return 1;
      }
      for (const auto& e : b->events) {
        if (e.event.value.index() != 0) {
          std::fprintf(stderr, "frames_bench: an event read as %s\n",
                       std::string(core::protocol::channel_event_kind(e.event)).c_str());
          return 1;
        }
      }
      if (&form == &forms()[0]) events += b->events.size();
    }
  }
  for (const auto& form : forms()) {
    std::string n = form.name;
    peer_forms::runs(
        benchmark::RegisterBenchmark(("typed_decode/" + n).c_str(), typed_decode, &form), 5);
    peer_forms::runs(
        benchmark::RegisterBenchmark(("generic_decode/" + n).c_str(), generic_decode, &form), 5);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("frames_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("stream: %zu channel.events frames, %zu message events\n", forms()[0].frames.size(),
              events);
  for (const auto& form : forms()) {
    const std::string n = form.name;
    auto ours = reporter.rates["typed_decode/" + n];
    auto ref = reporter.rates["generic_decode/" + n];
    if (ref <= 0) continue;
    std::printf(
        "%-14s %8zu bytes: typed %.0f frames/s, msgpack-cxx %.0f frames/s: %.2fx "
        "(target: %s)\n",
        form.name, form.bytes, ours, ref, ours / ref,
        n == "usual" ? "at least 2x" : "at least 1.5x");
  }
  benchmark::Shutdown();
  return 0;
}
