/*
 * Appends a short text form of a block or inline tree to one string that is handed down the
 * recursion. Blocks use the inline walker for their lines and call themselves for quotes, while
 * inlines recurse into emphasis and link labels. The result serves test expectations and failure
 * messages, and gtest reaches it through the PrintTo overloads at the end. Texts are not escaped,
 * so two different trees can give the same string; comparing the documents themselves is the
 * stricter check.
 */
#pragma once
// A compact, readable form of a parsed document, so that test tables state whole trees:
//   P[...] paragraph   C(lang)"code"   Q[...] quote   L+3[..|..] numbered list from 3   L-[..]
//   bullets "text"  /  (line break)  B[..] bold  I[..] italic  S[..] strike  `code` A<url> autolink
//   A<url>[..] labelled link   @abcd1234 #abcd1234 !abcd1234 (first id bytes)
//   @here  @channel
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown::testing {

// Ids that differ only after the first group look alike here: those ending in 01 and 02 with eight
// leading zeros both give 00000000.
inline std::string short_id(const Uuid& id) { return to_string(id).substr(0, 8); }

// Declared ahead because the two inline functions call each other for nested children.
inline void describe_inlines(std::span<const MarkdownInline> inlines, std::string& out);

inline void describe_inline(const MarkdownInline& in, std::string& out) {
  using I = MarkdownInline;
  // The chain of branches has no final else, so a new inline type would compile and print nothing
  // until it gets a branch here.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, I::Text>) {
          out.append("\"").append(v.text).append("\"");
        } else if constexpr (std::is_same_v<T, I::LineBreak>) {
          out += '/';
        } else if constexpr (std::is_same_v<T, I::Bold>) {
          out += "B[";
          describe_inlines(v.children, out);
          out += ']';
        } else if constexpr (std::is_same_v<T, I::Italic>) {
          out += "I[";
          describe_inlines(v.children, out);
          out += ']';
        } else if constexpr (std::is_same_v<T, I::Strike>) {
          out += "S[";
          describe_inlines(v.children, out);
          out += ']';
        } else if constexpr (std::is_same_v<T, I::Code>) {
          out.append("`").append(v.text).append("`");
        } else if constexpr (std::is_same_v<T, I::Link>) {
          out.append("A<").append(v.url).append(">");
          // An empty label still prints its brackets, which tells A<u>[] from an autolink A<u>.
          if (v.label) {
            out += '[';
            describe_inlines(*v.label, out);
            out += ']';
          }
        } else if constexpr (std::is_same_v<T, I::UserMention>) {
          out += '@' + short_id(v.user_id);
        } else if constexpr (std::is_same_v<T, I::ChannelMention>) {
          out += '#' + short_id(v.channel_id);
        } else if constexpr (std::is_same_v<T, I::GroupMention>) {
          out += '!' + short_id(v.group_id);
        } else if constexpr (std::is_same_v<T, I::Here>) {
          out += "@here";
        } else if constexpr (std::is_same_v<T, I::Everyone>) {
          out += "@channel";
        }
      },
      in.value);
}

inline void describe_inlines(std::span<const MarkdownInline> inlines, std::string& out) {
  for (std::size_t i = 0; i < inlines.size(); ++i) {
    if (i > 0) out += ' ';
    describe_inline(inlines[i], out);
  }
}

inline void describe_blocks(std::span<const MarkdownBlock> blocks, std::string& out) {
  using B = MarkdownBlock;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ", ";
    const auto& b = blocks[i].value;
    if (const auto* p = std::get_if<B::Paragraph>(&b)) {
      out += "P[";
      describe_inlines(p->inlines, out);
      out += ']';
    } else if (const auto* c = std::get_if<B::Code>(&b)) {
      // A missing language and an empty one both print as C().
      out.append("C(").append(c->lang.value_or("")).append(")\"").append(c->text).append("\"");
    } else if (const auto* q = std::get_if<B::Quote>(&b)) {
      out += "Q[";
      describe_blocks(q->blocks, out);
      out += ']';
    } else if (const auto* l = std::get_if<B::List>(&b)) {
      // The start of a bullet list is not shown, so a mismatch in that field alone is invisible in
      // this form.
      out += l->ordered ? "L+" + std::to_string(l->start) + "[" : std::string("L-[");
      for (std::size_t k = 0; k < l->items.size(); ++k) {
        if (k > 0) out += '|';
        describe_inlines(l->items[k], out);
      }
      out += ']';
    }
  }
}

inline std::string describe(const MarkdownDoc& doc) {
  std::string out;
  describe_blocks(doc, out);
  return out;
}

}  // namespace tressavo::common::markdown::testing

namespace tressavo::common::markdown {
// gtest prints documents in the compact form instead of as raw bytes.
inline void PrintTo(const MarkdownBlock& b, std::ostream* os) {
  // gtest finds PrintTo by argument-dependent lookup, so the overloads sit in the namespace of the
  // node types and not in testing.
  std::string out;
  // The block is viewed in place as a span of one, which needs no copy.
  testing::describe_blocks(std::span(&b, 1), out);
  *os << out;
}
inline void PrintTo(const MarkdownInline& in, std::ostream* os) {
  std::string out;
  testing::describe_inline(in, out);
  *os << out;
}
}  // namespace tressavo::common::markdown
