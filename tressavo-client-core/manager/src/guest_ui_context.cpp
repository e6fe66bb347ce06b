/*
 * Collects what the guest page shows about the accounts and writes it as one JSON text. The
 * collecting step copies plain values out of each live account, so the writing step needs neither
 * the manager nor its locks. Members without a value are sent as null, so the page can count on
 * the keys being there; the invitation is the exception and is left out when there is none.
 */
#include "tressavo/core/manager/guest_ui_context.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "velmora/account/service_url.hpp"

#include <nlohmann/json.hpp>

namespace tressavo::core::manager {

std::vector<GuestUiAccount> guest_ui_accounts(Manager& manager) {
  std::vector<GuestUiAccount> out;
  for (const common::Uuid& id : manager.account_ids()) {
    // An account removed meanwhile, or a guest whose lease has ended, is not live: left out.
    auto entry = manager.with_live_account(id, [&](const Account& a) {
      GuestUiAccount g;
      g.id = a.record.id;
      g.guest = a.record.managed_guest;
      g.email = a.record.email;
      g.name = a.record.display_name;
      g.company_name = a.record.company_name;
      if (auto server = server_endpoint(a.record)) g.server = server->url;
      // The preferences are read while the account is still being visited, so the two visits must
      // stay nestable in this order. An account without a lease and a lease without an end both
      // give nullopt, and the page cannot tell them apart.
      g.access_until = manager.with_prefs([&](const LocalPrefs& prefs) {
        auto lease = prefs.guest_leases.entries.find(a.record.id);
        return lease == prefs.guest_leases.entries.end() ? std::nullopt : lease->second.until;
      });
      g.connection =
          a.state->with_read([](const engine::RuntimeStateData& d) { return d.connection; });
      return g;
    });
    if (entry) out.push_back(std::move(*entry));
  }
  return out;
}

std::string write_guest_ui_context(
    const GuestUiContext& context,
    const std::function<std::optional<std::string>()>& take_invitation) {
  // nlohmann's objects keep their keys sorted, which is the order the page is promised.
  nlohmann::json accounts = nlohmann::json::array();
  for (const GuestUiAccount& a : context.accounts) {
    nlohmann::json v = nlohmann::json::object();
    v["access_until"] = a.access_until
                            ? nlohmann::json(common::format_rfc3339_micros(*a.access_until).view())
                            : nlohmann::json(nullptr);
    v["company_name"] = a.company_name;
    v["connection"] = engine::connection_state_text(a.connection);
    v["email"] = a.email;
    v["guest"] = a.guest;
    v["id"] = to_string(a.id);
    v["name"] = a.name;
    v["server"] = a.server ? nlohmann::json(*a.server) : nlohmann::json(nullptr);
    accounts.push_back(std::move(v));
  }
  nlohmann::json reply = nlohmann::json::object();
  reply["accounts"] = std::move(accounts);
  reply["active_id"] =
      context.active_id ? nlohmann::json(to_string(*context.active_id)) : nlohmann::json(nullptr);
  // The login is sent whole or as null, so the page does not have to handle a partly filled one.
  if (context.pending_login) {
    reply["pending_login"] = {{"challenge_id", context.pending_login->challenge_id},
                              {"email", context.pending_login->email},
                              {"server", context.pending_login->server}};
  } else {
    reply["pending_login"] = nullptr;
  }
  // Asked at most once per reply, after everything else is in place. Both an unset function and an
  // empty answer leave the key out.
  if (take_invitation) {
    if (auto link = take_invitation()) reply["invitation"] = std::move(*link);
  }
  // Names come from outside: ill-formed UTF-8 is replaced rather than failing the answer.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tressavo::core::manager
