/*
 * Colours source text by walking it once with a table of language rules and pushing each construct
 * it recognises onto a range list. The list fills gaps with plain and joins neighbours of one
 * kind, so the scanner can simply step over bytes it has no kind for. At each position the
 * constructs are tried in a fixed order, and the first that matches consumes its text. Two things
 * are remembered between steps: whether only blanks have been seen on the line, and the kind that
 * a declaring keyword has promised to the next name.
 */
#include "tressavo/core/highlight/engine.hpp"

#include <algorithm>

#include "scan.hpp"

namespace tressavo::core::highlight {

using namespace scan;

std::string_view token_kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::plain:
      return "plain";
    case TokenKind::keyword:
      return "keyword";
    case TokenKind::type:
      return "type";
    case TokenKind::function:
      return "function";
    case TokenKind::string:
      return "string";
    case TokenKind::number:
      return "number";
    case TokenKind::comment:
      return "comment";
    case TokenKind::meta:
      return "meta";
    case TokenKind::tag:
      return "tag";
    case TokenKind::attribute:
      return "attribute";
    case TokenKind::property:
      return "property";
    case TokenKind::variable:
      return "variable";
    case TokenKind::inserted:
      return "inserted";
    case TokenKind::deleted:
      return "deleted";
  }
  return "plain";
}

// Keeps the ranges in order and without gaps or overlaps. If the list ends at 4, pushing a keyword
// from 6 to 9 first adds plain from 4 to 6; pushing one from 2 to 7 keeps only 4 to 7, and one
// that ends at or before 4 is dropped.
void RangeList::push(TokenKind kind, std::size_t start, std::size_t end) {
  const std::size_t previous = this->end();
  start = std::max(start, previous);
  if (start >= end) return;
  if (start > previous) append(TokenKind::plain, previous, start);
  append(kind, start, end);
}

// Extends the last range when it touches the new one and has the same kind, so plain names and the
// blanks between them end up as one range.
void RangeList::append(TokenKind kind, std::size_t start, std::size_t end) {
  if (!ranges_.empty() && ranges_.back().kind == kind && ranges_.back().end == start) {
    ranges_.back().end = end;
    return;
  }
  ranges_.push_back({kind, start, end});
}

namespace {

bool contains(WordList words, std::string_view word, bool ignore_case) {
  for (std::string_view w : words) {
    if (ignore_case ? equals_ignore_case(w, word) : w == word) return true;
  }
  return false;
}

// One pass of the rule table over text[start, end).
class RuleScanner {
 public:
  RuleScanner(std::string_view text, std::size_t start, std::size_t end, const LanguageRules& r,
              RangeList& out)
      : text_(text), start_(start), end_(end), r_(r), out_(out), pos_(start) {}

  void run() {
    while (pos_ < end_) {
      const unsigned char c = byte_at(text_, pos_);
      if (c == ' ' || c == '\t' || c == '\r') {
        // Blanks do not clear line_start_, so an indented "#define" or key still counts as the
        // first thing on its line.
        ++pos_;
        continue;
      }
      if (c == '\n') {
        ++pos_;
        line_start_ = true;
        continue;
      }
      step(c);
      line_start_ = false;
    }
  }

 private:
  void emit(TokenKind kind, std::size_t to) {
    out_.push(kind, pos_, to);
    pos_ = to;
  }

  bool has(std::size_t i) const { return i < end_; }
  unsigned char at(std::size_t i) const { return byte_at(text_, i); }
  bool begins(std::string_view what) const { return starts_with(text_, pos_, end_, what); }
  bool previous_is_space() const { return pos_ == start_ || is_space(at(pos_ - 1)); }

  // Consumes at least one byte.
  void step(unsigned char c) {
    // The order decides what wins. Comments go first, so quotes and sigils inside one are not
    // seen, and triple quotes go before single ones, as """ would otherwise read as an empty
    // string followed by an opening quote.
    if (line_comment() || block_comment()) return;
    if (c == '#' && hash()) return;
    if (c == '@' && at_sign()) return;
    // Runs before the string tests so that a quoted key becomes a property; on false nothing has
    // been consumed and the line is scanned as usual.
    if (r_.ini_keys && line_start_ && ini_line()) return;
    if (r_.triple_quotes && triple_quoted()) return;
    if (c == '"' || (c == '`' && r_.backtick_strings)) {
      emit(TokenKind::string,
           escaped_string_end(text_, pos_, end_, c == '`' || r_.multiline_double_quotes));
      return;
    }
    if (c == '$' && r_.dollar_variables && dollar()) return;
    if (c == ':' && r_.symbols && symbol()) return;
    if (c == '-' && r_.dash_options && dash_option()) return;
    if (number_start(c)) {
      emit(TokenKind::number, number_end(text_, pos_, end_));
      return;
    }
    if (c == '\'' && single_quote()) return;
    if (is_ident_start(c)) {
      identifier();
      return;
    }
    ++pos_;  // anything else stays plain
  }

  bool line_comment() {
    for (std::string_view prefix : r_.line_comments) {
      if (!begins(prefix)) continue;
      // With this flag "page#top" holds no comment, while a "#" at the start or after a space
      // opens one.
      if (r_.hash_comment_needs_space && prefix == "#" && !previous_is_space()) continue;
      emit(TokenKind::comment, line_end(text_, pos_, end_));
      return true;
    }
    return false;
  }

  bool block_comment() {
    if (!r_.block_comment || !begins(r_.block_comment->open)) return false;
    const std::string_view open = r_.block_comment->open;
    const std::string_view close = r_.block_comment->close;
    std::size_t i = pos_ + open.size();
    std::size_t depth = 1;
    while (i < end_) {
      if (starts_with(text_, i, end_, close)) {
        i += close.size();
        if (--depth == 0) break;
      } else if (r_.nested_comments && starts_with(text_, i, end_, open)) {
        i += open.size();
        ++depth;
      } else {
        ++i;
      }
    }
    emit(TokenKind::comment, std::min(i, end_));
    return true;
  }

  bool hash() {
    if (r_.preprocessor_lines && line_start_) {
      emit(TokenKind::meta, line_end(text_, pos_, end_));
      return true;
    }
    if (r_.attributes && (begins("#[") || begins("#!["))) {
      // Up to the bracket that closes the first one; strings are skipped whole and a line feed
      // outside them ends an unfinished attribute.
      std::size_t i = pos_ + (at(pos_ + 1) == '!' ? 2 : 1);
      // Here i is on the opening bracket itself, so the first byte read raises the depth to 1 and
      // the later decrement cannot pass below 0.
      std::size_t depth = 0;
      while (i < end_) {
        const unsigned char c = at(i);
        if (c == '"') {
          i = escaped_string_end(text_, i, end_, r_.multiline_double_quotes);
          continue;
        }
        if (c == '\n') break;
        ++i;
        if (c == '[') {
          ++depth;
        } else if (c == ']' && --depth == 0) {
          break;
        }
      }
      emit(TokenKind::meta, i);
      return true;
    }
    if (r_.hash_directives && has(pos_ + 1) && is_ident_start(at(pos_ + 1))) {
      emit(TokenKind::meta, identifier_end(text_, pos_ + 1, end_));
      return true;
    }
    return false;
  }

  bool at_sign() {
    if (!has(pos_ + 1)) return false;
    const unsigned char next = at(pos_ + 1);
    if (r_.verbatim_strings && next == '"') {
      // A doubled quote stands for one; the first lone quote closes.
      std::size_t i = pos_ + 2;
      while (i < end_) {
        if (at(i) == '"') {
          if (has(i + 1) && at(i + 1) == '"') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      emit(TokenKind::string, std::min(i, end_));
      return true;
    }
    if (r_.at_variables) {
      std::size_t name = pos_ + 1;
      if (at(name) == '@') ++name;
      if (has(name) && is_ident_start(at(name))) {
        emit(TokenKind::variable, identifier_end(text_, name, end_));
        return true;
      }
    }
    if (r_.annotations && is_ident_start(next)) {
      std::size_t i = identifier_end(text_, pos_ + 1, end_);
      while (has(i + 1) && at(i) == '.' && is_ident_start(at(i + 1))) {
        i = identifier_end(text_, i + 1, end_);
      }
      emit(TokenKind::meta, i);
      return true;
    }
    return false;
  }

  static bool is_ini_key_char(unsigned char c) {
    return is_letter(c) || is_digit(c) || c == '_' || c == '-' || c == '.' || c == '/' ||
           is_non_ascii(c);
  }

  // Colours a section header or the key of a "key = value" line and leaves the rest to later
  // steps. In "server.port = 80" key_end stops after "port" while i goes on over the blank to the
  // "=", so the range has no trailing blank. A line without a lone "=" after the key returns false
  // before anything is emitted.
  bool ini_line() {
    const std::size_t eol = line_end(text_, pos_, end_);
    if (at(pos_) == '[') {
      // Takes the last bracket on the line, so "[[bin]]" is one range; the position found is
      // relative to pos_.
      const std::size_t close = text_.substr(pos_, eol - pos_).rfind(']');
      emit(TokenKind::type, close != std::string_view::npos ? pos_ + close + 1 : eol);
      return true;
    }
    std::size_t i = pos_;
    std::size_t key_end = pos_;
    while (i < eol) {
      const unsigned char c = at(i);
      if (c == '"' || c == '\'') {
        // Searches for the same quote character that opened the key; both i and key_end then move
        // past it.
        std::size_t close = find(text_, i + 1, eol, std::string_view(&text_[i], 1));
        if (close == std::string_view::npos) return false;
        i = key_end = close + 1;
      } else if (is_blank(c)) {
        ++i;
      } else if (is_ini_key_char(c)) {
        key_end = ++i;
      } else {
        break;
      }
    }
    if (i >= eol || at(i) != '=' || (has(i + 1) && at(i + 1) == '=') || key_end == pos_) {
      return false;
    }
    emit(TokenKind::property, key_end);
    return true;
  }

  bool triple_quoted() {
    std::string_view quotes;
    if (begins("\"\"\"")) {
      quotes = "\"\"\"";
    } else if (r_.char_literals == CharLiterals::string && begins("'''")) {
      // Three single quotes count only where a single quote opens a string; with character
      // literals they do not.
      quotes = "'''";
    } else {
      return false;
    }
    emit(TokenKind::string, triple_quoted_end(pos_, quotes));
    return true;
  }

  std::size_t triple_quoted_end(std::size_t open, std::string_view quotes) const {
    std::size_t close = find(text_, open + 3, end_, quotes);
    return close == std::string_view::npos ? end_ : close + 3;
  }

  bool dollar() {
    if (!has(pos_ + 1)) return false;
    const unsigned char next = at(pos_ + 1);
    if (next == '{') {
      // Unclosed, like an unclosed string, it runs to the end.
      std::size_t close = find(text_, pos_ + 2, end_, "}");
      emit(TokenKind::variable, close == std::string_view::npos ? end_ : close + 1);
      return true;
    }
    if (is_ident_start(next)) {
      emit(TokenKind::variable, identifier_end(text_, pos_ + 1, end_));
      return true;
    }
    if (is_digit(next) ||
        std::string_view("!#$*-?@").find(static_cast<char>(next)) != std::string_view::npos) {
      // One character after the dollar sign, so "$?" is whole and "$10" is "$1" followed by a 0.
      emit(TokenKind::variable, pos_ + 2);
      return true;
    }
    return false;
  }

  bool symbol() {
    // Refuses both colons of "Net::HTTP" and the one in "key:value", since each follows a name or
    // another colon.
    if (pos_ > start_ && (at(pos_ - 1) == ':' || is_ident_char(at(pos_ - 1)))) return false;
    if (!has(pos_ + 1) || !is_ident_start(at(pos_ + 1))) return false;
    emit(TokenKind::variable, identifier_end(text_, pos_ + 1, end_));
    return true;
  }

  bool dash_option() {
    // A dash right after other text, as in "a-b", is not an option.
    if (!line_start_ && !previous_is_space()) return false;
    if (!has(pos_ + 1) || !(at(pos_ + 1) == '-' || is_letter(at(pos_ + 1)))) return false;
    std::size_t i = pos_ + 1;
    while (has(i) && (is_ident_char(at(i)) || at(i) == '-')) ++i;
    emit(TokenKind::attribute, i);
    return true;
  }

  bool number_start(unsigned char c) const {
    if (is_digit(c)) return true;
    if (c != '.' || !has(pos_ + 1) || !is_digit(at(pos_ + 1))) return false;
    if (pos_ == start_) return true;
    // The dot in "x = .5" starts a number, but the second dot in "i..5" does not, so there the 5
    // is a number by itself.
    const unsigned char before = at(pos_ - 1);
    return !(before == '.' || is_ident_char(before));
  }

  // A character literal opening at `open`: one character, or a backslash and up to 12 more
  // bytes, then the closing quote, all on one line.
  std::optional<std::size_t> char_literal_end(std::size_t open) const {
    const std::size_t first = open + 1;
    if (!has(first)) return std::nullopt;
    const unsigned char c = at(first);
    if (c == '\\') {
      const std::size_t escaped = first + 1;
      if (!has(escaped) || at(escaped) == '\n') return std::nullopt;
      for (std::size_t k = escaped + 1; k <= escaped + 12 && has(k); ++k) {
        if (at(k) == '\n') return std::nullopt;
        if (at(k) == '\'') return k + 1;
      }
      return std::nullopt;
    }
    if (c == '\'' || c == '\n') return std::nullopt;
    std::size_t k = first + 1;
    // A lead byte of UTF-8 is followed by up to three continuation bytes, so a character like "é"
    // counts as one.
    if (c >= 0xC0) {
      while (has(k) && k < first + 4 && (at(k) & 0xC0) == 0x80) ++k;
    }
    if (has(k) && at(k) == '\'') return k + 1;
    return std::nullopt;
  }

  bool single_quote() {
    switch (r_.char_literals) {
      case CharLiterals::string:
        emit(TokenKind::string, escaped_string_end(text_, pos_, end_, false));
        return true;
      case CharLiterals::character:
      case CharLiterals::character_or_lifetime:
        // The closing quote is looked for first: "'a'" is a literal, and "'a" without one is a
        // lifetime where the rules allow it. On false the quote stays plain.
        if (auto close = char_literal_end(pos_)) {
          emit(TokenKind::string, *close);
          return true;
        }
        if (r_.char_literals == CharLiterals::character_or_lifetime && has(pos_ + 1) &&
            is_ident_start(at(pos_ + 1))) {
          emit(TokenKind::meta, identifier_end(text_, pos_ + 1, end_));
          return true;
        }
        return false;
      case CharLiterals::none:
        return false;
    }
    return false;
  }

  // r"..", r#".."#, br"..", cr".." with any number of hashes; nullopt when no quote follows
  // the hashes (a raw identifier).
  std::optional<std::size_t> raw_string_end(std::size_t after_prefix) const {
    std::size_t i = after_prefix;
    while (has(i) && at(i) == '#') ++i;
    if (!has(i) || at(i) != '"') return std::nullopt;
    const std::size_t hashes = i - after_prefix;
    for (++i; i < end_; ++i) {
      if (at(i) != '"') continue;
      std::size_t k = i + 1;
      while (k < end_ && k - (i + 1) < hashes && at(k) == '#') ++k;
      // Closes only if as many hashes follow as opened it: in r#"a"b"# the quote before b has none
      // after it, so the string goes on.
      if (k - (i + 1) == hashes) return k;
    }
    return end_;
  }

  // `quote` is the position of the quote, but the range emitted by the caller starts at the
  // prefix, since pos_ has not moved. A nullopt, as when a character literal does not close, makes
  // the prefix an ordinary name again.
  std::optional<std::size_t> prefixed_string_end(std::size_t quote) const {
    if (r_.triple_quotes) {
      if (starts_with(text_, quote, end_, "\"\"\"")) return triple_quoted_end(quote, "\"\"\"");
      if (r_.char_literals == CharLiterals::string && starts_with(text_, quote, end_, "'''")) {
        return triple_quoted_end(quote, "'''");
      }
    }
    if (at(quote) == '"') return escaped_string_end(text_, quote, end_, r_.multiline_double_quotes);
    switch (r_.char_literals) {
      case CharLiterals::string:
        return escaped_string_end(text_, quote, end_, false);
      case CharLiterals::character:
      case CharLiterals::character_or_lifetime:
        return char_literal_end(quote);
      case CharLiterals::none:
        return std::nullopt;
    }
    return std::nullopt;
  }

  bool followed_by_paren(std::size_t i) const {
    while (has(i) && is_blank(at(i))) ++i;
    return has(i) && at(i) == '(';
  }

  bool in(WordList words, std::string_view word) const {
    return contains(words, word, r_.ignore_case);
  }

  // A keyword spelled with a trailing question mark (Ruby's "defined?").
  bool question_keyword(std::string_view word, std::size_t after) const {
    if (!has(after) || at(after) != '?') return false;
    for (std::string_view w : r_.keywords) {
      if (w.size() == word.size() + 1 && w.back() == '?' &&
          (r_.ignore_case ? equals_ignore_case(w.substr(0, word.size()), word)
                          : w.substr(0, word.size()) == word))
        return true;
    }
    return false;
  }

  void identifier() {
    const std::size_t after = identifier_end(text_, pos_, end_);
    const std::string_view word = text_.substr(pos_, after - pos_);

    if (r_.raw_strings && (word == "r" || word == "br" || word == "cr") && has(after) &&
        (at(after) == '"' || at(after) == '#')) {
      if (auto close = raw_string_end(after)) {
        emit(TokenKind::string, *close);
        return;
      }
    }
    if (!r_.string_prefixes.empty() && has(after) && (at(after) == '"' || at(after) == '\'') &&
        contains(r_.string_prefixes, word, true)) {
      if (auto close = prefixed_string_end(after)) {
        emit(TokenKind::string, *close);
        return;
      }
    }

    // The first test that matches sets the kind. In "struct point" the keyword leaves type in
    // pending_, and "point" takes it before the parenthesis, macro, builtin and capital tests are
    // reached; a listed literal or type name is recognised ahead of pending_.
    std::size_t to = after;
    TokenKind kind = TokenKind::plain;
    bool keyword = false;
    const bool listed_keyword = in(r_.keywords, word);
    if (listed_keyword || question_keyword(word, after)) {
      if (!listed_keyword) to = after + 1;
      kind = TokenKind::keyword;
      keyword = true;
      if (in(r_.function_keywords, word)) {
        pending_ = TokenKind::function;
      } else if (in(r_.type_keywords, word)) {
        pending_ = TokenKind::type;
      } else {
        pending_.reset();
      }
    } else if (in(r_.literals, word)) {
      kind = TokenKind::number;
    } else if (in(r_.types, word)) {
      kind = TokenKind::type;
    } else if (pending_) {
      kind = *pending_;
    } else if (followed_by_paren(after)) {
      kind = TokenKind::function;
    } else if (r_.macros && has(after) && at(after) == '!' &&
               !(has(after + 1) && at(after + 1) == '=')) {
      kind = TokenKind::function;
      // Takes the "!" of "println!" along; the test above keeps "a!=b" from being read as a macro.
      to = after + 1;
    } else if (in(r_.builtins, word)) {
      kind = TokenKind::function;
    } else if (r_.case_classes && is_upper(static_cast<unsigned char>(word[0]))) {
      // Two or more characters, all capitals, digits or underscores, make a constant: "MAX_SIZE"
      // gets number, while "Vec" and a lone "T" get type.
      const bool constant = word.size() >= 2 && std::all_of(word.begin(), word.end(), [](char ch) {
                              const auto b = static_cast<unsigned char>(ch);
                              return is_upper(b) || is_digit(b) || b == '_';
                            });
      kind = constant ? TokenKind::number : TokenKind::type;
    }
    // A pending kind is good for one name; blanks and punctuation do not use it up.
    if (!keyword) pending_.reset();
    emit(kind, to);
  }

  std::string_view text_;
  std::size_t start_;
  std::size_t end_;
  const LanguageRules& r_;
  RangeList& out_;
  std::size_t pos_;
  bool line_start_ = true;
  std::optional<TokenKind> pending_;
};

}  // namespace

void highlight_code(std::string_view text, std::size_t start, std::size_t end,
                    const LanguageRules& rules, RangeList& out) {
  end = std::min(end, text.size());
  if (start >= end) return;
  RuleScanner(text, start, end, rules, out).run();
}

}  // namespace tressavo::core::highlight
