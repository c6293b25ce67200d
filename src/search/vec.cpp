/*
 * Finds and loads the sqlite-vec extension, fills its table from the stored JSON vectors and
 * answers nearest-neighbour queries from it. load_sqlite_vec has to succeed on a connection first;
 * the table functions begin with ensure_rag_vec_table and report "not available" without it.
 * sync_rag_vec_table copies the vectors over under the same row ids, which search_rag_vec uses to
 * read the full hits back.
 */
#include "search/vec.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "base/data_dir.h"
#include "base/env.h"
#include "search/engine.h"
#include "search/hit_rows.h"

namespace zelto::search {
namespace fs = std::filesystem;
namespace {

// Tried folder by folder, then by name, then by suffix: 6 folders, 3 names and 5 suffixes make 90
// paths. The empty folder is the data folder itself, the empty suffix a file without an extension.
constexpr std::string_view kBaseNames[] = {"sqlite-vec", "sqlite_vec", "vec0"};
constexpr std::string_view kSuffixes[] = {"", ".dylib", ".so", ".dll", ".bundle"};
constexpr std::string_view kDataFolders[] = {"",       "bin",       "extensions",
                                             "sqlite", "resources", "resources/sqlite-extensions"};

// The overload with an error code answers false for an unreadable path, where the other one would
// throw and end the search.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void add_unique(std::vector<std::string>& list, const fs::path& p) {
  // A relative path would be looked up from the working folder; only absolute ones are tried.
  if (!p.is_absolute()) return;
  // Normalised before the comparison, so "/x/./vec0" and "/x/vec0" count as one candidate.
  std::string s = p.lexically_normal().string();
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
}

// Modules belong to a connection, so the answer holds for this one only. A failing query counts as
// not loaded.
bool module_loaded(Connection& db) {
  auto st = db.prepare("SELECT 1 FROM pragma_module_list WHERE name = 'vec0'");
  if (!st) return false;
  auto row = st->step();
  return row && *row;
}

bool load_extension(Connection& db, const std::string& path) {
  sqlite3* raw = db.raw();
  int was = 0;
  // This switch opens loading for the C function alone; the SQL function load_extension() stays
  // off. It is turned off again below whether or not the load worked.
  if (sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, &was) != SQLITE_OK) return false;
  char* err = nullptr;
  int rc = sqlite3_load_extension(raw, path.c_str(), nullptr, &err);
  sqlite3_free(err);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  return rc == SQLITE_OK;
}

}  // namespace

std::vector<std::string> sqlite_vec_candidates(const LocalModelPaths& configured) {
  std::vector<std::string> out;
  if (configured.sqlite_vec_path) add_unique(out, *configured.sqlite_vec_path);
  for (auto name : {"ZELTO_SQLITE_VEC_PATH", "SQLITE_VEC_PATH"})
    if (auto v = base::env_string(name)) add_unique(out, *v);
  if (auto dir = base::data_dir()) {
    for (auto folder : kDataFolders)
      for (auto base_name : kBaseNames)
        for (auto suffix : kSuffixes) add_unique(out, *dir / folder / (std::string(base_name) + std::string(suffix)));
  }
  return out;
}

std::optional<std::string> find_sqlite_vec_extension(const LocalModelPaths& configured) {
  for (const auto& c : sqlite_vec_candidates(configured))
    if (is_regular(c)) return c;
  return std::nullopt;
}

// A candidate that exists but does not load is passed over and the next one is tried.
bool load_sqlite_vec(Connection& db, const LocalModelPaths& configured) {
  if (module_loaded(db)) return true;
  for (const auto& c : sqlite_vec_candidates(configured))
    if (is_regular(c) && load_extension(db, c)) {
      // The vector table's scan reads every stored vector through the page cache; mapping the
      // file instead about halves a query's cost. A refusal only leaves the slower reads.
      (void)db.exec("PRAGMA mmap_size = 1073741824");
      return true;
    }
  return false;
}

// An existing table whose definition lacks "float[384]" is dropped and created anew, which leaves
// it empty until the next sync_rag_vec_table. A matching table is kept with its rows, since the
// creation statement has IF NOT EXISTS.
Result<bool> ensure_rag_vec_table(Connection& db) {
  if (!module_loaded(db)) return false;
  auto st = db.prepare("SELECT sql FROM sqlite_master WHERE name = 'rag_embeddings_vec'");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (*row && st->column_type(0) != SQLITE_NULL && st->column_text(0).find("float[384]") == std::string::npos) {
    // Ends the SELECT before the DROP; SQLite refuses to drop a table while a statement is still
    // reading in the same connection.
    st = Result<store::Statement>();
    if (auto dropped = db.exec("DROP TABLE IF EXISTS rag_embeddings_vec"); !dropped)
      return std::unexpected(dropped.error());
  }
  // A failed creation is reported as "not available", not as an error.
  return db.exec(kVecTableSql).has_value();
}

Result<bool> sync_rag_vec_table(Connection& db) {
  auto ready = ensure_rag_vec_table(db);
  if (!ready || !*ready) return ready;
  if (auto cleared = db.exec("DELETE FROM rag_embeddings_vec"); !cleared) return std::unexpected(cleared.error());
  auto rows = db.prepare("SELECT rowid, vector_json FROM rag_embeddings ORDER BY rowid");
  if (!rows) return std::unexpected(rows.error());
  auto insert = db.prepare("INSERT INTO rag_embeddings_vec (rowid, embedding) VALUES (?1, ?2)");
  if (!insert) return std::unexpected(insert.error());
  for (;;) {
    auto row = rows->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto v = read_vector_json(rows->column_text(1));
    // A vector the table cannot hold (another length) or an all-zero one stays out; the scan
    // skips both as well.
    if (!v || v->size() != kEmbeddingDim || is_zero_vector(v->data(), v->size())) continue;
    // SQLite takes new bindings only on a statement that has been reset after its last run.
    insert->reset();
    if (auto b = insert->bind(1, rows->column_int(0)); !b) return std::unexpected(b.error());
    // Bound as raw floats, 1536 bytes for 384 of them. SQLite must take its own copy, because v
    // ends with this pass of the loop.
    if (sqlite3_bind_blob(insert->raw(), 2, v->data(), static_cast<int>(v->size() * sizeof(float)), SQLITE_TRANSIENT) !=
        SQLITE_OK)
      return std::unexpected(db.last_error());
    if (auto r = insert->run(); !r) return std::unexpected(r.error());
  }
  return true;
}

// An empty optional means the extension is not available; 0 means the table is there but holds no
// rows.
Result<std::optional<std::uint64_t>> count_rag_vec_rows(Connection& db) {
  auto ready = ensure_rag_vec_table(db);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return std::optional<std::uint64_t>();
  auto st = db.prepare("SELECT COUNT(*) FROM rag_embeddings_vec");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(0, st->column_int(0))));
}

Result<std::optional<std::vector<Hit>>> search_rag_vec(Connection& db, const std::string& query, std::uint64_t limit,
                                                       const LocalModelPaths& configured) {
  auto ready = ensure_rag_vec_table(db);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return std::optional<std::vector<Hit>>();
  auto vectors = embed_text_batch({query}, configured);
  Embedding q = vectors.empty() ? Embedding{} : vectors[0];
  std::vector<Hit> hits;
  // An all-zero query has no direction to compare, so the answer is an empty list, distinct from
  // the empty optional of a missing extension.
  if (is_zero_vector(q.data(), q.size())) return std::optional<std::vector<Hit>>(std::move(hits));
  auto st = db.prepare("SELECT rowid, distance FROM rag_embeddings_vec WHERE embedding MATCH ?1 AND k = ?2");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, vector_json(q.data(), q.size())); !b) return std::unexpected(b.error());
  // At least 4 neighbours are asked for, so a limit of 1 can still bring back 4 hits.
  if (auto b = st->bind(2, static_cast<std::int64_t>(std::max<std::uint64_t>(limit, 4))); !b)
    return std::unexpected(b.error());
  EmbeddingRowReader reader(db);
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    double distance = st->column_double(1);
    Hit hit;
    auto found = reader.read(st->column_int(0), hit);
    if (!found) return std::unexpected(found.error());
    // A neighbour the reader does not find is left out, so fewer than k hits may come back.
    if (!*found) continue;
    // Maps distance to a score from 800 to 1200: 0 gives 1200, 0.25 gives 1100, and 1 or more
    // gives 800.
    hit.score = 800.0 + 400.0 * std::max(0.0, 1.0 - distance);
    hits.push_back(std::move(hit));
  }
  return std::optional<std::vector<Hit>>(std::move(hits));
}

}  // namespace zelto::search
