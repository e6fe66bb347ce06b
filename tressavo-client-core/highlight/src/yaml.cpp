/*
 * Colours YAML one line at a time, with no state carried from one line to the next. For each line
 * the scanner first skips indentation and "- " markers and looks for a document marker or a key,
 * then hands what is left to a loop that colours tags, quoted text, comments, anchors, flow
 * punctuation and plain scalars. A quoted text without its closing quote therefore ends at the
 * line end.
 */
#include <array>
#include <utility>

#include "scan.hpp"
#include "tressavo/core/highlight/tokenizers.hpp"

namespace tressavo::core::highlight {

using namespace scan;

namespace {

bool is_flow(unsigned char c) { return c == '[' || c == ']' || c == '{' || c == '}' || c == ','; }

bool is_anchor_char(unsigned char c) { return is_ident_char(c); }

// A plain scalar that reads as a number, a boolean or null.
bool is_numeric_scalar(std::string_view s) {
  constexpr std::array<std::string_view, 8> words = {"~",   "on",   "no",   "off",
                                                     "yes", "null", "true", "false"};
  for (std::string_view w : words) {
    if (equals_ignore_case(w, s)) return true;
  }
  if (s.empty()) return false;
  const auto first = static_cast<unsigned char>(s[0]);
  if (!(first == '-' || first == '.' || is_digit(first))) return false;
  bool digit = false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_digit(c)) {
      digit = true;
    } else if (!(is_letter(c) || c == '.' || c == '_' || c == '-' || c == '+' || c == ':')) {
      return false;
    }
  }
  // At least one digit is required, so "-" or "..." stays plain, while "1.2.3-rc1" passes: it
  // starts with a digit and holds only allowed characters.
  return digit;
}

// Quoted text opening at `pos` within its line: double quotes take backslash escapes, single
// quotes none. Returns the end and whether the closing quote was found.
std::pair<std::size_t, bool> quoted_end(std::string_view text, std::size_t pos, std::size_t eol) {
  const bool escapes = text[pos] == '"';
  std::size_t i = pos + 1;
  while (i < eol) {
    if (escapes && text[i] == '\\') {
      // Skips the escaped byte too, so \" does not close the text. This can step past eol, which
      // is why the unclosed case returns eol and not i.
      i += 2;
    } else if (text[i] == text[pos]) {
      return {i + 1, true};
    } else {
      ++i;
    }
  }
  return {eol, false};
}

class YamlLine {
 public:
  YamlLine(std::string_view text, std::size_t begin, std::size_t eol, RangeList& out)
      : text_(text), begin_(begin), eol_(eol), out_(out) {}

  void run() {
    std::size_t p = begin_;
    while (p < eol_ && is_blank(byte_at(text_, p))) ++p;
    if (starts_with(text_, p, eol_, "---") || starts_with(text_, p, eol_, "...")) {
      out_.push(TokenKind::meta, p, p + 3);
      rest(p + 3);
      return;
    }
    // Loops because sequences nest on one line: "- - item" drops both markers before the key
    // search.
    while (p + 1 < eol_ && text_[p] == '-' && text_[p + 1] == ' ') {
      p += 2;
      while (p < eol_ && is_blank(byte_at(text_, p))) ++p;
    }
    if (p < eol_ && (text_[p] == '"' || text_[p] == '\'')) {
      auto [close, closed] = quoted_end(text_, p, eol_);
      // Only a colon right after the closing quote makes this a key; otherwise p is unchanged and
      // the quoted text is coloured later as a value.
      if (closed && close < eol_ && text_[close] == ':') {
        out_.push(TokenKind::property, p, close);
        rest(close + 1);
        return;
      }
    }
    if (p < eol_ && text_[p] == '#') {
      rest(p);
      return;
    }
    // A plain key runs to the first colon followed by a blank or the line end, unless a
    // comment starts first.
    for (std::size_t k = p; k < eol_; ++k) {
      const char c = text_[k];
      // In "a #b: c" the search stops at the '#', so the colon inside the comment does not turn "a
      // #b" into a key.
      if (c == '#' && k > begin_ && is_blank(byte_at(text_, k - 1))) break;
      if (c == ':' && (k + 1 == eol_ || is_blank(byte_at(text_, k + 1)))) {
        out_.push(TokenKind::property, p, k);
        rest(k + 1);
        return;
      }
    }
    rest(p);
  }

 private:
  // A '#' glued to the text before it does not open a comment. The line start is tested first, so
  // the byte before the line is not read.
  bool comment_may_start(std::size_t p) const {
    return p == begin_ || is_blank(byte_at(text_, p - 1));
  }

  // Colours from p to the line end. Each branch either returns or moves p forward.
  void rest(std::size_t p) {
    while (p < eol_) {
      const unsigned char c = byte_at(text_, p);
      if (is_blank(c)) {
        ++p;
      } else if (c == '!') {
        std::size_t to = p + 1;
        while (to < eol_ && !is_space(byte_at(text_, to))) ++to;
        out_.push(TokenKind::meta, p, to);
        p = to;
      } else if (c == '"' || c == '\'') {
        const std::size_t to = quoted_end(text_, p, eol_).first;
        out_.push(TokenKind::string, p, to);
        p = to;
      } else if (c == '#' && comment_may_start(p)) {
        out_.push(TokenKind::comment, p, eol_);
        // Without a name character after it, '&' or '*' falls through to the plain scalar branch.
        return;
      } else if ((c == '&' || c == '*') && p + 1 < eol_ && is_anchor_char(byte_at(text_, p + 1))) {
        std::size_t to = p + 1;
        while (to < eol_ && is_anchor_char(byte_at(text_, to))) ++to;
        out_.push(TokenKind::variable, p, to);
        p = to;
      } else if (is_flow(c)) {
        out_.push(TokenKind::plain, p, p + 1);
        ++p;
      } else {
        std::size_t to = p;
        // Takes at least one byte, because flow characters and comment openers at p were handled
        // above.
        while (to < eol_ && !is_flow(byte_at(text_, to)) &&
               !(text_[to] == '#' && to > p && is_blank(byte_at(text_, to - 1))))
          ++to;
        // Blanks before a comment or flow character are left out of the value: "yes # note" gives
        // "yes ", trimmed to "yes", which then matches the word list.
        std::size_t value_end = to;
        while (value_end > p && is_blank(byte_at(text_, value_end - 1))) --value_end;
        const std::string_view value = text_.substr(p, value_end - p);
        out_.push(is_numeric_scalar(value) ? TokenKind::number : TokenKind::plain, p, value_end);
        p = to;
      }
    }
  }

  std::string_view text_;
  std::size_t begin_;
  std::size_t eol_;
  RangeList& out_;
};

}  // namespace

void highlight_yaml(std::string_view text, std::size_t start, std::size_t end, RangeList& out) {
  end = std::min(end, text.size());
  std::size_t i = start;
  while (i < end) {
    const std::size_t eol = line_end(text, i, end);
    YamlLine(text, i, eol, out).run();
    // Steps over the line break; on the last line this passes end and stops the loop.
    i = eol + 1;
  }
}

}  // namespace tressavo::core::highlight
