/*
 * Loads the stored vectors into parallel arrays and keeps the latest set for reuse across queries.
 * stored_vectors reuses it while path, generation and length agree, and otherwise loads afresh.
 * The lock guards only the shared pointer, so loads run outside it.
 */
#include "search/vector_cache.h"

#include <sqlite3.h>

#include <cmath>
#include <mutex>

#include "search/engine.h"
#include "search/hit_rows.h"
#include "search/index.h"

namespace zelto::search {
namespace {

std::mutex cache_lock;
std::shared_ptr<const StoredVectors> cached;  // one library: the desktop program has one

store::Result<std::shared_ptr<StoredVectors>> load(store::Connection& db, std::size_t dim) {
  auto out = std::make_shared<StoredVectors>();
  out->dim = dim;
  auto st = db.prepare("SELECT rowid, kind, entity_id, updated_at, vector_json FROM rag_embeddings");
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto raw = reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 4));
    std::string_view text =
        raw ? std::string_view(raw, static_cast<std::size_t>(sqlite3_column_bytes(st->raw(), 4))) : std::string_view();
    auto v = read_vector_json(text);
    if (!v) return std::unexpected(v.error());
    if (v->size() != dim) continue;
    // Everything appended from here on belongs to one row; a skipped row must add to none of the
    // arrays, or their indexes would drift apart.
    out->matrix.insert(out->matrix.end(), v->begin(), v->end());
    out->rowids.push_back(st->column_int(0));
    double sum = 0.0;
    for (float x : *v) sum += static_cast<double>(x) * x;
    out->norms.push_back(static_cast<float>(std::sqrt(sum)));
    out->keys.push_back(st->column_text(1) + ":" + st->column_text(2));
    out->updated.push_back(st->column_text(3));
  }
  return out;
}

}  // namespace

store::Result<std::shared_ptr<const StoredVectors>> stored_vectors(store::Connection& db, std::size_t dim) {
  auto before = get_rag_index_meta(db, kGenerationKey);
  if (!before) return std::unexpected(before.error());
  const char* file = sqlite3_db_filename(db.raw(), "main");
  const std::string path = file ? file : "";
  // Without a generation key or a file path, as for an in-memory database, nothing identifies the
  // set, so it is loaded each time.
  if (*before && !path.empty()) {
    std::lock_guard lock(cache_lock);
    if (cached && cached->path == path && cached->generation == **before && cached->dim == dim) return cached;
  }
  auto loaded = load(db, dim);
  if (!loaded) return std::unexpected(loaded.error());
  auto after = get_rag_index_meta(db, kGenerationKey);
  if (!after) return std::unexpected(after.error());
  (*loaded)->path = path;
  // Kept only if no rebuild changed the key during the load; the caller gets the set either way.
  // Replacing the cached pointer leaves earlier callers' sets alive.
  if (*before && *after == *before && !path.empty()) {
    (*loaded)->generation = **before;
    std::lock_guard lock(cache_lock);
    cached = *loaded;
  }
  return std::shared_ptr<const StoredVectors>(std::move(*loaded));
}

}  // namespace zelto::search
