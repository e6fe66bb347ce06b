/*
 * Runs one batch of queued effects in order against an open session. Ops are encoded and written
 * to the socket, notices go through the engine's handle_moved, and the other kinds go to
 * dispatch_effect. The result is the close code for the session, or nullopt when nothing in the
 * batch calls for closing it.
 */
#include "tressavo/core/engine/effect_flush.hpp"

#include "tressavo/common/log.hpp"

namespace tressavo::core::engine {

boost::asio::awaitable<std::optional<std::uint16_t>> send_client_ops(Engine& engine,
                                                                     Effects& effects,
                                                                     SessionWriter& writer) {
  std::optional<std::uint16_t> close;
  bool closing = false;
  for (auto& effect : effects) {
    if (auto* op = std::get_if<Effect::Op>(&effect.value)) {
      // Once a close is due, later ops are skipped, but the loop goes on so that events and
      // fetches queued behind them are still dispatched.
      if (closing) continue;
      auto bytes = protocol::encode_client_op(op->op, op->request_id);
      if (!bytes) {
        common::log_warn("frame not encodable",
                         {{"t", std::string(protocol::client_op_type(op->op))},
                          {"account", common::to_string(engine.account_id())}});
        continue;
      }
      const bool written = co_await writer.write_binary(*bytes);
      if (!written) {
        close = protocol::ws_close_abnormal;
        closing = true;
      }
    } else if (auto* c = std::get_if<Effect::Close>(&effect.value)) {
      close = c->code;
      closing = true;
    } else if (auto* n = std::get_if<Effect::Notice>(&effect.value)) {
      engine.handle_moved(n->notice);
      close = std::holds_alternative<SessionNotice::Moved>(n->notice.value)
                  ? protocol::ws_close_moved
                  : protocol::ws_close_normal;
      closing = true;
    } else {
      engine.dispatch_effect(std::move(effect));
    }
  }
  effects.clear();
  co_return close;
}

}  // namespace tressavo::core::engine
