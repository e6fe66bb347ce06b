/*
 * Answers questions about one account from the Manager's data: its webhook address, the kind of a
 * channel, and display data for a set of users. The channel and people lookups go through
 * with_live_account and read the account's state inside with_read, so what they return is built
 * before either callback ends. When the Manager can't supply the account, its CoreError is the
 * answer.
 */
#include "tressavo/core/manager/account_lookups.hpp"

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/state_views.hpp"
#include "velmora/account/service_url.hpp"

namespace tressavo::core::manager {

using model::CoreError;

common::Result<std::string, CoreError> webhook_base_url(Manager& manager,
                                                        const common::Uuid& account) {
  auto record = TRY(manager.active_account_summary(account));
  auto server = TRY(server_endpoint(record));
  return webhook_base_url(server.url);
}

common::Result<model::ChannelKind, CoreError> channel_kind_of(Manager& manager,
                                                              const common::Uuid& account,
                                                              const common::Uuid& channel) {
  // Two failures are kept apart: TRY returns the error for the account itself, while an empty
  // optional means that the account was found but has no such channel.
  const auto kind = TRY(manager.with_live_account(account, [&](const Account& a) {
    return a.state->with_read(
        [&](const engine::RuntimeStateData& d) -> std::optional<model::ChannelKind> {
          auto it = d.channels.find(channel);
          if (it == d.channels.end()) return std::nullopt;
          return it->second.kind;
        });
  }));
  if (!kind) return std::unexpected(CoreError::invalid("unknown channel"));
  return *kind;
}

common::Result<std::vector<views::Participant>, CoreError> people_views(
    Manager& manager, const common::Uuid& account, std::span<const model::User> users) {
  const auto now = manager.core_runtime().clock->wall_now();
  std::vector<common::Uuid> ids;
  ids.reserve(users.size());
  for (const auto& u : users) ids.push_back(u.id);
  return manager.with_live_account(account, [&](const Account& a) {
    return a.state->with_read([&](const engine::RuntimeStateData& d) {
      auto context = views::build_render_context(d, nullptr, ids, now);
      // The caller's users replace those taken from the state, and users the state doesn't know
      // are added, so every id resolved below has an entry.
      for (const auto& u : users) context.users.insert_or_assign(u.id, u);
      std::vector<views::Participant> out;
      out.reserve(users.size());
      for (const auto& u : users)
        out.push_back(views::resolve_author(context, u.id, model::AuthorKind::user, std::nullopt));
      return out;
    });
  });
}

}  // namespace tressavo::core::manager
