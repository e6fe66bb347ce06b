#pragma once
// The client core's one central object: the open accounts with their runtimes, the local
// preferences, the sessions waiting for renewal and the sink every core event leaves through.
//
// This header names the types it passes by reference or pointer only, so a file that calls
// the manager sees no engine, store, HTTP or codec code; the types of the values it hands out
// come from their own small headers (account_runtime.hpp, account_entry.hpp, core_runtime.hpp,
// pending_sign_in.hpp, ...), included by the files that read them.
//
// Locks, in the only order they are ever nested: accounts → prefs / active (all three the
// account list's, account_list.hpp) → an account's RuntimeState. None is held across a co_await,
// and no event is emitted under a RuntimeState lock (the host's handler reads every account's state
// under its own locks).
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/manager/event_sink.hpp"

namespace boost::asio::ssl {
class context;
}
namespace tressavo::common {
class Secret;
}
namespace tressavo::core::engine {
class RuntimeState;
struct ChannelBot;
struct RuntimeEvent;
struct SessionNotice;
}  // namespace tressavo::core::engine
namespace tressavo::core::store {
class Store;
struct AccountMeta;
}  // namespace tressavo::core::store
namespace tressavo::core::model {
class CoreError;
struct DeviceInfo;
struct Me;
struct SessionCreated;
}  // namespace tressavo::core::model
namespace tressavo::core::rest {
struct RestSession;
}
namespace velmora::account {
class HttpClient;
class PendingSignIns;
class SecretStore;
struct Environment;
struct OAuthClient;
struct PendingSignIn;
struct ServiceUrl;
struct TokenSet;
struct WebOAuthConfig;
}  // namespace velmora::account

namespace tressavo::core::manager {

class AccountAuth;
class ChangeSignal;
struct Account;
struct AccountEntry;
struct AccountRecord;
struct AccountSnapshot;
struct CoreConfig;
struct CoreRuntime;
struct GuestLease;
struct LocalPrefs;
struct PendingAccount;
struct RemovalReport;
struct RuntimeHandle;
struct SignInStep;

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
          velmora::account::HttpClient http, std::shared_ptr<boost::asio::ssl::context> tls,
          LocalPrefs prefs);

  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  const CoreConfig& config() const;
  const CoreRuntime& core_runtime() const;
  const velmora::account::HttpClient& http() const;
  EventSink& sink();
  const std::optional<velmora::account::WebOAuthConfig>& web_oauth() const;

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
    using R = std::invoke_result_t<F, const Account&>;
    if constexpr (std::is_void_v<R>) {
      return visit_live_account(id, [&](const Account& a) { std::forward<F>(f)(a); });
    } else {
      std::optional<R> out;
      TRY_VOID(
          visit_live_account(id, [&](const Account& a) { out.emplace(std::forward<F>(f)(a)); }));
      return std::move(*out);
    }
  }
  std::optional<common::Uuid> active_account();
  std::vector<common::Uuid> account_ids();

  // ---- opening ----
  // Steps of a start: the store, the secret, the engine, the session task, the list entry.
  // `meta` is the store's account meta when the caller has just read it.
  common::Result<void, model::CoreError> start_account_runtime(const AccountRecord& record,
                                                               bool active,
                                                               std::shared_ptr<store::Store> store);
  common::Result<void, model::CoreError> start_account_runtime(
      const AccountRecord& record, bool active, std::shared_ptr<store::Store> store,
      std::optional<store::AccountMeta> meta);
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
  void put_pending_sign_in(const common::Uuid& sign_in, PendingAccount pending);
  void put_pending_sign_in(const common::Uuid& sign_in, PendingAccount pending,
                           std::optional<velmora::account::PendingSignIn> browser);
  // The browser halves of the pending sign-ins (redirects, device-code pollers).
  velmora::account::PendingSignIns& oauth_sign_ins();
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
  auto with_prefs(F&& f) -> std::invoke_result_t<F, LocalPrefs&> {
    using R = std::invoke_result_t<F, LocalPrefs&>;
    if constexpr (std::is_void_v<R>) {
      visit_prefs([&](LocalPrefs& p) { std::forward<F>(f)(p); });
    } else {
      std::optional<R> out;
      visit_prefs([&](LocalPrefs& p) { out.emplace(std::forward<F>(f)(p)); });
      return std::move(*out);
    }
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
  ChangeSignal& change_signal();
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
  struct State;  // everything the manager holds, in manager_state.hpp
  // Run f under the account list's lock (and f of with_prefs under the preferences' lock).
  common::Result<void, model::CoreError> visit_live_account(
      const common::Uuid& id, const std::function<void(const Account&)>& f);
  void visit_prefs(const std::function<void(LocalPrefs&)>& f);
  void emit(CoreEvent event);
  void emit_accounts_changed();
  void emit_all_changed();
  // A step of start_account_runtime: the sign-in state of an account with a session (runtime
  // instance `instance`).
  common::Result<std::shared_ptr<AccountAuth>, model::CoreError> make_account_auth(
      const AccountRecord& record, const common::Uuid& instance);
  bool alert_passes(const common::Uuid& account, const CoreEvent& event);
  void handle_notice(const common::Uuid& account, const engine::SessionNotice& notice);
  void spawn(std::function<boost::asio::awaitable<void>(std::shared_ptr<Manager>)> task);
  boost::asio::awaitable<void> wait_for_retry(std::chrono::steady_clock::duration delay);
  velmora::account::SecretStore& secrets();
  // DELETE /auth/session of a chat session made for a sign-in that no longer exists, so no
  // unknown device stays on the server; started, not awaited.
  void revoke_dropped_session(const velmora::account::Environment& environment,
                              common::Secret session);
  // The one timer that ends the next pending sign-in due, re-armed after every change.
  void arm_sign_in_expiry();

  std::unique_ptr<State> s_;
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
