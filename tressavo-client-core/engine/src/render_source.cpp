/*
 * Gathers what rendering needs from the shared state into one source record. The constructor
 * converts a few lists into members and points the record at them and at the state, with lookups
 * that run on demand. context() then builds a render context from that record for the given users,
 * so the state must stay alive and unchanged until then.
 */
#include "render_source.hpp"

namespace tressavo::core::engine {

namespace {

// Returns a pointer into the map, not a copy, or null when the id is absent.
template <class Map>
auto find_in(const Map& map, const common::Uuid& id) -> const typename Map::mapped_type* {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

EngineContextSource::EngineContextSource(const RuntimeStateData& state,
                                         const store::ChannelRecord* channel, common::Timestamp now)
    : channel_(channel) {
  saved_.reserve(state.saved.size());
  for (const store::SavedEntry& s : state.saved) saved_.push_back({s.channel, s.seq});
  threads_.reserve(state.threads.size());
  for (const store::ThreadState& t : state.threads)
    threads_.push_back({t.channel, t.root, t.last_read, t.last_reply});
  if (channel) {
    // A channel with an empty bot list still sets has_bots_, which keeps it distinct from one with
    // no entry.
    if (const auto* bots = find_in(state.channel_bots, channel->id)) {
      has_bots_ = true;
      bots_.reserve(bots->size());
      for (const ChannelBot& b : *bots) bots_.push_back({b.id, b.name});
    }
  }
  channels_.reserve(state.channels.size());
  for (const auto& [id, record] : state.channels) channels_.push_back(&record);

  if (state.me) {
    source_.own = &state.me->user;
    source_.keywords = state.me->prefs.keywords;
  }
  source_.edit_window_seconds = state.edit_window_seconds;
  source_.find_user = [&state](const common::Uuid& id) { return find_in(state.users, id); };
  // Captures this, so the object must stay at its address. The answer is the constructor channel's
  // list, whichever id is asked for.
  source_.channel_bots = [this](const common::Uuid&) { return has_bots_ ? &bots_ : nullptr; };
  source_.channels = channels_;
  source_.saved = saved_;
  source_.threads = threads_;
  source_.groups = state.groups;
  source_.avatar = [&state](const common::Uuid& id) { return find_in(state.avatars, id); };
  source_.now = now;
}

views::RenderContext EngineContextSource::context(std::span<const common::Uuid> user_ids) const {
  return views::build_render_context(source_, channel_, user_ids);
}

}  // namespace tressavo::core::engine
