// Any bytes as the search box, with the clock and UTC offset taken from the first bytes.
// Besides not crashing: the parser never invents bytes (valid UTF-8 in, valid UTF-8 out), dates
// stay in the timestamp range, and a snippet of valid text is valid text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tressavo/core/model/wire_error.hpp"
#include "tressavo/core/views/search_hits.hpp"
#include "tressavo/core/views/search_query.hpp"

using namespace tressavo::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int64_t now = 0;
  std::int16_t offset = 0;
  if (size >= 10) {
    std::memcpy(&now, data, 8);
    std::memcpy(&offset, data + 8, 2);
    data += 10;
    size -= 10;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto q =
      views::parse_search_query(text, tressavo::common::clamp_timestamp(now), offset % 841);
  for (const auto& t : {q.after, q.before})
    if (t && !tressavo::common::in_timestamp_range(t->micros)) std::abort();
  const bool valid = wire::valid_utf8(text);
  if (valid) {
    if (!wire::valid_utf8(q.text)) std::abort();
    for (const auto& f : q.from)
      if (!wire::valid_utf8(f)) std::abort();
    for (const auto& f : q.in)
      if (!wire::valid_utf8(f)) std::abort();
  }
  const auto parts = views::highlight_ranges(text, q.text);
  std::string joined;
  for (const auto& p : parts) {
    if (p.text.empty()) std::abort();
    if (valid && !wire::valid_utf8(p.text)) std::abort();
    joined += p.text;
  }
  if (joined.size() > 160 + 6 + 3) std::abort();  // the window, two ellipses, a last character
  return 0;
}
