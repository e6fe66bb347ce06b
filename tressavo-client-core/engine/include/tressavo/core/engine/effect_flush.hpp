#pragma once
// The flush of the engine's effects while a connection is up: client operations are written to
// the socket in queue order, a close request or a session notice marks the session closing
// (later operations are dropped), everything else goes to dispatch_effect.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>

#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

// Where the flush writes one binary message; false when the write failed (or its deadline
// passed), which ends the session as lost.
class SessionWriter {
 public:
  virtual ~SessionWriter() = default;
  virtual boost::asio::awaitable<bool> write_binary(std::span<const std::uint8_t> bytes) = 0;
};

// Takes the effects by reference: the caller keeps them in a named local (see the mailbox on
// g++ 12 and co_await temporaries). Returns the last close request recorded: a Close effect's
// code, 4004 after an accepted or refused server move, 1000 after any other notice, 1006 after
// a failed write.
boost::asio::awaitable<std::optional<std::uint16_t>> send_client_ops(Engine& engine,
                                                                     Effects& effects,
                                                                     SessionWriter& writer);

}  // namespace tressavo::core::engine
