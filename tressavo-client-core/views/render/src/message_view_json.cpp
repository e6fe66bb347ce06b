/*
 * Serialises rendered messages to JSON by walking the view structures and calling a streaming
 * writer in member order. Variant values (inlines, text blocks, cards and the blocks inside rich
 * cards) become objects that open with a "type" member, followed by the members of the alternative
 * at hand. Inlines and blocks can contain their own kind, so their writers recurse down to the
 * leaves. Unset optionals are left out instead of written as null. Finished participant texts are
 * cached along a list of messages, so a repeated author need not be serialised again.
 */
#include "tressavo/core/views/message_view_json.hpp"

#include "overload.hpp"

namespace tressavo::core::views {

namespace {

// Writes key and value together or neither, so an unset optional leaves no key without a value. A
// string that is set but empty is still written.
void opt_str(std::string_view key, const std::optional<std::string>& v, JsonWriter& out) {
  if (!v) return;
  out.key(key);
  out.str(*v);
}

void opt_time(std::string_view key, const std::optional<Timestamp>& v, JsonWriter& out) {
  if (!v) return;
  out.key(key);
  write_timestamp(*v, out);
}

// The names are part of the JSON format and do not follow from the enumerators by themselves, so a
// new enumerator needs a case here. With no default label, a compiler with switch warnings can
// point out a missing one; the return after the switch serves only values outside the enumeration.
std::string_view mention_type_name(MentionType t) {
  switch (t) {
    case MentionType::bot:
      return "bot";
    case MentionType::user:
      return "user";
    case MentionType::channel:
      return "channel";
    case MentionType::group:
      return "group";
    case MentionType::here:
      return "here";
    case MentionType::everyone:
      return "everyone";
  }
  return "user";
}

std::string_view delivery_name(Delivery d) {
  switch (d) {
    case Delivery::sent:
      return "sent";
    case Delivery::pending:
      return "pending";
    case Delivery::failed:
      return "failed";
  }
  return "sent";
}

// Declared ahead because bold, italic, strike and link hold inline lists themselves: write_inline
// and write_inlines call each other, as deep as the tree is nested.
void write_inlines(const InlineList& inlines, JsonWriter& out);

// The type key is already written when the visit starts, so each alternative must write its type
// name as its very first call. Bold text "hi" becomes
// {"type":"bold","children":[{"type":"text","text":"hi"}]}.
void write_inline(const RenderedInline& in, JsonWriter& out) {
  using RI = RenderedInline;
  out.map(0);
  out.key("type");
  std::visit(Overload{
                 [&](const RI::Text& v) {
                   out.str("text");
                   out.key("text");
                   out.str(v.text);
                 },
                 [&](const RI::LineBreak&) { out.str("lineBreak"); },
                 [&](const RI::Bold& v) {
                   out.str("bold");
                   out.key("children");
                   write_inlines(v.children, out);
                 },
                 [&](const RI::Italic& v) {
                   out.str("italic");
                   out.key("children");
                   write_inlines(v.children, out);
                 },
                 [&](const RI::Strike& v) {
                   out.str("strike");
                   out.key("children");
                   write_inlines(v.children, out);
                 },
                 [&](const RI::Code& v) {
                   out.str("code");
                   out.key("text");
                   out.str(v.text);
                 },
                 [&](const RI::Link& v) {
                   out.str("link");
                   out.key("url");
                   out.str(v.url);
                   out.key("children");
                   write_inlines(v.children, out);
                 },
                 [&](const RI::Mention& v) {
                   out.str("mention");
                   out.key("target");
                   write_mention_target(v.target, out);
                   out.key("label");
                   out.str(v.label);
                   out.key("me");
                   out.boolean(v.me);
                 },
             },
             in.value);
  out.end_map();
}

void write_inlines(const InlineList& inlines, JsonWriter& out) {
  out.array(inlines.size());
  for (const RenderedInline& in : inlines) write_inline(in, out);
  out.end_array();
}

void write_blocks(const BlockList& blocks, JsonWriter& out);

// Follows the same pattern as write_inline. Only a quote recurses into blocks; paragraphs and list
// items hold inlines, so a list inside a list item cannot be expressed.
void write_block(const RenderedBlock& block, JsonWriter& out) {
  using RB = RenderedBlock;
  out.map(0);
  out.key("type");
  std::visit(Overload{
                 [&](const RB::Paragraph& v) {
                   out.str("paragraph");
                   out.key("inlines");
                   write_inlines(v.inlines, out);
                 },
                 [&](const RB::Code& v) {
                   out.str("code");
                   opt_str("lang", v.lang, out);
                   opt_str("label", v.label, out);
                   out.key("text");
                   out.str(v.text);
                   // The full text is written in both cases, so a reader can show the code without
                   // tokens. An empty token list leaves the member out.
                   if (!v.tokens.empty()) {
                     out.key("tokens");
                     out.array(v.tokens.size());
                     for (const CodeToken& t : v.tokens) {
                       out.map(2);
                       out.key("kind");
                       out.str(highlight::token_kind_name(t.kind));
                       out.key("text");
                       out.str(t.text);
                       out.end_map();
                     }
                     out.end_array();
                   }
                 },
                 [&](const RB::Quote& v) {
                   out.str("quote");
                   out.key("blocks");
                   write_blocks(v.blocks, out);
                 },
                 [&](const RB::List& v) {
                   out.str("list");
                   out.key("ordered");
                   out.boolean(v.ordered);
                   // Written for unordered lists too, so a reader has to look at "ordered" before
                   // using the number.
                   out.key("start");
                   out.uint(v.start);
                   out.key("items");
                   out.array(v.items.size());
                   // Each item is a bare array of inlines, not an object, so two items give an
                   // array of two arrays.
                   for (const InlineList& item : v.items) write_inlines(item, out);
                   out.end_array();
                 },
             },
             block.value);
  out.end_map();
}

void write_blocks(const BlockList& blocks, JsonWriter& out) {
  out.array(blocks.size());
  for (const RenderedBlock& b : blocks) write_block(b, out);
  out.end_array();
}

// The alt text is written even when there is no src, which leaves the reader something to show for
// an image without a source.
void write_image(const CardImageView& image, JsonWriter& out) {
  out.map(0);
  opt_str("src", image.src, out);
  out.key("alt");
  out.str(image.alt);
  out.end_map();
}

void write_button(const CardButtonView& b, JsonWriter& out) {
  out.map(0);
  out.key("text");
  out.str(b.text);
  if (b.style) {
    out.key("style");
    // Whatever is set and not primary comes out as danger, so a third style would need its own
    // branch here. A button without a style has no member at all.
    out.str(*b.style == model::ButtonStyle::primary ? "primary" : "danger");
  }
  opt_str("url", b.url, out);
  opt_str("actionId", b.action_id, out);
  opt_str("value", b.value, out);
  opt_str("blockId", b.block_id, out);
  out.end_map();
}

// Text, fields and context carry full rendered blocks and go back through write_blocks, so
// formatting and mentions inside a card have the same shape as in a message body. Header text is a
// plain string.
void write_card_block(const CardBlockView& block, JsonWriter& out) {
  using V = CardBlockView;
  out.map(0);
  out.key("type");
  std::visit(Overload{
                 [&](const V::Header& v) {
                   out.str("header");
                   out.key("text");
                   out.str(v.text);
                 },
                 [&](const V::Text& v) {
                   out.str("text");
                   out.key("blocks");
                   write_blocks(v.blocks, out);
                   // Image and button are independent of each other: a text block can carry both,
                   // one or neither, each as a nested object.
                   if (v.image) {
                     out.key("image");
                     write_image(*v.image, out);
                   }
                   if (v.button) {
                     out.key("button");
                     write_button(*v.button, out);
                   }
                 },
                 [&](const V::Fields& v) {
                   out.str("fields");
                   out.key("fields");
                   out.array(v.fields.size());
                   for (const CardFieldView& f : v.fields) {
                     out.map(0);
                     opt_str("title", f.title, out);
                     out.key("blocks");
                     write_blocks(f.blocks, out);
                     out.key("wide");
                     out.boolean(f.wide);
                     out.end_map();
                   }
                   out.end_array();
                 },
                 [&](const V::Image& v) {
                   out.str("image");
                   out.key("image");
                   write_image(v.image, out);
                   opt_str("title", v.title, out);
                 },
                 [&](const V::Context& v) {
                   out.str("context");
                   out.key("blocks");
                   write_blocks(v.blocks, out);
                   opt_time("time", v.time, out);
                 },
                 [&](const V::Divider&) { out.str("divider"); },
                 [&](const V::Actions& v) {
                   out.str("actions");
                   out.key("buttons");
                   out.array(v.buttons.size());
                   for (const CardButtonView& b : v.buttons) write_button(b, out);
                   out.end_array();
                 },
             },
             block.value);
  out.end_map();
}

// Writes members without opening an object, so the caller must have one open. The file card puts
// them beside its type member, and write_drive_file_ref wraps them in an object of their own
// without a type.
void write_file_ref_members(const model::DriveFile& f, JsonWriter& out) {
  out.key("drive");
  out.str(f.drive);
  out.key("nodeId");
  write_uuid(f.node_id, out);
  out.key("version");
  write_uuid(f.version, out);
  out.key("name");
  out.str(f.name);
  out.key("size");
  out.uint(f.size);
  out.key("mime");
  out.str(f.mime);
  opt_str("thumb", f.thumb, out);
  // Written only when true, so a missing member means the file was not marked as received.
  if (f.received) {
    out.key("received");
    out.boolean(true);
  }
  opt_time("deleteAfter", f.delete_after, out);
}

// The members of the chosen card sit at the same level as "type", not in a nested object, so a
// card must not use that name for a member of its own.
void write_card(const CardView& card, JsonWriter& out) {
  out.map(0);
  out.key("type");
  std::visit(Overload{
                 [&](const model::DriveFile& v) {
                   out.str("file");
                   write_file_ref_members(v, out);
                 },
                 [&](const RichCardView& v) {
                   out.str("rich");
                   opt_str("stripe", v.stripe, out);
                   opt_str("fallback", v.fallback, out);
                   out.key("blocks");
                   out.array(v.blocks.size());
                   for (const CardBlockView& b : v.blocks) write_card_block(b, out);
                   out.end_array();
                 },
                 [&](const model::EventCard& v) {
                   out.str("event");
                   out.key("uid");
                   out.str(v.uid);
                   out.key("title");
                   out.str(v.title);
                   out.key("startsAt");
                   write_timestamp(v.starts_at, out);
                   out.key("endsAt");
                   write_timestamp(v.ends_at, out);
                   out.key("allDay");
                   out.boolean(v.all_day);
                   opt_str("location", v.location, out);
                   opt_str("meetUrl", v.meet_url, out);
                   opt_str("organizer", v.organizer, out);
                 },
                 [&](const model::MailCard& v) {
                   out.str("mail");
                   out.key("from");
                   out.str(v.from);
                   opt_str("fromName", v.from_name, out);
                   out.key("subject");
                   out.str(v.subject);
                   out.key("snippet");
                   out.str(v.snippet);
                   out.key("sentAt");
                   write_timestamp(v.sent_at, out);
                   // The attached mail file is a nested object under its own key, which keeps its
                   // name and size apart from the members of the card.
                   if (v.eml) {
                     out.key("eml");
                     write_drive_file_ref(*v.eml, out);
                   }
                 },
                 [&](const model::CallCard& v) {
                   out.str("call");
                   out.key("url");
                   out.str(v.url);
                   opt_time("startedAt", v.started_at, out);
                 },
                 [&](const LinkPreviewView& v) {
                   out.str("linkPreview");
                   out.key("url");
                   out.str(v.url);
                   opt_str("title", v.title, out);
                   opt_str("description", v.description, out);
                   opt_str("siteName", v.site_name, out);
                   opt_str("image", v.image, out);
                 },
             },
             card.value);
  out.end_map();
}

}  // namespace

// Also used by the conversation export's write_author_kind, so changing a name here changes that
// result as well.
std::string_view author_kind_name(model::AuthorKind kind) {
  switch (kind) {
    case model::AuthorKind::user:
      return "user";
    case model::AuthorKind::webhook:
      return "webhook";
    case model::AuthorKind::bot:
      return "bot";
    case model::AuthorKind::system:
      return "system";
  }
  return "user";
}

void write_rendered_blocks(const BlockList& blocks, JsonWriter& out) { write_blocks(blocks, out); }

void write_message_cards(std::span<const CardView> cards, JsonWriter& out) {
  out.array(cards.size());
  for (const CardView& c : cards) write_card(c, out);
  out.end_array();
}

// A target without an id is written as its type alone, for example {"type":"here"}.
void write_mention_target(const MentionTarget& target, JsonWriter& out) {
  out.map(0);
  out.key("type");
  out.str(mention_type_name(target.type));
  if (target.id) {
    out.key("id");
    write_uuid(*target.id, out);
  }
  out.end_map();
}

void write_uuid(const Uuid& id, JsonWriter& out) {
  char text[36];
  common::format_uuid(id, text);
  // The buffer has room for the 36 characters and no terminator, so the length has to be given
  // explicitly.
  out.str(std::string_view(text, 36));
}

void write_timestamp(Timestamp t, JsonWriter& out) {
  // The formatted value is a temporary that lives until the end of this statement, so its view
  // must be used here and not be stored.
  out.str(common::format_rfc3339_micros(t).view());
}

void write_drive_file_ref(const model::DriveFile& file, JsonWriter& out) {
  out.map(0);
  write_file_ref_members(file, out);
  out.end_map();
}

void write_participant(const Participant& p, JsonWriter& out) {
  out.map(0);
  out.key("guest");
  out.boolean(p.guest);
  out.key("id");
  write_uuid(p.id, out);
  out.key("name");
  out.str(p.name);
  out.key("kind");
  out.str(author_kind_name(p.kind));
  opt_str("avatarUrl", p.avatar_url, out);
  out.key("isMe");
  out.boolean(p.is_me);
  out.end_map();
}

// Looks for an equal participant among the kept texts and copies the finished JSON. The comparison
// takes the participant as a whole, not just the id, so a person whose details differ between
// messages is not given an outdated text.
void ParticipantTexts::write(const Participant& person, JsonWriter& out) {
  for (const auto& [p, text] : written_) {
    if (p == person) return out.json_value(text);
  }
  JsonWriter one;
  write_participant(person, one);
  out.json_value(one.text());
  // The limit bounds both the memory and the linear search above. Once it is reached, further
  // people are still written, but serialised again each time. This comes last because take() hands
  // over the text that was just read.
  if (written_.size() < kept) written_.emplace_back(person, one.take());
}

// For a single message, with a cache that lasts only for this call. Callers writing several
// messages gain from passing one cache to the overload below.
void write_message_view(const MessageView& v, JsonWriter& out) {
  ParticipantTexts people;
  write_message_view(v, out, people);
}

void write_message_view(const MessageView& v, JsonWriter& out, ParticipantTexts& people) {
  out.map(0);
  out.key("key");
  write_uuid(v.key, out);
  out.key("channelId");
  write_uuid(v.channel_id, out);
  // Seq and id are tested separately and may both be missing, while the key is written for each
  // message. A reader that has to identify messages without a seq should therefore use the key.
  if (v.seq) {
    out.key("seq");
    out.uint(*v.seq);
  }
  if (v.id) {
    out.key("id");
    write_uuid(*v.id, out);
  }
  out.key("author");
  people.write(v.author, out);
  out.key("createdAt");
  write_timestamp(v.created_at, out);
  opt_time("editedAt", v.edited_at, out);
  // The flag does not change what follows: blocks, cards and reactions are written as the view
  // holds them, also for a deleted message.
  out.key("deleted");
  out.boolean(v.deleted);
  out.key("blocks");
  write_blocks(v.blocks, out);
  out.key("cards");
  write_message_cards(v.cards, out);
  out.key("reactions");
  out.array(v.reactions.size());
  for (const ReactionView& r : v.reactions) {
    // Four members follow in each case, so the exact count is passed; adding a member means
    // raising it. The message object passes 0 because its members vary.
    out.map(4);
    out.key("emoji");
    out.str(r.emoji);
    out.key("count");
    out.uint(r.count);
    out.key("mine");
    out.boolean(r.mine);
    out.key("names");
    out.array(r.names.size());
    for (const std::string& n : r.names) out.str(n);
    out.end_array();
    out.end_map();
  }
  out.end_array();
  // Independent of the thread summary below: this one names the root a message belongs to, the
  // other describes replies. An absent lastReplyAt still leaves replyCount and unread in the
  // summary.
  if (v.thread_root_seq) {
    out.key("threadRootSeq");
    out.uint(*v.thread_root_seq);
  }
  if (v.thread) {
    out.key("thread");
    out.map(0);
    out.key("replyCount");
    out.uint(v.thread->reply_count);
    opt_time("lastReplyAt", v.thread->last_reply_at, out);
    out.key("unread");
    out.boolean(v.thread->unread);
    out.end_map();
  }
  out.key("pinned");
  out.boolean(v.pinned);
  out.key("saved");
  out.boolean(v.saved);
  out.key("mentionsMe");
  out.boolean(v.mentions_me);
  out.key("grouped");
  out.boolean(v.grouped);
  out.key("canEdit");
  out.boolean(v.can_edit);
  out.key("canDelete");
  out.boolean(v.can_delete);
  out.key("delivery");
  out.str(delivery_name(v.delivery));
  // Written whenever a failure text is set, without looking at the delivery state just above.
  opt_str("failure", v.failure, out);
  out.end_map();
}

// Writes the key too, so it has to be called inside an open object. The cache spans the whole
// list: with authors A, B, A the third message can reuse the text made for the first.
void write_message_views(std::string_view key, std::span<const MessageView> views,
                         JsonWriter& out) {
  out.key(key);
  out.array(views.size());
  ParticipantTexts people;
  for (const MessageView& v : views) write_message_view(v, out, people);
  out.end_array();
}

}  // namespace tressavo::core::views
