// Writes a document back as markup that parses to the same document.
#include <algorithm>
#include <cstdint>

#include "markdown_chars.hpp"
#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown {

namespace {

using Inline = MarkdownInline;
using Block = MarkdownBlock;

// The parser's limit for a list number (nine digits).
constexpr std::uint64_t max_list_number = 999'999'999;

// Looks at the tail of everything written so far, not just the current Text, so a scheme name
// split over two neighbouring inlines is still found. Letters in the output are lowered before
// comparing, so "HTTPS" matches. Nothing checks what stands before the word, so "xhttp" matches
// too and merely costs an extra backslash.
bool ends_with_scheme_name(const std::string& out) {
  auto ends = [&](std::string_view word) {
    if (out.size() < word.size()) return false;
    const std::size_t at = out.size() - word.size();
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = out[at + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  return ends("http") || ends("https") || ends("mailto");
}

// A Text built in code (not by the parser) may hold line feeds and white space at a line's
// start; the line-start rules then apply to the first character of every line after the
// white space, which is where the parser looks for list markers.
void write_text(std::string_view text, std::string& out, bool at_line_start) {
  constexpr std::size_t no_line = std::string_view::npos;
  std::size_t first = no_line;  // the first character of the current line's content
  std::size_t digits_end = no_line;
  // Sets first to the index of the first character after the white space, and digits_end just past
  // the digits that begin there. For "  12. x" from 0 that is first = 2 and digits_end = 4. If
  // only white space is left, first equals text.size() and no character matches it.
  auto begin_line = [&](std::size_t from) {
    first = text.size() - detail::trim_start(text.substr(from)).size();
    digits_end = first;
    while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9')
      ++digits_end;
  };
  // Away from a line start, first stays at no_line until a line feed is met, so a hyphen or a
  // number in mid-line is left as it is.
  if (at_line_start) begin_line(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool escape = false;
    switch (c) {
      case '\\':
      case '`':
      case '*':
      case '_':
      case '~':
      case '[':
      case ']':
      case '<':
      case '>':
        escape = true;
        break;
      case '-':  // would start a bullet item
        // "- a" at a line start becomes "\- a", while the hyphen in "a-b" stays bare.
        escape = i == first;
        break;
      case '.':  // "1." would start a numbered item
        // Only a dot directly after the leading digits counts: "12. x" has first = 0 and
        // digits_end = 2, so the dot at 2 is escaped. Requiring digits_end > first leaves ".5"
        // alone.
        escape = first != no_line && digits_end > first && i == digits_end;
        break;
      case ':':  // would complete a bare link's scheme
        // The colon is not in out yet at this point, so the tail being tested is exactly the text
        // in front of it.
        escape = ends_with_scheme_name(out);
        break;
      default:
        break;
    }
    if (escape) out += '\\';
    out += c;
    // A line feed inside the white space already skipped changes nothing.
    if (c == '\n' && (first == no_line || i >= first)) begin_line(i + 1);
  }
}

// format_uuid fills 36 characters with no terminating zero, so the length is passed along.
void append_id(const Uuid& id, std::string& out) {
  char text[36];
  format_uuid(id, text);
  out.append(text, sizeof text);
}

// The children follow a marker on the same line, so they are never written under the line-start
// rules.
void write_children(const char* marker, std::span<const Inline> children, std::string& out) {
  out += marker;
  write_inlines(children, out, false);
  out += marker;
}

void write_list_number(std::uint64_t n, std::string& out) {
  char buf[24];
  std::size_t len = 0;
  // Digits come out lowest first and are then copied backwards: 42 fills buf with "24". The do
  // loop runs once even for 0, and 24 places are enough for the 20 digits of the largest 64-bit
  // value.
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out += buf[--len];
  out += ". ";
}

void write_block(const Block& block, std::string& out) {
  if (const auto* p = std::get_if<Block::Paragraph>(&block.value)) {
    write_inlines(p->inlines, out, true);
  } else if (const auto* c = std::get_if<Block::Code>(&block.value)) {
    // Code is copied without escapes. The line feeds next to the fences are added here and are not
    // part of the text.
    out += "```";
    if (c->lang) out += *c->lang;
    out += '\n';
    out += c->text;
    out += "\n```";
  } else if (const auto* q = std::get_if<Block::Quote>(&block.value)) {
    // The quote's content is written in full first and then prefixed line by line, so each level
    // of nesting adds one more marker: a quote within a quote gives "> > a".
    std::string inner;
    write_blocks(q->blocks, inner);
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = inner.find('\n', start);
      const std::string_view line =
          std::string_view(inner).substr(start, nl == std::string::npos ? nl : nl - start);
      // An empty line still gets its marker, which keeps the gap between two paragraphs inside the
      // quote: "a", an empty line and "b" become "> a", ">" and "> b".
      out += line.empty() ? ">" : "> ";
      out += line;
      if (nl == std::string::npos) break;
      out += '\n';
      start = nl + 1;
    }
  } else if (const auto* l = std::get_if<Block::List>(&block.value)) {
    for (std::size_t i = 0; i < l->items.size(); ++i) {
      if (i > 0) out += '\n';
      if (l->ordered) {
        // The sum is taken in 64 bits and then capped. A list starting at 999,999,998 is numbered
        // 999999998, 999999999 and then 999999999 again.
        write_list_number(std::min<std::uint64_t>(std::uint64_t{l->start} + i, max_list_number),
                          out);
      } else {
        out += "- ";
      }
      write_inlines(l->items[i], out, true);
    }
  }
}

}  // namespace

// at_line_start describes the position of the first inline; after that it is true only for the
// inline following a LineBreak. Text "a", a LineBreak and Text "- b" thus give "a" and then "\- b"
// on the next line.
void write_inlines(std::span<const MarkdownInline> inlines, std::string& out, bool at_line_start) {
  for (const Inline& in : inlines) {
    bool line_start_after = false;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Inline::Text>) {
            write_text(v.text, out, at_line_start);
          } else if constexpr (std::is_same_v<T, Inline::LineBreak>) {
            out += '\n';
            line_start_after = true;
          } else if constexpr (std::is_same_v<T, Inline::Bold>) {
            write_children("**", v.children, out);
          } else if constexpr (std::is_same_v<T, Inline::Italic>) {
            write_children("_", v.children, out);
          } else if constexpr (std::is_same_v<T, Inline::Strike>) {
            write_children("~~", v.children, out);
          } else if constexpr (std::is_same_v<T, Inline::Code>) {
            out += '`';
            out += v.text;
            out += '`';
          } else if constexpr (std::is_same_v<T, Inline::Link>) {
            if (v.label) {
              out += '[';
              write_inlines(*v.label, out, false);
              out += "](";
              out += v.url;
              out += ')';
            } else {
              // A link without a label goes in angle brackets, which tell it apart from the
              // bracketed label form above.
              out += '<';
              out += v.url;
              out += '>';
            }
          } else if constexpr (std::is_same_v<T, Inline::UserMention>) {
            out += "<@";
            append_id(v.user_id, out);
            out += '>';
          } else if constexpr (std::is_same_v<T, Inline::ChannelMention>) {
            out += "<#";
            append_id(v.channel_id, out);
            out += '>';
          } else if constexpr (std::is_same_v<T, Inline::GroupMention>) {
            out += "<!group:";
            append_id(v.group_id, out);
            out += '>';
          } else if constexpr (std::is_same_v<T, Inline::Here>) {
            out += "<!here>";
          } else if constexpr (std::is_same_v<T, Inline::Everyone>) {
            out += "<!channel>";
          }
        },
        in.value);
    // Set after the visit, so the flag reaches the next inline and not the one just written.
    at_line_start = line_start_after;
  }
}

// Blocks are parted by an empty line, with nothing after the last one. write_block calls back into
// this function for the content of a quote.
void write_blocks(std::span<const MarkdownBlock> blocks, std::string& out) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += "\n\n";
    write_block(blocks[i], out);
  }
}

}  // namespace tressavo::common::markdown
