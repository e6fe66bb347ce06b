#include "tressavo/core/manager/status_commands.hpp"

#include <utility>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/runtime_command.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/model/validation.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/senders.hpp"
#include "tressavo/core/rest/session.hpp"

namespace tressavo::core::manager {

using model::CoreError;

namespace {

// The server holds the change once its request succeeded: a runtime that cannot be told (not
// running, or ended meanwhile) picks the change up from the server when it next syncs, so the
// command still succeeds; the gap is logged.
boost::asio::awaitable<void> tell_runtime(Manager& manager, const common::Uuid& account,
                                          engine::RuntimeCommand command) {
  auto handle = manager.find_account_runtime(account);
  if (!handle) {
    common::log_warn("changed on the server; the account's runtime was not told",
                     {{"account", common::to_string(account)}, {"error", handle.error().text()}});
    co_return;
  }
  // Sent without waiting for the runtime to apply it.
  auto sent = co_await handle->commands.send(std::move(command));
  if (!sent)
    common::log_warn("changed on the server; the account's runtime has stopped",
                     {{"account", common::to_string(account)}});
}

}  // namespace

common::Result<std::optional<model::UserStatus>, CoreError> status_to_set(
    std::optional<std::string_view> text, std::optional<std::string_view> emoji,
    std::optional<common::Timestamp> until) {
  std::optional<std::string> checked_text;
  if (text) {
    const auto trimmed = model::trim_white_space(*text);
    if (!trimmed.empty()) {
      auto valid = model::validate_text(trimmed, 0, model::MAX_STATUS_TEXT_CHARS);
      if (!valid) return std::unexpected(model::to_core_error(valid.error()));
      checked_text = std::string(*valid);
    }
  }
  std::optional<std::string> checked_emoji;
  if (emoji && !emoji->empty()) {
    if (auto valid = model::validate_emoji(*emoji); !valid)
      return std::unexpected(model::to_core_error(valid.error()));
    checked_emoji = std::string(*emoji);
  }
  if (!checked_text && !checked_emoji) return std::optional<model::UserStatus>{};
  return model::UserStatus{std::move(checked_text), std::move(checked_emoji), until};
}

std::string status_body(const model::UserStatus& status) {
  wire::JsonTextWriter out;
  out.map(3);
  if (status.text) {
    out.key("text");
    out.str(*status.text);
  }
  if (status.emoji) {
    out.key("emoji");
    out.str(*status.emoji);
  }
  if (status.until) {
    out.key("until");
    out.str(common::format_rfc3339_micros(*status.until).view());
  }
  out.end_map();
  return out.take();
}

std::string server_prefs_body(const ServerPrefsInput& prefs) {
  wire::JsonTextWriter out;
  out.map(3);
  out.key("keywords");
  out.array(prefs.keywords.size());
  for (const auto& k : prefs.keywords) out.str(k);
  out.end_array();
  out.key("mail_digest");
  out.boolean(prefs.mail_digest);
  if (prefs.timezone) {
    out.key("timezone");
    out.str(*prefs.timezone);
  }
  out.end_map();
  return out.take();
}

boost::asio::awaitable<common::Result<std::string, CoreError>> set_dnd_command(
    std::shared_ptr<Manager> manager, common::Uuid account,
    std::optional<common::Timestamp> until) {
  CO_TRY(auto session, manager->rest_client(account));
  auto sent = co_await rest::set_dnd(session, until);
  CO_TRY_VOID(sent);
  engine::RuntimeCommand command{engine::RuntimeCommand::SetDoNotDisturb{until}};
  co_await tell_runtime(*manager, account, std::move(command));
  co_return std::string("null");
}

boost::asio::awaitable<common::Result<std::string, CoreError>> set_status_command(
    std::shared_ptr<Manager> manager, common::Uuid account, std::optional<std::string> text,
    std::optional<std::string> emoji, std::optional<common::Timestamp> until) {
  CO_TRY(const auto status, status_to_set(text, emoji, until));
  CO_TRY(auto session, manager->rest_client(account));
  // Named, not temporaries: g++ 12 destroys a non-trivial temporary of a co_await twice.
  rest::ApiPath path("/me/status");
  std::optional<std::string> body;
  if (status) body = status_body(*status);
  const std::string_view method = status ? "PUT" : "DELETE";
  auto sent = co_await rest::send_for_status(session, method, std::move(path), std::move(body));
  CO_TRY_VOID(sent);
  // A cleared status is the empty one.
  engine::RuntimeCommand command{
      engine::RuntimeCommand::SetStatus{status.value_or(model::UserStatus{})}};
  co_await tell_runtime(*manager, account, std::move(command));
  co_return std::string("null");
}

boost::asio::awaitable<common::Result<std::string, CoreError>> set_server_prefs_command(
    std::shared_ptr<Manager> manager, ServerPrefsInput prefs) {
  CO_TRY(auto session, manager->rest_client(prefs.account_id));
  rest::ApiPath path("/me/prefs");
  std::optional<std::string> body = server_prefs_body(prefs);
  auto sent = co_await rest::send_for_status(session, "PUT", std::move(path), std::move(body));
  CO_TRY_VOID(sent);
  co_return std::string("null");
}

}  // namespace tressavo::core::manager
