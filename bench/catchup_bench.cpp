// Catch-up throughput: the engine applying one channel's history of 10,000 realistic messages
// (the test server's demo messages, attachments included, reposted into one channel) from the
// "channel.events" pages the Node test server sends in answer to "channel.events_since", into a
// fresh store. The pages are captured once over a real live session. As the reference in the
// same run: decoding the same frames alone plus writing the same rows (each message and the
// channel record per page) with the store's batch write alone. Prints messages per second of
// both and the engine's share of the reference; the target is at least 0.7.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/protocol/client_op.hpp"
#include "tressavo/core/protocol/server_frame.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/core/ws/ws_connection.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "velmora/account/http_client.hpp"

namespace {

namespace asio = boost::asio;
namespace core = tressavo::core;
namespace engine = tressavo::core::engine;
namespace store = tressavo::core::store;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Frame = std::vector<std::uint8_t>;

constexpr std::size_t message_count = 10'000;

// Five rounds unless TRESSAVO_BENCH_ROUNDS says otherwise (one is enough under callgrind).
int rounds() {
  // atoi gives 0 for text that is no number, so an unset, unreadable, zero or negative value all
  // lead to five rounds, and the median always has at least one value.
  const char* v = std::getenv("TRESSAVO_BENCH_ROUNDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 5;
}

// What the capture needs to talk to the test server. All network work runs on this one io_context
// and only while run_until pumps it on the calling thread, so flags and queues shared with the
// coroutines need no lock.
struct Setup {
  asio::io_context io;
  std::optional<tressavo::testing::PeerProcess> server;
  std::string script_url;
  std::uint16_t port = 0;
  std::optional<velmora::account::HttpClient> http;

  // Runs the context in slices of 2 ms and looks at the condition between them. It returns false
  // once the limit has passed; a condition that already holds returns true without running
  // anything.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto give_up = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > give_up) return false;
      io.run_for(std::chrono::milliseconds(2));
      // A context that ran out of work is stopped, and the next run_for would do nothing without
      // this.
      io.restart();
    }
    return true;
  }

  // One HTTP call made to look synchronous. Timeout, a status other than 200, an empty body and
  // unreadable JSON all come back as nullopt.
  std::optional<json> script(std::string method, std::string path, std::optional<json> body) {
    std::optional<json> out;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          velmora::account::HttpRequest request;
          request.method = method;
          request.url = script_url + path;
          if (body) {
            request.header("Content-Type", "application/json");
            request.body = body->dump();
          }
          auto reply = co_await velmora::account::fetch(*http, std::move(request), 64 << 20);
          if (reply && reply->status == 200 && !reply->body.empty()) {
            // With exceptions switched off, bad JSON gives a discarded value instead of throwing
            // inside the coroutine.
            auto parsed = json::parse(reply->body, nullptr, false);
            if (!parsed.is_discarded()) out = std::move(parsed);
          }
          done = true;
        },
        asio::detached);
    if (!run_until([&] { return done; }, std::chrono::seconds(30))) return std::nullopt;
    return out;
  }
};

// A failed start gives a null value and unreadable output a discarded one; neither is an object,
// which is what capture() tests.
json demo_messages() {
  FILE* p =
      popen("node " TRESSAVO_SOURCE_DIR "/testserver/src/dump.js --seed demo --format json", "r");
  if (!p) return json();
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  return json::parse(text, nullptr, false);
}

// The scripting port stores attachments as given, so only the kinds without time stamps (which
// it keeps in another form) are reposted; the others stay with their original message.
json reposted_attachments(const json& message) {
  // Begins as an array so that a message without fitting attachments sends [] and not null.
  json out = json::array();
  for (const auto& a : message.value("attachments", json::array())) {
    const std::string kind = a.value("kind", "");
    if (kind == "unfurl" || kind == "card") out.push_back(a);
  }
  return out;
}

// The input of both measurements. The pages stay encoded as received, since each measurement has
// to decode them itself.
struct Captured {
  tressavo::common::Uuid channel;
  std::uint64_t start = 0;  // the channel's last sequence number before the reposts
  std::vector<Frame> pages;
};

// Reposts the demo's messages into its largest channel, then replays them over a live session.
std::optional<Captured> capture(Setup& s) {
  const json dump = demo_messages();
  if (!dump.is_object()) return std::nullopt;
  const auto model = s.script("GET", "/model", std::nullopt);
  if (!model) return std::nullopt;
  // Points into the model, which therefore has to stay alive and unchanged while the messages are
  // posted.
  const json* target = nullptr;
  for (const auto& c : model->at("channels")) {
    if (c.value("kind", "") != "public") continue;
    // The comparison is strict, so among public channels of equal size the first one wins.
    if (!target || c.at("members").size() > target->at("members").size()) target = &c;
  }
  if (!target) return std::nullopt;
  Captured out;
  out.channel = *tressavo::common::Uuid::parse(target->at("id").get<std::string>());
  out.start = target->at("last_seq").get<std::uint64_t>();
  const json& members = target->at("members");
  std::size_t posted = 0;
  for (const auto& ch : dump.at("channels")) {
    for (const auto& m : ch.at("messages")) {
      // Leaves only the inner loop; for the remaining channels the test holds at their first
      // message. A dump with too few messages falls through to the count check after the loops.
      if (posted == message_count) break;
      // An author who is not in the target channel is replaced by a member in turn: with 3
      // members, message 7 goes to member 7 % 3 = 1.
      const std::string author = m.at("author_id").get<std::string>();
      json body = {{"channel", target->at("id")},
                   {"author", std::find(members.begin(), members.end(), author) != members.end()
                                  ? author
                                  : members.at(posted % members.size()).get<std::string>()},
                   {"body", m.value("body", "")},
                   {"attachments", reposted_attachments(m)}};
      // An attachment the scripting port cannot take back: the message goes without it.
      if (!s.script("POST", "/model/messages", body) &&
          !s.script("POST", "/model/messages", (body["attachments"] = json::array(), body))) {
        std::fprintf(stderr, "posting message %zu failed\n", posted);
        return std::nullopt;
      }
      ++posted;
    }
  }
  if (posted != message_count) return std::nullopt;
  // The session is opened for a member of the channel whose history it is going to read.
  const auto session = s.script("POST", "/model/sessions", json{{"user", members.at(0)}});
  if (!session) return std::nullopt;

  // A live session: hello, then "channel.events_since" from the start until no more follow.
  std::shared_ptr<core::ws::WsConnection> conn;
  bool failed = false;
  std::deque<Frame> inbox;
  asio::co_spawn(
      s.io,
      [&]() -> asio::awaitable<void> {
        // Named arguments: g++ 12 mishandles temporaries inside a co_await expression.
        core::ws::WsTarget target{"127.0.0.1", s.port, false};
        std::string path = "/v1/ws";
        core::ws::WsConnectOptions options;
        auto c = co_await core::ws::connect_websocket(s.io.get_executor(), std::move(target),
                                                      std::move(path), std::move(options));
        if (!c) {
          failed = true;
          co_return;
        }
        // Setting conn ends the wait below; a failed connection ends it through the other flag.
        conn = *c;
        // Queues binary frames for answer() and ignores other kinds of message. A failed read
        // answers false.
        conn->start_reader([&](core::protocol::WsReadResult r) -> asio::awaitable<bool> {
          if (!r) co_return false;
          if (auto* b = std::get_if<core::protocol::WsMessage::Binary>(&r->value))
            inbox.push_back(std::move(b->bytes));
          co_return true;
        });
      },
      asio::detached);
  if (!s.run_until([&] { return conn || failed; }, std::chrono::seconds(15)) || failed)
    return std::nullopt;
  // True only when the operation was encoded and written within 15 seconds; it does not wait for
  // the reply.
  auto send = [&](const core::protocol::ClientOp& op, std::uint32_t r) {
    auto bytes = core::protocol::encode_client_op(op, r);
    if (!bytes) return false;
    bool done = false, sent = false;
    asio::co_spawn(
        s.io,
        [&, b = std::move(*bytes)]() -> asio::awaitable<void> {
          auto written = co_await conn->send_binary(b);
          sent = written.has_value();
          done = true;
        },
        asio::detached);
    return s.run_until([&] { return done; }, std::chrono::seconds(15)) && sent;
  };
  // Waits for the frame answering r (other frames are dropped).
  auto answer = [&](std::uint32_t r) -> std::optional<Frame> {
    std::optional<Frame> got;
    s.run_until(
        [&] {
          // The condition itself empties the inbox, stopping at the first match so that later
          // frames stay queued. The match is handed on still encoded, because the pages are kept
          // in that form.
          while (!inbox.empty() && !got) {
            Frame f = std::move(inbox.front());
            inbox.pop_front();
            auto decoded = core::protocol::decode_frame_message(f);
            if (decoded && decoded->r == r) got = std::move(f);
          }
          return got.has_value();
        },
        std::chrono::seconds(15));
    return got;
  };
  core::protocol::ClientOp hello{core::protocol::ClientOp::Hello{
      tressavo::common::Secret(session->at("session").get<std::string>()),
      *tressavo::common::Uuid::parse(session->at("device_id").get<std::string>()),
      0,
      "1.0",
      {"guest-v1"}}};
  if (!send(hello, 1) || !answer(1)) return std::nullopt;
  std::uint64_t from = out.start;
  // Number 1 went to the hello, so pages start at 2. A new number for each request keeps a reply
  // from being taken for the answer to another one.
  for (std::uint32_t r = 2;; ++r) {
    if (!send(core::protocol::ClientOp{core::protocol::ClientOp::ChannelEventsSince{
                  out.channel, from, {}}},
              r))
      return std::nullopt;
    auto page = answer(r);
    if (!page) return std::nullopt;
    auto decoded = core::protocol::decode_frame_message(*page);
    // A reply can carry the right number and still be of another type; only a page of events may
    // enter the capture.
    if (!decoded || decoded->frame.type() != core::protocol::ServerFrameType::ChannelEvents)
      return std::nullopt;
    const auto& events = decoded->frame.get<core::protocol::ServerFrameType::ChannelEvents>();
    out.pages.push_back(std::move(*page));
    // The page is stored before this test, so the last one is kept as well. An empty page must end
    // the loop, for it has no last event to continue from.
    if (events->events.empty() || !events->more) break;
    from = events->events.back().seq;
  }
  // The pages are already in hand, so a slow or failed close is waited for briefly and otherwise
  // ignored.
  bool closed = false;
  asio::co_spawn(
      s.io,
      [&]() -> asio::awaitable<void> {
        co_await conn->close(1000);
        closed = true;
      },
      asio::detached);
  s.run_until([&] { return closed; }, std::chrono::seconds(5));
  return out;
}

// Drops every event, so the timed run includes no work by a receiver.
struct NullHost : engine::RuntimeHost {
  void on_event(engine::RuntimeEvent) override {}
};

// A new in-memory store for every measurement: no round finds rows left by an earlier one, and no
// disk speed enters the figures.
std::shared_ptr<store::SqliteStore> fresh_store() {
  auto s = store::open_store_memory();
  if (!s) std::abort();
  return std::make_shared<store::SqliteStore>(std::move(*s));
}

// The channel as held by a client that has everything up to the first repost. Both measurements
// begin with this same record.
store::ChannelRecord held_record(const Captured& c) {
  store::ChannelRecord r;
  r.id = c.channel;
  r.known = true;
  r.name = "bench";
  r.seqs = store::ChannelSeqs{c.start, c.start, {}, 1};
  r.last_seq = c.start;
  r.last_read_seq = c.start;
  return r;
}

// The engine's path: each page decoded and handed to the engine, as the session task does.
double engine_seconds(const Captured& c, std::size_t& stored) {
  auto db = fresh_store();
  auto state = std::make_shared<engine::RuntimeState>();
  const auto record = held_record(c);
  // The shared state must know the channel before the engine is asked to repair it.
  state->with_write([&](engine::RuntimeStateData& d) { d.channels[c.channel] = record; });
  engine::EngineConfig config;
  config.account_id.bytes[15] = 1;
  config.state = state;
  config.host = std::make_shared<NullHost>();
  config.store = db;
  engine::Engine e(std::move(config));
  // One fixed time for the whole run, so from the engine's view no time passes between pages.
  const auto now = engine::Instant{} + std::chrono::hours(1);
  // Starts the catch-up from the last held sequence number. It comes before the clock starts, like
  // the rest of the setup.
  e.stream.start_repair(e.context(), c.channel, record.seqs.local, now);
  const auto t0 = Clock::now();
  for (const auto& page : c.pages) {
    // Decoding is timed here because the reference counts it too.
    auto decoded = core::protocol::decode_frame_message(page);
    if (!decoded) std::abort();
    // The effects are not carried out: the next page comes from the capture, whatever they may ask
    // for.
    auto effects = engine::frame_handover(e, *decoded, now);
    (void)effects;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  auto latest = db->latest_message(c.channel);
  // A distance between sequence numbers and not a count of rows: start 40 and latest 10,040 give
  // 10,000. It is 0 when the store has no message or the read failed.
  stored = latest && *latest ? (*latest)->seq - c.start : 0;
  return secs;
}

// The reference: decoding alone, then the same rows written alone.
double reference_seconds(const Captured& c) {
  const auto t0 = Clock::now();
  std::vector<core::protocol::IncomingFrame> frames;
  // Reserved up front so that growing the vector does not move frames around during the timed
  // loop.
  frames.reserve(c.pages.size());
  for (const auto& page : c.pages) {
    auto decoded = core::protocol::decode_frame_message(page);
    if (!decoded) std::abort();
    frames.push_back(std::move(*decoded));
  }
  const double decode = std::chrono::duration<double>(Clock::now() - t0).count();

  // The batches are built between the two timed parts, so preparing them counts towards neither.
  std::vector<std::vector<store::StoreWrite>> batches;
  auto record = held_record(c);
  for (const auto& f : frames) {
    std::vector<store::StoreWrite> writes;
    for (const auto& ev : f.frame.get<core::protocol::ServerFrameType::ChannelEvents>()->events) {
      // Only the first kind of event carries a message row. The others write nothing here but
      // still move the sequence numbers on.
      if (const auto* m = std::get_if<0>(&ev.event.value)) {
        writes.emplace_back(store::StoreWrite::PutMessage{m->message});
      }
      record.seqs.local = record.seqs.applied = record.last_seq = ev.seq;
    }
    // The record is carried from page to page, so each batch stores the channel as it stands after
    // that page.
    writes.emplace_back(store::StoreWrite::PutChannel{record});
    batches.push_back(std::move(writes));
  }
  auto db = fresh_store();
  const auto t1 = Clock::now();
  // One batch per page and not one for the whole history.
  for (const auto& b : batches) {
    if (!db->write_batch(b)) std::abort();
  }
  const double write = std::chrono::duration<double>(Clock::now() - t1).count();
  return decode + write;
}

// Sorts its own copy. With an even count it takes the upper of the two middle values, index 2 of
// 4; an empty list is not allowed.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // The default sink shows warnings and up, which a healthy run does not produce.
  if (auto why = tressavo::testing::node_unavailable(); !why.empty()) {
    // Without Node there is nothing to measure; exit code 0 marks this as a skip and not a
    // failure.
    std::printf("catch-up bench skipped: %s\n", why.c_str());
    return 0;
  }
  Setup s;
  // Port 0 lets the system choose free ports, so the real ones have to be read from the ready
  // line.
  s.server.emplace(std::vector<std::string>{
      "node", (tressavo::testing::testserver_dir() / "src" / "main.js").string(), "--port", "0",
      "--script-port", "0", "--seed", "demo", "--quiet"});
  if (!s.server->started()) return 1;
  const auto ready = s.server->read_json_line();
  if (!ready || !ready->value("ready", false)) return 1;
  s.script_url = ready->at("script").get<std::string>();
  const std::string base = ready->at("base").get<std::string>();
  // The last colon is the one before the port; the first belongs to the scheme. An address ending
  // in ":4567" gives 4567.
  s.port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  auto client = velmora::account::build_http_client({}, s.io.get_executor());
  if (!client) return 1;
  s.http.emplace(*client);

  const auto captured = capture(s);
  if (!captured) {
    std::fprintf(stderr, "could not capture the channel's pages from the test server\n");
    return 1;
  }
  std::size_t bytes = 0;
  for (const auto& p : captured->pages) bytes += p.size();
  std::printf("%zu \"channel.events\" pages, %zu bytes, for %zu messages\n", captured->pages.size(),
              bytes, message_count);

  std::vector<double> ours;
  std::vector<double> reference;
  std::size_t stored = 0;
  for (int i = 0, n = rounds(); i < n; ++i) {
    // The two measurements alternate, so a machine that slows down during the run affects both
    // sides.
    ours.push_back(engine_seconds(*captured, stored));
    reference.push_back(reference_seconds(*captured));
  }
  // A fast engine that skipped messages would look good, so the rates are printed only if the last
  // round reached the end of the history.
  if (stored < message_count) {
    std::fprintf(stderr, "the engine stored only %zu of %zu messages\n", stored, message_count);
    return 1;
  }
  const double ours_rate = message_count / median(ours);
  const double ref_rate = message_count / median(reference);
  std::printf("engine catch-up:            %10.0f messages/s\n", ours_rate);
  std::printf("decode + batch write alone: %10.0f messages/s\n", ref_rate);
  // The target is only printed: a lower share still ends with exit code 0.
  std::printf("engine / reference:         %10.2f (target >= 0.70)\n", ours_rate / ref_rate);
  s.http.reset();
  s.server->stop();
  return 0;
}
