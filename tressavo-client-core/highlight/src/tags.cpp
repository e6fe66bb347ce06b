/*
 * Colours HTML- and XML-like markup by walking the text once, byte by byte, and pushing coloured
 * ranges to the caller's list. Outside a tag the scanner looks for entities, comments, CDATA,
 * declarations and tag openers; after an opener it works through attributes and values until the
 * tag ends. Both phases share one position that only moves forward. Bytes stepped over without a
 * push get no coloured range, and an unclosed construct runs to the end of the given range.
 */
#include "scan.hpp"
#include "tressavo/core/highlight/tokenizers.hpp"

namespace tressavo::core::highlight {

using namespace scan;

namespace {

bool is_tag_name_char(unsigned char c) {
  return is_ident_char(c) || c == ':' || c == '-' || c == '.';
}
bool is_attribute_start(unsigned char c) {
  return is_letter(c) || c == '_' || c == ':' || c == '@';
}
bool is_attribute_char(unsigned char c) {
  return is_letter(c) || is_digit(c) || c == '_' || c == '-' || c == '.' || c == ':' || c == '@';
}
bool is_entity_char(unsigned char c) { return c == '#' || is_letter(c) || is_digit(c); }
bool is_markup_space(unsigned char c) { return is_space(c) || c == '\f'; }

class TagScanner {
 public:
  TagScanner(std::string_view text, std::size_t start, std::size_t end, RangeList& out)
      : text_(text), end_(end), out_(out), pos_(start) {}

  void run() {
    while (pos_ < end_) step(byte_at(text_, pos_));
  }

 private:
  // Pushes the range and moves past it in one go. Each caller passes an end beyond pos_, so the
  // loops make progress.
  void emit(TokenKind kind, std::size_t to) {
    out_.push(kind, pos_, to);
    pos_ = to;
  }
  bool has(std::size_t i) const { return i < end_; }
  unsigned char at(std::size_t i) const { return byte_at(text_, i); }
  bool begins(std::string_view what) const { return starts_with(text_, pos_, end_, what); }
  std::size_t through(std::size_t from, std::string_view close) const {
    const std::size_t found = find(text_, from, end_, close);
    return found == std::string_view::npos ? end_ : found + close.size();
  }

  void step(unsigned char c) {
    if (c == '&') {
      // "&name;" or "&#123;": the semicolon two to twelve bytes on.
      std::size_t k = pos_ + 1;
      while (has(k) && k - pos_ <= 12 && is_entity_char(at(k))) ++k;
      // For "&amp;" k stops at the semicolon, 4 bytes on, and the range covers 5 bytes. A longer
      // name stops the loop at 13 and fails the test; then only the '&' is skipped.
      if (has(k) && at(k) == ';' && k - pos_ >= 2 && k - pos_ <= 12) {
        return emit(TokenKind::number, k + 1);
      }
      ++pos_;
      return;
    }
    if (c != '<') {
      ++pos_;
      return;
    }
    if (begins("<!--")) return emit(TokenKind::comment, through(pos_ + 4, "-->"));
    if (begins("<![CDATA[")) return emit(TokenKind::string, through(pos_ + 9, "]]>"));
    // Must follow the two tests above, since their openers also begin with "<!": a comment holding
    // '>' would otherwise end there.
    if (begins("<!") || begins("<?")) return emit(TokenKind::meta, through(pos_ + 2, ">"));
    std::size_t name = pos_ + 1;
    if (has(name) && at(name) == '/') ++name;
    // A '<' with no name after it, as in "a < b", is ordinary text.
    if (!has(name) || !is_ident_start(at(name))) {
      ++pos_;
      return;
    }
    std::size_t to = name + 1;
    while (has(to) && is_tag_name_char(at(to))) ++to;
    emit(TokenKind::tag, to);
    inside_tag();
  }

  // Attributes and values up to the closing '>' or '/>', or up to a new '<'.
  void inside_tag() {
    while (pos_ < end_) {
      const unsigned char c = at(pos_);
      if (c == '>') return emit(TokenKind::tag, pos_ + 1);
      if (c == '/' && has(pos_ + 1) && at(pos_ + 1) == '>') return emit(TokenKind::tag, pos_ + 2);
      // The '<' is not consumed, so step() sees it next and can open a new tag after an unfinished
      // one.
      if (c == '<') return;
      if (c == '"' || c == '\'') {
        // The close searched for is the same quote that opened, so the other kind may appear
        // inside the value.
        emit(TokenKind::string, through(pos_ + 1, std::string_view(&text_[pos_], 1)));
      } else if (is_attribute_start(c)) {
        std::size_t to = pos_ + 1;
        while (has(to) && is_attribute_char(at(to))) ++to;
        emit(TokenKind::attribute, to);
      } else if (c == '=' && has(pos_ + 1) && at(pos_ + 1) != '"' && at(pos_ + 1) != '\'' &&
                 at(pos_ + 1) != '>' && !is_markup_space(at(pos_ + 1))) {
        // Unquoted value: in "class=big>" the '=' is skipped and "big" becomes the string,
        // stopping before the '>'.
        ++pos_;
        std::size_t to = pos_;
        while (has(to) && !is_markup_space(at(to)) && at(to) != '>') ++to;
        emit(TokenKind::string, to);
      } else {
        ++pos_;
      }
    }
  }

  std::string_view text_;
  std::size_t end_;
  RangeList& out_;
  std::size_t pos_;
};

}  // namespace

void highlight_tags(std::string_view text, std::size_t start, std::size_t end, RangeList& out) {
  end = std::min(end, text.size());
  if (start >= end) return;
  TagScanner(text, start, end, out).run();
}

}  // namespace tressavo::core::highlight
