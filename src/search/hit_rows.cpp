/*
 * Loads one stored hit by rowid and turns its columns into a record. Columns that must have a
 * value go through required_text, which makes NULL an error naming the column, while the others
 * become empty optionals. The reader keeps its statement between calls, so reading many hits
 * prepares the SQL once.
 */
#include "search/hit_rows.h"

#include <sqlite3.h>

namespace zelto::search {

store::Result<std::string> required_text(const store::Statement& st, int i) {
  if (st.column_type(i) == SQLITE_NULL)
    return std::unexpected("Invalid column type Null at index: " + std::to_string(i) + ", name: " + st.column_name(i));
  return st.column_text(i);
}

std::optional<std::string> optional_text(const store::Statement& st, int i) {
  if (st.column_type(i) == SQLITE_NULL) return std::nullopt;
  return st.column_text(i);
}

// False means that no row has this rowid, and the hit is then left untouched. After an error it
// may be partly filled.
store::Result<bool> EmbeddingRowReader::read(std::int64_t rowid, store::DesktopLocalRagHitRecord& hit) {
  if (!st_) {
    auto st = db_.prepare(
        "SELECT kind, entity_id, title, citation, source_type, source_id, target_id, block_id, snippet, updated_at "
        "FROM rag_embeddings WHERE rowid = ?1");
    if (!st) return std::unexpected(st.error());
    st_.emplace(std::move(*st));
  }
  // The previous read stopped on its row without finishing the statement, and SQLite rejects
  // bindings until it is reset.
  st_->reset();
  if (auto b = st_->bind(1, rowid); !b) return std::unexpected(b.error());
  auto row = st_->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  // Clears what an earlier read left when the caller reuses the same record.
  hit = {};
  // The order must match the first four columns of the SELECT; entity_id goes into hit.id.
  std::string* required[] = {&hit.kind, &hit.id, &hit.title, &hit.citation};
  for (int i = 0; i < 4; ++i) {
    auto t = required_text(*st_, i);
    if (!t) return std::unexpected(t.error());
    *required[i] = std::move(*t);
  }
  hit.sourceType = optional_text(*st_, 4);
  hit.sourceId = optional_text(*st_, 5);
  hit.targetId = optional_text(*st_, 6);
  hit.blockId = optional_text(*st_, 7);
  auto snippet = required_text(*st_, 8);
  if (!snippet) return std::unexpected(snippet.error());
  hit.snippet = std::move(*snippet);
  auto updated = required_text(*st_, 9);
  if (!updated) return std::unexpected(updated.error());
  hit.updatedAt = std::move(*updated);
  return true;
}

}  // namespace zelto::search
