/*
 * Plain value types that carry a message from the renderer to the JSON writer, with no logic
 * beyond equality. A MessageView owns its whole tree: blocks hold inlines, quotes hold further
 * blocks, and cards hold blocks of their own. Each node with several shapes is a struct around a
 * variant, so a reader must handle every alternative. Equality runs through the whole tree, which
 * lets two renderings of one message be compared directly.
 */
#pragma once
// What the page is shown of a message: the body as rendered blocks with names resolved and code
// coloured, attachments as cards, reactions summarised for the own user, and the row flags.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/highlight/engine.hpp"
#include "tressavo/core/model/card.hpp"
#include "tressavo/core/model/card_element.hpp"
#include "tressavo/core/model/drive_file.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::views {

using highlight::CodeToken;

enum class MentionType { bot, user, channel, group, here, everyone };

// What a mention or a completion refers to; `id` only for bot, user, channel and group.
struct MentionTarget {
  // The default pairs user with no id, which is not yet a usable target; set both fields together.
  MentionType type = MentionType::user;
  std::optional<Uuid> id;
  bool operator==(const MentionTarget&) const = default;
};

// The type is recursive: Bold, Italic, Strike and Link hold vectors of RenderedInline while it is
// still incomplete, which std::vector permits. The variant needs its alternatives complete, so it
// must stay below them.
struct RenderedInline {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct LineBreak {
    bool operator==(const LineBreak&) const = default;
  };
  struct Bold {
    std::vector<RenderedInline> children;
    // Only declared here, because comparing the children needs RenderedInline complete; the body
    // follows the struct.
    bool operator==(const Bold&) const;
  };
  struct Italic {
    std::vector<RenderedInline> children;
    bool operator==(const Italic&) const;
  };
  struct Strike {
    std::vector<RenderedInline> children;
    bool operator==(const Strike&) const;
  };
  struct Code {
    std::string text;
    bool operator==(const Code&) const = default;
  };
  struct Link {
    std::string url;
    std::vector<RenderedInline> children;
    bool operator==(const Link&) const;
  };
  struct Mention {
    MentionTarget target;
    // Resolved text stored in the view, so it takes part in equality: the same target under a new
    // name makes the views differ.
    std::string label;
    bool me = false;
    bool operator==(const Mention&) const = default;
  };
  using Value = std::variant<Text, LineBreak, Bold, Italic, Strike, Code, Link, Mention>;
  Value value;
  TRESSAVO_VALUE_TYPE(RenderedInline);
};

// These hand-written comparisons list their fields, so a field added to Bold, Italic, Strike or
// Link must be added here too or a change in it goes unnoticed. The defaulted ones pick up new
// fields themselves.
inline bool RenderedInline::Bold::operator==(const Bold& o) const { return children == o.children; }
inline bool RenderedInline::Italic::operator==(const Italic& o) const {
  return children == o.children;
}
inline bool RenderedInline::Strike::operator==(const Strike& o) const {
  return children == o.children;
}
inline bool RenderedInline::Link::operator==(const Link& o) const {
  return url == o.url && children == o.children;
}

using InlineList = std::vector<RenderedInline>;

struct RenderedBlock {
  struct Paragraph {
    InlineList inlines;
    bool operator==(const Paragraph&) const = default;
  };
  struct Code {
    std::optional<std::string> lang;
    std::optional<std::string> label;
    std::string text;
    std::vector<CodeToken> tokens;
    bool operator==(const Code&) const = default;
  };
  struct Quote {
    std::vector<RenderedBlock> blocks;
    // Quotes nest blocks of the enclosing type, so this body also waits until RenderedBlock is
    // complete.
    bool operator==(const Quote&) const;
  };
  struct List {
    bool ordered = false;
    std::uint32_t start = 1;
    // Each item is a run of inlines, not blocks, so a list cannot hold a nested list, quote or
    // code block.
    std::vector<InlineList> items;
    bool operator==(const List&) const = default;
  };
  using Value = std::variant<Paragraph, Code, Quote, List>;
  Value value;
  TRESSAVO_VALUE_TYPE(RenderedBlock);
};

inline bool RenderedBlock::Quote::operator==(const Quote& o) const { return blocks == o.blocks; }

using BlockList = std::vector<RenderedBlock>;

struct CardImageView {
  std::optional<std::string> src;  // data URL; absent until the picture is cached
  std::string alt;
  bool operator==(const CardImageView&) const = default;
};

struct CardButtonView {
  std::string text;
  std::optional<model::ButtonStyle> style;
  std::optional<std::string> url;
  std::optional<std::string> action_id;
  std::optional<std::string> value;
  std::optional<std::string> block_id;
  bool operator==(const CardButtonView&) const = default;
};

struct CardFieldView {
  std::optional<std::string> title;
  BlockList blocks;
  bool wide = false;
  bool operator==(const CardFieldView&) const = default;
};

// Nothing here contains another CardBlockView, so unlike the inline and block types every
// comparison can be defaulted in place.
struct CardBlockView {
  struct Header {
    std::string text;
    bool operator==(const Header&) const = default;
  };
  struct Text {
    BlockList blocks;
    // Image and button are independent: a text block may carry both, either or neither.
    std::optional<CardImageView> image;
    std::optional<CardButtonView> button;
    bool operator==(const Text&) const = default;
  };
  struct Fields {
    std::vector<CardFieldView> fields;
    bool operator==(const Fields&) const = default;
  };
  struct Image {
    CardImageView image;
    std::optional<std::string> title;
    bool operator==(const Image&) const = default;
  };
  struct Context {
    BlockList blocks;
    std::optional<Timestamp> time;
    bool operator==(const Context&) const = default;
  };
  struct Divider {
    bool operator==(const Divider&) const = default;
  };
  struct Actions {
    std::vector<CardButtonView> buttons;
    bool operator==(const Actions&) const = default;
  };
  using Value = std::variant<Header, Text, Fields, Image, Context, Divider, Actions>;
  Value value;
  TRESSAVO_VALUE_TYPE(CardBlockView);
};

struct RichCardView {
  std::optional<std::string> stripe;
  std::optional<std::string> fallback;
  std::vector<CardBlockView> blocks;
  bool operator==(const RichCardView&) const = default;
};

// A link preview whose `image` is the cached picture's data URL, not the picture's address.
struct LinkPreviewView {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> site_name;
  std::optional<std::string> image;
  bool operator==(const LinkPreviewView&) const = default;
};

// Four alternatives are the model's own records, used unchanged; the last two are view types
// because they hold rendered blocks or picture data.
struct CardView {
  using Value = std::variant<model::DriveFile, model::CallCard, model::EventCard, model::MailCard,
                             RichCardView, LinkPreviewView>;
  Value value;
  TRESSAVO_VALUE_TYPE(CardView);
};

struct ReactionView {
  std::string emoji;
  // Kept apart from the names because that list is capped: 13 reacting users give a count of 13
  // but at most 10 names, so never derive the count from the list's size.
  std::uint32_t count = 0;
  bool mine = false;
  std::vector<std::string> names;  // at most 10
  bool operator==(const ReactionView&) const = default;
};

struct ThreadSummary {
  std::uint32_t reply_count = 0;
  std::optional<Timestamp> last_reply_at;
  bool unread = false;
  bool operator==(const ThreadSummary&) const = default;
};

enum class Delivery { sent, pending, failed };

struct MessageView {
  Uuid key;
  Uuid channel_id;
  // Optional because a row can also be built from an unsent outbox entry; test it before using it
  // to address the message.
  std::optional<std::uint64_t> seq;
  std::optional<Uuid> id;
  Participant author;
  Timestamp created_at;
  std::optional<Timestamp> edited_at;
  bool deleted = false;
  BlockList blocks;
  std::vector<CardView> cards;
  std::vector<ReactionView> reactions;
  std::optional<std::uint64_t> thread_root_seq;
  std::optional<ThreadSummary> thread;
  bool pinned = false;
  bool saved = false;
  bool mentions_me = false;
  // Depends on the message shown directly above as well as on this one, so a row may need
  // rendering again when its neighbour changes. The window is 300 seconds: by the same author, 299
  // seconds apart is within it, 300 is not.
  bool grouped = false;
  // A stored answer that does not change as time passes, although the context it is rendered from
  // holds an edit window and a current time.
  bool can_edit = false;
  bool can_delete = false;
  Delivery delivery = Delivery::sent;
  std::optional<std::string> failure;
  // Covers the author's avatar and card pictures too, so a picture that arrives later makes an
  // otherwise unchanged message compare unequal.
  bool operator==(const MessageView&) const = default;
};

}  // namespace tressavo::core::views
