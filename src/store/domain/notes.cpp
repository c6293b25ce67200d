/*
 * Creates, lists and replaces annotations and viewpoints, keeping each table in step with its
 * full-text rows. A create fills in the id, times and sync fields, writes the row and its index
 * entry in one transaction, then calls after_library_write. Annotations are replaced through the
 * same single-record upsert that create uses, whereas viewpoints are written in bulk and indexed
 * once at the end. Replaces on a caller's connection leave the transaction and after_library_write
 * to that caller.
 */
#include "store/domain/notes.h"

#include "store/detail/try.h"
#include "store/ids.h"
#include "store/mappers.h"
#include "store/rag/rebuild.h"
#include "store/records/forms.h"

namespace zelto::store {
// index_record is given only the id, so the row has to be written before it runs. If indexing
// fails, the row is already part of the transaction, which the caller must then roll back.
Status upsert_annotation(Connection& db, const DesktopLocalAnnotationRecord& a) {
  auto st = db.prepare(upsert_sql<DesktopLocalAnnotationRecord>());
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(bind_record(*st, a));
  ZELTO_STORE_TRY(st->run());
  return index_record(db, IndexedKind::Annotation, a.id);
}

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
  a.type = in.annotationType.value_or("highlight");
  a.isPaid = in.isPaid.value_or(false);
  a.price = in.price.value_or(0);
  // A paid annotation starts locked and a free one unlocked: with isPaid absent, isPaid is false
  // and isUnlocked true. The price is stored as given and affects neither.
  a.isUnlocked = !a.isPaid;
  a.author = "我";
  // The two times come from separate clock reads and can differ slightly, so their equality is no
  // test for an annotation that was never edited.
  a.createdAt = now_rfc3339();
  a.updatedAt = now_rfc3339();
  a.syncStatus = "PENDING_PUSH";
  a.versionHash = version_hash("ann");
  a.highlightColor = in.highlightColor;
  // The row and its index entry are stored before after_library_write runs, so an error from that
  // call does not mean that the annotation is missing.
  ZELTO_STORE_TRY(run_in_transaction(*db, [&] { return upsert_annotation(*db, a); }));
  ZELTO_STORE_TRY(after_library_write(*db));
  return a;
}

Result<std::vector<DesktopLocalAnnotationRecord>> list_annotations(const std::string& path) {
  auto db = open_store(path, Access::Read);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT " + record_columns<DesktopLocalAnnotationRecord>() +
                        " FROM annotations ORDER BY updated_at DESC");
  if (!st) return std::unexpected(st.error());
  return collect_rows(*st, map_annotation_row);
}

Status store_replace_annotations(Connection& db, const std::vector<DesktopLocalAnnotationRecord>& records) {
  ZELTO_STORE_TRY(db.exec("DELETE FROM annotations"));
  // The upserts below touch only the index rows of the given records. When A and B are replaced by
  // B and C, the index row of A would survive without this delete and keep matching searches.
  ZELTO_STORE_TRY(db.exec("DELETE FROM rag_annotations_fts"));
  for (const auto& r : records) ZELTO_STORE_TRY(upsert_annotation(db, r));
  return {};
}

Status store_replace_annotations(const std::string& path, const std::vector<DesktopLocalAnnotationRecord>& records) {
  auto db = open_store(path);
  if (!db) return std::unexpected(db.error());
  ZELTO_STORE_TRY(run_in_transaction(*db, [&]() -> Status { return store_replace_annotations(*db, records); }));
  return after_library_write(*db);
}

Status replace_annotations(const std::vector<DesktopLocalAnnotationRecord>& records,
                           const std::optional<std::string>& db_path) {
  auto path = resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  return store_replace_annotations(*path, records);
}

Result<DesktopViewpointRecord> create_viewpoint(const std::string& content, bool is_private, const OptText& source_type,
                                                const OptText& source_id,
                                                const std::optional<std::vector<DesktopLocalRagHitRecord>>& citations,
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
  v.updatedAt = v.createdAt;
  v.syncStatus = "PENDING_PUSH";
  v.versionHash = version_hash("vp");
  // The explicit return type is needed because the lambda returns both std::unexpected and a
  // Status, which could not be deduced as one type.
  ZELTO_STORE_TRY(run_in_transaction(*db, [&]() -> Status {
    auto st = db->prepare(insert_sql<DesktopViewpointRecord>());
    if (!st) return std::unexpected(st.error());
    ZELTO_STORE_TRY(bind_record(*st, v));
    ZELTO_STORE_TRY(st->run());
    return index_record(*db, IndexedKind::Viewpoint, v.id);
  }));
  ZELTO_STORE_TRY(after_library_write(*db));
  return v;
}

Result<std::vector<DesktopViewpointRecord>> list_viewpoints(const std::string& path) {
  auto db = open_store(path, Access::Read);
  if (!db) return std::unexpected(db.error());
  auto st =
      db->prepare("SELECT " + record_columns<DesktopViewpointRecord>() + " FROM viewpoints ORDER BY updated_at DESC");
  if (!st) return std::unexpected(st.error());
  return collect_rows(*st, map_viewpoint_row);
}

Status store_replace_viewpoints(Connection& db, const std::vector<DesktopViewpointRecord>& records) {
  ZELTO_STORE_TRY(db.exec("DELETE FROM viewpoints"));
  // Prepared once and reset after each record. A repeated id overwrites the earlier record and
  // does not fail the batch.
  auto st = db.prepare(upsert_sql<DesktopViewpointRecord>());
  if (!st) return std::unexpected(st.error());
  for (const auto& r : records) {
    ZELTO_STORE_TRY(bind_record(*st, r));
    ZELTO_STORE_TRY(st->run());
    st->reset();
  }
  // Indexing waits until the last row is in, so one pass covers the final content of the table.
  return reindex_kind(db, IndexedKind::Viewpoint);
}

Status store_replace_viewpoints(const std::string& path, const std::vector<DesktopViewpointRecord>& records) {
  auto db = open_store(path);
  if (!db) return std::unexpected(db.error());
  ZELTO_STORE_TRY(run_in_transaction(*db, [&]() -> Status { return store_replace_viewpoints(*db, records); }));
  return after_library_write(*db);
}

Status replace_viewpoints(const std::vector<DesktopViewpointRecord>& records,
                          const std::optional<std::string>& db_path) {
  auto path = resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  return store_replace_viewpoints(*path, records);
}

}  // namespace zelto::store
