/*
 * Copies library rows into their full-text tables with INSERT ... SELECT statements, so the text
 * is assembled inside SQLite. The statements are built from one table of descriptions, used alike
 * for a single record, one kind or the full rebuild. Single-record and one-kind updates also
 * advance the revision counter, while the full rebuild leaves it alone. The hook at the end is a
 * separate step that callers run after their commit.
 */
#include "store/rag/rebuild.h"

#include <array>
#include <atomic>
#include <charconv>
#include <string>

#include "store/detail/try.h"

namespace zelto::store {
namespace {

// One full-text table: its columns, and the SELECT list over its source table that fills them.
// The index row's id is the source row's, which lets one record's row be found and replaced.
struct IndexedTable {
  std::string_view fts, columns, select, source;
};

// Entries stand in the order of IndexedKind, because table_of uses the enum value as the index:
// Book is 4, the fifth entry. `columns` and `select` pair up by position. The coalesce calls are
// needed since joining NULL with || gives NULL, which would lose the other parts of the content.
constexpr std::array<IndexedTable, 5> kTables{{
    {"rag_viewpoints_fts", "content, viewpoint_id, source_type, source_id, updated_at",
     "content, id, source_type, source_id, updated_at", "viewpoints"},
    {"rag_annotations_fts",
     "content, annotation_id, target_type, target_id, block_id, source_type, source_id, updated_at",
     "trim(coalesce(selected_text, '') || char(10) || coalesce(content, '')), id, target_type, "
     "target_id, block_id, source_type, source_id, updated_at",
     "annotations"},
    {"rag_clips_fts", "content, clip_id, extension_id, page_title, updated_at",
     "trim(coalesce(page_title, '') || char(10) || coalesce(selected_text, '') || char(10) || "
     "coalesce(note, '')), id, extension_id, page_title, updated_at",
     "extension_clips"},
    {"rag_papers_fts", "content, paper_id, title, source_url, updated_at",
     "trim(coalesce(title, '') || char(10) || coalesce(abstract_text, '')), id, title, source_url, "
     "updated_at",
     "papers"},
    {"rag_books_fts", "content, book_id, title, source_url, updated_at",
     "trim(coalesce(title, '') || char(10) || coalesce(author_string, '')), id, title, source_url, "
     "updated_at",
     "books"},
}};

const IndexedTable& table_of(IndexedKind kind) { return kTables[static_cast<std::size_t>(kind)]; }

// Ends right after the source table's name, so index_record can append its WHERE clause. Copying
// the rowid makes OR REPLACE hit the record's earlier index row instead of adding a second one.
std::string fill_sql(const IndexedTable& t) {
  return "INSERT OR REPLACE INTO " + std::string(t.fts) + " (rowid, " + std::string(t.columns) + ") SELECT rowid, " +
         std::string(t.select) + " FROM " + std::string(t.source);
}

// The inner SELECT sorts the blocks by ordinal before group_concat joins them, so the content
// follows the file's order. A file without blocks is still indexed by its title.
constexpr std::string_view kWorkspaceFiles =
    "INSERT INTO rag_workspace_files_fts (rowid, content, file_id, workspace_id, title, "
    "relative_path, updated_at) "
    "SELECT f.rowid, trim(coalesce(f.title, '') || char(10) || coalesce((SELECT group_concat(b.text, "
    "char(10)) FROM (SELECT text FROM workspace_file_blocks WHERE workspace_file_id = f.id "
    "ORDER BY ordinal) b), '')), f.id, f.workspace_id, f.title, f.relative_path, f.updated_at "
    "FROM workspace_files f WHERE f.index_status <> 'deleted'";

// The delete is needed because OR REPLACE only overwrites rows whose source still exists; entries
// of removed records would stay. Run it inside a transaction, or a failed fill leaves the table
// empty.
Status refill(Connection& db, const IndexedTable& t) {
  ZELTO_STORE_TRY(db.exec("DELETE FROM " + std::string(t.fts)));
  return db.exec(fill_sql(t));
}

Status rebuild_all(Connection& db) {
  // In the order the schema declares the tables; rag_articles_fts is never filled.
  for (const auto& t : kTables) ZELTO_STORE_TRY(refill(db, t));
  ZELTO_STORE_TRY(db.exec("DELETE FROM rag_workspace_files_fts"));
  return db.exec(kWorkspaceFiles);
}

}  // namespace

// Opens no transaction itself. An id with no stored row inserts nothing, yet the revision still
// advances.
Status index_record(Connection& db, IndexedKind kind, std::string_view id) {
  auto st = db.prepare(fill_sql(table_of(kind)) + " WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, id));
  ZELTO_STORE_TRY(st->run());
  return bump_library_revision(db);
}

Status reindex_kind(Connection& db, IndexedKind kind) {
  ZELTO_STORE_TRY(refill(db, table_of(kind)));
  return bump_library_revision(db);
}

// The counter is kept as text: a missing row starts at '1', and '41' is cast to 41, raised and
// stored as '42'. Doing this in one statement avoids a separate read.
Status bump_library_revision(Connection& db) {
  auto st = db.prepare(
      "INSERT INTO rag_index_meta (key, value) VALUES (?1, '1') ON CONFLICT(key) DO UPDATE SET value = "
      "CAST(CAST(value AS INTEGER) + 1 AS TEXT)");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, kLibraryRevisionKey));
  return st->run();
}

Result<std::uint64_t> library_revision(Connection& db) {
  auto st = db.prepare("SELECT value FROM rag_index_meta WHERE key = ?1");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, kLibraryRevisionKey));
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::uint64_t{0};
  const std::string text = st->column_text(0);
  std::uint64_t n = 0;
  // Parsing stops at the first non-digit, and n keeps its 0 when there are no leading digits or
  // the number does not fit.
  std::from_chars(text.data(), text.data() + text.size(), n);  // a damaged value reads as 0
  return n;
}

namespace {
// Atomic, so installing the hook on one thread while another finishes a write is no data race.
std::atomic<LibraryWriteHook> write_hook{nullptr};
}  // namespace

void set_library_write_hook(LibraryWriteHook hook) { write_hook.store(hook); }

Status after_library_write(Connection& db) {
  // Loaded once, so the null test and the call see the same pointer even if the hook is replaced
  // in between.
  LibraryWriteHook hook = write_hook.load();
  return hook ? hook(db) : Status{};
}

// SQLite does not nest BEGIN, so a rebuild inside a caller's transaction joins it, and the
// caller's commit or rollback decides its fate.
Status rebuild_search_index(Connection& db) {
  if (db.in_transaction()) return rebuild_all(db);
  return run_in_transaction(db, [&] { return rebuild_all(db); });
}

}  // namespace zelto::store
