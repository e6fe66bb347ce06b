// The conversation export and the file download against the test chat server: paging of the
// history and its threads, pages that do not advance, bodies that are short, long, wrong or
// stall, and a process killed with SIGKILL while it saves, which must leave the target file as
// it was or complete, never partial.
#include "tressavo/core/views/file_saves.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "chat_server.hpp"
#include "manager_test_support.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

extern char** environ;

namespace tressavo::core::views {
namespace {

namespace fs = std::filesystem;
using model::CoreError;
using rest::testing::ChatServer;

struct SavesSink : manager::EventSink {
  void emit(manager::CoreEvent) override {}
};

std::string saves_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t saves_temporaries(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".tmp")) ++n;
  return n;
}

std::string saves_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Calls on the server's scripting port and its REST API, each on a loop of its own.
class ServerCalls {
 public:
  ServerCalls(std::string script, std::string base)
      : script_(std::move(script)), base_(std::move(base)) {}
  nlohmann::json script(std::string method, std::string path,
                        std::optional<nlohmann::json> body = {}) {
    boost::asio::io_context io;
    auto http = velmora::account::build_http_client(velmora::account::HttpConfig::defaults(),
                                                    io.get_executor());
    return rest::testing::run(
        io, rest::testing::script_call(*http, script_ + path, std::move(method), std::move(body)));
  }
  // A REST call as the session's user; the answer's JSON.
  nlohmann::json api(std::string method, std::string path, const std::string& session,
                     std::string body, std::vector<velmora::account::HttpHeader> headers = {}) {
    boost::asio::io_context io;
    auto http = velmora::account::build_http_client(velmora::account::HttpConfig::defaults(),
                                                    io.get_executor());
    velmora::account::HttpRequest request;
    request.method = std::move(method);
    request.url = base_ + "/api/v1" + path;
    request.headers = std::move(headers);
    request.bearer(common::Secret(session));
    request.body = std::move(body);
    auto reply =
        rest::testing::run(io, velmora::account::fetch(*http, std::move(request), 1 << 20));
    if (!reply) throw std::runtime_error("api call failed");
    return nlohmann::json::parse(reply->body);
  }

 private:
  std::string script_;
  std::string base_;
};

// What the server holds for these tests: a channel of more than two pages of history with a
// thread of more than one page, and a 3 MiB file in it.
struct SavesWorld {
  std::string base, script, session, alice, channel, node, version;
  std::string file_bytes;
  std::size_t messages = 0;

  static std::string file_content() {
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 gen(7);
    for (auto& c : bytes) c = static_cast<char>(gen());
    return bytes;
  }
};

SavesWorld& saves_world() {
  static SavesWorld* world = []() -> SavesWorld* {
    if (const std::string given = saves_env("TRESSAVO_SAVES_WORLD"); !given.empty()) {
      // A child of FileSavesKill: the parent's server and data.
      const auto j = nlohmann::json::parse(given);
      auto* w = new SavesWorld;
      w->base = j.at("base");
      w->script = j.at("script");
      w->session = j.at("session");
      w->alice = j.at("alice");
      w->channel = j.at("channel");
      w->node = j.at("node");
      w->version = j.at("version");
      w->messages = j.at("messages");
      w->file_bytes = SavesWorld::file_content();
      return w;
    }
    static ChatServer* server = new ChatServer();  // ends with the process (stdin closes)
    auto* w = new SavesWorld;
    w->base = server->base;
    w->script = server->script_url;
    ServerCalls calls(w->script, w->base);
    const auto model = calls.script("GET", "/model");
    for (const auto& u : model.at("users"))
      if (u.at("email") == "alice@example.test") w->alice = u.at("id");
    for (const auto& c : model.at("channels"))
      if (c.value("name", "") == "random") {
        w->channel = c.at("id");
        w->messages = c.at("messages");
      }
    // 430 roots (three history pages) and a thread of 250 replies (two thread pages).
    for (int i = 0; i < 430; ++i)
      calls.script("POST", "/model/messages",
                   nlohmann::json{{"channel", w->channel},
                                  {"author", "alice@example.test"},
                                  {"body", "history " + std::to_string(i)}});
    const std::uint64_t root =
        calls.script("GET", "/model/channels/" + w->channel + "/record").at("last_seq");
    for (int i = 0; i < 250; ++i)
      calls.script("POST", "/model/messages",
                   nlohmann::json{{"channel", w->channel},
                                  {"author", "bob@example.test"},
                                  {"body", "reply " + std::to_string(i)},
                                  {"thread_root_seq", root}});
    w->messages += 680;
    w->session =
        calls.script("POST", "/model/sessions", nlohmann::json{{"user", w->alice}}).at("session");
    w->file_bytes = SavesWorld::file_content();
    const auto uploaded = calls.api("POST", "/channels/" + w->channel + "/files", w->session,
                                    w->file_bytes, {{"X-Tressavo-File-Name", "cmVwb3J0LmJpbg"}});
    w->node = uploaded.at("node_id");
    w->version = uploaded.at("version");
    return w;
  }();
  return *world;
}

// One manager with alice's account on the test server; its channel is a guest project's, whose
// files come from the chat server. The session task is held back: nothing but the saves talks
// to the server.
class SavesHarness {
 public:
  SavesHarness() {
    const SavesWorld& w = saves_world();
    secrets = std::make_shared<velmora::account::FileSecrets>(dir.path() / "secrets");
    auto config = manager::test_support::idle_config(dir.path(), secrets);
    // A stalled body is given up after this pause.
    config.http.stream_idle_timeout = std::chrono::milliseconds(1500);
    manager::CoreRuntime rt;
    rt.executor = io.get_executor();
    rt.clock = clock;
    auto m = manager::bootstrap_core(config, std::make_shared<SavesSink>(), std::nullopt, rt);
    if (!m) throw std::runtime_error(m.error().text());
    mgr = *m;
    mgr->hold_session_starts();
    record = manager::test_support::record_of(1);
    record.environment.tressavo = w.base;
    record.user_id = *common::Uuid::parse(w.alice);
    channel = *common::Uuid::parse(w.channel);
    (void)secrets->set(manager::session_secret_key(record.id), common::Secret(w.session));
    auto st = store::open_store_memory();
    if (!st || !mgr->start_account_runtime(record, false,
                                           std::make_shared<store::SqliteStore>(std::move(*st))))
      throw std::runtime_error("account did not open");
    auto handle = mgr->find_account_runtime(record.id);
    handle->state->with_write([&](engine::RuntimeStateData& d) {
      store::ChannelRecord c;
      c.id = channel;
      c.kind = model::ChannelKind::public_;
      c.name = "random";
      c.known = true;
      c.guest_project = manager::test_support::id_of(77);
      d.channels.emplace(c.id, c);
    });
  }

  common::Result<void, SaveFailure> run(
      boost::asio::awaitable<common::Result<void, SaveFailure>> op) {
    return rest::testing::run(io, std::move(op));
  }
  common::Result<void, SaveFailure> export_to(const fs::path& target) {
    return run(export_conversation(mgr, record.id, channel, target));
  }
  FileToSave file() const {
    const SavesWorld& w = saves_world();
    return {record.id,
            channel,
            w.base + "/drive",
            *common::Uuid::parse(w.node),
            *common::Uuid::parse(w.version),
            w.file_bytes.size(),
            std::nullopt};
  }
  common::Result<void, SaveFailure> download_to(const fs::path& target, FileToSave f) {
    return run(download_file(mgr, std::move(f), target));
  }

  testing::TempDir dir;
  std::shared_ptr<velmora::account::FileSecrets> secrets;
  boost::asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<manager::Manager> mgr;
  manager::AccountRecord record;
  Uuid channel;
};

class FileSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = tressavo::testing::node_unavailable(); !why.empty()) GTEST_SKIP() << why;
    calls.emplace(saves_world().script, saves_world().base);
    calls->script("DELETE", "/rest/next");
    calls->script("DELETE", "/requests");
    harness.emplace();
    target_dir = harness->dir.path() / "Downloads";
    fs::create_directory(target_dir);
  }
  void TearDown() override {
    if (calls) calls->script("POST", "/rest/release");
  }
  // The paths and queries of the recorded requests under that prefix.
  std::vector<std::string> requested(const std::string& prefix) {
    std::vector<std::string> out;
    const nlohmann::json recorded = calls->script("GET", "/requests?since=0");
    for (const auto& r : recorded.at("requests")) {
      const std::string path = r.at("path");
      if (path.starts_with(prefix)) out.push_back(r.at("query"));
    }
    return out;
  }

  std::optional<ServerCalls> calls;
  std::optional<SavesHarness> harness;
  fs::path target_dir;
};

TEST_F(FileSaves, ExportPagesTheHistoryAndTheThreads) {
  const fs::path target = target_dir / "conversation.json";
  std::ofstream(target) << "old";
  auto saved = harness->export_to(target);
  ASSERT_TRUE(saved) << (saved.error().core ? saved.error().core->text() : saved.error().io);
  const auto doc = nlohmann::json::parse(saves_read(target));
  EXPECT_EQ(doc.at("channel").at("channelId"), saves_world().channel);
  const auto& messages = doc.at("messages");
  EXPECT_EQ(messages.size(), saves_world().messages);
  for (std::size_t k = 1; k < messages.size(); ++k)
    ASSERT_LT(messages[k - 1].at("seq"), messages[k].at("seq"));
  EXPECT_EQ(saves_temporaries(target_dir), 0u);

  // History: the first page without a cursor, each later one before the first seq of the last.
  const auto history = requested("/api/v1/channels/" + saves_world().channel + "/messages");
  ASSERT_GE(history.size(), 4u);
  EXPECT_EQ(history[0], "limit=200");
  for (std::size_t k = 1; k < history.size(); ++k)
    EXPECT_TRUE(history[k].starts_with("limit=200&before=")) << history[k];
  const auto threads = requested("/api/v1/channels/" + saves_world().channel + "/threads/");
  std::size_t with_after = 0;
  for (const auto& q : threads) with_after += q.starts_with("limit=200&after=") ? 1 : 0;
  EXPECT_GE(with_after, 1u);  // the 250-reply thread takes a second page
}

TEST_F(FileSaves, ExportRefusesPagesThatDoNotAdvance) {
  struct Case {
    const char* what;
    nlohmann::json fault;
    const char* error;
  };
  const Case cases[] = {
      {"empty history page",
       {{"kind", "messages"}, {"mode", "empty"}},
       "export history did not advance"},
      {"history page repeated",
       {{"kind", "messages"}, {"mode", "repeat"}, {"times", 2}},
       "export history did not advance"},
      {"empty thread page",
       {{"kind", "thread"}, {"mode", "empty"}},
       "export thread did not advance"},
      {"thread page repeated",
       {{"kind", "thread"}, {"mode", "repeat"}, {"times", 2}},
       "export thread did not advance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls->script("POST", "/rest/stuck-page", c.fault);
    const fs::path target = target_dir / "stuck.json";
    std::ofstream(target) << "old";
    auto saved = harness->export_to(target);
    ASSERT_FALSE(saved);
    ASSERT_TRUE(saved.error().core);
    EXPECT_EQ(*saved.error().core, CoreError::protocol(c.error));
    EXPECT_EQ(saves_read(target), "old");
    EXPECT_EQ(saves_temporaries(target_dir), 0u);
    calls->script("POST", "/rest/release");
  }
}

TEST_F(FileSaves, ExportAnswersAccessAndFileErrors) {
  auto unknown = harness->run(export_conversation(
      harness->mgr, harness->record.id, manager::test_support::id_of(99), target_dir / "x.json"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(*unknown.error().core, CoreError::invalid("unknown channel"));
  EXPECT_TRUE(requested("/api/v1/").empty());  // nothing fetched for a channel it lacks
  auto nowhere = harness->export_to("relative.json");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().io, "missing parent directory");
  EXPECT_FALSE(fs::exists(target_dir / "x.json"));
}

TEST_F(FileSaves, DownloadChecksTheBody) {
  const std::string& bytes = saves_world().file_bytes;
  struct Case {
    const char* what;
    std::optional<nlohmann::json> fault;  // on the scripting port: /files/next or /rest/next
    bool rest_fault;
    std::optional<CoreError> error;  // none: saved
    std::string kept;                // what the target then holds
  };
  const Case cases[] = {
      {"whole", {}, false, {}, bytes},
      {"short", nlohmann::json{{"kind", "short"}}, false, CoreError::network(""), "old"},
      // The client reads what the length announced; the bytes beyond it are not the file's.
      {"long", nlohmann::json{{"kind", "long"}}, false, {}, bytes},
      {"declared size differs",
       nlohmann::json{
           {"kind", "reply"}, {"status", 200}, {"body", "tiny"}, {"path_prefix", "/api/v1/files/"}},
       // "Drive file size changed" when the client reports the length, else found at the end
       // as "Drive download is incomplete".
       true, CoreError::protocol(""), "old"},
      {"not found",
       nlohmann::json{{"kind", "error"},
                      {"status", 404},
                      {"code", "NOT_FOUND"},
                      {"message", "no such file version"},
                      {"path_prefix", "/api/v1/files/"}},
       true, CoreError::network("HTTP status client error (404 Not Found)"), "old"},
      {"stalled body",
       nlohmann::json{{"kind", "stall_body"},
                      {"status", 200},
                      {"headers", {{"content-length", std::to_string(bytes.size())}}},
                      {"body", "first bytes"},
                      {"path_prefix", "/api/v1/files/"}},
       true, CoreError::network(""), "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = target_dir / "report.bin";
    std::ofstream(target) << "old";
    if (c.fault) calls->script("POST", c.rest_fault ? "/rest/next" : "/files/next", *c.fault);
    auto saved = harness->download_to(target, harness->file());
    if (c.error) {
      ASSERT_FALSE(saved);
      ASSERT_TRUE(saved.error().core);
      if (c.error->is<CoreError::Network>()) {
        EXPECT_TRUE(saved.error().core->is<CoreError::Network>()) << saved.error().core->text();
      } else if (*c.error == CoreError::protocol("")) {
        EXPECT_TRUE(*saved.error().core == CoreError::protocol("Drive file size changed") ||
                    *saved.error().core == CoreError::protocol("Drive download is incomplete"))
            << saved.error().core->text();
      } else {
        EXPECT_EQ(*saved.error().core, *c.error);
      }
    } else {
      ASSERT_TRUE(saved) << (saved.error().core ? saved.error().core->text() : saved.error().io);
    }
    EXPECT_TRUE(saves_read(target) == c.kept) << "the target holds something else";
    EXPECT_EQ(saves_temporaries(target_dir), 0u);
    calls->script("POST", "/rest/release");
    calls->script("DELETE", "/rest/next");
  }

  // A body of the right length but other bytes cannot be told apart: the file reference carries
  // no digest. It is saved as received.
  calls->script("POST", "/files/next", nlohmann::json{{"kind", "wrong"}});
  const fs::path wrong = target_dir / "wrong.bin";
  ASSERT_TRUE(harness->download_to(wrong, harness->file()));
  EXPECT_EQ(saves_read(wrong).size(), bytes.size());
  EXPECT_NE(saves_read(wrong), bytes);
}

TEST_F(FileSaves, DownloadRefusalsBeforeAnyRequest) {
  auto file = harness->file();
  // An ordinary channel of an ordinary account: the file is on the account's drive.
  harness->mgr->find_account_runtime(harness->record.id)
      ->state->with_write([&](engine::RuntimeStateData& d) {
        d.channels.at(harness->channel).guest_project.reset();
      });
  struct Case {
    const char* what;
    std::optional<Timestamp> delete_after;
    CoreError error;
  };
  const Timestamp now = harness->clock->wall_now();
  const Case cases[] = {
      {"expired", now, CoreError::invalid("file has expired")},
      {"no drive", Timestamp{now.micros + 1}, CoreError::invalid("Drive is not configured")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file.delete_after = c.delete_after;
    const fs::path target = target_dir / "f.bin";
    auto saved = harness->download_to(target, file);
    ASSERT_FALSE(saved);
    EXPECT_EQ(*saved.error().core, c.error);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(saves_temporaries(target_dir), 0u);
  }
  EXPECT_TRUE(requested("/api/v1/").empty());
  auto nowhere = harness->download_to("f.bin", file);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().io, "missing parent directory");
}

TEST(SuggestedFileName, Table) {
  struct Case {
    std::string name;
    std::string suggested;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b\\c/report.pdf", "report.pdf"},
      {"a\\b/", "download"},
      {"", "download"},
      {"tab\tand\nbreak\x7f\u0085.txt", "tabandbreak.txt"},
      {std::string(300, 'x'), std::string(200, 'x')},
      {std::string(250, '\xc3'), std::string(200, '\xc3')},  // ill-formed bytes are characters
      {"\x01\x02", ""},
      {"résumé " + std::string(199, 'e'), "résumé " + std::string(193, 'e')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suggested_file_name(c.name), c.suggested) << c.name;
  }
}

// ---- SIGKILL while saving: a child process (this program again) saves, the parent kills it ----

// Runs in the child only: one save as the environment says, then the process ends.
TEST(FileSavesChild, SaveOnce) {
  const std::string kind = saves_env("TRESSAVO_SAVES_CHILD");
  if (kind.empty()) GTEST_SKIP() << "run by FileSavesKill only";
  SavesHarness h;
  const fs::path target = saves_env("TRESSAVO_SAVES_TARGET");
  auto saved = kind == "export" ? h.export_to(target) : h.download_to(target, h.file());
  std::_Exit(saved ? 0 : 3);
}

// g++ names its sanitizers with macros; clang answers __has_feature instead.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SAVES_CLANG_SANITIZED 1
#endif
#endif
#ifndef SAVES_CLANG_SANITIZED
#define SAVES_CLANG_SANITIZED 0
#endif

class FileSavesKill : public FileSaves {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || SAVES_CLANG_SANITIZED
    // The rounds time their kills against a whole save of the uninstrumented program, and a
    // sanitised child reports on its own exit; what they test is the files, not memory.
    GTEST_SKIP() << "the kill rounds run in the uninstrumented build";
#endif
    FileSaves::SetUp();
  }
  // Starts the child saving `kind` to `target`.
  pid_t start_child(const std::string& kind, const fs::path& target) {
    std::vector<std::string> env_text;
    // Not the shard of the parent's run: the child's one test may fall in another shard.
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("GTEST_TOTAL_SHARDS=") &&
          !std::string_view(*e).starts_with("GTEST_SHARD_INDEX="))
        env_text.emplace_back(*e);
    env_text.push_back("TRESSAVO_SAVES_CHILD=" + kind);
    env_text.push_back("TRESSAVO_SAVES_TARGET=" + target.string());
    // The child meets the same server: the world is made once, here, and passed on.
    env_text.push_back("TRESSAVO_SAVES_WORLD=" + world_text());
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=FileSavesChild.SaveOnce";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
  }
  static std::string world_text() {
    const SavesWorld& w = saves_world();
    return nlohmann::json{{"base", w.base},       {"script", w.script},    {"session", w.session},
                          {"alice", w.alice},     {"channel", w.channel},  {"node", w.node},
                          {"version", w.version}, {"messages", w.messages}}
        .dump();
  }
  static int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // Rounds of: the old file in place, a child saving over it, a SIGKILL at a random moment. The
  // target then holds the old content or the complete new one, whatever the moment was.
  void kill_rounds(const std::string& kind,
                   const std::function<bool(const std::string&)>& complete) {
    const fs::path target = target_dir / ("killed-" + kind);
    std::mt19937 gen(11);
    // How long a whole save takes here, to spread the kills over it.
    std::ofstream(target) << "old";
    const auto started = std::chrono::steady_clock::now();
    const pid_t first = start_child(kind, target);
    ASSERT_GT(first, 0);
    const int status = reap(first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto whole = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(complete(saves_read(target)));
    int old_kept = 0, replaced = 0;
    for (int round = 0; round < 12; ++round) {
      std::ofstream(target, std::ios::trunc) << "old";
      const pid_t pid = start_child(kind, target);
      ASSERT_GT(pid, 0);
      const auto wait = std::uniform_int_distribution<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count())(gen);
      std::this_thread::sleep_for(std::chrono::microseconds(wait));
      ::kill(pid, SIGKILL);
      reap(pid);
      const std::string now = saves_read(target);
      if (now == "old") {
        ++old_kept;
      } else {
        ASSERT_TRUE(complete(now))
            << "round " << round << ": a partial file of " << now.size() << " bytes";
        ++replaced;
      }
      // A killed process cannot delete its temporary file; it never holds the target's name.
      for (const auto& e : fs::directory_iterator(target_dir))
        if (e.path().filename().string().starts_with(".tmp")) fs::remove(e.path());
    }
    EXPECT_EQ(old_kept + replaced, 12);
    std::printf("%s: %d rounds kept the old file, %d replaced it whole\n", kind.c_str(), old_kept,
                replaced);
  }
};

TEST_F(FileSavesKill, KilledExportLeavesOldOrWholeFile) {
  kill_rounds("export", [](const std::string& text) {
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    return !doc.is_discarded() && doc.at("messages").size() == saves_world().messages;
  });
}

TEST_F(FileSavesKill, KilledDownloadLeavesOldOrWholeFile) {
  kill_rounds("download",
              [](const std::string& bytes) { return bytes == saves_world().file_bytes; });
}

TEST_F(FileSavesKill, KilledWhileTheBodyStallsLeavesTheOldFile) {
  const fs::path target = target_dir / "stalled.bin";
  for (int round = 0; round < 3; ++round) {
    std::ofstream(target, std::ios::trunc) << "old";
    calls->script(
        "POST", "/rest/next",
        nlohmann::json{
            {"kind", "stall_body"},
            {"status", 200},
            {"headers", {{"content-length", std::to_string(saves_world().file_bytes.size())}}},
            {"body", std::string(4096, 'a')},
            {"path_prefix", "/api/v1/files/"}});
    const auto next = calls->script("DELETE", "/requests").at("next_index").get<int>();
    const pid_t pid = start_child("download", target);
    ASSERT_GT(pid, 0);
    // Killed once the request is at the server and the body has begun.
    calls->script("GET", "/requests/wait?count=" + std::to_string(next + 1) + "&timeout_ms=10000");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, SIGKILL);
    reap(pid);
    EXPECT_EQ(saves_read(target), "old");
    calls->script("POST", "/rest/release");
    calls->script("DELETE", "/requests");
  }
}

}  // namespace
}  // namespace tressavo::core::views
