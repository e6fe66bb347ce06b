// Markup parser: blocks line by line, then each line's inlines in one left-to-right scan
// (markdown_inline.cpp).
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "markdown_chars.hpp"
#include "markdown_doc.hpp"
#include "markdown_inline.hpp"
#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown {

namespace detail {

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(s, i, &len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim(std::string_view s) {
  // Most lines begin and end with a printable ASCII character.
  if (s.empty()) return s;
  const auto front = static_cast<unsigned char>(s.front());
  const auto back = static_cast<unsigned char>(s.back());
  if (front < 0x80 && back < 0x80 && !is_ascii_space(front) && !is_ascii_space(back)) return s;
  s = trim_start(s);
  std::size_t end = s.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_ascii_space(last)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80;
         ++k)
      --start;
    std::size_t len;
    const char32_t c = decode_at(s, start, &len);
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

}  // namespace detail

namespace {

using namespace detail;

// ---- Blocks ----

// The language of a fence opener: nullopt for no fence, an empty text for a fence without one.
std::optional<std::string_view> fence_opener(std::string_view trimmed) {
  if (!trimmed.starts_with("```")) return std::nullopt;
  const std::string_view rest = trim(trimmed.substr(3));
  if (rest.size() > 20) return std::nullopt;
  for (const char c : rest) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '#' || c == '+' || c == '-' || c == '.' || c == '_';
    if (!ok) return std::nullopt;
  }
  return rest;
}

struct ListItem {
  bool ordered;
  std::uint32_t number;
  std::string_view content;
};

std::optional<ListItem> list_item(std::string_view t) {
  if (t.size() >= 2 && (t[0] == '-' || t[0] == '*') && (t[1] == ' ' || t[1] == '\t')) {
    const std::string_view content = trim_start(t.substr(1));
    if (content.empty()) return std::nullopt;
    return ListItem{false, 1, content};
  }
  std::size_t digits = 0;
  std::uint32_t number = 0;
  while (digits < t.size() && digits < 10 && t[digits] >= '0' && t[digits] <= '9') {
    if (digits < 9) number = number * 10 + static_cast<std::uint32_t>(t[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits > 9) return std::nullopt;
  if (t.size() < digits + 2 || t[digits] != '.' || (t[digits + 1] != ' ' && t[digits + 1] != '\t'))
    return std::nullopt;
  const std::string_view content = trim_start(t.substr(digits + 1));
  if (content.empty()) return std::nullopt;
  return ListItem{true, number, content};
}

// ---- Input ----

// At s[i], a byte of 0x80 or above: the length of the well-formed sequence starting there, or of
// the longest start of one (its maximal subpart), which one U+FFFD replaces.
struct Utf8Step {
  std::size_t len;
  bool ok;
};
Utf8Step utf8_step(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return {k, k == need + 1};
}

// Where the line starting at s[i] ends (its '\n' or the end of s), found in the same pass that
// checks it needs no change: no CR and only well-formed UTF-8. `clean` is false when the line
// does need one; `end` is then where the first such byte is.
struct LineEnd {
  std::size_t end;
  bool clean;
};
// The length of the well-formed sequence at s[i], a byte of 0x80 or above, or 0 if it is not one.
inline std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b >= 0xC2 && b <= 0xDF) {  // the common two-byte form, checked in place
    return i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 ? 2 : 0;
  }
  const Utf8Step step = utf8_step(s, i);
  return step.ok ? step.len : 0;
}

LineEnd line_end(std::string_view s, std::size_t i) {
  const char* p = s.data();
  const std::size_t n = s.size();
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 16 <= n) {
    // Sixteen bytes at a time: the bits of the bytes that are not ASCII or are CR or LF, taken
    // in order from one load; a sequence's continuation bytes are dropped with it.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)))));
    std::size_t next = i + 16;
    while (mask != 0) {
      const std::size_t j = i + static_cast<std::size_t>(std::countr_zero(mask));
      const char c = p[j];
      if (c == '\n') return {j, true};
      if (c == '\r') return {j, false};
      const std::size_t len = sequence_length(s, j);
      if (len == 0) return {j, false};
      if (j + len >= next) {
        next = j + len;
        break;
      }
      mask &= ~0u << (j + len - i);
    }
    i = next;
  }
  while (i < n) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b == '\n') return {i, true};
    if (b == '\r') return {i, false};
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = sequence_length(s, i);
    if (len == 0) return {i, false};
    i += len;
  }
  return {n, true};
}

// Line ends become "\n" and every ill-formed UTF-8 sequence one U+FFFD.
void normalize(std::string_view text, std::string& out) {
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\r') {
      out.push_back('\n');
      i += i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    } else if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else {
      const Utf8Step step = utf8_step(text, i);
      out.append(step.ok ? text.substr(i, step.len) : std::string_view("\xEF\xBF\xBD"));
      i += step.len;
    }
  }
}

// The lines of a text, read front to back and each trimmed once however often the block
// stage looks at it. Over the whole text it finds line ends as it goes, so no list of lines is
// built; over a quote's lines it walks the list the quote collected.
//
// The pass that finds a line's end also checks the line needs no change, so that the tree, its
// plain text and the markup written back from it are valid UTF-8. Most text needs none and is
// read in place; at the first line that does, the rest of the text is normalized once and read
// from the copy. Lines handed out before stay views of the original, which the caller keeps.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) { load(); }
  bool done() const { return done_; }
  std::string_view raw() const { return raw_; }
  std::string_view trimmed() const { return trimmed_; }
  void advance() {
    if (next_ > text_.size()) {
      done_ = true;
      return;
    }
    load();
  }

 private:
  void load() {
    LineEnd e = line_end(text_, next_);
    if (!e.clean) {
      // A line start follows a '\n', so normalizing from here reads the rest as it would
      // read the whole text.
      normalize(text_.substr(next_), normalized_);
      text_ = normalized_;
      next_ = 0;
      e = line_end(text_, 0);
    }
    raw_ = text_.substr(next_, e.end - next_);
    trimmed_ = trim(raw_);
    next_ = e.end + 1;  // past the end after the last line
  }

  std::string_view text_;
  std::size_t next_ = 0;
  std::string_view raw_;
  std::string_view trimmed_;
  bool done_ = false;
  std::string normalized_;
};

class ListedLines {
 public:
  explicit ListedLines(std::span<const std::string_view> lines) : lines_(lines) { load(); }
  bool done() const { return i_ >= lines_.size(); }
  std::string_view raw() const { return lines_[i_]; }
  std::string_view trimmed() const { return trimmed_; }
  void advance() {
    ++i_;
    load();
  }

 private:
  void load() {
    if (i_ < lines_.size()) trimmed_ = trim(lines_[i_]);
  }

  std::span<const std::string_view> lines_;
  std::size_t i_ = 0;
  std::string_view trimmed_;
};

// The room a document parsed from `bytes` of text is first given, so that most fit in one
// chunk: chat text makes about one 48-byte inline for every 17 bytes, and its texts are most of
// its bytes, which comes to a little under four times the text.
std::size_t storage_estimate(std::size_t bytes) { return 4 * bytes; }

class BlockParser {
 public:
  BlockParser(std::size_t bytes, DocStorage& storage) : storage_(storage), inlines_(storage) {
    inlines_.reserve(bytes);
  }

  template <class Lines>
  void parse_blocks(Lines& lines, bool in_quote, std::vector<MarkdownBlock>& out) {
    using B = MarkdownBlock;
    while (!lines.done()) {
      const std::string_view t = lines.trimmed();
      if (t.empty()) {
        lines.advance();
        continue;
      }
      if (const auto lang = fence_opener(t)) {
        B::Code code;
        if (!lang->empty()) code.lang = storage_.copy(*lang);
        // The lines are gathered first so that the text is copied once, into room of its size.
        code_.clear();
        std::size_t size = 0;
        for (lines.advance(); !lines.done() && lines.trimmed() != "```"; lines.advance()) {
          code_.push_back(lines.raw());
          size += lines.raw().size() + 1;
        }
        if (!lines.done()) lines.advance();  // the closing fence
        if (size > 0) --size;                // no line feed after the last line
        char* const text = storage_.bytes(size);
        char* to = text;
        for (std::size_t k = 0; k < code_.size(); ++k) {
          if (k > 0) *to++ = '\n';
          copy_bytes(to, code_[k].data(), code_[k].size());
          to += code_[k].size();
        }
        code.text = std::string_view(text, size);
        out.emplace_back(code);
        continue;
      }
      if (!in_quote && t[0] == '>') {
        // Quotes hold no quotes, so the nested call never touches these lists.
        quoted_.clear();
        for (; !lines.done(); lines.advance()) {
          const std::string_view q = lines.trimmed();
          if (q.empty() || q[0] != '>') break;
          std::string_view rest = q.substr(1);
          if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
          quoted_.push_back(rest);
        }
        quote_blocks_.clear();
        ListedLines quoted(quoted_);
        parse_blocks(quoted, true, quote_blocks_);
        B* const blocks = storage_.room<B>(quote_blocks_.size());
        std::uninitialized_copy(quote_blocks_.begin(), quote_blocks_.end(), blocks);
        out.emplace_back(B::Quote{{blocks, quote_blocks_.size()}});
        continue;
      }
      if (const auto first = list_item(t)) {
        items_.clear();
        items_.push_back(first->content);
        for (lines.advance(); !lines.done(); lines.advance()) {
          const auto item = list_item(lines.trimmed());
          if (!item || item->ordered != first->ordered) break;
          items_.push_back(item->content);
        }
        using Item = std::span<const MarkdownInline>;
        Item* const items = storage_.room<Item>(items_.size());
        for (std::size_t k = 0; k < items_.size(); ++k) {
          inlines_.scan_line(items_[k]);
          new (items + k) Item(inlines_.build());
        }
        out.emplace_back(
            B::List{first->ordered, first->ordered ? first->number : 1, {items, items_.size()}});
        continue;
      }
      inlines_.scan_line(t);
      for (lines.advance(); !lines.done(); lines.advance()) {
        const std::string_view next = lines.trimmed();
        if (next.empty() || fence_opener(next) || (!in_quote && next[0] == '>') || list_item(next))
          break;
        inlines_.line_break();
        inlines_.scan_line(next);
      }
      out.emplace_back(B::Paragraph{inlines_.build()});
    }
  }

 private:
  DocStorage& storage_;
  InlineParser inlines_;
  std::vector<std::string_view> quoted_;
  std::vector<MarkdownBlock> quote_blocks_;
  std::vector<std::string_view> items_;
  std::vector<std::string_view> code_;
};

}  // namespace

MarkdownDoc parse_markdown(std::string_view text) {
  MarkdownDoc doc;
  DocStorage& storage = DocAccess::storage(doc);
  storage.expect(storage_estimate(text.size()));
  BlockParser parser(text.size(), storage);
  TextLines lines(text);
  parser.parse_blocks(lines, false, DocAccess::blocks(doc));
  return doc;
}

}  // namespace tressavo::common::markdown
