// The manager's side of a sign-in once the provider has answered: who signed in, whether that
// identity is a new account, one that needs a sign-in or one already there, the chat session
// and the signed-in user, kept for the user's confirmation; and the one end of every sign-in
// that fails.
#include <span>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/runtime_calls.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/reads.hpp"
#include "velmora/account/session_open.hpp"

#include "manager_state.hpp"

namespace tressavo::core::manager {

namespace asio = boost::asio;
using model::CoreError;

SignInStep Manager::fail_sign_in(const common::Uuid& sign_in, const CoreError& error) {
  s_->sign_ins_.drop(sign_in);
  s_->sign_ins_.browser().remove(sign_in);
  const SignInFailure reason = report_sign_in_failure(error);
  SignInStep step{SignInStep::Failed{sign_in, reason}};
  emit(sign_in_event(step));
  return step;
}

asio::awaitable<SignInStep> Manager::complete_sign_in(common::Uuid sign_in,
                                                      velmora::account::OAuthClient client,
                                                      velmora::account::TokenSet tokens) {
  std::optional<velmora::account::Environment> environment = s_->sign_ins_.environment_of(sign_in);
  if (!environment) co_return fail_sign_in(sign_in, CoreError::invalid("unknown sign-in"));

  auto info = co_await velmora::account::fetch_userinfo(client, tokens.access_token);
  if (!info) co_return fail_sign_in(sign_in, CoreError(std::move(info).error()));
  const std::string email = info->email.value_or("");
  const std::string display_name =
      info->name ? *info->name : info->preferred_username.value_or(email);

  enum class Match { New, Renews, AlreadyAdded } match = Match::New;
  std::optional<common::Uuid> existing;
  s_->accounts_.visit_all([&](std::span<const Account> accounts) {
    for (const auto& a : accounts) {
      auto env = record_environment(a.record);
      if (!env || env->issuer != environment->issuer || a.record.sub != info->sub) continue;
      const bool needs_sign_in = a.state->with_read([](const engine::RuntimeStateData& d) {
        return d.connection == engine::ConnectionState::SignInRequired;
      });
      match = needs_sign_in ? Match::Renews : Match::AlreadyAdded;
      existing = a.record.id;
      break;
    }
  });
  if (match == Match::AlreadyAdded) {
    // Not a failure of the sign-in itself: nothing to log.
    s_->sign_ins_.drop(sign_in);
    s_->sign_ins_.browser().remove(sign_in);
    SignInStep step{SignInStep::Failed{sign_in, SignInFailure::AlreadyAdded}};
    emit(sign_in_event(step));
    co_return step;
  }
  s_->sign_ins_.set_existing_account(sign_in, existing);
  if (!environment->tressavo)
    co_return fail_sign_in(
        sign_in,
        CoreError(velmora::account::AccountError(velmora::account::AccountError::NoEnvironment{})));

  // Cancelled or expired while the provider answered: no chat session is opened for it.
  if (!s_->sign_ins_.contains(sign_in))
    co_return fail_sign_in(sign_in, CoreError::invalid("unknown sign-in"));
  const model::DeviceInfo device = s_->session_device();
  // The chat server's refusal comes as its error envelope (TRESSAVO_NOT_ENABLED for an
  // identity without a user there), so the session is opened through the REST pipeline.
  // Arguments of a suspending call are named: g++ 12 destroys temporaries there twice.
  const rest::RestSession with_token{environment->tressavo->url, tokens.access_token, s_->http_};
  std::optional<std::string> request = serialize_session_request(environment->issuer.url, device);
  auto session = co_await rest::send_json_once<model::SessionCreated>(
      with_token, "POST", rest::ApiPath("/auth/session"), std::move(request), false);
  if (!session) co_return fail_sign_in(sign_in, std::move(session).error());
  const rest::RestSession rest{environment->tressavo->url, session->session, s_->http_};
  auto me = co_await rest::get_me(rest);
  if (!me) co_return fail_sign_in(sign_in, std::move(me).error());

  SignInStep step{SignInStep::Confirm{sign_in, email, display_name, session->company.name}};
  const bool kept = s_->sign_ins_.finish(
      sign_in, email,
      ReadySignIn{std::move(tokens), *session, info->sub, display_name, std::move(*me)});
  if (!kept) {
    // Cancelled meanwhile: the session just opened is not left on the server as an unknown
    // device.
    revoke_dropped_session(*environment, session->session);
    co_return fail_sign_in(sign_in, CoreError::invalid("unknown sign-in"));
  }
  emit(sign_in_event(step));
  co_return step;
}

void Manager::revoke_dropped_session(const velmora::account::Environment& environment,
                                     common::Secret session) {
  if (!environment.tressavo) return;
  AccountRecord record;
  record.environment.issuer = environment.issuer.url;
  record.environment.tressavo = environment.tressavo->url;
  spawn([record = std::move(record),
         session = std::move(session)](std::shared_ptr<Manager> self) -> asio::awaitable<void> {
    if (self->s_->runtime_.seams.delete_session) {
      co_await self->s_->runtime_.seams.delete_session(record, session);
      co_return;
    }
    velmora::account::HttpRequest request;
    request.method = "DELETE";
    request.url = *record.environment.tressavo + "/api/v1/auth/session";
    request.bearer(session);
    auto sent = co_await self->s_->http_.send(std::move(request));
    if (!sent || sent->status() / 100 != 2) {
      common::log_info(
          "dropped sign-in session not revoked",
          {{"error", sent ? "HTTP " + std::to_string(sent->status()) : sent.error().text}});
    }
  });
}

asio::awaitable<void> Manager::stop_runtimes() {
  std::vector<RuntimeHandle> runtimes = s_->accounts_.take_runtimes();
  for (auto& r : runtimes) co_await engine::stop_account_runtime(r.commands);
}

}  // namespace tressavo::core::manager
