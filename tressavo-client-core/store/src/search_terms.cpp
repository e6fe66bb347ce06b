#include "tressavo/core/store/search_terms.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tressavo::core::store {

namespace {

bool is_ascii_punctuation(UChar32 c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

// Decodes one code point at i; ill-formed bytes read as U+FFFD, which belongs to a word.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  auto len = static_cast<std::int32_t>(s.size());
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, len, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

}  // namespace

std::optional<std::string> fts_query_from_text(std::string_view text) {
  std::string out;
  std::size_t terms = 0;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (word_start == std::string_view::npos) return;
    if (terms < FTS_MAX_TERMS) {
      if (!out.empty()) out += ' ';
      out += '"';
      for (std::size_t k = word_start; k < end; ++k) {
        // A double quote is a separator and never reaches here; the check keeps it that way.
        if (text[k] != '"') out += text[k];
      }
      out += "\"*";
      ++terms;
    }
    word_start = std::string_view::npos;
  };
  while (i < text.size()) {
    std::size_t at = i;
    UChar32 c = next_code_point(text, i);
    // A NUL would end the query text inside its quoted term (FTS5 reads the query up to the
    // first NUL), so it separates words too; the tokenizer never makes it part of a token.
    bool separator = c == 0 || u_isUWhiteSpace(c) || is_ascii_punctuation(c);
    if (separator) {
      flush(at);
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  flush(text.size());
  if (terms == 0) return std::nullopt;
  return out;
}

std::string clean_user_query(std::string_view text) {
  // Trim by code points, from the front, then from the back.
  std::size_t begin = 0, i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    if (!u_isUWhiteSpace(next_code_point(text, i))) {
      begin = at;
      break;
    }
    begin = i;
  }
  std::size_t end = begin;
  i = begin;
  while (i < text.size()) {
    UChar32 c = next_code_point(text, i);
    if (!u_isUWhiteSpace(c)) end = i;
  }
  std::string out;
  for (std::size_t k = begin; k < end; ++k) {
    if (text[k] != '%' && text[k] != '_') out += text[k];
  }
  return out;
}

}  // namespace tressavo::core::store
