/*
 * Turns ids and parsed markdown into the plain text and author details that views show. Two
 * mutually layered walkers, one for blocks and one for inlines, append to a single string owned by
 * the caller, and the previews are cut from that string. Names come from the maps of the
 * RenderContext, and an id missing there is shown as a short id, so incomplete data shortens a
 * label instead of failing. The id collectors gather the users a message refers to, which is the
 * input needed to fill those maps before rendering.
 */
#include "tressavo/core/views/render_context.hpp"

#include <algorithm>

#include "tressavo/core/views/text.hpp"

namespace tressavo::core::views {

namespace md = common::markdown;

// The explicit length takes the first group of the 36-character form, up to its first hyphen, and
// means the buffer needs no terminating zero.
std::string short_id(const Uuid& id) {
  char text[36];
  common::format_uuid(id, text);
  return std::string(text, 8);
}

// The name is chosen in order: the name carried by a webhook or bot message, the fixed system
// name, the known user's display name, the short id. A webhook or bot without a carried name falls
// through to the last two, and a name carried by any other kind is ignored.
Participant resolve_author(const RenderContext& context, const Uuid& author_id,
                           model::AuthorKind kind, const std::optional<std::string>& carried_name) {
  using model::AuthorKind;
  Participant p;
  p.id = author_id;
  p.kind = kind;
  const auto found = context.users.find(author_id);
  const model::User* user = found == context.users.end() ? nullptr : &found->second;
  if ((kind == AuthorKind::webhook || kind == AuthorKind::bot) && carried_name) {
    p.name = *carried_name;
  } else if (kind == AuthorKind::system) {
    p.name = "velmora";
  } else {
    p.name = user ? user->display_name : short_id(author_id);
  }
  p.guest = user && user->role == model::Role::guest;
  if (auto a = context.avatars.find(author_id); a != context.avatars.end())
    p.avatar_url = a->second;
  // The kind is tested too, so a bot or webhook message posted under the own id is not shown as
  // one's own.
  p.is_me = kind == AuthorKind::user && author_id == context.me;
  return p;
}

// The full user records win over the participant names, which serve only ids without a record.
std::string mention_user_name(const RenderContext& context, const Uuid& user_id) {
  if (auto u = context.users.find(user_id); u != context.users.end()) return u->second.display_name;
  if (auto b = context.participant_names.find(user_id); b != context.participant_names.end())
    return b->second;
  return short_id(user_id);
}

namespace {

void label_or_short_id(const std::unordered_map<Uuid, std::string>& names, const Uuid& id,
                       std::string& text) {
  if (auto n = names.find(id); n != names.end())
    text += n->second;
  else
    text += short_id(id);
}

}  // namespace

// Appends without clearing, so callers can build up one string. Styling is dropped and its
// children are walked recursively: bold "hi" followed by a mention of Anna gives "hi @Anna".
void inline_text(std::span<const md::MarkdownInline> inlines, const RenderContext& context,
                 std::string& text) {
  for (const md::MarkdownInline& in : inlines) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, md::MarkdownInline::Text> ||
                        std::is_same_v<V, md::MarkdownInline::Code>) {
            text += v.text;
          } else if constexpr (std::is_same_v<V, md::MarkdownInline::LineBreak>) {
            // A space keeps the words on both sides of the break apart.
            text += ' ';
          } else if constexpr (std::is_same_v<V, md::MarkdownInline::Bold> ||
                               std::is_same_v<V, md::MarkdownInline::Italic> ||
                               std::is_same_v<V, md::MarkdownInline::Strike>) {
            inline_text(v.children, context, text);
          } else if constexpr (std::is_same_v<V, md::MarkdownInline::Link>) {
            // A label hides the address completely; the address is shown only when there is no
            // label.
            if (v.label)
              inline_text(*v.label, context, text);
            else
              text += v.url;
          } else if constexpr (std::is_same_v<V, md::MarkdownInline::UserMention>) {
            text += '@';
            text += mention_user_name(context, v.user_id);
          } else if constexpr (std::is_same_v<V, md::MarkdownInline::ChannelMention>) {
            text += '#';
            label_or_short_id(context.channel_labels, v.channel_id, text);
          } else if constexpr (std::is_same_v<V, md::MarkdownInline::GroupMention>) {
            text += '@';
            label_or_short_id(context.group_names, v.group_id, text);
          } else if constexpr (std::is_same_v<V, md::MarkdownInline::Here>) {
            text += "@here";
          } else {
            // Whatever inline kind is not named above ends here, so a new kind needs its own
            // branch or it will print as a channel-wide mention.
            text += "@channel";
          }
        },
        in.value);
  }
}

// A quote holds blocks and recurses into this function, while the items in the last branch hold
// inlines. Both put a space only between elements, so the result has no separator at either end.
void block_text(const md::MarkdownBlock& block, const RenderContext& context, std::string& text) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, md::MarkdownBlock::Paragraph>) {
          inline_text(v.inlines, context, text);
        } else if constexpr (std::is_same_v<V, md::MarkdownBlock::Code>) {
          text += v.text;
        } else if constexpr (std::is_same_v<V, md::MarkdownBlock::Quote>) {
          for (std::size_t k = 0; k < v.blocks.size(); ++k) {
            if (k > 0) text += ' ';
            block_text(v.blocks[k], context, text);
          }
        } else {
          for (std::size_t k = 0; k < v.items.size(); ++k) {
            if (k > 0) text += ' ';
            inline_text(v.items[k], context, text);
          }
        }
      },
      block.value);
}

std::string message_preview(std::string_view body, const RenderContext& context) {
  return message_preview(md::parse_markdown(body), context);
}

// A text of exactly preview_chars characters is returned whole. One character more gives
// preview_chars - 1 characters plus the ellipsis, so the result stays within the limit.
std::string message_preview(std::span<const md::MarkdownBlock> doc, const RenderContext& context) {
  std::string text;
  for (std::size_t k = 0; k < doc.size(); ++k) {
    if (k > 0) text += ' ';
    block_text(doc[k], context, text);
    // Later blocks cannot change a preview that is already too long. The test must be strict: at
    // exactly the limit, the next block still decides whether an ellipsis is needed.
    if (count_chars(text) > preview_chars) break;
  }
  if (count_chars(text) <= preview_chars) return text;
  std::string preview;
  take_chars(preview, text, preview_chars - 1);
  preview += "\u2026";
  return preview;
}

// The list is taken by value because it is sorted here. The order is by bytes, so "Zoe" comes
// before "anna". With no names, the own user's name is the label.
std::string join_member_names(std::vector<std::string> names, const std::optional<OwnUser>& own) {
  if (names.empty()) return own ? own->display_name : std::string();
  std::sort(names.begin(), names.end());
  std::string label;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) label += ", ";
    label += names[k];
  }
  return label;
}

void message_user_ids(const model::Message& message, std::vector<Uuid>& ids) {
  message_user_ids(message, md::parse_markdown(message.body), ids);
}

// Ids are appended in the order author, mentions, reactions, and may repeat, for instance when the
// author also reacted.
void message_user_ids(const model::Message& message, std::span<const md::MarkdownBlock> body,
                      std::vector<Uuid>& ids) {
  ids.push_back(message.author_id);
  const md::MentionSet mentions = md::collect_mentions(body);
  ids.insert(ids.end(), mentions.user_ids.begin(), mentions.user_ids.end());
  for (const model::ReactionSummary& r : message.reactions) {
    // Ten users per reaction at most are collected, which bounds the list for a popular reaction;
    // the minimum also keeps the end iterator inside a shorter list.
    const std::size_t n = std::min<std::size_t>(r.users.size(), 10);
    ids.insert(ids.end(), r.users.begin(), r.users.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

}  // namespace tressavo::core::views
