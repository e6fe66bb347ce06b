/*
 * Checks the test fixtures themselves: byte tables and WebSocket frames are compared with
 * hand-written hex, while the folder, certificate and peer-process helpers run against the real
 * file system and real child processes. The TestCa case runs scripts/make-test-ca, and the
 * PeerProcess cases need sh and cat on PATH. Folders belong to TempDir objects, whose destructors
 * clean up even when a failed ASSERT leaves the test early.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tressavo/testing/bytes.hpp"
#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "tressavo/testing/test_ca.hpp"
#include "tressavo/testing/ws_wire.hpp"

namespace tressavo::testing {
namespace {

namespace fs = std::filesystem;

// An unreadable file gives an empty string, not an error; a missing ca.pem then fails the check
// for the PEM header.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Hex, TablesReadWithOrWithoutSpacesInEitherCase) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"", {}},
      {"00", {0x00}},
      {"83 A1 74", {0x83, 0xA1, 0x74}},
      {"83a174", {0x83, 0xA1, 0x74}},
      {" ff\n0F\t", {0xFF, 0x0F}},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.text), c.bytes) << c.text;
}

TEST(Hex, WrittenAsUpperCasePairsWithSingleSpaces) {
  EXPECT_EQ(to_hex(Bytes{}), "");
  EXPECT_EQ(to_hex(Bytes{0x0A}), "0A");
  EXPECT_EQ(to_hex(Bytes{0x00, 0xFF, 0x7E}), "00 FF 7E");
  EXPECT_EQ(to_hex(hex("de ad be ef")), "DE AD BE EF");
}

TEST(Bytes, BuildersJoinInOrder) {
  EXPECT_EQ(cat({{1}, {}, {2, 3}}), (Bytes{1, 2, 3}));
  EXPECT_EQ(fill(3, 7), (Bytes{7, 7, 7}));
  EXPECT_EQ(as_bytes("ab"), (Bytes{'a', 'b'}));
}

TEST(WsWire, HeadsOfEveryLengthForm) {
  struct Case {
    std::size_t size;
    FrameOpts opts;
    std::string head;  // hex of the bytes before the payload
  };
  // Sizes lie on both sides of each limit: 125 = 0x7D still fits the second byte, 126 moves to 7E
  // with two length bytes, and 65536 = 0x10000 to 7F with eight. The first byte 82 is the fin bit
  // 0x80 with opcode 2; without fin it is 02, and with rsv 0x40 it is C2.
  const Case cases[] = {
      {0, {}, "82 00"},
      {125, {}, "82 7D"},
      {126, {}, "82 7E 00 7E"},
      {65535, {}, "82 7E FF FF"},
      {65536, {}, "82 7F 00 00 00 00 00 01 00 00"},
      {5, {.length_form = 2}, "82 7E 00 05"},
      {5, {.length_form = 8}, "82 7F 00 00 00 00 00 00 00 05"},
      {1, {.fin = false}, "02 01"},
      {1, {.rsv = 0x40}, "C2 01"},
      {2, {.masked = true}, "82 82 00 00 00 00"},
  };
  for (const auto& c : cases) {
    const Bytes payload = fill(c.size, 0x5A);
    const Bytes f = frame(2, payload, c.opts);
    const Bytes head = hex(c.head);
    ASSERT_EQ(f.size(), head.size() + c.size) << c.head;
    EXPECT_EQ(to_hex(Bytes(f.begin(), f.begin() + head.size())), c.head);
    EXPECT_EQ(Bytes(f.begin() + head.size(), f.end()), payload) << c.head;
  }
}

TEST(TempDir, PrivateFolderRemovedWithItsContent) {
  fs::path kept;
  {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    kept = dir.path();
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directories(kept / "a" / "b");
    std::ofstream(kept / "a" / "b" / "f") << "x";
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, ReleasedFolderStays) {
  // Outlives the inner folder on purpose: its destructor removes the released one, which the inner
  // TempDir has given up.
  TempDir parent;
  fs::path released;
  {
    TempDir dir(parent.path(), "x-");
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(dir.path().filename().string().starts_with("x-"));
    released = dir.release();
    EXPECT_FALSE(dir.ok());
  }
  EXPECT_TRUE(fs::is_directory(released));
}

// Parallel test programs share one set: nobody's certificates may be replaced or removed
// while another uses them, and no half-made set or staging folder is left behind.
TEST(TestCa, ParallelCallersGetOneCompleteSetThatStaysInPlace) {
  TempDir root;
  ASSERT_TRUE(root.ok());
  constexpr int callers = 4;
  // One slot per caller, sized before the threads start: a thread writes just its own index, so no
  // lock is needed and no vector grows meanwhile.
  std::vector<std::string> dirs(callers), cas(callers), errors(callers);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      auto dir = test_ca_dir(root.path());
      if (!dir) {
        errors[i] = dir.error();
        return;
      }
      dirs[i] = dir->string();
      // Read at once, while other callers may still be working, so that a set replaced afterwards
      // would differ from final_ca.
      cas[i] = read_file(*dir / "ca.pem");
    });
  }
  for (auto& t : threads) t.join();
  const auto final_dir = test_ca_dir(root.path());
  ASSERT_TRUE(final_dir.has_value()) << final_dir.error();
  const std::string final_ca = read_file(*final_dir / "ca.pem");
  EXPECT_TRUE(final_ca.starts_with("-----BEGIN CERTIFICATE-----"));
  for (int i = 0; i < callers; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(dirs[i], final_dir->string()) << i;
    EXPECT_EQ(cas[i], final_ca) << "caller " << i << " saw a set that was replaced later";
  }
  for (const char* file :
       {"ca.pem", "server.pem", "server-key.pem", "wrong.pem", "wrong-key.pem"}) {
    EXPECT_TRUE(fs::exists(*final_dir / file)) << file;
  }
  std::vector<std::string> entries;
  // Callers that lost the rename have dropped their staging folders through TempDir's destructor,
  // so the day folder must be the one entry left.
  for (const auto& e : fs::directory_iterator(root.path())) {
    entries.push_back(e.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{final_dir->filename().string()});
}

TEST(PeerProcess, ReadsLinesAndJsonAndReportsTheExitStatus) {
  // The shell waits in `read x` until stop() closes its stdin, so the peer is still alive when
  // process_exists is asked; it then ends with 3, a status of its own choosing.
  PeerProcess p({"sh", "-c", "echo first; echo '{\"a\": 1}'; echo not json; read x; exit 3"});
  ASSERT_TRUE(p.started());
  EXPECT_TRUE(process_exists(p.pid()));
  EXPECT_EQ(p.read_line(), "first");
  const auto j = p.read_json_line();
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->at("a"), 1);
  EXPECT_FALSE(p.read_json_line().has_value());
  const pid_t pid = p.pid();
  const auto status = p.stop();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(p.killed());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << *status;
  EXPECT_FALSE(process_exists(pid));
  EXPECT_FALSE(p.stop().has_value()) << "stopped once";
}

TEST(PeerProcess, EndOfOutputGivesAnEmptyLine) {
  // printf writes no newline: the first read_line() returns what it has at the end of the output,
  // and the second finds nothing.
  PeerProcess p({"sh", "-c", "printf partial"});
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.read_line(), "partial");
  EXPECT_EQ(p.read_line(), "");
}

// Closing one peer's stdin must end it even while a second peer runs: the second must not hold
// a copy of the first one's pipe.
TEST(PeerProcess, ALaterPeerDoesNotKeepAnEarlierOneAlive) {
  // cat exits with 0 once the write ends of its stdin are all closed. The second peer is spawned
  // while the first one's pipe is open here, which is when a copy could be inherited.
  PeerProcess first({"cat"});
  PeerProcess second({"cat"});
  ASSERT_TRUE(first.started() && second.started());
  const auto status = first.stop();
  EXPECT_FALSE(first.killed()) << "cat did not see the end of its input";
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(process_exists(second.pid()));
}

TEST(PeerProcess, MissingProgramDoesNotStart) {
  PeerProcess p({"tressavo-no-such-program"});
  EXPECT_FALSE(p.started());
  EXPECT_EQ(p.read_line(), "");
  EXPECT_FALSE(p.stop().has_value());
}

TEST(PeerProcess, FindsProgramsOnThePath) {
  EXPECT_TRUE(find_on_path("sh").has_value());
  EXPECT_FALSE(find_on_path("tressavo-no-such-program").has_value());
}

}  // namespace
}  // namespace tressavo::testing
