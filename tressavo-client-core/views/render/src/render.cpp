/*
 * Builds the display form of messages: parsed markdown becomes trees of rendered blocks and
 * inlines, attachments become cards, and both are gathered in a MessageView with author, reactions
 * and permissions. A body is parsed once and passed along as a span of blocks, which
 * render_message uses for the blocks and for the mention check alike. Names, pictures, group
 * membership and the current time are read from a const RenderContext, so the functions here
 * change no shared state. Card text takes the same markdown path as the body. Outbox entries go
 * through a shorter route that yields a MessageView too.
 */
#include "tressavo/core/views/render.hpp"

#include <algorithm>

#include "overload.hpp"
#include "tressavo/core/highlight/code_block.hpp"
#include "tressavo/core/views/text.hpp"

namespace tressavo::core::views {

namespace md = common::markdown;
using model::Attachment;
using model::Message;

namespace {

// Maps one parsed inline to its rendered counterpart. Bold, italic, strike and labelled links call
// render_inlines on their children, which calls back here, so recursion follows the nesting of the
// markup. Each lambda returns RenderedInline because std::visit needs one common result type.
RenderedInline render_inline(const md::MarkdownInline& in, const RenderContext& context) {
  using MI = md::MarkdownInline;
  using RI = RenderedInline;
  return std::visit(
      Overload{
          [](const MI::Text& v) { return RI{RI::Text{std::string(v.text)}}; },
          [](const MI::LineBreak&) { return RI{RI::LineBreak{}}; },
          [&](const MI::Bold& v) { return RI{RI::Bold{render_inlines(v.children, context)}}; },
          [&](const MI::Italic& v) { return RI{RI::Italic{render_inlines(v.children, context)}}; },
          [&](const MI::Strike& v) { return RI{RI::Strike{render_inlines(v.children, context)}}; },
          [](const MI::Code& v) { return RI{RI::Code{std::string(v.text)}}; },
          [&](const MI::Link& v) {
            RI::Link link{std::string(v.url), {}};
            // A link with no label shows its own address as its text, so the rendered link still
            // has one child to display.
            if (v.label)
              link.children = render_inlines(*v.label, context);
            else
              link.children.push_back(RI{RI::Text{link.url}});
            return RI{std::move(link)};
          },
          [&](const MI::UserMention& v) {
            // The mention itself carries only an id. An id found in participant_names is tagged as
            // a bot, any other as a user; the display name is looked up separately by
            // mention_user_name.
            const bool bot = context.participant_names.contains(v.user_id);
            return RI{RI::Mention{{bot ? MentionType::bot : MentionType::user, v.user_id},
                                  mention_user_name(context, v.user_id),
                                  v.user_id == context.me}};
          },
          [&](const MI::ChannelMention& v) {
            // A channel absent from the context is shown by a shortened id, so the mention still
            // renders when its label isn't loaded.
            auto label = context.channel_labels.find(v.channel_id);
            return RI{RI::Mention{
                {MentionType::channel, v.channel_id},
                label == context.channel_labels.end() ? short_id(v.channel_id) : label->second,
                false}};
          },
          [&](const MI::GroupMention& v) {
            auto name = context.group_names.find(v.group_id);
            // The last field of a mention tells whether it is aimed at the current user. For a
            // group that means membership, taken from my_groups, and does not depend on whether
            // the group's name is known.
            const bool mine = std::find(context.my_groups.begin(), context.my_groups.end(),
                                        v.group_id) != context.my_groups.end();
            return RI{
                RI::Mention{{MentionType::group, v.group_id},
                            name == context.group_names.end() ? short_id(v.group_id) : name->second,
                            mine}};
          },
          [](const MI::Here&) {
            // Here and everyone address the reader by definition, so the flag is fixed to true and
            // the id stays empty.
            return RI{RI::Mention{{MentionType::here, {}}, "here", true}};
          },
          [](const MI::Everyone&) {
            // The shown name is channel, although the mention type is everyone.
            return RI{RI::Mention{{MentionType::everyone, {}}, "channel", true}};
          },
      },
      in.value);
}

// Looks the address up in the context and fetches nothing itself. An address with no entry gives
// nullopt, and the view is then built without a picture.
std::optional<std::string> picture(const RenderContext& context, const std::string& url) {
  if (auto p = context.pictures.find(url); p != context.pictures.end()) return p->second;
  return std::nullopt;
}

CardImageView render_image(const model::CardImage& image, const RenderContext& context) {
  return {picture(context, image.src), image.alt};
}

// The block id belongs to the enclosing card block, not to the button, so the caller has to pass
// it in.
CardButtonView render_button(const model::CardButton& b,
                             const std::optional<std::string>& block_id) {
  return {b.text, b.style, b.url, b.action_id, b.value, block_id};
}

BlockList render_markup(std::string_view text, const RenderContext& context) {
  return render_blocks(md::parse_markdown(text), context);
}

// Converts one card block. Text, fields and context are parsed as markdown, while a header stays a
// plain string. An unknown block type gives nullopt, which render_cards uses to skip it.
std::optional<CardBlockView> render_card_block(const model::CardBlock& block,
                                               const RenderContext& context) {
  using B = model::CardBlock;
  using V = CardBlockView;
  return std::visit(
      Overload{
          [](const B::Header& v) -> std::optional<V> { return V{V::Header{v.text}}; },
          [&](const B::Text& v) -> std::optional<V> {
            V::Text text{render_markup(v.text, context), std::nullopt, std::nullopt};
            if (v.image) text.image = render_image(*v.image, context);
            if (v.button) text.button = render_button(*v.button, v.block_id);
            return V{std::move(text)};
          },
          [&](const B::Fields& v) -> std::optional<V> {
            V::Fields fields;
            fields.fields.reserve(v.fields.size());
            for (const model::CardField& f : v.fields)
              fields.fields.push_back({f.title, render_markup(f.text, context), f.wide});
            return V{std::move(fields)};
          },
          [&](const B::Image& v) -> std::optional<V> {
            return V{V::Image{render_image(v.image, context), v.title}};
          },
          [&](const B::Context& v) -> std::optional<V> {
            return V{V::Context{render_markup(v.text, context), v.time}};
          },
          [](const B::Divider&) -> std::optional<V> { return V{V::Divider{}}; },
          [](const B::Actions& v) -> std::optional<V> {
            V::Actions actions;
            actions.buttons.reserve(v.buttons.size());
            for (const model::CardButton& b : v.buttons)
              actions.buttons.push_back(render_button(b, v.block_id));
            return V{std::move(actions)};
          },
          [](const B::Unknown&) -> std::optional<V> { return std::nullopt; },
      },
      block.value);
}

// True as soon as one attachment is a MessageCard, even if that card has no buttons.
// render_message uses this to decide whether card text must be searched for mentions.
bool has_interactive_card(const Message& message) {
  return std::any_of(
      message.attachments.begin(), message.attachments.end(),
      [](const Attachment& a) { return std::holds_alternative<model::MessageCard>(a.value); });
}

// Finds keyword as a whole word: a hit counts only if no alphanumeric character touches either
// end. For "art" in "start art", the hit at 2 follows a "t" and is rejected, the search resumes at
// 3, and the hit at 6 follows a space and ends the text, so the result is true. The comparison is
// exact, so both arguments must already be in the same case.
bool keyword_matches(std::string_view text, std::string_view keyword) {
  for (std::size_t at = text.find(keyword); at != std::string_view::npos;
       at = text.find(keyword, at + 1)) {
    const std::size_t after = at + keyword.size();
    // The test at > 0 comes first so that nothing is read before the start of the text; the next
    // line guards the end in the same way.
    if (at > 0 && is_alphanumeric(scalar_before(text, at))) continue;
    if (after < text.size() && is_alphanumeric(next_scalar(text, after).value)) continue;
    return true;
  }
  return false;
}

}  // namespace

InlineList render_inlines(std::span<const md::MarkdownInline> inlines,
                          const RenderContext& context) {
  InlineList out;
  out.reserve(inlines.size());
  for (const md::MarkdownInline& in : inlines) out.push_back(render_inline(in, context));
  return out;
}

// Renders a block of any kind; only code blocks go through the highlighter. Quotes call
// render_blocks again, so nested quotes recurse, and list items are plain runs of inlines.
RenderedBlock highlight_markup(const md::MarkdownBlock& block, const RenderContext& context) {
  using MB = md::MarkdownBlock;
  using RB = RenderedBlock;
  return std::visit(
      Overload{
          [&](const MB::Paragraph& v) {
            return RB{RB::Paragraph{render_inlines(v.inlines, context)}};
          },
          [](const MB::Code& v) {
            // The highlighter supplies the label and the tokens, while the text is copied
            // unchanged from the source block. The language as written is kept beside the label
            // and stays unset if the fence named none.
            auto coloured = highlight::highlight_code_block(v.lang, v.text);
            std::optional<std::string> lang;
            if (v.lang) lang.emplace(*v.lang);
            return RB{RB::Code{std::move(lang), std::move(coloured.label), std::string(v.text),
                               std::move(coloured.tokens)}};
          },
          [&](const MB::Quote& v) { return RB{RB::Quote{render_blocks(v.blocks, context)}}; },
          [&](const MB::List& v) {
            RB::List list{v.ordered, v.start, {}};
            list.items.reserve(v.items.size());
            for (const auto& item : v.items) list.items.push_back(render_inlines(item, context));
            return RB{std::move(list)};
          },
      },
      block.value);
}

BlockList render_blocks(std::span<const md::MarkdownBlock> blocks, const RenderContext& context) {
  BlockList out;
  out.reserve(blocks.size());
  for (const md::MarkdownBlock& b : blocks) out.push_back(highlight_markup(b, context));
  return out;
}

// Produces cards in attachment order. Attachments of an unknown kind are dropped, so the result
// can be shorter than the input and its indexes need not match those of the attachments.
std::vector<CardView> render_cards(std::span<const Attachment> attachments,
                                   const RenderContext& context) {
  std::vector<CardView> cards;
  cards.reserve(attachments.size());
  for (const Attachment& a : attachments) {
    std::visit(Overload{
                   [&](const model::DriveFile& v) { cards.push_back({v}); },
                   [&](const model::CallCard& v) { cards.push_back({v}); },
                   [&](const model::EventCard& v) { cards.push_back({v}); },
                   [&](const model::MailCard& v) { cards.push_back({v}); },
                   [&](const model::LinkPreview& v) {
                     cards.push_back(
                         {LinkPreviewView{v.url, v.title, v.description, v.site_name,
                                          v.image ? picture(context, *v.image) : std::nullopt}});
                   },
                   [&](const model::MessageCard& v) {
                     // Stripe and fallback are copied first, so a card whose blocks are all
                     // unknown still appears, with an empty block list.
                     RichCardView rich{v.stripe, v.fallback, {}};
                     rich.blocks.reserve(v.blocks.size());
                     for (const model::CardBlock& b : v.blocks)
                       if (auto view = render_card_block(b, context))
                         rich.blocks.push_back(std::move(*view));
                     cards.push_back({std::move(rich)});
                   },
                   [](const model::UnknownKind&) {},
               },
               a.value);
  }
  return cards;
}

md::MarkdownDoc card_mentions(const Message& message) {
  return card_mentions(message, md::parse_markdown(message.body));
}

// Returns the body followed by the parsed text of each message card, so one pass over the result
// finds mentions in both. Text, fields and context blocks are included, the ones render_card_block
// treats as markdown; headers, field titles and button labels are not.
md::MarkdownDoc card_mentions(const Message& message, std::span<const md::MarkdownBlock> body) {
  md::MarkdownDoc doc(body);
  auto append = [&](std::string_view text) { doc.append(md::parse_markdown(text)); };
  for (const Attachment& a : message.attachments) {
    const auto* card = std::get_if<model::MessageCard>(&a.value);
    if (!card) continue;
    for (const model::CardBlock& b : card->blocks) {
      if (const auto* t = std::get_if<model::CardBlock::Text>(&b.value)) {
        append(t->text);
      } else if (const auto* f = std::get_if<model::CardBlock::Fields>(&b.value)) {
        for (const model::CardField& field : f->fields) append(field.text);
      } else if (const auto* c = std::get_if<model::CardBlock::Context>(&b.value)) {
        append(c->text);
      }
    }
  }
  return doc;
}

// Decides whether the blocks call for the current user's attention. The checks run from direct
// mention through here and everyone to the user's groups, and keywords come last because they need
// the plain text to be built. The user's own messages never count, whatever they contain.
bool mentions_me(std::span<const md::MarkdownBlock> blocks, const Uuid& author_id,
                 const RenderContext& context) {
  if (author_id == context.me) return false;
  const md::MentionSet mentions = md::collect_mentions(blocks);
  if (std::find(mentions.user_ids.begin(), mentions.user_ids.end(), context.me) !=
      mentions.user_ids.end())
    return true;
  if (mentions.here || mentions.everyone) return true;
  for (const Uuid& g : mentions.group_ids)
    if (std::find(context.my_groups.begin(), context.my_groups.end(), g) != context.my_groups.end())
      return true;
  if (context.keywords.empty()) return false;
  // Only the text is lowered here, so keywords must already be lower case in the context to match.
  // Empty ones are skipped below.
  const std::string text = lower_case(md::markdown_plain_text(blocks));
  for (const std::string& keyword : context.keywords)
    if (!keyword.empty() && keyword_matches(text, keyword)) return true;
  return false;
}

// Picks the markdown source for a preview. A body with visible text wins; otherwise the fallbacks
// of the message cards are joined with single spaces. With no fallback either, the blank body is
// returned as it is.
std::string preview_source_text(const Message& message) {
  if (!trim_white_space(message.body).empty()) return message.body;
  std::string joined;
  bool any = false;
  for (const Attachment& a : message.attachments) {
    const auto* card = std::get_if<model::MessageCard>(&a.value);
    if (!card || !card->fallback) continue;
    if (any) joined += ' ';
    joined += *card->fallback;
    any = true;
  }
  if (!any) return message.body;
  // The fallback is wrapped as one literal text node and written out as markdown, so the result is
  // markdown source like the body returned above. The nodes are spans over locals, which stay
  // alive until write_blocks has filled out.
  const md::MarkdownInline text{md::MarkdownInline::Text{joined}};
  const md::MarkdownBlock paragraph{md::MarkdownBlock::Paragraph{std::span(&text, 1)}};
  std::string out;
  md::write_blocks(std::span(&paragraph, 1), out);
  return out;
}

std::string message_preview(const Message& message, std::span<const md::MarkdownBlock> body,
                            const RenderContext& context) {
  // The parsed body is used only when the message has visible text; otherwise the preview comes
  // from the card fallbacks, which body does not contain.
  if (!trim_white_space(message.body).empty()) return message_preview(body, context);
  return message_preview(preview_source_text(message), context);
}

MessageView render_message(const RenderContext& context, const Message& message,
                           const Message* previous) {
  // The parsed document is a temporary that lives until the call returns, long enough for the span
  // passed on.
  return render_message(context, message, previous, md::parse_markdown(message.body));
}

// Expects body to be the parse of message.body, as it is used for the blocks and for mentions.
// previous may be null, which means the message starts a new group.
MessageView render_message(const RenderContext& context, const Message& message,
                           const Message* previous, std::span<const md::MarkdownBlock> body) {
  MessageView view;
  // A message joins the one before it when id, kind and name of the author all agree, the earlier
  // one isn't deleted, and the gap is strictly below the window. The name matters because one
  // author id can post under different names.
  view.grouped = previous && previous->author_id == message.author_id &&
                 previous->author_kind == message.author_kind &&
                 previous->author_name == message.author_name && !previous->deleted_at &&
                 message.created_at.micros - previous->created_at.micros < group_window_micros;
  view.author =
      resolve_author(context, message.author_id, message.author_kind, message.author_name);
  // Only the avatar is cleared; the rest of the author stays filled in for grouped messages.
  if (view.grouped) view.author.avatar_url.reset();
  // Prefers the client's own id for the message and falls back to message.id when there is none.
  view.key = message.client_msg_id.value_or(message.id);
  view.channel_id = message.channel;
  view.seq = message.seq;
  view.id = message.id;
  view.created_at = message.created_at;
  view.edited_at = message.edited_at;
  view.thread_root_seq = message.thread_root_seq;
  view.pinned = message.pinned;
  view.deleted = message.deleted_at.has_value();
  // A deleted message keeps its key, author, reactions and thread, but gets no blocks or cards.
  // The permission and mention fields below are skipped as well and keep their defaults.
  if (!view.deleted) {
    view.blocks = render_blocks(body, context);
    view.cards = render_cards(message.attachments, context);
  }
  view.reactions.reserve(message.reactions.size());
  for (const model::ReactionSummary& r : message.reactions) {
    ReactionView rv{r.emoji, r.count, false, {}};
    // Searches the full user list, since the names below are cut off at max_reaction_names and the
    // current user may come after the cut.
    rv.mine = std::find(r.users.begin(), r.users.end(), context.me) != r.users.end();
    const std::size_t n = std::min(r.users.size(), max_reaction_names);
    rv.names.reserve(n);
    for (std::size_t k = 0; k < n; ++k) rv.names.push_back(mention_user_name(context, r.users[k]));
    view.reactions.push_back(std::move(rv));
  }
  // A reply count of zero is treated like an unset one, so no empty thread summary is shown.
  if (message.reply_count && *message.reply_count != 0) {
    view.thread = ThreadSummary{*message.reply_count, message.last_reply_at,
                                context.unread_threads.contains({message.channel, message.seq})};
  }
  view.saved = context.saved.contains({message.channel, message.seq});
  if (!view.deleted) {
    // The kind is compared too, so a message from a non-user author is never taken as the user's
    // own, even with an equal id.
    const bool own =
        message.author_kind == model::AuthorKind::user && message.author_id == context.me;
    if (!own) {
      view.can_edit = false;
      // Channel managers, owners and admins may delete messages of others, but editing stays with
      // the author.
      view.can_delete = context.channel_role == model::ChannelRole::manager ||
                        context.user_role == model::Role::owner ||
                        context.user_role == model::Role::admin;
    } else {
      view.can_delete = true;
      // An unset window means no time limit, and zero turns editing off. Any other value is a
      // limit in seconds from creation.
      if (!context.edit_window_seconds) {
        view.can_edit = true;
      } else if (*context.edit_window_seconds == 0) {
        view.can_edit = false;
      } else {
        // With a window of 300, a message 299 seconds old gives 299,000,000 < 300,000,000 and can
        // be edited; at exactly 300 seconds it can't. The cast comes before the multiplication so
        // that the product is computed in 64 bits.
        view.can_edit = context.now.micros - message.created_at.micros <
                        static_cast<std::int64_t>(*context.edit_window_seconds) * 1'000'000;
      }
    }
    // The combined document is built only when there is a card to search; otherwise the parsed
    // body is enough.
    if (has_interactive_card(message)) {
      const md::MarkdownDoc doc = card_mentions(message, body);
      view.mentions_me = mentions_me(doc, message.author_id, context);
    } else {
      view.mentions_me = mentions_me(body, message.author_id, context);
    }
  }
  view.delivery = Delivery::sent;
  return view;
}

// Renders an outbox entry before it exists as a sent message. Entries other than sends give
// nullopt. There is no sequence number yet, so seq keeps its default, as do reactions and the
// mention flag.
std::optional<MessageView> render_pending_message(const store::OutboxRow& entry,
                                                  const RenderContext& context) {
  const auto* send = std::get_if<store::OutboxSend>(&entry.payload.value);
  if (!send) return std::nullopt;
  MessageView view;
  view.key = entry.id;
  view.channel_id = entry.channel;
  view.thread_root_seq = send->thread_root_seq;
  view.created_at = entry.created_at;
  // The author is always the current user, with no name override.
  view.author = resolve_author(context, context.me, model::AuthorKind::user, std::nullopt);
  view.blocks = render_blocks(md::parse_markdown(send->body), context);
  view.cards = render_cards(send->attachments, context);
  view.failure = entry.failure;
  view.can_delete = true;
  // Every status except Failed is shown as pending.
  view.delivery =
      entry.status == store::OutboxStatus::Failed ? Delivery::failed : Delivery::pending;
  return view;
}

}  // namespace tressavo::core::views
