#pragma once
// The markup parser's inline scanner, shared with the block stage that feeds it lines: the
// per-line lookups it answers its searches from, the pieces it collects, and the scanner.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "markdown_chars.hpp"
#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown::detail {

using Inlines = std::span<const MarkdownInline>;
using Index = std::uint32_t;
inline constexpr Index none = std::numeric_limits<Index>::max();

// ---- Per-line lookups ----

// Whether byte b may end a bare link or an autolink: ASCII white space, '<', '>' (1), or a
// lead byte that every non-ASCII White_Space character begins with (2: decode to tell).
struct StopClass {
  std::array<std::uint8_t, 256> value{};
  constexpr StopClass() {
    for (unsigned char c : std::string_view(" \t\n\v\f\r<>")) value[c] = 1;
    for (unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3}) value[c] = 2;
  }
};
inline constexpr StopClass stop_class;

class LineTables {
 public:
  void reset(std::string_view line) {
    line_ = line;
    built_ = 0;
    spans_.fill(Span{});
  }

  // Smallest j >= i with line[j] == '`' (none if there is none). Same shape for the others.
  Index next_backtick(Index i) { return next(backtick, i); }
  Index next_gt(Index i) { return next(gt, i); }
  Index next_rparen(Index i) { return next(rparen, i); }
  // A ']' not taken by a backslash escape, searched from right after a '[' (where no escape
  // is pending).
  Index next_rbracket(Index i) { return next(rbracket, i); }
  // The next white-space character, '<' or '>': where a bare link ends.
  Index next_link_stop(Index i) { return next(link_stop, i); }
  Index next_white_space(Index i) { return next(white_space, i); }
  // Counts of '(' and ')' in [0, i).
  Index lparens_before(Index i) { return count_table(lparen_count)[i]; }
  Index rparens_before(Index i) { return count_table(rparen_count)[i]; }

 private:
  enum Search { backtick, gt, rparen, rbracket, link_stop, white_space, searches };
  enum Count { lparen_count, rparen_count, counts };

  // The answer of the last search of one kind: nothing sought lies in [from, at), and `at`
  // is the next one (or none). The scanner asks at non-decreasing positions, so a question
  // from inside the span is answered at once and each kind's searches cross the line once:
  // lines pay only for the lookups they make, and stay linear.
  struct Span {
    Index from = 1;
    Index at = 0;  // from > at: no answer yet
  };

  Index next(Search k, Index i) {
    Span& s = spans_[k];
    if (i >= s.from && i <= s.at) return s.at;
    s.from = i;
    s.at = search(k, i);
    return s.at;
  }

  Index find_byte(char c, Index i) const {
    const void* hit = std::memchr(line_.data() + i, c, line_.size() - i);
    return hit ? static_cast<Index>(static_cast<const char*>(hit) - line_.data()) : none;
  }

  Index search(Search k, Index i) const {
    const Index n = static_cast<Index>(line_.size());
    switch (k) {
      case backtick:
        return find_byte('`', i);
      case gt:
        return find_byte('>', i);
      case rparen:
        return find_byte(')', i);
      case rbracket:
        // Escapes pair left to right, and the search starts where none is pending.
        for (; i < n; ++i) {
          if (line_[i] == '\\' && i + 1 < n &&
              is_ascii_punct(static_cast<unsigned char>(line_[i + 1]))) {
            ++i;  // the escaped character is skipped
          } else if (line_[i] == ']') {
            return i;
          }
        }
        return none;
      case link_stop:
        for (; i < n; ++i) {
          const std::uint8_t c = stop_class.value[static_cast<unsigned char>(line_[i])];
          if (c == 1 || (c == 2 && white_space_at(i))) return i;
        }
        return none;
      case white_space:
        for (; i < n; ++i)
          if (white_space_at(i)) return i;
        return none;
      case searches:
        break;
    }
    return none;
  }

  // Only bare links that end in ')' need these, so they are built on first use.
  const std::vector<Index>& count_table(Count k) {
    auto& t = counts_[k];
    if (!(built_ & (1u << k))) {
      built_ |= 1u << k;
      const char c = k == lparen_count ? '(' : ')';
      const Index n = static_cast<Index>(line_.size());
      t.resize(n + 1);
      Index count = 0;
      for (Index i = 0; i < n; ++i) {
        t[i] = count;
        count += line_[i] == c;
      }
      t[n] = count;
    }
    return t;
  }

  // Whether a white-space character starts at byte i. Lead bytes always start a character
  // (sequences consume only continuation bytes), and every non-ASCII White_Space character
  // begins with one of four lead bytes, so only those are decoded.
  bool white_space_at(Index i) const {
    const auto b = static_cast<unsigned char>(line_[i]);
    if (b < 0x80) return is_ascii_space(b);
    if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return false;
    std::size_t len;
    return is_white_space(decode_at(line_, i, &len));
  }

  std::string_view line_;
  std::array<Span, searches> spans_;
  unsigned built_ = 0;
  std::array<std::vector<Index>, counts> counts_;
};

// One element of a paragraph's inline stream between scanning and building. Text, escapes and
// delimiter runs are ranges of the source, so a run of them becomes one text, copied once at
// its final size, and every list is laid out once at its final length.
struct Piece {
  enum Kind : std::uint8_t {
    text,
    delim,  // a `*`, `_` or `~` run that may pair; unpaired, it is text
    line_break,
    code,
    link,           // no label: the range is the url
    labelled_link,  // the range is the url, `aux` the label's index
    user,           // `aux` is the id's index (also for channel and group)
    channel,
    group,
    here,
    everyone,
  };
  const char* data = nullptr;
  std::size_t size = 0;
  Index aux = none;  // a delimiter's partner (none: unpaired)
  Kind kind = text;
  char delim_kind = 0;
  bool can_open = false;
  bool can_close = false;

  bool textual() const { return kind == text || (kind == delim && aux == none); }
};

struct Sink;

class InlineParser {
 public:
  // The inlines are built in `storage`.
  explicit InlineParser(DocStorage& storage) : storage_(storage) {}

  // Appends the pieces of one trimmed line and pairs its delimiters.
  void scan_line(std::string_view line);

  void line_break() { pieces_.push_back(Piece{nullptr, 0, none, Piece::line_break}); }

  // Sizes the scratch lists once for a text of `bytes`: a message is parsed in one go, and
  // growing them piece by piece would cost more allocations than its document.
  void reserve(std::size_t bytes) {
    pieces_.reserve(std::min<std::size_t>(bytes / 4 + 8, 1024));
    delims_.reserve(std::min<std::size_t>(bytes / 8 + 4, 256));
  }

  // Turns the pieces scanned since the last call into inlines.
  Inlines build();

 private:
  void scan(std::string_view s, Index lo, Index hi, bool in_label, Sink& k);
  // The steps of the scan, defined beside it in markdown_inline.cpp and only used there. Inline,
  // as when they were written in the class, so that the scan loop keeps them inlined.
  inline Index delimiter(std::string_view s, Index lo, Index hi, Index i, Sink& k);
  inline Index code_span(std::string_view s, Index hi, Index i, Sink& k);
  inline Index angle(std::string_view s, Index hi, Index i, Sink& k);
  inline Index bracket(std::string_view s, Index hi, Index i, Sink& k);
  inline Index bare_link(std::string_view s, Index lo, Index hi, Index plain_from, Index colon,
                         Sink& k);
  static inline void resolve_delimiters(std::vector<Piece>& pieces,
                                        const std::vector<Index>& delims);
  static inline std::size_t count_inlines(const std::vector<Piece>& ps, std::size_t a,
                                          std::size_t b);
  inline Inlines build(const std::vector<Piece>& ps, std::size_t a, std::size_t b);
  inline std::string_view copy(const char* p, std::size_t n);

  DocStorage& storage_;
  LineTables tables_;
  // A paragraph's pieces (or one list item's), with the labels and ids they refer to.
  std::vector<Piece> pieces_;
  std::vector<Index> delims_;  // of the line being scanned
  std::vector<Inlines> labels_;
  std::vector<Uuid> ids_;
  std::vector<Piece> label_pieces_;
  std::vector<Index> label_delims_;
};

}  // namespace tressavo::common::markdown::detail
