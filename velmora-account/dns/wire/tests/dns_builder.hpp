/*
 * Builds DNS replies byte by byte from parts: wire gives names, srv_data and txt_data give record
 * data, rr wraps data into a record, and Reply puts the header, question and answers together.
 * Nothing checks that the parts agree, so a test can write a wrong count, type or name and see how
 * the reader takes it.
 */
#pragma once
// Hand-made DNS replies for tests: every field can be set wrong on purpose.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/account/dns_wire.hpp"

namespace velmora::account {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SrvRecord.
inline void PrintTo(const SrvRecord& r, std::ostream* os) {
  *os << r.target << " " << r.priority << "/" << r.weight << ":" << r.port;
}
}  // namespace velmora::account

namespace velmora::account::test {

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

// value() throws when the name is refused, so a broken name has to be written as raw bytes
// instead.
inline std::string wire(std::string_view name) { return encode_dns_name(name).value(); }

// One resource record; `owner` is wire form (a pointer such as "\xC0\x0C" works too).
inline std::string rr(std::string_view owner, std::uint16_t type, std::string_view data,
                      std::uint16_t rclass = dns_class_in) {
  std::string out(owner);
  put16(out, type);
  put16(out, rclass);
  out.append("\0\0\0\x3C", 4);  // TTL 60
  // The length is taken from the data given; a test wanting a mismatch cuts the finished record.
  put16(out, static_cast<std::uint32_t>(data.size()));
  out += data;
  return out;
}

inline std::string srv_data(std::uint16_t priority, std::uint16_t weight, std::uint16_t port,
                            std::string_view target_wire) {
  std::string out;
  put16(out, priority);
  put16(out, weight);
  put16(out, port);
  out += target_wire;
  return out;
}

inline std::string txt_data(std::initializer_list<std::string_view> strings) {
  std::string out;
  for (const auto s : strings) {
    // One byte holds the length, so a string must stay within 255 bytes.
    out.push_back(static_cast<char>(s.size()));
    out += s;
  }
  return out;
}

struct Reply {
  std::uint16_t id = 0;
  std::uint16_t flags = 0x8180;  // QR, RD, RA
  std::string question;          // wire form
  std::uint16_t qtype = dns_type_srv;
  std::uint16_t qclass = dns_class_in;
  std::uint16_t qdcount = 1;
  std::vector<std::string> answers;
  std::optional<std::uint16_t> ancount;  // the count written, when not answers.size()

  std::string build() const {
    std::string out;
    put16(out, id);
    put16(out, flags);
    put16(out, qdcount);
    // The header count can differ from the records that follow, for example 2 written over a
    // single record.
    put16(out, ancount.value_or(static_cast<std::uint16_t>(answers.size())));
    put16(out, 0);
    put16(out, 0);
    out += question;
    put16(out, qtype);
    put16(out, qclass);
    for (const auto& a : answers) out += a;
    return out;
  }
};

}  // namespace velmora::account::test
