#pragma once
// The DNS message format of our stub resolver: one question per query, answers matched to
// it, CNAME chains followed inside one reply. Every reader here takes bytes from the network
// and bounds everything it walks: names, labels, pointers, record counts and lengths.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/account/account_error.hpp"
#include "velmora/account/service_url.hpp"

namespace velmora::account {

inline constexpr std::uint16_t dns_type_cname = 5;
inline constexpr std::uint16_t dns_type_txt = 16;
inline constexpr std::uint16_t dns_type_srv = 33;
inline constexpr std::uint16_t dns_type_opt = 41;
inline constexpr std::uint16_t dns_class_in = 1;
// The EDNS payload size we announce, and the largest datagram we read.
inline constexpr std::size_t dns_udp_payload = 1232;
// Answer records looked at in one reply; more are not read.
inline constexpr std::size_t dns_max_answers = 64;

// The wire form of a name: length-prefixed lower-cased labels and a zero byte. A trailing "."
// is dropped. Failures: Invalid "invalid DNS name" (empty, over 253 bytes, not ASCII) or
// "invalid DNS label" (a label empty or over 63 bytes).
Result<std::string, AccountError> encode_dns_name(std::string_view name);

// One question with recursion desired and an EDNS OPT record; wire_name.size() + 27 bytes.
std::string build_dns_query(std::uint16_t id, std::string_view wire_name, std::uint16_t qtype);

struct DnsName {
  std::string wire;  // lower-cased wire form, ending with its zero byte
  std::size_t next;  // the offset after the name (after its first pointer when it has one)
};

// The name at `offset`, compression pointers followed; none when it leaves the message, is
// longer than 255 bytes, uses a reserved length, or takes more than 128 labels and pointers.
std::optional<DnsName> read_dns_name(std::string_view message, std::size_t offset);

// The fixed header fields a resolver checks before parsing.
struct DnsReplyHead {
  std::uint16_t id;
  bool qr;  // a response
  bool tc;  // truncated
  std::uint8_t rcode;
};
std::optional<DnsReplyHead> read_dns_head(std::string_view message);

// Where one matching record's data lies in its message.
struct DnsRange {
  std::size_t start;
  std::size_t end;
  friend bool operator==(const DnsRange&, const DnsRange&) = default;
};

// The data of the answers for the asked name and type, in answer order, following CNAMEs that
// come before their target's records. None when the reply is malformed or answers another
// question.
std::optional<std::vector<DnsRange>> parse_dns_response(std::string_view message,
                                                        std::string_view wire_name,
                                                        std::uint16_t qtype);

struct SrvRecord {
  std::string target;  // lower-case dotted form without the final "."
  std::uint16_t priority;
  std::uint16_t weight;
  std::uint16_t port;
  friend bool operator==(const SrvRecord&, const SrvRecord&) = default;
};

// An SRV record's fields from its data; none when the data is short, its target is not a
// valid name, has a label that is not UTF-8, or is the root ("no service").
std::optional<SrvRecord> read_srv(std::string_view message, DnsRange data);

// Priority ascending, then weight descending; equal records keep their order.
void sort_srv(std::vector<SrvRecord>& records);

// The first record on port 443 whose target is a host below `domain`.
std::optional<SrvRecord> first_hosted_srv_target(
    std::span<const SrvRecord> records, std::string_view domain = first_party_service_domain);

// A TXT record's character-strings joined; none when one runs past the data or the text is
// not UTF-8.
std::optional<std::string> read_txt(std::string_view data);

bool is_utf8(std::string_view text);

}  // namespace velmora::account
