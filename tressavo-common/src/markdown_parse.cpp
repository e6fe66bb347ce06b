// Markup parser: blocks line by line, then each line's inlines in one left-to-right scan.
//
// Linear time: every "find the next X" question the inline scanner asks (closing backtick,
// closing angle bracket, closing parenthesis, unescaped closing bracket, end of a bare link) and
// every "is there white space / a parenthesis between two positions" question is answered from
// tables built once per line, so nothing is rescanned. A table is built the first time a line
// needs it, which keeps lines without links or code spans as cheap as copying them.
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <iterator>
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

// ---- Per-line lookup tables ----

class LineTables {
 public:
  void reset(std::string_view line) {
    line_ = line;
    built_ = 0;
  }

  // Smallest j >= i with line[j] == '`' (none if there is none). Same shape for the others.
  Index next_backtick(Index i) { return table(backtick)[i]; }
  Index next_gt(Index i) { return table(gt)[i]; }
  Index next_rparen(Index i) { return table(rparen)[i]; }
  // A ']' not taken by a backslash escape.
  Index next_rbracket(Index i) { return table(rbracket)[i]; }
  // The next white-space character, '<' or '>': where a bare link ends.
  Index next_link_stop(Index i) { return table(link_stop)[i]; }
  // Counts of white-space characters, '(' and ')' in [0, i).
  Index white_space_before(Index i) { return table(ws_count)[i]; }
  Index lparens_before(Index i) { return table(lparen_count)[i]; }
  Index rparens_before(Index i) { return table(rparen_count)[i]; }

 private:
  enum Kind {
    backtick,
    gt,
    rparen,
    rbracket,
    link_stop,
    ws_count,
    lparen_count,
    rparen_count,
    kinds
  };

  const std::vector<Index>& table(Kind k) {
    if (!(built_ & (1u << k))) build(k);
    return tables_[k];
  }

  void build_next(Kind k, char c) {
    auto& t = tables_[k];
    const Index n = static_cast<Index>(line_.size());
    t.resize(n + 1);
    Index from = 0;
    for (;;) {
      const void* hit = std::memchr(line_.data() + from, c, n - from);
      const Index at = hit ? static_cast<Index>(static_cast<const char*>(hit) - line_.data()) : n;
      std::fill(t.begin() + from, t.begin() + at + (hit ? 1 : 0), hit ? at : none);
      if (!hit) break;
      from = at + 1;
    }
    t[n] = none;
  }

  void build_count(Kind k, char c) {
    auto& t = tables_[k];
    const Index n = static_cast<Index>(line_.size());
    t.resize(n + 1);
    Index count = 0;
    for (Index i = 0; i < n; ++i) {
      t[i] = count;
      count += line_[i] == c;
    }
    t[n] = count;
  }

  void build(Kind k) {
    built_ |= 1u << k;
    const Index n = static_cast<Index>(line_.size());
    auto& t = tables_[k];
    switch (k) {
      case backtick:
        build_next(k, '`');
        break;
      case gt:
        build_next(k, '>');
        break;
      case rparen:
        build_next(k, ')');
        break;
      case lparen_count:
        build_count(k, '(');
        break;
      case rparen_count:
        build_count(k, ')');
        break;
      case rbracket: {
        // Escapes pair left to right, so the escaped ']' are found in one forward pass. A
        // search always starts right after a '[', where no escape is pending, so the answer is
        // the same as a fresh scan from there.
        t.resize(n + 1);
        Index from = 0;
        for (Index i = 0; i < n; ++i) {
          if (line_[i] == '\\' && i + 1 < n &&
              is_ascii_punct(static_cast<unsigned char>(line_[i + 1]))) {
            ++i;  // the escaped character is skipped
          } else if (line_[i] == ']') {
            std::fill(t.begin() + from, t.begin() + i + 1, i);
            from = i + 1;
          }
        }
        std::fill(t.begin() + from, t.end(), none);
        break;
      }
      case link_stop: {
        t.resize(n + 1);
        Index from = 0;
        for (Index i = 0; i < n; ++i) {
          if (!white_space_at(i) && line_[i] != '<' && line_[i] != '>') continue;
          std::fill(t.begin() + from, t.begin() + i + 1, i);
          from = i + 1;
        }
        std::fill(t.begin() + from, t.end(), none);
        break;
      }
      case ws_count: {
        t.resize(n + 1);
        Index count = 0;
        for (Index i = 0; i < n; ++i) {
          t[i] = count;
          count += white_space_at(i);
        }
        t[n] = count;
        break;
      }
      case kinds:
        break;
    }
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
  unsigned built_ = 0;
  std::array<std::vector<Index>, kinds> tables_;
};

// ---- Inline scanning ----

// A `*`, `_` or `~` run that may pair: it sits in the output as a Text of its own characters
// until pairing decides whether it stays text or becomes an emphasis marker.
struct Delim {
  Index at;  // index of its Text in the output list
  char kind;
  bool can_open;
  bool can_close;
  bool opener = false;
  bool closer = false;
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

class InlineParser {
 public:
  // Appends the inlines of one trimmed line.
  void parse_line(std::string_view line, Inlines& out) {
    if (line.size() >= none) {  // beyond what the tables can index: keep it as text
      out.push_back(MarkdownInline{MarkdownInline::Text{std::string(line)}});
      return;
    }
    tables_.reset(line);
    Emitter e{out, delims_, out.size()};
    delims_.clear();
    scan(line, 0, static_cast<Index>(line.size()), false, e);
    resolve_delimiters(e);
  }

 private:
  // Appends inlines to the end of one list; plain characters extend the list's last Text.
  struct Emitter {
    Inlines& out;
    std::vector<Delim>& delims;
    std::size_t base;  // where this range's inlines begin in `out`
    bool text_open = false;

    void text(std::string_view s) {
      if (text_open) {
        std::get<MarkdownInline::Text>(out.back().value).text.append(s);
      } else {
        // Built in place: a default inline is an empty Text.
        std::get<MarkdownInline::Text>(out.emplace_back().value).text.assign(s);
        text_open = true;
      }
    }
    void text(char c) { text(std::string_view(&c, 1)); }
    // Removes the last n bytes of the open Text (n > 0, all emitted verbatim since it opened).
    void take_back(std::size_t n) {
      auto& t = std::get<MarkdownInline::Text>(out.back().value).text;
      t.resize(t.size() - n);
      if (t.empty()) {
        out.pop_back();
        text_open = false;
      }
    }
    template <class T, class... Args>
    void node(Args&&... args) {
      out.emplace_back().value.template emplace<T>(std::forward<Args>(args)...);
      text_open = false;
    }
    void delim(std::string_view chars, Delim d) {
      d.at = static_cast<Index>(out.size());
      std::get<MarkdownInline::Text>(out.emplace_back().value).text.assign(chars);
      delims.push_back(d);
      text_open = false;
    }
  };

  void scan(std::string_view s, Index lo, Index hi, bool in_label, Emitter& e) {
    const auto& special = in_label ? byte_class.label : byte_class.line;
    Index i = lo;
    // Everything from here to i went verbatim into the output's last Text.
    Index plain_from = lo;
    while (i < hi) {
      Index j = i;
      while (j < hi && !special[static_cast<unsigned char>(s[j])]) ++j;
      if (j > i) {
        e.text(s.substr(i, j - i));
        i = j;
        if (i >= hi) break;
      }
      switch (s[i]) {
        case '\\':
          if (i + 1 < hi && is_ascii_punct(static_cast<unsigned char>(s[i + 1]))) {
            e.text(s[i + 1]);
            i += 2;
          } else {
            e.text('\\');
            ++i;
          }
          break;
        case '*':
        case '_':
        case '~':
          i = delimiter(s, lo, hi, i, e);
          break;
        case '`':
          i = code_span(s, hi, i, e);
          break;
        case '<':
          i = angle(s, hi, i, e);
          break;
        case '[':
          i = bracket(s, hi, i, e);
          break;
        default:  // ':'
          i = bare_link(s, lo, hi, plain_from, i, e);
          break;
      }
      plain_from = i;
    }
  }

  Index delimiter(std::string_view s, Index lo, Index hi, Index i, Emitter& e) {
    const char c = s[i];
    Index run = i;
    while (run < hi && s[run] == c) ++run;
    const Index count = run - i;
    const bool is_delim = c == '_' ? count == 1 : count == 2;
    if (!is_delim) {
      e.text(s.substr(i, count));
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
      e.delim(s.substr(i, count), Delim{0, c, can_open, can_close});
    } else {
      e.text(s.substr(i, count));
    }
    return run;
  }

  Index code_span(std::string_view s, Index hi, Index i, Emitter& e) {
    const Index close = tables_.next_backtick(i + 1);
    if (close >= hi) {
      e.text('`');
      return i + 1;
    }
    e.node<MarkdownInline::Code>(std::string(s.substr(i + 1, close - i - 1)));
    return close + 1;
  }

  Index angle(std::string_view s, Index hi, Index i, Emitter& e) {
    const Index close = tables_.next_gt(i + 1);
    if (close >= hi) {
      e.text('<');
      return i + 1;
    }
    const std::string_view content = s.substr(i + 1, close - i - 1);
    if (!content.empty() && (content[0] == '@' || content[0] == '#')) {
      if (content.size() == 37) {
        if (auto id = parse_mention_id(content.substr(1))) {
          if (content[0] == '@') {
            e.node<MarkdownInline::UserMention>(*id);
          } else {
            e.node<MarkdownInline::ChannelMention>(*id);
          }
          return close + 1;
        }
      }
      e.text('<');
      return i + 1;
    }
    if (content == "!here") {
      e.node<MarkdownInline::Here>();
      return close + 1;
    }
    if (content == "!channel") {
      e.node<MarkdownInline::Everyone>();
      return close + 1;
    }
    if (content.size() == 43 && content.starts_with("!group:")) {
      if (auto id = parse_mention_id(content.substr(7))) {
        e.node<MarkdownInline::GroupMention>(*id);
        return close + 1;
      }
    }
    // An autolink holds no white space and no further '<': the next of either lies at or
    // after the closing '>'.
    if (is_link_target(content) && tables_.next_link_stop(i + 1) >= close) {
      e.node<MarkdownInline::Link>(std::string(content), std::nullopt);
      return close + 1;
    }
    e.text('<');
    return i + 1;
  }

  Index bracket(std::string_view s, Index hi, Index i, Emitter& e) {
    const Index close = tables_.next_rbracket(i + 1);
    if (close < hi && close + 1 < hi && s[close + 1] == '(') {
      const Index url_begin = close + 2;
      const Index url_end = tables_.next_rparen(url_begin);
      if (url_end < hi) {
        const std::string_view url = s.substr(url_begin, url_end - url_begin);
        if (is_link_target(url) &&
            tables_.white_space_before(url_end) == tables_.white_space_before(url_begin)) {
          Inlines label;
          Emitter le{label, label_delims_, 0};
          label_delims_.clear();
          scan(s, i + 1, close, true, le);
          resolve_delimiters(le);
          e.node<MarkdownInline::Link>(std::string(url), std::move(label));
          return url_end + 1;
        }
      }
    }
    e.text('[');
    return i + 1;
  }

  // A bare link starts at a letter that follows no letter or digit, with a scheme; it is
  // noticed at the scheme's ':', and its letters, already emitted as text, are taken back.
  Index bare_link(std::string_view s, Index lo, Index hi, Index plain_from, Index colon,
                  Emitter& e) {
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
      e.text(':');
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
      e.text(':');
      return colon + 1;
    }
    e.take_back(colon - i);
    e.node<MarkdownInline::Link>(std::string(s.substr(i, end - i)), std::nullopt);
    return end;
  }

  // Pairs the delimiters of one range, then turns paired runs into emphasis and merges the
  // unpaired ones into the text around them.
  void resolve_delimiters(Emitter& e) {
    std::vector<Delim>& ds = e.delims;
    if (ds.empty()) return;
    // At most one open delimiter per kind, so the stack never holds more than three.
    std::array<std::size_t, 3> stack{};
    std::size_t depth = 0;
    bool any_pair = false;
    for (std::size_t k = 0; k < ds.size(); ++k) {
      Delim& d = ds[k];
      bool matched = false;
      if (d.can_close) {
        for (std::size_t level = depth; level-- > 0;) {
          Delim& o = ds[stack[level]];
          if (o.kind == d.kind) {
            o.opener = true;
            d.closer = true;
            depth = level;
            matched = any_pair = true;
            break;
          }
        }
      }
      if (!matched && d.can_open) {
        bool open_of_kind = false;
        for (std::size_t level = 0; level < depth; ++level)
          open_of_kind = open_of_kind || ds[stack[level]].kind == d.kind;
        if (!open_of_kind) stack[depth++] = k;
      }
    }

    Inlines& out = e.out;
    if (!any_pair) {  // only merge the unpaired runs into the text around them
      std::size_t w = e.base;
      for (std::size_t r = e.base; r < out.size(); ++r) {
        auto* t = std::get_if<MarkdownInline::Text>(&out[r].value);
        auto* last = w > e.base ? std::get_if<MarkdownInline::Text>(&out[w - 1].value) : nullptr;
        if (t && last) {
          last->text.append(t->text);
        } else {
          if (w != r) out[w] = std::move(out[r]);
          ++w;
        }
      }
      out.resize(w);
      return;
    }
    // Rebuild this range's inlines. Pairs nest properly (a match drops the openers above it),
    // so a stack of lists suffices; it is at most four deep.
    Inlines& pieces = pieces_;  // reused: label ranges are resolved before their line
    pieces.assign(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(e.base)),
                  std::make_move_iterator(out.end()));
    out.resize(e.base);
    std::array<Inlines, 3> levels;
    std::array<char, 3> kinds{};
    std::size_t level = 0;
    std::size_t next_delim = 0;
    auto current = [&]() -> Inlines& { return level == 0 ? out : levels[level - 1]; };
    // Merging starts fresh at the range's start (the list before it ends with a line break).
    bool text_open = false;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      const Delim* d = nullptr;
      if (next_delim < ds.size() && ds[next_delim].at == e.base + p) d = &ds[next_delim++];
      if (d && any_pair && d->opener) {
        kinds[level] = d->kind;
        levels[level].clear();
        ++level;
        text_open = false;
        continue;
      }
      if (d && any_pair && d->closer) {
        Inlines children = std::move(levels[level - 1]);
        const char kind = kinds[--level];
        MarkdownInline::Value v;
        if (kind == '*') {
          v = MarkdownInline::Bold{std::move(children)};
        } else if (kind == '_') {
          v = MarkdownInline::Italic{std::move(children)};
        } else {
          v = MarkdownInline::Strike{std::move(children)};
        }
        current().push_back(MarkdownInline{std::move(v)});
        text_open = false;
        continue;
      }
      Inlines& list = current();
      if (auto* t = std::get_if<MarkdownInline::Text>(&pieces[p].value)) {
        if (text_open) {
          std::get<MarkdownInline::Text>(list.back().value).text.append(t->text);
          continue;
        }
        text_open = true;
      } else {
        text_open = false;
      }
      list.push_back(std::move(pieces[p]));
    }
  }

  LineTables tables_;
  std::vector<Delim> delims_;
  std::vector<Delim> label_delims_;
  Inlines pieces_;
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
        MarkdownBlock::Code code;
        if (!lang->empty()) code.lang = std::string(*lang);
        std::size_t j = i + 1;
        for (; j < n && trim(lines[j]) != "```"; ++j) {
          if (j > i + 1) code.text.push_back('\n');
          code.text.append(lines[j]);
        }
        out.push_back(MarkdownBlock{std::move(code)});
        i = j < n ? j + 1 : n;
        continue;
      }
      if (!in_quote && t[0] == '>') {
        std::vector<std::string_view> quoted;
        for (; i < n; ++i) {
          const std::string_view q = trim(lines[i]);
          if (q.empty() || q[0] != '>') break;
          std::string_view rest = q.substr(1);
          if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
          quoted.push_back(rest);
        }
        MarkdownBlock::Quote quote;
        parse_blocks(quoted, true, quote.blocks);
        out.push_back(MarkdownBlock{std::move(quote)});
        continue;
      }
      if (const auto first = list_item(t)) {
        MarkdownBlock::List list;
        list.ordered = first->ordered;
        list.start = first->ordered ? first->number : 1;
        for (; i < n; ++i) {
          const auto item = list_item(trim(lines[i]));
          if (!item || item->ordered != first->ordered) break;
          Inlines inlines;
          inlines_.parse_line(item->content, inlines);
          list.items.push_back(std::move(inlines));
        }
        out.push_back(MarkdownBlock{std::move(list)});
        continue;
      }
      // Collected in a reused list, so the paragraph's own list is allocated once.
      Inlines& line_inlines = paragraph_;
      line_inlines.clear();
      inlines_.parse_line(t, line_inlines);
      for (++i; i < n; ++i) {
        const std::string_view next = trim(lines[i]);
        if (next.empty() || fence_opener(next) || (!in_quote && next[0] == '>') || list_item(next))
          break;
        line_inlines.push_back(MarkdownInline{MarkdownInline::LineBreak{}});
        inlines_.parse_line(next, line_inlines);
      }
      MarkdownBlock::Paragraph para;
      para.inlines.reserve(line_inlines.size());
      std::move(line_inlines.begin(), line_inlines.end(), std::back_inserter(para.inlines));
      out.push_back(MarkdownBlock{std::move(para)});
    }
  }

 private:
  InlineParser inlines_;
  Inlines paragraph_;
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
  if (text.size() != 36) return std::nullopt;
  Uuid id{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return id;
}

MarkdownDoc parse_markdown(std::string_view text) {
  std::string normalized;
  if (text.find('\r') != std::string_view::npos) {
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        normalized.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        normalized.push_back(text[i]);
      }
    }
    text = normalized;
  }
  std::vector<std::string_view> lines;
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
  BlockParser parser;
  parser.parse_blocks(lines, false, doc);
  return doc;
}

}  // namespace tressavo::common::markdown
