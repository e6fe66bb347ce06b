#include "tressavo/core/manager/account_lookups.hpp"

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/manager.hpp"

namespace tressavo::core::manager {

using model::CoreError;

std::expected<std::string, CoreError> webhook_base_url(Manager& manager,
                                                       const common::Uuid& account) {
  auto record = manager.active_account_summary(account);
  TRY_VOID(record);
  auto server = server_endpoint(*record);
  TRY_VOID(server);
  return webhook_base_url(server->url);
}

std::expected<model::ChannelKind, CoreError> channel_kind_of(Manager& manager,
                                                             const common::Uuid& account,
                                                             const common::Uuid& channel) {
  auto kind = manager.with_live_account(account, [&](const Account& a) {
    return a.state->with_read(
        [&](const engine::RuntimeStateData& d) -> std::optional<model::ChannelKind> {
          auto it = d.channels.find(channel);
          if (it == d.channels.end()) return std::nullopt;
          return it->second.kind;
        });
  });
  TRY_VOID(kind);
  if (!*kind) return std::unexpected(CoreError::invalid("unknown channel"));
  return **kind;
}

}  // namespace tressavo::core::manager
