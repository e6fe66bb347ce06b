#pragma once
// Token model and the table-driven tokenizer shared by most languages. Tokenizing is one
// forward pass over bytes; every rule consumes what it looks at, so hostile input stays linear.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tressavo::core::highlight {

// One-byte codes; the order is the wire order.
enum class TokenKind : std::uint8_t {
  plain,
  keyword,
  type,
  function,
  string,
  number,
  comment,
  meta,
  tag,
  attribute,
  property,
  variable,
  inserted,
  deleted,
};

// The name the page paints by ("plain", "keyword", ...).
std::string_view token_kind_name(TokenKind kind);

struct CodeToken {
  TokenKind kind = TokenKind::plain;
  std::string text;
  bool operator==(const CodeToken&) const = default;
};

struct TokenRange {
  TokenKind kind = TokenKind::plain;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const TokenRange&) const = default;
};

// Ranges in text order that always cover [0, end()) without gaps: a gap before a new range is
// filled with plain, an overlapping range is cut to start at the previous end, an empty one is
// dropped and a touching range of the same kind extends its predecessor.
class RangeList {
 public:
  explicit RangeList(std::size_t text_size = 0) { ranges_.reserve(text_size / 6 + 1); }

  void push(TokenKind kind, std::size_t start, std::size_t end);
  std::size_t end() const { return ranges_.empty() ? 0 : ranges_.back().end; }
  const std::vector<TokenRange>& ranges() const { return ranges_; }

 private:
  void append(TokenKind kind, std::size_t start, std::size_t end);
  std::vector<TokenRange> ranges_;
};

enum class CharLiterals : std::uint8_t {
  string = 0,                 // a single quote starts a string
  character = 1,              // a single quote starts a character literal
  character_or_lifetime = 2,  // character literal, else a lifetime or label
  none = 3,                   // a single quote means nothing
};

struct BlockComment {
  std::string_view open;
  std::string_view close;
};

using WordList = std::span<const std::string_view>;

// What one rule-driven language recognises.
struct LanguageRules {
  std::optional<BlockComment> block_comment{};
  WordList line_comments{};
  WordList string_prefixes{};
  WordList keywords{};
  WordList types{};
  WordList literals{};
  WordList builtins{};
  WordList function_keywords{};
  WordList type_keywords{};
  CharLiterals char_literals = CharLiterals::string;
  bool hash_comment_needs_space = false;
  bool nested_comments = false;
  bool multiline_double_quotes = false;
  bool backtick_strings = false;
  bool triple_quotes = false;
  bool raw_strings = false;
  bool attributes = false;
  bool macros = false;
  bool verbatim_strings = false;
  bool preprocessor_lines = false;
  bool hash_directives = false;
  bool annotations = false;
  bool at_variables = false;
  bool dollar_variables = false;
  bool symbols = false;
  bool dash_options = false;
  bool ignore_case = false;
  bool case_classes = false;
  bool ini_keys = false;
};

// Appends the ranges of text[start, end) by the given rules.
void highlight_code(std::string_view text, std::size_t start, std::size_t end,
                    const LanguageRules& rules, RangeList& out);

}  // namespace tressavo::core::highlight
