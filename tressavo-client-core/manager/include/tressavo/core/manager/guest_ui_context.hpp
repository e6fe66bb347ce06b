#pragma once
// What the guest panel learns in one answer: the accounts with their guest state and guest
// access deadline, the active account, a guest sign-in waiting for its code, and an accepted
// guest invitation link. Every object's keys are written in byte-wise sorted order.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/manager/manager.hpp"

namespace tressavo::core::manager {

struct GuestUiAccount {
  common::Uuid id;
  bool guest = false;
  std::string email;
  std::string name;
  std::string company_name;
  engine::ConnectionState connection = engine::ConnectionState::Idle;
  std::optional<std::string> server;              // the chat server's URL text
  std::optional<common::Timestamp> access_until;  // the guest lease's end, when it has one
  friend bool operator==(const GuestUiAccount&, const GuestUiAccount&) = default;
};

// The accounts in list order, leaving out managed guests whose lease has ended. Each account is
// read under the account list, then its lease under the preferences, then its connection under
// the engine state's read lock.
std::vector<GuestUiAccount> guest_ui_accounts(Manager& manager);

// A guest sign-in by e-mail code that waits for its code.
struct PendingGuestLoginView {
  std::string challenge_id;
  std::string email;
  std::string server;
};

struct GuestUiContext {
  std::vector<GuestUiAccount> accounts;
  std::optional<common::Uuid> active_id;
  std::optional<PendingGuestLoginView> pending_login;
};

// The reply text. `take_invitation` is called only when the rest was written, so that a failed
// answer consumes no link; when it gives a link, the key "invitation" holds it.
std::string write_guest_ui_context(
    const GuestUiContext& context,
    const std::function<std::optional<std::string>()>& take_invitation);

}  // namespace tressavo::core::manager
