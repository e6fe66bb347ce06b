// The manager's account list: lookups, opening, replacing sessions, saving, snapshots and the
// account list view.

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/event_writer.hpp"
#include "tressavo/core/engine/runtime_calls.hpp"
#include "tressavo/core/manager/account_view.hpp"
#include "tressavo/core/manager/known_accounts.hpp"
#include "tressavo/core/manager/start.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/core/views/unread_badge.hpp"
#include "velmora/account/secret_store.hpp"

#include "manager_state.hpp"

namespace tressavo::core::manager {

namespace asio = boost::asio;
using engine::RuntimeCommand;
using model::CoreError;

namespace {

// An entry whose runtime is stopped: it keeps no handle to it and asks for a sign-in.
void ask_for_sign_in(Account& a) {
  // Dropping both also makes on_runtime_event ignore late events of the stopped runtime, since it
  // requires a runtime and an auth. The state object itself is kept, so whoever shares it sees the
  // new connection value.
  a.runtime.reset();
  a.auth.reset();
  a.state->with_write(
      [](engine::RuntimeStateData& d) { d.connection = engine::ConnectionState::SignInRequired; });
}

}  // namespace

namespace {

void write_unread(wire::JsonTextWriter& out, std::string_view key, const UnreadCounts& c) {
  out.key(key);
  out.map(2);
  out.key("unread");
  out.boolean(c.unread);
  out.key("mentions");
  out.uint(c.mentions);
  out.end_map();
}

void write_optional_text(wire::JsonTextWriter& out, std::string_view key,
                         const std::optional<std::string>& text) {
  // A missing value writes no key at all instead of null, while an empty string is still written.
  if (!text) return;
  out.key(key);
  out.str(*text);
}

void write_file_sharing(wire::JsonTextWriter& out, const FileSharing& f) {
  out.key("fileSharing");
  out.map(0);
  out.key("type");
  // Each kind must write a value here, because the key is already out. Only the unavailable kind
  // adds a second member, which tells whether sharing can be turned on.
  switch (f.kind) {
    case FileSharing::Kind::unavailable:
      out.str("unavailable");
      out.key("canEnable");
      out.boolean(f.can_enable);
      break;
    case FileSharing::Kind::own_drive:
      out.str("ownDrive");
      break;
    case FileSharing::Kind::server_upload:
      out.str("serverUpload");
      break;
    case FileSharing::Kind::ticket:
      out.str("ticket");
      break;
  }
  out.end_map();
}

void write_account_entry(wire::JsonTextWriter& out, const AccountEntry& e) {
  out.map(0);
  out.key("guest");
  out.boolean(e.guest);
  out.key("id");
  out.str(common::to_string(e.id));
  out.key("email");
  out.str(e.email);
  out.key("displayName");
  out.str(e.display_name);
  out.key("companyName");
  out.str(e.company_name);
  out.key("companyColor");
  out.str(e.company_color);
  write_optional_text(out, "companyLogo", e.company_logo);
  out.key("position");
  out.uint(e.position);
  out.key("connection");
  out.str(engine::connection_state_text(e.connection));
  write_unread(out, "badge", e.badge);
  if (e.status) {
    out.key("status");
    out.map(0);
    write_optional_text(out, "text", e.status->text);
    write_optional_text(out, "emoji", e.status->emoji);
    if (e.status->until) {
      out.key("until");
      out.str(common::format_rfc3339(*e.status->until));
    }
    out.end_map();
  }
  write_file_sharing(out, e.file_sharing);
  out.end_map();
}

}  // namespace

// Writes the view shared by accounts_view_json and emit_accounts_changed. The entries keep the
// order they are given in, and without an active account the active key is left out.
void write_accounts_view(std::span<const AccountEntry> entries,
                         const std::optional<common::Uuid>& active, wire::JsonTextWriter& out) {
  out.map(0);
  out.key("accounts");
  out.array(entries.size());
  for (const auto& e : entries) write_account_entry(out, e);
  out.end_array();
  write_unread(out, "total", badge_total(entries));
  if (active) {
    out.key("active");
    out.str(common::to_string(*active));
  }
  out.end_map();
}

// The seam is spelled out in core_runtime.hpp so that header needs no engine types.
static_assert(std::is_same_v<decltype(ManagerSeams::refresh)::result_type, AccountAuth::Refresh>);

namespace {

// Fills in the parts of the runtime that may be left unset. Without a blocking pool, blocking work
// such as writing secrets runs on the executor itself.
CoreRuntime with_defaults(CoreRuntime runtime) {
  if (!runtime.blocking) runtime.blocking = runtime.executor;
  if (!runtime.clock) runtime.clock = runtime::system_clock();
  return runtime;
}

}  // namespace

// accounts_ is built from config_ and runtime_, so both must be declared before it in the class:
// members are initialized in declaration order, whatever the order written here.
Manager::State::State(CoreConfig config, std::shared_ptr<EventSink> sink,
                      std::optional<velmora::account::WebOAuthConfig> web_oauth,
                      CoreRuntime runtime, velmora::account::HttpClient http,
                      velmora::account::TlsContext tls, LocalPrefs prefs)
    : config_(std::move(config)),
      events_(std::move(sink)),
      web_oauth_(std::move(web_oauth)),
      runtime_(with_defaults(std::move(runtime))),
      http_(std::move(http)),
      tls_(std::move(tls)),
      accounts_(config_.data_dir, std::move(prefs), runtime_.clock) {}

model::DeviceInfo Manager::State::session_device() {
  // Nothing on this platform registers the device with a push service, so a session is
  // opened without a push key or token (the request leaves both members out).
  model::DeviceInfo device;
  device.name = config_.device_label;
  device.platform = config_.platform;
  device.client_version = config_.client_version;
  return device;
}

Manager::Manager(CoreConfig config, std::shared_ptr<EventSink> sink,
                 std::optional<velmora::account::WebOAuthConfig> web_oauth, CoreRuntime runtime,
                 velmora::account::HttpClient http, velmora::account::TlsContext tls,
                 LocalPrefs prefs)
    : s_(std::make_unique<State>(std::move(config), std::move(sink), std::move(web_oauth),
                                 std::move(runtime), std::move(http), std::move(tls),
                                 std::move(prefs))) {}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete State
// type.
Manager::~Manager() = default;

const CoreConfig& Manager::config() const { return s_->config_; }
const CoreRuntime& Manager::core_runtime() const { return s_->runtime_; }
const velmora::account::HttpClient& Manager::http() const { return s_->http_; }
EventSink& Manager::sink() { return s_->events_.sink(); }
const std::optional<velmora::account::WebOAuthConfig>& Manager::web_oauth() const {
  return s_->web_oauth_;
}
velmora::account::PendingSignIns& Manager::oauth_sign_ins() { return s_->sign_ins_.browser(); }
ChangeSignal& Manager::change_signal() { return s_->events_.change_signal(); }
velmora::account::SecretStore& Manager::secrets() { return *s_->config_.secrets; }
void Manager::emit(CoreEvent event) { s_->events_.emit(std::move(event)); }

common::Result<void, CoreError> Manager::visit_live_account(
    const common::Uuid& id, const std::function<void(const Account&)>& f) {
  return s_->accounts_.visit_live(id, f);
}

void Manager::visit_prefs(const std::function<void(LocalPrefs&)>& f) {
  s_->accounts_.visit_prefs(f);
}

// ---- lookups ----

common::Result<AccountRecord, CoreError> Manager::active_account_summary(const common::Uuid& id) {
  return with_live_account(id, [](const Account& a) { return a.to_record(); });
}

// An account that is not live returns the lookup's own error; a live one whose runtime is gone
// answers SignInRequired. The handle returned is a copy, so the runtime may stop while the caller
// still holds it.
common::Result<RuntimeHandle, CoreError> Manager::find_account_runtime(const common::Uuid& id) {
  auto runtime = TRY(with_live_account(id, [](const Account& a) { return a.runtime; }));
  if (!runtime) return std::unexpected(CoreError(CoreError::SignInRequired{}));
  return std::move(*runtime);
}

common::Result<std::shared_ptr<AccountAuth>, CoreError> Manager::auth_state(
    const common::Uuid& id) {
  auto auth = TRY(with_live_account(id, [](const Account& a) { return a.auth; }));
  if (!auth) return std::unexpected(CoreError(CoreError::SignInRequired{}));
  return auth;
}

// The session token is read from the secret store on every call, so a client built after
// replace_session carries the new one, while a client built earlier keeps the old token. A missing
// token means a sign-in is needed.
common::Result<rest::RestSession, CoreError> Manager::rest_client(const common::Uuid& id) {
  const auto record = TRY(active_account_summary(id));
  auto secret = TRY(secrets().get(session_secret_key(id)));
  if (!secret) return std::unexpected(CoreError(CoreError::SignInRequired{}));
  const auto server = TRY(server_endpoint(record));
  return rest::RestSession{server.url, std::move(*secret), s_->http_};
}

common::Result<bool, CoreError> Manager::account_is_guest(const common::Uuid& id) {
  return TRY(active_account_summary(id)).managed_guest;
}

common::Result<std::string, CoreError> Manager::account_email_lower(const common::Uuid& id) {
  return email_lower(TRY(active_account_summary(id)).email);
}

// An account that is not in the list counts as no guest. Where that difference matters,
// account_is_guest returns an error instead.
bool Manager::is_guest_account(const common::Uuid& id) {
  bool guest = false;
  s_->accounts_.visit(id, [&](const Account& a) { guest = a.record.managed_guest; });
  return guest;
}

std::optional<common::Uuid> Manager::active_account() { return s_->accounts_.active(); }

void Manager::set_active_account(std::optional<common::Uuid> id) { s_->accounts_.set_active(id); }

std::vector<common::Uuid> Manager::account_ids() { return s_->accounts_.ids(); }

// ---- files ----

common::Result<void, CoreError> Manager::save_accounts() { return s_->accounts_.save_accounts(); }

common::Result<void, CoreError> Manager::save_prefs() { return s_->accounts_.save_prefs(); }

common::Result<void, CoreError> Manager::set_guest_lease(const common::Uuid& id, GuestLease lease) {
  // The new lease replaces the old one as a whole, its channel grants included; nothing is merged.
  s_->accounts_.visit_prefs(
      [&](LocalPrefs& p) { p.guest_leases.entries.insert_or_assign(id, std::move(lease)); });
  return save_prefs();
}

// ---- opening ----

namespace {

common::Result<std::shared_ptr<store::Store>, CoreError> open_store(const CoreConfig& config,
                                                                    const AccountRecord& record) {
  // A managed guest's store lives in memory only, so its history has no database file; every other
  // account has a file found by its id.
  auto opened = record.managed_guest
                    ? store::open_store_memory()
                    : store::open_store_file(store::account_db_path(config.data_dir, record.id));
  return std::make_shared<store::SqliteStore>(TRY(std::move(opened)));
}

}  // namespace

// Starts a listed account again, at start-up and after a session change. Three cases follow: a
// managed guest begins with an empty memory store, a user whose saved profile has the guest role
// has the store wiped first, and anyone else continues from the saved metadata.
common::Result<void, CoreError> Manager::reopen_account(const AccountRecord& record, bool connect) {
  auto store = TRY(open_store(s_->config_, record));
  if (record.managed_guest) return start_account_runtime(record, connect, std::move(store));
  auto meta = TRY(store->load_meta());
  // A guest in another company keeps no local history across restarts.
  if (meta.me && meta.me->user.role == model::Role::guest) {
    const store::StoreWrite wipe{store::StoreWrite::Wipe{}};
    TRY_VOID(store->write_batch(std::span(&wipe, 1)));
    // The metadata loaded above is not passed on, as it describes content that was just wiped.
    return start_account_runtime(record, connect, std::move(store));
  }
  return start_account_runtime(record, connect, std::move(store), std::move(meta));
}

// The profile is in the store before the runtime starts, and the account list is saved only once
// it has started. A failure returns at once with the earlier steps done, so the caller has to
// clear up, as add_account does through discard_new_account.
common::Result<void, CoreError> Manager::open_account(const AccountRecord& record,
                                                      std::optional<model::Me> me) {
  auto store = TRY(open_store(s_->config_, record));
  auto meta = TRY(store->load_meta());
  // An absent profile is written too and clears whatever profile the store had.
  meta.me = me;
  std::vector<store::StoreWrite> writes;
  writes.push_back(store::StoreWrite{store::StoreWrite::PutMeta{meta}});
  // The own user is also stored as an ordinary user row, in the same batch as the metadata.
  if (me) writes.push_back(store::StoreWrite{store::StoreWrite::PutUsers{{me->user}}});
  TRY_VOID(store->write_batch(writes));
  TRY_VOID(
      start_account_runtime(record, s_->config_.background, std::move(store), std::move(meta)));
  TRY_VOID(save_accounts());
  s_->accounts_.activate_if_none(record.id);
  rank_runtimes();
  emit_accounts_changed();
  return {};
}

void Manager::put_pending_sign_in(const common::Uuid& sign_in, PendingAccount pending) {
  put_pending_sign_in(sign_in, std::move(pending), std::nullopt);
}

void Manager::put_pending_sign_in(const common::Uuid& sign_in, PendingAccount pending,
                                  std::optional<velmora::account::PendingSignIn> browser) {
  // Overdue sign-ins are cleared before the new one is added. The timer is set last, when the new
  // entry is in place and can be counted in the choice of the earliest expiry.
  expire_pending_sign_ins();
  const auto until = common::clamp_timestamp(
      s_->runtime_.clock->wall_now().micros +
      std::chrono::duration_cast<std::chrono::microseconds>(PENDING_SIGN_IN_LIFETIME).count());
  s_->sign_ins_.put(sign_in, std::move(pending), until);
  if (browser) s_->sign_ins_.browser().insert(sign_in, std::move(*browser));
  arm_sign_in_expiry();
}

void Manager::extend_pending_sign_in(const common::Uuid& sign_in, common::Timestamp until) {
  s_->sign_ins_.extend(sign_in, until);
  arm_sign_in_expiry();
}

void Manager::arm_sign_in_expiry() {
  // One timer serves all pending sign-ins: it is set for the earliest expiry and takes the place
  // of the previous timer, which is cancelled. With nothing pending, an old timer is left to fire
  // and finds nothing due.
  const auto earliest = s_->sign_ins_.next_due();
  if (!earliest) return;
  // Expiry is kept in wall time but the timer runs on the clock's now(), so only the difference is
  // carried over. An expiry 5 seconds in the past gives -5,000,000 microseconds, which is raised
  // to 0 and fires at once.
  const auto wait = std::chrono::microseconds(
      std::max<std::int64_t>(earliest->micros - s_->runtime_.clock->wall_now().micros, 0));
  // Held weakly so that a waiting timer does not keep the manager alive.
  std::weak_ptr<Manager> weak = weak_from_this();
  auto timer = s_->runtime_.clock->start_timer(s_->runtime_.executor,
                                               s_->runtime_.clock->now() + wait, [weak] {
                                                 if (auto m = weak.lock())
                                                   m->expire_pending_sign_ins();
                                               });
  if (auto old = s_->sign_ins_.replace_expiry_timer(std::move(timer))) old->cancel();
}

std::size_t Manager::expire_pending_sign_ins() {
  const auto now = s_->runtime_.clock->wall_now();
  // Due entries leave the list before any event goes out, so a listener that reacts to the failure
  // no longer finds the sign-in.
  auto gone = s_->sign_ins_.take_due(now);
  for (auto& [id, pending] : gone) {
    // Removing the browser half also stops a device-code poller at its next wake-up.
    s_->sign_ins_.browser().remove(id);
    // A ready sign-in already has a session on the server that no account will use, so it is
    // revoked.
    if (pending.ready) revoke_dropped_session(pending.environment, pending.ready->session.session);
    common::log_info("pending sign-in expired", {{"reason", "Expired"}});
    emit(sign_in_event(SignInStep{SignInStep::Failed{id, SignInFailure::Expired}}));
  }
  // The timer fires once, so it is set again for the sign-ins that remain.
  if (!gone.empty()) arm_sign_in_expiry();
  return gone.size();
}

// The browser half and the pending account are kept apart and either can exist alone, so both are
// removed and finding one is enough for true. As on expiry, a session already opened is revoked.
bool Manager::cancel_sign_in(const common::Uuid& sign_in) {
  bool was = s_->sign_ins_.browser().remove(sign_in);
  std::optional<PendingAccount> pending = s_->sign_ins_.take(sign_in);
  if (pending && pending->ready)
    revoke_dropped_session(pending->environment, pending->ready->session.session);
  return pending.has_value() || was;
}

asio::awaitable<common::Result<common::Uuid, CoreError>> Manager::add_account(
    common::Uuid sign_in) {
  // The sign-in is taken out of the pending list here, so neither the expiry timer nor a cancel
  // can act on it while this coroutine is suspended.
  CO_TRY(PendingAccount pending, s_->sign_ins_.take_ready(sign_in));
  s_->sign_ins_.browser().remove(sign_in);
  auto& ready = *pending.ready;
  // A new sign-in to an account already listed swaps the session and keeps the id, the position
  // and the local store. The tokens are passed along, which also tells replace_session that this
  // is not a renewal.
  if (pending.existing_account) {
    const auto id = *pending.existing_account;
    std::optional<velmora::account::TokenSet> tokens(std::move(ready.tokens));
    auto replaced = co_await replace_session(std::move(ready.display_name),
                                             std::move(ready.session), std::move(tokens), id);
    CO_TRY_VOID(replaced);
    emit(sign_in_event(SignInStep{SignInStep::Done{sign_in, id}}));
    co_return id;
  }
  auto id = common::Uuid::new_v7();
  if (!id) co_return std::unexpected(CoreError::invalid(id.error()));
  AccountRecord record;
  record.id = *id;
  // Held until the account is listed or given up: a second confirm meanwhile takes another.
  const AccountList::PositionHold position = s_->accounts_.hold_new_position();
  record.position = position.position();
  // The colour is derived from the position, so the position has to be settled first.
  record.company_color = std::string(account_color(record.position));
  record.email = pending.email;
  record.display_name = ready.display_name;
  record.company_name = ready.session.company.name;
  record.company_id = ready.session.company.id;
  record.company_logo = ready.session.company.logo;
  record.environment.issuer = pending.environment.issuer.url;
  // Each service address is copied only if the environment names one; otherwise the record's field
  // keeps its default.
  if (pending.environment.tressavo) record.environment.tressavo = pending.environment.tressavo->url;
  if (pending.environment.drive) record.environment.drive = pending.environment.drive->url;
  if (pending.environment.meet) record.environment.meet = pending.environment.meet->url;
  if (pending.environment.webmail) record.environment.webmail = pending.environment.webmail->url;
  record.user_id = ready.session.user_id;
  record.device_id = ready.session.device_id;
  record.sub = ready.sub;
  record.last_used = s_->runtime_.clock->wall_now();

  const auto session_key = session_secret_key(record.id);
  const auto refresh_key =
      velmora::account::refresh_token_key(record.environment.issuer, record.sub);
  // Arguments of a suspending call are named: g++ 12 destroys temporaries there twice.
  auto store_secrets = [&]() -> common::Result<void, velmora::account::AccountError> {
    // This runs on the blocking pool while the coroutine waits for it, so the references into the
    // coroutine's frame stay valid. A provider may give no refresh token, and then only the
    // session is stored.
    TRY_VOID(secrets().set(session_key, ready.session.session));
    if (ready.tokens.refresh_token) return secrets().set(refresh_key, *ready.tokens.refresh_token);
    return {};
  };
  auto stored =
      co_await velmora::account::on_blocking_pool(s_->runtime_.blocking, std::move(store_secrets));
  if (!stored) {
    // One of the two may be written already.
    co_await discard_new_account(record);
    co_return std::unexpected(CoreError(std::move(stored).error()));
  }
  // The secrets are in place before the account opens, so rest_client finds the session token as
  // soon as the account is listed.
  if (auto opened = open_account(record, ready.me); !opened) {
    // Nothing of an account that did not open stays behind: no list entry or runtime, no
    // store file and no orphan token in the keyring.
    co_await discard_new_account(record);
    co_return std::unexpected(std::move(opened).error());
  }
  emit(sign_in_event(SignInStep{SignInStep::Done{sign_in, record.id}}));
  co_return record.id;
}

// Puts a new session into a listed account, for a renewal as well as for a repeated sign-in. The
// order is fixed: compare identities, stop the runtime, take the entry out, store the secrets,
// close the old store, then open the account again. Once the entry has been taken out, a failure
// puts it back without a runtime, asking for a sign-in.
asio::awaitable<common::Result<void, CoreError>> Manager::replace_session(
    std::string display_name, model::SessionCreated session,
    std::optional<velmora::account::TokenSet> tokens, common::Uuid id) {
  AccountRecord record;
  std::optional<RuntimeHandle> runtime;
  std::optional<common::Uuid> open_channel;
  bool same_identity = false;
  CO_TRY_VOID(s_->accounts_.visit_live(id, [&](const Account& a) {
    // Compared before anything is stopped, so a session of another company or user leaves the
    // account running as it was.
    same_identity =
        session.company.id == a.record.company_id && session.user_id == a.record.user_id;
    if (!same_identity) return;
    record = a.to_record();
    runtime = a.runtime;
    // Remembered now because the stopped runtime's state is replaced; call_runtime hands the
    // channel to the new runtime.
    open_channel =
        a.state->with_read([](const engine::RuntimeStateData& d) { return d.open_channel; });
  }));
  if (!same_identity) co_return std::unexpected(CoreError::invalid("another account"));
  if (runtime) {
    co_await engine::stop_account_runtime(runtime->commands);
    runtime.reset();
  }
  if (!tokens && !record.managed_guest && !session_is_expired(id)) {
    // Signed out meanwhile, and the runtime is stopped already: the entry keeps no handle to
    // it and asks for a sign-in.
    s_->accounts_.visit(id, [](Account& a) {
      if (a.runtime) ask_for_sign_in(a);
    });
    co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));
  }

  const auto session_key = session_secret_key(id);
  const auto refresh_key =
      velmora::account::refresh_token_key(record.environment.issuer, record.sub);
  // Stays empty for a renewal or when the provider sent no token, and then the refresh token
  // already stored is kept.
  const std::optional<common::Secret> refresh =
      tokens ? tokens->refresh_token : std::optional<common::Secret>{};

  // Only what the new session can change is updated. Email, position, colour and service addresses
  // stay as they were recorded.
  record.device_id = session.device_id;
  record.user_id = session.user_id;
  record.company_name = session.company.name;
  record.display_name = std::move(display_name);
  record.last_used = s_->runtime_.clock->wall_now();

  std::optional<Account> removed;
  std::size_t index = 0;
  {
    // While the entry is out of the list, lookups by id do not find the account, so nobody works
    // with its stopped runtime or closed store. The index is kept to restore its place. The
    // account may have been removed while the runtime was stopping, which is the UnknownAccount
    // case.
    auto taken = s_->accounts_.take(id);
    if (!taken) co_return std::unexpected(CoreError(CoreError::UnknownAccount{}));
    removed = std::move(taken->first);
    index = taken->second;
  }
  // Put back in its place: the old entry, or on failure one that asks for a sign-in (its
  // runtime is stopped and its secret may already be the new one).
  auto restore = [&](const CoreError& error) {
    common::log_warn("session could not be installed",
                     {{"account", common::to_string(id)}, {"error", error.text()}});
    auto entry = std::move(*removed);
    ask_for_sign_in(entry);
    s_->accounts_.insert_at(index, std::move(entry));
  };

  auto store_secrets = [&]() -> common::Result<void, velmora::account::AccountError> {
    TRY_VOID(secrets().set(session_key, session.session));
    if (refresh) return secrets().set(refresh_key, *refresh);
    return {};
  };
  auto stored =
      co_await velmora::account::on_blocking_pool(s_->runtime_.blocking, std::move(store_secrets));
  if (!stored) {
    CoreError e(std::move(stored).error());
    restore(e);
    co_return std::unexpected(std::move(e));
  }
  // The old store closes before the new runtime opens the file again.
  removed->store.reset();
  auto reopened = reopen_account(record, s_->config_.background);
  if (!reopened) {
    // The old store was closed for the attempt, so the entry that goes back needs one again. For a
    // managed guest this is a new, empty memory store. If this fails as well, the entry returns
    // without a store.
    auto fallback = open_store(s_->config_, record);
    if (fallback) removed->store = std::move(*fallback);
    restore(reopened.error());
    emit_accounts_changed();
    co_return std::unexpected(std::move(reopened).error());
  }
  // The reopened account goes back to the index the old entry had, so the list keeps its order.
  s_->accounts_.move_to(id, index);
  // The result is dropped: the new session stands even if the channel cannot be opened again.
  if (!record.managed_guest) (void)co_await call_runtime(id, open_channel);
  // The result is held back so that ranking and the list event happen even when saving failed; the
  // error is returned only after them.
  auto saved = save_accounts();
  rank_runtimes();
  emit_accounts_changed();
  CO_TRY_VOID(saved);
  co_return common::Result<void, CoreError>{};
}

asio::awaitable<common::Result<void, CoreError>> Manager::call_runtime(
    common::Uuid id, std::optional<common::Uuid> open_channel) {
  CO_TRY(auto handle, find_account_runtime(id));
  // The command is sent with no channel too, which passes on that none was open. Bots are fetched
  // only for an open channel, and a failure there does not count as a failure of this call.
  RuntimeCommand cmd{RuntimeCommand::OpenChannel{open_channel}};
  auto sent = co_await handle.commands.send(std::move(cmd));
  if (!sent) co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));
  if (open_channel) (void)co_await fetch_channel_bots(id, *open_channel);
  co_return common::Result<void, CoreError>{};
}

void Manager::rank_runtimes() {
  if (!s_->config_.background) return;
  // The commands go under the list's lock (a send that never waits): two rankings at once
  // reach every runtime in the order they were made, so a stale one never lands last.
  s_->accounts_.visit_all([&](std::span<const Account> accounts) {
    std::vector<RankEntry> entries;
    entries.reserve(accounts.size());
    // One entry per account in the same order, so an index in the ranking is also an index into
    // accounts. The flag says whether a runtime exists; the loop below uses the runtime unchecked,
    // so the ranking may name only entries whose flag is true.
    for (const auto& a : accounts) entries.push_back({a.record.last_used, a.runtime.has_value()});
    for (const auto& order : manager::rank_runtimes(entries, s_->config_.background)) {
      RuntimeCommand cmd{RuntimeCommand::SetActive{order.active}};
      (void)accounts[order.index].runtime->commands.try_send(std::move(cmd));
    }
  });
}

// ---- removal ----

asio::awaitable<common::Result<RemovalReport, CoreError>> Manager::remove_account(
    common::Uuid id, bool keep_suggestion) {
  // Clears the expired mark first, so a renewal under way stops at its next check.
  s_->renewals_.forget(id);
  std::optional<Account> entry;
  {
    // Once the entry is taken, a second removal of the same account ends with UnknownAccount. The
    // entry is owned here from now on, which lets the runtime stop without holding the list.
    auto taken = s_->accounts_.take(id);
    if (!taken) co_return std::unexpected(CoreError(CoreError::UnknownAccount{}));
    entry = std::move(taken->first);
  }
  if (entry->runtime) co_await engine::stop_account_runtime(entry->runtime->commands);
  s_->schedule_.forget(id);
  // Copied before the entry goes, since the secret keys and the file cleanup below depend on it.
  const AccountRecord record = entry->to_record();
  entry.reset();  // the store closes here, before its files go

  RemovalReport report;
  // The list is saved first: whatever fails below, the account does not come back at the
  // next start.
  if (auto s = save_accounts(); !s) report.failures.push_back(s.error());
  // The lease and the notification preferences go in one save. Other preferences naming the guest
  // stay, among them the sign-out entry that prepare_sign_out adds.
  s_->accounts_.visit_prefs([&](LocalPrefs& p) {
    (void)remove_guest_lease(p.guest_leases, id);
    std::erase_if(p.notifications, [&](const AccountNotifyPrefs& n) { return n.account_id == id; });
  });
  if (auto s = save_prefs(); !s) report.failures.push_back(s.error());

  // A managed guest has one key more, made from its device id. The refresh token's key comes from
  // issuer and subject, not from the account id.
  std::vector<std::string> keys{session_secret_key(id)};
  if (record.managed_guest) keys.push_back("guest-device:" + common::to_string(record.device_id));
  keys.push_back(velmora::account::refresh_token_key(record.environment.issuer, record.sub));
  auto remove_secrets = [&] {
    std::vector<CoreError> failures;
    for (const auto& k : keys) {
      // A refresh still under way writes no rotated token back after this.
      s_->close_write_gate(k);
      if (auto r = secrets().remove(k); !r) failures.emplace_back(std::move(r).error());
    }
    // The suggestion goes only when the caller asked for it and the platform keeps an index. A
    // failure here is logged but left out of the report, so the removal can still count as
    // complete.
    if (!keep_suggestion && keeps_known_account_index(s_->config_.platform)) {
      if (auto r = forget_known_account(secret_store_index(secrets()), s_->index_lock_,
                                        record.environment.issuer, record.sub);
          !r)
        common::log_warn("rAreda account suggestion could not be removed",
                         {{"error", r.error().text()}});
    }
    return failures;
  };
  auto secret_failures =
      co_await velmora::account::on_blocking_pool(s_->runtime_.blocking, std::move(remove_secrets));
  for (auto& f : secret_failures) report.failures.push_back(std::move(f));

  const auto db = store::account_db_path(s_->config_.data_dir, id);
  // SQLite may keep a write-ahead log and a shared-memory file beside the database, so all three
  // names are tried. Removing a file that does not exist sets no error code, so an account without
  // database files adds no failure here.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::remove(db.string() + suffix, ec);
    if (ec) report.failures.push_back(CoreError::store(db.string() + suffix + ": " + ec.message()));
  }
  // The entry left the list long before this point, so the removed account cannot be picked as the
  // active one again.
  s_->accounts_.replace_active(id);
  for (const auto& f : report.failures)
    common::log_warn("account removal left something behind",
                     {{"account", common::to_string(id)}, {"error", f.text()}});
  emit_accounts_changed();
  co_return report;
}

asio::awaitable<void> Manager::discard_new_account(const AccountRecord& record) {
  // Listed already (the runtime started, a later step failed): the removal does it all.
  auto removed = co_await remove_account(record.id, false);
  // UnknownAccount means the account was never listed, and only then is the rest needed. A
  // finished removal has dealt with the secrets and files already, and any other error ends the
  // cleanup here.
  if (removed || !removed.error().is<CoreError::UnknownAccount>()) co_return;
  const std::string keys[] = {
      session_secret_key(record.id),
      velmora::account::refresh_token_key(record.environment.issuer, record.sub)};
  auto remove_secrets = [&] {
    for (const auto& k : keys) {
      if (auto r = secrets().remove(k); !r)
        common::log_warn("a secret of an account that did not open stays",
                         {{"account", common::to_string(record.id)}, {"error", r.error().text()}});
    }
  };
  co_await velmora::account::on_blocking_pool(s_->runtime_.blocking, [&] {
    remove_secrets();
    return 0;
  });
  // File errors are ignored, as the account may have failed before its database was created.
  const auto db = store::account_db_path(s_->config_.data_dir, record.id);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::remove(db.string() + suffix, ec);
  }
}

// Notes a guest's sign-out in the preferences and does nothing for other accounts. The note uses
// the server address and user id, so it still makes sense once the account id is gone. It has to
// run before remove_account, which takes away the record it reads.
common::Result<void, CoreError> Manager::prepare_sign_out(const common::Uuid& id) {
  const auto record = TRY(active_account_summary(id));
  if (!record.managed_guest) return {};
  const auto server = TRY(server_endpoint(record));
  s_->accounts_.visit_prefs([&](LocalPrefs& p) {
    add_guest_signed_out(p, guest_signed_out_entry(server.url, record.user_id));
  });
  return save_prefs();
}

// ---- snapshots and the list ----

std::vector<AccountSnapshot> Manager::account_snapshots() {
  std::vector<AccountSnapshot> out;
  s_->accounts_.visit_live_entries([&](const Account& a) {
    // A managed guest counts only while online, so the cross-account totals built from these
    // snapshots change when its connection does. on_runtime_event sends fresh totals for that
    // reason.
    if (a.record.managed_guest) {
      const bool online = a.state->with_read([](const engine::RuntimeStateData& d) {
        return d.connection == engine::ConnectionState::Online;
      });
      if (!online) return;
    }
    // State and store are shared with the account, not copied, so a snapshot shows later changes
    // of the state and keeps both objects alive while it is held.
    out.push_back({a.record.id, a.record.company_name, a.record.company_color, a.state, a.store});
  });
  return out;
}

// Builds the entries for the account list view. Unlike account_snapshots it keeps managed guests
// that are offline, so they remain visible with their connection state.
std::vector<AccountEntry> Manager::account_list() {
  const auto now = s_->runtime_.clock->wall_now();
  std::vector<AccountEntry> out;
  s_->accounts_.visit_live_entries([&](const Account& a) {
    AccountEntry e;
    e.guest = a.record.managed_guest;
    e.id = a.record.id;
    e.email = a.record.email;
    e.display_name = a.record.display_name;
    e.company_name = a.record.company_name;
    e.company_color = a.record.company_color;
    e.position = a.record.position;
    // Everything taken from the runtime state is read in one go, so connection, badge and status
    // belong to the same moment. The logo comes from this state and not from the record; without
    // one the entry has none.
    a.state->with_read([&](const engine::RuntimeStateData& d) {
      if (d.logo) e.company_logo = d.logo->data_url;
      e.connection = d.connection;
      e.badge = account_unread(d.channels);
      e.status = entry_status(d.me, now);
      // No linked drive is kept yet, so none is ready.
      e.file_sharing =
          file_sharing(d.me ? std::optional(d.me->user.role) : std::nullopt, d.team_drive,
                       /*drive_ready=*/false, a.record.managed_guest);
    });
    out.push_back(std::move(e));
  });
  // Sorted by the recorded position, as the list's own order need not match it.
  order_by_position(out);
  return out;
}

std::string Manager::accounts_view_json() {
  const auto entries = account_list();
  wire::JsonTextWriter out;
  write_accounts_view(entries, active_account(), out);
  return out.take();
}

void Manager::emit_accounts_changed() {
  const auto entries = account_list();
  wire::JsonTextWriter out;
  out.map(0);
  // The whole view is nested under this key, so a reader finds the entries one level down:
  // {"accounts":{"accounts":[...],"total":{...}}}.
  out.key("accounts");
  write_accounts_view(entries, active_account(), out);
  out.end_map();
  CoreEvent event{model::EventKind::AccountsChanged, out.take()};
  // The badge takes the number of mentions only; the unread flag has no part in it.
  event.badge = badge_total(std::span<const AccountEntry>(entries)).mentions;
  emit(std::move(event));
}

void Manager::emit_all_changed() {
  std::vector<UnreadCounts> counts;
  // Built from the snapshots, so a guest that is offline adds nothing to the total.
  for (const auto& s : account_snapshots())
    counts.push_back(s.state->with_read(
        [](const engine::RuntimeStateData& d) { return account_unread(d.channels); }));
  const auto total = total_unread(counts);
  wire::JsonTextWriter out;
  out.map(0);
  write_unread(out, "total", total);
  out.end_map();
  CoreEvent event{model::EventKind::AllChanged, out.take()};
  event.badge = total.mentions;
  emit(std::move(event));
}

void Manager::set_utc_offset_minutes(std::int32_t minutes) {
  s_->schedule_.set_utc_offset_minutes(minutes);
}

std::int32_t Manager::utc_offset_minutes() { return s_->schedule_.utc_offset_minutes(); }

common::Result<void, CoreError> Manager::set_last_used(const common::Uuid& id,
                                                       common::Timestamp when) {
  // Changes the record in memory only. Writing it to disk and ranking the runtimes by the new time
  // are left to the caller.
  if (!s_->accounts_.visit(id, [&](Account& a) { a.record.last_used = when; }))
    return std::unexpected(CoreError(CoreError::UnknownAccount{}));
  return {};
}

void Manager::set_meeting_until(const common::Uuid& id, std::optional<common::Timestamp> until) {
  s_->schedule_.set_meeting_until(id, until);
}

// ---- bots ----

common::Result<bool, CoreError> Manager::apply_channel_bots(const common::Uuid& account,
                                                            const common::Uuid& channel,
                                                            std::vector<engine::ChannelBot> bots) {
  return with_live_account(account, [&](const Account& a) {
    // Comparing and storing happen in one write, so two fetches finishing together each compare
    // with what is really stored.
    return a.state->with_write([&](engine::RuntimeStateData& d) {
      auto it = d.channel_bots.find(channel);
      // A channel without a stored list counts as changed, even when the new list is empty. Order
      // counts as well: with [a, b] stored, [b, a] is a change although the bots are the same.
      bool changed = it == d.channel_bots.end() || it->second.size() != bots.size();
      if (!changed) {
        // The sizes are known to be equal here, so k is valid in both lists.
        for (std::size_t k = 0; k < bots.size(); ++k)
          changed = changed || it->second[k].id != bots[k].id || it->second[k].name != bots[k].name;
      }
      d.channel_bots.insert_or_assign(channel, std::move(bots));
      return changed;
    });
  });
}

// ---- start-up ----

void Manager::spawn(std::function<asio::awaitable<void>(std::shared_ptr<Manager>)> task) {
  // co_spawn keeps the function object, and so the task's captures, alive until it ends.
  asio::co_spawn(
      s_->runtime_.executor,
      [task = std::move(task), self = shared_from_this()]() mutable { return task(self); },
      asio::detached);
}

common::Result<std::shared_ptr<Manager>, CoreError> bootstrap_core(
    CoreConfig config, std::shared_ptr<EventSink> sink,
    std::optional<velmora::account::WebOAuthConfig> web_oauth, CoreRuntime runtime) {
  // Set here and not left to with_defaults, because reading the start state already needs the
  // time.
  if (!runtime.clock) runtime.clock = runtime::system_clock();
  auto start = TRY(read_start_state(config, runtime.clock->wall_now()));
  auto http = TRY(velmora::account::build_http_client(config.http, runtime.executor));
  // The live sessions take the HTTP client's TLS configuration: it offers exactly "http/1.1",
  // as theirs must, trusts the same roots, and the trust store is loaded once.
  velmora::account::TlsContext tls = http.tls_context();

  // http is moved into the manager here, so its TLS configuration had to be taken before this
  // call.
  auto manager = std::make_shared<Manager>(std::move(config), std::move(sink), std::move(web_oauth),
                                           std::move(runtime), std::move(http), std::move(tls),
                                           std::move(start.prefs));
  // Session starts are held while the accounts open one after another and released when the last
  // has its place in the list, whether it opened or not.
  manager->hold_session_starts();
  // The plan decides the order and which accounts connect; each step points into start.accounts by
  // index.
  for (const auto& step : start.plan.steps) {
    const auto& record = start.accounts[step.index];
    auto opened = manager->reopen_account(record, step.connect);
    if (opened) continue;
    // One account that cannot open keeps its place in the list, asking for a sign-in, so the
    // others still start and the record is not lost at the next save.
    common::log_warn("account could not be opened",
                     {{"account", common::to_string(record.id)}, {"error", opened.error().text()}});
    manager->keep_unopened(record);
  }
  manager->release_session_starts();
  // Set after the loop, when the accounts the plan could name are in the list.
  manager->set_active_account(start.plan.active);
  return manager;
}

// Lists an account without starting it. Having neither runtime nor auth, it makes
// find_account_runtime and auth_state answer SignInRequired, and a later sign-in can replace its
// session as for any listed account.
void Manager::keep_unopened(const AccountRecord& record) {
  auto state = std::make_shared<engine::RuntimeState>();
  state->with_write(
      [](engine::RuntimeStateData& d) { d.connection = engine::ConnectionState::SignInRequired; });
  // An empty memory store stands in for the one that could not be opened; the database file is not
  // touched. Should even this fail, the entry is listed with a null store.
  std::shared_ptr<store::Store> store;
  if (auto memory = store::open_store_memory())
    store = std::make_shared<store::SqliteStore>(std::move(*memory));
  s_->accounts_.append(Account{record, std::move(store), std::move(state), std::nullopt, nullptr});
}

}  // namespace tressavo::core::manager
