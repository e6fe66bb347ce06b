#pragma once
// The live-session WebSocket connection over TCP or TLS on Asio coroutines. The reader task and
// the writer share one stream; every read and write step runs on the connection's strand, so a
// pending read never blocks a write for longer than one step and TLS state is never touched
// from two threads.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/core/protocol/ws_error.hpp"
#include "tressavo/core/protocol/ws_frame.hpp"
#include "tressavo/core/protocol/ws_frame_reader.hpp"
#include "tressavo/core/protocol/ws_random.hpp"

namespace boost::asio::ssl {
class context;
}

namespace tressavo::core::ws {

// Where to connect, taken from the account's server address. An IPv6 literal keeps its
// brackets here (they belong in the Host header).
struct WsTarget {
  std::string host;
  std::uint16_t port = 443;
  bool tls = true;
};

// The addresses of a host name, or the lookup's failure.
using WsLookupResult =
    std::tuple<boost::system::error_code, std::vector<boost::asio::ip::tcp::endpoint>>;
using WsLookup =
    std::function<boost::asio::awaitable<WsLookupResult>(std::string host, std::uint16_t port)>;

struct WsConnectOptions {
  // One deadline for lookup, TCP connect, TLS handshake and upgrade.
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(15);
  // TLS client context (trust roots); required when the target uses TLS.
  std::shared_ptr<boost::asio::ssl::context> tls_context;
  protocol::RandomSource random = &protocol::fill_random;
  // Looks up a host name (address literals are used as they are); the system resolver when
  // empty. The attempt never waits for a lookup past its deadline: a late answer is dropped.
  WsLookup lookup;
};

// Receives every result of the reader in order; the reader waits until it returns, which is
// what bounds the inbound side. Returning false means the receiving end is gone.
using WsSink = std::function<boost::asio::awaitable<bool>(protocol::WsReadResult)>;

class WsStream;

class WsConnection {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  WsConnection(Strand strand, std::shared_ptr<WsStream> stream, protocol::RandomSource random);
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  const Strand& strand() const { return strand_; }

  // Starts the reader task; call once. It ends after handing over a close or an error, when
  // the sink reports the receiver gone, or when the connection is closed.
  void start_reader(WsSink sink);

  // One masked frame each; the session task is the only writer.
  boost::asio::awaitable<common::Result<void, protocol::WsError>> send_binary(
      std::span<const std::uint8_t> bytes);
  boost::asio::awaitable<common::Result<void, protocol::WsError>> send_pong(
      std::span<const std::uint8_t> payload);
  // Writes a close frame with exactly this code, then shuts down the writing direction.
  boost::asio::awaitable<common::Result<void, protocol::WsError>> send_close(std::uint16_t code);

  // Ends the connection with the session's close code: no frame for 1006, otherwise the code
  // the wire allows (see ws_close_code_to_send); then the reader is aborted. Does not wait for
  // the server's close frame. Failures are ignored.
  boost::asio::awaitable<void> close(std::uint16_t code);

 private:
  boost::asio::awaitable<common::Result<void, protocol::WsError>> write_frame(
      protocol::WsOpcode opcode, std::span<const std::uint8_t> payload);

  Strand strand_;
  std::shared_ptr<WsStream> stream_;
  protocol::RandomSource random_;
  std::vector<std::uint8_t> frame_buffer_;
  bool writing_ = false;
  bool reader_started_ = false;
};

using WsConnectResult = common::Result<std::shared_ptr<WsConnection>, protocol::WsError>;

// Opens the connection and runs the upgrade to path. Nothing is left behind on failure.
boost::asio::awaitable<WsConnectResult> connect_websocket(boost::asio::any_io_executor executor,
                                                          WsTarget target, std::string path,
                                                          WsConnectOptions options = {});

}  // namespace tressavo::core::ws
