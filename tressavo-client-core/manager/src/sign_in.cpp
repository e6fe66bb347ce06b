// The manager's side of a sign-in once the provider has answered: who signed in, whether that
// identity is a new account, one that needs a sign-in or one already there, the chat session
// and the signed-in user, kept for the user's confirmation.
#include <algorithm>

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/rest/reads.hpp"
#include "velmora/account/session_open.hpp"

namespace tressavo::core::manager {

namespace asio = boost::asio;
using model::CoreError;

asio::awaitable<std::expected<void, CoreError>> Manager::complete_sign_in(
    common::Uuid sign_in, velmora::account::OAuthClient client, velmora::account::TokenSet tokens) {
  std::optional<velmora::account::Environment> environment;
  {
    std::lock_guard lock(pending_mutex_);
    if (auto it = pending_sign_ins_.find(sign_in); it != pending_sign_ins_.end())
      environment = it->second.environment;
  }
  if (!environment) co_return std::unexpected(CoreError::invalid("unknown sign-in"));

  auto info = co_await velmora::account::fetch_userinfo(client, tokens.access_token);
  if (!info) co_return std::unexpected(CoreError(std::move(info).error()));
  const std::string email = info->email.value_or("");
  const std::string display_name =
      info->name ? *info->name : info->preferred_username.value_or(email);

  enum class Match { New, Renews, AlreadyAdded } match = Match::New;
  std::optional<common::Uuid> existing;
  {
    std::lock_guard lock(accounts_mutex_);
    for (const auto& a : accounts_) {
      auto env = record_environment(a.record);
      if (!env || env->issuer != environment->issuer || a.record.sub != info->sub) continue;
      const bool needs_sign_in = a.state->with_read([](const engine::RuntimeStateData& d) {
        return d.connection == engine::ConnectionState::SignInRequired;
      });
      match = needs_sign_in ? Match::Renews : Match::AlreadyAdded;
      existing = a.record.id;
      break;
    }
  }
  if (match == Match::AlreadyAdded) {
    std::lock_guard lock(pending_mutex_);
    pending_sign_ins_.erase(sign_in);
    co_return std::unexpected(CoreError::invalid("alreadyAdded"));
  }
  {
    std::lock_guard lock(pending_mutex_);
    if (auto it = pending_sign_ins_.find(sign_in); it != pending_sign_ins_.end())
      it->second.existing_account = existing;
  }
  if (!environment->tressavo)
    co_return std::unexpected(
        CoreError(velmora::account::AccountError(velmora::account::AccountError::NoEnvironment{})));

  model::DeviceInfo device;
  device.name = config_.device_label;
  device.platform = config_.platform;
  device.client_version = config_.client_version;
  {
    std::lock_guard lock(push_mutex_);
    device.push_public_key = push_public_key_;
    device.push_token = push_token_;
  }
  // Arguments of a suspending call are named: g++ 12 destroys temporaries there twice.
  std::string request = serialize_session_request(environment->issuer.url, device);
  auto body = co_await velmora::account::open_chat_session(http_, *environment->tressavo,
                                                           tokens.access_token, std::move(request));
  if (!body) co_return std::unexpected(CoreError(std::move(body).error()));
  auto session = wire::decode_json_text<model::SessionCreated>(*body);
  if (!session)
    co_return std::unexpected(CoreError::protocol("REST body: " + session.error().message));
  const rest::RestSession rest{environment->tressavo->url, session->session, http_};
  auto me = co_await rest::get_me(rest);
  CO_TRY_VOID(me);

  bool kept = false;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_sign_ins_.find(sign_in);
    // Cancelled meanwhile: the values are dropped.
    if (it != pending_sign_ins_.end()) {
      it->second.email = email;
      it->second.ready = ReadySignIn{std::move(tokens), std::move(*session), info->sub,
                                     display_name, std::move(*me)};
      kept = true;
    }
  }
  if (!kept) co_return std::unexpected(CoreError::invalid("unknown sign-in"));
  co_return std::expected<void, CoreError>{};
}

asio::awaitable<void> Manager::stop_runtimes() {
  std::vector<RuntimeHandle> runtimes;
  {
    std::lock_guard lock(accounts_mutex_);
    for (auto& a : accounts_) {
      if (a.runtime) runtimes.push_back(std::move(*a.runtime));
      a.runtime.reset();
      a.auth.reset();
    }
  }
  for (auto& r : runtimes) {
    auto [tx, rx] = runtime::make_oneshot<runtime::Done>();
    engine::RuntimeCommand stop{engine::RuntimeCommand::Stop{std::move(tx)}};
    auto sent = co_await r.commands.send(std::move(stop));
    if (sent) (void)co_await rx.receive();
  }
}

}  // namespace tressavo::core::manager
