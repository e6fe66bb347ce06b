/*
 * Assembles the detail view of one channel from an account state that is held for reading or
 * copied by the caller. The channel record gives the counters and flags, a render context resolves
 * the members, and the signed-in user's role together with the channel kind decides the
 * permissions. Nothing is read from a store, so names come from what the state holds. An unknown
 * channel ends the build before anything else is read.
 */
#include "tressavo/core/views/channel_detail.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "tressavo/core/views/context_source.hpp"
#include "tressavo/core/views/state_views.hpp"

namespace tressavo::core::views {

namespace {

// An empty role equals neither value, so a missing own user record gives false.
bool is_owner_or_admin(std::optional<model::Role> role) {
  return role == model::Role::owner || role == model::Role::admin;
}

}  // namespace

common::Result<ChannelDetailView, model::CoreError> channel_detail_view(
    const engine::RuntimeStateData& state, const Uuid& account_id, const Uuid& channel_id,
    Timestamp now) {
  const auto found = state.channels.find(channel_id);
  if (found == state.channels.end())
    return std::unexpected(model::CoreError::invalid("unknown channel"));
  const store::ChannelRecord& c = found->second;

  // Without the own user record nobody is skipped and the role matches no rule below.
  const std::optional<Uuid> me =
      state.me ? std::optional<Uuid>(state.me->user.id) : std::optional<Uuid>();
  const std::optional<model::Role> my_role =
      state.me ? std::optional<model::Role>(state.me->user.role) : std::optional<model::Role>();
  std::vector<Uuid> listed;
  listed.reserve(c.members.size());
  for (const Uuid& id : c.members)
    if (id != me) listed.push_back(id);

  // Built from the full member list, own user included, although the rows below leave that user
  // out.
  const RenderContext context = build_render_context(state, &c, c.members, now);

  ChannelDetailView v;
  v.account_id = account_id;
  v.channel_id = channel_id;
  v.last_seq = c.last_seq;
  // Capped so that the read mark cannot pass the channel's end: local 12 with last_seq 10 gives
  // 10.
  v.read_through_seq = std::min(c.seqs.local, c.last_seq);
  v.last_read_seq = c.last_read_seq;
  v.kind = c.kind;
  ContextSource labels;
  if (state.me) labels.own = &state.me->user;
  labels.find_user = [&state](const Uuid& id) -> const model::User* {
    auto u = state.users.find(id);
    return u == state.users.end() ? nullptr : &u->second;
  };
  v.label = channel_label(c, labels);
  v.topic = c.topic;
  v.member_count = c.member_count;
  v.has_guests = c.has_guests;
  v.guest_project = c.guest_project;
  v.notify = c.notify;
  v.muted = c.muted;
  v.archived = c.archived;
  v.role = c.role;
  v.pinned_count = c.pinned_count;

  v.members.reserve(listed.size());
  for (const Uuid& id : listed) {
    v.members.push_back(resolve_author(context, id, model::AuthorKind::user, std::nullopt));
    // A member without a stored presence gets no entry, so `presence` can be shorter than
    // `members` and must not be matched to it by index.
    if (auto p = state.presences.find(id); p != state.presences.end())
      v.presence.push_back(presence_snapshot(p->second, now));
  }

  const bool guest = my_role == model::Role::guest;
  const bool conversation = c.kind == model::ChannelKind::dm || c.kind == model::ChannelKind::group;
  v.can_create_project = is_owner_or_admin(my_role) && c.kind == model::ChannelKind::group;
  // Guests and conversations are ruled out first; after that either an account-wide owner or admin
  // role or the manager role in this channel is enough.
  v.can_manage = !guest && !conversation &&
                 (is_owner_or_admin(my_role) || c.role == model::ChannelRole::manager);
  v.can_ring = !guest && conversation && !c.guest_project;
  return v;
}

}  // namespace tressavo::core::views
