/*
 * Reports the state of the search index and runs the full rebuild. Source counts are taken live
 * from the library tables, while the embedding size, rebuild time and duration come from the key
 * and value rows in rag_index_meta that the last rebuild wrote. Both public functions open the
 * store and end in read_status; asking for the status can itself start a rebuild when there are
 * sources but no vectors.
 */
#include "store/rag/status.h"

#include <sqlite3.h>

#include <charconv>
#include <chrono>

#include "store/detail/try.h"
#include "store/ids.h"
#include "store/rag/rebuild.h"

namespace zelto::store {
namespace {

// Meant for COUNT queries, which yield one row even on an empty table; that is why the step's "no
// row" answer is not looked at.
Result<std::uint64_t> count(Connection& db, std::string_view sql) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return static_cast<std::uint64_t>(st->column_int(0));
}

// The whole text must be a number: "384" gives 384, while "384ms", "-1", an empty text or a value
// beyond 64 bits gives no value.
std::optional<std::uint64_t> as_u64(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || p != text->data() + text->size()) return std::nullopt;
  return v;
}

// A missing key and a value that is not text both read as absent; only a failing query is an
// error.
Result<std::optional<std::string>> meta(Connection& db, std::string_view key) {
  auto st = db.prepare("SELECT value FROM rag_index_meta WHERE key = ?1");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, key));
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || st->column_type(0) != SQLITE_TEXT) return std::optional<std::string>();
  return std::optional<std::string>(st->column_text(0));
}

// Inserts the key or overwrites its value, so repeated rebuilds keep one row per key.
Status put_meta(Connection& db, std::string_view key, std::string_view value) {
  auto st = db.prepare(
      "INSERT INTO rag_index_meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET "
      "value = excluded.value");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, key));
  ZELTO_STORE_TRY(st->bind(2, value));
  return st->run();
}

Result<DesktopRagIndexStatus> read_status(Connection& db) {
  DesktopRagIndexStatus s;
  s.engine = "native-table";
  auto& b = s.sourceBreakdown;
  // Pairs a query with the field it fills. The slots point into `s`, so they must not outlive this
  // function's use of it.
  struct Count {
    std::uint64_t* slot;
    std::string_view sql;
  };
  const Count counts[] = {
      {&b.viewpoints, "SELECT COUNT(*) FROM viewpoints"},
      {&b.annotations, "SELECT COUNT(*) FROM annotations"},
      {&b.clips, "SELECT COUNT(*) FROM extension_clips"},
      {&b.papers, "SELECT COUNT(*) FROM papers"},
      {&b.books, "SELECT COUNT(*) FROM books"},
      {&b.articles,
       "SELECT (SELECT COUNT(*) FROM local_article_captures) + (SELECT COUNT(*) FROM "
       "workspace_files WHERE index_status <> 'deleted')"},
      {&s.vectorCount, "SELECT COUNT(*) FROM rag_embeddings"},
  };
  for (const auto& c : counts) {
    auto n = count(db, c.sql);
    if (!n) return std::unexpected(n.error());
    *c.slot = *n;
  }
  // The vector count shares the loop above but stays out of this sum. Two captured articles and
  // three workspace files not marked deleted make `articles` 5, and with four papers the total is
  // 9.
  s.sourceCount = b.viewpoints + b.annotations + b.clips + b.papers + b.books + b.articles;
  auto dim = meta(db, "embedding_dim");
  if (!dim) return std::unexpected(dim.error());
  auto d = as_u64(*dim);
  // A missing, unreadable or zero dimension falls back to 384.
  s.embeddingDim = d && *d > 0 ? *d : 384;
  auto duration = meta(db, "rebuild_duration_ms");
  if (!duration) return std::unexpected(duration.error());
  s.rebuildDurationMs = as_u64(*duration);
  auto indexed = meta(db, "indexed_at");
  if (!indexed) return std::unexpected(indexed.error());
  s.indexedAt = *indexed;
  return s;
}

}  // namespace

namespace {

// The full rebuild on an open connection, recorded in rag_index_meta; the tables and the
// record of them change together.
Result<DesktopRagIndexStatus> rebuild_on(Connection& db) {
  // The refill and its record commit or roll back as one. rebuild_search_index finds this
  // transaction open and joins it instead of starting its own.
  auto done = run_in_transaction(db, [&]() -> Status {
    // The steady clock ignores changes to the system time, so the duration cannot come out
    // negative.
    auto started = std::chrono::steady_clock::now();
    ZELTO_STORE_TRY(rebuild_search_index(db));
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // Read within the same transaction, so the counts recorded below match the rows just indexed.
    // The embedding dimension is written back as read: the earlier value, or the fallback if there
    // was none.
    auto status = read_status(db);
    if (!status) return std::unexpected(status.error());
    ZELTO_STORE_TRY(put_meta(db, "engine", "native-table"));
    ZELTO_STORE_TRY(put_meta(db, "source_count", std::to_string(status->sourceCount)));
    ZELTO_STORE_TRY(put_meta(db, "vector_count", std::to_string(status->vectorCount)));
    ZELTO_STORE_TRY(put_meta(db, "embedding_dim", std::to_string(status->embeddingDim)));
    ZELTO_STORE_TRY(put_meta(db, "rebuild_duration_ms", std::to_string(elapsed)));
    return put_meta(db, "indexed_at", now_rfc3339());
  });
  if (!done) return std::unexpected(done.error());
  // Read again after the commit, because `status` above was taken before the new duration and time
  // were stored.
  return read_status(db);
}

}  // namespace

Result<DesktopRagIndexStatus> rag_index_status(const std::string& path) {
  auto db = open_store(path, Access::Read);
  if (!db) return std::unexpected(db.error());
  auto status = read_status(*db);
  if (!status) return status;
  // Sources without any stored vector: the index was never built for them.
  if (status->sourceCount > 0 && status->vectorCount == 0) return rebuild_on(*db);
  return status;
}

// Rebuilds whatever the current state, unlike rag_index_status, which does so only when vectors
// are missing.
Result<DesktopRagIndexStatus> rebuild_rag_index(const std::string& path) {
  auto db = open_store(path);
  if (!db) return std::unexpected(db.error());
  return rebuild_on(*db);
}

}  // namespace zelto::store
