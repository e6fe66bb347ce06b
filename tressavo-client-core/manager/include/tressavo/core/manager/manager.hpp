#pragma once
// The client core's one central object: the open accounts with their runtimes, the local
// preferences, the sessions waiting for renewal and the sink every core event leaves through.
//
// Locks, in the only order they are ever nested: accounts → prefs / active → an account's
// RuntimeState. None is held across a co_await, and no event is emitted under a RuntimeState
// lock (the host's handler reads every account's state under its own locks).
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/manager/account_auth.hpp"
#include "tressavo/core/manager/account_view.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/change_signal.hpp"
#include "tressavo/core/manager/core_config.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/saved_file.hpp"
#include "tressavo/core/manager/sign_in_step.hpp"
#include "tressavo/core/manager/unread.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/model/session.hpp"
#include "tressavo/core/rest/session.hpp"
#include "tressavo/core/runtime/clock.hpp"
#include "tressavo/core/store/store.hpp"
#include "velmora/account/environment.hpp"
#include "velmora/account/http_client.hpp"
#include "velmora/account/oauth_client.hpp"
#include "velmora/account/sign_in.hpp"
#include "velmora/account/token_rules.hpp"

namespace tressavo::core::manager {

using engine::CoreEvent;
using model::EventKind;

// The shell's side: every core event leaves through emit, which only posts it onwards.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(CoreEvent event) = 0;
};

class Manager;

// Ways to reach a peer that tests replace.
struct ManagerSeams {
  // The provider refresh of an account's sign-in state; empty: velmora's refresh.
  std::function<AccountAuth::Refresh(std::shared_ptr<velmora::account::AccountAuth>)> refresh;
  // POST /auth/session with a provider access token; empty: the chat server over HTTP.
  std::function<boost::asio::awaitable<common::Result<model::SessionCreated, model::CoreError>>(
      const AccountRecord& record, const common::Secret& access_token)>
      open_session;
  // DELETE /auth/session of a session the renewal made but may not install; empty: HTTP.
  std::function<boost::asio::awaitable<void>(const AccountRecord& record,
                                             const common::Secret& session)>
      delete_session;
  // The waits of the device-code poller; empty: a timer on the core's executor.
  std::function<velmora::account::PollTiming()> device_poll_timing;
};

// How long a sign-in stays pending without reaching its end: a browser left open, a device code
// never entered or a confirmation never given. A device code extends it to its own deadline.
inline constexpr std::chrono::minutes PENDING_SIGN_IN_LIFETIME{30};

// What the core runs on.
struct CoreRuntime {
  // The shared pool: session tasks (each on a strand of it), fetches, renewals.
  boost::asio::any_io_executor executor;
  // Where blocking secret-store calls of the asynchronous operations run.
  boost::asio::any_io_executor blocking;
  std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
  ManagerSeams seams;
};

// What a running runtime shares with the manager. A copy keeps its command channel open.
struct RuntimeHandle {
  engine::SessionMailbox::CommandSender commands;
  std::shared_ptr<engine::RuntimeState> state;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
};

// One open account.
struct Account {
  AccountRecord record;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<engine::RuntimeState> state;
  std::optional<RuntimeHandle> runtime;
  std::shared_ptr<AccountAuth> auth;  // none for an account opened without a session
  AccountRecord to_record() const { return record; }
};

// A sign-in that the identity provider and the chat server have finished, waiting for the
// user's confirmation.
struct ReadySignIn {
  velmora::account::TokenSet tokens;
  model::SessionCreated session;
  std::string sub;
  std::string display_name;
  std::optional<model::Me> me;
};
struct PendingAccount {
  std::string email;
  velmora::account::Environment environment;
  std::optional<common::Uuid> existing_account;
  std::optional<ReadySignIn> ready;  // none while the sign-in is still under way
};

// What removal could not do; the account is out of the list whatever it holds.
struct RemovalReport {
  std::vector<model::CoreError> failures;
  bool ok() const { return failures.empty(); }
};

// One account as the cross-account views read it.
struct AccountSnapshot {
  common::Uuid id;
  std::string company_name;
  std::string company_color;
  std::shared_ptr<engine::RuntimeState> state;
  std::shared_ptr<store::Store> store;
};

// The shell's view of one account.
struct AccountEntry {
  bool guest = false;
  common::Uuid id;
  std::string email;
  std::string display_name;
  std::string company_name;
  std::string company_color;
  std::optional<std::string> company_logo;
  std::uint32_t position = 0;
  engine::ConnectionState connection = engine::ConnectionState::Idle;
  UnreadCounts badge;
  std::optional<model::UserStatus> status;  // only a status that is shown now
  FileSharing file_sharing;
};
// The AccountsView object: {"accounts":[…],"total":…,"active":…}, "active" only when set, an
// entry's "companyLogo" and "status" only when present.
void write_accounts_view(std::span<const AccountEntry> entries,
                         const std::optional<common::Uuid>& active, wire::JsonTextWriter& out);

// Renewal retries: 2 s doubling up to 5 minutes, and at once on a network change.
inline constexpr std::chrono::seconds RENEWAL_RETRY_BASE{2};
inline constexpr std::chrono::seconds RENEWAL_RETRY_CAP{300};
runtime::Duration renewal_retry_delay(std::uint32_t failures);
// Failures that end the retries: the account is gone or no longer waits for a session.
bool renewal_gives_up(const model::CoreError& error);

// The chat server of an account: its environment's tressavo entry; CoreError::Invalid
// "environment without tressavo" without one.
common::Result<velmora::account::ServiceUrl, model::CoreError> server_endpoint(
    const AccountRecord& record);
// The record's stored service URLs through the URL rules.
common::Result<velmora::account::Environment, model::CoreError> record_environment(
    const AccountRecord& record);

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  Manager(CoreConfig config, std::shared_ptr<EventSink> sink,
          std::optional<velmora::account::WebOAuthConfig> web_oauth, CoreRuntime runtime,
          velmora::account::HttpClient http, velmora::account::TlsContext tls, LocalPrefs prefs);

  const CoreConfig& config() const { return config_; }
  const CoreRuntime& core_runtime() const { return runtime_; }
  const velmora::account::HttpClient& http() const { return http_; }
  EventSink& sink() { return *sink_; }
  const std::optional<velmora::account::WebOAuthConfig>& web_oauth() const { return web_oauth_; }

  // ---- lookups (the live-account rule: a managed guest past its lease counts as gone) ----
  common::Result<AccountRecord, model::CoreError> active_account_summary(const common::Uuid& id);
  common::Result<RuntimeHandle, model::CoreError> find_account_runtime(const common::Uuid& id);
  common::Result<std::shared_ptr<AccountAuth>, model::CoreError> auth_state(const common::Uuid& id);
  common::Result<rest::RestSession, model::CoreError> rest_client(const common::Uuid& id);
  common::Result<bool, model::CoreError> account_is_guest(const common::Uuid& id);
  common::Result<std::string, model::CoreError> account_email_lower(const common::Uuid& id);
  // No lease check.
  bool is_guest_account(const common::Uuid& id);
  // Runs f on the live account while the account list stays locked, so f may take the account's
  // RuntimeState lock (the order accounts → state) but nothing that nests above the list.
  template <class F>
  auto with_live_account(const common::Uuid& id, F&& f)
      -> common::Result<std::invoke_result_t<F, const Account&>, model::CoreError> {
    const auto now = runtime_.clock->wall_now();
    std::lock_guard lock(accounts_mutex_);
    auto i = TRY(live_index(id, now));
    if constexpr (std::is_void_v<std::invoke_result_t<F, const Account&>>) {
      std::forward<F>(f)(static_cast<const Account&>(accounts_[i]));
      return {};
    } else {
      return std::forward<F>(f)(static_cast<const Account&>(accounts_[i]));
    }
  }
  std::optional<common::Uuid> active_account();
  std::vector<common::Uuid> account_ids();

  // ---- opening ----
  // Steps of a start: the store, the secret, the engine, the session task, the list entry.
  // `meta` is the store's account meta when the caller has just read it.
  common::Result<void, model::CoreError> start_account_runtime(
      const AccountRecord& record, bool active, std::shared_ptr<store::Store> store,
      std::optional<store::AccountMeta> meta = std::nullopt);
  common::Result<void, model::CoreError> reopen_account(const AccountRecord& record, bool connect);
  common::Result<void, model::CoreError> open_account(const AccountRecord& record,
                                                      std::optional<model::Me> me);
  // After the provider's tokens: userinfo, the account match, the chat session and the signed-in
  // user, kept in the pending sign-in for add_account. Emits and returns the confirm step, or
  // the failed one: "alreadyAdded" for an identity already added that does not wait for a
  // sign-in, fail_sign_in's for every error.
  boost::asio::awaitable<SignInStep> complete_sign_in(common::Uuid sign_in,
                                                      velmora::account::OAuthClient client,
                                                      velmora::account::TokenSet tokens);
  // The end of a sign-in that failed: the pending entry goes (an id that is not pending is no
  // error), the reason is logged with the error's text, and the failed step is emitted and
  // returned.
  SignInStep fail_sign_in(const common::Uuid& sign_in, const model::CoreError& error);
  // Keeps the pending sign-in for add_account; with its browser half when it goes through the
  // browser (its redirect is matched by complete_sign_in(manager, link)).
  void put_pending_sign_in(const common::Uuid& sign_in, PendingAccount pending,
                           std::optional<velmora::account::PendingSignIn> browser = std::nullopt);
  // The browser halves of the pending sign-ins (redirects, device-code pollers).
  velmora::account::PendingSignIns& oauth_sign_ins() { return oauth_sign_ins_; }
  // Ends a pending sign-in on the person's request: both halves go, a device-code poller stops,
  // a chat session already opened for it is revoked, and no event is emitted. False when
  // nothing was pending under the id.
  bool cancel_sign_in(const common::Uuid& sign_in);
  // Pending sign-ins past their lifetime end as "expired" (their sessions revoked); the number.
  std::size_t expire_pending_sign_ins();
  // Keeps a pending sign-in until at least `until` (a device code's deadline).
  void extend_pending_sign_in(const common::Uuid& sign_in, common::Timestamp until);
  // The new account's id (or the renewed one's), also emitted in the done step.
  boost::asio::awaitable<common::Result<common::Uuid, model::CoreError>> add_account(
      common::Uuid sign_in);
  boost::asio::awaitable<common::Result<void, model::CoreError>> replace_session(
      std::string display_name, model::SessionCreated session,
      std::optional<velmora::account::TokenSet> tokens, common::Uuid id);
  boost::asio::awaitable<common::Result<void, model::CoreError>> call_runtime(
      common::Uuid id, std::optional<common::Uuid> open_channel);
  // Tells every running runtime whether it is among the 20 most recently used accounts.
  void rank_runtimes();

  // Stops every runtime and waits for each to end (an orderly end for tests and the shell's
  // quit; the core otherwise has no shut-down).
  boost::asio::awaitable<void> stop_runtimes();

  // ---- removal ----
  boost::asio::awaitable<common::Result<RemovalReport, model::CoreError>> remove_account(
      common::Uuid id, bool keep_suggestion);
  common::Result<void, model::CoreError> prepare_sign_out(const common::Uuid& id);
  // What a sign-in that failed to add its account had made: the list entry and its runtime
  // when listed, the store files and the two secrets (best effort, failures logged).
  boost::asio::awaitable<void> discard_new_account(const AccountRecord& record);

  // ---- sessions ----
  // Starts the renewal task unless one runs.
  void session_expired(const common::Uuid& id);
  boost::asio::awaitable<void> renew_session(common::Uuid id);
  boost::asio::awaitable<common::Result<void, model::CoreError>> renew_once(common::Uuid id);
  // The network came back: every runtime reconnects now and waiting renewals retry now.
  void network_changed();
  bool session_is_expired(const common::Uuid& id);
  bool renewal_running(const common::Uuid& id);
  // The account no longer waits for a renewed session (a running renewal ends without one).
  void forget_expired_session(const common::Uuid& id);

  // ---- files ----
  common::Result<void, model::CoreError> save_accounts();
  common::Result<void, model::CoreError> save_prefs();
  template <class F>
  auto with_prefs(F&& f) {
    std::lock_guard lock(prefs_mutex_);
    return std::forward<F>(f)(prefs_);
  }
  common::Result<void, model::CoreError> set_guest_lease(const common::Uuid& id, GuestLease lease);

  // ---- snapshots and queries ----
  std::vector<AccountSnapshot> account_snapshots();
  // The live accounts sorted by position (equal positions in list order).
  std::vector<AccountEntry> account_list();
  // The AccountsView object as the text the page receives.
  std::string accounts_view_json();
  void set_utc_offset_minutes(std::int32_t minutes);
  std::int32_t utc_offset_minutes();
  // When the person last selected the account, in memory (accounts.json is saved with the next
  // change of the list).
  common::Result<void, model::CoreError> set_last_used(const common::Uuid& id,
                                                       common::Timestamp when);
  // Raised when an account runtime starts; the command layer raises it after the preferences
  // are saved and after a calendar answer. Background loops wait on it between passes.
  ChangeSignal& change_signal() { return change_signal_; }
  void set_meeting_until(const common::Uuid& id, std::optional<common::Timestamp> until);

  // ---- bots ----
  common::Result<bool, model::CoreError> apply_channel_bots(const common::Uuid& account,
                                                            const common::Uuid& channel,
                                                            std::vector<engine::ChannelBot> bots);
  boost::asio::awaitable<std::optional<std::vector<engine::ChannelBot>>> fetch_channel_bots(
      common::Uuid account, common::Uuid channel);

  // ---- the runtime host ----
  void on_runtime_event(const common::Uuid& account, const common::Uuid& instance,
                        engine::RuntimeEvent event);

  // ---- start-up ----
  void set_active_account(std::optional<common::Uuid> id);
  // An account whose store or runtime could not open: listed, asking for a sign-in.
  void keep_unopened(const AccountRecord& record);
  // While the saved accounts open, their session tasks are held and then handed to the
  // executor together: one wake-up of its threads, not one per account amid the opening.
  void hold_session_starts();
  void release_session_starts();

 private:
  friend class ManagerHost;
  void emit(CoreEvent event) { sink_->emit(std::move(event)); }
  void emit_accounts_changed();
  void emit_all_changed();
  // The index of the live account, under the accounts lock.
  common::Result<std::size_t, model::CoreError> live_index(const common::Uuid& id,
                                                           common::Timestamp now);
  // Steps of start_account_runtime: the sign-in state of an account with a session (runtime
  // instance `instance`), and its engine's session task, started or held (hold_session_starts).
  common::Result<std::shared_ptr<AccountAuth>, model::CoreError> make_account_auth(
      const AccountRecord& record, const common::Uuid& instance);
  void start_session(std::unique_ptr<engine::Engine> engine,
                     std::shared_ptr<engine::SessionMailbox> mailbox, common::Secret session_token);
  bool alert_passes(const common::Uuid& account, const CoreEvent& event);
  void handle_notice(const common::Uuid& account, const engine::SessionNotice& notice);
  void spawn(std::function<boost::asio::awaitable<void>(std::shared_ptr<Manager>)> task);
  boost::asio::awaitable<void> wait_for_retry(runtime::Duration delay);
  velmora::account::SecretStore& secrets() { return *config_.secrets; }
  // DELETE /auth/session of a chat session made for a sign-in that no longer exists, so no
  // unknown device stays on the server; started, not awaited.
  void revoke_dropped_session(const velmora::account::Environment& environment,
                              common::Secret session);
  // The one timer that ends the next pending sign-in due, re-armed after every change.
  void arm_sign_in_expiry();

  CoreConfig config_;
  std::shared_ptr<EventSink> sink_;
  std::optional<velmora::account::WebOAuthConfig> web_oauth_;
  CoreRuntime runtime_;
  velmora::account::HttpClient http_;
  velmora::account::TlsContext tls_;

  std::mutex accounts_mutex_;
  std::vector<Account> accounts_;
  std::mutex prefs_mutex_;
  LocalPrefs prefs_;
  std::mutex active_mutex_;
  std::optional<common::Uuid> active_;
  std::mutex pending_mutex_;
  std::map<common::Uuid, PendingAccount> pending_sign_ins_;
  std::map<common::Uuid, common::Timestamp> pending_until_;  // under pending_mutex_
  std::shared_ptr<runtime::ClockTimer> sign_in_expiry_;      // under pending_mutex_
  // Positions of accounts being added, under accounts_mutex_: two confirms at once differ.
  std::set<std::uint32_t> reserved_positions_;
  velmora::account::PendingSignIns oauth_sign_ins_;  // its own lock
  ChangeSignal change_signal_;
  std::mutex sessions_mutex_;  // the two sets below
  std::set<common::Uuid> expired_sessions_;
  std::set<common::Uuid> renewals_in_progress_;
  std::mutex small_mutex_;  // the offset and the meeting states
  std::int32_t utc_offset_minutes_ = 0;
  std::map<common::Uuid, common::Timestamp> meeting_status_state_;
  std::mutex push_mutex_;
  std::optional<std::string> push_public_key_;
  std::optional<common::Secret> push_token_;
  std::mutex index_lock_;
  std::mutex retry_mutex_;
  std::vector<std::function<void()>> retry_wakers_;  // waiting renewals, woken by the network
  std::mutex held_mutex_;
  std::optional<std::vector<std::move_only_function<void()>>> held_session_starts_;

  SavedFile accounts_file_;
  SavedFile prefs_file_;
};

// The runtime's view of its manager: a weak reference, the account and the runtime's instance.
class ManagerHost final : public engine::RuntimeHost {
 public:
  ManagerHost(std::weak_ptr<Manager> manager, common::Uuid account, common::Uuid instance)
      : manager_(std::move(manager)), account_(account), instance_(instance) {}
  void on_event(engine::RuntimeEvent event) override;

 private:
  std::weak_ptr<Manager> manager_;
  common::Uuid account_;
  common::Uuid instance_;
};

// Builds the manager from the two files and reopens every saved account: the most recently
// used 20 connected (when background work is on), the first account of the file active.
// A saved account that cannot open is kept with the state signInRequired and no runtime, so
// one broken account never stops the core.
common::Result<std::shared_ptr<Manager>, model::CoreError> bootstrap_core(
    CoreConfig config, std::shared_ptr<EventSink> sink,
    std::optional<velmora::account::WebOAuthConfig> web_oauth, CoreRuntime runtime);

// The body of POST /auth/session: {"issuer", "device"}.
std::string serialize_session_request(std::string_view issuer, const model::DeviceInfo& device);

}  // namespace tressavo::core::manager
