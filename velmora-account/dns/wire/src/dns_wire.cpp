/*
 * Turns names and questions into DNS wire bytes and reads replies back with every offset checked
 * against the message. A reply goes through parse_dns_response, which matches the question, walks
 * the answers and returns offsets, not copies. read_srv then needs the same whole message, since a
 * target may be a pointer to earlier bytes, while read_txt needs only the record's own data. Names
 * are lower-cased on both the writing and the reading side, so plain string comparison is enough
 * to match them.
 */
#include "velmora/account/dns_wire.hpp"

#include <algorithm>

namespace velmora::account {
namespace {

// Counts the length bytes and the closing zero byte, so it matches the 253-character limit on
// dotted text.
constexpr std::size_t max_name_bytes = 255;
constexpr int max_hops = 128;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::uint8_t byte_at(std::string_view m, std::size_t i) { return static_cast<std::uint8_t>(m[i]); }

// Reads two bytes, high byte first, with no bounds check: the caller must already know that i + 1
// lies inside the message.
std::uint16_t u16_at(std::string_view m, std::size_t i) {
  return static_cast<std::uint16_t>(byte_at(m, i) << 8 | byte_at(m, i + 1));
}

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

}  // namespace

// Final dots go before the length check, so they don't count towards the 253 bytes, and a name
// made only of dots is refused as empty.
Result<std::string, AccountError> encode_dns_name(std::string_view name) {
  while (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253 ||
      std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
    return std::unexpected(AccountError::invalid("invalid DNS name"));
  }
  std::string wire;
  // Each dot becomes a length byte, which leaves two extra bytes: the first length and the closing
  // zero. "a.io" has 4 characters and takes 6 bytes.
  wire.reserve(name.size() + 2);
  for (std::size_t start = 0;;) {
    const auto dot = name.find('.', start);
    const auto label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    // A size of 63 at most also keeps the two top bits of the length byte clear, which would
    // otherwise mark a pointer.
    if (label.empty() || label.size() > 63) {
      return std::unexpected(AccountError::invalid("invalid DNS label"));
    }
    wire.push_back(static_cast<char>(label.size()));
    for (const char c : label) wire.push_back(ascii_lower(c));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  wire.push_back('\0');
  return wire;
}

std::string build_dns_query(std::uint16_t id, std::string_view wire_name, std::uint16_t qtype) {
  std::string out;
  // 12 header bytes, 4 for type and class, and 11 for the OPT record make the 27.
  out.reserve(wire_name.size() + 27);
  put_u16(out, id);
  put_u16(out, 0x0100);  // recursion desired
  put_u16(out, 1);       // one question
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, 1);  // the OPT record
  out += wire_name;
  put_u16(out, qtype);
  put_u16(out, dns_class_in);
  out.push_back('\0');  // OPT owner: the root
  put_u16(out, dns_type_opt);
  // In an OPT record the class field carries the payload size instead of a class.
  put_u16(out, static_cast<std::uint16_t>(dns_udp_payload));
  out.append(4, '\0');  // extended RCODE, version, flags (DO clear)
  put_u16(out, 0);
  return out;
}

std::optional<DnsName> read_dns_name(std::string_view message, std::size_t offset) {
  DnsName name;
  // Set at the first pointer only. The record goes on right after that pointer, wherever the rest
  // of the name is stored.
  std::optional<std::size_t> after_pointer;
  // Each label and each pointer counts, so a pointer loop ends here too.
  for (int hops = 0;;) {
    if (offset >= message.size()) return std::nullopt;
    const std::uint8_t length = byte_at(message, offset);
    if (length == 0) {
      name.wire.push_back('\0');
      name.next = after_pointer.value_or(offset + 1);
      return name;
    }
    if (++hops > max_hops) return std::nullopt;
    if (length < 64) {
      // offset is below the size here, so the subtraction cannot wrap.
      if (length > message.size() - offset - 1) return std::nullopt;
      // Adds up what is stored, this length byte, the label and the zero byte still to come. With
      // 252 bytes stored, a one-byte label gives exactly 255 and passes.
      if (name.wire.size() + 1 + length + 1 > max_name_bytes) return std::nullopt;
      name.wire.push_back(static_cast<char>(length));
      for (std::size_t i = 0; i < length; ++i) {
        name.wire.push_back(ascii_lower(message[offset + 1 + i]));
      }
      offset += 1 + length;
    } else if (length >= 192) {
      if (offset + 1 >= message.size()) return std::nullopt;
      if (!after_pointer) after_pointer = offset + 2;
      // The low 6 bits of the first byte and the whole second byte form an offset from the message
      // start: C0 0C gives 12, the first byte after the header. It may point forwards too; the hop
      // count and the bounds checks limit the walk.
      offset = static_cast<std::size_t>(length & 0x3F) << 8 | byte_at(message, offset + 1);
    } else {
      return std::nullopt;
    }
  }
}

std::optional<DnsReplyHead> read_dns_head(std::string_view message) {
  if (message.size() < 12) return std::nullopt;
  const std::uint16_t flags = u16_at(message, 2);
  return DnsReplyHead{u16_at(message, 0), (flags & 0x8000) != 0, (flags & 0x0200) != 0,
                      static_cast<std::uint8_t>(flags & 0x000F)};
}

std::optional<std::vector<DnsRange>> parse_dns_response(std::string_view message,
                                                        std::string_view wire_name,
                                                        std::uint16_t qtype) {
  if (message.size() < 12 || u16_at(message, 4) != 1) return std::nullopt;
  const std::size_t answers = std::min<std::size_t>(u16_at(message, 6), dns_max_answers);
  const auto question = read_dns_name(message, 12);
  // The question was lower-cased while being read, so wire_name must be lower-case as well, as
  // encode_dns_name returns it.
  if (!question || question->wire != wire_name) return std::nullopt;
  std::size_t pos = question->next;
  // A name that was read ends inside the message, so next is at most its size and the subtraction
  // cannot wrap.
  if (message.size() - pos < 4 || u16_at(message, pos) != qtype ||
      u16_at(message, pos + 2) != dns_class_in) {
    return std::nullopt;
  }
  pos += 4;

  // The owner name whose records count now. Each CNAME followed replaces it, so later records of
  // the earlier name are skipped.
  std::string current = question->wire;
  std::vector<DnsRange> ranges;
  for (std::size_t i = 0; i < answers; ++i) {
    const auto owner = read_dns_name(message, pos);
    if (!owner) return std::nullopt;
    pos = owner->next;
    // Type, class, a 4-byte TTL and the data length take 10 bytes. The TTL is not read.
    if (message.size() - pos < 10) return std::nullopt;
    const std::uint16_t type = u16_at(message, pos);
    const std::uint16_t rclass = u16_at(message, pos + 2);
    const std::size_t length = u16_at(message, pos + 8);
    pos += 10;
    if (message.size() - pos < length) return std::nullopt;
    const DnsRange data{pos, pos + length};
    pos += length;
    // pos already stands at the next record, so skipping this one keeps the walk in step.
    if (rclass != dns_class_in || owner->wire != current) continue;
    if (type == dns_type_cname) {
      // Read from the whole message, because pointers inside the target count from the message
      // start.
      auto target = read_dns_name(message, data.start);
      if (!target) return std::nullopt;
      current = std::move(target->wire);
    } else if (type == qtype) {
      ranges.push_back(data);
    }
  }
  return ranges;
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i - 1 < extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::optional<SrvRecord> read_srv(std::string_view message, DnsRange data) {
  // Three 16-bit fields and a name of at least one byte make 7. The checks run in this order so
  // that the last subtraction cannot wrap.
  if (data.end > message.size() || data.start > data.end || data.end - data.start < 7) {
    return std::nullopt;
  }
  SrvRecord record{{},
                   u16_at(message, data.start),
                   u16_at(message, data.start + 2),
                   u16_at(message, data.start + 4)};
  const auto target = read_dns_name(message, data.start + 6);
  if (!target) return std::nullopt;
  const std::string_view wire = target->wire;
  // Steps from one length byte to the next and stops at the closing zero that read_dns_name puts
  // on every name. A zero byte inside a label is jumped over and does not end the loop.
  for (std::size_t i = 0; wire[i] != '\0';) {
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(wire[i]));
    const auto label = wire.substr(i + 1, length);
    if (!is_utf8(label)) return std::nullopt;
    if (!record.target.empty()) record.target.push_back('.');
    record.target += label;
    i += 1 + length;
  }
  if (record.target.empty()) return std::nullopt;
  return record;
}

void sort_srv(std::vector<SrvRecord>& records) {
  const auto before = [](const SrvRecord& a, const SrvRecord& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.weight > b.weight;
  };
  // Insertion after every equal record keeps the answer order of equals (at most 64 records;
  // std::stable_sort's temporary buffer is deprecated under clang's C++23 library mode).
  for (auto it = records.begin(); it != records.end(); ++it) {
    // The records before it are already sorted. upper_bound finds the place after its equals, and
    // rotate moves the record there while shifting the later ones up by one.
    std::rotate(std::upper_bound(records.begin(), it, *it, before), it, std::next(it));
  }
}

std::optional<SrvRecord> first_hosted_srv_target(std::span<const SrvRecord> records,
                                                 std::string_view domain) {
  for (const auto& r : records) {
    if (r.port == 443 && is_first_party_host(r.target, domain)) return r;
  }
  return std::nullopt;
}

std::optional<std::string> read_txt(std::string_view data) {
  std::string text;
  for (std::size_t i = 0; i < data.size();) {
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(data[i]));
    // i is below the size, so the subtraction cannot wrap. A length equal to the bytes left is
    // accepted.
    if (length > data.size() - i - 1) return std::nullopt;
    text += data.substr(i + 1, length);
    i += 1 + length;
  }
  // Checked after joining, since a character may be split between two strings.
  if (!is_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace velmora::account
