/*
 * Prepares a TLS stream for one host and words handshake failures, leaving both to the account
 * layer and turning its errors into WsError.
 */
#pragma once
// Per-connection TLS setup through the account layer's shared TLS rules.
#include "velmora/account/tls.hpp"
#include "ws_stream.hpp"

namespace tressavo::core::ws {

inline common::Result<void, protocol::WsError> prepare_tls_stream(WsStream::Tls& tls,
                                                                  const std::string& host) {
  auto r = velmora::account::configure_tls_stream(tls, host);
  if (r) return {};
  // Invalid is reported as a bad server name; other errors become network errors that keep the
  // account layer's text.
  if (r.error().is<velmora::account::AccountError::Invalid>()) {
    return std::unexpected(protocol::WsError::invalid("invalid TLS server name"));
  }
  return std::unexpected(protocol::WsError::network("websocket tls: " + r.error().text()));
}

inline std::string tls_handshake_text(WsStream::Tls& tls, const error_code& ec) {
  return velmora::account::tls_error_text(tls.native_handle(), ec);
}

}  // namespace tressavo::core::ws
