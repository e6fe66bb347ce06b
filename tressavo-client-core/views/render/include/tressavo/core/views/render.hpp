#pragma once
// Stored messages and unsent outbox entries to the views the page shows. Everything reads a
// RenderContext snapshot and changes nothing.
#include <optional>
#include <span>
#include <string>

#include "tressavo/common/markdown.hpp"
#include "tressavo/core/model/attachment.hpp"
#include "tressavo/core/model/message.hpp"
#include "tressavo/core/store/outbox_row.hpp"
#include "tressavo/core/views/message_view.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::views {

// Messages less than this apart (either way) by the same author are grouped.
inline constexpr std::int64_t group_window_micros = 300'000'000;
inline constexpr std::size_t max_reaction_names = 10;

// `previous` is the message shown directly above, if any.
MessageView render_message(const RenderContext& context, const model::Message& message,
                           const model::Message* previous);
// The same with the body's markup already parsed (`body` is parse_markdown of message.body).
MessageView render_message(const RenderContext& context, const model::Message& message,
                           const model::Message* previous,
                           std::span<const common::markdown::MarkdownBlock> body);
// Only an entry that sends a message has a row.
std::optional<MessageView> render_pending_message(const store::OutboxRow& entry,
                                                  const RenderContext& context);

RenderedBlock highlight_markup(const common::markdown::MarkdownBlock& block,
                               const RenderContext& context);
BlockList render_blocks(std::span<const common::markdown::MarkdownBlock> blocks,
                        const RenderContext& context);
InlineList render_inlines(std::span<const common::markdown::MarkdownInline> inlines,
                          const RenderContext& context);
// Attachments of an unknown kind are left out.
std::vector<CardView> render_cards(std::span<const model::Attachment> attachments,
                                   const RenderContext& context);

// The body's blocks followed by the markup texts of the message's interactive cards.
common::markdown::MarkdownDoc card_mentions(const model::Message& message);
common::markdown::MarkdownDoc card_mentions(const model::Message& message,
                                            std::span<const common::markdown::MarkdownBlock> body);
bool mentions_me(std::span<const common::markdown::MarkdownBlock> blocks, const Uuid& author_id,
                 const RenderContext& context);
// The body when it holds anything but white space; else the interactive cards' fallbacks
// joined by spaces and written back as markup; else the blank body.
std::string preview_source_text(const model::Message& message);
// message_preview of preview_source_text, with the body's markup already parsed.
std::string message_preview(const model::Message& message,
                            std::span<const common::markdown::MarkdownBlock> body,
                            const RenderContext& context);

}  // namespace tressavo::core::views
