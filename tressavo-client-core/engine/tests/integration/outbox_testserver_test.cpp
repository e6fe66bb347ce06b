// The outbox against the Node test chat server: a message queued while the server is down is
// delivered once it is back, and a message whose acknowledgement was lost when the client
// process ended is sent again from the stored outbox and delivered exactly once. Delivery is
// checked on the server's own record of the channel and in the stored outbox rows. Skipped when
// node or the server's packages are missing.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "testserver_harness.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/core/ws/ws_connection.hpp"
#include "tressavo/core/ws/ws_inbound.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using store::OutboxStatus;

std::vector<Effect::Op> ops_of(const Effects& effects) {
  std::vector<Effect::Op> out;
  for (const auto& e : effects)
    if (const auto* op = std::get_if<Effect::Op>(&e.value)) out.push_back(*op);
  return out;
}

// One live connection driven by hand: what the session task does, reduced to the steps the
// outbox needs (hello, the welcome, sending the engine's operations, handing frames back).
class Connection {
 public:
  Connection(std::shared_ptr<ws::WsConnection> conn, asio::any_io_executor ex)
      : conn_(std::move(conn)), inbound_(std::make_unique<ws::WsInbound>(ex)) {
    conn_->start_reader(inbound_->sink());
  }

  asio::awaitable<bool> send(const protocol::ClientOp& op, std::uint32_t r) {
    auto bytes = protocol::encode_client_op(op, r);
    if (!bytes) co_return false;
    auto sent = co_await conn_->send_binary(*bytes);
    co_return sent.has_value();
  }

  // Sends the engine's queued operations; the rest of its effects are of no interest here.
  asio::awaitable<bool> flush(Engine& engine) {
    auto effects = engine.take_effects();
    for (auto& e : effects) {
      if (auto* op = std::get_if<Effect::Op>(&e.value)) {
        if (!co_await send(op->op, op->request_id)) co_return false;
      }
    }
    co_return true;
  }

  asio::awaitable<std::optional<protocol::IncomingFrame>> next() {
    while (auto r = co_await inbound_->receive()) {
      if (!*r) co_return std::nullopt;
      auto& message = (*r)->value;
      if (auto* ping = std::get_if<protocol::WsMessage::Ping>(&message)) {
        (void)co_await conn_->send_pong(ping->payload);
        continue;
      }
      if (std::holds_alternative<protocol::WsMessage::Close>(message)) co_return std::nullopt;
      auto decoded =
          protocol::decode_frame_message(std::get<protocol::WsMessage::Binary>(message).bytes);
      if (!decoded) co_return std::nullopt;
      co_return std::move(*decoded);
    }
    co_return std::nullopt;
  }

  // Hands frames to the engine and sends what they produce until `done` holds.
  asio::awaitable<bool> serve(Engine& engine, const std::function<bool()>& done, Instant now) {
    while (!done()) {
      auto f = co_await next();
      if (!f) co_return false;
      auto effects = frame_handover(engine, *f, now);
      for (auto& e : effects)
        if (auto* op = std::get_if<Effect::Op>(&e.value))
          if (!co_await send(op->op, op->request_id)) co_return false;
      if (!co_await flush(engine)) co_return false;
    }
    co_return true;
  }

  asio::awaitable<void> close() {
    co_await conn_->close(1000);
    inbound_->close();
  }

 private:
  std::shared_ptr<ws::WsConnection> conn_;
  std::unique_ptr<ws::WsInbound> inbound_;
};

class OutboxAgainstTestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start(0));
    auto http = velmora::account::build_http_client({}, io.get_executor());
    ASSERT_TRUE(http.has_value());
    http_.emplace(*http);
    ASSERT_FALSE(dir.path().empty());
  }

  void run(std::function<asio::awaitable<void>()> body) {
    bool finished = false;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) {
      failure = e;
      finished = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!finished && std::chrono::steady_clock::now() < give_up) {
      io.run_for(5ms);
      io.restart();
    }
    ASSERT_TRUE(finished) << "scenario did not finish";
    if (failure) std::rethrow_exception(failure);
  }

  asio::awaitable<std::optional<json>> call(std::string method, std::string url,
                                            std::optional<json> body = {}) {
    return testserver::call(*http_, std::move(method), std::move(url), std::move(body));
  }

  // A session for alice; the server forgets its sessions when it restarts.
  asio::awaitable<bool> mint() {
    const json body = {{"user", "alice@example.test"}};
    auto created = co_await call("POST", server.script + "/model/sessions", body);
    if (!created) co_return false;
    session = common::Secret(created->at("session").get<std::string>());
    device = *Uuid::parse(created->value("device_id", ""));
    co_return true;
  }

  asio::awaitable<std::optional<Uuid>> general() {
    auto model = co_await call("GET", server.script + "/model");
    if (!model) co_return std::nullopt;
    for (const auto& ch : model->at("channels"))
      if (ch.value("name", "") == "general") co_return Uuid::parse(ch.value("id", "")).value();
    co_return std::nullopt;
  }

  // How often the server's record of the channel holds a message with this client id.
  asio::awaitable<int> delivered(const Uuid& channel, const Uuid& client_msg_id) {
    auto record = co_await call(
        "GET", server.script + "/model/channels/" + common::to_string(channel) + "/record");
    if (!record) co_return -1;
    int n = 0;
    for (const auto& m : record->at("messages"))
      if (m.contains("client_msg_id") && m["client_msg_id"].is_string() &&
          m["client_msg_id"].get<std::string>() == common::to_string(client_msg_id))
        ++n;
    co_return n;
  }

  // An engine over the store file, loaded as the runtime loads it at start.
  std::unique_ptr<Engine> engine_from_store(const Uuid& channel) {
    auto opened = store::open_store_file(dir.path() / "account.db");
    EXPECT_TRUE(opened.has_value());
    auto db = std::make_shared<store::SqliteStore>(std::move(*opened));
    auto c = testserver::engine_config(device, std::make_shared<RuntimeState>(),
                                       std::make_shared<testserver::NullHost>(), db);
    c.meta = *db->load_meta();
    c.outbox = *db->outbox();
    c.state->with_write([&](RuntimeStateData& d) {
      d.channels[channel].id = channel;
      d.channels[channel].known = true;
    });
    return std::make_unique<Engine>(std::move(c));
  }

  // Connects, says hello, applies the welcome and goes live. The channel-state pass that
  // makes a session live is not this test's subject: the phase is set as it would leave it.
  asio::awaitable<std::optional<Connection>> go_live(Engine& engine) {
    // Named: g++ 12 mishandles braced temporaries inside a co_await expression.
    const ws::WsTarget target{"127.0.0.1", server.port, false};
    auto conn = co_await ws::connect_websocket(io.get_executor(), target, "/v1/ws");
    if (!conn) co_return std::nullopt;
    Connection c(*conn, io.get_executor());
    const protocol::ClientOp hello{
        protocol::ClientOp::Hello{session, device, engine.meta.user_seq, "1.0", {"guest-v1"}}};
    if (!co_await c.send(hello, 1)) co_return std::nullopt;
    engine.session.connection_phase = 1;
    while (auto f = co_await c.next()) {
      if (f->frame.type() != protocol::ServerFrameType::Welcome) continue;
      frame_handover(engine, *f, now);
      break;
    }
    if (engine.session.connection_phase != 2) co_return std::nullopt;
    engine.session.connection_phase = 3;
    engine.pump_outbox(now);
    if (!co_await c.flush(engine)) co_return std::nullopt;
    co_return std::move(c);
  }

  static bool acked(const Engine& engine, const Uuid& id) {
    for (const auto& e : engine.outbox.rows())
      if (e.id == id) return e.status == OutboxStatus::Acked;
    return false;
  }

  static Uuid send(Engine& engine, const Uuid& channel, std::string body, Instant now) {
    RuntimeCommand cmd{RuntimeCommand::Send{Draft{std::move(body), {}, {}, {}, {}}, channel, {}}};
    auto r = apply_sync_command(engine, cmd, now, common::now_micros());
    EXPECT_TRUE(r.has_value() && r->has_value());
    return r && *r ? **r : Uuid{};
  }

  asio::io_context io;
  testserver::Server server;
  tressavo::testing::TempDir dir;
  std::optional<velmora::account::HttpClient> http_;
  common::Secret session{""};
  Uuid device;
  Instant now = std::chrono::steady_clock::now();
};

TEST_F(OutboxAgainstTestServer, AMessageQueuedWhileTheServerIsDownIsDeliveredOnceItIsBack) {
  std::optional<Uuid> channel;
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await mint());
    channel = co_await general();
  });
  ASSERT_TRUE(channel.has_value());
  const auto port = server.port;
  server.stop();

  auto engine = engine_from_store(*channel);
  const Uuid id = send(*engine, *channel, "written while the server was down", now);
  EXPECT_TRUE(ops_of(engine->take_effects()).empty()) << "nothing goes out without a session";
  run([&]() -> asio::awaitable<void> {
    const ws::WsTarget target{"127.0.0.1", port, false};
    auto refused = co_await ws::connect_websocket(io.get_executor(), target, "/v1/ws");
    EXPECT_FALSE(refused.has_value()) << "the server is down";
  });

  ASSERT_TRUE(server.start(port));
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await mint());
    auto live = co_await go_live(*engine);
    EXPECT_TRUE(live.has_value());
    if (!live) co_return;
    EXPECT_TRUE(co_await live->serve(
        *engine, [&] { return acked(*engine, id); }, now));
    EXPECT_EQ(co_await delivered(*channel, id), 1);
    co_await live->close();
  });
  auto rows = *store::open_store_file(dir.path() / "account.db")->outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, OutboxStatus::Acked);
  EXPECT_EQ(rows[0].attempts, 1u);
  EXPECT_TRUE(rows[0].acked_seq.has_value());
}

TEST_F(OutboxAgainstTestServer, AMessageWhoseAckWasLostIsDeliveredOnceAfterARestart) {
  std::optional<Uuid> channel;
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await mint());
    channel = co_await general();
  });
  ASSERT_TRUE(channel.has_value());

  // The first process sends, and ends before it reads the acknowledgement; a second message
  // still waits behind the first.
  Uuid first, second;
  {
    auto engine = engine_from_store(*channel);
    first = send(*engine, *channel, "first", now);
    second = send(*engine, *channel, "second", now);
    run([&]() -> asio::awaitable<void> {
      auto live = co_await go_live(*engine);
      EXPECT_TRUE(live.has_value());
      if (!live) co_return;
      // Wait until the server has the message, then drop everything unread.
      for (int i = 0; i < 200 && co_await delivered(*channel, first) != 1; ++i) {
        asio::steady_timer t(io, 10ms);
        co_await t.async_wait(asio::use_awaitable);
      }
      EXPECT_EQ(co_await delivered(*channel, first), 1);
      co_await live->close();
    });
  }
  auto stored = *store::open_store_file(dir.path() / "account.db")->outbox();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].status, OutboxStatus::InFlight);
  EXPECT_EQ(stored[1].status, OutboxStatus::Queued);

  // The second process starts from the stored rows and sends both again, with their ids.
  auto engine = engine_from_store(*channel);
  run([&]() -> asio::awaitable<void> {
    auto live = co_await go_live(*engine);
    EXPECT_TRUE(live.has_value());
    if (!live) co_return;
    EXPECT_TRUE(co_await live->serve(
        *engine, [&] { return acked(*engine, first) && acked(*engine, second); }, now));
    EXPECT_EQ(co_await delivered(*channel, first), 1) << "sent twice, stored once";
    EXPECT_EQ(co_await delivered(*channel, second), 1);
    co_await live->close();
  });
  auto rows = *store::open_store_file(dir.path() / "account.db")->outbox();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status, OutboxStatus::Acked);
  EXPECT_EQ(rows[0].attempts, 2u);
  EXPECT_EQ(rows[1].status, OutboxStatus::Acked);
  EXPECT_EQ(rows[1].attempts, 1u);
}

}  // namespace
}  // namespace tressavo::core::engine
