/*
 * Lists and counts saved browser clips, stores new ones, and turns a clip into a flashcard, an
 * annotation or a viewpoint. Each promotion supplies a derive step, which builds the record from
 * the clip's non-blank fields or refuses, and a write step; the shared template runs both in one
 * transaction and marks the clip SYNCED, which takes it out of the queued count. Functions that
 * take a Connection work inside the caller's transaction, while those that take a path open their
 * own connection.
 */
#include "store/domain/clips.h"

#include <algorithm>
#include <type_traits>

#include "store/detail/text.h"
#include "store/detail/try.h"
#include "store/domain/flashcards.h"
#include "store/domain/notes.h"
#include "store/ids.h"
#include "store/mappers.h"
#include "store/rag/rebuild.h"

namespace zelto::store {
namespace {

// A clip field is present when it holds something besides white space; the trimmed text is used.
std::optional<std::string> present(const OptText& field) {
  if (!field) return std::nullopt;
  auto t = detail::trim_unicode(*field);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Falls back from page title to URL to a fixed label, so the result is never empty. A title of
// only spaces with the URL " x " gives "x".
std::string clip_title(const DesktopExtensionClipRecord& c) {
  if (auto t = present(c.pageTitle)) return *t;
  if (auto u = present(c.url)) return *u;
  return "网页剪藏";
}

bool is_highlight_batch(const DesktopExtensionClipRecord& c) {
  return c.source && *c.source == "selection-highlight-batch";
}

// Touches only the status and the time. An UPDATE that matches no row still succeeds in SQLite, so
// this relies on promote having loaded the clip in the same transaction.
Status mark_synced(Connection& db, const std::string& clip_id, const std::string& updated_at) {
  auto st = db.prepare("UPDATE extension_clips SET sync_status = 'SYNCED', updated_at = ?2 WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, clip_id));
  ZELTO_STORE_TRY(st->bind(2, updated_at));
  return st->run();
}

// Loads the clip, derives and writes the record, marks the clip and keeps both index rows:
// all in one transaction.
template <class R, class Derive, class Write>
Result<R> promote(const std::string& clip_id, const std::optional<std::string>& db_path, Derive derive, Write write) {
  auto db = open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // Declared outside the body so that it outlives the transaction; it reaches the caller only
  // after the commit has succeeded.
  R record;
  // The default immediate mode takes the write lock before the clip is read, so no other writer
  // can change the clip between loading and marking it. Any error returned from the body undoes
  // the record, the status and the index row together.
  auto done = run_in_transaction(*db, [&]() -> Status {
    auto clip = load_extension_clip(*db, clip_id);
    if (!clip) return std::unexpected(clip.error());
    // The clip's current status is not consulted: a clip already SYNCED is derived again, under a
    // new id.
    auto made = derive(*clip);
    if (!made) return std::unexpected(made.error());
    record = std::move(*made);
    ZELTO_STORE_TRY(write(*db, record));
    // The clip takes the record's own updatedAt, so the two rows carry the same time.
    ZELTO_STORE_TRY(mark_synced(*db, clip_id, record.updatedAt));
    return index_record(*db, IndexedKind::Clip, clip_id);
  });
  // Past this check the transaction has committed, so a later error no longer undoes the stored
  // record.
  if (!done) return std::unexpected(done.error());
  // A clip made a flashcard leaves the search documents as they were, bar the clip's time.
  if constexpr (!std::is_same_v<R, DesktopLocalFlashcardRecord>) ZELTO_STORE_TRY(after_library_write(*db));
  return record;
}

}  // namespace

Result<std::vector<DesktopExtensionClipRecord>> list_extension_clips(const std::optional<std::string>& db_path,
                                                                     std::optional<std::uint64_t> limit) {
  // Absent gives 8, 0 becomes 1 and 200 becomes 50. The bound also keeps the value positive and in
  // range for the signed cast below; SQLite would read a negative LIMIT as no limit.
  std::uint64_t n = std::clamp<std::uint64_t>(limit.value_or(8), 1, 50);
  auto db = open_local_db(db_path, Access::Read);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT " + record_columns<DesktopExtensionClipRecord>() +
                        " FROM extension_clips ORDER BY created_at DESC LIMIT ?1");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, static_cast<std::int64_t>(n)));
  return collect_rows(*st, map_clip_row);
}

Result<std::uint64_t> count_queued_clips(const std::string& path) {
  auto db = open_store(path, Access::Read);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT COUNT(*) FROM extension_clips WHERE sync_status = 'PENDING_PUSH'");
  if (!st) return std::unexpected(st.error());
  // COUNT(*) without GROUP BY yields one row even for an empty table, so only a failed step needs
  // handling, not a missing row.
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return static_cast<std::uint64_t>(st->column_int(0));
}

// Uses the caller's connection, so that promote reads the clip under the lock it already holds.
Result<DesktopExtensionClipRecord> load_extension_clip(Connection& db, const std::string& clip_id) {
  auto st =
      db.prepare("SELECT " + record_columns<DesktopExtensionClipRecord>() + " FROM extension_clips WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, clip_id));
  return first_row(*st, map_clip_row);
}

Status insert_extension_clip(Connection& db, const DesktopExtensionClipRecord& c) {
  // The row and its index entry must be stored together. Outside a transaction the function wraps
  // itself in one and calls itself again; that inner call finds the transaction open and goes on.
  // When the caller already has one it is joined, because SQLite refuses a nested BEGIN.
  if (!db.in_transaction()) {
    return run_in_transaction(db, [&] { return insert_extension_clip(db, c); });
  }
  auto st = db.prepare(insert_sql<DesktopExtensionClipRecord>());
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(bind_record(*st, c));
  ZELTO_STORE_TRY(st->run());
  return index_record(db, IndexedKind::Clip, c.id);
}

Result<DesktopLocalFlashcardRecord> promote_extension_clip_to_flashcard(const std::string& clip_id,
                                                                        const std::optional<std::string>& db_path) {
  auto derive = [&](const DesktopExtensionClipRecord& c) -> Result<DesktopLocalFlashcardRecord> {
    std::string title = clip_title(c);
    bool batch = is_highlight_batch(c);
    auto selection = present(c.selectedText);
    auto note = present(c.note);
    DesktopLocalFlashcardRecord f;
    // A title or URL alone is not enough for a card. This check must stay ahead of the code below,
    // which dereferences the note whenever there is no selection.
    if (!selection && !note) {
      return std::unexpected(std::string("clip does not contain enough content to create a flashcard"));
    }
    // Both texts are compared after trimming, so a note that merely repeats the selection appears
    // once. Selection "A" with note "B" gives "A", a blank line, then "B".
    if (selection && note && *selection != *note) {
      f.back = *selection + "\n\n" + *note;
    } else {
      f.back = selection ? *selection : *note;
    }
    f.front = batch ? "《" + title + "》这组高亮在强调什么？" : "《" + title + "》的关键信息是什么？";
    f.source = std::string(batch ? "Highlight Batch" : "Extension Clip") + " · " + title;
    f.id = new_ulid();
    f.sourceType = "EXTENSION_CLIP";
    f.sourceId = c.id;
    f.createdAt = now_rfc3339();
    f.updatedAt = now_rfc3339();
    return f;
  };
  return promote<DesktopLocalFlashcardRecord>(clip_id, db_path, derive, upsert_flashcard);
}

Result<DesktopLocalAnnotationRecord> promote_extension_clip_to_annotation(const std::string& clip_id,
                                                                          const std::string& target_type,
                                                                          const std::string& target_id,
                                                                          const std::string& block_id,
                                                                          const std::optional<std::string>& db_path) {
  auto derive = [&](const DesktopExtensionClipRecord& c) -> Result<DesktopLocalAnnotationRecord> {
    auto note = present(c.note);
    // The first non-blank field wins, in the order note, selection, page title, URL. Unlike a
    // flashcard, an annotation can therefore be made from a bare URL.
    std::optional<std::string> content = note;
    if (!content) content = present(c.selectedText);
    if (!content) content = present(c.pageTitle);
    if (!content) content = present(c.url);
    if (!content) {
      return std::unexpected(std::string("clip does not contain enough content to create an annotation"));
    }
    DesktopLocalAnnotationRecord a;
    a.id = new_ulid();
    a.targetType = target_type;
    a.targetId = target_id;
    a.blockId = block_id;
    // Kept exactly as clipped, with its outer white space, whereas the note text is trimmed.
    a.selectedText = c.selectedText.value_or("");
    a.note = *content;
    a.sourceType = "EXTENSION_CLIP";
    a.sourceId = c.id;
    // Depends on the user's own note, not on which fallback filled the content: a blank note with
    // selection "x" stores "x" as the note text and gets the type "highlight".
    a.type = note ? "viewpoint" : "highlight";
    a.isPaid = false;
    a.price = 0;
    a.isUnlocked = true;
    a.author = "我";
    a.createdAt = now_rfc3339();
    a.updatedAt = a.createdAt;
    a.syncStatus = "PENDING_PUSH";
    a.versionHash = version_hash("ann");
    return a;
  };
  return promote<DesktopLocalAnnotationRecord>(clip_id, db_path, derive, upsert_annotation);
}

Result<DesktopViewpointRecord> promote_extension_clip_to_viewpoint(const std::string& clip_id, bool is_private,
                                                                   const std::optional<std::string>& db_path) {
  auto derive = [&](const DesktopExtensionClipRecord& c) -> Result<DesktopViewpointRecord> {
    std::vector<std::string> parts;
    if (auto s = present(c.selectedText)) parts.push_back(*s);
    if (auto n = present(c.note)) parts.push_back("注记：" + *n);
    auto title = present(c.pageTitle);
    auto url = present(c.url);
    // The source label is added only with something to follow it; otherwise parts would never be
    // empty and the check below could not refuse a blank clip.
    if (title || url) {
      std::string line = "来源：";
      if (title) line += *title;
      if (title && url) line += " · ";
      if (url) line += *url;
      parts.push_back(line);
    }
    if (parts.empty()) {
      return std::unexpected(std::string("clip does not contain enough content to create a viewpoint"));
    }
    DesktopViewpointRecord v;
    // Blank lines go between parts only. Selection "A", note "B", title "T" and URL "U" give three
    // paragraphs: "A", "注记：B" and "来源：T · U".
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) v.content += "\n\n";
      v.content += parts[i];
    }
    v.id = new_ulid();
    v.sourceType = "EXTENSION_CLIP";
    v.sourceId = c.id;
    v.isPrivate = is_private;
    v.createdAt = now_rfc3339();
    v.updatedAt = v.createdAt;
    v.syncStatus = "PENDING_PUSH";
    v.versionHash = version_hash("vp");
    return v;
  };
  auto write = [](Connection& db, const DesktopViewpointRecord& v) -> Status {
    auto st = db.prepare(insert_sql<DesktopViewpointRecord>());
    if (!st) return std::unexpected(st.error());
    // Must come before the NULL bind: in SQLite the last value bound to a position wins. Position
    // 5 follows the record's column order, so a change to that order has to be matched here.
    ZELTO_STORE_TRY(bind_record(*st, v));
    // The promoted viewpoint keeps citations_json NULL; it reads back as an empty list.
    ZELTO_STORE_TRY(st->bind_null(5));
    ZELTO_STORE_TRY(st->run());
    return index_record(db, IndexedKind::Viewpoint, v.id);
  };
  return promote<DesktopViewpointRecord>(clip_id, db_path, derive, write);
}

}  // namespace zelto::store
