/*
 * Gathers from one account's state what rendering looks up, and copies it into a context keyed by
 * id. The own identity is set first, because the steps for users, groups and avatars read it back.
 * Lookups whose callback is unset are skipped, leaving those maps empty.
 */
#include "tressavo/core/views/context_source.hpp"

#include <algorithm>

#include "tressavo/core/views/text.hpp"

namespace tressavo::core::views {

namespace {

std::optional<OwnUser> own_user(const ContextSource& state) {
  if (!state.own) return std::nullopt;
  return OwnUser{state.own->id, state.own->display_name};
}

}  // namespace

// Hands the record's name and members to the channel_label overload that works without a store
// record. Without a find_user callback each lookup yields null, so that overload must cope with
// unknown members.
std::string channel_label(const store::ChannelRecord& channel, const ContextSource& state) {
  return channel_label({channel.name, channel.members}, own_user(state), [&](const Uuid& id) {
    return state.find_user ? state.find_user(id) : nullptr;
  });
}

RenderContext build_render_context(const ContextSource& state, const store::ChannelRecord* channel,
                                   std::span<const Uuid> user_ids) {
  RenderContext c;
  if (state.own) {
    c.me = state.own->id;
    c.user_role = state.own->role;
  }
  c.now = state.now;
  if (channel) c.channel_role = channel->role;

  c.keywords.reserve(state.keywords.size());
  // Kept in lower case, so a comparison only holds against text lowered the same way.
  for (const std::string& k : state.keywords) c.keywords.push_back(lower_case(k));
  c.edit_window_seconds = state.edit_window_seconds;

  c.users.reserve(user_ids.size() + 1);
  c.avatars.reserve(user_ids.size() + 1);
  auto add_user = [&](const Uuid& id) {
    if (!state.find_user) return;
    if (const model::User* u = state.find_user(id)) c.users.insert_or_assign(id, *u);
  };
  for (const Uuid& id : user_ids) add_user(id);
  // The own user is added even if the caller's ids omit it; a repeated id just overwrites its
  // entry. Without an own user, the default id is looked up.
  add_user(c.me);

  if (channel && state.channel_bots) {
    if (const auto* bots = state.channel_bots(channel->id)) {
      c.participant_names.reserve(bots->size());
      for (const ChannelBot& b : *bots) c.participant_names.insert_or_assign(b.id, b.name);
    }
  }

  c.channel_labels.reserve(state.channels.size());
  state.channels.for_each([&](const store::ChannelRecord& ch) {
    c.channel_labels.insert_or_assign(ch.id, channel_label(ch, state));
  });

  c.saved.insert(state.saved.begin(), state.saved.end());
  // Strictly earlier: a thread read exactly up to its last reply is not unread.
  for (const ThreadMark& t : state.threads)
    if (t.last_read < t.last_reply) c.unread_threads.insert({t.channel, t.root});

  c.group_names.reserve(state.groups.size());
  for (const model::UserGroup& g : state.groups) {
    c.group_names.insert_or_assign(g.id, g.handle);
    if (std::find(g.members.begin(), g.members.end(), c.me) != g.members.end())
      c.my_groups.push_back(g.id);
  }

  auto add_avatar = [&](const Uuid& id) {
    if (!state.avatar) return;
    if (const std::string* url = state.avatar(id)) c.avatars.insert_or_assign(id, *url);
  };
  for (const Uuid& id : user_ids) add_avatar(id);
  add_avatar(c.me);
  return c;
}

}  // namespace tressavo::core::views
