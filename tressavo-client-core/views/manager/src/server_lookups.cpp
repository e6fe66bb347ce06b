/*
 * Combines local data with chat server replies for mention completion and for search. Completion
 * runs two lookups side by side, people and channels in one and the channel's bots in the other,
 * and joins them in that order. Directory people are written to the store and the local completion
 * is run again, so they go through the same path as everyone else. Search resolves its sender and
 * channel filters on a copy of the account's state, asks the server, then renders the hits with
 * names from the local store. State is copied out first, so no manager lock is held across a
 * network wait.
 */
#include "tressavo/core/views/server_lookups.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <utility>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/validation.hpp"
#include "tressavo/core/rest/reads.hpp"
#include "tressavo/core/rest/senders.hpp"
#include "tressavo/core/rest/session.hpp"
#include "tressavo/core/runtime/oneshot.hpp"
#include "tressavo/core/store/store.hpp"
#include "tressavo/core/views/search_query.hpp"
#include "tressavo/core/views/state_views.hpp"
#include "tressavo/core/views/text.hpp"

namespace tressavo::core::views {

namespace asio = boost::asio;
using model::CoreError;

namespace {

// Two layers: an empty optional means the deadline came first, while a held Result is the
// request's own success or error.
template <class T>
using Raced = std::optional<common::Result<T, CoreError>>;

// The request's result, or none when the clock reached `at` first. The loser is not waited for:
// a late reply is dropped. Runs on the caller's executor, which takes one handler at a time.
template <class T>
asio::awaitable<Raced<T>> before_clock_deadline(
    runtime::Clock& clock, runtime::Instant at,
    asio::awaitable<common::Result<T, CoreError>> request) {
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = runtime::make_oneshot<Raced<T>>();
  // Shared by the timer and the request. Whichever finishes first sends and then empties it, and
  // the other sees it empty and does nothing, so the one-shot is used once. This check needs no
  // lock only because both run on an executor that takes one handler at a time.
  auto sender = std::make_shared<std::optional<runtime::OneShotSender<Raced<T>>>>(std::move(tx));
  auto timer = clock.start_timer(ex, at, [sender] {
    if (!*sender) return;
    (**sender).send(Raced<T>{});
    sender->reset();
  });
  asio::co_spawn(
      ex,
      [sender, req = std::move(request)]() mutable -> asio::awaitable<void> {
        auto result = co_await std::move(req);
        if (!*sender) co_return;
        (**sender).send(Raced<T>{std::move(result)});
        sender->reset();
      },
      asio::detached);
  // A channel that closes without a value is treated like a passed deadline.
  auto got = co_await rx.receive();
  timer->cancel();
  if (!got) co_return Raced<T>{};
  co_return std::move(*got);
}

// Counts only user items, so channels in the local completion do not stop the directory from being
// asked.
std::size_t people_among(const std::vector<CompletionItem>& items) {
  return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const auto& i) {
    return i.target.type == MentionType::user;
  }));
}

// Lets work go on after the manager's locks are released: the state is a clone, while the store is
// the shared one, kept alive by its pointer.
struct AccountCopy {
  engine::RuntimeStateData state;
  std::shared_ptr<store::Store> store;
};

common::Result<AccountCopy, CoreError> copy_account(manager::Manager& manager,
                                                    const Uuid& account) {
  return manager.with_live_account(account, [](const manager::Account& a) {
    return AccountCopy{clone_account_state(*a.state), a.store};
  });
}

// Branch A: the local people and channels, widened by the server's directory.
asio::awaitable<common::Result<std::vector<CompletionItem>, CoreError>> people_and_channels(
    std::shared_ptr<manager::Manager> manager, Uuid account, Uuid channel, std::string prefix) {
  // Local completion comes first, and its errors are the ones that reach the caller. From then on,
  // a failed request, deadline or write falls back to this list.
  CO_TRY(auto local, complete_mentions(*manager, account, channel, prefix));
  if (!prefix.starts_with('@')) co_return local;
  CO_TRY(const auto role, manager->with_live_account(account, [](const manager::Account& a) {
    return a.state->with_read([](const engine::RuntimeStateData& d) -> std::optional<model::Role> {
      if (!d.me) return std::nullopt;
      return d.me->user.role;
    });
  }));
  const std::string query(model::trim_white_space(std::string_view(prefix).substr(1)));
  // With 7 local people the directory is asked, with 8 it is not. A bare "@" has an empty query
  // and stays local too.
  if (query.empty() || people_among(local) >= directory_search_below || role == model::Role::guest)
    co_return local;
  auto session = manager->rest_client(account);
  if (!session) co_return local;

  auto& clock = *manager->core_runtime().clock;
  rest::ApiPath path("/users");
  path.query("limit", directory_search_limit).query("q", query);
  // The request may outlive this step (the deadline wins): it owns its session and path.
  auto request =
      [](std::shared_ptr<rest::RestSession> s,
         rest::ApiPath p) -> asio::awaitable<common::Result<model::UserList, CoreError>> {
    auto page = rest::get_users_page(*s, std::move(p));
    co_return co_await std::move(page);
  }(std::make_shared<rest::RestSession>(std::move(*session)), std::move(path));
  // The deadline is a point on the core's clock, two seconds from now, not a limit placed on the
  // request itself.
  auto found_task = before_clock_deadline<model::UserList>(
      clock, clock.now() + side_lookup_deadline, std::move(request));
  auto found = co_await std::move(found_task);
  if (!found) co_return local;
  if (!*found) {
    common::log_info("directory search on the server failed",
                     {{"account", common::to_string(account)}, {"error", found->error().text()}});
    co_return local;
  }
  // Disabled users are dropped before the write, so this lookup does not add them to the local
  // people.
  std::vector<model::User> kept;
  for (auto& u : (**found).users)
    if (u.enabled) kept.push_back(std::move(u));
  if (kept.empty()) co_return local;
  CO_TRY(auto store,
         manager->with_live_account(account, [](const manager::Account& a) { return a.store; }));
  const store::StoreWrite write{store::StoreWrite::PutUsers{std::move(kept)}};
  if (auto written = store->write_batch(std::span(&write, 1)); !written) {
    // The people found are only a cache of the directory: without them the local answer stands.
    common::log_warn("directory people not stored",
                     {{"account", common::to_string(account)}, {"error", written.error().text()}});
    co_return local;
  }
  // Run again rather than appending the directory's people, so local matching and ordering apply
  // to them and someone already known is not added a second time by hand.
  co_return complete_mentions(*manager, account, channel, prefix);
}

// Branch B: the channel's bots whose name holds the query.
asio::awaitable<std::vector<CompletionItem>> channel_bots(std::shared_ptr<manager::Manager> manager,
                                                          Uuid account, Uuid channel,
                                                          std::string prefix) {
  // Bots belong to a channel, so a nil channel id has none to offer, and neither has a prefix
  // without "@".
  if (!prefix.starts_with('@') || channel == Uuid{}) co_return std::vector<CompletionItem>{};
  // bot_items expects a lower-cased query, so "@ Dep" becomes "dep" here. A failed fetch below
  // gives an empty list rather than an error.
  const std::string query = lower_case(model::trim_white_space(std::string_view(prefix).substr(1)));
  auto bots = co_await manager->fetch_channel_bots(account, channel);
  if (!bots) co_return std::vector<CompletionItem>{};
  co_return bot_items(*bots, query);
}

}  // namespace

common::Result<std::vector<CompletionItem>, CoreError> complete_mentions(manager::Manager& manager,
                                                                         const Uuid& account,
                                                                         const Uuid& channel,
                                                                         std::string_view prefix) {
  auto copy = TRY(copy_account(manager, account));
  // The source is built from `copy`, which therefore has to stay alive until the completion below
  // has returned.
  auto input = completion_source(copy.state, *copy.store);
  return TRY(views::complete_mentions(input->source, prefix, channel));
}

std::vector<CompletionItem> bot_items(std::span<const engine::ChannelBot> bots,
                                      std::string_view lower_query) {
  std::vector<CompletionItem> items;
  for (const auto& b : bots) {
    // The match may fall anywhere in the name: "bot" finds "Deploy Bot". An empty query matches
    // every bot.
    if (lower_case(b.name).find(lower_query) == std::string::npos) continue;
    CompletionItem item;
    item.target = MentionTarget{MentionType::bot, b.id};
    item.label = b.name;
    item.detail = "App";
    item.insert = "<@" + common::to_string(b.id) + ">";
    items.push_back(std::move(item));
  }
  // Sorting before the cut keeps the first 20 by name rather than the first 20 received. The
  // comparison is case-sensitive, so "Zed" comes before "alpha".
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& l, const auto& r) { return l.label < r.label; });
  if (items.size() > max_bot_items) items.resize(max_bot_items);
  return items;
}

asio::awaitable<common::Result<std::vector<CompletionItem>, CoreError>> complete_with_server(
    std::shared_ptr<manager::Manager> manager, Uuid account, Uuid channel, std::string prefix) {
  auto ex = co_await asio::this_coro::executor;
  // The bots are fetched while the people are looked up; both end within their deadlines.
  auto [tx, rx] = runtime::make_oneshot<std::vector<CompletionItem>>();
  // The spawned coroutine holds its own copies of the arguments and a share of the manager, so it
  // does not depend on this frame. It shares the caller's executor, and the two lookups take turns
  // whenever one waits.
  asio::co_spawn(
      ex,
      [manager, account, channel, prefix,
       sender = std::move(tx)]() mutable -> asio::awaitable<void> {
        auto bots_task = channel_bots(manager, account, channel, prefix);
        auto bots = co_await std::move(bots_task);
        sender.send(std::move(bots));
      },
      asio::detached);
  auto people_task = people_and_channels(manager, account, channel, prefix);
  auto people = co_await std::move(people_task);
  auto bots = co_await rx.receive();
  // An error from the people lookup is returned only here, after the bots have been received;
  // their list is then dropped.
  CO_TRY(auto items, std::move(people));
  if (bots)
    items.insert(items.end(), std::make_move_iterator(bots->begin()),
                 std::make_move_iterator(bots->end()));
  co_return items;
}

// Returns an empty result, not an error, when the text is blank or when a "from" or "in" filter
// matches nothing known locally.
asio::awaitable<common::Result<ServerSearchResult, CoreError>> search_server(
    std::shared_ptr<manager::Manager> manager, Uuid account, std::string query_text) {
  const auto now = manager->core_runtime().clock->wall_now();
  const SearchQuery query = parse_search_query(query_text, now, manager->utc_offset_minutes());
  ServerSearchResult view;
  if (model::trim_white_space(query.text).empty()) co_return view;

  CO_TRY(auto copy, copy_account(*manager, account));
  // Built on `copy`, which must outlive it: labels and the render context are still taken from it
  // after the server has answered.
  const SearchAccount lookups = search_account(copy.state, account, *copy.store, now);

  rest::SearchQuery request;
  request.text = query.text;
  if (!query.from.empty()) {
    const std::string& who = query.from.front();
    // Only the first "from" is used. The store proposes up to 20 candidates, and the first whose
    // name or email fits the prefix becomes the sender.
    CO_TRY(auto users, copy.store->search_users(who, directory_search_limit));
    for (const auto& u : users) {
      if (name_matches_prefix(u.display_name, u.email, who)) {
        request.from = u.id;
        break;
      }
    }
    // Sending the request without the sender would widen the search to everyone, so an unresolved
    // name ends it here. The channel filter below follows the same rule.
    if (!request.from) co_return view;
  }
  if (!query.in.empty()) {
    const std::string& where = query.in.front();
    // Only the first "in" is used; it may be the channel's exact name, its id as text, or its
    // lower-cased label. The first channel that fits is taken.
    for (const auto& [id, channel] : copy.state.channels) {
      if ((channel.name && *channel.name == where) || common::to_string(id) == where ||
          lower_case(lookups.label_of(id)) == where) {
        request.channel = id;
        break;
      }
    }
    if (!request.channel) co_return view;
  }
  request.after = query.after;
  request.before = query.before;

  CO_TRY(auto session, manager->rest_client(account));
  auto results_task = rest::search_server(session, request);
  CO_TRY(auto results, co_await std::move(results_task));
  // The server's hits are filtered again by the parsed query, so the list can be shorter than the
  // page the server sent.
  retain_matching_hits(results.hits, query);

  std::vector<Uuid> ids;
  std::vector<model::Message> messages;
  messages.reserve(results.hits.size());
  for (auto& hit : results.hits) {
    message_user_ids(hit.message, ids);
    messages.push_back(std::move(hit.message));
  }
  // unique removes only neighbouring duplicates, so the ids are sorted first: B, A, B becomes A,
  // B, and each person is looked up once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  RenderContext context = lookups.build_context(ids);
  CO_TRY(auto stored, copy.store->users(ids));
  // A stored user replaces an entry the context already has for that id.
  for (auto& u : stored) context.users.insert_or_assign(u.id, std::move(u));
  view.hits = build_search_hits(messages, context, lookups.label_of, account, query.text);
  // Comes from the server's cursor, not from the hits kept, so it can be true even when the filter
  // above left few or none.
  view.has_more = results.next_cursor.has_value();
  co_return view;
}

}  // namespace tressavo::core::views
