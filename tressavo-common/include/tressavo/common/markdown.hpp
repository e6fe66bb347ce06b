#pragma once
// The message markup dialect: a small language of our own, not CommonMark. Paragraphs with
// hard line breaks, fenced code, one level of quotes, flat one-line list items, bold (`**`),
// italic (`_`), strike (`~~`), code spans, links (http, https, mailto only) and mention tokens.
// Every line is parsed alone, parsing never fails, and the writer produces markup that parses
// back to the same document.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/common/value_members.hpp"

namespace tressavo::common::markdown {

struct MarkdownInline;

// A link's label, or none (an autolink or a bare link): an optional list of inlines, held by
// pointer. Every inline is as wide as its widest alternative, which is the link; with the label
// inline beside its url that is half as wide again as a text, and every node of every parsed
// message pays for the few links that have a label.
class LinkLabel {
 public:
  LinkLabel() noexcept;
  LinkLabel(std::nullopt_t) noexcept;  // NOLINT(google-explicit-constructor)
  LinkLabel(std::vector<MarkdownInline> inlines);  // NOLINT(google-explicit-constructor)
  LinkLabel(const LinkLabel& other);
  LinkLabel(LinkLabel&& other) noexcept;
  LinkLabel& operator=(const LinkLabel& other);
  LinkLabel& operator=(LinkLabel&& other) noexcept;
  LinkLabel& operator=(std::nullopt_t) noexcept;
  ~LinkLabel();

  bool has_value() const noexcept { return inlines_ != nullptr; }
  explicit operator bool() const noexcept { return inlines_ != nullptr; }
  const std::vector<MarkdownInline>& operator*() const { return *inlines_; }
  std::vector<MarkdownInline>& operator*() { return *inlines_; }
  const std::vector<MarkdownInline>* operator->() const { return inlines_.get(); }
  std::vector<MarkdownInline>* operator->() { return inlines_.get(); }

  friend bool operator==(const LinkLabel& a, const LinkLabel& b);

 private:
  std::unique_ptr<std::vector<MarkdownInline>> inlines_;
};

struct MarkdownInline {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct LineBreak {
    friend bool operator==(const LineBreak&, const LineBreak&) = default;
  };
  struct Bold {
    std::vector<MarkdownInline> children;
    friend bool operator==(const Bold&, const Bold&);
  };
  struct Italic {
    std::vector<MarkdownInline> children;
    friend bool operator==(const Italic&, const Italic&);
  };
  struct Strike {
    std::vector<MarkdownInline> children;
    friend bool operator==(const Strike&, const Strike&);
  };
  struct Code {
    std::string text;
    friend bool operator==(const Code&, const Code&) = default;
  };
  // No label: an autolink or a bare link, written back as <url>.
  struct Link {
    std::string url;
    LinkLabel label;
    friend bool operator==(const Link&, const Link&);
  };
  struct UserMention {
    Uuid user_id;
    friend bool operator==(const UserMention&, const UserMention&) = default;
  };
  struct ChannelMention {
    Uuid channel_id;
    friend bool operator==(const ChannelMention&, const ChannelMention&) = default;
  };
  struct GroupMention {
    Uuid group_id;
    friend bool operator==(const GroupMention&, const GroupMention&) = default;
  };
  struct Here {
    friend bool operator==(const Here&, const Here&) = default;
  };
  struct Everyone {
    friend bool operator==(const Everyone&, const Everyone&) = default;
  };

  using Value = std::variant<Text, LineBreak, Bold, Italic, Strike, Code, Link, UserMention,
                             ChannelMention, GroupMention, Here, Everyone>;
  Value value;
  MarkdownInline();
  TRESSAVO_VALUE_FROM_ALTERNATIVES(MarkdownInline)
  TRESSAVO_VALUE_COPY_MOVE(MarkdownInline);

  friend bool operator==(const MarkdownInline&, const MarkdownInline&);
};

inline bool operator==(const MarkdownInline::Bold& a, const MarkdownInline::Bold& b) {
  return a.children == b.children;
}
inline bool operator==(const MarkdownInline::Italic& a, const MarkdownInline::Italic& b) {
  return a.children == b.children;
}
inline bool operator==(const MarkdownInline::Strike& a, const MarkdownInline::Strike& b) {
  return a.children == b.children;
}
inline bool operator==(const MarkdownInline::Link& a, const MarkdownInline::Link& b) {
  return a.url == b.url && a.label == b.label;
}

struct MarkdownBlock {
  // Lines separated by LineBreak inlines.
  struct Paragraph {
    std::vector<MarkdownInline> inlines;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
  };
  // `lang` is 1 to 20 bytes from the fence line; `text` is the code lines joined by "\n".
  struct Code {
    std::optional<std::string> lang;
    std::string text;
    friend bool operator==(const Code&, const Code&) = default;
  };
  // Never holds another Quote.
  struct Quote {
    std::vector<MarkdownBlock> blocks;
    friend bool operator==(const Quote&, const Quote&);
  };
  // `start` is the first item's number (1 for bullet lists); each item is one source line.
  struct List {
    bool ordered = false;
    std::uint32_t start = 1;
    std::vector<std::vector<MarkdownInline>> items;
    friend bool operator==(const List&, const List&) = default;
  };

  using Value = std::variant<Paragraph, Code, Quote, List>;
  Value value;
  MarkdownBlock();
  TRESSAVO_VALUE_FROM_ALTERNATIVES(MarkdownBlock)
  TRESSAVO_VALUE_COPY_MOVE(MarkdownBlock);

  friend bool operator==(const MarkdownBlock&, const MarkdownBlock&);
};

inline bool operator==(const MarkdownBlock::Quote& a, const MarkdownBlock::Quote& b) {
  return a.blocks == b.blocks;
}

// A parsed message body. Plain values with no links into the source text.
using MarkdownDoc = std::vector<MarkdownBlock>;

// Ids in order of first appearance, without repeats.
struct MentionSet {
  std::vector<Uuid> user_ids;
  std::vector<Uuid> channel_ids;
  std::vector<Uuid> group_ids;
  bool here = false;
  bool everyone = false;
  friend bool operator==(const MentionSet&, const MentionSet&) = default;
};

// Never fails: whatever forms no construct is literal text. Linear in the length of the text.
// Each ill-formed UTF-8 sequence (its maximal subpart) is read as one U+FFFD.
MarkdownDoc parse_markdown(std::string_view text);

// Blocks joined by "\n"; mentions become "@", "#", "@here", "@channel"; links their label or url.
std::string markdown_plain_text(std::span<const MarkdownBlock> blocks);

// Skips code blocks and code spans; looks into emphasis and link labels.
MentionSet collect_mentions(std::span<const MarkdownBlock> blocks);

// Appends markup that parses back to the same blocks (blocks separated by an empty line).
void write_blocks(std::span<const MarkdownBlock> blocks, std::string& out);
// Appends the inlines' markup; `at_line_start` says whether the first inline begins a line.
void write_inlines(std::span<const MarkdownInline> inlines, std::string& out, bool at_line_start);

// A mention id: only the 36-character hyphenated form (8-4-4-4-12 hex digits, either case),
// stricter than Uuid::parse, which also reads the other text forms.
std::optional<Uuid> parse_mention_id(std::string_view text);

}  // namespace tressavo::common::markdown
