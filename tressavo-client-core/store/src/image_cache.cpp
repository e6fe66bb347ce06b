/*
 * Keeps downloaded images in one table, bounded by the total size of their data. Storing an image
 * stamps it with the given time and then evicts the entries with the oldest stamps until the total
 * fits. Reading does not renew the stamp, so age counts from the last store.
 */
#include "tressavo/core/store/image_cache.hpp"

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"

namespace tressavo::core::store {

Result<std::optional<CachedImage>> read_image(Connection& conn, std::string_view key) {
  auto st = TRY(conn.cached("SELECT mime, data FROM images WHERE k = ?1"));
  TRY_VOID(st.bind_text(1, key));
  if (!TRY(st.step())) return std::optional<CachedImage>{};
  auto mime = st.column_text(0);
  auto data = st.column_blob(1);
  if (!mime || !data) {
    // A cache entry is only a copy: a bad one is a miss, and the next download replaces it.
    common::log_warn("cached image unreadable",
                     {{"reason", (!mime ? mime.error() : data.error()).text()}});
    return std::optional<CachedImage>{};
  }
  return std::optional<CachedImage>(CachedImage{std::move(*mime), std::move(*data)});
}

Result<void> store_image(Connection& conn, std::string_view key, std::string_view mime,
                         std::span<const std::uint8_t> data, std::uint64_t cap,
                         common::Timestamp now) {
  {
    auto st = TRY(conn.cached(
        "INSERT OR REPLACE INTO images (k, mime, data, used_at) VALUES (?1, ?2, ?3, ?4)"));
    TRY_VOID(st.bind_text(1, key));
    TRY_VOID(st.bind_text(2, mime));
    TRY_VOID(st.bind_blob(3, data));
    TRY_VOID(st.bind_int(4, now.micros));
    TRY_VOID(st.run());
  }
  const std::int64_t limit = clamp_to_sql(cap);
  // Each pass measures again and drops one entry. With a cap of 100 and 60 stored, adding 70 gives
  // 130, so the older entries go until at most 100 is left.
  while (true) {
    std::int64_t size = 0;
    {
      auto st = TRY(conn.prepare("SELECT COALESCE(SUM(LENGTH(data)), 0) FROM images"));
      if (TRY(st.step())) size = st.column_int(0);
    }
    if (size <= limit) return {};
    // The key just written is exempt, so a new image never evicts itself.
    auto del =
        TRY(conn.prepare("DELETE FROM images WHERE k = (SELECT k FROM images WHERE k != ?1 ORDER "
                         "BY used_at LIMIT 1)"));
    TRY_VOID(del.bind_text(1, key));
    TRY_VOID(del.run());
    // Nothing was left to evict: an image larger than the cap stays as the sole entry, and without
    // this exit the loop would not end.
    if (conn.changes() == 0) return {};
  }
}

Result<void> delete_pictures_before(Connection& conn, common::Timestamp cutoff) {
  auto st = TRY(conn.prepare("DELETE FROM images WHERE k LIKE 'picture:%' AND used_at < ?1"));
  TRY_VOID(st.bind_int(1, cutoff.micros));
  return st.run();
}

}  // namespace tressavo::core::store
