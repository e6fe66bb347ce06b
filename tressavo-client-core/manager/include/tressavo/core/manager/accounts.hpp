#pragma once
// The rules the manager applies to its account list without looking into a runtime: which
// accounts connect, which are live under their guest lease, and the small derived values of a
// record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/manager/core_config.hpp"
#include "tressavo/core/manager/files.hpp"

namespace tressavo::core::manager {

// At most this many accounts hold a live connection; the rest stay offline.
inline constexpr std::size_t CONNECTED_ACCOUNT_LIMIT = 20;

// List positions ordered by last use: newest first, never-used accounts after all used ones,
// equal values (and the never-used) in list order.
std::vector<std::size_t> rank_by_last_used(std::span<const std::optional<Timestamp>> last_used);

// Per list position: whether the account is among the `limit` most recently used.
std::vector<bool> recent_use_flags(std::span<const std::optional<Timestamp>> last_used,
                                   std::size_t limit = CONNECTED_ACCOUNT_LIMIT);

// How the start reopens the saved accounts: in file order, each connected or idle, and which
// account becomes active (the first of the file, whatever its last use).
struct ReopenPlan {
  struct Step {
    std::size_t index;  // in the file
    bool connect;
  };
  std::vector<Step> steps;
  std::optional<Uuid> active;
};
ReopenPlan plan_reopen(std::span<const AccountRecord> records, bool background);

// One entry of the list as the ranking of running runtimes sees it.
struct RankEntry {
  std::optional<Timestamp> last_used;
  bool running = false;
};
// The SetActive value for each running runtime, by list position, in ranking order: true for
// the `limit` most recently used accounts (counting those without a runtime too). Nothing when
// background work is off.
struct SetActiveOrder {
  std::size_t index;
  bool active;
  friend bool operator==(const SetActiveOrder&, const SetActiveOrder&) = default;
};
std::vector<SetActiveOrder> rank_runtimes(std::span<const RankEntry> entries, bool background,
                                          std::size_t limit = CONNECTED_ACCOUNT_LIMIT);

// ---- Guest leases ----

// The lease has an end and `now` is at or past it.
bool lease_ended(const GuestLease& lease, Timestamp now);
// The live-account rule: a managed guest whose lease has ended counts as gone; a guest without
// a lease, and every other account, is live.
bool account_is_live(const AccountRecord& record, const LocalPrefs& prefs, Timestamp now);
// The first record with this id that is live; CoreError::UnknownAccount otherwise.
common::Result<std::size_t, CoreError> find_live_account(std::span<const AccountRecord> records,
                                                         const Uuid& id, const LocalPrefs& prefs,
                                                         Timestamp now);

// The managed guest's chat server is this URL (both as normalised text).
bool is_guest_on_server(const AccountRecord& record, std::string_view server_url);
// A guest on the server whose identity is known (sub is one of the identity ids) and whose user
// is no longer active.
bool guest_account_matches(const AccountRecord& record, std::string_view server_url,
                           std::span<const Uuid> identity_ids, std::span<const Uuid> active_users);
// In list order, the user id of every guest on that server.
std::vector<Uuid> guest_user_ids_on_server(std::span<const AccountRecord> records,
                                           std::string_view server_url);
// Removes and returns the account's lease.
std::optional<GuestLease> remove_guest_lease(IdMap<GuestLease>& leases, const Uuid& account);

// ---- Derived values ----

inline constexpr std::array<std::string_view, 8> ACCOUNT_PALETTE = {
    "#2563EB", "#127A4E", "#B03D0B", "#7C3AED", "#0E7490", "#BE185D", "#4D7C0F", "#A16207"};
// The position a new account gets: the number of accounts, saturating.
std::uint32_t next_position(std::size_t account_count);
std::string_view account_color(std::uint32_t position);

// A-Z mapped to a-z, every other byte unchanged.
std::string email_lower(std::string_view email);

// The chat server's URL; CoreError::Invalid "environment without tressavo" when there is none.
common::Result<std::string, CoreError> chat_server_url(const AccountRecord& record);
// "{server URL without trailing slashes}/api/slack/".
std::string webhook_base_url(std::string_view server_url);

// The secret names of an account's session.
std::string session_secret_key(const Uuid& account);

}  // namespace tressavo::core::manager
