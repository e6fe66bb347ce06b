#include "tressavo/core/manager/sign_out.hpp"

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/browser_sign_in.hpp"
#include "tressavo/core/manager/core_config.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/removal_report.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/session.hpp"
#include "velmora/account/http_client.hpp"
#include "velmora/account/secret_store.hpp"
#include "velmora/account/sign_in.hpp"

namespace tressavo::core::manager {

namespace asio = boost::asio;
using model::CoreError;

namespace {

// The server session ends: 2xx, or 401 (it had ended already). The body is never read.
asio::awaitable<std::optional<CoreError>> end_server_session(const rest::RestSession& session) {
  auto request = rest::make_request(session, "DELETE", rest::ApiPath("/auth/session"));
  rest::add_session_headers(request, session);
  auto sent = co_await rest::send_once(session, std::move(request));
  if (!sent) co_return std::move(sent).error();
  const unsigned status = sent->status();
  if ((status >= 200 && status < 300) || status == 401) co_return std::nullopt;
  co_return CoreError::network("HTTP " + std::to_string(status));
}

asio::awaitable<std::optional<CoreError>> revoke_at_provider(Manager& m,
                                                             const AccountRecord& record) {
  const auto key = velmora::account::refresh_token_key(record.environment.issuer, record.sub);
  auto stored = co_await velmora::account::on_blocking_pool(
      m.core_runtime().blocking, [&] { return m.config().secrets->get(key); });
  if (!stored) co_return CoreError(std::move(stored).error());
  if (!*stored) co_return std::nullopt;
  auto client =
      co_await oauth_client_for_issuer(m.web_oauth(), record.environment.issuer, m.http());
  if (!client) co_return std::move(client).error();
  if (!client->revocation_endpoint) co_return std::nullopt;
  auto revoked = co_await velmora::account::revoke_refresh_token(*client, **stored);
  if (!revoked) co_return CoreError(std::move(revoked).error());
  co_return std::nullopt;
}

void log_step(const common::Uuid& id, std::string_view step, const CoreError& error) {
  common::log_warn(
      "sign-out incomplete",
      {{"account", common::to_string(id)}, {"step", std::string(step)}, {"error", error.text()}});
}

}  // namespace

asio::awaitable<common::Result<SignOutReport, CoreError>> sign_out(std::shared_ptr<Manager> m,
                                                                   common::Uuid id) {
  CO_TRY(auto record, m->active_account_summary(id));
  CO_TRY_VOID(m->prepare_sign_out(id));
  // No renewal may install a new session for the account from here on.
  m->forget_expired_session(id);

  SignOutReport report;
  auto session = co_await velmora::account::on_blocking_pool(m->core_runtime().blocking,
                                                             [&] { return m->rest_client(id); });
  if (session) {
    report.server_session = co_await end_server_session(*session);
  } else if (!session.error().is<CoreError::SignInRequired>() &&
             !session.error().is<CoreError::UnknownAccount>()) {
    // The token could not be read (a locked keyring): the server session may well be open.
    report.server_session = std::move(session).error();
  }
  if (!record.managed_guest) report.provider_token = co_await revoke_at_provider(*m, record);

  auto removed = co_await m->remove_account(id, false);
  if (removed) {
    report.local_data = std::move(removed->failures);
  } else if (!removed.error().is<CoreError::UnknownAccount>()) {
    co_return std::unexpected(std::move(removed).error());
  }
  if (report.server_session) log_step(id, "serverSession", *report.server_session);
  if (report.provider_token) log_step(id, "providerToken", *report.provider_token);
  co_return report;
}

std::string sign_out_answer_json(const SignOutReport& report) {
  if (report.complete()) return "null";
  wire::JsonTextWriter out;
  out.map(0);
  out.key("signedOut");
  out.boolean(true);
  out.key("incomplete");
  out.array(0);
  auto step = [&](std::string_view name, const CoreError& error) {
    out.map(0);
    out.key("step");
    out.str(name);
    out.key("message");
    out.str(error.text());
    out.end_map();
  };
  if (report.server_session) step("serverSession", *report.server_session);
  if (report.provider_token) step("providerToken", *report.provider_token);
  for (const auto& e : report.local_data) step("localData", e);
  out.end_array();
  out.end_map();
  return out.take();
}

}  // namespace tressavo::core::manager
