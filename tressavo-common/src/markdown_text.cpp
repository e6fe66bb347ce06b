// Plain text and mention lists of a parsed document.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "markdown_chars.hpp"
#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown {

namespace {

using Inline = MarkdownInline;
using Block = MarkdownBlock;

// The plain text under construction: pieces are copied through a pointer into space kept
// ahead, each without the capacity checks and library call of std::string::append.
class TextOut {
 public:
  // The string should come in empty: writing starts at index 0, so text already in it would be
  // overwritten or cut off by finish.
  explicit TextOut(std::string& s) : s_(s) {}

  // Inlined into the walk, where most pieces are a few bytes; growing stays out of line.
  [[gnu::always_inline]] void append(std::string_view v) {
    if (v.size() > room_) grow(v.size());
    detail::copy_bytes(s_.data() + used_, v.data(), v.size());
    used_ += v.size();
    room_ -= v.size();
  }
  [[gnu::always_inline]] void push_back(char c) {
    if (room_ == 0) grow(1);
    s_[used_++] = c;
    --room_;
  }
  // Until this runs, the string also counts the unused space ahead as part of its size, so finish
  // has to come before anyone reads the text.
  void finish() { s_.resize(used_); }

 private:
  // The space kept ahead is written before it is read, so it is not filled first.
  [[gnu::noinline]] void grow(std::size_t need) {
    // At least doubling keeps the total copying linear in the text length, and the extra 256
    // spares small texts repeated growth. A first piece of 5 bytes on an empty string asks for
    // max(0, 0 + 5 + 256) = 261, which leaves 256 free after the copy.
    s_.resize_and_overwrite(std::max(2 * s_.size(), used_ + need + 256),
                            [](char*, std::size_t n) { return n; });
    room_ = s_.size() - used_;
  }

  std::string& s_;
  // After any growth used_ + room_ equals s_.size(). Both start at 0, so the first non-empty piece
  // always goes through grow.
  std::size_t used_ = 0;
  std::size_t room_ = 0;
};

// The position of T among an inline's alternatives, for switching on the index: this walk
// runs over every inline of every stored message, and a switch beats std::visit's dispatch.
template <class T, class... Ts>
constexpr std::size_t index_in(const std::variant<Ts...>*) {
  // The fold over && stops at the first match: every other type before it adds one to i and yields
  // true, the match yields false. For the third alternative i ends at 2. A type that is not an
  // alternative gives the number of alternatives, which no valid index equals.
  std::size_t i = 0;
  (void)((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
  return i;
}
// The null pointer only carries the variant's type into deduction and is never dereferenced.
template <class T>
constexpr std::size_t index_of = index_in<T>(static_cast<const Inline::Value*>(nullptr));

// Containers recurse into the same buffer, so their markers vanish and only their content stays.
// Each get_if is dereferenced without a check because the case label has already fixed the
// alternative.
void inline_text(std::span<const Inline> inlines, TextOut& out) {
  for (const Inline& in : inlines) {
    const Inline::Value& v = in.value;
    switch (v.index()) {
      case index_of<Inline::Text>:
        out.append(std::get_if<Inline::Text>(&v)->text);
        break;
      case index_of<Inline::LineBreak>:
        out.push_back('\n');
        break;
      case index_of<Inline::Bold>:
        inline_text(std::get_if<Inline::Bold>(&v)->children, out);
        break;
      case index_of<Inline::Italic>:
        inline_text(std::get_if<Inline::Italic>(&v)->children, out);
        break;
      case index_of<Inline::Strike>:
        inline_text(std::get_if<Inline::Strike>(&v)->children, out);
        break;
      case index_of<Inline::Code>:
        out.append(std::get_if<Inline::Code>(&v)->text);
        break;
      case index_of<Inline::Link>: {
        const auto& link = *std::get_if<Inline::Link>(&v);
        // A label replaces the address in the text, even when the label has no inlines and so adds
        // nothing; the url appears only for a link without a label.
        if (link.label) {
          inline_text(*link.label, out);
        } else {
          out.append(link.url);
        }
        break;
      }
      // The ids stay out of the text: a user or group mention leaves just the sign, and so does a
      // channel mention below.
      case index_of<Inline::UserMention>:
      case index_of<Inline::GroupMention>:
        out.push_back('@');
        break;
      case index_of<Inline::ChannelMention>:
        out.push_back('#');
        break;
      case index_of<Inline::Here>:
        out.append("@here");
        break;
      case index_of<Inline::Everyone>:
        out.append("@channel");
        break;
      default:
        break;
    }
  }
}

// Joins blocks with one line feed and leaves none at the end. A quote recurses with its own first
// flag, so paragraph "a" followed by a quote of "b" and "c" gives "a", "b", "c" on three lines. A
// block with no text still gets its separator.
void block_text(std::span<const Block> blocks, TextOut& out) {
  bool first = true;
  for (const Block& b : blocks) {
    if (!first) out.push_back('\n');
    first = false;
    if (const auto* p = std::get_if<Block::Paragraph>(&b.value)) {
      inline_text(p->inlines, out);
    } else if (const auto* c = std::get_if<Block::Code>(&b.value)) {
      out.append(c->text);
    } else if (const auto* q = std::get_if<Block::Quote>(&b.value)) {
      block_text(q->blocks, out);
    } else if (const auto* l = std::get_if<Block::List>(&b.value)) {
      // Items are joined by line feeds alone; bullets and numbers are not part of the plain text.
      for (std::size_t i = 0; i < l->items.size(); ++i) {
        if (i > 0) out.push_back('\n');
        inline_text(l->items[i], out);
      }
    }
  }
}

// Keeps first appearances in order; the set makes a body full of mentions stay linear.
class IdList {
 public:
  explicit IdList(std::vector<Uuid>& out) : out_(out) {}
  void add(const Uuid& id) {
    // insert reports true only for an id not met before, so a repeated mention leaves the list and
    // its order alone.
    if (seen_.insert(id).second) out_.push_back(id);
  }

 private:
  std::vector<Uuid>& out_;
  std::unordered_set<Uuid> seen_;
};

// The member order matters: set must be bound before the three lists, whose initializers take
// references to its vectors.
struct Collector {
  MentionSet& set;
  IdList users{set.user_ids};
  IdList channels{set.channel_ids};
  IdList groups{set.group_ids};

  // Kinds with no branch here, such as text and code, hold nothing to collect and pass through
  // silently. Mentions inside bold, italic, strike or a link label count like those at the top
  // level.
  void inlines(std::span<const Inline> list) {
    for (const Inline& in : list) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Inline::Bold> || std::is_same_v<T, Inline::Italic> ||
                          std::is_same_v<T, Inline::Strike>) {
              inlines(v.children);
            } else if constexpr (std::is_same_v<T, Inline::Link>) {
              if (v.label) inlines(*v.label);
            } else if constexpr (std::is_same_v<T, Inline::UserMention>) {
              users.add(v.user_id);
            } else if constexpr (std::is_same_v<T, Inline::ChannelMention>) {
              channels.add(v.channel_id);
            } else if constexpr (std::is_same_v<T, Inline::GroupMention>) {
              groups.add(v.group_id);
            } else if constexpr (std::is_same_v<T, Inline::Here>) {
              set.here = true;
            } else if constexpr (std::is_same_v<T, Inline::Everyone>) {
              set.everyone = true;
            }
          },
          in.value);
    }
  }

  // Code blocks are passed over, so what looks like a mention inside one is never collected.
  void blocks(std::span<const Block> list) {
    for (const Block& b : list) {
      if (const auto* p = std::get_if<Block::Paragraph>(&b.value)) {
        inlines(p->inlines);
      } else if (const auto* q = std::get_if<Block::Quote>(&b.value)) {
        blocks(q->blocks);
      } else if (const auto* l = std::get_if<Block::List>(&b.value)) {
        for (const auto& item : l->items) inlines(item);
      }
    }
  }
};

}  // namespace

std::string markdown_plain_text(std::span<const MarkdownBlock> blocks) {
  std::string text;
  TextOut out(text);
  block_text(blocks, out);
  out.finish();
  return text;
}

MentionSet collect_mentions(std::span<const MarkdownBlock> blocks) {
  MentionSet set;
  Collector c{set};
  // The collector writes through references into set, so the result is complete once this call
  // returns.
  c.blocks(blocks);
  return set;
}

}  // namespace tressavo::common::markdown
