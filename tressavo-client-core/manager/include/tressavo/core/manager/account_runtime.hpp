#pragma once
// One open account as the manager keeps it: its record, store, shared state, running runtime
// and sign-in state; and the parts of it that a running runtime and the cross-account views read.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/manager/account_auth.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/store/store.hpp"

namespace tressavo::core::manager {

// What a running runtime shares with the manager. A copy keeps its command channel open.
struct RuntimeHandle {
  engine::SessionMailbox::CommandSender commands;
  std::shared_ptr<engine::RuntimeState> state;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
};

struct Account {
  AccountRecord record;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<engine::RuntimeState> state;
  std::optional<RuntimeHandle> runtime;
  std::shared_ptr<AccountAuth> auth;  // none for an account opened without a session
  AccountRecord to_record() const { return record; }
};

// One account as the cross-account views read it.
struct AccountSnapshot {
  common::Uuid id;
  std::string company_name;
  std::string company_color;
  std::shared_ptr<engine::RuntimeState> state;
  std::shared_ptr<store::Store> store;
};

}  // namespace tressavo::core::manager
