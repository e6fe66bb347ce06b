// The typed store operations: write batches, the reads that decode rows, prune and retention.
#include <algorithm>

#include "tressavo/common/log.hpp"
#include "tressavo/common/markdown.hpp"
#include "tressavo/core/store/message_rows.hpp"
#include "tressavo/core/store/row_codec.hpp"
#include "tressavo/core/store/search_terms.hpp"
#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::store {

namespace {

// Cached copies of server data (messages, channels, users) that fail to decode are skipped
// with a warning: one bad row must not make the whole account unreadable, and the server can
// send the record again. Outbox and meta rows are never skipped.
template <class T>
std::optional<T> decode_cache_row(std::span<const std::uint8_t> bytes, std::string_view table) {
  auto r = decode_row_blob<T>(bytes);
  if (r) return std::move(*r);
  common::log_warn("unreadable store row skipped",
                   {{"table", std::string(table)}, {"reason", r.error().text()}});
  return std::nullopt;
}

// Unreadable rows shorten the result and the rest keep their order: three rows with a bad second
// one give the first and the third.
template <class T>
std::vector<T> decode_cache_rows(const std::vector<Bytes>& rows, std::string_view table) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const auto& b : rows) {
    if (auto v = decode_cache_row<T>(b, table)) out.push_back(std::move(*v));
  }
  return out;
}

// The bytes are copied out, so callers can decode them after the connection is released. Column 0
// must be a BLOB in every row; one of another type fails the whole read.
Result<std::vector<Bytes>> blob_column(Connection& conn, std::string_view sql) {
  auto st = TRY(conn.cached(sql));
  std::vector<Bytes> rows;
  while (TRY(st.step())) rows.push_back(TRY(st.column_blob(0)));
  return rows;
}

MessageRowKey key_of(const model::Message& m) {
  return {m.channel, m.seq, m.thread_root_seq, m.created_at};
}

// ---- The message writes that change one stored message ----

void apply_reaction(model::Message& m, const StoreWrite::React& w) {
  // The count and the user list can differ: the list stops growing at REACTION_USERS_KEPT, while
  // the count goes on. The steps below must keep the count at or above the list's length.
  auto entry = std::find_if(m.reactions.begin(), m.reactions.end(),
                            [&](const model::ReactionSummary& r) { return r.emoji == w.emoji; });
  if (w.add) {
    if (entry == m.reactions.end()) {
      m.reactions.push_back(model::ReactionSummary{w.emoji, 1, {w.user}});
      return;
    }
    // A listed user is not counted twice, so a repeated add changes nothing.
    if (std::find(entry->users.begin(), entry->users.end(), w.user) != entry->users.end()) return;
    ++entry->count;
    if (entry->users.size() < REACTION_USERS_KEPT) entry->users.push_back(w.user);
    return;
  }
  if (entry == m.reactions.end()) return;
  auto listed = std::find(entry->users.begin(), entry->users.end(), w.user);
  bool is_listed = listed != entry->users.end();
  // When everyone counted is also listed, an unlisted user has nothing to remove. With a count of
  // 2 and 2 listed, a stranger's removal is ignored; with a count of 3 and 2 listed, the user may
  // be the unlisted one, so the count falls to 2.
  if (!is_listed && entry->users.size() >= entry->count) return;
  if (is_listed) entry->users.erase(listed);
  // The old count is kept because 1 and 0 both end at zero and drop the entry; the check on the
  // next line stops the unsigned count from wrapping.
  std::uint32_t before = entry->count;
  if (entry->count > 0) --entry->count;
  if (before <= 1) m.reactions.erase(entry);
}

// Runs `change` on the stored message; a message that is not stored (or whose row does not
// decode) is left alone. `change` returns whether the row is rewritten and the new body to
// index, if any.
struct MessageChange {
  // The default rewrites the row and leaves the index as it is, which suits changes that do not
  // touch the text.
  bool rewrite = true;
  // Nullopt and an empty string differ: nullopt leaves the index alone, while an empty string
  // takes the message's text out of it.
  std::optional<std::string> reindex_body;
};

// Loads, changes and stores the whole message, so all of it must run within one write; a change
// made by someone else in between would be overwritten.
template <class F>
Result<void> change_message(Connection& conn, const Uuid& channel, std::uint64_t seq, F&& change) {
  auto row = TRY(load_message_row(conn, channel, seq));
  if (!row) return {};
  auto& [rid, message] = *row;
  MessageChange c = change(message);
  if (c.rewrite) TRY_VOID(rewrite_message_row(conn, rid, message));
  if (c.reindex_body) TRY_VOID(reindex_message(conn, rid, *c.reindex_body));
  return {};
}

// Stops at the first failure. Statements that already ran are undone only if the caller's
// transaction rolls back.
Result<void> run_each(Connection& conn, std::initializer_list<std::string_view> statements) {
  for (auto sql : statements) {
    auto st = TRY(conn.prepare(sql));
    TRY_VOID(st.run());
  }
  return {};
}

// std::visit picks the overload for the kind of write, so a new StoreWrite alternative does not
// compile until it has one here. No overload begins or commits a transaction; that is left to the
// caller.
struct ApplyWrite {
  Connection& conn;

  Result<void> operator()(const StoreWrite::Wipe&) {
    // The index table is rebuilt empty after its rows go, so no old segment keeps their words;
    // secure_delete (set on the writer) zeroes the freed pages.
    return run_each(conn, {"DELETE FROM fts", "INSERT INTO fts (fts) VALUES ('rebuild')",
                           "DELETE FROM messages", "DELETE FROM channels", "DELETE FROM users",
                           "DELETE FROM images", "DELETE FROM outbox", "DELETE FROM meta"});
  }
  // Messages, channels, the outbox and the account meta stay, unlike in a wipe.
  Result<void> operator()(const StoreWrite::ClearCaches&) {
    return run_each(conn, {"DELETE FROM users", "DELETE FROM images"});
  }
  Result<void> operator()(const StoreWrite::PutMessage& w) {
    auto data = TRY(encode_row_blob(w.message));
    // The row goes first because the index entry is tied to the row id returned here. A message
    // that arrives already deleted is indexed with empty text, even if it still carries a body.
    auto rid = TRY(upsert_message_row(conn, key_of(w.message), data));
    return reindex_message(
        conn, rid, w.message.deleted_at ? std::string_view() : std::string_view(w.message.body));
  }
  Result<void> operator()(const StoreWrite::ThreadReply& w) {
    return change_message(conn, w.channel, w.seq, [&](model::Message& m) {
      // Only a reply newer than the last one counts, so a repeated event is not added twice: with
      // the last reply at 10, one at 10 or 8 is ignored and one at 11 raises the count by one.
      if (m.last_reply_at && w.at <= *m.last_reply_at) return MessageChange{false, std::nullopt};
      m.reply_count = m.reply_count.value_or(0) + 1;
      m.last_reply_at = w.at;
      return MessageChange{};
    });
  }
  Result<void> operator()(const StoreWrite::EditMessage& w) {
    return change_message(conn, w.channel, w.seq, [&](model::Message& m) {
      // A deleted message stays deleted: an edit that arrives late must not bring its text
      // back or make it searchable again.
      if (m.deleted_at) return MessageChange{false, std::nullopt};
      m.body = w.body;
      m.attachments = w.attachments;
      m.edited_at = w.edited_at;
      return MessageChange{true, m.body};
    });
  }
  Result<void> operator()(const StoreWrite::DeleteMessage& w) {
    // The row remains as a marker with its text, attachments and reactions emptied, and deleted_at
    // is what later makes EditMessage refuse it. The empty string takes the old words out of the
    // index.
    return change_message(conn, w.channel, w.seq, [&](model::Message& m) {
      m.body.clear();
      m.attachments.clear();
      m.reactions.clear();
      m.deleted_at = w.deleted_at;
      return MessageChange{true, std::string()};
    });
  }
  Result<void> operator()(const StoreWrite::React& w) {
    return change_message(conn, w.channel, w.seq, [&](model::Message& m) {
      apply_reaction(m, w);
      return MessageChange{};
    });
  }
  Result<void> operator()(const StoreWrite::SetPinned& w) {
    return change_message(conn, w.channel, w.seq, [&](model::Message& m) {
      m.pinned = w.pinned;
      return MessageChange{};
    });
  }
  Result<void> operator()(const StoreWrite::PutChannel& w) {
    auto data = TRY(encode_row_blob(w.record));
    auto st = TRY(conn.cached("INSERT OR REPLACE INTO channels (id, data) VALUES (?1, ?2)"));
    TRY_VOID(st.bind_blob(1, id_bytes(w.record.id)));
    TRY_VOID(st.bind_blob(2, data));
    return st.run();
  }
  Result<void> operator()(const StoreWrite::DeleteChannel& w) {
    return delete_channel_rows(conn, w.id);
  }
  Result<void> operator()(const StoreWrite::PutMeta& w) {
    auto data = TRY(encode_row_blob(w.meta));
    // The key is fixed, so the table holds one account record and each write replaces it.
    auto st = TRY(conn.cached("INSERT OR REPLACE INTO meta (k, v) VALUES ('account', ?1)"));
    TRY_VOID(st.bind_blob(1, data));
    return st.run();
  }
  Result<void> operator()(const StoreWrite::PutUsers& w) {
    if (w.users.empty()) return {};
    auto st = TRY(conn.cached(
        "INSERT OR REPLACE INTO users (id, name, email, data) VALUES (?1, ?2, ?3, ?4)"));
    for (const auto& u : w.users) {
      auto data = TRY(encode_row_blob(u));
      TRY_VOID(st.bind_blob(1, id_bytes(u.id)));
      // Name and email are stored beside the blob because search_users matches and sorts on these
      // columns in SQL.
      TRY_VOID(st.bind_text(2, u.display_name));
      TRY_VOID(st.bind_text(3, u.email));
      TRY_VOID(st.bind_blob(4, data));
      TRY_VOID(st.run());
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so without
      // this the second user would fail.
      st.reset();
    }
    return {};
  }
  Result<void> operator()(const StoreWrite::PutOutbox& w) {
    auto data = TRY(encode_row_blob(w.row));
    // Updates in place and does not use INSERT OR REPLACE, which would delete the row and give it
    // a new ord. A queued row with ord 3 thus keeps its place ahead of ord 7 when its data
    // changes.
    auto st =
        TRY(conn.cached("INSERT INTO outbox (id, data) VALUES (?1, ?2) ON CONFLICT (id) DO UPDATE "
                        "SET data = excluded.data"));
    TRY_VOID(st.bind_blob(1, id_bytes(w.row.id)));
    TRY_VOID(st.bind_blob(2, data));
    return st.run();
  }
  // Deleting an id that is not there is no error, so the call can be repeated.
  Result<void> operator()(const StoreWrite::DeleteOutbox& w) {
    auto st = TRY(conn.cached("DELETE FROM outbox WHERE id = ?1"));
    TRY_VOID(st.bind_blob(1, id_bytes(w.id)));
    return st.run();
  }
};

}  // namespace

// ---- One connection ----

Result<std::optional<std::pair<std::int64_t, model::Message>>> load_message_row(Connection& conn,
                                                                                const Uuid& channel,
                                                                                std::uint64_t seq) {
  using Out = std::optional<std::pair<std::int64_t, model::Message>>;
  auto row = TRY(load_message_row_raw(conn, channel, seq));
  if (!row) return Out{};
  auto m = decode_cache_row<model::Message>(row->data, "messages");
  // An unreadable row looks like a missing one to the caller, so edits and reactions to it do
  // nothing until the whole message is stored again.
  if (!m) return Out{};
  return Out(std::pair<std::int64_t, model::Message>{row->rid, std::move(*m)});
}

// Does not touch the search index; when the body changes, reindex_message has to be called as
// well.
Result<void> rewrite_message_row(Connection& conn, std::int64_t rid,
                                 const model::Message& message) {
  auto data = TRY(encode_row_blob(message));
  return rewrite_message_data(conn, rid, data);
}

Result<void> reindex_message(Connection& conn, std::int64_t rid, std::string_view body) {
  // An empty body skips the parser and passes nullopt, which stands for no text to index.
  if (body.empty()) return write_index_text(conn, rid, std::nullopt);
  // The index gets the plain text of the message and not its Markdown source.
  auto doc = common::markdown::parse_markdown(body);
  std::string text = common::markdown::markdown_plain_text(doc);
  return write_index_text(conn, rid, std::string_view(text));
}

Result<void> store_apply_write(Connection& conn, const StoreWrite& write) {
  return std::visit(ApplyWrite{conn}, write.value);
}

// ---- SqliteStore ----

Result<AccountMeta> SqliteStore::load_meta() {
  auto bytes = TRY(read([](Connection& c) -> Result<std::optional<Bytes>> {
    auto st = TRY(c.cached("SELECT v FROM meta WHERE k = 'account'"));
    if (!TRY(st.step())) return std::optional<Bytes>{};
    return std::optional<Bytes>(TRY(st.column_blob(0)));
  }));
  // No row yet means default values, but a row that does not decode is returned as an error, so
  // damaged account data is not mistaken for a new account.
  if (!bytes) return AccountMeta{};
  return decode_row_blob<AccountMeta>(*bytes);
}

Result<std::vector<ChannelRecord>> SqliteStore::channels() {
  auto rows = TRY(read([](Connection& c) { return blob_column(c, "SELECT data FROM channels"); }));
  return decode_cache_rows<ChannelRecord>(rows, "channels");
}

// An empty answer means either that the channel is not stored or that its row could not be
// decoded; only the second case logs a warning.
Result<std::optional<ChannelRecord>> SqliteStore::channel(const Uuid& id) {
  auto bytes = TRY(read([&](Connection& c) -> Result<std::optional<Bytes>> {
    auto st = TRY(c.cached("SELECT data FROM channels WHERE id = ?1"));
    TRY_VOID(st.bind_blob(1, id_bytes(id)));
    if (!TRY(st.step())) return std::optional<Bytes>{};
    return std::optional<Bytes>(TRY(st.column_blob(0)));
  }));
  if (!bytes) return std::optional<ChannelRecord>{};
  return decode_cache_row<ChannelRecord>(*bytes, "channels");
}

Result<void> SqliteStore::write_batch(std::span<const StoreWrite> writes) {
  if (writes.empty()) return {};
  bool wiped = false;
  // The whole batch goes through a single write and stops at the first operation that fails.
  TRY_VOID(write([&](Connection& c) -> Result<void> {
    for (const auto& w : writes) {
      TRY_VOID(store_apply_write(c, w));
      wiped = wiped || std::holds_alternative<StoreWrite::Wipe>(w.value);
    }
    return {};
  }));
  // Runs after write has returned, because truncate_wal takes the writer's mutex itself and a
  // checkpoint cannot run inside a write transaction. Until then the log may still hold pages with
  // wiped data. A failed truncation is only logged, so the batch still succeeds.
  if (wiped) truncate_wal();
  return {};
}

Result<std::vector<model::User>> SqliteStore::users(std::span<const Uuid> ids) {
  return read([&](Connection& c) -> Result<std::vector<model::User>> {
    // All the ids from one state of the file, and one read lock for them.
    auto snapshot = TRY(Transaction::begin_read(c));
    std::vector<model::User> out;
    out.reserve(ids.size());
    // Declared after the snapshot, so it is destroyed and reset before the snapshot rolls back.
    auto st = TRY(c.cached("SELECT data FROM users WHERE id = ?1"));
    // Users come back in the order of ids, but unknown or unreadable ones are left out and a
    // repeated id gives its user twice. Callers must therefore match by id and not by position.
    for (const auto& id : ids) {
      TRY_VOID(st.bind_blob(1, id_bytes(id)));
      bool row = TRY(st.step());
      if (row) {
        auto bytes = TRY(st.column_blob(0));
        if (auto u = decode_cache_row<model::User>(bytes, "users")) out.push_back(std::move(*u));
      }
      st.reset();
    }
    return out;
  });
}

Result<std::vector<model::User>> SqliteStore::search_users(std::string_view query,
                                                           std::uint64_t limit) {
  std::string cleaned = clean_user_query(query);
  // Cleaning removes % and _, which LIKE reads as wildcards. A query of only such characters, for
  // example %_, becomes empty and finds nobody instead of everybody.
  if (cleaned.empty()) return std::vector<model::User>{};
  auto rows = TRY(read([&](Connection& c) -> Result<std::vector<Bytes>> {
    // The text must start the name, a later word of the name or the email: for Ann Lee, An matches
    // by the first pattern and Le by the second, but nn by neither.
    auto st =
        TRY(c.cached("SELECT data FROM users WHERE name LIKE ?1 || '%' OR name LIKE '% ' || ?1 || "
                     "'%' OR email LIKE ?1 || '%' "
                     "ORDER BY name LIMIT ?2"));
    TRY_VOID(st.bind_text(1, cleaned));
    TRY_VOID(st.bind_int(2, sql_limit(limit, DEFAULT_SEARCH_LIMIT)));
    std::vector<Bytes> out;
    while (TRY(st.step())) out.push_back(TRY(st.column_blob(0)));
    return out;
  }));
  return decode_cache_rows<model::User>(rows, "users");
}

Result<std::optional<model::Message>> SqliteStore::message(const Uuid& channel, std::uint64_t seq) {
  auto row = TRY(read([&](Connection& c) { return load_message_row(c, channel, seq); }));
  if (!row) return std::optional<model::Message>{};
  return std::optional<model::Message>(std::move(row->second));
}

// Unreadable rows are dropped after the rows were fetched, so a page shorter than the limit does
// not prove that the end was reached.
Result<std::vector<model::Message>> SqliteStore::message_page(const Uuid& channel,
                                                              const PageAnchor& anchor,
                                                              std::uint64_t limit) {
  auto rows =
      TRY(read([&](Connection& c) { return message_page_rows(c, channel, anchor, limit); }));
  return decode_cache_rows<model::Message>(rows, "messages");
}

Result<std::vector<model::Message>> SqliteStore::thread_replies(const Uuid& channel,
                                                                std::uint64_t root_seq,
                                                                std::uint64_t limit) {
  auto rows =
      TRY(read([&](Connection& c) { return thread_reply_rows(c, channel, root_seq, limit); }));
  return decode_cache_rows<model::Message>(rows, "messages");
}

// Only the newest row is tried; if it does not decode, the answer is empty and no older message
// takes its place.
Result<std::optional<model::Message>> SqliteStore::latest_message(const Uuid& channel) {
  auto row = TRY(read([&](Connection& c) { return latest_message_row(c, channel); }));
  if (!row) return std::optional<model::Message>{};
  return decode_cache_row<model::Message>(*row, "messages");
}

Result<std::vector<model::Message>> SqliteStore::search_messages(std::string_view query,
                                                                 std::uint64_t limit) {
  // Serves only as a test here, as the original query is what gets passed on. A query without a
  // word, such as ?!, returns early without using a connection.
  if (!fts_query_from_text(query)) return std::vector<model::Message>{};
  auto rows = TRY(read([&](Connection& c) { return search_message_rows(c, query, limit); }));
  return decode_cache_rows<model::Message>(rows, "messages");
}

Result<std::vector<OutboxRow>> SqliteStore::outbox() {
  auto rows = TRY(read([](Connection& c) -> Result<std::vector<std::pair<std::int64_t, Bytes>>> {
    auto st = TRY(c.cached("SELECT ord, data FROM outbox ORDER BY ord"));
    std::vector<std::pair<std::int64_t, Bytes>> out;
    while (TRY(st.step())) out.emplace_back(st.column_int(0), TRY(st.column_blob(1)));
    return out;
  }));
  std::vector<OutboxRow> out;
  out.reserve(rows.size());
  for (auto& [ord, bytes] : rows) {
    // One row that does not decode fails the whole call, so a queued entry is not lost from view
    // without notice.
    auto row = TRY(decode_row_blob<OutboxRow>(bytes));
    // The database assigns ord on insert, so the column replaces whatever order the blob carries.
    row.order = ord;
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::uint64_t> SqliteStore::prune(Timestamp acked_before, Timestamp messages_before) {
  // The reader lock is released before the writer lock is taken: the in-memory store has one
  // lock for both.
  auto entries = TRY(outbox());
  std::vector<Uuid> acked;
  for (const auto& e : entries) {
    // An acked entry without a time counts as old. With acked_before at 100, entries acked at 99
    // or with no time go, one acked at 100 stays, and entries in other states are kept whatever
    // their age.
    if (e.status == OutboxStatus::Acked && (!e.acked_at || *e.acked_at < acked_before))
      acked.push_back(e.id);
  }
  return write([&](Connection& c) -> Result<std::uint64_t> {
    // The ids were collected before this write began; one that has gone since then matches no row
    // and does no harm.
    for (const auto& id : acked) TRY_VOID(store_apply_write(c, StoreWrite::DeleteOutbox{id}));
    // The result counts the deleted messages only, not the outbox entries removed above.
    return delete_messages_before(c, messages_before);
  });
}

}  // namespace tressavo::core::store
