/*
 * Lists and revokes the devices of one account. Both coroutines first obtain a REST session
 * through session_of, which moves the token read onto the blocking pool, and then send one request
 * with it. A listing goes from the reply through write_devices_json to JSON text, while a
 * revocation yields only success or an error. The first step that fails ends the coroutine, and
 * its CoreError goes to the caller.
 */
#include "tressavo/core/manager/account_devices.hpp"

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/senders.hpp"
#include "tressavo/core/rest/session.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::core::manager {

namespace asio = boost::asio;
using model::CoreError;

namespace {

// The session reads the account's token from the secret store: a blocking call.
asio::awaitable<common::Result<rest::RestSession, CoreError>> session_of(Manager& m,
                                                                         const common::Uuid& id) {
  // The lambda captures m and id by reference, which holds because both callers await this at
  // once, with the Manager kept alive by their shared_ptr and the id in their own frame.
  co_return co_await velmora::account::on_blocking_pool(m.core_runtime().blocking,
                                                        [&] { return m.rest_client(id); });
}

}  // namespace

// A device without a client version or a last-seen time gets no such key at all, not a null, so
// readers must accept objects of differing shape. Devices keep the order of the list.
std::string write_devices_json(const common::Uuid& account, const rest::DeviceList& list) {
  wire::JsonTextWriter out;
  out.map(0);
  out.key("accountId");
  out.str(common::to_string(account));
  out.key("devices");
  out.array(list.devices.size());
  for (const auto& d : list.devices) {
    out.map(0);
    out.key("id");
    out.str(common::to_string(d.id));
    out.key("name");
    out.str(d.name);
    out.key("platform");
    out.str(model::platform_text(d.platform));
    if (d.client_version) {
      out.key("clientVersion");
      out.str(*d.client_version);
    }
    out.key("createdAt");
    out.str(common::format_rfc3339(d.created_at));
    if (d.last_seen_at) {
      out.key("lastSeenAt");
      out.str(common::format_rfc3339(*d.last_seen_at));
    }
    out.key("current");
    out.boolean(d.current);
    out.end_map();
  }
  out.end_array();
  out.end_map();
  return out.take();
}

asio::awaitable<common::Result<std::string, CoreError>> account_devices_json(
    std::shared_ptr<Manager> m, common::Uuid account) {
  CO_TRY(auto session, co_await session_of(*m, account));
  CO_TRY(auto list, co_await rest::get_devices(session));
  co_return write_devices_json(account, list);
}

asio::awaitable<common::Result<void, CoreError>> revoke_account_device(std::shared_ptr<Manager> m,
                                                                       common::Uuid account,
                                                                       common::Uuid device) {
  CO_TRY(auto session, co_await session_of(*m, account));
  co_return co_await rest::send_for_status(
      session, "DELETE", rest::ApiPath("/devices").id(device).query("wipe", std::uint64_t{1}),
      std::nullopt);
}

}  // namespace tressavo::core::manager
