// A child writes batches in a loop and is killed with SIGKILL at arbitrary points; after each
// kill the store must open with every acknowledged batch whole and no batch in part.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/testing/temp_dir.hpp"

extern char** environ;

namespace tressavo::core::store {
namespace {

int batch_size(long b) { return 1 + static_cast<int>(b % 7) * 5; }

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn_child(const std::string& db, long first_batch) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::string start = std::to_string(first_batch);
  char* argv[] = {const_cast<char*>(STORE_CRASH_CHILD), const_cast<char*>(db.c_str()), start.data(),
                  nullptr};
  Child c;
  EXPECT_EQ(::posix_spawn(&c.pid, STORE_CRASH_CHILD, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  c.out = fds[0];
  return c;
}

// Reads acknowledgement lines until `want` batches were acknowledged; returns the last one.
long read_acks(int fd, int want, long last) {
  std::string buf;
  int seen = 0;
  char chunk[256];
  while (seen < want) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      last = std::stol(buf.substr(0, nl));
      buf.erase(0, nl + 1);
      ++seen;
    }
  }
  return last;
}

std::int64_t scalar(Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(*st->step());
  return st->column_int(0);
}

TEST(StoreCrash, KilledWritersNeverLeaveAPartialBatchAndLoseNoCommittedOne) {
  tressavo::testing::TempDir dir;
  const std::string db = (dir.path() / "accounts" / "crash.sqlite").string();
  std::mt19937 rng(12345);
  long next_batch = 0;
  long acknowledged = -1;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child child = spawn_child(db, next_batch);
    int want = std::uniform_int_distribution<int>(1, 12)(rng);
    acknowledged = read_acks(child.out, want, acknowledged);
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.out);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with status " << status;

    auto store = open_store_file(db);
    ASSERT_TRUE(store.has_value()) << store.error();
    auto& c = *store->writer_connection()->conn;
    {
      auto check = c.prepare("PRAGMA integrity_check");
      ASSERT_TRUE(*check->step());
      EXPECT_EQ(*check->column_text(0), "ok");
    }
    // Rows per batch: every batch present is whole, with its outbox row.
    std::map<long, int> rows;
    {
      auto st = c.prepare("SELECT seq / 1000, count(*) FROM messages GROUP BY seq / 1000");
      while (*st->step())
        rows[static_cast<long>(st->column_int(0))] = static_cast<int>(st->column_int(1));
    }
    long highest = -1;
    for (auto [b, n] : rows) {
      EXPECT_EQ(n, batch_size(b)) << "batch " << b << " is partial";
      highest = std::max(highest, b);
    }
    EXPECT_EQ(static_cast<std::int64_t>(rows.size()), scalar(c, "SELECT count(*) FROM outbox"));
    // Batches commit in order, so they form one unbroken run up to the highest.
    EXPECT_EQ(static_cast<long>(rows.size()), highest + 1);
    // Nothing acknowledged is lost.
    EXPECT_GE(highest, acknowledged);
    // The index and the messages agree.
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM fts"), scalar(c, "SELECT count(*) FROM messages"));
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM fts WHERE rowid NOT IN (SELECT rid FROM messages)"),
              0);
    next_batch = highest + 1;
  }
  EXPECT_GT(next_batch, 25);
}

}  // namespace
}  // namespace tressavo::core::store
