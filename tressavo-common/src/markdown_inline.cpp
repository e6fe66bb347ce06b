// The markup parser's inline scanner: one left-to-right scan of each line for emphasis, code
// spans, links, mentions and specials.
//
// Linear time: every "find the next X" question the inline scanner asks (closing backtick,
// closing angle bracket, closing parenthesis, unescaped closing bracket, end of a bare link,
// white space in a url) is answered by a forward search whose answer is remembered for the
// rest of the line, and the parenthesis balance of a bare link comes from per-line counts, so
// nothing is rescanned. Lines without links or code spans pay for none of it.
//
// The document owns its text, so the scanner first collects a line's pieces as ranges of the
// source; building then copies each text and lays out each list once, at its final size, in
// the document's storage.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <utility>

#include "markdown_inline.hpp"

namespace tressavo::common::markdown {

namespace detail {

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

}  // namespace detail

namespace {

using namespace detail;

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

namespace detail {

void InlineParser::scan_line(std::string_view line) {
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

Inlines InlineParser::build() {
  const Inlines built = build(pieces_, 0, pieces_.size());
  pieces_.clear();
  labels_.clear();
  ids_.clear();
  return built;
}

void InlineParser::scan(std::string_view s, Index lo, Index hi, bool in_label, Sink& k) {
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

Index InlineParser::delimiter(std::string_view s, Index lo, Index hi, Index i, Sink& k) {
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

Index InlineParser::code_span(std::string_view s, Index hi, Index i, Sink& k) {
  const Index close = tables_.next_backtick(i + 1);
  if (close >= hi) {
    k.text(s.data() + i, 1);
    return i + 1;
  }
  k.node(Piece::code, s.data() + i + 1, close - i - 1);
  return close + 1;
}

Index InlineParser::angle(std::string_view s, Index hi, Index i, Sink& k) {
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

Index InlineParser::bracket(std::string_view s, Index hi, Index i, Sink& k) {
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
        labels_.push_back(build(label_pieces_, 0, label_pieces_.size()));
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
Index InlineParser::bare_link(std::string_view s, Index lo, Index hi, Index plain_from, Index colon,
                              Sink& k) {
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
void InlineParser::resolve_delimiters(std::vector<Piece>& pieces,
                                      const std::vector<Index>& delims) {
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
std::size_t InlineParser::count_inlines(const std::vector<Piece>& ps, std::size_t a,
                                        std::size_t b) {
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

std::string_view InlineParser::copy(const char* p, std::size_t n) {
  char* const to = storage_.bytes(n);
  copy_bytes(to, p, n);
  return {to, n};
}

// The inlines of pieces[a, b), in room taken for all of them before their children's.
Inlines InlineParser::build(const std::vector<Piece>& ps, std::size_t a, std::size_t b) {
  using I = MarkdownInline;
  const std::size_t n = count_inlines(ps, a, b);
  I* const out = storage_.room<I>(n);
  I* to = out;
  for (std::size_t p = a; p < b;) {
    const Piece& x = ps[p];
    if (x.textual()) {
      std::size_t q = p + 1;
      std::size_t len = x.size;
      while (q < b && ps[q].textual()) len += ps[q++].size;
      if (q == p + 1) {
        new (to++) I{I::Text{copy(x.data, x.size)}};
      } else {
        char* const text = storage_.bytes(len);
        for (char* t = text; p < q; ++p) {
          copy_bytes(t, ps[p].data, ps[p].size);
          t += ps[p].size;
        }
        new (to++) I{I::Text{{text, len}}};
      }
      p = q;
      continue;
    }
    switch (x.kind) {
      case Piece::delim: {
        const Inlines children = build(ps, p + 1, x.aux);
        if (x.delim_kind == '*') {
          new (to++) I{I::Bold{children}};
        } else if (x.delim_kind == '_') {
          new (to++) I{I::Italic{children}};
        } else {
          new (to++) I{I::Strike{children}};
        }
        p = x.aux + std::size_t{1};
        continue;
      }
      case Piece::line_break:
        new (to++) I{I::LineBreak{}};
        break;
      case Piece::code:
        new (to++) I{I::Code{copy(x.data, x.size)}};
        break;
      case Piece::link:
        new (to++) I{I::Link{copy(x.data, x.size), std::nullopt}};
        break;
      case Piece::labelled_link:
        new (to++) I{I::Link{copy(x.data, x.size), labels_[x.aux]}};
        break;
      case Piece::user:
        new (to++) I{I::UserMention{ids_[x.aux]}};
        break;
      case Piece::channel:
        new (to++) I{I::ChannelMention{ids_[x.aux]}};
        break;
      case Piece::group:
        new (to++) I{I::GroupMention{ids_[x.aux]}};
        break;
      case Piece::here:
        new (to++) I{I::Here{}};
        break;
      case Piece::everyone:
        new (to++) I{I::Everyone{}};
        break;
      case Piece::text:
        break;
    }
    ++p;
  }
  return {out, n};
}

}  // namespace detail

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

}  // namespace tressavo::common::markdown
