// Starting an opened account's runtime: its stored state loaded, its sign-in state, engine,
// queues and session task made, and its entry appended to the manager's list.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/fetch_task.hpp"
#include "tressavo/core/manager/known_accounts.hpp"
#include "velmora/account/secret_store.hpp"

#include "manager_host.hpp"
#include "manager_state.hpp"

namespace tressavo::core::manager {

namespace asio = boost::asio;
using model::CoreError;
using velmora::account::ServiceUrl;

namespace {

common::Result<ServiceUrl, CoreError> service_url(const std::string& text) {
  return TRY(velmora::account::normalize_server_url(text));
}

// An absent address is a success with an empty result, while one that is present but cannot be
// normalized is an error.
common::Result<std::optional<ServiceUrl>, CoreError> optional_url(
    const std::optional<std::string>& text) {
  if (!text) return std::optional<ServiceUrl>{};
  auto url = TRY(service_url(*text));
  return std::optional<ServiceUrl>(std::move(url));
}

}  // namespace

common::Result<velmora::account::Environment, CoreError> record_environment(
    const AccountRecord& record) {
  velmora::account::Environment env;
  env.issuer = TRY(service_url(record.environment.issuer));
  // Each pair points at a stored text and the field it fills. The issuer above is required, these
  // four may be absent, and the first bad address ends the conversion with its error.
  for (auto [text, out] : {std::pair{&record.environment.tressavo, &env.tressavo},
                           std::pair{&record.environment.drive, &env.drive},
                           std::pair{&record.environment.meet, &env.meet},
                           std::pair{&record.environment.webmail, &env.webmail}}) {
    *out = TRY(optional_url(*text));
  }
  return env;
}

common::Result<ServiceUrl, CoreError> server_endpoint(const AccountRecord& record) {
  if (!record.environment.tressavo)
    return std::unexpected(CoreError::invalid("environment without tressavo"));
  return service_url(*record.environment.tressavo);
}

namespace {

// The stored state of the account into its shared state: channels, the signed-in user, the
// saved list, followed threads and the users those name.
common::Result<void, CoreError> load_state(engine::RuntimeState& state, store::Store& store,
                                           const store::AccountMeta& meta, bool with_users) {
  // The store is read while write access to the state is held. A failure midway leaves what was
  // already inserted, which does no harm to the callers below because they drop their new state on
  // error. Without with_users, just the channels and the signed-in user are loaded.
  return state.with_write([&](engine::RuntimeStateData& d) -> common::Result<void, CoreError> {
    auto channels = TRY(store.channels());
    for (auto& c : channels) d.channels.insert_or_assign(c.id, std::move(c));
    d.me = meta.me;
    if (!with_users) return {};
    d.saved = meta.saved;
    d.threads = meta.threads;
    // Orders threads by channel, then by root within a channel.
    std::sort(d.threads.begin(), d.threads.end(), [](const auto& a, const auto& b) {
      return std::tie(a.channel, a.root) < std::tie(b.channel, b.root);
    });
    std::vector<common::Uuid> ids;
    for (const auto& [id, c] : d.channels)
      ids.insert(ids.end(), c.members.begin(), c.members.end());
    if (d.me) ids.push_back(d.me->user.id);
    // Sorted and made unique so the store is asked once per user: members A, B and B, C with own
    // user A give A, B, C.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty()) return {};
    auto users = TRY(store.users(ids));
    for (auto& u : users) d.users.insert_or_assign(u.id, std::move(u));
    return {};
  });
}

// The company logo the store keeps from an earlier session, shown until the session fetches it.
void load_cached_logo(engine::RuntimeState& state, store::Store& store,
                      const store::AccountMeta& meta) {
  if (meta.me && meta.me->company.logo) {
    const std::string& logo = *meta.me->company.logo;
    // A store error and a missing image are treated alike: the logo stays unset and the start goes
    // on.
    auto cached = store.image("logo:" + logo);
    if (cached && *cached) {
      auto url = engine::data_url((*cached)->mime, (*cached)->data);
      state.with_write([&](engine::RuntimeStateData& d) {
        d.logo = engine::CachedPictureUrl{logo, std::move(url)};
      });
    }
  }
}

}  // namespace

// Puts together the sign-in state for one run of an account. The instance id is new for each
// start, while the secret key stays the same between starts of the same record.
common::Result<std::shared_ptr<AccountAuth>, CoreError> Manager::make_account_auth(
    const AccountRecord& record, const common::Uuid& instance) {
  auto issuer = TRY(service_url(record.environment.issuer));
  auto oauth = std::make_shared<velmora::account::AccountAuth>(s_->http_);
  oauth->issuer = issuer;
  // A managed guest's secret is filed under its device, another account's under issuer and
  // subject. The write gate below is looked up by the same key, so objects made for one key share
  // a gate until it is closed.
  oauth->secret_key = record.managed_guest
                          ? "guest-device:" + common::to_string(record.device_id)
                          : velmora::account::refresh_token_key(issuer.url, record.sub);
  oauth->web_config = s_->web_oauth_;
  oauth->secrets = s_->config_.secrets;
  oauth->blocking = s_->runtime_.blocking;
  oauth->write_gate = s_->write_gate(oauth->secret_key);
  // The refresh hook is optional; without one, a null pointer is passed.
  return std::make_shared<AccountAuth>(
      instance, oauth, s_->runtime_.seams.refresh ? s_->runtime_.seams.refresh(oauth) : nullptr);
}

std::shared_ptr<velmora::account::SecretWriteGate> Manager::State::write_gate(
    const std::string& key) {
  std::lock_guard guard(write_gates_lock_);
  // Indexing inserts a null pointer for a new key, which the next line fills, so the gate is made
  // on first use.
  auto& gate = write_gates_[key];
  if (!gate) gate = std::make_shared<velmora::account::SecretWriteGate>();
  return gate;
}

void Manager::State::close_write_gate(const std::string& key) {
  std::shared_ptr<velmora::account::SecretWriteGate> gate;
  {
    std::lock_guard guard(write_gates_lock_);
    if (auto found = write_gates_.find(key); found != write_gates_.end()) {
      gate = std::move(found->second);
      // Once erased, the key gets a fresh gate from the next write_gate call, while earlier
      // holders keep the one closed below.
      write_gates_.erase(found);
    }
  }
  // Outside the map's lock: this waits for a write under way.
  if (gate) gate->close();
}

void Manager::State::start_session(std::unique_ptr<engine::Engine> engine,
                                   std::shared_ptr<engine::SessionMailbox> mailbox,
                                   common::Secret session_token) {
  // The strand runs the session's handlers one at a time, even when the executor has several
  // threads.
  auto strand = asio::make_strand(runtime_.executor);
  engine::SessionOptions options;
  options.clock = runtime_.clock;
  options.mailbox = std::move(mailbox);
  options.session_token = std::move(session_token);
  options.reconnect_base =
      std::chrono::duration_cast<runtime::Duration>(config_.reconnect_base_delay);
  options.connect.tls_context = tls_;
  // The session is bundled with its strand into a move-only function, so the launch can happen now
  // or be queued until release_session_starts.
  auto start = [strand,
                session = engine::run_session(std::move(engine), std::move(options))]() mutable {
    asio::co_spawn(strand, std::move(session), asio::detached);
  };
  // The check and the queueing share one lock, so a release cannot slip in between and leave a
  // start behind. The direct path unlocks first, so the launch runs without the mutex.
  std::unique_lock held(held_mutex_);
  if (held_session_starts_) {
    held_session_starts_->emplace_back(std::move(start));
  } else {
    held.unlock();
    start();
  }
}

common::Result<void, CoreError> Manager::start_account_runtime(
    const AccountRecord& record, bool active, std::shared_ptr<store::Store> store) {
  // An empty optional makes the other overload read the metadata from the store.
  return start_account_runtime(record, active, std::move(store), std::nullopt);
}

// Builds the whole runtime of one account. The steps that can fail come before start_session, so
// an error return leaves neither a running session nor a list entry.
common::Result<void, CoreError> Manager::start_account_runtime(
    const AccountRecord& record, bool active, std::shared_ptr<store::Store> store,
    std::optional<store::AccountMeta> meta) {
  auto state = std::make_shared<engine::RuntimeState>();
  if (!meta) {
    meta = TRY(store->load_meta());
  }

  // A failed read of the secret store ends the start with an error; a secret that is merely absent
  // leads to the sign-in entry below.
  auto secret = TRY(secrets().get(session_secret_key(record.id)));

  if (!secret) {
    // No session: the account shows its stored channels and asks for a sign-in.
    state->with_write([](engine::RuntimeStateData& d) {
      d.connection = engine::ConnectionState::SignInRequired;
    });
    TRY_VOID(load_state(*state, *store, *meta, false));
    // The entry has neither a runtime handle nor sign-in state, so code that looks for its command
    // queue finds none.
    s_->accounts_.append(
        Account{record, std::move(store), std::move(state), std::nullopt, nullptr});
    return {};
  }
  common::Secret session_token = std::move(*secret);

  // Skipped for managed guests and on platforms without an index. The result is dropped, so
  // failing to remember the account does not stop its start.
  if (!record.managed_guest && keeps_known_account_index(s_->config_.platform)) {
    (void)remember_known_account(secret_store_index(secrets()), s_->index_lock_,
                                 Hint{record.environment.issuer, record.sub, record.email});
  }

  // The same instance id goes to the sign-in state and the host, which ties both to this run.
  auto instance = common::Uuid::new_v7();
  if (!instance) return std::unexpected(CoreError::invalid(instance.error()));

  auto auth = TRY(make_account_auth(record, *instance));

  auto server = TRY(server_endpoint(record));
  auto endpoint = engine::parse_server_endpoint(server.url);
  if (!endpoint) return std::unexpected(CoreError::invalid(endpoint.error()));

  // The host gets a weak reference, so it does not keep the manager alive.
  auto host = std::make_shared<ManagerHost>(weak_from_this(), record.id, *instance);

  auto outbox = TRY(store->outbox());
  TRY_VOID(load_state(*state, *store, *meta, true));

  auto clock = s_->runtime_.clock;
  auto mailbox = std::make_shared<engine::SessionMailbox>(clock);
  // One semaphore is shared by this account's fetches, with fetch_permits as its size.
  auto permits = std::make_shared<runtime::AsyncSemaphore>(engine::fetch_permits);
  rest::RestSession rest{server.url, session_token, s_->http_};

  engine::EngineConfig ec;
  ec.account_id = record.id;
  ec.device_id = record.device_id;
  ec.managed_guest = record.managed_guest;
  ec.client_version = s_->config_.client_version;
  ec.endpoint = *endpoint;
  ec.first_party_domain = std::string(velmora::account::first_party_service_domain);
  // The engine, the runtime handle and the list entry all share this state object, so readers of
  // the list see what the engine writes.
  ec.state = state;
  ec.host = host;
  ec.spawn_fetch =
      engine::make_fetch_spawner(s_->runtime_.executor, rest, permits, mailbox->fetch_sender());
  ec.store = store;
  // A managed guest's engine gets no token source, though its list entry still receives the
  // sign-in state.
  ec.token_source = record.managed_guest ? nullptr : auth;
  ec.retry_base = std::chrono::duration_cast<runtime::Duration>(s_->config_.reconnect_base_delay);
  // Copied, not moved, because load_cached_logo still reads the metadata further down.
  ec.meta = *meta;
  ec.outbox = std::move(outbox);
  auto engine = std::make_unique<engine::Engine>(std::move(ec));
  // The engine's fields are set here, before start_session takes ownership of it.
  engine->session.active = active;
  engine->queue.last_activity = clock->now();
  // The first live tick refreshes the access token at once.
  engine->token_refresh.schedule(clock->now());
  // A retention failure is logged and the account starts all the same.
  if (auto r = engine->apply_retention(clock->wall_now(), clock->now()); !r) {
    common::log_warn("retention failed",
                     {{"account", common::to_string(record.id)}, {"error", r.error().text()}});
  }

  load_cached_logo(*state, *store, *meta);

  // Made before the mailbox and engine are moved into start_session, since it takes its command
  // sender and session generation from them.
  RuntimeHandle handle{mailbox->command_sender(), state, store, engine->session.generation};

  s_->start_session(std::move(engine), std::move(mailbox), std::move(session_token));

  s_->accounts_.append(
      Account{record, std::move(store), std::move(state), std::move(handle), std::move(auth)});
  // Notified after the append, so whoever wakes up finds the account in the list.
  s_->events_.change_signal().notify();
  return {};
}

void Manager::hold_session_starts() {
  std::lock_guard lock(s_->held_mutex_);
  // A second hold keeps the existing queue; calling emplace again would destroy the starts already
  // waiting.
  if (!s_->held_session_starts_) s_->held_session_starts_.emplace();
}

void Manager::release_session_starts() {
  std::vector<std::move_only_function<void()>> starts;
  {
    std::lock_guard lock(s_->held_mutex_);
    if (!s_->held_session_starts_) return;
    starts = std::move(*s_->held_session_starts_);
    // Emptying the optional, and not just the vector, makes later start_session calls launch
    // directly again.
    s_->held_session_starts_.reset();
  }
  if (starts.empty()) return;
  // The starts run on the executor in the order they were queued, outside the mutex and not within
  // the caller's own call.
  asio::post(s_->runtime_.executor, [starts = std::move(starts)]() mutable {
    for (auto& start : starts) start();
  });
}

}  // namespace tressavo::core::manager
