// The live session against the Node test chat server on loopback: our WebSocket connection, our
// client operation encoder and our frame decoder on one side, the server's own code on the other.
// Skipped when node or the server's packages are missing.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/protocol/client_op.hpp"
#include "tressavo/core/protocol/server_frame.hpp"
#include "tressavo/core/ws/ws_connection.hpp"
#include "tressavo/core/ws/ws_inbound.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "velmora/account/http_client.hpp"

namespace tressavo::core::ws {
namespace {

namespace asio = boost::asio;
using common::Secret;
using common::Uuid;
using nlohmann::json;

constexpr const char* issuer_token = "alice-issuer-token-for-the-live-session-test";

// "http://127.0.0.1:1234/x" → host, port, path.
struct Url {
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};
std::optional<Url> split_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const auto rest = url.substr(scheme_end + 3);
  const auto slash = rest.find('/');
  const auto authority = rest.substr(0, slash);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Url u;
  u.host = std::string(authority.substr(0, colon));
  u.port = static_cast<std::uint16_t>(std::stoi(std::string(authority.substr(colon + 1))));
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  return u;
}

// What a session credential comes with.
struct Credentials {
  Secret session;
  Uuid device_id;
  Uuid user_id;
};

// One live session seen from the client: the connection, its inbound queue, how it ended and
// the types of the frames passed over while waiting for another.
class LiveSession {
 public:
  LiveSession(std::shared_ptr<WsConnection> conn, asio::any_io_executor executor)
      : conn_(std::move(conn)), inbound_(std::make_unique<WsInbound>(executor)) {
    conn_->start_reader(inbound_->sink());
  }

  asio::awaitable<bool> send(const protocol::ClientOp& op, std::uint32_t r) {
    auto bytes = protocol::encode_client_op(op, r);
    EXPECT_TRUE(bytes.has_value()) << op;
    if (!bytes) co_return false;
    auto sent = co_await conn_->send_binary(*bytes);
    EXPECT_TRUE(sent.has_value()) << op << ": " << sent.error().display();
    co_return sent.has_value();
  }

  // The next binary message decoded, answering pings on the way; none (with the close or the
  // error in `ended`) when the connection ends first.
  asio::awaitable<std::optional<protocol::IncomingFrame>> next() {
    while (auto r = co_await inbound_->receive()) {
      if (!*r) {
        ended = "error " + r->error().display();
        co_return std::nullopt;
      }
      auto& message = (*r)->value;
      if (auto* ping = std::get_if<protocol::WsMessage::Ping>(&message)) {
        (void)co_await conn_->send_pong(ping->payload);
        continue;
      }
      if (auto* close = std::get_if<protocol::WsMessage::Close>(&message)) {
        ended = "close " + std::to_string(close->code);
        co_return std::nullopt;
      }
      auto decoded =
          protocol::decode_frame_message(std::get<protocol::WsMessage::Binary>(message).bytes);
      EXPECT_TRUE(decoded.has_value()) << decoded.error();
      if (!decoded) co_return std::nullopt;
      co_return std::move(*decoded);
    }
    ended = "queue closed";
    co_return std::nullopt;
  }

  // Receives until a frame of type `type`; the frames before it are kept in `skipped`.
  asio::awaitable<std::optional<protocol::IncomingFrame>> until(protocol::ServerFrameType type) {
    while (auto f = co_await next()) {
      if (f->frame.type() == type) co_return f;
      skipped.push_back(std::string(f->frame.type_text()));
    }
    ADD_FAILURE() << "no \"" << protocol::SERVER_FRAME_TYPES[static_cast<std::size_t>(type)]
                  << "\" frame; the connection ended with " << ended;
    co_return std::nullopt;
  }

  asio::awaitable<void> close() {
    co_await conn_->close(1000);
    inbound_->close();
  }

  std::string ended;
  std::vector<std::string> skipped;

 private:
  std::shared_ptr<WsConnection> conn_;
  std::unique_ptr<WsInbound> inbound_;
};

protocol::ClientOp hello(const Credentials& c) {
  return {protocol::ClientOp::Hello{c.session, c.device_id, 0, "0.1.0", {"guest-v1"}}};
}

class TestChatServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    server_.emplace(std::vector<std::string>{
        "node", (tressavo::testing::testserver_dir() / "src" / "main.js").string(), "--port", "0",
        "--script-port", "0", "--seed", "small", "--issuer-token",
        std::string(issuer_token) + "=alice@example.test", "--quiet"});
    ASSERT_TRUE(server_->started()) << "node could not be run";
    pid_ = server_->pid();
    const auto ready = server_->read_json_line();
    ASSERT_TRUE(ready.has_value()) << "the test server printed no ready line";
    ASSERT_EQ(ready->value("ready", false), true) << ready->dump();
    EXPECT_EQ(ready->value("pid", 0), pid_) << "the ready line is not from the process we started";
    api_ = ready->at("api").get<std::string>();
    script_ = ready->at("script").get<std::string>();
    const auto ws = split_url(ready->at("ws").get<std::string>());
    ASSERT_TRUE(ws.has_value()) << ready->dump();
    ws_target_ = {ws->host, ws->port, false};
    ws_path_ = ws->path;
    auto http = velmora::account::build_http_client({}, io_.get_executor());
    ASSERT_TRUE(http.has_value());
    http_.emplace(*http);
  }

  // Ends the server by closing its stdin and checks that it is gone, whatever the test did.
  void TearDown() override {
    if (!server_) return;
    http_.reset();
    const auto status = server_->stop();
    EXPECT_FALSE(server_->killed()) << "the test server did not end when its stdin closed";
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_FALSE(tressavo::testing::process_exists(pid_)) << "process " << pid_ << " remains";
  }

  // Runs one client coroutine to its end; a guard fails a scenario that hangs instead of
  // hanging the test program.
  void run(std::function<asio::awaitable<void>()> client) {
    std::exception_ptr failure;
    asio::steady_timer guard(io_, std::chrono::seconds(60));
    guard.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      ADD_FAILURE() << "scenario did not finish";
      io_.stop();
    });
    asio::co_spawn(io_, std::move(client), [&](std::exception_ptr e) {
      failure = e;
      guard.cancel();
      // Readers of sessions a failed check left open and pooled HTTP connections would keep
      // the loop running; they end with the server.
      io_.stop();
    });
    io_.run();
    io_.restart();
    if (failure) std::rethrow_exception(failure);
  }

  // A JSON request to the server; the reply's JSON, or none after a failed test check.
  asio::awaitable<std::optional<json>> call(std::string method, std::string url,
                                            std::optional<json> body = {},
                                            std::optional<Secret> bearer = {}) {
    velmora::account::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    if (bearer) request.bearer(*bearer);
    if (body) {
      request.header("Content-Type", "application/json");
      request.body = body->dump();
    }
    const std::string what = request.method + " " + request.url;
    auto reply = co_await velmora::account::fetch(*http_, std::move(request), 1 << 20);
    EXPECT_TRUE(reply.has_value()) << what << ": " << reply.error().text();
    if (!reply) co_return std::nullopt;
    EXPECT_EQ(reply->status, 200u) << what << ": " << reply->body;
    auto parsed = json::parse(reply->body, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << what << ": " << reply->body;
    if (reply->status != 200 || parsed.is_discarded()) co_return std::nullopt;
    co_return parsed;
  }

  static std::optional<Credentials> credentials(const std::optional<json>& created) {
    if (!created) return std::nullopt;
    auto device = Uuid::parse(created->value("device_id", ""));
    auto user = Uuid::parse(created->value("user_id", ""));
    EXPECT_TRUE(device && user && created->contains("session")) << created->dump();
    if (!device || !user || !created->contains("session")) return std::nullopt;
    return Credentials{Secret(created->at("session").get<std::string>()), *device, *user};
  }

  // The issuer step, as the client signs in.
  asio::awaitable<std::optional<Credentials>> sign_in() {
    // Named, not braced in the co_await expression: g++ 12 mishandles braced temporaries there.
    const json body = {{"issuer", "https://issuer.example.test"},
                       {"device", {{"name", "integration test"}, {"platform", "linux"}}}};
    const Secret token(issuer_token);
    co_return credentials(co_await call("POST", api_ + "/auth/session", body, token));
  }

  // A session minted on the scripting port, without the issuer step.
  asio::awaitable<std::optional<Credentials>> mint_session(std::string user) {
    const json body = {{"user", user}};
    co_return credentials(co_await call("POST", script_ + "/model/sessions", body));
  }

  asio::awaitable<std::optional<LiveSession>> connect() {
    auto conn = co_await connect_websocket(io_.get_executor(), ws_target_, ws_path_);
    EXPECT_TRUE(conn.has_value()) << conn.error().display();
    if (!conn) co_return std::nullopt;
    co_return LiveSession(*conn, io_.get_executor());
  }

  // Connects and says hello; the session once "welcome" has come.
  asio::awaitable<std::optional<LiveSession>> welcomed(const Credentials& c, std::uint32_t r) {
    auto s = co_await connect();
    if (!s) co_return std::nullopt;
    const protocol::ClientOp op = hello(c);
    if (!co_await s->send(op, r)) co_return std::nullopt;
    auto w = co_await s->until(protocol::ServerFrameType::Welcome);
    if (!w) co_return std::nullopt;
    EXPECT_TRUE(s->skipped.empty()) << "\"welcome\" must be the first frame";
    EXPECT_EQ(w->r, r);
    const protocol::Welcome* welcome = w->frame.get<protocol::ServerFrameType::Welcome>();
    EXPECT_EQ(welcome->user_id, c.user_id);
    EXPECT_EQ(welcome->device_id, c.device_id);
    co_return s;
  }

  // The id of the seed's channel of that name, from the scripting port.
  asio::awaitable<std::optional<Uuid>> channel_id(std::string name) {
    const auto model = co_await call("GET", script_ + "/model");
    if (!model) co_return std::nullopt;
    for (const auto& ch : model->at("channels")) {
      if (ch.value("name", "") == name) co_return Uuid::parse(ch.value("id", "")).value();
    }
    ADD_FAILURE() << "no channel " << name << " in the seed";
    co_return std::nullopt;
  }

  // `event` is the "channel.event" of the message `acked` acknowledged.
  static void expect_message_new(const protocol::IncomingFrame& event,
                                 const protocol::MessageAck& acked, const Uuid& author,
                                 const std::string& body) {
    EXPECT_EQ(event.r, 0u);
    const protocol::ChannelEvent* ev = event.frame.get<protocol::ServerFrameType::ChannelEvent>();
    EXPECT_EQ(ev->channel, acked.channel);
    EXPECT_EQ(ev->seq, acked.seq);
    EXPECT_EQ(ev->actor, std::optional(author));
    const auto* created = std::get_if<protocol::MessageNewData>(&ev->event.value);
    ASSERT_NE(created, nullptr) << protocol::channel_event_kind(ev->event);
    EXPECT_EQ(created->message.body, body);
    EXPECT_EQ(created->message.author_id, author);
    EXPECT_EQ(created->message.client_msg_id, std::optional(acked.id));
    EXPECT_EQ(created->message.channel, acked.channel);
    EXPECT_EQ(created->message.seq, acked.seq);
  }

  asio::io_context io_;
  std::optional<tressavo::testing::PeerProcess> server_;
  pid_t pid_ = -1;
  std::string api_, script_, ws_path_;
  WsTarget ws_target_;
  std::optional<velmora::account::HttpClient> http_;
};

TEST_F(TestChatServer, PongAnswersEachPingWithItsRequestId) {
  run([&]() -> asio::awaitable<void> {
    const auto alice = co_await sign_in();
    if (!alice) co_return;
    auto a = co_await welcomed(*alice, 1);
    if (!a) co_return;
    const protocol::ClientOp ping{protocol::ClientOp::Ping{}};
    for (const std::uint32_t r : {7u, 8u, 4000000000u}) {
      if (!co_await a->send(ping, r)) co_return;
      const auto pong = co_await a->until(protocol::ServerFrameType::Pong);
      if (!pong) co_return;
      EXPECT_EQ(pong->r, r);
    }
    co_await a->close();
  });
}

// Asio allocates coroutine frames with aligned_alloc and frees them through its own operator
// delete; once g++ 12 inlines both into this scenario at -O1 it takes them for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
TEST_F(TestChatServer, SentMessageIsAckedToTheSenderAndDeliveredToTheOtherSession) {
  run([&]() -> asio::awaitable<void> {
    const auto alice = co_await sign_in();
    const auto bob = co_await mint_session("bob@example.test");
    const auto general = co_await channel_id("general");
    if (!alice || !bob || !general) co_return;
    auto a = co_await welcomed(*alice, 1);
    auto b = co_await welcomed(*bob, 1);
    if (!a || !b) co_return;
    // The state of alice's channels follows "welcome"; general is one of them.
    const auto state = co_await a->until(protocol::ServerFrameType::ChannelsState);
    if (!state) co_return;
    bool listed = false;
    for (const auto& row : state->frame.get<protocol::ServerFrameType::ChannelsState>()->channels) {
      listed = listed || row.channel == *general;
    }
    EXPECT_TRUE(listed);

    const Uuid client_msg_id = Uuid::new_v7().value();
    const std::string body = "hello bob, from the live session";
    const protocol::ClientOp send{
        protocol::ClientOp::MsgSend{*general, client_msg_id, body, {}, {}}};
    if (!co_await a->send(send, 9)) co_return;
    const auto ack = co_await a->until(protocol::ServerFrameType::MessageAck);
    if (!ack) co_return;
    EXPECT_EQ(ack->r, 9u);
    const protocol::MessageAck* acked = ack->frame.get<protocol::ServerFrameType::MessageAck>();
    EXPECT_EQ(acked->channel, *general);
    EXPECT_EQ(acked->id, client_msg_id);
    EXPECT_GT(acked->seq, 30u) << "the seed's general already has 30 messages";

    // Bob's session gets the message as an event of the channel, not as an answer.
    const auto event = co_await b->until(protocol::ServerFrameType::ChannelEvent);
    if (event) expect_message_new(*event, *acked, alice->user_id, body);
    co_await a->close();
    co_await b->close();
  });
}
#pragma GCC diagnostic pop

TEST_F(TestChatServer, UnknownSessionIsRefusedWithItsCloseCode) {
  run([&]() -> asio::awaitable<void> {
    const Credentials stranger{Secret("no-such-session-credential"), Uuid::new_v7().value(), {}};
    auto s = co_await connect();
    if (!s) co_return;
    const protocol::ClientOp op = hello(stranger);
    if (!co_await s->send(op, 3)) co_return;
    const auto refused = co_await s->until(protocol::ServerFrameType::Error);
    if (refused) {
      EXPECT_EQ(refused->r, 3u);
      EXPECT_EQ(refused->frame.get<protocol::ServerFrameType::Error>()->code,
                model::ErrorCode::Unauthorized);
    }
    // Nothing comes between the error and the close.
    EXPECT_FALSE((co_await s->next()).has_value());
    EXPECT_EQ(s->ended, "close 4001");
    co_await s->close();
  });
}

TEST_F(TestChatServer, OperationBeforeHelloIsRefusedWithTheSameCode) {
  run([&]() -> asio::awaitable<void> {
    auto s = co_await connect();
    if (!s) co_return;
    const protocol::ClientOp ping{protocol::ClientOp::Ping{}};
    if (!co_await s->send(ping, 5)) co_return;
    const auto refused = co_await s->until(protocol::ServerFrameType::Error);
    if (refused) {
      EXPECT_EQ(refused->r, 5u);
      EXPECT_EQ(refused->frame.get<protocol::ServerFrameType::Error>()->code,
                model::ErrorCode::Unauthorized);
    }
    EXPECT_FALSE((co_await s->next()).has_value());
    EXPECT_EQ(s->ended, "close 4001");
    co_await s->close();
  });
}

}  // namespace
}  // namespace tressavo::core::ws
