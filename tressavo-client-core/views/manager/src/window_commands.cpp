/*
 * Answers a window's questions about message pages, threads, saved and scheduled items, drafts and
 * account-wide lists with JSON text. A call for one account takes its handles through
 * open_account, builds a view from the state and store behind them, and only then writes, so a
 * failed step returns its error and no half-written JSON. Page and thread builds also return asks
 * for data to load; these go to the account's runtime through post, and the answer does not wait
 * for their outcome. Calls over all accounts start from list_accounts, whose result must live as
 * long as the views built from it.
 */
#include "tressavo/core/views/window_commands.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/guest_access.hpp"
#include "tressavo/core/manager/member_views.hpp"
#include "tressavo/core/manager/previews.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/store/store.hpp"
#include "tressavo/core/views/message_view_json.hpp"

namespace tressavo::core::views {

using model::CoreError;

namespace {

// What a view reads of one open account, taken under the account list lock and used after it.
struct OpenAccount {
  // Shared ownership keeps the state and the store alive for the rest of the call, even if the
  // account leaves the list meanwhile.
  std::shared_ptr<engine::RuntimeState> state;
  std::shared_ptr<store::Store> store;
  // Empty when the account has no runtime; views can still be built from state and store then.
  std::optional<engine::SessionMailbox::CommandSender> commands;
};

common::Result<OpenAccount, CoreError> open_account(manager::Manager& manager, const Uuid& id) {
  return manager.with_live_account(id, [](const manager::Account& a) {
    OpenAccount open{a.state, a.store, std::nullopt};
    if (a.runtime) open.commands = a.runtime->commands;
    return open;
  });
}

Timestamp wall_now(manager::Manager& manager) { return manager.core_runtime().clock->wall_now(); }

// Best effort: without a runtime the command is dropped, and the result of try_send is ignored, so
// a command that is not accepted never turns a view into an error.
void post(const OpenAccount& account, engine::RuntimeCommand command) {
  if (account.commands) (void)account.commands->try_send(std::move(command));
}

// The accounts hold raw state and store pointers taken from the snapshots beside them. Keep both
// together: using accounts after snapshots is gone could leave those pointers dangling.
struct ListAccounts {
  std::vector<manager::AccountSnapshot> snapshots;
  std::vector<ViewAccount> accounts;
};

ListAccounts list_accounts(manager::Manager& manager) {
  ListAccounts list{manager.account_snapshots(), {}};
  list.accounts.reserve(list.snapshots.size());
  for (const manager::AccountSnapshot& s : list.snapshots)
    list.accounts.push_back({s.id, s.company_name, s.company_color, s.state.get(), s.store.get()});
  return list;
}

}  // namespace

common::Result<std::string, CoreError> message_page_json(manager::Manager& manager,
                                                         const Uuid& account, const Uuid& channel,
                                                         WindowAnchor anchor, std::uint32_t limit) {
  // Both checks run before any content is read, so a refused account or channel gets its error and
  // no messages.
  TRY_VOID(manager::require_live_account(manager, account));
  TRY_VOID(manager::check_guest_channel_access(manager, account, channel));
  const OpenAccount open = TRY(open_account(manager, account));
  MessagePageBuild built = TRY(build_message_page(*open.state, *open.store, account, channel,
                                                  anchor, limit, wall_now(manager)));
  // The page being answered was built before this request, so older messages that it brings can
  // only show in a later page.
  if (built.asks.load_older_before)
    post(open, engine::RuntimeCommand{
                   engine::RuntimeCommand::LoadOlder{channel, *built.asks.load_older_before}});
  if (!built.asks.pictures.empty())
    post(open, engine::RuntimeCommand{
                   engine::RuntimeCommand::LoadPictures{std::move(built.asks.pictures)}});
  // The return value is unused: the page is already built, and the call is made for its effect on
  // the avatar users.
  manager::users_for_ids(manager, account, built.asks.avatar_users);
  wire::JsonTextWriter out;
  write_message_page(built.page, out);
  return out.take();
}

common::Result<std::string, CoreError> thread_json(manager::Manager& manager, const Uuid& account,
                                                   const Uuid& channel, std::uint64_t root_seq) {
  TRY_VOID(manager::require_live_account(manager, account));
  TRY_VOID(manager::check_guest_channel_access(manager, account, channel));
  const OpenAccount open = TRY(open_account(manager, account));
  ThreadBuild built =
      TRY(build_thread(*open.state, *open.store, account, channel, root_seq, wall_now(manager)));
  // Asked for whether or not a view could be built, so a thread that has nothing to show yet can
  // still be requested.
  if (built.asks.load_thread)
    post(open, engine::RuntimeCommand{engine::RuntimeCommand::LoadThread{channel, root_seq}});
  if (built.view) manager::users_for_ids(manager, account, built.asks.avatar_users);
  wire::JsonTextWriter out;
  // An absent view is passed on as it is; the writer has to handle the empty case.
  write_thread(built.view, out);
  return out.take();
}

common::Result<std::string, CoreError> everything_json(manager::Manager& manager) {
  const ListAccounts list = list_accounts(manager);
  // One clock reading serves all accounts, so their entries are built against the same moment.
  const Everything everything = TRY(build_everything(list.accounts, wall_now(manager)));
  wire::JsonTextWriter out;
  write_everything(everything, out);
  return out.take();
}

common::Result<std::string, CoreError> saved_json(manager::Manager& manager, const Uuid& account) {
  TRY_VOID(manager::require_live_account(manager, account));
  const OpenAccount open = TRY(open_account(manager, account));
  // Works from local state and store only and posts nothing to the runtime.
  const std::vector<SavedItem> items =
      TRY(build_saved(*open.state, *open.store, account, wall_now(manager)));
  wire::JsonTextWriter out;
  write_saved(items, out);
  return out.take();
}

common::Result<std::string, CoreError> scheduled_json(manager::Manager& manager,
                                                      const Uuid& account) {
  const OpenAccount open = TRY(open_account(manager, account));
  // The outbox is read before with_read is entered, which keeps the store query out of the state's
  // read section; that section is needed just for the channel labels.
  const std::vector<store::OutboxRow> rows = TRY(open.store->outbox());
  const Timestamp now = wall_now(manager);
  std::vector<manager::ScheduledItem> items =
      open.state->with_read([&](const engine::RuntimeStateData& d) {
        std::vector<manager::ScheduledItem> kept;
        for (const store::OutboxRow& row : rows) {
          // Keeps queued rows whose time is strictly ahead: with now at 1000 micros, a row for
          // 1000 is dropped and one for 1001 stays. The test for a missing send_at must come
          // before it is dereferenced.
          if (row.status != store::OutboxStatus::Queued || !row.send_at ||
              row.send_at->micros <= now.micros)
            continue;
          // A row for which draft_preview gives nothing is left out without an error.
          if (auto item = manager::draft_preview(row, state_channel_label(d, row.channel)))
            kept.push_back(std::move(*item));
        }
        return kept;
      });
  // Stable, so items due at the same microsecond keep the order in which the outbox returned them.
  std::stable_sort(items.begin(), items.end(),
                   [](const manager::ScheduledItem& a, const manager::ScheduledItem& b) {
                     return a.send_at.micros < b.send_at.micros;
                   });
  wire::JsonTextWriter out;
  out.map(0);
  out.key("accountId");
  write_uuid(account, out);
  out.key("items");
  // The length is given before the elements, so the loop must write exactly one map per item;
  // filter above, not here.
  out.array(items.size());
  for (const manager::ScheduledItem& i : items) {
    out.map(0);
    out.key("key");
    write_uuid(i.key, out);
    out.key("channelId");
    write_uuid(i.channel_id, out);
    out.key("label");
    // A channel without a label gives an empty string, so the key is present in every item.
    out.str(i.label.value_or(std::string()));
    out.key("preview");
    out.str(i.preview);
    out.key("sendAt");
    write_timestamp(i.send_at, out);
    out.end_map();
  }
  out.end_array();
  out.end_map();
  return out.take();
}

common::Result<std::string, CoreError> draft_json(manager::Manager& manager, const Uuid& account,
                                                  const Uuid& channel,
                                                  std::optional<std::uint64_t> thread_root) {
  const OpenAccount open = TRY(open_account(manager, account));
  const std::optional<std::string> draft = stored_draft(*open.state, channel, thread_root);
  wire::JsonTextWriter out;
  // No stored draft is written as null, which stays distinct from a draft that is an empty string.
  if (draft)
    out.str(*draft);
  else
    out.nil();
  return out.take();
}

common::Result<std::string, CoreError> quick_switch_json(manager::Manager& manager,
                                                         std::string_view query) {
  // The list stays in scope until the end because the build reads through its raw pointers. The
  // query is borrowed text used twice, for matching and again by the writer, so it must stay valid
  // for the whole call.
  const ListAccounts list = list_accounts(manager);
  const std::vector<QuickSwitchItem> items = TRY(build_quick_switch(list.accounts, query));
  wire::JsonTextWriter out;
  write_quick_switch(query, items, out);
  return out.take();
}

}  // namespace tressavo::core::views
