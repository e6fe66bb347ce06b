// The updater against a loopback feed (testserver/update/feed.js) serving packages signed at
// test time with the minisign program, installed into a private folder. The installed
// "program" is a small shell script that prints its version, padded to a realistic size.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tressavo/app/updater/updater.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "tressavo/testing/test_ca.hpp"

// Exercises checking and installing updates end to end. A test publishes a feed in its own
// Scenario folder, has the fixture's make build an Updates pointed at it, and drives the check and
// install coroutines on the fixture's io_context. It then compares the answer, the published
// states, the captured log lines and the files in the install folder. The keys and both feed
// servers are set up once for the suite in feed_suite, while the log buffer is global and has to
// be cleared between steps that count warnings. An install needs a successful check first, because
// the check stores the candidate that the install downloads.
extern char** environ;

namespace tressavo::app::updater {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;

// The default status of -1 also stands for a pipe or spawn that failed, so a comparison with 0
// covers those cases as well as a bad exit.
struct RunResult {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out;
};

// Runs a program to its end and collects its standard output.
RunResult feed_run(const std::vector<std::string>& argv) {
  // Close-on-exec keeps the pipe's own descriptors out of the started program. The copy that
  // adddup2 puts on descriptor 1 does not carry the flag, so standard output stays connected.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // Standard input is empty, so a program that tries to read from it sees end of file instead of
  // waiting on the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which outlive the spawn call. argv must not be empty,
  // since its first entry is the program, looked up on PATH when it has no slash.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // The spawn call returns the error number itself, so rc is tested rather than errno.
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  RunResult r;
  if (rc != 0) {
    ::close(out[0]);
    return r;
  }
  char buf[4096];
  // read returns 0 only when no write end is open any more, which is why the parent closed its own
  // copy above. With that copy still open the loop would not end.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  // Waiting comes after the output has been drained. In the other order a program that fills the
  // pipe would block on its write while this side blocks on its exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal has no exit code and is reported as -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void feed_write(const fs::path& p, const std::string& bytes) {
  // Missing parent folders are made here, so publishing into a new scenario needs no set-up. The
  // temporary stream closes at the end of its statement, so the bytes are in the file before the
  // caller goes on to sign or serve it.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A program that prints its version; the padding after "exit" is never read by the shell.
std::string feed_program(const std::string& version, std::size_t padding = 4096) {
  return "#!/bin/sh\necho " + version + "\nexit 0\n#" + std::string(padding, 'x') + "\n";
}

// The version that counts as installed. The versions offered in the tests are chosen around it:
// 0.1.10 is older, 0.1.12 and 0.2.0 are newer.
constexpr const char* running = "0.1.11";

// State shared by the whole suite. Members are destroyed in reverse order, so both server objects
// go before dir, which holds the files they serve. When skip is set, the fields after it in the
// set-up were not filled in.
struct FeedSuite {
  testing::TempDir dir;
  std::unique_ptr<testing::PeerProcess> feed;
  std::string base;  // "http://127.0.0.1:<port>"
  std::unique_ptr<testing::PeerProcess> tls_feed;
  std::string tls_base;  // "https://localhost:<port>", the same files over TLS
  std::string ca_file;
  fs::path files;  // what the feed server serves
  fs::path key, pub, other_key, other_pub;
  // Why the tests cannot run on this machine; empty means they can.
  std::string skip;
};
// Owned by the fixture: allocated in SetUpTestSuite and deleted in TearDownTestSuite. Scenario and
// make read it without a null check, so they work only between those two.
FeedSuite* feed_suite = nullptr;

// Guards feed_log_lines, because log calls can come from a thread other than the test's, as when
// the loop test runs the io_context on its own thread.
std::mutex feed_log_mutex;
std::vector<std::string> feed_log_lines;

// Flattens a log call into one line that tests can compare whole, for example "warn update check
// failed error=feed is not JSON". A level other than warn is written as "info", and warnings()
// relies on that prefix.
void feed_capture(common::LogLevel level, std::string_view message,
                  std::span<const common::LogField> fields) {
  std::string line = (level == common::LogLevel::warn ? "warn " : "info ") + std::string(message);
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  std::lock_guard lock(feed_log_mutex);
  feed_log_lines.push_back(line);
}

// One feed and release folder per test, under its own top folder of the feed server.
struct Scenario {
  // Declaration order matters here: folder and url are built from name, and layout from install,
  // so name and install have to be initialized before them.
  std::string name;
  fs::path folder;  // <feed dir>/<name>/tressavo/updates/linux
  std::string url;  // <base>/<name>/tressavo/updates/linux
  testing::TempDir install;
  InstallLayout layout{install.path() / "velmora-tressavo"};

  explicit Scenario(std::string n)
      : name(std::move(n)),
        folder(feed_suite->files / name / "tressavo" / "updates" / "linux"),
        url(feed_suite->base + "/" + name + "/tressavo/updates/linux") {}

  // The package in the release folder and its signature text.
  std::string publish_package(const std::string& file, const std::string& bytes,
                              const std::string& comment, bool legacy = false,
                              const fs::path* key = nullptr) const {
    // Signing reads the package from disk, so it is written first. The comment argument becomes
    // the trusted comment, which the signature also covers and from which the updater takes the
    // signed version, as in "version:0.2.0". A null key means the suite's main key.
    const auto path = folder / "releases" / file;
    feed_write(path, bytes);
    const auto sig = path.string() + ".minisig";
    std::vector<std::string> argv = {
        "minisign", "-S", "-s", (key ? *key : feed_suite->key).string(), "-m", path.string(), "-t",
        comment,    "-x", sig};
    // Signs the file's own bytes in minisign's older format instead of a hash of them, so both
    // formats get covered.
    if (legacy) argv.push_back("-l");
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(feed_run(argv).status, 0) << "minisign -S";
    return testing::file_text(sig);
  }

  // Replaces the earlier latest.json, so a test can change the offer between two checks of the
  // same Updates.
  void publish_feed(const json& doc) const { feed_write(folder / "latest.json", doc.dump()); }

  json feed_doc(const std::string& version, const std::string& package_url,
                const std::string& signature) const {
    // The signature text travels inside the feed, next to the package URL under this platform's
    // key. Tests that need another shape edit the returned document before publishing it.
    return {{"version", version},
            {"notes", "Release " + version},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{native_platform, {{"url", package_url}, {"signature", signature}}}}}};
  }

  // Installs the running release the way an earlier update would have.
  void seed_running() const {
    // Uses the updater's own steps in the order they depend on: begin, write, finish, commit. A
    // failed ASSERT leaves only this helper, not the test that called it.
    auto staged = begin_release(layout, 1 << 20).value();
    ASSERT_TRUE(staged.write(feed_program(running)).has_value());
    ASSERT_TRUE(staged.finish().has_value());
    ASSERT_TRUE(commit_release(layout, staged, parse_version(running).value()).has_value());
  }

  // Looks at the install from three sides: which release is recorded as current, what the program
  // prints when run, and which folders exist under versions. The last one catches a failed install
  // that left its release folder behind.
  void expect_running_unchanged() const {
    EXPECT_EQ(current_release(layout).value_or("none"), running);
    EXPECT_EQ(feed_run({layout.current_program().string()}).out, std::string(running) + "\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(layout.versions()))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{running}) << "only the running release is there";
  }
};

struct UpdaterFeed : ::testing::Test {
  // Sets up in order of dependency: required programs, key pairs, the plain server, then the TLS
  // server. A missing program is recorded as a skip reason and ends the set-up early.
  static void SetUpTestSuite() {
    // Allocated before the first check, so there is a place to record the skip reason and SetUp
    // can read it even when nothing else was prepared.
    feed_suite = new FeedSuite;
    if (auto why = testing::node_unavailable({}); !why.empty()) {
      feed_suite->skip = why;
      return;
    }
    if (!testing::find_on_path("minisign")) {
      feed_suite->skip = "minisign is not installed";
      return;
    }
    const auto& d = feed_suite->dir.path();
    feed_suite->key = d / "k.key";
    feed_suite->pub = d / "k.pub";
    feed_suite->other_key = d / "other.key";
    feed_suite->other_pub = d / "other.pub";
    for (const auto& [pub, key] : {std::pair{feed_suite->pub, feed_suite->key},
                                   std::pair{feed_suite->other_pub, feed_suite->other_key}}) {
      // -W creates the secret key without a password, so the later signing runs do not stop at a
      // prompt.
      ASSERT_EQ(feed_run({"minisign", "-G", "-W", "-p", pub.string(), "-s", key.string()}).status,
                0);
    }
    const auto files = d / "feed";
    fs::create_directories(files);
    feed_suite->feed = std::make_unique<testing::PeerProcess>(std::vector<std::string>{
        NODE_EXECUTABLE, (testing::testserver_dir() / "update" / "feed.js").string(), "--dir",
        files.string()});
    // The port is not chosen here. The server reports it in a JSON line, and no URL can be built
    // before that line has been read.
    const auto hello = feed_suite->feed->read_json_line();
    ASSERT_TRUE(hello && hello->contains("port")) << "feed server did not start";
    feed_suite->base = "http://127.0.0.1:" + std::to_string((*hello)["port"].get<int>());
    feed_suite->files = files;
    // The test CA serves both ends: its folder goes to the TLS server, and its certificate goes
    // through make into the HTTP client, which otherwise would not accept the server.
    const auto ca = testing::test_ca_dir();
    ASSERT_TRUE(ca.has_value()) << ca.error();
    feed_suite->ca_file = (*ca / "ca.pem").string();
    feed_suite->tls_feed = std::make_unique<testing::PeerProcess>(std::vector<std::string>{
        NODE_EXECUTABLE, (testing::testserver_dir() / "update" / "feed.js").string(), "--dir",
        files.string(), "--tls", ca->string()});
    const auto tls_hello = feed_suite->tls_feed->read_json_line();
    ASSERT_TRUE(tls_hello && tls_hello->contains("port")) << "TLS feed server did not start";
    feed_suite->tls_base = "https://localhost:" + std::to_string((*tls_hello)["port"].get<int>());
  }
  static void TearDownTestSuite() {
    delete feed_suite;
    feed_suite = nullptr;
  }

  void SetUp() override {
    // The skip test comes first, because a skipped suite also has an empty base and would fail the
    // assertion below instead of being skipped.
    if (!feed_suite->skip.empty()) GTEST_SKIP() << feed_suite->skip;
    ASSERT_FALSE(feed_suite->base.empty());
    {
      std::lock_guard lock(feed_log_mutex);
      feed_log_lines.clear();
    }
    common::set_log_sink(&feed_capture);
  }
  void TearDown() override { common::set_log_sink(nullptr); }

  asio::io_context io;
  // Guards events. The sink runs on whichever thread runs io, which in the loop test is not the
  // thread that waits and reads.
  std::mutex events_mutex;
  std::condition_variable events_cv;
  std::vector<std::string> events;  // the states published, in order
  bool restarted = false;

  // Builds an Updates wired to the scenario's feed, with a sink and a restart callback that only
  // record. The sink and callback keep a pointer to the fixture. tweak runs after the defaults are
  // filled in, so it can override any setting, but not the HTTP client, which is configured
  // separately.
  std::shared_ptr<Updates> make(
      const Scenario& sc, const std::function<void(UpdaterSettings&)>& tweak = {},
      std::shared_ptr<core::runtime::Clock> clock = core::runtime::system_clock()) {
    UpdaterSettings s;
    // The {{target}} part is passed on as it stands for the updater to replace; the scenario's
    // files lie under "linux".
    s.endpoint = feed_suite->base + "/" + sc.name + "/tressavo/updates/{{target}}/latest.json";
    s.release_folder = feed_suite->base + "/" + sc.name + "/tressavo/updates/{{target}}/releases/";
    s.public_key = testing::file_text(feed_suite->pub);
    s.layout = sc.layout;
    s.feed_timeout = std::chrono::milliseconds(700);
    if (tweak) tweak(s);
    velmora::account::HttpConfig http;
    // Keeps stalled transfers short, since otherwise a test would sit through the normal timeout.
    // The stalled download case expects "700 ms" in its message, so the two have to change
    // together.
    http.stream_idle_timeout = std::chrono::milliseconds(700);
    http.tls.extra_ca_file = feed_suite->ca_file;
    auto client = velmora::account::build_http_client(http, io.get_executor()).value();
    auto sink = [this](const std::string& payload) {
      std::lock_guard lock(events_mutex);
      events.push_back(json::parse(payload)["state"].get<std::string>());
      events_cv.notify_all();
    };
    // Records the request and reports success without replacing the test process. The real
    // replacement is tested through the helper program.
    auto restart = [this] {
      restarted = true;
      return common::Result<void, std::string>{};
    };
    return Updates::create(s, client, std::move(clock), sink, restart).value();
  }

  // Runs one coroutine to its end on the calling thread and returns its result, rethrowing an
  // exception it ended with. io.run returns when no work is left and leaves the context stopped;
  // without the restart, the next call would return at once and the future would never become
  // ready.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    io.restart();
    return f.get();
  }

  // Hands over the states so far and empties the list, so a call whose result is ignored serves to
  // forget the earlier steps.
  std::vector<std::string> published() {
    std::lock_guard lock(events_mutex);
    return std::exchange(events, {});
  }

  // Copies without clearing. A test that counts warnings empties feed_log_lines itself just before
  // the step it looks at.
  static std::vector<std::string> warnings() {
    std::lock_guard lock(feed_log_mutex);
    std::vector<std::string> out;
    for (const auto& l : feed_log_lines)
      if (l.starts_with("warn ")) out.push_back(l);
    return out;
  }
};

TEST_F(UpdaterFeed, SignedNewerPackagesAreInstalledAndTheProgramRestarts) {
  struct Case {
    const char* name;
    bool legacy;
    bool top_level;  // package named at the top of the feed instead of under "platforms"
  };
  for (const Case c : {Case{"good-hashed", false, false}, Case{"good-legacy", true, false},
                       Case{"good-top-level", false, true}}) {
    SCOPED_TRACE(c.name);
    Scenario sc(c.name);
    sc.seed_running();
    const auto program = feed_program("0.2.0", 1 << 20);
    const auto sig = sc.publish_package("tressavo-0.2.0", program,
                                        "timestamp:1765000000 version:0.2.0", c.legacy);
    auto doc = sc.feed_doc("0.2.0", sc.url + "/releases/tressavo-0.2.0", sig);
    // Moves the offer to the top level of the document. Since "platforms" is removed, the package
    // can only be found through the top-level url and signature.
    if (c.top_level) {
      doc.erase("platforms");
      doc["url"] = sc.url + "/releases/tressavo-0.2.0";
      doc["signature"] = sig;
    }
    sc.publish_feed(doc);
    auto updates = make(sc);
    // The fixture lives through all cases of the loop, so the flag from the case before has to be
    // reset.
    restarted = false;

    const auto checked = run(shell_check_update(updates));
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(
        *checked,
        R"({"state":"available","currentVersion":"0.1.11","version":"0.2.0","notes":"Release 0.2.0"})");
    const auto installed = run(shell_install_update(updates));
    ASSERT_TRUE(installed.has_value())
        << installed.error() << " / " << ::testing::PrintToString(warnings());
    EXPECT_TRUE(restarted);
    // A successful install publishes nothing after "installing"; the restart request is its last
    // visible step.
    EXPECT_EQ(published(), (std::vector<std::string>{"checking", "available", "installing"}));
    EXPECT_EQ(current_release(sc.layout).value_or("none"), "0.2.0");
    EXPECT_EQ(testing::file_text(sc.layout.current_program()), program);
    EXPECT_EQ(feed_run({sc.layout.current_program().string()}).out, "0.2.0\n");
    // The release that was replaced stays on disk, unchanged, next to the new one.
    EXPECT_EQ(testing::file_text(sc.layout.versions() / running / "tressavo"),
              feed_program(running));
  }
}

TEST_F(UpdaterFeed, FeedsThatOfferNothingNewerOrPointOutsideAreRefused) {
  // Tells two outcomes apart. A feed with nothing newer is a normal answer and clears the earlier
  // candidate; a refused URL is an error and leaves that candidate in place.
  struct Case {
    const char* name;
    std::string version;
    std::string url;  // relative to the scenario's folder URL, or absolute
    const char* state;
    const char* error;  // nullptr: the check answers the status
    bool candidate_kept;
  };
  const std::string base = feed_suite->base;
  const std::vector<Case> cases = {
      {"older", "0.1.10", "/releases/p", "current", nullptr, false},
      {"equal", "0.1.11", "/releases/p", "current", nullptr, false},
      {"equal-build", "0.1.11+rebuild", "/releases/p", "current", nullptr, false},
      {"dot-dot", "0.3.0", "/releases/../p", "error",
       "Update URL outside Tressavo release namespace", true},
      {"encoded-dot-dot", "0.3.0", "/releases/%2e%2e/p", "error",
       "Update URL outside Tressavo release namespace", true},
      {"sibling", "0.3.0", "/other/p", "error", "Update URL outside Tressavo release namespace",
       true},
      {"other-host", "0.3.0", "http://localhost:1/x/tressavo/updates/linux/releases/p", "error",
       "Update URL outside Tressavo release namespace", true},
      {"https", "0.3.0", "https://" + base.substr(7) + "/https/tressavo/updates/linux/releases/p",
       "error", "Update URL outside Tressavo release namespace", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario sc(c.name);
    sc.seed_running();
    // First a good offer, which becomes the candidate.
    const auto sig = sc.publish_package("p", feed_program("0.2.0"), "version:0.2.0");
    sc.publish_feed(sc.feed_doc("0.2.0", sc.url + "/releases/p", sig));
    auto updates = make(sc);
    ASSERT_TRUE(run(updates->check_for_update()).has_value());
    ASSERT_TRUE(updates->candidate().has_value());
    // A copy, because the second check may replace or clear the candidate inside updates.
    const auto earlier = *updates->candidate();
    // Drops the states of the first check, so the comparison below sees only the second.
    published();

    const std::string url = c.url.starts_with("/") ? sc.url + c.url : c.url;
    sc.publish_feed(sc.feed_doc(c.version, url, sig));
    const auto r = run(shell_check_update(updates));
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(json::parse(*r)["state"], c.state);
    }
    EXPECT_EQ(published(), (std::vector<std::string>{"checking", c.state}));
    EXPECT_EQ(updates->status().state, c.state);
    if (c.candidate_kept) {
      EXPECT_EQ(updates->candidate(), earlier);
    } else {
      EXPECT_FALSE(updates->candidate().has_value());
    }
    sc.expect_running_unchanged();
  }
}

TEST_F(UpdaterFeed, FeedsThatFailAreAnErrorWithTheReasonInTheLog) {
  struct Case {
    const char* name;
    const char* fault;  // path prefix in front of the scenario, or "" for the plain feed
    std::string body;   // latest.json as served ("" when absent)
    std::string logged;
  };
  // The feed server reads the prefix as an instruction to misbehave, while an empty body means
  // that latest.json is not written, which gives the 404. The logged text is compared as a prefix,
  // so the stall case can leave out the exact timeout wording. The caller gets the same general
  // error in all cases; the reason appears only in the log.
  const std::vector<Case> cases = {
      {"stalls", "/stall", "{}", "update check failed error="},
      {"server-error", "/status/500", "{}",
       "update check failed error=HTTP status server error (500 Internal Server Error)"},
      {"oversized", "/large/300000", "{}",
       "update check failed error=protocol: response body too large"},
      {"missing", "", "", "update check failed error=HTTP status client error (404 Not Found)"},
      {"not-json", "", "<html>", "update check failed error=feed is not JSON"},
      {"no-linux-package", "", R"({"version":"0.3.0","platforms":{"windows-x86_64":{}}})",
       "update check failed error=feed has no package for platform " +
           std::string(native_platform)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario sc(c.name);
    sc.seed_running();
    if (!c.body.empty()) feed_write(sc.folder / "latest.json", c.body);
    auto updates = make(sc, [&](UpdaterSettings& s) {
      s.endpoint =
          feed_suite->base + c.fault + "/" + c.name + "/tressavo/updates/linux/latest.json";
    });
    {
      // SetUp clears the buffer once per test, not once per case, and exactly one warning is
      // expected below.
      std::lock_guard lock(feed_log_mutex);
      feed_log_lines.clear();
    }
    const auto r = run(shell_check_update(updates));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Update check failed");
    EXPECT_EQ(published(), (std::vector<std::string>{"checking", "error"}));
    const auto warned = warnings();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with(std::string("warn ") + c.logged)) << warned[0];
    EXPECT_FALSE(updates->candidate().has_value());
    sc.expect_running_unchanged();
  }
}

TEST_F(UpdaterFeed, PackagesThatFailVerificationOrDownloadReplaceNothing) {
  // Each case publishes an offer that passes the check and fails only during the install; tweak
  // changes the settings where the files alone cannot cause the failure.
  struct Case {
    const char* name;
    // Publishes the offer; returns nothing, may change the scenario's files.
    std::function<void(const Scenario&)> publish;
    std::function<void(UpdaterSettings&)> tweak;
    const char* logged;
  };
  const auto offer = [](const Scenario& sc, const std::string& sig, const std::string& version,
                        const std::string& file) {
    sc.publish_feed(sc.feed_doc(version, sc.url + "/releases/" + file, sig));
  };
  const std::vector<Case> cases = {
      {"tampered",
       [&](const Scenario& sc) {
         const auto sig = sc.publish_package("p", feed_program("0.2.0"), "version:0.2.0");
         // Swaps in a program of the same length, so only the signature can reveal the change, not
         // the size.
         feed_write(sc.folder / "releases" / "p", feed_program("0.2.1"));
         offer(sc, sig, "0.2.0", "p");
       },
       {},
       "signature verification failed"},
      {"tampered-legacy",
       [&](const Scenario& sc) {
         const auto sig = sc.publish_package("p", feed_program("0.2.0"), "version:0.2.0", true);
         // One byte more than what was signed, this time against a signature in the older format.
         feed_write(sc.folder / "releases" / "p", feed_program("0.2.0") + " ");
         offer(sc, sig, "0.2.0", "p");
       },
       {},
       "signature verification failed"},
      {"other-key",
       [&](const Scenario& sc) {
         const auto sig = sc.publish_package("p", feed_program("0.2.0"), "version:0.2.0", false,
                                             &feed_suite->other_key);
         offer(sc, sig, "0.2.0", "p");
       },
       {},
       "signature made with a different key"},
      {"edited-trusted-comment",
       [&](const Scenario& sc) {
         auto sig = sc.publish_package("p", feed_program("0.2.0"), "version:0.2.1");
         // Edits the text of the comment while the package and its own signature still match. The
         // second signature, which covers the comment, is what fails. 13 is the length of
         // "version:0.2.1".
         sig.replace(sig.find("version:0.2.1"), 13, "version:0.2.0");
         offer(sc, sig, "0.2.0", "p");
       },
       {},
       "trusted comment signature verification failed"},
      {"signed-for-another-version",
       [&](const Scenario& sc) {
         // Package and signature are both genuine, and 0.1.12 is newer than the running 0.1.11.
         // The install is refused because the feed announces it as 0.2.0.
         const auto sig = sc.publish_package("p", feed_program("0.1.12"), "version:0.1.12");
         offer(sc, sig, "0.2.0", "p");
       },
       {},
       "the signature was made for another version"},
      {"no-signed-version",
       [&](const Scenario& sc) {
         const auto sig = sc.publish_package("p", feed_program("0.2.0"), "timestamp:1765000000");
         offer(sc, sig, "0.2.0", "p");
       },
       {},
       "the signature names no version"},
      {"package-missing",
       [&](const Scenario& sc) {
         const auto sig = sc.publish_package("p", feed_program("0.2.0"), "version:0.2.0");
         offer(sc, sig, "0.2.0", "gone");
       },
       {},
       "Download request failed with status: 404"},
      {"download-stalls",
       [&](const Scenario& sc) {
         const auto sig = sc.publish_package("p", feed_program("0.2.0", 1 << 18), "version:0.2.0");
         // The query makes the feed server stop sending partway; the idle timeout set in make then
         // ends the download.
         offer(sc, sig, "0.2.0", "p?halt");
       },
       {},
       "no reply data for 700 ms"},
      {"download-cut-off",
       [&](const Scenario& sc) {
         const auto sig = sc.publish_package("p", feed_program("0.2.0", 1 << 18), "version:0.2.0");
         // The query makes the server end the reply before the announced length has been sent.
         offer(sc, sig, "0.2.0", "p?cut");
       },
       {},
       "reading the reply body failed: partial message"},
      {"package-too-large",
       [&](const Scenario& sc) {
         // The script around the padding adds 30 bytes, so the package has 8222 bytes against the
         // limit of 4096 set below.
         const auto sig = sc.publish_package("p", feed_program("0.2.0", 8192), "version:0.2.0");
         offer(sc, sig, "0.2.0", "p");
       },
       [](UpdaterSettings& s) { s.package_limit = 4096; }, "package larger than allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario sc(c.name);
    sc.seed_running();
    c.publish(sc);
    auto updates = make(sc, c.tweak);
    restarted = false;
    // Has to succeed even for the bad offers, because the check does not download the package. The
    // faults come to light in the install.
    ASSERT_TRUE(run(updates->check_for_update()).has_value());
    const auto candidate = updates->candidate();
    ASSERT_TRUE(candidate.has_value());
    published();
    {
      std::lock_guard lock(feed_log_mutex);
      feed_log_lines.clear();
    }
    const auto r = run(shell_install_update(updates));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Update installation failed");
    EXPECT_FALSE(restarted);
    EXPECT_EQ(published(), (std::vector<std::string>{"installing", "error"}));
    EXPECT_EQ(updates->candidate(), candidate) << "the release can be tried again";
    const auto warned = warnings();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0], std::string("warn update installation failed error=") + c.logged);
    sc.expect_running_unchanged();
    // Only the link and the versions folder may remain, so a partly downloaded or rejected package
    // has not been left in the install root.
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(sc.layout.root))
      top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"current", "versions"}));
  }
}

TEST_F(UpdaterFeed, OverTlsPackagesComeOnlyFromTheHttpsReleaseFolder) {
  Scenario sc("tls");
  sc.seed_running();
  const std::string tls_url = feed_suite->tls_base + "/tls/tressavo/updates/linux";
  // Both addresses move to https: the endpoint decides where the feed is read, the release folder
  // which package URLs are accepted.
  auto updates = make(sc, [&](UpdaterSettings& s) {
    s.endpoint = tls_url + "/latest.json";
    s.release_folder = tls_url + "/releases/";
  });
  const auto program = feed_program("0.2.0");
  const auto sig = sc.publish_package("p", program, "version:0.2.0");
  // The same file on the same host, but over plain http.
  const std::string plain_url =
      "http://localhost:" + feed_suite->base.substr(feed_suite->base.rfind(':') + 1) +
      "/tls/tressavo/updates/linux/releases/p";
  sc.publish_feed(sc.feed_doc("0.2.0", plain_url, sig));
  EXPECT_EQ(run(shell_check_update(updates)).error(),
            "Update URL outside Tressavo release namespace");

  sc.publish_feed(sc.feed_doc("0.2.0", tls_url + "/releases/p", sig));
  const auto checked = run(shell_check_update(updates));
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(json::parse(*checked)["state"], "available");
  const auto installed = run(shell_install_update(updates));
  ASSERT_TRUE(installed.has_value()) << ::testing::PrintToString(warnings());
  EXPECT_EQ(testing::file_text(sc.layout.current_program()), program);
}

TEST_F(UpdaterFeed, TheRestartRunsTheNewReleaseInPlaceOfTheProcess) {
  Scenario sc("exec");
  sc.seed_running();
  // The new release says which version it is and what it was started with.
  const std::string program = "#!/bin/sh\necho 0.2.0 \"$@\"\n";
  const auto sig = sc.publish_package("p", program, "version:0.2.0");
  sc.publish_feed(sc.feed_doc("0.2.0", sc.url + "/releases/p", sig));
  // Runs in a helper process, because a real restart would replace the test program. With "exec"
  // as the last argument the helper becomes the new release, whose output arrives through the same
  // pipe. The script prints its version and then its arguments, so "0.2.0 --updated" shows both
  // that it ran and how it was started.
  const auto r =
      feed_run({INSTALL_HELPER, feed_suite->base + "/exec/tressavo/updates/{{target}}/latest.json",
                feed_suite->base + "/exec/tressavo/updates/{{target}}/releases/",
                feed_suite->pub.string(), sc.layout.root.string(), running, "exec"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0.2.0 --updated\n");
}

TEST_F(UpdaterFeed, AFailedDownloadIsRetriedWithTheSameRelease) {
  Scenario sc("retry");
  sc.seed_running();
  const auto program = feed_program("0.2.0");
  const auto sig = sc.publish_package("p", program, "version:0.2.0");
  // Moves the signed package out of the release folder, so the first download finds nothing at the
  // published URL.
  fs::rename(sc.folder / "releases" / "p", sc.folder / "p.later");
  sc.publish_feed(sc.feed_doc("0.2.0", sc.url + "/releases/p", sig));
  auto updates = make(sc);
  ASSERT_TRUE(run(updates->check_for_update()).has_value());
  EXPECT_EQ(run(updates->install_update()).error(), "Update installation failed");
  sc.expect_running_unchanged();

  fs::rename(sc.folder / "p.later", sc.folder / "releases" / "p");
  // No second check in between: the failed install kept its candidate, and that is what gets
  // installed now.
  const auto again = run(updates->install_update());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(testing::file_text(sc.layout.current_program()), program);
}

TEST_F(UpdaterFeed, OnlyOneCheckOrInstallRunsAtATime) {
  Scenario sc("gate");
  sc.seed_running();
  auto updates = make(sc, [&](UpdaterSettings& s) {
    s.endpoint = feed_suite->base + "/stall/gate/tressavo/updates/linux/latest.json";
  });
  // Nothing runs before io.run, so all three are queued together. The first holds the gate while
  // its feed stalls. The second check does not wait or fail but answers with the current status,
  // "checking"; the install is refused.
  auto first = asio::co_spawn(io, shell_check_update(updates), asio::use_future);
  auto second = asio::co_spawn(io, shell_check_update(updates), asio::use_future);
  auto install = asio::co_spawn(io, shell_install_update(updates), asio::use_future);
  io.run();
  EXPECT_EQ(first.get().error(), "Update check failed");
  EXPECT_EQ(json::parse(second.get().value())["state"], "checking");
  EXPECT_EQ(install.get().error(), "Update already in progress");
  // Only the first check published states; the two calls turned away at the gate left no trace.
  EXPECT_EQ(published(), (std::vector<std::string>{"checking", "error"}));
  // Once the first check has ended, the gate is open again.
  io.restart();
  EXPECT_EQ(run(shell_check_update(updates)).error(), "Update check failed");
}

TEST_F(UpdaterFeed, TheLoopChecksAtOnceAndEverySixHoursAfterFailures) {
  Scenario sc("loop");
  auto clock = std::make_shared<core::runtime::ManualClock>();
  auto updates = make(
      sc,
      [&](UpdaterSettings& s) {
        s.endpoint = feed_suite->base + "/status/500/loop/tressavo/updates/linux/latest.json";
      },
      clock);
  // Keeps io.run from returning while the loop only waits on the manual clock, which gives the
  // io_context no work of its own.
  auto guard = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  const auto start = clock->now();
  start_update_check_loop(updates, io.get_executor());
  // Waits for n errors in total, since events is not emptied between rounds. The pending timer is
  // part of the condition because "error" is published before the loop goes back to sleep;
  // advancing the clock before the timer exists would make the next deadline come out too late.
  const auto wait_for_errors = [&](std::size_t n) {
    std::unique_lock lock(events_mutex);
    return events_cv.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::count(events.begin(), events.end(), "error") >= static_cast<long>(n) &&
             clock->pending_timers() == 1;
    });
  };
  ASSERT_TRUE(wait_for_errors(1));
  // 21,600 seconds are six hours. The manual clock moves only through advance, so the deadline can
  // be compared exactly.
  EXPECT_EQ(clock->next_deadline(), start + std::chrono::seconds(21'600));
  // One second short of the deadline: the timer must still be pending. The single second that
  // follows makes it due.
  clock->advance(std::chrono::seconds(21'599));
  EXPECT_EQ(clock->pending_timers(), 1u) << "no check before six hours have passed";
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(wait_for_errors(2));
  EXPECT_EQ(clock->next_deadline(), start + std::chrono::seconds(2 * 21'600));
  clock->advance(std::chrono::seconds(21'600));
  ASSERT_TRUE(wait_for_errors(3));
  EXPECT_EQ(published(), (std::vector<std::string>{"checking", "error", "checking", "error",
                                                   "checking", "error"}));
  // The guard and the sleeping loop would keep io.run going, so it is stopped explicitly. The join
  // has to come before the guard, the clock and the fixture are destroyed.
  io.stop();
  runner.join();
}

TEST_F(UpdaterFeed, AKillDuringAnInstallAlwaysLeavesAWholeReleaseThatStarts) {
  Scenario sc("killed");
  sc.seed_running();
  const auto old_program = feed_program(running);
  // About 4 MiB, which stretches the download and the writing that the kills are meant to hit.
  const auto new_program = feed_program("0.2.0", 4 << 20);
  const auto sig = sc.publish_package("p", new_program, "version:0.2.0");
  sc.publish_feed(sc.feed_doc("0.2.0", sc.url + "/releases/p", sig));
  const std::vector<std::string> helper = {
      INSTALL_HELPER,
      feed_suite->base + "/killed/tressavo/updates/{{target}}/latest.json",
      feed_suite->base + "/killed/tressavo/updates/{{target}}/releases/",
      feed_suite->pub.string(),
      sc.layout.root.string(),
      running};

  // Makes the old release current again by renaming a fresh link over the existing one, so there
  // is no moment without a current release. The link target is relative to the install root. The
  // 0.2.0 folder stays under versions, so later installs also meet a release folder that already
  // exists.
  const auto switch_back = [&] {
    const auto link = sc.layout.root / "back";
    fs::create_symlink(fs::path("versions") / running, link);
    fs::rename(link, sc.layout.current());
  };
  // How long one whole run takes here, to spread the kills over it.
  auto t0 = std::chrono::steady_clock::now();
  const auto whole = feed_run(helper);
  const auto run_time = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(whole.status, 0) << whole.out;
  ASSERT_EQ(whole.out, "restarted\n");
  ASSERT_EQ(testing::file_text(sc.layout.current_program()), new_program);
  switch_back();

  // Random per run, but printed in the trace of a failing round so that the same delays can be
  // drawn again.
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  const auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(run_time).count();
  // Delays reach a quarter beyond a whole run: for 80 ms they lie between 0 and 100 ms, so some
  // kills come after the install has finished. The lower bound of 1000 microseconds keeps the
  // range usable if the measured run was very short.
  std::uniform_int_distribution<long> delay_us(0, std::max<long>(span_us * 5 / 4, 1000));
  int old_seen = 0, new_seen = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed));
    testing::PeerProcess child(helper);
    ASSERT_TRUE(child.started());
    // The signal that follows cannot be caught, so the helper gets no chance to tidy up and the
    // folder stays as the kill left it.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child.pid(), SIGKILL);
    child.stop();

    // Whatever the moment of the kill, one of the two releases must be current, with its bytes
    // complete and able to run. Comparing the whole file catches a truncated program that might
    // still print the right version, since the padding comes after the exit.
    const auto current = current_release(sc.layout);
    ASSERT_TRUE(current.has_value()) << "no release is current";
    const auto bytes = testing::file_text(sc.layout.current_program());
    const auto started = feed_run({sc.layout.current_program().string()});
    if (*current == running) {
      ++old_seen;
      ASSERT_EQ(bytes, old_program);
      ASSERT_EQ(started.out, std::string(running) + "\n");
    } else {
      ++new_seen;
      ASSERT_EQ(*current, "0.2.0");
      ASSERT_EQ(bytes, new_program) << "a release became current before it was whole";
      ASSERT_EQ(started.out, "0.2.0\n");
      // Puts the old release back, so the next round again has something to update.
      switch_back();
    }
    ASSERT_EQ(started.status, 0);
  }
  // The split depends on timing, so it is printed for information and not asserted.
  std::printf("kill rounds: %d left the old release, %d the new one\n", old_seen, new_seen);
  // Whatever the kills left behind, the next install cleans it up and completes.
  const auto last = feed_run(helper);
  ASSERT_EQ(last.status, 0) << last.out;
  EXPECT_EQ(testing::file_text(sc.layout.current_program()), new_program);
  std::vector<std::string> top, versions;
  for (const auto& e : fs::directory_iterator(sc.layout.root))
    top.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(sc.layout.versions()))
    versions.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(top, (std::vector<std::string>{"current", "versions"}));
  // The old release is still kept and the new one is there once, with nothing else left from the
  // killed rounds.
  EXPECT_EQ(versions, (std::vector<std::string>{"0.1.11", "0.2.0"}));
}

}  // namespace
}  // namespace tressavo::app::updater
