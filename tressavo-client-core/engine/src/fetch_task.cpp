/*
 * Carries out fetch requests against the server and turns each answer or error into an outcome,
 * without touching the engine's state. The spawner starts a detached coroutine per request, which
 * waits for a permit, makes the REST calls that fit the request's kind and sends the result back
 * with the generation it was given. Lists that come in pages are gathered up to a cap, and
 * addresses of avatars and logos are first reduced to a path on the account's server. Tasks from
 * one spawner share the permits and the result channel, and a permit is kept until its result is
 * handed over, so a slow receiver holds back further fetches.
 */
#include "tressavo/core/engine/fetch_task.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <span>

#include "tressavo/common/result.hpp"
#include "tressavo/core/rest/reads.hpp"
#include "velmora/account/http_url.hpp"
#include "velmora/account/service_url.hpp"

#if defined(__GNUC__) && !defined(__clang__)
// See pipeline.hpp: g++ 12 reports a new/delete mismatch in Asio's coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tressavo::core::engine {

namespace {

namespace asio = boost::asio;
using R = FetchRequest;
using O = FetchOutcome;

constexpr std::size_t channels_per_call = 100;
constexpr std::uint32_t message_page_size = 50;
constexpr std::size_t saved_cap = 1000;
constexpr std::size_t threads_cap = 1000;
constexpr std::size_t directory_cap = 20000;
constexpr std::size_t avatar_cap = 65'536;
constexpr std::size_t logo_cap = 131'072;
constexpr std::size_t picture_cap = 524'288;

O failed(model::CoreError e) { return O{O::Failed{std::move(e)}}; }

// Turns a REST result into an outcome: an error becomes Failed, and a value is moved into `make`,
// which wraps it in the fitting kind.
template <class T, class F>
O outcome(rest::RestResult<T> r, F&& make) {
  if (!r) return failed(std::move(r).error());
  return make(std::move(*r));
}

template <class Item>
struct Gathered {
  std::vector<Item> items;
  // Still set after gathering when the cap ended it and the server had more to give; empty when
  // the list is complete.
  std::optional<std::string> next_cursor;
};

// Pages until the server gives no cursor or `cap` entries are gathered; an error on any page
// discards the pages before it.
template <class Page, class Item>
asio::awaitable<rest::RestResult<Gathered<Item>>> gather(
    const rest::RestSession& session,
    rest::RestTask<Page> (*get)(const rest::RestSession&, rest::ApiPath),
    rest::ApiPath (*path)(std::optional<std::string_view>), std::vector<Item> Page::*entries,
    std::size_t cap) {
  Gathered<Item> all;
  for (;;) {
    // The view points into all.next_cursor, so that string must stay unchanged until the page has
    // arrived; it is replaced only after the entries were taken over.
    const auto cursor = all.next_cursor ? std::optional<std::string_view>(*all.next_cursor)
                                        : std::optional<std::string_view>();
    auto page = co_await get(session, path(cursor));
    CO_TRY_VOID(page);
    // The member pointer lets one loop serve page types whose lists have different names, such as
    // `items`, `threads` and `users`.
    auto& list = (*page).*entries;
    all.items.insert(all.items.end(), std::make_move_iterator(list.begin()),
                     std::make_move_iterator(list.end()));
    all.next_cursor = std::move(page->next_cursor);
    // The cap is tested after a whole page was added, so the list can run past it: with a cap of
    // 1000 and pages of 300, gathering ends at 1200.
    if (!all.next_cursor || all.items.size() >= cap) break;
  }
  co_return all;
}

// The scheme counts too: the same host reached with and without TLS is two origins.
bool same_origin(const velmora::account::HttpUrl& a, const velmora::account::HttpUrl& b) {
  return a.tls == b.tls && a.host == b.host && a.port == b.port;
}

asio::awaitable<O> image(const rest::RestSession& session, std::string address, std::size_t cap) {
  auto picture = co_await rest::fetch_picture(session, std::move(address), cap);
  if (!picture) co_return failed(std::move(picture).error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(picture->bytes.data());
  co_return O{O::Image{std::move(picture->content_type),
                       std::vector<std::uint8_t>(bytes, bytes + picture->bytes.size())}};
}

// Takes its arguments by reference, so the caller must keep both alive until the coroutine has
// finished. The kinds are tried in turn and Picture is what remains; a new kind without a branch
// would make the std::get at the end throw.
asio::awaitable<O> perform(const rest::RestSession& s, const FetchRequest& request) {
  if (std::holds_alternative<R::Me>(request.value)) {
    co_return outcome(co_await rest::get_me(s),
                      [](model::Me me) { return O{O::Me{std::move(me)}}; });
  }
  if (const auto* r = std::get_if<R::Channels>(&request.value)) {
    // No ids means the user's whole channel list, which takes a single call.
    if (r->ids.empty()) {
      co_return outcome(co_await rest::get_my_channels(s), [](model::MyChannelList l) {
        return O{O::Channels{std::move(l.channels)}};
      });
    }
    std::vector<model::MyChannel> all;
    // Ids are sent in runs: 250 of them become calls with 100, 100 and 50. The min keeps the last
    // run from reaching past the end of the list.
    for (std::size_t at = 0; at < r->ids.size(); at += channels_per_call) {
      const auto run = std::span<const Uuid>(r->ids).subspan(
          at, std::min(channels_per_call, r->ids.size() - at));
      auto list = co_await rest::get_my_channels(s, run);
      // A failed run fails the whole request, and the channels of the runs before it are dropped.
      if (!list) co_return failed(std::move(list).error());
      all.insert(all.end(), std::make_move_iterator(list->channels.begin()),
                 std::make_move_iterator(list->channels.end()));
    }
    co_return O{O::Channels{std::move(all)}};
  }
  if (const auto* r = std::get_if<R::Channel>(&request.value)) {
    // A channel the user is no longer in has no membership: nothing to merge.
    co_return outcome(co_await rest::get_channel_view(s, r->id), [](model::ChannelView v) {
      std::vector<model::MyChannel> one;
      if (v.membership) one.push_back({std::move(v.channel), std::move(*v.membership)});
      return O{O::Channels{std::move(one)}};
    });
  }
  if (const auto* r = std::get_if<R::Latest>(&request.value)) {
    co_return outcome(co_await rest::get_message_page(s, r->channel, message_page_size, {}, {}),
                      [](model::MessagePage p) { return O{O::Messages{std::move(p)}}; });
  }
  if (const auto* r = std::get_if<R::Before>(&request.value)) {
    co_return outcome(
        co_await rest::get_message_page(s, r->channel, message_page_size, r->before, {}),
        [](model::MessagePage p) { return O{O::Messages{std::move(p)}}; });
  }
  if (const auto* r = std::get_if<R::Thread>(&request.value)) {
    co_return outcome(co_await rest::get_thread_page(s, r->channel, r->root),
                      [](model::ThreadPage p) { return O{O::Thread{std::move(p)}}; });
  }
  if (const auto* r = std::get_if<R::User>(&request.value)) {
    co_return outcome(co_await rest::get_user(s, r->id),
                      [](model::User u) { return O{O::User{std::move(u)}}; });
  }
  if (std::holds_alternative<R::Saved>(request.value)) {
    auto all = co_await gather(s, &rest::get_saved_page, &rest::saved_page_path,
                               &model::SavedItemList::items, saved_cap);
    if (!all) co_return failed(std::move(all).error());
    co_return O{O::Saved{std::move(all->items), std::move(all->next_cursor)}};
  }
  if (std::holds_alternative<R::Threads>(request.value)) {
    auto all =
        co_await gather(s, &rest::get_followed_threads_page, &rest::followed_threads_page_path,
                        &model::FollowedThreadList::threads, threads_cap);
    if (!all) co_return failed(std::move(all).error());
    co_return O{O::Threads{std::move(all->items), std::move(all->next_cursor)}};
  }
  if (std::holds_alternative<R::Groups>(request.value)) {
    co_return outcome(co_await rest::get_user_groups(s),
                      [](model::UserGroupList l) { return O{O::Groups{std::move(l.groups)}}; });
  }
  if (std::holds_alternative<R::Directory>(request.value)) {
    auto all = co_await gather(s, &rest::get_users_page, &rest::users_page_path,
                               &model::UserList::users, directory_cap);
    if (!all) co_return failed(std::move(all).error());
    // Gathering may have gone past the cap by part of a page; here the list is cut back to it.
    if (all->items.size() > directory_cap) all->items.resize(directory_cap);
    co_return O{O::Directory{std::move(all->items), std::move(all->next_cursor)}};
  }
  if (const auto* r = std::get_if<R::Avatar>(&request.value)) {
    auto address = picture_address(s.base_url, r->url);
    if (!address) co_return failed(std::move(address).error());
    co_return co_await image(s, std::move(*address), avatar_cap);
  }
  if (const auto* r = std::get_if<R::Logo>(&request.value)) {
    auto address = picture_address(s.base_url, r->url);
    if (!address) co_return failed(std::move(address).error());
    co_return co_await image(s, std::move(*address), logo_cap);
  }
  const auto& picture = std::get<R::Picture>(request.value);
  // Only a path is accepted here; unlike for avatars and logos, a full URL is refused even if it
  // names the account's own server. The test for empty comes first because front() needs a
  // character.
  if (picture.url.empty() || picture.url.front() != '/') {
    co_return failed(model::CoreError::invalid("picture outside the media proxy"));
  }
  co_return co_await image(s, picture.url, picture_cap);
}

}  // namespace

// Gives the path to append to the session's base URL, or an error if the picture does not belong
// to that server. A full URL has to share the base's origin and lie below the base's own path.
common::Result<std::string, model::CoreError> picture_address(std::string_view base_url,
                                                             std::string_view url) {
  const auto outside = [] {
    return std::unexpected(model::CoreError::invalid("picture outside the account's server"));
  };
  // A path on the account's own server: it is appended to the base URL, so it stays there.
  if (!url.empty() && url.front() == '/') return std::string(url);
  auto base = velmora::account::parse_http_url(base_url);
  auto target = velmora::account::parse_http_url(url);
  if (!base || !target || !same_origin(*base, *target)) return outside();
  // Without TLS, only a loopback host is accepted.
  if (!target->tls && !velmora::account::is_loopback_host(target->host)) return outside();
  // The address is fetched as base URL + path: a base URL with a path of its own must lead it.
  std::string_view prefix = base->target;
  // Only the path of the base matters, so its query and trailing slashes go: "/app/?x=1" becomes
  // "/app", and a lone "/" becomes empty, which skips the prefix check.
  if (const auto q = prefix.find('?'); q != std::string_view::npos) prefix = prefix.substr(0, q);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  std::string_view path = target->target;
  if (!prefix.empty()) {
    // The prefix must end at a path boundary. With "/app", the path "/app/img/1.png" passes and
    // becomes "/img/1.png", while "/application/1.png" is refused. "/app" alone is refused too,
    // and the size test keeps the index after it in range.
    if (!path.starts_with(prefix) || path.size() == prefix.size() || path[prefix.size()] != '/') {
      return outside();
    }
    path.remove_prefix(prefix.size());
  }
  return std::string(path);
}

// Owns the session and the request in its own frame, because perform only refers to them. It takes
// no permit and sends nothing.
asio::awaitable<FetchOutcome> perform_fetch(rest::RestSession session, FetchRequest request) {
  co_return co_await perform(session, request);
}

asio::awaitable<void> run_fetch_task(rest::RestSession session, FetchRequest request,
                                     std::shared_ptr<runtime::AsyncSemaphore> permits,
                                     FetchResultSender results, std::uint64_t generation) {
  auto permit = co_await permits->acquire();
  // Without a permit the task ends quietly, and no result is sent for this request.
  if (!permit) co_return;
  FetchOutcome out = co_await perform(session, request);
  // The request may be moved only now, as perform was still reading it until it returned.
  FetchResult result{std::move(request), generation, std::move(out)};
  // The permit is held until the session task has room for the result; a receiver that is
  // gone hands it back, and it is dropped.
  (void)co_await results.send(std::move(result));
  permit->release();
}

// The callable keeps its own session, and each call works on a copy with the base URL given to it.
// A changed base URL therefore affects new fetches only, not those already running.
FetchSpawner make_fetch_spawner(asio::any_io_executor executor, rest::RestSession session,
                                std::shared_ptr<runtime::AsyncSemaphore> permits,
                                FetchResultSender results) {
  return [executor, session = std::move(session), permits = std::move(permits),
          results = std::move(results)](FetchRequest request, std::uint64_t generation,
                                        const std::string& base_url) {
    auto to = session;
    to.base_url = base_url;
    asio::co_spawn(executor,
                   run_fetch_task(std::move(to), std::move(request), permits, results, generation),
                   asio::detached);
  };
}

}  // namespace tressavo::core::engine
