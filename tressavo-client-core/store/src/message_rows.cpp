/*
 * Holds the SQL for message rows and their full-text index, working on encoded message bytes
 * without decoding them. The two tables are tied by rid, the message's row number and the index's
 * rowid, so deletions clear the index while the message rows can still be looked up. Nothing here
 * opens a transaction; a caller that needs several of these steps to hold together must have one
 * open. Sequence numbers are clamped the same way when written and when looked up.
 */
#include "tressavo/core/store/message_rows.hpp"

#include <algorithm>

#include "tressavo/common/result.hpp"
#include "tressavo/core/store/search_terms.hpp"

namespace tressavo::core::store {

namespace {

// The bound is exclusive here and inclusive in SELECT_FORWARD, so the two joined at one sequence
// number neither repeat nor skip a message. Rows come newest first, because LIMIT must keep those
// nearest the bound.
constexpr std::string_view SELECT_BACK =
    "SELECT data FROM messages WHERE channel = ?1 AND thread_root IS NULL AND seq < ?2 "
    "ORDER BY seq DESC LIMIT ?3";
constexpr std::string_view SELECT_FORWARD =
    "SELECT data FROM messages WHERE channel = ?1 AND thread_root IS NULL AND seq >= ?2 "
    "ORDER BY seq ASC LIMIT ?3";

// Each blob is copied out before the next step, so the rows outlive the statement. An error midway
// fails the whole read.
Result<void> collect(StatementUse& st, std::vector<Bytes>& out) {
  while (TRY(st.step())) out.push_back(TRY(st.column_blob(0)));
  return {};
}

Result<std::vector<Bytes>> run_page(Connection& conn, std::string_view sql,
                                    const common::Uuid& channel, std::int64_t bound,
                                    std::int64_t limit) {
  auto st = TRY(conn.cached(sql));
  TRY_VOID(st.bind_blob(1, id_bytes(channel)));
  TRY_VOID(st.bind_int(2, bound));
  TRY_VOID(st.bind_int(3, limit));
  std::vector<Bytes> rows;
  TRY_VOID(collect(st, rows));
  return rows;
}

}  // namespace

// Returns the row's rid whether it was updated or inserted. An update keeps the old rid, so an
// index row already filed under it still belongs to this message.
Result<std::int64_t> upsert_message_row(Connection& conn, const MessageRowKey& key,
                                        std::span<const std::uint8_t> data) {
  // A lookup, then a plain UPDATE or INSERT, rather than one INSERT ... ON CONFLICT DO UPDATE:
  // the upsert needs a statement savepoint, and every savepoint makes the full-text index
  // flush its pending terms, which made a batch of new messages five times slower.
  std::optional<std::int64_t> existing;
  {
    auto find = TRY(conn.cached("SELECT rid FROM messages WHERE channel = ?1 AND seq = ?2"));
    TRY_VOID(find.bind_blob(1, id_bytes(key.channel)));
    TRY_VOID(find.bind_int(2, clamp_to_sql(key.seq)));
    if (TRY(find.step())) existing = find.column_int(0);
  }
  // Both statements below number these three columns ?2 to ?4, so one binder serves them; ?1 is
  // the rid in the update and the channel in the insert.
  auto bind_columns = [&](StatementUse& st) -> Result<void> {
    if (key.thread_root) {
      TRY_VOID(st.bind_int(2, clamp_to_sql(*key.thread_root)));
    } else {
      TRY_VOID(st.bind_null(2));
    }
    TRY_VOID(st.bind_int(3, key.created_at.micros));
    return st.bind_blob(4, data);
  };
  if (existing) {
    auto st = TRY(conn.cached(
        "UPDATE messages SET thread_root = ?2, created_at = ?3, data = ?4 WHERE rid = ?1"));
    TRY_VOID(st.bind_int(1, *existing));
    TRY_VOID(bind_columns(st));
    TRY_VOID(st.run());
    return *existing;
  }
  auto st =
      TRY(conn.cached("INSERT INTO messages (channel, thread_root, created_at, data, seq) VALUES "
                      "(?1, ?2, ?3, ?4, ?5)"));
  TRY_VOID(st.bind_blob(1, id_bytes(key.channel)));
  TRY_VOID(bind_columns(st));
  TRY_VOID(st.bind_int(5, clamp_to_sql(key.seq)));
  TRY_VOID(st.run());
  // Must be read before any other insert on this connection, which would replace the value.
  return conn.last_insert_rowid();
}

// Leaves the thread root, creation time and index text as they were; a changed body also needs
// write_index_text. A rid without a row changes nothing and still succeeds.
Result<void> rewrite_message_data(Connection& conn, std::int64_t rid,
                                  std::span<const std::uint8_t> data) {
  auto st = TRY(conn.cached("UPDATE messages SET data = ?2 WHERE rid = ?1"));
  TRY_VOID(st.bind_int(1, rid));
  TRY_VOID(st.bind_blob(2, data));
  return st.run();
}

Result<void> write_index_text(Connection& conn, std::int64_t rid,
                              std::optional<std::string_view> plain_text) {
  // Any statement on the index itself flushes its pending terms, which makes a batch of new
  // messages many times slower; so the delete runs only when the index's own content table
  // holds a row for rid.
  bool indexed = false;
  {
    auto has = TRY(conn.cached("SELECT 1 FROM fts_content WHERE id = ?1"));
    TRY_VOID(has.bind_int(1, rid));
    indexed = TRY(has.step());
  }
  if (indexed) {
    auto del = TRY(conn.cached("DELETE FROM fts WHERE rowid = ?1"));
    TRY_VOID(del.bind_int(1, rid));
    TRY_VOID(del.run());
  }
  // No text means the message is only taken out of the index. Otherwise the old entry is already
  // gone, so the insert leaves one entry for the rid.
  if (!plain_text) return {};
  auto ins = TRY(conn.cached("INSERT INTO fts (rowid, text) VALUES (?1, ?2)"));
  TRY_VOID(ins.bind_int(1, rid));
  TRY_VOID(ins.bind_text(2, *plain_text));
  return ins.run();
}

Result<std::optional<MessageRow>> load_message_row_raw(Connection& conn,
                                                       const common::Uuid& channel,
                                                       std::uint64_t seq) {
  auto st = TRY(conn.cached("SELECT rid, data FROM messages WHERE channel = ?1 AND seq = ?2"));
  TRY_VOID(st.bind_blob(1, id_bytes(channel)));
  TRY_VOID(st.bind_int(2, clamp_to_sql(seq)));
  if (!TRY(st.step())) return std::optional<MessageRow>{};
  MessageRow row;
  row.rid = st.column_int(0);
  row.data = TRY(st.column_blob(1));
  return std::optional<MessageRow>(std::move(row));
}

// The order matters: the index delete finds its rowids through the messages table, so running it
// after the messages delete would match nothing and leave orphaned index rows.
Result<void> delete_channel_rows(Connection& conn, const common::Uuid& channel) {
  for (std::string_view sql :
       {"DELETE FROM channels WHERE id = ?1",
        "DELETE FROM fts WHERE rowid IN (SELECT rid FROM messages WHERE channel = ?1)",
        "DELETE FROM messages WHERE channel = ?1"}) {
    auto st = TRY(conn.cached(sql));
    TRY_VOID(st.bind_blob(1, id_bytes(channel)));
    TRY_VOID(st.run());
  }
  return {};
}

Result<std::uint64_t> delete_messages_before(Connection& conn, common::Timestamp cutoff) {
  {
    // The full-text rows go first, while their message rows still name them.
    auto st = TRY(conn.prepare(
        "DELETE FROM fts WHERE rowid IN (SELECT rid FROM messages WHERE created_at < ?1)"));
    TRY_VOID(st.bind_int(1, cutoff.micros));
    TRY_VOID(st.run());
  }
  auto st = TRY(conn.prepare("DELETE FROM messages WHERE created_at < ?1"));
  TRY_VOID(st.bind_int(1, cutoff.micros));
  TRY_VOID(st.run());
  // The count is that of the last delete, so it covers messages and not their index rows.
  return static_cast<std::uint64_t>(conn.changes());
}

Result<std::vector<Bytes>> message_page_rows(Connection& conn, const common::Uuid& channel,
                                             const PageAnchor& anchor, std::uint64_t limit) {
  const std::int64_t size = sql_limit(limit, DEFAULT_PAGE_LIMIT);
  // Fetches the n messages just below the bound and turns them into ascending order, the order
  // each anchor's page is returned in.
  auto back = [&](std::int64_t below, std::int64_t n) -> Result<std::vector<Bytes>> {
    auto rows = TRY(run_page(conn, SELECT_BACK, channel, below, n));
    std::reverse(rows.begin(), rows.end());
    return rows;
  };
  return std::visit(
      [&](const auto& a) -> Result<std::vector<Bytes>> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, PageAnchor::Latest>) {
          return back(SQL_INT_MAX, size);
        } else if constexpr (std::is_same_v<A, PageAnchor::Before>) {
          return back(clamp_to_sql(a.seq), size);
        } else if constexpr (std::is_same_v<A, PageAnchor::After>) {
          std::int64_t n = clamp_to_sql(a.seq);
          // After is exclusive while the query is inclusive, hence the step: after 41 reads from
          // 42. At the largest value the step is left out, as it would overflow.
          return run_page(conn, SELECT_FORWARD, channel, n == SQL_INT_MAX ? n : n + 1, size);
        } else {
          std::int64_t n = clamp_to_sql(a.seq);
          // The anchor message falls in the forward half, which also takes the odd one: a size of
          // 5 reads 2 below the anchor and 3 from it upwards. A side that runs short is not made
          // up by the other.
          std::int64_t half = size / 2;
          auto rows = TRY(back(n, half));
          auto rest = TRY(run_page(conn, SELECT_FORWARD, channel, n, size - half));
          rows.insert(rows.end(), std::make_move_iterator(rest.begin()),
                      std::make_move_iterator(rest.end()));
          return rows;
        }
      },
      anchor.value);
}

// Takes the newest replies up to the limit, then reverses them to ascending order; in a longer
// thread the oldest are the ones left out. The root is found by its sequence number within the
// channel.
Result<std::vector<Bytes>> thread_reply_rows(Connection& conn, const common::Uuid& channel,
                                             std::uint64_t root_seq, std::uint64_t limit) {
  auto st =
      TRY(conn.cached("SELECT data FROM messages WHERE channel = ?1 AND thread_root = ?2 ORDER BY "
                      "seq DESC LIMIT ?3"));
  TRY_VOID(st.bind_blob(1, id_bytes(channel)));
  TRY_VOID(st.bind_int(2, clamp_to_sql(root_seq)));
  TRY_VOID(st.bind_int(3, sql_limit(limit, DEFAULT_PAGE_LIMIT)));
  std::vector<Bytes> rows;
  TRY_VOID(collect(st, rows));
  std::reverse(rows.begin(), rows.end());
  return rows;
}

// Unlike the page queries, this does not filter on thread_root, so a thread reply can be the
// latest message.
Result<std::optional<Bytes>> latest_message_row(Connection& conn, const common::Uuid& channel) {
  auto st =
      TRY(conn.cached("SELECT data FROM messages WHERE channel = ?1 ORDER BY seq DESC LIMIT 1"));
  TRY_VOID(st.bind_blob(1, id_bytes(channel)));
  if (!TRY(st.step())) return std::optional<Bytes>{};
  return std::optional<Bytes>(TRY(st.column_blob(0)));
}

Result<std::vector<Bytes>> search_message_rows(Connection& conn, std::string_view text,
                                               std::uint64_t limit) {
  auto query = fts_query_from_text(text);
  // Text without a single word, such as only punctuation, finds nothing and never reaches MATCH.
  if (!query) return std::vector<Bytes>{};
  // Ordering by rowid puts the most recently inserted first; a message updated later keeps its rid
  // and so its place.
  auto st = TRY(
      conn.cached("SELECT m.data FROM fts JOIN messages m ON m.rid = fts.rowid WHERE fts MATCH ?1 "
                  "ORDER BY fts.rowid DESC LIMIT ?2"));
  TRY_VOID(st.bind_text(1, *query));
  TRY_VOID(st.bind_int(2, sql_limit(limit, DEFAULT_SEARCH_LIMIT)));
  std::vector<Bytes> rows;
  TRY_VOID(collect(st, rows));
  return rows;
}

}  // namespace tressavo::core::store
