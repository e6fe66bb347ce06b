// Markup parser: blocks line by line, then each line's inlines in one left-to-right scan.
//
// Linear time: every "find the next X" question the inline scanner asks (closing backtick,
// closing angle bracket, closing parenthesis, unescaped closing bracket, end of a bare link,
// white space in a url) is answered by a forward search whose answer is remembered for the
// rest of the line, and the parenthesis balance of a bare link comes from per-line counts, so
// nothing is rescanned. Lines without links or code spans pay for none of it.
//
// The document owns its text, so the scanner first collects a line's pieces as ranges of the
// source; building then allocates each string and each list once, at its final size.
#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "markdown_chars.hpp"
#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown {

namespace detail {

bool is_white_space(char32_t c) {
  if (c < 0x80) return is_ascii_space(static_cast<unsigned char>(c));
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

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
using Inlines = std::vector<MarkdownInline>;
using Index = std::uint32_t;
constexpr Index none = std::numeric_limits<Index>::max();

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
constexpr StopClass stop_class;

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

// ---- Inline scanning ----

// One element of a paragraph's inline stream between scanning and building. Text, escapes and
// delimiter runs are ranges of the source, so a run of them becomes one string, allocated once
// at its final size, and every list is allocated once at its final length.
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

// Where one range's pieces go: its pieces and the indices of its delimiters.
struct Sink {
  std::vector<Piece>& pieces;
  std::vector<Index>& delims;

  void text(const char* p, std::size_t n) {
    // Source bytes that follow the last text piece extend it.
    if (!pieces.empty() && pieces.back().kind == Piece::text &&
        pieces.back().data + pieces.back().size == p) {
      pieces.back().size += n;
      return;
    }
    pieces.push_back(Piece{p, n});
  }
  // Removes the last n bytes of the last piece, a text that holds at least n source bytes.
  void take_back(std::size_t n) {
    if ((pieces.back().size -= n) == 0) pieces.pop_back();
  }
  void node(Piece::Kind kind, const char* p = nullptr, std::size_t n = 0, Index aux = none) {
    pieces.push_back(Piece{p, n, aux, kind});
  }
};

// The length of the link scheme s begins with (ASCII case ignored), or 0.
std::size_t scheme_length(std::string_view s) {
  auto starts = [&](std::string_view scheme) {
    if (s.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = s[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  if (starts("https://")) return 8;
  if (starts("http://")) return 7;
  if (starts("mailto:")) return 7;
  return 0;
}

bool is_trailing_punct(char c) {
  switch (c) {
    case '!':
    case '"':
    case '\'':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
      return true;
    default:
      return false;
  }
}

// A scheme followed by at least one more character.
bool is_link_target(std::string_view s) {
  const std::size_t n = scheme_length(s);
  return n > 0 && s.size() > n;
}

struct ByteClass {
  // Bytes that may start a construct outside labels. Bare links are found at their ':', which
  // is rare in chat text, instead of at every 'h' and 'm'.
  std::array<bool, 256> line{};
  std::array<bool, 256> label{};  // inside link labels
  constexpr ByteClass() {
    for (unsigned char c : std::string_view("\\`<[*_~:")) line[c] = true;
    for (unsigned char c : std::string_view("\\*_~")) label[c] = true;
  }
};
constexpr ByteClass byte_class;

#if defined(__SSE2__)
// The bits of the bytes in 16 at p that may start a construct.
inline unsigned special_bits(const char* p, bool in_label) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  __m128i m = _mm_or_si128(_mm_or_si128(eq('\\'), eq('*')), _mm_or_si128(eq('_'), eq('~')));
  if (!in_label)
    m = _mm_or_si128(m,
                     _mm_or_si128(_mm_or_si128(eq('`'), eq('<')), _mm_or_si128(eq('['), eq(':'))));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// The first byte in d[j, hi) that may start a construct, or hi. Most of a chat line is plain,
// so this runs 16 bytes at a time where it can.
inline Index next_special(const char* d, Index j, Index hi, bool in_label) {
#if defined(__SSE2__)
  for (; j + 16 <= hi; j += 16)
    if (const unsigned bits = special_bits(d + j, in_label)) return j + std::countr_zero(bits);
  // The last 16 bytes of the line, without those before j, when the line is that long.
  if (j < hi && hi >= 16) {
    const unsigned bits = special_bits(d + hi - 16, in_label) >> (j - (hi - 16));
    return bits ? j + std::countr_zero(bits) : hi;
  }
#endif
  const auto& special = in_label ? byte_class.label : byte_class.line;
  while (j < hi && !special[static_cast<unsigned char>(d[j])]) ++j;
  return j;
}

class InlineParser {
 public:
  // Appends the pieces of one trimmed line and pairs its delimiters.
  void scan_line(std::string_view line) {
    Sink sink{pieces_, delims_};
    if (line.size() >= none) {  // beyond what the tables can index: keep it as text
      sink.text(line.data(), line.size());
      return;
    }
    tables_.reset(line);
    delims_.clear();
    scan(line, 0, static_cast<Index>(line.size()), false, sink);
    resolve_delimiters(pieces_, delims_);
  }

  void line_break() { pieces_.push_back(Piece{nullptr, 0, none, Piece::line_break}); }

  // Sizes the scratch lists once for a text of `bytes`: a message is parsed in one go, and
  // growing them piece by piece would cost more allocations than its document.
  void reserve(std::size_t bytes) {
    pieces_.reserve(std::min<std::size_t>(bytes / 4 + 8, 1024));
    delims_.reserve(std::min<std::size_t>(bytes / 8 + 4, 256));
  }

  // Turns the pieces scanned since the last call into inlines appended to `out`.
  void build(Inlines& out) {
    build(pieces_, 0, pieces_.size(), out);
    pieces_.clear();
    labels_.clear();
    ids_.clear();
  }

 private:
  void scan(std::string_view s, Index lo, Index hi, bool in_label, Sink& k) {
    const char* const d = s.data();
    Index i = lo;
    // Everything from here to i went verbatim into the last text piece.
    Index plain_from = lo;
    while (i < hi) {
      const Index j = next_special(d, i, hi, in_label);
      if (j > i) {
        k.text(d + i, j - i);
        i = j;
        if (i >= hi) break;
      }
      switch (d[i]) {
        case '\\':
          if (i + 1 < hi && is_ascii_punct(static_cast<unsigned char>(d[i + 1]))) {
            k.text(d + i + 1, 1);
            i += 2;
          } else {
            k.text(d + i, 1);
            ++i;
          }
          break;
        case '*':
        case '_':
        case '~':
          i = delimiter(s, lo, hi, i, k);
          break;
        case '`':
          i = code_span(s, hi, i, k);
          break;
        case '<':
          i = angle(s, hi, i, k);
          break;
        case '[':
          i = bracket(s, hi, i, k);
          break;
        default:  // ':'
          i = bare_link(s, lo, hi, plain_from, i, k);
          break;
      }
      plain_from = i;
    }
  }

  Index delimiter(std::string_view s, Index lo, Index hi, Index i, Sink& k) {
    const char c = s[i];
    Index run = i;
    while (run < hi && s[run] == c) ++run;
    const Index count = run - i;
    const bool is_delim = c == '_' ? count == 1 : count == 2;
    if (!is_delim) {
      k.text(s.data() + i, count);
      return run;
    }
    const bool has_prev = i > lo;
    const bool has_next = run < hi;
    const char32_t prev = has_prev ? decode_before(s, lo, i) : 0;
    std::size_t len;
    const char32_t next = has_next ? decode_at(s, run, &len) : 0;
    bool can_open = has_next && !is_white_space(next);
    bool can_close = has_prev && !is_white_space(prev);
    if (c == '_') {
      can_open = can_open && (!has_prev || !is_alphanumeric(prev));
      can_close = can_close && (!has_next || !is_alphanumeric(next));
    }
    if (can_open || can_close) {
      k.delims.push_back(static_cast<Index>(k.pieces.size()));
      k.pieces.push_back(Piece{s.data() + i, count, none, Piece::delim, c, can_open, can_close});
    } else {
      k.text(s.data() + i, count);
    }
    return run;
  }

  Index code_span(std::string_view s, Index hi, Index i, Sink& k) {
    const Index close = tables_.next_backtick(i + 1);
    if (close >= hi) {
      k.text(s.data() + i, 1);
      return i + 1;
    }
    k.node(Piece::code, s.data() + i + 1, close - i - 1);
    return close + 1;
  }

  Index angle(std::string_view s, Index hi, Index i, Sink& k) {
    const Index close = tables_.next_gt(i + 1);
    if (close >= hi) {
      k.text(s.data() + i, 1);
      return i + 1;
    }
    const std::string_view content = s.substr(i + 1, close - i - 1);
    if (!content.empty() && (content[0] == '@' || content[0] == '#')) {
      if (content.size() == 37) {
        if (auto id = parse_mention_id(content.substr(1))) {
          ids_.push_back(*id);
          k.node(content[0] == '@' ? Piece::user : Piece::channel, nullptr, 0,
                 static_cast<Index>(ids_.size() - 1));
          return close + 1;
        }
      }
      k.text(s.data() + i, 1);
      return i + 1;
    }
    if (content == "!here") {
      k.node(Piece::here);
      return close + 1;
    }
    if (content == "!channel") {
      k.node(Piece::everyone);
      return close + 1;
    }
    if (content.size() == 43 && content.starts_with("!group:")) {
      if (auto id = parse_mention_id(content.substr(7))) {
        ids_.push_back(*id);
        k.node(Piece::group, nullptr, 0, static_cast<Index>(ids_.size() - 1));
        return close + 1;
      }
    }
    // An autolink holds no white space and no further '<': the next of either lies at or
    // after the closing '>'.
    if (is_link_target(content) && tables_.next_link_stop(i + 1) >= close) {
      k.node(Piece::link, content.data(), content.size());
      return close + 1;
    }
    k.text(s.data() + i, 1);
    return i + 1;
  }

  Index bracket(std::string_view s, Index hi, Index i, Sink& k) {
    const Index close = tables_.next_rbracket(i + 1);
    if (close < hi && close + 1 < hi && s[close + 1] == '(') {
      const Index url_begin = close + 2;
      const Index url_end = tables_.next_rparen(url_begin);
      if (url_end < hi) {
        const std::string_view url = s.substr(url_begin, url_end - url_begin);
        if (is_link_target(url) && tables_.next_white_space(url_begin) >= url_end) {
          label_pieces_.clear();
          label_delims_.clear();
          Sink label_sink{label_pieces_, label_delims_};
          scan(s, i + 1, close, true, label_sink);
          resolve_delimiters(label_pieces_, label_delims_);
          Inlines label;
          build(label_pieces_, 0, label_pieces_.size(), label);
          labels_.push_back(std::move(label));
          k.node(Piece::labelled_link, url.data(), url.size(),
                 static_cast<Index>(labels_.size() - 1));
          return url_end + 1;
        }
      }
    }
    k.text(s.data() + i, 1);
    return i + 1;
  }

  // A bare link starts at a letter that follows no letter or digit, with a scheme; it is
  // noticed at the scheme's ':', and its letters, already emitted as text, are taken back.
  Index bare_link(std::string_view s, Index lo, Index hi, Index plain_from, Index colon, Sink& k) {
    Index i = none;
    std::size_t scheme = 0;
    for (const Index back : {Index{4}, Index{5}, Index{6}}) {
      if (colon < plain_from + back) break;
      const std::size_t n = scheme_length(s.substr(colon - back, hi - (colon - back)));
      // A scheme holds one ':', so it is this one when the scheme reaches past it.
      if (n > back) {
        i = colon - back;
        scheme = n;
        break;
      }
    }
    if (i == none || i + scheme >= hi || (i > lo && is_alphanumeric(decode_before(s, lo, i)))) {
      k.text(s.data() + colon, 1);
      return colon + 1;
    }
    Index end = std::min(tables_.next_link_stop(i), hi);
    // Trailing punctuation usually ends the sentence rather than the link; a final ')' belongs
    // to the link only while it closes a '(' inside it.
    while (end > i) {
      const char last = s[end - 1];
      if (is_trailing_punct(last)) {
        --end;
        continue;
      }
      if (last == ')' && tables_.rparens_before(end) - tables_.rparens_before(i) >
                             tables_.lparens_before(end) - tables_.lparens_before(i)) {
        --end;
        continue;
      }
      break;
    }
    if (end - i <= scheme) {
      k.text(s.data() + colon, 1);
      return colon + 1;
    }
    k.take_back(colon - i);
    k.node(Piece::link, s.data() + i, end - i);
    return end;
  }

  // Pairs the delimiters of one range: each paired piece gets its partner's index; the rest
  // stay text.
  static void resolve_delimiters(std::vector<Piece>& pieces, const std::vector<Index>& delims) {
    // At most one open delimiter per kind, so the stack never holds more than three.
    std::array<Index, 3> stack{};
    std::size_t depth = 0;
    for (const Index k : delims) {
      Piece& d = pieces[k];
      bool matched = false;
      if (d.can_close) {
        for (std::size_t level = depth; level-- > 0;) {
          Piece& o = pieces[stack[level]];
          if (o.delim_kind == d.delim_kind) {
            o.aux = k;
            d.aux = stack[level];
            depth = level;  // a match drops the openers above it
            matched = true;
            break;
          }
        }
      }
      if (!matched && d.can_open) {
        bool open_of_kind = false;
        for (std::size_t level = 0; level < depth; ++level)
          open_of_kind = open_of_kind || pieces[stack[level]].delim_kind == d.delim_kind;
        if (!open_of_kind) stack[depth++] = k;
      }
    }
  }

  // How many inlines pieces[a, b) become: a run of text is one, a pair with what it encloses
  // is one. Pairs nest properly, so walking from a to b meets only openers.
  static std::size_t count_inlines(const std::vector<Piece>& ps, std::size_t a, std::size_t b) {
    std::size_t n = 0;
    for (std::size_t p = a; p < b; ++n) {
      if (ps[p].textual()) {
        do ++p;
        while (p < b && ps[p].textual());
      } else if (ps[p].kind == Piece::delim) {
        p = ps[p].aux + std::size_t{1};
      } else {
        ++p;
      }
    }
    return n;
  }

  void build(const std::vector<Piece>& ps, std::size_t a, std::size_t b, Inlines& out) {
    using I = MarkdownInline;
    out.reserve(out.size() + count_inlines(ps, a, b));
    for (std::size_t p = a; p < b;) {
      const Piece& x = ps[p];
      if (x.textual()) {
        std::size_t q = p + 1;
        std::size_t len = x.size;
        while (q < b && ps[q].textual()) len += ps[q++].size;
        std::string& t = std::get<I::Text>(out.emplace_back().value).text;
        if (q == p + 1) {
          assign_bytes(t, x.data, x.size);
        } else {
          t.resize_and_overwrite(len, [&](char* to, std::size_t) {
            for (; p < q; ++p) {
              copy_bytes(to, ps[p].data, ps[p].size);
              to += ps[p].size;
            }
            return len;
          });
        }
        p = q;
        continue;
      }
      I::Value& v = out.emplace_back().value;
      switch (x.kind) {
        case Piece::delim: {
          Inlines& children = x.delim_kind == '*'   ? v.emplace<I::Bold>().children
                              : x.delim_kind == '_' ? v.emplace<I::Italic>().children
                                                    : v.emplace<I::Strike>().children;
          build(ps, p + 1, x.aux, children);
          p = x.aux + std::size_t{1};
          continue;
        }
        case Piece::line_break:
          v.emplace<I::LineBreak>();
          break;
        case Piece::code:
          assign_bytes(v.emplace<I::Code>().text, x.data, x.size);
          break;
        case Piece::link:
          assign_bytes(v.emplace<I::Link>().url, x.data, x.size);
          break;
        case Piece::labelled_link: {
          I::Link& link = v.emplace<I::Link>();
          assign_bytes(link.url, x.data, x.size);
          link.label = std::move(labels_[x.aux]);
          break;
        }
        case Piece::user:
          v.emplace<I::UserMention>().user_id = ids_[x.aux];
          break;
        case Piece::channel:
          v.emplace<I::ChannelMention>().channel_id = ids_[x.aux];
          break;
        case Piece::group:
          v.emplace<I::GroupMention>().group_id = ids_[x.aux];
          break;
        case Piece::here:
          v.emplace<I::Here>();
          break;
        case Piece::everyone:
          v.emplace<I::Everyone>();
          break;
        case Piece::text:
          break;
      }
      ++p;
    }
  }

  LineTables tables_;
  // A paragraph's pieces (or one list item's), with the labels and ids they refer to.
  std::vector<Piece> pieces_;
  std::vector<Index> delims_;  // of the line being scanned
  std::vector<Inlines> labels_;
  std::vector<Uuid> ids_;
  std::vector<Piece> label_pieces_;
  std::vector<Index> label_delims_;
};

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

class BlockParser {
 public:
  explicit BlockParser(std::size_t bytes) { inlines_.reserve(bytes); }

  void parse_blocks(std::span<const std::string_view> lines, bool in_quote, MarkdownDoc& out) {
    std::size_t i = 0;
    const std::size_t n = lines.size();
    while (i < n) {
      const std::string_view t = trim(lines[i]);
      if (t.empty()) {
        ++i;
        continue;
      }
      if (const auto lang = fence_opener(t)) {
        std::size_t end = i + 1;
        std::size_t size = 0;
        for (; end < n && trim(lines[end]) != "```"; ++end) size += lines[end].size() + 1;
        auto& code = out.emplace_back().value.emplace<MarkdownBlock::Code>();
        if (!lang->empty()) code.lang = std::string(*lang);
        code.text.reserve(size);
        for (std::size_t j = i + 1; j < end; ++j) {
          if (j > i + 1) code.text.push_back('\n');
          code.text.append(lines[j]);
        }
        i = end < n ? end + 1 : n;
        continue;
      }
      if (!in_quote && t[0] == '>') {
        // Quotes hold no quotes, so the nested call never touches this list.
        quoted_.clear();
        for (; i < n; ++i) {
          const std::string_view q = trim(lines[i]);
          if (q.empty() || q[0] != '>') break;
          std::string_view rest = q.substr(1);
          if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
          quoted_.push_back(rest);
        }
        auto& quote = out.emplace_back().value.emplace<MarkdownBlock::Quote>();
        parse_blocks(quoted_, true, quote.blocks);
        continue;
      }
      if (const auto first = list_item(t)) {
        items_.clear();
        for (; i < n; ++i) {
          const auto item = list_item(trim(lines[i]));
          if (!item || item->ordered != first->ordered) break;
          items_.push_back(item->content);
        }
        auto& list = out.emplace_back().value.emplace<MarkdownBlock::List>();
        list.ordered = first->ordered;
        list.start = first->ordered ? first->number : 1;
        list.items.resize(items_.size());
        for (std::size_t k = 0; k < items_.size(); ++k) {
          inlines_.scan_line(items_[k]);
          inlines_.build(list.items[k]);
        }
        continue;
      }
      inlines_.scan_line(t);
      for (++i; i < n; ++i) {
        const std::string_view next = trim(lines[i]);
        if (next.empty() || fence_opener(next) || (!in_quote && next[0] == '>') || list_item(next))
          break;
        inlines_.line_break();
        inlines_.scan_line(next);
      }
      // A default block is an empty paragraph.
      inlines_.build(std::get<MarkdownBlock::Paragraph>(out.emplace_back().value).inlines);
    }
  }

 private:
  InlineParser inlines_;
  std::vector<std::string_view> quoted_;
  std::vector<std::string_view> items_;
};

struct HexTable {
  std::array<std::int8_t, 256> value{};
  constexpr HexTable() {
    for (auto& v : value) v = -1;
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<std::int8_t>(c - 'A' + 10);
  }
};
constexpr HexTable hex_table;

int hex_value(char c) { return hex_table.value[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<Uuid> parse_mention_id(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  // Where each byte's two digits start; any non-digit makes `bad` negative.
  static constexpr std::array<std::uint8_t, 16> at = {0,  2,  4,  6,  9,  11, 14, 16,
                                                      19, 21, 24, 26, 28, 30, 32, 34};
  Uuid id{};
  int bad = 0;
  for (std::size_t b = 0; b < at.size(); ++b) {
    const int hi = hex_value(text[at[b]]);
    const int lo = hex_value(text[at[b] + 1u]);
    bad |= hi | lo;
    id.bytes[b] =
        static_cast<std::uint8_t>(static_cast<unsigned>(hi) << 4 | static_cast<unsigned>(lo));
  }
  if (bad < 0) return std::nullopt;
  return id;
}

namespace {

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

// The length of the start of s that needs no change: no CR and only well-formed UTF-8.
std::size_t clean_prefix(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  const __m128i cr = _mm_set1_epi8('\r');
  std::size_t i = 0;
  while (i < n) {
    if (i + 16 <= n) {
      // Sixteen bytes at a time while they are ASCII without CR.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, cr))));
      if (mask == 0) {
        i += 16;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(mask));
    }
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x80) {
      if (b == '\r') return i;
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {  // the common two-byte form, checked in place
      if (i + 1 < n && (static_cast<unsigned char>(p[i + 1]) & 0xC0) == 0x80) {
        i += 2;
        continue;
      }
      return i;
    }
    const Utf8Step step = utf8_step(s, i);
    if (!step.ok) return i;
    i += step.len;
  }
  return i;
}

}  // namespace

MarkdownDoc parse_markdown(std::string_view text) {
  // Line ends become "\n" and every ill-formed UTF-8 sequence one U+FFFD, so the tree, its plain
  // text and the markup written back from it are valid UTF-8. Most text needs neither and is
  // read in place.
  std::string normalized;
  if (std::size_t i = clean_prefix(text); i < text.size()) {
    normalized.reserve(text.size() + 8);
    normalized.append(text.substr(0, i));
    while (i < text.size()) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b == '\r') {
        normalized.push_back('\n');
        i += i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      } else if (b < 0x80) {
        normalized.push_back(static_cast<char>(b));
        ++i;
      } else {
        const Utf8Step step = utf8_step(text, i);
        normalized.append(step.ok ? text.substr(i, step.len) : std::string_view("\xEF\xBF\xBD"));
        i += step.len;
      }
    }
    text = normalized;
  }
  // One allocation for a message's lines; a long text grows the list (a counting pass and one
  // huge block cost more there).
  std::vector<std::string_view> lines;
  lines.reserve(std::min<std::size_t>(text.size() / 32 + 4, 1024));
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  MarkdownDoc doc;
  BlockParser parser(text.size());
  parser.parse_blocks(lines, false, doc);
  return doc;
}

}  // namespace tressavo::common::markdown
