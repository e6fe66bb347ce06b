/*
 * Looks up DNS records over UDP and falls back to HTTPS. dns_query encodes the name once and gives
 * it to ask() for one name server after the other; a server that fails is logged and passed over,
 * while a usable reply ends the search. If no server settles the question, ask_over_https tries
 * the resolver's client or one made for this query. Both paths hand the reply to
 * parse_dns_response and answers_of, and lookup_srv reads and sorts SRV records from the result.
 * Errors travel as AccountError inside and become an empty list at dns_query.
 */
#include "velmora/account/dns_resolver.hpp"

#include <sys/random.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <sstream>
#include <variant>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"

namespace velmora::account {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;
using tressavo::common::log_debug;
using tressavo::common::log_warn;

constexpr std::size_t doh_body_limit = 16384;

// An accepted reply (its id and QR bit checked), or this name server's failure.
using Exchange = Result<std::string, AccountError>;

std::uint16_t random_id() {
  std::uint16_t id = 0;
  if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) return 0;
  return id;
}

std::string endpoint_text(const udp::endpoint& endpoint) {
  std::ostringstream out;
  out << endpoint;
  return out.str();
}

// The redirected error lets a cancelled wait end normally instead of throwing, which happens when
// the reply arrives first in ask().
asio::awaitable<void> timer_wait(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Datagrams that are too short, carry another id or are not responses are someone else's;
// the next one is awaited under the same deadline.
asio::awaitable<Exchange> receive_reply(udp::socket& socket, std::uint16_t id) {
  std::string buffer(dns_udp_payload, '\0');
  for (;;) {
    error_code ec;
    const std::size_t n = co_await socket.async_receive(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    // On a connected socket a closed port can show up here as a refused connection, so the next
    // server is tried without waiting for the deadline.
    if (ec) co_return std::unexpected(AccountError::network("dns: " + ec.message()));
    const auto head = read_dns_head(std::string_view(buffer).substr(0, n));
    if (!head || head->id != id || !head->qr) continue;
    // The buffer is cut only for the accepted reply; cutting it for a stray would leave less room
    // for the next datagram.
    buffer.resize(n);
    co_return buffer;
  }
}

asio::awaitable<Exchange> ask(const DnsResolver& resolver, const udp::endpoint& nameserver,
                              const std::string& wire, std::uint16_t qtype) {
  // A connected socket on a fresh ephemeral port only receives from the name server itself.
  udp::socket socket(co_await asio::this_coro::executor);
  error_code ec;
  // Each step runs only if the one before succeeded, so ec keeps the first failure.
  socket.open(nameserver.protocol(), ec);
  if (!ec) socket.bind(udp::endpoint(nameserver.protocol(), 0), ec);
  if (!ec) socket.connect(nameserver, ec);
  if (ec) co_return std::unexpected(AccountError::network("dns: " + ec.message()));
  const std::uint16_t id = random_id();
  const std::string query = build_dns_query(id, wire, qtype);
  co_await socket.async_send(asio::buffer(query), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(AccountError::network("dns: " + ec.message()));
  // Created after the send, so the time covers only the wait for a reply.
  auto deadline = resolver.wait ? resolver.wait(resolver.timeout) : timer_wait(resolver.timeout);
  // Whichever side finishes first cancels the other; index 1 means the deadline won. A receive
  // error is an ordinary result of receive_reply and so ends the wait too, as index 0.
  auto outcome = co_await (receive_reply(socket, id) || std::move(deadline));
  if (outcome.index() == 1) co_return std::unexpected(AccountError::network("dns time-out"));
  co_return std::get<0>(std::move(outcome));
}

std::vector<DnsAnswer> answers_of(const std::string& message, const std::vector<DnsRange>& ranges) {
  std::vector<DnsAnswer> out;
  out.reserve(ranges.size());
  // Each answer gets its own copy of the message, so it stays readable after the reply and the
  // other answers are gone.
  for (const auto& r : ranges) out.push_back({message, r.start, r.end});
  return out;
}

asio::awaitable<Result<std::vector<DnsAnswer>, AccountError>> ask_over_https(
    const DohClient& doh, const std::string& wire, std::uint16_t qtype) {
  HttpRequest request;
  request.method = "POST";
  request.url = doh.url;
  request.header("Accept", "application/dns-message");
  request.header("Content-Type", "application/dns-message");
  // The id can be fixed at 0 because the HTTP exchange already ties the response to its request;
  // the reply must carry 0 back.
  request.body = build_dns_query(0, wire, qtype);
  auto response = co_await doh.client.send(std::move(request));
  if (!response) co_return std::unexpected(from_http(response.error()));
  const unsigned status = response->status();
  if (status < 200 || status > 299) {
    co_return std::unexpected(
        AccountError::network("dns-over-https: HTTP " + std::to_string(status)));
  }
  CO_TRY(auto body, co_await read_body_capped(std::move(*response), doh_body_limit));
  const auto head = read_dns_head(body);
  if (!head || head->id != 0) {
    co_return std::unexpected(AccountError::protocol("dns-over-https: invalid response id"));
  }
  // A truncated reply is an error here, as there is no further server to turn to.
  if (!head->qr || head->tc) {
    co_return std::unexpected(AccountError::protocol("dns-over-https: invalid response flags"));
  }
  // A name that does not exist is a successful, empty result, so dns_query logs no failure for it.
  if (head->rcode == 3) co_return std::vector<DnsAnswer>{};
  if (head->rcode != 0) {
    co_return std::unexpected(
        AccountError::network("dns-over-https: rcode " + std::to_string(head->rcode)));
  }
  const auto ranges = parse_dns_response(body, wire, qtype);
  if (!ranges) co_return std::vector<DnsAnswer>{};
  co_return answers_of(body, *ranges);
}

}  // namespace

std::vector<udp::endpoint> parse_nameservers(std::string_view text) {
  std::vector<udp::endpoint> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline: find then gives npos, the whole rest is the line, and the
    // empty view ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::istringstream words{std::string(line)};
    std::string first, address;
    // Splitting on white space allows leading blanks and ignores words after the address. The
    // keyword must match in lower case.
    if (!(words >> first) || first != "nameserver" || !(words >> address)) continue;
    // "fe80::1%eth0" becomes "fe80::1"; without a "%" the whole address is kept.
    address = address.substr(0, address.find('%'));
    error_code ec;
    const auto parsed = asio::ip::make_address(address, ec);
    if (!ec) out.emplace_back(parsed, 53);
  }
  return out;
}

std::optional<DohClient> doh_client(asio::any_io_executor executor, std::string url,
                                    TlsOptions tls) {
  HttpConfig config;
  config.connect_timeout = std::chrono::milliseconds(2000);
  config.request_timeout = std::chrono::milliseconds(4000);
  config.tls = std::move(tls);
  auto client = build_http_client(std::move(config), std::move(executor));
  if (!client) {
    log_warn("DNS-over-HTTPS client unavailable", {{"error", client.error().text()}});
    return std::nullopt;
  }
  return DohClient{std::move(url), *std::move(client)};
}

DnsResolver build_resolver(const ResolverSettings& settings, asio::any_io_executor executor) {
  DnsResolver resolver;
  // The URL is passed on even when name servers are found, because dns_query builds a client from
  // it if none of them settles the question.
  resolver.doh_url = settings.doh_url;
  resolver.doh_tls = settings.doh_tls;
  if (!settings.nameservers.empty()) {
    resolver.nameservers = settings.nameservers;
    return resolver;
  }
  // A file that cannot be opened counts as one without name servers.
  if (std::ifstream file{settings.resolv_conf, std::ios::binary}) {
    std::ostringstream text;
    text << file.rdbuf();
    resolver.nameservers = parse_nameservers(text.str());
  }
  if (resolver.nameservers.empty() && !settings.doh_url.empty()) {
    resolver.doh = doh_client(std::move(executor), settings.doh_url, settings.doh_tls);
  }
  return resolver;
}

asio::awaitable<std::vector<DnsAnswer>> dns_query(const DnsResolver& resolver, std::string name,
                                                  std::uint16_t qtype) {
  // A name that cannot be encoded ends the query before anything is sent.
  const auto wire = encode_dns_name(name);
  if (!wire) co_return std::vector<DnsAnswer>{};

  for (const auto& nameserver : resolver.nameservers) {
    auto reply = co_await ask(resolver, nameserver, *wire, qtype);
    if (reply) {
      const auto head = read_dns_head(*reply);
      // The head can be read without a check, since receive_reply accepts only messages whose head
      // parses.
      if (head->tc) {
        // Turning the reply into an error sends it through the shared block below, which logs it
        // and moves on to the next server.
        reply = std::unexpected(AccountError::network("dns answer truncated"));
      } else if (head->rcode == 3) {
        co_return std::vector<DnsAnswer>{};  // the name does not exist: nobody else is asked
      } else if (head->rcode != 0) {
        reply = std::unexpected(AccountError::network("dns rcode " + std::to_string(head->rcode)));
      }
    }
    if (!reply) {
      log_debug("dns query failed",
                {{"nameserver", endpoint_text(nameserver)}, {"error", reply.error().text()}});
      continue;
    }
    const auto ranges = parse_dns_response(*reply, *wire, qtype);
    // An accepted reply that does not parse ends the query with no records; neither the next
    // server nor HTTPS is asked.
    if (!ranges) co_return std::vector<DnsAnswer>{};
    co_return answers_of(*reply, *ranges);
  }

  // Owns a client built for this query and must outlive doh, which may point into it.
  std::optional<DohClient> made;
  const DohClient* doh = resolver.doh ? &*resolver.doh : nullptr;
  if (!doh && !resolver.doh_url.empty()) {
    made = doh_client(co_await asio::this_coro::executor, resolver.doh_url, resolver.doh_tls);
    if (made) doh = &*made;
  }
  if (!doh) co_return std::vector<DnsAnswer>{};
  auto answers = co_await ask_over_https(*doh, *wire, qtype);
  if (!answers) {
    log_debug("DNS-over-HTTPS query failed", {{"error", answers.error().text()}});
    co_return std::vector<DnsAnswer>{};
  }
  co_return *std::move(answers);
}

asio::awaitable<std::vector<SrvRecord>> lookup_srv(const DnsResolver& resolver, std::string name) {
  const auto answers = co_await dns_query(resolver, name, dns_type_srv);
  std::vector<SrvRecord> records;
  for (const auto& answer : answers) {
    // Takes the whole message and a range, since a compressed target points outside the record's
    // data. A record that cannot be read is left out and the others stay.
    if (auto record = read_srv(answer.message, answer.range()))
      records.push_back(*std::move(record));
  }
  sort_srv(records);
  co_return records;
}

}  // namespace velmora::account
