#pragma once
// The message markup dialect: a small language of our own, not CommonMark. Paragraphs with
// hard line breaks, fenced code, one level of quotes, flat one-line list items, bold (`**`),
// italic (`_`), strike (`~~`), code spans, links (http, https, mailto only) and mention tokens.
// Every line is parsed alone, parsing never fails, and the writer produces markup that parses
// back to the same document.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/common/value_members.hpp"

namespace tressavo::common::markdown {

// The tree's nodes are small views: texts are string_views and children spans into storage
// that the MarkdownDoc holding them owns, so that a document is a few allocations however many
// nodes it has, and freeing it frees them at once. A node read from a document is valid while
// that document lives (moving the document keeps it valid; a copy has storage of its own). Nodes
// built by hand view whatever they are built from; MarkdownDoc copies them into its storage.
struct MarkdownInline {
  struct Text {
    std::string_view text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct LineBreak {
    friend bool operator==(const LineBreak&, const LineBreak&) = default;
  };
  struct Bold {
    std::span<const MarkdownInline> children;
    friend bool operator==(const Bold&, const Bold&);
  };
  struct Italic {
    std::span<const MarkdownInline> children;
    friend bool operator==(const Italic&, const Italic&);
  };
  struct Strike {
    std::span<const MarkdownInline> children;
    friend bool operator==(const Strike&, const Strike&);
  };
  struct Code {
    std::string_view text;
    friend bool operator==(const Code&, const Code&) = default;
  };
  // No label: an autolink or a bare link, written back as <url>. An empty label is a label.
  struct Link {
    std::string_view url;
    std::optional<std::span<const MarkdownInline>> label;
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
  MarkdownInline() = default;
  TRESSAVO_VALUE_FROM_ALTERNATIVES(MarkdownInline)
  // A text made from a temporary string would view freed memory once the statement ends.
  MarkdownInline(std::string&&) = delete;

  friend bool operator==(const MarkdownInline&, const MarkdownInline&);
};

namespace detail {
bool equal(std::span<const MarkdownInline> a, std::span<const MarkdownInline> b);
}

inline bool operator==(const MarkdownInline::Bold& a, const MarkdownInline::Bold& b) {
  return detail::equal(a.children, b.children);
}
inline bool operator==(const MarkdownInline::Italic& a, const MarkdownInline::Italic& b) {
  return detail::equal(a.children, b.children);
}
inline bool operator==(const MarkdownInline::Strike& a, const MarkdownInline::Strike& b) {
  return detail::equal(a.children, b.children);
}
inline bool operator==(const MarkdownInline::Link& a, const MarkdownInline::Link& b) {
  if (a.url != b.url || a.label.has_value() != b.label.has_value()) return false;
  return !a.label || detail::equal(*a.label, *b.label);
}

struct MarkdownBlock {
  // Lines separated by LineBreak inlines.
  struct Paragraph {
    std::span<const MarkdownInline> inlines;
    friend bool operator==(const Paragraph&, const Paragraph&);
  };
  // `lang` is 1 to 20 bytes from the fence line; `text` is the code lines joined by "\n".
  struct Code {
    std::optional<std::string_view> lang;
    std::string_view text;
    friend bool operator==(const Code&, const Code&) = default;
  };
  // Never holds another Quote.
  struct Quote {
    std::span<const MarkdownBlock> blocks;
    friend bool operator==(const Quote&, const Quote&);
  };
  // `start` is the first item's number (1 for bullet lists); each item is one source line.
  struct List {
    bool ordered = false;
    std::uint32_t start = 1;
    std::span<const std::span<const MarkdownInline>> items;
    friend bool operator==(const List&, const List&);
  };

  using Value = std::variant<Paragraph, Code, Quote, List>;
  Value value;
  MarkdownBlock() = default;
  TRESSAVO_VALUE_FROM_ALTERNATIVES(MarkdownBlock)

  friend bool operator==(const MarkdownBlock&, const MarkdownBlock&);
};

namespace detail {
bool equal(std::span<const MarkdownBlock> a, std::span<const MarkdownBlock> b);
}

inline bool operator==(const MarkdownBlock::Paragraph& a, const MarkdownBlock::Paragraph& b) {
  return detail::equal(a.inlines, b.inlines);
}
inline bool operator==(const MarkdownBlock::Quote& a, const MarkdownBlock::Quote& b) {
  return detail::equal(a.blocks, b.blocks);
}

// Nodes hold only views and values: copying one copies no tree, and storage is freed without
// visiting the nodes it holds.
static_assert(std::is_trivially_copyable_v<MarkdownInline> &&
              std::is_trivially_destructible_v<MarkdownInline>);
static_assert(std::is_trivially_copyable_v<MarkdownBlock> &&
              std::is_trivially_destructible_v<MarkdownBlock>);

namespace detail {

// The memory a document's nodes and texts live in: taken from chunks in order and freed with
// them, never moved, so that the views into it stay valid as the document grows and moves.
class DocStorage {
 public:
  DocStorage() noexcept = default;
  DocStorage(DocStorage&& other) noexcept;
  DocStorage& operator=(DocStorage&& other) noexcept;
  DocStorage(const DocStorage&) = delete;
  DocStorage& operator=(const DocStorage&) = delete;
  ~DocStorage();

  // The first chunk's size, when no chunk is there yet: a parse knows about how much it needs.
  void expect(std::size_t bytes);
  char* bytes(std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - free_)) grow(n);
    char* p = free_;
    free_ += n;
    return p;
  }
  // Room for n objects of T, not yet constructed (null for none).
  template <class T>
  T* room(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= alignof(std::max_align_t));
    return static_cast<T*>(allocate(n * sizeof(T), alignof(T)));
  }
  std::string_view copy(std::string_view text);
  // Takes over other's chunks; what was allocated from either stays where it is.
  void adopt(DocStorage&& other);

 private:
  struct Chunk;
  void* allocate(std::size_t n, std::size_t align);
  void grow(std::size_t n);

  Chunk* chunks_ = nullptr;  // the one allocated from first, then the older ones
  char* free_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_size_ = 0;
};

struct DocAccess;

}  // namespace detail

// A parsed message body: its blocks, and the storage of every node and text they hold. Plain
// values with no links into the source text; copies are deep. Reads as a contiguous range of
// its top-level blocks (std::span<const MarkdownBlock> converts from it).
class MarkdownDoc {
 public:
  using value_type = MarkdownBlock;
  using const_iterator = const MarkdownBlock*;
  using iterator = const_iterator;

  MarkdownDoc() noexcept;
  // Copies the blocks and everything they view.
  MarkdownDoc(std::initializer_list<MarkdownBlock> blocks);
  explicit MarkdownDoc(std::span<const MarkdownBlock> blocks);
  MarkdownDoc(const MarkdownDoc& other);
  MarkdownDoc(MarkdownDoc&& other) noexcept;
  MarkdownDoc& operator=(const MarkdownDoc& other);
  MarkdownDoc& operator=(MarkdownDoc&& other) noexcept;
  ~MarkdownDoc();

  const MarkdownBlock* begin() const noexcept { return blocks_.data(); }
  const MarkdownBlock* end() const noexcept { return blocks_.data() + blocks_.size(); }
  const MarkdownBlock* data() const noexcept { return blocks_.data(); }
  std::size_t size() const noexcept { return blocks_.size(); }
  bool empty() const noexcept { return blocks_.empty(); }
  const MarkdownBlock& operator[](std::size_t i) const { return blocks_[i]; }
  const MarkdownBlock& front() const { return blocks_.front(); }
  const MarkdownBlock& back() const { return blocks_.back(); }

  // Copies the block and everything it views into this document.
  void push_back(const MarkdownBlock& block);
  // Appends other's blocks, taking over the storage they view instead of copying it.
  void append(MarkdownDoc&& other);

  friend bool operator==(const MarkdownDoc& a, const MarkdownDoc& b) {
    return detail::equal(a.blocks_, b.blocks_);
  }

 private:
  friend struct detail::DocAccess;
  detail::DocStorage storage_;
  std::vector<MarkdownBlock> blocks_;
};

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
