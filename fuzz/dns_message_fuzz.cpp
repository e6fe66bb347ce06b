// Any bytes as a DNS reply. Besides not crashing, checks the bounds callers rely on: a name is
// at most 255 bytes of well-formed wire form that re-encodes to itself, every answer range
// lies inside the message, and at most 64 answers come back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/account/dns_wire.hpp"

using namespace velmora::account;

namespace {

void check_name(std::string_view message, std::size_t offset) {
  const auto name = read_dns_name(message, offset);
  if (!name) return;
  const std::string_view w = name->wire;
  if (w.empty() || w.size() > 255 || name->next > message.size()) std::abort();
  std::size_t i = 0;
  std::string dotted;
  while (w[i] != '\0') {
    const std::size_t length = static_cast<unsigned char>(w[i]);
    if (length > 63 || i + 1 + length >= w.size()) std::abort();
    if (!dotted.empty()) dotted += '.';
    dotted += w.substr(i + 1, length);
    i += 1 + length;
  }
  if (i + 1 != w.size()) std::abort();
  // A name whose labels hold no "." and only ASCII encodes back to the same wire form.
  const bool plain = std::ranges::none_of(w, [](char c) { return c == '.' || (c & 0x80) != 0; });
  if (plain && !dotted.empty() && encode_dns_name(dotted).value_or("") != w) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  (void)read_dns_head(message);
  for (std::size_t offset = 0; offset < message.size() && offset < 64; ++offset) {
    check_name(message, offset);
  }
  const auto question = read_dns_name(message, 12);
  if (!question) return 0;
  for (const std::uint16_t type : {dns_type_srv, dns_type_txt}) {
    const auto ranges = parse_dns_response(message, question->wire, type);
    if (!ranges) continue;
    if (ranges->size() > dns_max_answers) std::abort();
    for (const auto& r : *ranges) {
      if (r.start > r.end || r.end > message.size()) std::abort();
      if (type == dns_type_srv) {
        if (const auto srv = read_srv(message, r)) {
          if (srv->target.empty() || !is_utf8(srv->target)) std::abort();
        }
      } else if (const auto text = read_txt(message.substr(r.start, r.end - r.start))) {
        if (!is_utf8(*text)) std::abort();
      }
    }
  }
  return 0;
}
