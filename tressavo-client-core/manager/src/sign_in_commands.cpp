#include "tressavo/core/manager/sign_in_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/manager/browser_sign_in.hpp"
#include "tressavo/core/manager/core_config.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/pending_sign_in.hpp"
#include "tressavo/core/manager/sign_in_step.hpp"
#include "tressavo/core/model/errors.hpp"
#include "velmora/account/discovery.hpp"
#include "velmora/account/environment.hpp"
#include "velmora/account/http_client.hpp"
#include "velmora/account/sign_in.hpp"
#include "velmora/account/sign_in_check.hpp"

namespace tressavo::core::manager {
namespace {

namespace asio = boost::asio;
using model::CoreError;
using velmora::account::AccountError;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(std::string text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_blank(text[b])) ++b;
  while (e > b && is_blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

SignInStep emitted(Manager& m, SignInStep step) {
  m.sink().emit(sign_in_event(step));
  return step;
}

}  // namespace

asio::awaitable<SignInStep> begin_sign_in(std::shared_ptr<Manager> m, std::string email,
                                          std::optional<std::string> confirmed_host) {
  const std::string typed = trimmed(std::move(email));
  auto made = common::Uuid::new_v7();
  if (!made) co_return m->fail_sign_in(common::Uuid{}, CoreError::invalid(made.error()));
  const common::Uuid id = *made;
  emitted(*m, SignInStep{SignInStep::Locating{id, typed}});
  // Abandoned sign-ins go before a new one is looked up.
  m->expire_pending_sign_ins();

  velmora::account::ResolverSettings settings;
  settings.nameservers = m->config().nameservers;
  const auto resolver =
      velmora::account::build_resolver(settings, co_await asio::this_coro::executor);
  auto service = velmora::account::normalize_server_url(m->config().server_url);
  if (!service) co_return m->fail_sign_in(id, CoreError(std::move(service).error()));
  auto discovering = velmora::account::discover_environment(resolver, m->http(), *service, typed,
                                                            std::move(confirmed_host));
  auto found = co_await std::move(discovering);
  if (!found) co_return m->fail_sign_in(id, CoreError(std::move(found).error()));
  if (!found->environment)
    co_return emitted(*m, SignInStep{SignInStep::ConfirmHost{id, found->confirm_host}});
  velmora::account::Environment environment = *std::move(found->environment);
  if (!environment.tressavo)
    co_return m->fail_sign_in(id, CoreError(AccountError(AccountError::NoEnvironment{})));
  if (m->web_oauth()) {
    const auto address = velmora::account::parse_mail_address(typed);
    auto checked = velmora::account::check_sign_in_destinations(
        environment, address ? address->domain : std::string(), m->web_oauth());
    if (!checked) co_return m->fail_sign_in(id, CoreError(std::move(checked).error()));
  }

  auto building = oauth_client_for_issuer(m->web_oauth(), environment.issuer.url, m->http());
  auto client = co_await std::move(building);
  if (!client) co_return m->fail_sign_in(id, std::move(client).error());
  auto request = velmora::account::build_authorization_request(*client, typed);
  if (!request) co_return m->fail_sign_in(id, CoreError(std::move(request).error()));

  std::string url = request->url;
  velmora::account::PendingSignIn browser{typed,
                                          *client,
                                          request->url,
                                          std::move(request->state),
                                          std::move(request->code_verifier),
                                          client->redirect_uri,
                                          std::move(request->nonce)};
  m->put_pending_sign_in(id, PendingAccount{typed, std::move(environment), std::nullopt, {}},
                         std::move(browser));
  co_return emitted(*m, SignInStep{SignInStep::Browser{id, std::move(url)}});
}

asio::awaitable<SignInStep> device_sign_in(std::shared_ptr<Manager> m, common::Uuid sign_in) {
  auto client = m->oauth_sign_ins().client_of(sign_in);
  if (!client) co_return m->fail_sign_in(sign_in, CoreError::invalid("unknown sign-in"));
  auto requesting = velmora::account::request_device_code(*client);
  auto grant = co_await std::move(requesting);
  if (!grant) co_return m->fail_sign_in(sign_in, CoreError(std::move(grant).error()));
  const auto shown = velmora::account::device_step_of(*grant);
  m->extend_pending_sign_in(sign_in, shown.expires_at);
  SignInStep step{
      SignInStep::DeviceCode{sign_in, shown.user_code, shown.verification_url, shown.expires_at}};
  emitted(*m, step);

  auto timing = m->core_runtime().seams.device_poll_timing
                    ? m->core_runtime().seams.device_poll_timing()
                    : velmora::account::real_poll_timing();
  asio::co_spawn(
      m->core_runtime().executor,
      [](std::shared_ptr<Manager> m, common::Uuid id, velmora::account::OAuthClient client,
         velmora::account::DeviceGrant grant,
         velmora::account::PollTiming timing) -> asio::awaitable<void> {
        auto polling = velmora::account::poll_device_token(m->oauth_sign_ins(), id, client,
                                                           std::move(grant), std::move(timing));
        auto polled = co_await std::move(polling);
        // None: cancelled (or expired) meanwhile; nothing is left to report.
        if (!polled) co_return;
        if (!*polled) {
          (void)m->fail_sign_in(id, CoreError(std::move(*polled).error()));
          co_return;
        }
        auto completing = m->complete_sign_in(id, std::move(client), std::move(**polled));
        (void)co_await std::move(completing);
      }(m, sign_in, *std::move(client), *std::move(grant), std::move(timing)),
      asio::detached);
  co_return step;
}

}  // namespace tressavo::core::manager
