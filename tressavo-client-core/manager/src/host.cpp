// The runtimes' events through the manager: the fan-out to the shell with the cross-account
// events, the notification filter, and the tasks a session notice starts (renewal, wipe,
// removal, recording a server move).
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/event_writer.hpp"
#include "tressavo/core/manager/deadline.hpp"
#include "tressavo/core/manager/notify_filter.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/reads.hpp"
#include "velmora/account/secret_store.hpp"
#include "velmora/account/session_open.hpp"

#include "manager_host.hpp"
#include "manager_state.hpp"

namespace tressavo::core::manager {

namespace asio = boost::asio;
using engine::RuntimeEvent;
using engine::SessionNotice;
using model::CoreError;

namespace {

// Body of the request that opens a session. Both members are required by the schema below, whose
// strings are the names on the wire, so renaming one there changes what the server receives.
struct SessionRequest {
  std::string issuer;
  model::DeviceInfo device;
};

constexpr auto wire_schema(wire::Tag<SessionRequest>) {
  using namespace wire::fields;
  return wire::record("SessionRequest", req("issuer", &SessionRequest::issuer),
                      req("device", &SessionRequest::device));
}

}  // namespace

std::string serialize_session_request(std::string_view issuer, const model::DeviceInfo& device) {
  return wire::encode_json_text(SessionRequest{std::string(issuer), device});
}

// The wait doubles with each failure up to the cap. The count starts at 0, so the first wait is
// the base itself and the fourth, with failures = 3, is 8 times the base. From 16 on the cap is
// returned without the multiplication, which keeps the largest factor at 1u << 15 = 32768 and the
// shift within the type.
runtime::Duration renewal_retry_delay(std::uint32_t failures) {
  const auto base = std::chrono::duration_cast<runtime::Duration>(RENEWAL_RETRY_BASE);
  const auto cap = std::chrono::duration_cast<runtime::Duration>(RENEWAL_RETRY_CAP);
  if (failures >= 16) return cap;
  return std::min(cap, base * (1u << failures));
}

// Waiting would not change these errors, so renew_session ends on them; anything else, such as a
// failed connection, is tried again. renew_once relies on this when it answers Invalid for a guest
// and RuntimeStopped for a renewal that is no longer wanted.
bool renewal_gives_up(const CoreError& error) {
  return error.is<CoreError::UnknownAccount>() || error.is<CoreError::RuntimeStopped>() ||
         error.is<CoreError::SignInRequired>() || error.is<CoreError::Invalid>();
}

void ManagerHost::on_event(RuntimeEvent event) {
  // The host holds the manager weakly, so an event arriving after the manager is gone is dropped.
  auto manager = manager_.lock();
  if (!manager) return;
  manager->on_runtime_event(account_, instance_, std::move(event));
}

void Manager::on_runtime_event(const common::Uuid& account, const common::Uuid& instance,
                               RuntimeEvent event) {
  bool current = false;
  // The event must carry the instance id of the auth installed now, and an account without runtime
  // or auth takes no events. Only this test runs inside the visit; the handling comes after it
  // because several branches walk the account list again.
  s_->accounts_.visit(account, [&](const Account& a) {
    current = a.runtime && a.auth && a.auth->instance_id() == instance;
  });
  // An event of a replaced or stopped runtime.
  if (!current) return;
  if (auto* e = std::get_if<RuntimeEvent::Emit>(&event.value)) {
    const auto kind = e->event.kind;
    // A runtime counts its own account only; the page's total and the badge are over all.
    if (kind == EventKind::AllChanged) {
      emit_all_changed();
      return;
    }
    if (kind == EventKind::ConnectionChanged || kind == EventKind::SidebarChanged) {
      // account_snapshots leaves out a guest that is not online, so going offline changes the
      // total over all accounts. The new total and the saved-items event therefore go out ahead of
      // the connection event. The online flag is read here, before the event is moved away.
      const bool guest_offline =
          kind == EventKind::ConnectionChanged && is_guest_account(account) && !e->event.online;
      if (guest_offline) {
        emit_all_changed();
        emit(engine::account_event(EventKind::SavedChanged, account));
      }
      emit(std::move(e->event));
      emit_accounts_changed();
      emit_all_changed();
      return;
    }
    emit(std::move(e->event));
    return;
  }
  if (auto* alert = std::get_if<RuntimeEvent::EmitAlert>(&event.value)) {
    if (alert_passes(account, alert->event)) emit(std::move(alert->event));
    return;
  }
  if (auto* notice = std::get_if<RuntimeEvent::Notice>(&event.value)) {
    handle_notice(account, notice->notice);
  }
}

// Collects the facts from three places, the saved notification preferences, the runtime's
// do-not-disturb time and the schedule, and leaves the decision to alert_allowed. If the account
// is no longer live, the do-not-disturb time stays empty and the decision is made without it.
bool Manager::alert_passes(const common::Uuid& account, const CoreEvent& event) {
  const auto now = s_->runtime_.clock->wall_now();
  std::optional<AccountNotifyPrefs> prefs;
  s_->accounts_.visit_prefs([&](const LocalPrefs& p) { prefs = preferences_snapshot(p, account); });
  AlertFacts facts;
  facts.mentions_me = event.mentions_me;
  facts.now = now;
  (void)s_->accounts_.visit_live(account, [&](const Account& a) {
    facts.dnd_until = a.state->with_read(
        [](const engine::RuntimeStateData& d) -> std::optional<common::Timestamp> {
          return d.me ? d.me->dnd_until : std::nullopt;
        });
  });
  facts.meeting_until = s_->schedule_.meeting_until(account);
  facts.utc_offset_minutes = s_->schedule_.utc_offset_minutes();
  return alert_allowed(prefs, facts);
}

void Manager::handle_notice(const common::Uuid& account, const SessionNotice& notice) {
  // Read before a removal is spawned, because is_guest_account answers false once the account has
  // left the list.
  const bool guest = is_guest_account(account);
  const bool revoked = std::holds_alternative<SessionNotice::SessionRevoked>(notice.value);
  // prepare_sign_out looks the account up, so it has to run before the removal below takes the
  // entry away. A failure is logged and the removal still goes ahead.
  if (revoked && guest) {
    if (auto r = prepare_sign_out(account); !r)
      common::log_warn("guest sign-out could not be persisted", {{"error", r.error().text()}});
  }
  // Every notice except an expiry clears the expired mark. A renewal under way checks that mark
  // between its steps and stops when it is gone.
  if (!std::holds_alternative<SessionNotice::SessionExpired>(notice.value))
    s_->renewals_.forget(account);
  std::visit(
      [&](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, SessionNotice::SessionExpired>) {
          session_expired(account);
        } else if constexpr (std::is_same_v<N, SessionNotice::SessionRevoked>) {
          // A wipe goes before the guest case and also drops the account suggestion (false), while
          // a guest's ordinary sign-out keeps it (true). Other accounts stay in the list and only
          // the view is refreshed.
          if (n.wipe) {
            // Removal suspends, so it runs as its own task with the id captured by value, since
            // the reference ends with this call. AccountWiped is sent whatever the result, after
            // any failure has been logged.
            spawn([account](std::shared_ptr<Manager> m) -> asio::awaitable<void> {
              auto r = co_await m->remove_account(account, false);
              if (!r)
                common::log_warn("wipe failed", {{"error", r.error().text()}});
              else if (!r->ok())
                common::log_warn("wipe failed", {{"error", r->failures.front().text()}});
              m->emit(engine::account_event(EventKind::AccountWiped, account));
            });
          } else if (guest) {
            spawn([account](std::shared_ptr<Manager> m) -> asio::awaitable<void> {
              (void)co_await m->remove_account(account, true);
            });
          } else {
            emit_accounts_changed();
          }
        } else if constexpr (std::is_same_v<N, SessionNotice::Moved>) {
          // An address that cannot be normalized is ignored and the old server stays. Otherwise
          // only the record is changed and saved here; the running runtime is not told.
          auto url = velmora::account::normalize_server_url(n.url);
          if (!url) return;
          if (!s_->accounts_.visit(account,
                                   [&](Account& a) { a.record.environment.tressavo = url->url; }))
            return;
          if (auto s = save_accounts(); !s)
            common::log_warn("could not save the new server", {{"error", s.error().text()}});
        } else {
          emit_accounts_changed();
        }
      },
      notice.value);
}

// ---- renewal ----

bool Manager::session_is_expired(const common::Uuid& id) { return s_->renewals_.is_expired(id); }

bool Manager::renewal_running(const common::Uuid& id) { return s_->renewals_.running(id); }

void Manager::forget_expired_session(const common::Uuid& id) { s_->renewals_.forget(id); }

void Manager::session_expired(const common::Uuid& id) {
  // The renewal list decides whether this notice starts a task; on false nothing is spawned. The
  // task reports its end through renewal_ended.
  if (!s_->renewals_.session_expired(id)) return;
  spawn(
      [id](std::shared_ptr<Manager> m) -> asio::awaitable<void> { co_await m->renew_session(id); });
}

void Manager::network_changed() {
  // Handles are copied out during the visit and the commands sent after it. The result of try_send
  // is dropped, so a runtime that cannot take the command is passed over. Renewals waiting for
  // their next try are then woken rather than left to sit out the delay.
  std::vector<RuntimeHandle> runtimes;
  s_->accounts_.visit_all([&](std::span<const Account> accounts) {
    for (const auto& a : accounts)
      if (a.runtime) runtimes.push_back(*a.runtime);
  });
  for (auto& r : runtimes) {
    engine::RuntimeCommand cmd{engine::RuntimeCommand::NetworkChanged{}};
    (void)r.commands.try_send(std::move(cmd));
  }
  s_->renewals_.wake_waiting();
}

namespace {

// Ended by the retry timer or by a network change, whichever comes first.
struct RetryWait {
  // Guards sender, which both the timer and a network change may reach for.
  std::mutex mutex;
  std::optional<runtime::OneShotSender<runtime::Done>> sender;
  // The sender is swapped out under the lock, so of two wakes only the first finds one to use. It
  // sends after the lock is released, so nothing resumed by the send can meet a held mutex.
  void wake() {
    std::optional<runtime::OneShotSender<runtime::Done>> s;
    {
      std::lock_guard lock(mutex);
      s.swap(sender);
    }
    if (s) s->send(runtime::Done{});
  }
};

}  // namespace

asio::awaitable<void> Manager::wait_for_retry(runtime::Duration delay) {
  auto [tx, rx] = runtime::make_oneshot<runtime::Done>();
  // Shared by the waiting list and the timer: the one that comes late still finds a valid object,
  // only without a sender. Cancelling the timer afterwards spares a needless callback when the
  // network change came first.
  auto wait = std::make_shared<RetryWait>();
  wait->sender.emplace(std::move(tx));
  s_->renewals_.add_waiting([wait] { wait->wake(); });
  auto timer = s_->runtime_.clock->start_timer(
      s_->runtime_.executor, s_->runtime_.clock->now() + delay, [wait] { wait->wake(); });
  (void)co_await rx.receive();
  timer->cancel();
}

// One task carries a renewal from its first try to its end. It stops on success, on an error
// renewal_gives_up names, or once the expired mark is gone. The mark is checked on both sides of
// the wait, since the user may sign in or out while the task sleeps.
asio::awaitable<void> Manager::renew_session(common::Uuid id) {
  for (std::uint32_t failures = 0;; ++failures) {
    auto result = co_await renew_once(id);
    if (result) {
      s_->renewals_.forget(id);
      break;
    }
    common::log_info("expired session renewal failed",
                     {{"account", common::to_string(id)}, {"error", result.error().text()}});
    emit_accounts_changed();
    if (renewal_gives_up(result.error()) || !session_is_expired(id)) break;
    // One failure (the provider or the network down for a moment) must not leave the
    // account signed out for good: try again later, or as soon as the network is back.
    co_await wait_for_retry(renewal_retry_delay(failures));
    if (!session_is_expired(id)) break;
  }
  // Every way out of the loop comes through here, so the account is not left listed as renewing.
  // The list event follows it so that the view is built from the final state.
  s_->renewals_.renewal_ended(id);
  emit_accounts_changed();
}

// Makes a single attempt: copies the record and auth, gets an access token, opens a session,
// checks whose it is and hands it to replace_session. The expired mark is checked again after the
// token and after the session arrive, because the account can change during either wait.
asio::awaitable<common::Result<void, CoreError>> Manager::renew_once(common::Uuid id) {
  AccountRecord record;
  std::shared_ptr<AccountAuth> auth;
  // Copies are taken because the account may leave the list while this coroutine is suspended.
  CO_TRY_VOID(s_->accounts_.visit_live(id, [&](const Account& a) {
    record = a.to_record();
    auth = a.auth;
  }));
  if (record.managed_guest)
    co_return std::unexpected(CoreError::invalid("guest sessions are not renewed by this build"));
  if (!auth) co_return std::unexpected(CoreError(CoreError::SignInRequired{}));
  auto token_result = co_await auth->access_token(s_->runtime_.clock->wall_now());
  CO_TRY(auto token, std::move(token_result));
  if (!session_is_expired(id)) co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));

  // Only a starting value; both branches below assign the real result.
  common::Result<model::SessionCreated, CoreError> created =
      std::unexpected(CoreError::invalid("no session"));
  // When the seam is set it takes the place of the HTTP request, here and for the deletion further
  // down.
  if (s_->runtime_.seams.open_session) {
    created = co_await s_->runtime_.seams.open_session(record, token);
  } else {
    CO_TRY(auto server, server_endpoint(record));
    const model::DeviceInfo device = s_->session_device();
    // The server's refusal is read as its error envelope, as for the first session of a
    // sign-in. Arguments of a suspending call are named: g++ 12 destroys temporaries there twice.
    const rest::RestSession with_token{server.url, token, s_->http_};
    std::optional<std::string> request =
        serialize_session_request(record.environment.issuer, device);
    created = co_await rest::send_json_once<model::SessionCreated>(
        with_token, "POST", rest::ApiPath("/auth/session"), std::move(request), false);
  }
  CO_TRY(auto renewed, std::move(created));
  // A session for another company or user must not be installed: the account's local store would
  // then be used with someone else's session.
  if (renewed.company.id != record.company_id || renewed.user_id != record.user_id)
    co_return std::unexpected(CoreError::invalid("renewed session identity mismatch"));
  if (!session_is_expired(id)) {
    // Signed out meanwhile: the session this renewal made is not left behind on the server.
    if (s_->runtime_.seams.delete_session) {
      co_await s_->runtime_.seams.delete_session(record, renewed.session);
    } else if (auto server = server_endpoint(record)) {
      velmora::account::HttpRequest request;
      request.method = "DELETE";
      request.url = server->url + "/api/v1/auth/session";
      request.bearer(renewed.session);
      (void)co_await s_->http_.send(std::move(request));
    }
    co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));
  }
  std::string name = record.display_name;
  // Absent tokens tell replace_session that this is a renewal: it leaves the stored refresh token
  // alone and gives up if the expired mark has gone meanwhile.
  std::optional<velmora::account::TokenSet> no_tokens;
  co_return co_await replace_session(std::move(name), std::move(renewed), std::move(no_tokens), id);
}

// ---- bots ----

asio::awaitable<std::optional<std::vector<engine::ChannelBot>>> Manager::fetch_channel_bots(
    common::Uuid account, common::Uuid channel) {
  auto session = rest_client(account);
  if (!session) co_return std::nullopt;
  // The race needs one handler at a time: it runs on a strand of its own.
  auto strand = asio::make_strand(s_->runtime_.executor);
  auto race = [session = std::make_shared<rest::RestSession>(std::move(*session)), channel,
               strand]() mutable -> asio::awaitable<std::optional<rest::ChannelBotList>> {
    // A request that loses the race goes on after it: it owns its session.
    auto request = [](std::shared_ptr<rest::RestSession> s,
                      common::Uuid ch) -> rest::RestTask<rest::ChannelBotList> {
      auto task = rest::get_channel_bots(*s, ch);
      co_return co_await std::move(task);
    }(session, channel);
    // A timer of the pool's own: a pending one ends with the pool, and frees what it holds.
    auto deadline = after(strand, BOT_FETCH_DEADLINE);
    co_return co_await first_before_deadline<rest::ChannelBotList>(std::move(request),
                                                                   std::move(deadline));
  };
  auto list = co_await asio::co_spawn(strand, std::move(race), asio::use_awaitable);
  // No list came before the deadline, so the bots already stored for the channel stay as they are.
  if (!list) co_return std::nullopt;
  std::vector<engine::ChannelBot> bots;
  for (const auto& b : list->bots) bots.push_back(engine::ChannelBot{b.id, b.name});
  // Passed by value, so this list is still whole for the return below. The timeline is reset only
  // when the stored list really differed; fetching the same bots again causes no event.
  auto changed = apply_channel_bots(account, channel, bots);
  if (!changed) co_return std::nullopt;
  if (*changed) {
    emit(engine::channel_event(EventKind::TimelineReset, account, channel));
  }
  co_return bots;
}

}  // namespace tressavo::core::manager
