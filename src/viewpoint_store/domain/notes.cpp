/*
 * Stores annotations and viewpoints and keeps their search index in step with the rows. Creating
 * fills in id, times, sync status and version hash, then writes the row and its index entry in one
 * transaction. Replacing empties the table and writes the given list, also in one transaction, so
 * a failure brings the old rows back. Listing selects the shared column lists, whose order has to
 * agree with the row mappers. The store_ variants and the list functions take a ready path, while
 * the others resolve an optional one first.
 */
#include "viewpoint_store/domain/notes.h"

#include "viewpoint_store/detail/try.h"
#include "viewpoint_store/ids.h"
#include "viewpoint_store/mappers.h"
#include "viewpoint_store/rag/rebuild.h"
#include "viewpoint_store/records/forms.h"

namespace zelto::store {
namespace {

// Gives the JSON text for citations_json, which the row mappers parse back into the same record
// type.
std::string citations_text(const std::vector<DesktopLocalRagHitRecord>& hits) {
  std::string out;
  rag_hit_list_to_json(hits, out);
  return out;
}

// Ends without a conflict clause on purpose of use: create_viewpoint runs it as it stands, so a
// repeated id is an error, while store_replace_viewpoints appends an ON CONFLICT part.
constexpr std::string_view kViewpointInsert =
    "INSERT INTO viewpoints (id, content, source_type, source_id, citations_json, is_private, "
    "created_at, updated_at, sync_status, version_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10)";

// The numbers follow the column order in kViewpointInsert. A new column needs a change there,
// here, in the conflict clause of store_replace_viewpoints and in map_viewpoint_row.
Status bind_viewpoint(Statement& st, const DesktopViewpointRecord& v) {
  ZELTO_STORE_TRY(st.bind(1, v.id));
  ZELTO_STORE_TRY(st.bind(2, v.content));
  ZELTO_STORE_TRY(st.bind(3, v.sourceType));
  ZELTO_STORE_TRY(st.bind(4, v.sourceId));
  ZELTO_STORE_TRY(st.bind(5, citations_text(v.citations)));
  // SQLite has no boolean type, so flags are stored as 0 or 1 and read back as "not zero".
  ZELTO_STORE_TRY(st.bind(6, std::int64_t{v.isPrivate ? 1 : 0}));
  ZELTO_STORE_TRY(st.bind(7, v.createdAt));
  ZELTO_STORE_TRY(st.bind(8, v.updatedAt));
  ZELTO_STORE_TRY(st.bind(9, v.syncStatus));
  ZELTO_STORE_TRY(st.bind(10, v.versionHash));
  return {};
}

}  // namespace

// Writes one annotation and its index entry but opens no transaction, so callers wrap it in
// run_in_transaction to keep the two together. When the id exists, the other 18 columns are
// overwritten in place.
Status upsert_annotation(Connection& db, const DesktopLocalAnnotationRecord& a) {
  auto st = db.prepare(
      "INSERT INTO annotations (" + std::string(kAnnotationColumns) +
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
      "?19) ON CONFLICT(id) DO UPDATE SET target_type = excluded.target_type, target_id = "
      "excluded.target_id, block_id = excluded.block_id, selected_text = excluded.selected_text, "
      "content = excluded.content, source_type = excluded.source_type, source_id = "
      "excluded.source_id, citations_json = excluded.citations_json, type = excluded.type, "
      "is_paid_layer = excluded.is_paid_layer, price = excluded.price, is_unlocked = "
      "excluded.is_unlocked, author_name = excluded.author_name, created_at = excluded.created_at, "
      "updated_at = excluded.updated_at, sync_status = excluded.sync_status, version_hash = "
      "excluded.version_hash, highlight_color = excluded.highlight_color");
  if (!st) return std::unexpected(st.error());
  // Parameter n fills the nth name in kAnnotationColumns, and map_annotation_row reads the same
  // column at index n - 1. The version hash, for example, is bound at 18 and read at 17.
  ZELTO_STORE_TRY(st->bind(1, a.id));
  ZELTO_STORE_TRY(st->bind(2, a.targetType));
  ZELTO_STORE_TRY(st->bind(3, a.targetId));
  ZELTO_STORE_TRY(st->bind(4, a.blockId));
  ZELTO_STORE_TRY(st->bind(5, a.selectedText));
  // Some fields differ in name from their columns: note goes to content, isPaid to is_paid_layer
  // and author to author_name.
  ZELTO_STORE_TRY(st->bind(6, a.note));
  ZELTO_STORE_TRY(st->bind(7, a.sourceType));
  ZELTO_STORE_TRY(st->bind(8, a.sourceId));
  ZELTO_STORE_TRY(st->bind(9, citations_text(a.citations)));
  ZELTO_STORE_TRY(st->bind(10, a.type));
  ZELTO_STORE_TRY(st->bind(11, std::int64_t{a.isPaid ? 1 : 0}));
  ZELTO_STORE_TRY(st->bind(12, a.price));
  ZELTO_STORE_TRY(st->bind(13, std::int64_t{a.isUnlocked ? 1 : 0}));
  ZELTO_STORE_TRY(st->bind(14, a.author));
  ZELTO_STORE_TRY(st->bind(15, a.createdAt));
  ZELTO_STORE_TRY(st->bind(16, a.updatedAt));
  ZELTO_STORE_TRY(st->bind(17, a.syncStatus));
  ZELTO_STORE_TRY(st->bind(18, a.versionHash));
  ZELTO_STORE_TRY(st->bind(19, a.highlightColor));
  ZELTO_STORE_TRY(st->run());
  // Indexing gets only the id, so the row must have been written by now, on this same connection.
  return index_record(db, IndexedKind::Annotation, a.id);
}

// Returns the record exactly as it was written, so the caller need not read it back for the new id
// and times.
Result<DesktopLocalAnnotationRecord> create_annotation(const AnnotationInput& in,
                                                       const std::optional<std::string>& db_path) {
  auto db = open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  DesktopLocalAnnotationRecord a;
  a.id = new_ulid();
  a.targetType = in.targetType;
  a.targetId = in.targetId;
  a.blockId = in.blockId;
  a.selectedText = in.selectedText;
  a.note = in.note;
  a.sourceType = in.sourceType;
  a.sourceId = in.sourceId;
  a.citations = in.citations.value_or(std::vector<DesktopLocalRagHitRecord>{});
  // Omitted options fall back to a free highlight with price 0.
  a.type = in.annotationType.value_or("highlight");
  a.isPaid = in.isPaid.value_or(false);
  a.price = in.price.value_or(0);
  // A free annotation starts unlocked and a paid one starts locked.
  a.isUnlocked = !a.isPaid;
  a.author = "我";
  a.createdAt = now_rfc3339();
  a.updatedAt = now_rfc3339();
  a.syncStatus = "PENDING_PUSH";
  // Yields "ann-" followed by a new ULID. It is drawn at random, not computed from the content, so
  // equal notes get different values.
  a.versionHash = version_hash("ann");
  a.highlightColor = in.highlightColor;
  ZELTO_STORE_TRY(run_in_transaction(*db, [&] { return upsert_annotation(*db, a); }));
  return a;
}

Result<std::vector<DesktopLocalAnnotationRecord>> list_annotations(const std::string& path) {
  auto db = open_store(path, Access::Read);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT " + std::string(kAnnotationColumns) +
                        " FROM annotations ORDER BY updated_at DESC");
  if (!st) return std::unexpected(st.error());
  // map_annotation_row reads by position, which is why the query selects kAnnotationColumns and
  // not "*".
  return collect_rows(*st, map_annotation_row);
}

// An empty list is valid and leaves both the table and its index empty. If an id occurs twice, the
// later record wins, since upsert_annotation overwrites the earlier one.
Status store_replace_annotations(const std::string& path,
                                 const std::vector<DesktopLocalAnnotationRecord>& records) {
  auto db = open_store(path);
  if (!db) return std::unexpected(db.error());
  return run_in_transaction(*db, [&]() -> Status {
    ZELTO_STORE_TRY(db->exec("DELETE FROM annotations"));
    // The index table is emptied too, otherwise entries would remain for annotations that are not
    // in the new list. Each upsert then adds its own entry again.
    ZELTO_STORE_TRY(db->exec("DELETE FROM rag_annotations_fts"));
    for (const auto& r : records) ZELTO_STORE_TRY(upsert_annotation(*db, r));
    return {};
  });
}

Status replace_annotations(const std::vector<DesktopLocalAnnotationRecord>& records,
                           const std::optional<std::string>& db_path) {
  // Expands a leading "~/" or picks the default file, which store_replace_annotations does not do
  // itself.
  auto path = resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  return store_replace_annotations(*path, records);
}

Result<DesktopViewpointRecord> create_viewpoint(
    const std::string& content, bool is_private, const OptText& source_type,
    const OptText& source_id, const std::optional<std::vector<DesktopLocalRagHitRecord>>& citations,
    const std::optional<std::string>& db_path) {
  auto db = open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  DesktopViewpointRecord v;
  v.id = new_ulid();
  v.content = content;
  v.isPrivate = is_private;
  v.sourceType = source_type;
  v.sourceId = source_id;
  v.citations = citations.value_or(std::vector<DesktopLocalRagHitRecord>{});
  v.createdAt = now_rfc3339();
  // Copied instead of read from the clock again, so a new viewpoint has two identical times.
  v.updatedAt = v.createdAt;
  v.syncStatus = "PENDING_PUSH";
  v.versionHash = version_hash("vp");
  ZELTO_STORE_TRY(run_in_transaction(*db, [&]() -> Status {
    // The statement lives inside the body, so it is finalized before run_in_transaction commits.
    auto st = db->prepare(kViewpointInsert);
    if (!st) return std::unexpected(st.error());
    ZELTO_STORE_TRY(bind_viewpoint(*st, v));
    ZELTO_STORE_TRY(st->run());
    return index_record(*db, IndexedKind::Viewpoint, v.id);
  }));
  return v;
}

Result<std::vector<DesktopViewpointRecord>> list_viewpoints(const std::string& path) {
  auto db = open_store(path, Access::Read);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT " + std::string(kViewpointColumns) +
                        " FROM viewpoints ORDER BY updated_at DESC");
  if (!st) return std::unexpected(st.error());
  return collect_rows(*st, map_viewpoint_row);
}

// Unlike the annotation version, this prepares one statement for all records and rebuilds the
// index once at the end instead of per row.
Status store_replace_viewpoints(const std::string& path,
                                const std::vector<DesktopViewpointRecord>& records) {
  auto db = open_store(path);
  if (!db) return std::unexpected(db.error());
  return run_in_transaction(*db, [&]() -> Status {
    ZELTO_STORE_TRY(db->exec("DELETE FROM viewpoints"));
    // The table has just been emptied, so a conflict can only come from an id repeated in the
    // list. Two records with id "A" and contents "x" and "y" leave one row holding "y".
    auto st = db->prepare(
        std::string(kViewpointInsert) +
        " ON CONFLICT(id) DO UPDATE SET content = excluded.content, source_type = "
        "excluded.source_type, source_id = excluded.source_id, citations_json = "
        "excluded.citations_json, is_private = excluded.is_private, created_at = "
        "excluded.created_at, updated_at = excluded.updated_at, sync_status = "
        "excluded.sync_status, version_hash = excluded.version_hash");
    if (!st) return std::unexpected(st.error());
    for (const auto& r : records) {
      ZELTO_STORE_TRY(bind_viewpoint(*st, r));
      ZELTO_STORE_TRY(st->run());
      // A statement that has run must be reset before it accepts new bindings for the next record.
      st->reset();
    }
    // Runs after the loop so that the index is built from the final rows, and inside the
    // transaction so that a failure here also restores the old ones.
    return reindex_kind(*db, IndexedKind::Viewpoint);
  });
}

Status replace_viewpoints(const std::vector<DesktopViewpointRecord>& records,
                          const std::optional<std::string>& db_path) {
  auto path = resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  return store_replace_viewpoints(*path, records);
}

}  // namespace zelto::store
