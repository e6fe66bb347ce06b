/*
 * Adapts an account's engine state to the inputs of the view builders: render context, sidebar,
 * search and completion. The sources filled here borrow from the state through pointers, views and
 * callbacks, so the state has to stay locked or be a private copy while they are in use. The
 * render context and sidebar builds finish inside the read callback and hand back results that
 * outlive the lock. Search and completion inputs keep borrowing after they are returned, which
 * leaves the lifetime to the caller.
 */
#include "tressavo/core/views/state_views.hpp"

#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/core/views/context_source.hpp"

namespace tressavo::core::views {

namespace {

// Returns a pointer into the map, or null for a missing id; it is good only as long as the map's
// entry is.
template <class Map>
auto find_in(const Map& map, const Uuid& id) -> const typename Map::mapped_type* {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

// The pointers refer to records inside `state.channels`, so the list must not outlive the state,
// and its order is the map's iteration order.
std::vector<const store::ChannelRecord*> channel_list(const engine::RuntimeStateData& state) {
  std::vector<const store::ChannelRecord*> list;
  list.reserve(state.channels.size());
  for (const auto& [id, record] : state.channels) list.push_back(&record);
  return list;
}

}  // namespace

RenderContext build_render_context(const engine::RuntimeStateData& state,
                                   const store::ChannelRecord* channel,
                                   std::span<const Uuid> user_ids, Timestamp now) {
  // Views into the state for the pure builder; only the small key lists are converted.
  std::vector<MessageKey> saved;
  saved.reserve(state.saved.size());
  for (const store::SavedEntry& s : state.saved) saved.push_back({s.channel, s.seq});
  std::vector<ThreadMark> threads;
  threads.reserve(state.threads.size());
  for (const store::ThreadState& t : state.threads)
    threads.push_back({t.channel, t.root, t.last_read, t.last_reply});
  // Declared outside the branch because the callback below hands out its address while the context
  // is built.
  std::vector<ChannelBot> bots;
  const std::vector<engine::ChannelBot>* channel_bots =
      channel ? find_in(state.channel_bots, channel->id) : nullptr;
  if (channel_bots) {
    bots.reserve(channel_bots->size());
    for (const engine::ChannelBot& b : *channel_bots) bots.push_back({b.id, b.name});
  }
  const std::vector<const store::ChannelRecord*> channels = channel_list(state);

  ContextSource source;
  if (state.me) {
    source.own = &state.me->user;
    source.keywords = state.me->prefs.keywords;
  }
  source.edit_window_seconds = state.edit_window_seconds;
  source.find_user = [&](const Uuid& id) { return find_in(state.users, id); };
  // The id is ignored: only the bots of the `channel` argument are known here. Null means that no
  // channel was given or the state has no bot entry for it, which differs from an entry with an
  // empty list.
  source.channel_bots = [&](const Uuid&) { return channel_bots ? &bots : nullptr; };
  source.channels = channels;
  source.saved = saved;
  source.threads = threads;
  source.groups = state.groups;
  source.avatar = [&](const Uuid& id) { return find_in(state.avatars, id); };
  source.now = now;
  // The key lists and callbacks above refer to locals, so the builder has to be done with `source`
  // when it returns.
  return build_render_context(source, channel, user_ids);
}

RenderContext build_render_context_locked(const engine::RuntimeState& state,
                                          const std::optional<Uuid>& channel,
                                          std::span<const Uuid> user_ids, Timestamp now) {
  return state.with_read([&](const engine::RuntimeStateData& data) {
    // An id the state lacks is treated like no channel at all: the context is built without a
    // record and no error is raised.
    const store::ChannelRecord* record = channel ? find_in(data.channels, *channel) : nullptr;
    return build_render_context(data, record, user_ids, now);
  });
}

common::Result<void, model::CoreError> check_live_guest(const engine::RuntimeStateData& state,
                                                        const Uuid& guest_user) {
  // The test for `state.me` comes before the reads through it, so a state without an own user
  // record fails here instead of being dereferenced.
  if (state.connection != engine::ConnectionState::Online || !state.me ||
      state.me->user.id != guest_user || state.me->user.role != model::Role::guest)
    return std::unexpected(model::CoreError::SignInRequired{});
  return {};
}

common::Result<Sidebar, model::CoreError> build_sidebar(const engine::RuntimeState& state,
                                                        const SidebarAccount& account) {
  // The whole sidebar is built inside the callback because `source` points into `data`. The return
  // type is spelled out since the lambda returns both an error and a sidebar.
  auto built = state.with_read(
      [&](const engine::RuntimeStateData& data) -> common::Result<Sidebar, model::CoreError> {
        // Leaves only the lambda on failure; the error then travels out through `built`.
        if (account.guest_user) TRY_VOID(check_live_guest(data, *account.guest_user));
        const std::vector<const store::ChannelRecord*> channels = channel_list(data);
        SidebarSource source;
        source.account_id = account.account_id;
        source.channels = channels;
        if (data.me) {
          source.own = OwnUser{data.me->user.id, data.me->user.display_name};
          source.company_name = data.me->company.name;
        }
        source.saved_messages = data.saved.size();
        source.selected = data.open_channel;
        source.find_user = [&](const Uuid& id) { return find_in(data.users, id); };
        // A user without a stored presence gives none, which is kept apart from a stored presence
        // evaluated at `account.now`.
        source.presence = [&](const Uuid& id) -> std::optional<PresenceView> {
          const core::protocol::Presence* p = find_in(data.presences, id);
          if (!p) return std::nullopt;
          return presence_snapshot(*p, account.now);
        };
        // Calls the overload that takes a SidebarSource, not this function again.
        return views::build_sidebar(source);
      });
  // Skipped after a failed guest check, when there is no sidebar to write to.
  if (built) built->next_event = account.next_event;
  return built;
}

SearchAccount search_account(const engine::RuntimeStateData& state, const Uuid& account_id,
                             store::Store& store, Timestamp now) {
  SearchAccount account;
  account.account_id = account_id;
  account.store = &store;
  // Labels come from the state's own label rule, which reads its users and user record.
  ContextSource labels;
  if (state.me) labels.own = &state.me->user;
  labels.find_user = [&state](const Uuid& id) { return find_in(state.users, id); };
  // `labels` is captured by value because the local is gone when the callback runs; its pointers
  // still lead into `state`, which has to remain in place.
  account.find_channel = [&state, labels](const Uuid& id) -> std::optional<ChannelMatchInfo> {
    const store::ChannelRecord* c = find_in(state.channels, id);
    if (!c) return std::nullopt;
    // The name is a view into the record, not a copy. The flag after it tells an unnamed channel
    // from one whose name is an empty string, as both give an empty view.
    return ChannelMatchInfo{c->name ? std::string_view(*c->name) : std::string_view(),
                            c->name.has_value(), channel_label(*c, labels)};
  };
  account.label_of = [&state, labels](const Uuid& id) {
    const store::ChannelRecord* c = find_in(state.channels, id);
    return c ? channel_label(*c, labels) : std::string();
  };
  // Search results are not tied to one channel, so no record is passed and the context has no
  // channel bots. `now` is captured by value, which gives each context of one search the same
  // time.
  account.build_context = [&state, now](std::span<const Uuid> ids) {
    return build_render_context(state, nullptr, ids, now);
  };
  return account;
}

std::unique_ptr<CompletionInput> completion_source(const engine::RuntimeStateData& state,
                                                   store::Store& store) {
  auto input = std::make_unique<CompletionInput>();
  // Filled before `source.channels` is set from it, and not to be changed afterwards, since the
  // source relies on this list.
  input->channels = channel_list(state);
  input->source.channels = input->channels;
  input->source.groups = state.groups;
  input->source.store = &store;
  return input;
}

engine::RuntimeStateData clone_account_state(const engine::RuntimeState& state) {
  // The lambda returns by value, so the copy is complete before the lock is released. Its cost
  // grows with the size of the state.
  return state.with_read([](const engine::RuntimeStateData& data) { return data; });
}

}  // namespace tressavo::core::views
