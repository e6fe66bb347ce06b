#pragma once
// Our own stub resolver for discovery: UDP to the configured name servers one after the
// other, then DNS over HTTPS. It never fails: every failure is logged and ends in "no records".
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/account/dns_wire.hpp"
#include "velmora/account/http_client.hpp"

namespace velmora::account {

// A setting of the build: a public resolver that takes RFC 8484 POST requests.
inline constexpr std::string_view default_doh_url = "https://dns.quad9.net/dns-query";

struct DohClient {
  std::string url;
  HttpClient client;  // its own client: 2 s to connect, 4 s per query
};

// Waits out one name server's time. Tests replace it so that no test waits for real time.
using DnsWait = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

struct DnsResolver {
  std::vector<boost::asio::ip::udp::endpoint> nameservers;
  std::chrono::milliseconds timeout{2000};
  std::optional<DohClient> doh;
  // Where a query goes over HTTPS when `doh` is absent and no name server answered; empty:
  // nowhere. Tests point it at loopback or clear it.
  std::string doh_url{default_doh_url};
  TlsOptions doh_tls;
  DnsWait wait;  // empty: a steady timer
};

// One matching answer: the whole reply and where the record's data lies in it, so names
// compressed inside the data can still be read.
struct DnsAnswer {
  std::string message;
  std::size_t start = 0;
  std::size_t end = 0;

  std::string_view data() const { return std::string_view(message).substr(start, end - start); }
  DnsRange range() const { return {start, end}; }
};

// "nameserver ADDRESS" lines of resolver configuration text, port 53; an interface suffix
// after "%" is dropped; other and unreadable lines are skipped.
std::vector<boost::asio::ip::udp::endpoint> parse_nameservers(std::string_view text);

// A DNS-over-HTTPS client for `url`; none (and a warning) when its HTTP client cannot be built.
std::optional<DohClient> doh_client(boost::asio::any_io_executor executor,
                                    std::string url = std::string(default_doh_url),
                                    TlsOptions tls = {});

// What one discovery's resolver is built from: the configured name servers, else those of
// the system's resolver configuration, and DNS over HTTPS only when it lists none.
struct ResolverSettings {
  std::vector<boost::asio::ip::udp::endpoint> nameservers;
  std::filesystem::path resolv_conf = "/etc/resolv.conf";
  std::string doh_url{default_doh_url};
  TlsOptions doh_tls;
};
DnsResolver build_resolver(const ResolverSettings& settings, boost::asio::any_io_executor executor);

// The answers of one question; empty on any failure.
boost::asio::awaitable<std::vector<DnsAnswer>> dns_query(const DnsResolver& resolver,
                                                         std::string name, std::uint16_t qtype);

// The SRV records of a name, priority first, heavier first within a priority.
boost::asio::awaitable<std::vector<SrvRecord>> lookup_srv(const DnsResolver& resolver,
                                                          std::string name);

}  // namespace velmora::account
