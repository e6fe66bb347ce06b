#pragma once
// What the manager holds. Only the manager's own sources include this: the header that
// callers include names none of these types.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tressavo/common/secret.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/manager/account_entry.hpp"
#include "tressavo/core/manager/account_list.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/change_signal.hpp"
#include "tressavo/core/manager/core_config.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/pending_sign_in.hpp"
#include "tressavo/core/manager/pending_sign_ins.hpp"
#include "tressavo/core/manager/removal_report.hpp"
#include "tressavo/core/manager/renewal.hpp"
#include "tressavo/core/manager/runtime_events.hpp"
#include "tressavo/core/manager/session_renewals.hpp"
#include "tressavo/core/manager/sign_in_step.hpp"
#include "tressavo/core/manager/user_schedule.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/rest/session.hpp"
#include "tressavo/core/store/store.hpp"
#include "velmora/account/environment.hpp"
#include "velmora/account/http_client.hpp"
#include "velmora/account/oauth_client.hpp"
#include "velmora/account/sign_in.hpp"
#include "velmora/account/token_refresh.hpp"
#include "velmora/account/token_rules.hpp"

namespace tressavo::core::manager {

struct Manager::State {
  State(CoreConfig config, std::shared_ptr<EventSink> sink,
        std::optional<velmora::account::WebOAuthConfig> web_oauth, CoreRuntime runtime,
        velmora::account::HttpClient http, velmora::account::TlsContext tls, LocalPrefs prefs);

  // This device as a new chat session describes it.
  model::DeviceInfo session_device();
  // The engine's session task, started or held (hold_session_starts).
  void start_session(std::unique_ptr<engine::Engine> engine,
                     std::shared_ptr<engine::SessionMailbox> mailbox, common::Secret session_token);

  CoreConfig config_;
  RuntimeEvents events_;
  std::optional<velmora::account::WebOAuthConfig> web_oauth_;
  CoreRuntime runtime_;
  velmora::account::HttpClient http_;
  velmora::account::TlsContext tls_;

  AccountList accounts_;
  PendingSignInList sign_ins_;
  SessionRenewals renewals_;
  UserSchedule schedule_;
  std::mutex index_lock_;  // the known-account index in the secret store

  // The gate of a refresh-token key, shared by every sign-in state made for it until the
  // account's secrets are removed; then closed and dropped, and a new sign-in gets a new one.
  std::shared_ptr<velmora::account::SecretWriteGate> write_gate(const std::string& key);
  void close_write_gate(const std::string& key);
  std::mutex write_gates_lock_;
  std::unordered_map<std::string, std::shared_ptr<velmora::account::SecretWriteGate>> write_gates_;
  std::mutex held_mutex_;
  std::optional<std::vector<std::move_only_function<void()>>> held_session_starts_;
};

}  // namespace tressavo::core::manager
