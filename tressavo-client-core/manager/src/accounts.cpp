/*
 * Rules over account records: which were used most recently, which are still live, which guest
 * record fits a server, and how URLs and keys are formed. The ranking functions build on
 * rank_by_last_used and give their results by index into the caller's span, so the caller's order
 * must not change before they are used. Records, preferences and the current time all come in as
 * arguments. No locks are taken here, so the caller must keep the data stable during a call.
 */
#include "tressavo/core/manager/accounts.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace tressavo::core::manager {

// Newest first, entries without a time last, ties in input order: times [none, 5, 9] give [2, 1,
// 0].
std::vector<std::size_t> rank_by_last_used(std::span<const std::optional<Timestamp>> last_used) {
  std::vector<std::size_t> order(last_used.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& x = last_used[a];
    const auto& y = last_used[b];
    if (x && y) return *x > *y;
    return x.has_value() && !y.has_value();
  });
  return order;
}

// Flags line up with the input, not with the ranking: times [5, none, 9] and a limit of 1 give
// [false, false, true]. A limit above the count flags everything, entries without a time included.
std::vector<bool> recent_use_flags(std::span<const std::optional<Timestamp>> last_used,
                                   std::size_t limit) {
  std::vector<bool> flags(last_used.size(), false);
  auto order = rank_by_last_used(last_used);
  for (std::size_t i = 0; i < order.size() && i < limit; ++i) flags[order[i]] = true;
  return flags;
}

// Steps keep the order of the records; the usage ranking only decides each step's flag. The active
// account is the first record, whether or not it was the last one used.
ReopenPlan plan_reopen(std::span<const AccountRecord> records, bool background) {
  std::vector<std::optional<Timestamp>> used;
  used.reserve(records.size());
  for (const auto& r : records) used.push_back(r.last_used);
  auto recent = recent_use_flags(used);
  ReopenPlan plan;
  for (std::size_t i = 0; i < records.size(); ++i)
    plan.steps.push_back({i, background && recent[i]});
  if (!records.empty()) plan.active = records.front().id;
  return plan;
}

std::vector<SetActiveOrder> rank_runtimes(std::span<const RankEntry> entries, bool background,
                                          std::size_t limit) {
  std::vector<SetActiveOrder> out;
  if (!background) return out;
  std::vector<std::optional<Timestamp>> used;
  used.reserve(entries.size());
  for (const auto& e : entries) used.push_back(e.last_used);
  auto order = rank_by_last_used(used);
  // The rank counts entries that aren't running as well: with a limit of 2 and the ranking
  // stopped, A, B, A gets true and B gets false.
  for (std::size_t i = 0; i < order.size(); ++i)
    if (entries[order[i]].running) out.push_back({order[i], i < limit});
  return out;
}

// A lease without an end never lapses; one with an end is over at that instant.
bool lease_ended(const GuestLease& lease, Timestamp now) {
  return lease.until && now >= *lease.until;
}

// A guest with no recorded lease counts as live.
bool account_is_live(const AccountRecord& record, const LocalPrefs& prefs, Timestamp now) {
  if (!record.managed_guest) return true;
  auto it = prefs.guest_leases.entries.find(record.id);
  return it == prefs.guest_leases.entries.end() || !lease_ended(it->second, now);
}

common::Result<std::size_t, CoreError> find_live_account(std::span<const AccountRecord> records,
                                                         const Uuid& id, const LocalPrefs& prefs,
                                                         Timestamp now) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].id != id) continue;
    // The id was found but its lease has ended, so the search stops and the answer is the same as
    // for an unknown id.
    if (!account_is_live(records[i], prefs, now)) break;
    return i;
  }
  return std::unexpected(CoreError::UnknownAccount{});
}

// The URLs are compared as plain text, so a trailing slash on one side makes them differ.
bool is_guest_on_server(const AccountRecord& record, std::string_view server_url) {
  return record.managed_guest && record.environment.tressavo &&
         *record.environment.tressavo == server_url;
}

// Fits only when the record's sub parses as a Uuid found in identity_ids and its user isn't
// already among active_users.
bool guest_account_matches(const AccountRecord& record, std::string_view server_url,
                           std::span<const Uuid> identity_ids, std::span<const Uuid> active_users) {
  if (!is_guest_on_server(record, server_url)) return false;
  auto sub = Uuid::parse(record.sub);
  if (!sub) return false;
  if (std::find(identity_ids.begin(), identity_ids.end(), *sub) == identity_ids.end()) return false;
  return std::find(active_users.begin(), active_users.end(), record.user_id) == active_users.end();
}

std::vector<Uuid> guest_user_ids_on_server(std::span<const AccountRecord> records,
                                           std::string_view server_url) {
  std::vector<Uuid> out;
  for (const auto& r : records)
    if (is_guest_on_server(r, server_url)) out.push_back(r.user_id);
  return out;
}

std::optional<GuestLease> remove_guest_lease(IdMap<GuestLease>& leases, const Uuid& account) {
  auto node = leases.entries.extract(account);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::uint32_t next_position(std::size_t account_count) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  return account_count >= max ? max : static_cast<std::uint32_t>(account_count);
}

std::string_view account_color(std::uint32_t position) {
  return ACCOUNT_PALETTE[position % ACCOUNT_PALETTE.size()];
}

// Only ASCII letters change; the bytes of other UTF-8 characters stay as they are.
std::string email_lower(std::string_view email) {
  std::string s(email);
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

common::Result<std::string, CoreError> chat_server_url(const AccountRecord& record) {
  if (!record.environment.tressavo)
    return std::unexpected(CoreError::invalid("environment without tressavo"));
  return *record.environment.tressavo;
}

std::string webhook_base_url(std::string_view server_url) {
  while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
  // All trailing slashes are gone by now, so "host" and "host//" both become "host/api/slack/".
  std::string s(server_url);
  s += "/api/slack/";
  return s;
}

std::string session_secret_key(const Uuid& account) {
  return "tressavo-session:" + common::to_string(account);
}

}  // namespace tressavo::core::manager
