#pragma once
// Everything name- and permission-related that building a view needs, as owned copies taken
// from one account's engine state, and the name resolution every view builder shares.
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tressavo/common/markdown.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/membership.hpp"
#include "tressavo/core/model/message.hpp"
#include "tressavo/core/model/user.hpp"

namespace tressavo::core::views {

using common::Timestamp;
using common::Uuid;

// A message (or thread root) by its channel and sequence number.
struct MessageKey {
  Uuid channel;
  std::uint64_t seq = 0;
  friend auto operator<=>(const MessageKey&, const MessageKey&) = default;
};

struct RenderContext {
  std::vector<Uuid> my_groups;        // groups listing the own user, in the account's order
  std::vector<std::string> keywords;  // notification keywords, lower-cased
  std::optional<std::uint32_t> edit_window_seconds;  // absent: no limit; 0: never
  std::unordered_map<Uuid, model::User> users;       // the users a view shows, plus the own user
  std::unordered_map<Uuid, std::string> participant_names;  // bots of the view's channel
  std::unordered_map<Uuid, std::string> channel_labels;
  std::unordered_map<Uuid, std::string> group_names;  // group handles
  std::set<MessageKey> saved;
  std::set<MessageKey> unread_threads;
  std::unordered_map<Uuid, std::string> avatars;          // data URLs by user id
  std::unordered_map<std::string, std::string> pictures;  // data URLs by picture URL
  Uuid me;                                                // all zero without a user record
  Timestamp now;
  std::optional<model::ChannelRole> channel_role;
  std::optional<model::Role> user_role;
};

// The author of a message as the page shows it.
struct Participant {
  Uuid id;
  std::string name;
  model::AuthorKind kind = model::AuthorKind::user;
  std::optional<std::string> avatar_url;
  bool is_me = false;
  bool guest = false;
  bool operator==(const Participant&) const = default;
};

// The first 8 characters of the id's lower-case text.
std::string short_id(const Uuid& id);

Participant resolve_author(const RenderContext& context, const Uuid& author_id,
                           model::AuthorKind kind, const std::optional<std::string>& carried_name);

// Display name, else the channel bot's name, else the short id.
std::string mention_user_name(const RenderContext& context, const Uuid& user_id);

void inline_text(std::span<const common::markdown::MarkdownInline> inlines,
                 const RenderContext& context, std::string& text);
void block_text(const common::markdown::MarkdownBlock& block, const RenderContext& context,
                std::string& text);

inline constexpr std::size_t preview_chars = 200;
// The plain text of a body, at most 200 characters (199 and "…" when cut).
std::string message_preview(std::string_view body, const RenderContext& context);
std::string message_preview(std::span<const common::markdown::MarkdownBlock> body,
                            const RenderContext& context);

// What `channel_label` reads of a channel and of the account.
struct LabelSource {
  const std::optional<std::string>& name;
  std::span<const Uuid> members;
};
struct OwnUser {
  Uuid id;
  std::string display_name;
};
// The channel's name; else the other members' names in byte order joined by ", "; else the
// own display name, or empty. `find_user` maps an id to a known user or nullptr.
template <class FindUser>
std::string channel_label(const LabelSource& channel, const std::optional<OwnUser>& own,
                          FindUser&& find_user);
std::string join_member_names(std::vector<std::string> names, const std::optional<OwnUser>& own);

// Appends the author, the mentioned users and the first 10 users of each reaction.
void message_user_ids(const model::Message& message, std::vector<Uuid>& ids);
// The same with the body's markup already parsed.
void message_user_ids(const model::Message& message,
                      std::span<const common::markdown::MarkdownBlock> body,
                      std::vector<Uuid>& ids);

template <class FindUser>
std::string channel_label(const LabelSource& channel, const std::optional<OwnUser>& own,
                          FindUser&& find_user) {
  if (channel.name) return *channel.name;
  std::vector<std::string> names;
  names.reserve(channel.members.size());
  for (const Uuid& member : channel.members) {
    if (own && member == own->id) continue;
    const model::User* user = find_user(member);
    names.push_back(user ? user->display_name : short_id(member));
  }
  return join_member_names(std::move(names), own);
}

}  // namespace tressavo::core::views
