#pragma once
// What the manager's tests and the views that start from the manager share: saved accounts with
// predictable ids, and a manager over a temporary data folder on the test's loop and manual
// clock whose runtimes start idle (background work off), so nothing dials out.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tressavo/core/manager/core_config.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/runtime/clock.hpp"
#include "velmora/account/oauth_client.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::core::manager::test_support {

inline common::Uuid id_of(std::uint8_t n) {
  common::Uuid id;
  id.bytes[0] = 0x01;
  id.bytes[15] = n;
  return id;
}

// Account n of company id_of(200): its user is id_of(100 + n) on device id_of(150 + n).
inline AccountRecord record_of(std::uint8_t n, bool managed_guest = false) {
  AccountRecord r;
  r.id = id_of(n);
  r.managed_guest = managed_guest;
  r.email = "user" + std::to_string(n) + "@example.test";
  r.display_name = "User " + std::to_string(n);
  r.company_name = "Example";
  r.company_id = id_of(200);
  r.company_color = "#2563EB";
  r.environment.issuer = "https://idp.example.test";
  r.environment.tressavo = "http://127.0.0.1:9";
  r.user_id = id_of(static_cast<std::uint8_t>(100 + n));
  r.device_id = id_of(static_cast<std::uint8_t>(150 + n));
  r.sub = "sub-" + std::to_string(n);
  r.position = n;
  return r;
}

// A Linux desktop's configuration over data_dir with background work off.
inline CoreConfig idle_config(const std::filesystem::path& data_dir,
                              std::shared_ptr<velmora::account::SecretStore> secrets) {
  CoreConfig c;
  c.data_dir = data_dir;
  c.secrets = std::move(secrets);
  c.background = false;
  c.platform = model::Platform::linux;
  return c;
}

// The manager on the test's loop and clock, without web sign-in.
inline common::Result<std::shared_ptr<Manager>, model::CoreError> bootstrap_on_loop(
    CoreConfig config, std::shared_ptr<EventSink> sink, boost::asio::io_context& io,
    std::shared_ptr<runtime::Clock> clock, ManagerSeams seams = {}) {
  CoreRuntime rt;
  rt.executor = io.get_executor();
  rt.clock = std::move(clock);
  rt.seams = std::move(seams);
  return bootstrap_core(std::move(config), std::move(sink), std::nullopt, std::move(rt));
}

}  // namespace tressavo::core::manager::test_support
