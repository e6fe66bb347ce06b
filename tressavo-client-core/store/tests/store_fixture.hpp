/*
 * Builds predictable records from small numbers and gives each test a fresh in-memory store. Tests
 * write through the store's batch call, then read back through its queries or through raw SQL on
 * the writer connection, which shows what the tables really hold.
 */
#pragma once
// A store with helpers to build records and look at its tables directly.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tressavo/core/store/row_codec.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::core::store::testing {

using tressavo::testing::TempDir;

// The kind byte keeps equal numbers apart, so channel 1 and user 1 have different ids.
inline Uuid id(std::uint8_t n, std::uint8_t kind = 0) {
  Uuid u;
  u.bytes[0] = kind;
  u.bytes[15] = n;
  return u;
}
inline Uuid channel_id(std::uint8_t n) { return id(n, 0xc0); }
inline Uuid user_id(std::uint8_t n) { return id(n, 0xa0); }

inline model::Message msg(std::uint8_t channel, std::uint64_t seq, std::string body = "",
                          std::int64_t created = 1'000) {
  model::Message m;
  m.channel = channel_id(channel);
  m.seq = seq;
  // Only the low byte of seq reaches the id: seq 1 and seq 257 give the same one.
  m.id = id(static_cast<std::uint8_t>(seq), 0xe0);
  m.author_id = user_id(1);
  m.body = std::move(body);
  m.created_at = {created};
  return m;
}

inline model::User user(std::uint8_t n, std::string name, std::string email) {
  model::User u;
  u.id = user_id(n);
  u.display_name = std::move(name);
  u.email = std::move(email);
  u.enabled = true;
  return u;
}

inline OutboxRow outbox_row(std::uint8_t n, OutboxStatus status = OutboxStatus::Queued,
                            std::optional<Timestamp> acked_at = std::nullopt) {
  OutboxRow r;
  r.id = id(n, 0x0b);
  r.channel = channel_id(1);
  r.payload = {OutboxDelete{n}};
  r.status = status;
  r.acked_at = acked_at;
  return r;
}

// A read made while a write holds the writer's lock, which opens a file store's reader.
inline void read_beside_a_write(SqliteStore& store) {
  // The lock is held until the join returns, so the read must finish without it. A store whose
  // reads take this same mutex would hang here.
  std::lock_guard held(store.writer_connection()->mutex);
  std::thread([&] { EXPECT_TRUE(store.load_meta().has_value()); }).join();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_store_memory();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with store_ empty.
    ASSERT_TRUE(s.has_value()) << s.error();
    store_.emplace(std::move(*s));
  }
  SqliteStore& store() { return *store_; }
  // Takes no lock, so use it only while no other thread is using the store.
  Connection& conn() { return *store_->writer_connection()->conn; }

  void write(std::vector<StoreWrite> writes) {
    auto r = store().write_batch(writes);
    // A failed ASSERT leaves only this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  std::int64_t count(const std::string& sql) {
    auto st = conn().prepare(sql);
    EXPECT_TRUE(st.has_value());
    EXPECT_TRUE(*st->step());
    return st->column_int(0);
  }
  model::Message stored(std::uint8_t channel, std::uint64_t seq) {
    auto m = store().message(channel_id(channel), seq);
    EXPECT_TRUE(m.has_value() && m->has_value());
    // After a failed lookup the caller gets a blank message, so its own checks can still run.
    return m && *m ? **m : model::Message{};
  }
  std::vector<std::uint64_t> found(std::string_view query) {
    // At most 50 hits come back, in the order the search returns them.
    auto r = store().search_messages(query, 50);
    EXPECT_TRUE(r.has_value());
    std::vector<std::uint64_t> out;
    if (r) {
      for (const auto& m : *r) out.push_back(m.seq);
    }
    return out;
  }
  // Every full-text row names a message, and every live message with a body has one.
  void expect_index_consistent() {
    EXPECT_EQ(count("SELECT count(*) FROM fts WHERE rowid NOT IN (SELECT rid FROM messages)"), 0);
    std::int64_t live = 0;
    auto rows = conn().prepare("SELECT data FROM messages");
    while (*rows->step()) {
      auto m = decode_row_blob<model::Message>(*rows->column_blob(0));
      // Of three messages, one deleted and one with an empty body, only one counts as live, so the
      // index must hold one row.
      if (m && !m->deleted_at && !m->body.empty()) ++live;
    }
    EXPECT_EQ(count("SELECT count(*) FROM fts"), live);
  }

  std::optional<SqliteStore> store_;
};

}  // namespace tressavo::core::store::testing
