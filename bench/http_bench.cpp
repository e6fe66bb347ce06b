// 1,000 sequential small GETs over one kept-alive connection to a loopback server, made by the
// shared HTTP client and, as the reference, by one curl process reading the same 1,000 URLs
// from a config file. Prints requests per second of each and their ratio (client / curl).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "velmora/account/http_client.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace velmora::account;

// Requests in one benchmark iteration. Both sides multiply their iteration count by it, so the
// rates stay comparable if it changes.
constexpr int kRequests = 1000;

// A small keep-alive HTTP/1.1 server, one thread per connection, answering every request
// with a 2-byte body.
class LoopbackServer {
 public:
  // Port 0 lets the system choose a free port, which port() reads back. The thread starts in the
  // constructor body, when all members exist, including stopping_, which is declared after thread_
  // and read by the loop.
  LoopbackServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stopping_) return;
        std::thread(serve, std::move(socket)).detach();
      }
    });
  }
  ~LoopbackServer() {
    // Closing the acceptor does not wake a blocking accept; a last connection does.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    // stopping_ is already set here, so the accept loop returns on this connection. In the reverse
    // order it could take it for a client and go back to waiting, and the join would never finish.
    poke.connect({asio::ip::make_address("127.0.0.1"), port()}, ec);
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  static void serve(tcp::socket socket) {
    socket.set_option(tcp::no_delay(true));
    // Lives outside the loop because a read may take in bytes beyond the current request, and the
    // next read has to find them.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      boost::system::error_code ec;
      http::read(socket, buffer, request, ec);
      // A client closing its connection also arrives as an error, and is the normal way for this
      // thread to end.
      if (ec) return;
      http::response<http::string_body> response(http::status::ok, 11);
      response.set(http::field::content_type, "text/plain");
      response.body() = "ok";
      response.keep_alive(request.keep_alive());
      // Must follow the body assignment: it sets Content-Length from the body, here 2, which tells
      // the client where the response ends so that the connection can be reused.
      response.prepare_payload();
      http::write(socket, response, ec);
      if (ec || !request.keep_alive()) return;
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// Set in main before the benchmarks run; base_url() dereferences it unchecked.
LoopbackServer* server = nullptr;
std::string base_url() { return "http://127.0.0.1:" + std::to_string(server->port()); }

// Filled in by RateReporter and read at the end of main, where zero means that no valid run was
// seen.
double client_rate = 0, curl_rate = 0;

void BM_SharedClient(benchmark::State& state) {
  asio::io_context io;
  auto client = build_http_client(HttpConfig{}, io.get_executor());
  if (!client) {
    state.SkipWithError("client");
    return;
  }
  const std::string url = base_url() + "/small";
  bool failed = false;
  for (auto _ : state) {
    // This only queues the coroutine; the requests happen inside io.run() below. Capturing by
    // reference works because run() finishes the coroutine within the same iteration.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < kRequests; ++i) {
            HttpRequest request;
            request.url = url;
            auto response = co_await client->send(std::move(request));
            if (!response) {
              failed = true;
              co_return;
            }
            // Reading the body to its end before the next send keeps the requests strictly one
            // after another.
            auto body = co_await read_body_capped(std::move(*response), 1024);
            if (!body || *body != "ok") failed = true;
          }
        },
        asio::detached);
    // Once run() has returned for lack of work, the context stays stopped, and without a restart
    // the second iteration would return at once without sending anything.
    io.restart();
    io.run();
  }
  if (failed) state.SkipWithError("a request failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
  state.counters["requests_per_s"] =
      benchmark::Counter(double(state.iterations()) * kRequests, benchmark::Counter::kIsRate);
}

void BM_CurlCli(benchmark::State& state) {
  char dir[] = "/tmp/http-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string config = std::string(dir) + "/urls.conf";
  {
    // Written before the timed loop, so only the curl process itself, including its start, is
    // measured. Each URL is paired with an output line of its own.
    std::ofstream out(config);
    for (int i = 0; i < kRequests; ++i) {
      out << "url = \"" << base_url() << "/small\"\noutput = \"/dev/null\"\n";
    }
  }
  bool failed = false;
  for (auto _ : state) {
    const char* argv[] = {"curl",     "--silent",     "--show-error", "--fail",
                          "--config", config.c_str(), nullptr};
    pid_t pid = 0;
    // Returns an error number directly and looks curl up in PATH. The child gets this process's
    // environment.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      failed = true;
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status is meaningful only if the process ended normally, so that is tested first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
  }
  // The file goes first, since rmdir removes only empty directories. A failed spawn breaks out of
  // the loop and still gets here.
  std::remove(config.c_str());
  ::rmdir(dir);
  if (failed) state.SkipWithError("curl failed");
  state.SetItemsProcessed(state.iterations() * kRequests);
  state.counters["requests_per_s"] =
      benchmark::Counter(double(state.iterations()) * kRequests, benchmark::Counter::kIsRate);
}

// Wall time is needed for both: curl works in a child process and the server in other threads,
// neither of which shows in the CPU time of the benchmark thread.
BENCHMARK(BM_SharedClient)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CurlCli)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the console output and notes each run's rate for the ratio printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("requests_per_s");
      if (it == run.counters.end() || run.error_occurred) continue;
      // The library has already divided the counter by the elapsed time: 50 iterations of 1,000
      // requests in 2 s arrive here as 25,000.
      const double rate = it->second.value;
      // Matches part of the name because the library appends settings such as the minimum time to
      // it. A later matching run overwrites an earlier one.
      if (run.benchmark_name().find("SharedClient") != std::string::npos) client_rate = rate;
      if (run.benchmark_name().find("CurlCli") != std::string::npos) curl_rate = rate;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  LoopbackServer loopback;
  server = &loopback;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // If either side failed or was filtered out, its rate is still zero and no ratio is printed.
  if (client_rate > 0 && curl_rate > 0) {
    std::printf(
        "shared client: %.0f requests/s, curl: %.0f requests/s, ratio %.2f (target >= 1.0)\n",
        client_rate, curl_rate, client_rate / curl_rate);
  }
  return 0;
}
