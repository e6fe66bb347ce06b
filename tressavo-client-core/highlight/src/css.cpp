/*
 * Colours CSS and its nested dialects in one forward pass, taking one construct at a time. Each
 * step reads the current byte either as part of a value or as part of a selector or property name;
 * a property followed by its colon turns value mode on, and a semicolon or brace turns it off.
 * Punctuation is stepped over without a range and becomes plain when the next range is pushed.
 */
#include "scan.hpp"
#include "tressavo/core/highlight/tokenizers.hpp"

namespace tressavo::core::highlight {

using namespace scan;

namespace {

// With these two, "font-size" and "$gap" are each a single name.
bool is_name_char(unsigned char c) { return is_ident_char(c) || c == '-' || c == '$'; }

class CssScanner {
 public:
  CssScanner(std::string_view text, std::size_t start, std::size_t end, RangeList& out)
      : text_(text), end_(end), out_(out), pos_(start) {}

  void run() {
    while (pos_ < end_) step(byte_at(text_, pos_));
  }

 private:
  void emit(TokenKind kind, std::size_t to) {
    out_.push(kind, pos_, to);
    pos_ = to;
  }
  bool has(std::size_t i) const { return i < end_; }
  unsigned char at(std::size_t i) const { return byte_at(text_, i); }
  bool begins(std::string_view what) const { return starts_with(text_, pos_, end_, what); }
  std::size_t name_end(std::size_t from) const {
    while (has(from) && is_name_char(at(from))) ++from;
    return from;
  }

  void step(unsigned char c) {
    if (begins("!important")) return emit(TokenKind::keyword, pos_ + 10);
    if (c == '"' || c == '\'') {
      return emit(TokenKind::string, escaped_string_end(text_, pos_, end_, false));
    }
    if (begins("/*")) {
      const std::size_t close = find(text_, pos_ + 2, end_, "*/");
      return emit(TokenKind::comment, close == std::string_view::npos ? end_ : close + 2);
    }
    // Two slashes inside a value may belong to an unquoted URL, so they open a comment only
    // outside one.
    if (!in_value_ && begins("//")) return emit(TokenKind::comment, line_end(text_, pos_, end_));
    if (c == ';' || c == '{' || c == '}') {
      in_value_ = false;
      if (c == '{') ++depth_;
      // A stray closing brace leaves the depth at 0 and does not wrap the unsigned counter.
      if (c == '}' && depth_ > 0) --depth_;
      ++pos_;
      return;
    }
    if (c == '@' && has(pos_ + 1) && is_ident_start(at(pos_ + 1))) {
      return emit(TokenKind::keyword, name_end(pos_ + 1));
    }
    if (in_value_) {
      value(c);
    } else {
      selector_or_property(c);
    }
  }

  void value(unsigned char c) {
    if (c == '#' && has(pos_ + 1) && is_hex_digit(at(pos_ + 1))) {
      return emit(TokenKind::number, name_end(pos_ + 1));
    }
    if (is_digit(c) || (c == '.' && has(pos_ + 1) && is_digit(at(pos_ + 1)))) {
      std::size_t to = number_end(text_, pos_, end_);
      if (has(to) && at(to) == '%') ++to;
      return emit(TokenKind::number, to);
    }
    // A minus before a digit is a sign, not the start of a name.
    if (is_ident_start(c) || c == '$' || (c == '-' && !(has(pos_ + 1) && is_digit(at(pos_ + 1))))) {
      const std::size_t to = name_end(pos_);
      // A name with a parenthesis right after it, as in "calc(", is a function.
      return emit(has(to) && at(to) == '(' ? TokenKind::function : TokenKind::plain, to);
    }
    ++pos_;
  }

  void selector_or_property(unsigned char c) {
    if ((c == '#' || c == '.') && has(pos_ + 1) &&
        (at(pos_ + 1) == '-' || is_ident_start(at(pos_ + 1)))) {
      return emit(TokenKind::attribute, name_end(pos_ + 1));
    }
    if (c == ':') {
      std::size_t name = pos_ + 1;
      // Both ":hover" and "::before" are coloured from the first colon.
      if (has(name) && at(name) == ':') ++name;
      if (has(name) && (is_ident_start(at(name)) || at(name) == '-')) {
        return emit(TokenKind::meta, name_end(name));
      }
      pos_ = name;
      return;
    }
    if (is_ident_start(c) || c == '-' || c == '$') {
      const std::size_t to = name_end(pos_);
      std::size_t colon = to;
      while (has(colon) && is_blank(at(colon))) ++colon;
      // In a block "margin: 0" is a property, but "a:hover" is not, as a letter straight after the
      // colon marks a pseudo-class. A "$" name may be declared at depth 0 too.
      const bool property =
          has(colon) && at(colon) == ':' &&
          !(has(colon + 1) && (at(colon + 1) == ':' || is_letter(at(colon + 1)))) &&
          (c == '$' || depth_ > 0);
      if (!property) return emit(TokenKind::tag, to);
      emit(TokenKind::property, to);
      // The colon is skipped here so the next step starts inside the value.
      pos_ = colon + 1;
      in_value_ = true;
      return;
    }
    ++pos_;
  }

  std::string_view text_;
  std::size_t end_;
  RangeList& out_;
  std::size_t pos_;
  std::size_t depth_ = 0;
  bool in_value_ = false;
};

}  // namespace

void highlight_css(std::string_view text, std::size_t start, std::size_t end, RangeList& out) {
  end = std::min(end, text.size());
  if (start >= end) return;
  CssScanner(text, start, end, out).run();
}

}  // namespace tressavo::core::highlight
