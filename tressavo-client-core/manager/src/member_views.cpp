/*
 * Builds the rows of a channel's member list and asks an account's session to load avatar pictures
 * that the state lacks. Both jobs read the account's shared state inside with_live_account and
 * with_read, copy out what they need, and sort or send after those callbacks return. The page of
 * members comes from the caller, while the state supplies presences, already known users and the
 * channel's own count.
 */
#include "tressavo/core/manager/member_views.hpp"

#include <algorithm>
#include <tuple>

#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/state_views.hpp"
#include "tressavo/core/views/text.hpp"

namespace tressavo::core::manager {

using model::CoreError;

std::vector<common::Uuid> collect_member_ids(std::span<const model::ChannelMember> members) {
  std::vector<common::Uuid> ids;
  ids.reserve(members.size());
  for (const auto& m : members) ids.push_back(m.user);
  return ids;
}

// Best effort: the caller gets no error when the account is not live, has no runtime or its queue
// refuses the command.
void users_for_ids(Manager& manager, const common::Uuid& account,
                   std::span<const common::Uuid> user_ids) {
  using Pair = std::pair<common::Uuid, std::string>;
  std::vector<Pair> wanted;
  std::optional<engine::SessionMailbox::CommandSender> commands;
  auto looked = manager.with_live_account(account, [&](const Account& a) {
    if (a.runtime) commands = a.runtime->commands;
    a.state->with_read([&](const engine::RuntimeStateData& d) {
      for (const auto& id : user_ids) {
        auto user = d.users.find(id);
        if (user == d.users.end() || !user->second.avatar_url) continue;
        const std::string& url = *user->second.avatar_url;
        // A picture counts as held only if it was loaded from the user's current URL, so a changed
        // avatar is asked for again. A URL that has already failed is left out.
        if (auto held = d.avatar_urls.find(id); held != d.avatar_urls.end() && held->second == url)
          continue;
        if (d.failed_pictures.contains(url)) continue;
        wanted.emplace_back(id, url);
      }
    });
  });
  if (!looked || !commands) return;
  // std::unique drops equal neighbours only, so duplicates must first be sorted next to each
  // other: ids B, A, B become A, B.
  std::sort(wanted.begin(), wanted.end(), [](const Pair& x, const Pair& y) {
    return std::tie(x.first.bytes, x.second) < std::tie(y.first.bytes, y.second);
  });
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) return;
  engine::RuntimeCommand load{engine::RuntimeCommand::LoadAvatars{std::move(wanted)}};
  (void)commands->try_send(std::move(load));
}

common::Result<MemberListView, CoreError> member_views(Manager& manager,
                                                       const common::Uuid& account,
                                                       const common::Uuid& channel,
                                                       std::span<const common::Uuid> member_ids,
                                                       const model::ChannelMemberList& page) {
  const auto now = manager.core_runtime().clock->wall_now();
  auto built = manager.with_live_account(account, [&](const Account& a) {
    return a.state->with_read([&](const engine::RuntimeStateData& d) {
      MemberListView view;
      view.channel_id = channel;
      view.next_cursor = page.next_cursor;
      const auto record = d.channels.find(channel);
      const store::ChannelRecord* known = record == d.channels.end() ? nullptr : &record->second;
      // For a channel the state does not know, the count is just the size of this page.
      view.member_count =
          known ? known->member_count : static_cast<std::uint32_t>(page.members.size());
      auto context = views::build_render_context(d, known, member_ids, now);
      // The page's users replace those taken from the state, and this must happen before
      // resolve_author looks up names in the context below.
      for (const auto& u : page.users) context.users.insert_or_assign(u.id, u);
      view.members.reserve(page.members.size());
      for (const auto& m : page.members) {
        MemberView member;
        member.user = views::resolve_author(context, m.user, model::AuthorKind::user, std::nullopt);
        member.role = m.role;
        if (auto p = d.presences.find(m.user); p != d.presences.end())
          member.presence = views::presence_snapshot(p->second, now);
        view.members.push_back(std::move(member));
      }
      return view;
    });
  });
  MemberListView view = TRY(std::move(built));
  // Sort keys made once; the own user first, then names compared byte by byte in lower case.
  std::vector<std::pair<std::string, MemberView>> keyed;
  keyed.reserve(view.members.size());
  for (auto& m : view.members) keyed.emplace_back(views::lower_case(m.user.name), std::move(m));
  // The stable sort keeps the page's order for members whose lower-case names are equal.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
    if (x.second.user.is_me != y.second.user.is_me) return x.second.user.is_me;
    return x.first < y.first;
  });
  // The elements were moved from while the keys were made, so the list is emptied before it is
  // refilled in sorted order.
  view.members.clear();
  for (auto& [key, m] : keyed) view.members.push_back(std::move(m));
  return view;
}

}  // namespace tressavo::core::manager
