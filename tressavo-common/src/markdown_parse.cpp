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
    t[n] = none;
    for (Index i = n; i-- > 0;) t[i] = line_[i] == c ? i : t[i + 1];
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
        t.assign(n + 1, none);
        std::vector<Index>& marks = scratch_;
        marks.clear();
        for (Index i = 0; i < n; ++i) {
          if (line_[i] == '\\' && i + 1 < n &&
              is_ascii_punct(static_cast<unsigned char>(line_[i + 1]))) {
            ++i;  // the escaped character is skipped
          } else if (line_[i] == ']') {
            marks.push_back(i);
          }
        }
        std::size_t m = marks.size();
        Index next = none;
        for (Index i = n; i-- > 0;) {
          if (m > 0 && marks[m - 1] == i) {
            next = i;
            --m;
          }
          t[i] = next;
        }
        break;
      }
      case link_stop:
      case ws_count: {
        // Both need the white-space characters, found by decoding the line once.
        auto& stop = tables_[link_stop];
        auto& ws = tables_[ws_count];
        stop.assign(n + 1, none);
        ws.resize(n + 1);
        built_ |= (1u << link_stop) | (1u << ws_count);
        std::vector<Index>& stops = scratch_;
        stops.clear();
        Index count = 0;
        for (Index i = 0; i < n;) {
          const auto b = static_cast<unsigned char>(line_[i]);
          std::size_t len = 1;
          bool white;
          if (b < 0x80) {
            white = is_ascii_space(b);
          } else {
            white = is_white_space(decode_at(line_, i, &len));
          }
          for (std::size_t k = 0; k < len; ++k) ws[i + k] = count;
          if (white) ++count;
          if (white || b == '<' || b == '>') stops.push_back(i);
          i += static_cast<Index>(len);
        }
        ws[n] = count;
        std::size_t m = stops.size();
        Index next = none;
        for (Index i = n; i-- > 0;) {
          if (m > 0 && stops[m - 1] == i) {
            next = i;
            --m;
          }
          stop[i] = next;
        }
        break;
      }
      case kinds:
        break;
    }
  }

  std::string_view line_;
  unsigned built_ = 0;
  std::array<std::vector<Index>, kinds> tables_;
  std::vector<Index> scratch_;
};

// ---- Inline scanning ----

enum PieceKind : std::uint8_t { text_piece, node_piece, delim_piece };

struct Piece {
  PieceKind kind;
  char delim = 0;  // '*', '_' or '~'
  bool can_open = false;
  bool can_close = false;
  bool paired = false;
  bool opener = false;
  Index begin = 0, end = 0;  // text and delimiter characters: a range of Scratch::text
  Index node = 0;            // node pieces: index into Scratch::nodes
};

struct Scratch {
  std::string text;
  std::vector<Piece> pieces;
  Inlines nodes;
  Index text_start = 0;

  void clear() {
    text.clear();
    pieces.clear();
    nodes.clear();
    text_start = 0;
  }
  void flush_text() {
    const auto size = static_cast<Index>(text.size());
    if (size > text_start)
      pieces.push_back(Piece{.kind = text_piece, .begin = text_start, .end = size});
    text_start = size;
  }
  void add_node(MarkdownInline::Value value) {
    flush_text();
    pieces.push_back(Piece{.kind = node_piece, .node = static_cast<Index>(nodes.size())});
    nodes.push_back(MarkdownInline{std::move(value)});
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
  std::array<bool, 256> line{};   // bytes that may start a construct outside labels
  std::array<bool, 256> label{};  // inside link labels
  constexpr ByteClass() {
    for (unsigned char c : std::string_view("\\`<[*_~hHmM")) line[c] = true;
    for (unsigned char c : std::string_view("\\*_~")) label[c] = true;
  }
};
constexpr ByteClass byte_class;

class InlineParser {
 public:
  // Appends the inlines of one trimmed line.
  void parse_line(std::string_view line, Inlines& out) {
    if (line.size() >= none) {  // beyond what the tables can index: keep it as text
      append_text(out, line);
      return;
    }
    tables_.reset(line);
    main_.clear();
    scan(line, 0, static_cast<Index>(line.size()), false, main_);
    resolve_delimiters(main_, out);
  }

 private:
  static void append_text(Inlines& out, std::string_view s) {
    if (s.empty()) return;
    if (!out.empty()) {
      if (auto* t = std::get_if<MarkdownInline::Text>(&out.back().value)) {
        t->text.append(s);
        return;
      }
    }
    out.push_back(MarkdownInline{MarkdownInline::Text{std::string(s)}});
  }

  void scan(std::string_view s, Index lo, Index hi, bool in_label, Scratch& sc) {
    const auto& special = in_label ? byte_class.label : byte_class.line;
    Index i = lo;
    while (i < hi) {
      Index j = i;
      while (j < hi && !special[static_cast<unsigned char>(s[j])]) ++j;
      if (j > i) {
        sc.text.append(s.data() + i, j - i);
        i = j;
        if (i >= hi) break;
      }
      const char c = s[i];
      switch (c) {
        case '\\':
          if (i + 1 < hi && is_ascii_punct(static_cast<unsigned char>(s[i + 1]))) {
            sc.text.push_back(s[i + 1]);
            i += 2;
          } else {
            sc.text.push_back('\\');
            ++i;
          }
          continue;
        case '*':
        case '_':
        case '~':
          i = delimiter(s, lo, hi, i, sc);
          continue;
        case '`':
          i = code_span(s, hi, i, sc);
          continue;
        case '<':
          i = angle(s, hi, i, sc);
          continue;
        case '[':
          i = bracket(s, hi, i, sc);
          continue;
        default:  // h, H, m, M
          i = bare_link(s, lo, hi, i, sc);
          continue;
      }
    }
    sc.flush_text();
  }

  Index delimiter(std::string_view s, Index lo, Index hi, Index i, Scratch& sc) {
    const char c = s[i];
    Index run = i;
    while (run < hi && s[run] == c) ++run;
    const Index count = run - i;
    const bool is_delim = c == '_' ? count == 1 : count == 2;
    if (!is_delim) {
      sc.text.append(count, c);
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
    sc.flush_text();
    const auto begin = static_cast<Index>(sc.text.size());
    sc.text.append(count, c);
    sc.pieces.push_back(Piece{.kind = delim_piece,
                              .delim = c,
                              .can_open = can_open,
                              .can_close = can_close,
                              .begin = begin,
                              .end = static_cast<Index>(sc.text.size())});
    sc.text_start = static_cast<Index>(sc.text.size());
    return run;
  }

  Index code_span(std::string_view s, Index hi, Index i, Scratch& sc) {
    const Index close = tables_.next_backtick(i + 1);
    if (close >= hi) {
      sc.text.push_back('`');
      return i + 1;
    }
    sc.add_node(MarkdownInline::Code{std::string(s.substr(i + 1, close - i - 1))});
    return close + 1;
  }

  Index angle(std::string_view s, Index hi, Index i, Scratch& sc) {
    const Index close = tables_.next_gt(i + 1);
    if (close >= hi) {
      sc.text.push_back('<');
      return i + 1;
    }
    const std::string_view content = s.substr(i + 1, close - i - 1);
    if (!content.empty() && (content[0] == '@' || content[0] == '#')) {
      if (content.size() == 37) {
        if (auto id = parse_mention_id(content.substr(1))) {
          if (content[0] == '@') {
            sc.add_node(MarkdownInline::UserMention{*id});
          } else {
            sc.add_node(MarkdownInline::ChannelMention{*id});
          }
          return close + 1;
        }
      }
      sc.text.push_back('<');
      return i + 1;
    }
    if (content == "!here") {
      sc.add_node(MarkdownInline::Here{});
      return close + 1;
    }
    if (content == "!channel") {
      sc.add_node(MarkdownInline::Everyone{});
      return close + 1;
    }
    if (content.size() == 43 && content.starts_with("!group:")) {
      if (auto id = parse_mention_id(content.substr(7))) {
        sc.add_node(MarkdownInline::GroupMention{*id});
        return close + 1;
      }
    }
    // An autolink holds no white space and no further '<': the next of either lies at or
    // after the closing '>'.
    if (is_link_target(content) && tables_.next_link_stop(i + 1) >= close) {
      sc.add_node(MarkdownInline::Link{std::string(content), std::nullopt});
      return close + 1;
    }
    sc.text.push_back('<');
    return i + 1;
  }

  Index bracket(std::string_view s, Index hi, Index i, Scratch& sc) {
    const Index close = tables_.next_rbracket(i + 1);
    if (close < hi && close + 1 < hi && s[close + 1] == '(') {
      const Index url_begin = close + 2;
      const Index url_end = tables_.next_rparen(url_begin);
      if (url_end < hi) {
        const std::string_view url = s.substr(url_begin, url_end - url_begin);
        if (is_link_target(url) &&
            tables_.white_space_before(url_end) == tables_.white_space_before(url_begin)) {
          label_.clear();
          scan(s, i + 1, close, true, label_);
          Inlines label;
          resolve_delimiters(label_, label);
          sc.add_node(MarkdownInline::Link{std::string(url), std::move(label)});
          return url_end + 1;
        }
      }
    }
    sc.text.push_back('[');
    return i + 1;
  }

  Index bare_link(std::string_view s, Index lo, Index hi, Index i, Scratch& sc) {
    const std::size_t scheme = scheme_length(s.substr(i, hi - i));
    if (scheme == 0 || i + scheme >= hi || (i > lo && is_alphanumeric(decode_before(s, lo, i)))) {
      sc.text.push_back(s[i]);
      return i + 1;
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
      sc.text.push_back(s[i]);
      return i + 1;
    }
    sc.add_node(MarkdownInline::Link{std::string(s.substr(i, end - i)), std::nullopt});
    return end;
  }

  // Pairs the delimiters of one range and builds its inline list.
  void resolve_delimiters(Scratch& sc, Inlines& out) {
    // Pairing: at most one open delimiter per kind, so the stack never holds more than three.
    std::array<Index, 3> stack{};
    std::size_t depth = 0;
    bool any_pair = false;
    for (Index p = 0; p < sc.pieces.size(); ++p) {
      Piece& d = sc.pieces[p];
      if (d.kind != delim_piece) continue;
      bool matched = false;
      if (d.can_close) {
        for (std::size_t k = depth; k-- > 0;) {
          Piece& o = sc.pieces[stack[k]];
          if (o.delim == d.delim) {
            o.paired = o.opener = true;
            d.paired = true;
            depth = k;
            matched = any_pair = true;
            break;
          }
        }
      }
      if (!matched && d.can_open) {
        bool open_of_kind = false;
        for (std::size_t k = 0; k < depth; ++k)
          open_of_kind = open_of_kind || sc.pieces[stack[k]].delim == d.delim;
        if (!open_of_kind) stack[depth++] = p;
      }
    }

    const std::string_view text = sc.text;
    if (!any_pair) {
      for (Piece& piece : sc.pieces) {
        if (piece.kind == node_piece) {
          out.push_back(std::move(sc.nodes[piece.node]));
        } else {
          append_text(out, text.substr(piece.begin, piece.end - piece.begin));
        }
      }
      return;
    }
    // Building: pairs nest properly (a match drops the openers above it), so a stack of lists
    // suffices; it is at most four deep.
    std::array<Inlines, 3> levels;
    std::array<char, 3> kinds{};
    std::size_t level = 0;
    auto current = [&]() -> Inlines& { return level == 0 ? out : levels[level - 1]; };
    for (Piece& piece : sc.pieces) {
      if (piece.kind == node_piece) {
        current().push_back(std::move(sc.nodes[piece.node]));
      } else if (piece.kind == text_piece || !piece.paired) {
        append_text(current(), text.substr(piece.begin, piece.end - piece.begin));
      } else if (piece.opener) {
        kinds[level] = piece.delim;
        levels[level].clear();
        ++level;
      } else {
        Inlines children = std::move(levels[level - 1]);
        const char kind = kinds[level - 1];
        --level;
        MarkdownInline::Value v;
        if (kind == '*') {
          v = MarkdownInline::Bold{std::move(children)};
        } else if (kind == '_') {
          v = MarkdownInline::Italic{std::move(children)};
        } else {
          v = MarkdownInline::Strike{std::move(children)};
        }
        current().push_back(MarkdownInline{std::move(v)});
      }
    }
  }

  LineTables tables_;
  Scratch main_;
  Scratch label_;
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
      MarkdownBlock::Paragraph para;
      inlines_.parse_line(t, para.inlines);
      for (++i; i < n; ++i) {
        const std::string_view next = trim(lines[i]);
        if (next.empty() || fence_opener(next) || (!in_quote && next[0] == '>') || list_item(next))
          break;
        para.inlines.push_back(MarkdownInline{MarkdownInline::LineBreak{}});
        inlines_.parse_line(next, para.inlines);
      }
      out.push_back(MarkdownBlock{std::move(para)});
    }
  }

 private:
  InlineParser inlines_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<MentionId> parse_mention_id(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  MentionId id{};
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
    id[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return id;
}

void append_mention_id(const MentionId& id, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[id[i] >> 4]);
    out.push_back(digits[id[i] & 0xF]);
  }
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
