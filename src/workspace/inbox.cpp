/*
 * Derives inbox items from a workspace's file rows, stores review items, and reads both back as
 * records or JSON. After a scan, refresh_workspace_review_queue brings the inbox up to date first
 * and then the suggestions, which depend on it. An item is identified by workspace, file and kind,
 * so a repeated sync updates rows instead of adding them, and a status the user has set survives.
 * Listing the inbox also runs a full sync, so that read writes to the database; listing review
 * items does not.
 */
#include "workspace/inbox.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/ids.h"
#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "store/mappers.h"
#include "workspace/blocks.h"
#include "workspace/changes.h"
#include "workspace/rows.h"
#include "workspace/suggestions.h"

namespace zelto::workspace {
namespace {

namespace json = base::json;

void text(json::Writer& w, std::string_view k, const std::string& v) {
  w.key(k);
  w.string(v);
}
// An absent value is written as null, so the key is present in every object.
void opt(json::Writer& w, std::string_view k, const OptText& v) {
  w.key(k);
  v ? w.string(*v) : w.null();
}

// Used for a single item and for lists alike, so both have the same shape; a field added to the
// record has to be added here and in map_inbox_item_row.
void write_inbox(json::Writer& w, const DesktopWorkspaceInboxItemRecord& r) {
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "workspaceFileId", r.workspace_file_id);
  text(w, "kind", r.kind);
  text(w, "status", r.status);
  text(w, "title", r.title);
  opt(w, "summary", r.summary);
  opt(w, "reason", r.reason);
  text(w, "relativePath", r.relative_path);
  opt(w, "sourceUrl", r.source_url);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

void write_review(json::Writer& w, const DesktopWorkspaceReviewItemRecord& r) {
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "workspaceFileId", r.workspace_file_id);
  opt(w, "blockId", r.block_id);
  text(w, "itemKind", r.item_kind);
  text(w, "entityId", r.entity_id);
  text(w, "title", r.title);
  opt(w, "excerpt", r.excerpt);
  text(w, "sourceType", r.source_type);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

// No status, a blank one and "all" mean no filter. Only the blank test trims; the comparison and
// the later query use the text as given.
bool filter_applies(const OptText& status) {
  return status && !base::trim_unicode_space(*status).empty() && *status != "all";
}

}  // namespace

void workspace_inbox_item_to_json(const DesktopWorkspaceInboxItemRecord& r, std::string& out) {
  json::Writer w(out);
  write_inbox(w, r);
}

void inbox_list_to_json(const std::vector<DesktopWorkspaceInboxItemRecord>& list, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const auto& r : list) write_inbox(w, r);
  w.end_array();
}

void workspace_review_item_to_json(const DesktopWorkspaceReviewItemRecord& r, std::string& out) {
  json::Writer w(out);
  write_review(w, r);
}

void review_list_to_json(const std::vector<DesktopWorkspaceReviewItemRecord>& list, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const auto& r : list) write_review(w, r);
  w.end_array();
}

// Columns are read by name, so the order in which SELECT * returns them does not matter, but
// renaming a column breaks the read.
Result<DesktopWorkspaceInboxItemRecord> map_inbox_item_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceInboxItemRecord r;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.workspace_file_id, row.text("workspace_file_id"));
  ZW_READ(r.kind, row.text("kind"));
  ZW_READ(r.status, row.text("status"));
  ZW_READ(r.title, row.text("title"));
  ZW_READ(r.summary, row.opt_text("summary"));
  ZW_READ(r.reason, row.opt_text("reason"));
  ZW_READ(r.relative_path, row.text("relative_path"));
  ZW_READ(r.source_url, row.opt_text("source_url"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  return r;
}

// Pairs with write_review: block_id and excerpt may be null in the row and then stay empty in the
// record.
Result<DesktopWorkspaceReviewItemRecord> map_review_item_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceReviewItemRecord r;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.workspace_file_id, row.text("workspace_file_id"));
  ZW_READ(r.block_id, row.opt_text("block_id"));
  ZW_READ(r.item_kind, row.text("item_kind"));
  ZW_READ(r.entity_id, row.text("entity_id"));
  ZW_READ(r.title, row.text("title"));
  ZW_READ(r.excerpt, row.opt_text("excerpt"));
  ZW_READ(r.source_type, row.text("source_type"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  return r;
}

namespace {

// The stored items of a workspace by file and kind: status, title, summary, reason, relative
// path and source address, for a sync that writes only what differs.
using StoredItems = std::unordered_map<std::string, std::array<OptText, 6>>;

// The separator keeps the two parts apart, so "ab" with "c" and "a" with "bc" give different keys.
std::string item_key(const std::string& file_id, const std::string& kind) { return file_id + '\x1f' + kind; }

Status read_stored_items(Connection& db, const std::string& workspace_id, StoredItems& out) {
  return for_each_row(db,
                      "SELECT workspace_file_id, kind, status, title, summary, reason, relative_path, source_url FROM "
                      "workspace_inbox_items WHERE workspace_id = ?1",
                      workspace_id, [&](const store::Statement& q) -> Status {
                        std::array<OptText, 6> v;
                        // Slots 0 to 5 hold columns 2 to 7, from status to source address.
                        // sync_inbox_items compares by these positions, so the column list of the
                        // query and the slots must change together. A NULL column leaves its slot
                        // empty, which differs from an empty text.
                        for (int i = 0; i < 6; ++i)
                          if (q.column_type(2 + i) != 5 /* SQLITE_NULL */)
                            v[static_cast<std::size_t>(i)] = q.column_text(2 + i);
                        out.emplace(item_key(q.column_text(0), q.column_text(1)), std::move(v));
                        return {};
                      });
}

}  // namespace

// The full form: each live file's item is written again and its updated_at moves, even when
// nothing else differs.
Status sync_inbox_items(Connection& db, const std::string& workspace_id) {
  return sync_inbox_items(db, workspace_id, false);
}

// For callers that do not need to know whether blocks could be made.
Status sync_inbox_items(Connection& db, const std::string& workspace_id, bool only_changes) {
  return sync_inbox_items(db, workspace_id, only_changes, nullptr);
}

// Blocks that cannot be made do not fail the sync; they only clear the flag, and the remaining
// files still get their turn. Database errors do end it, and groups handled before that are not
// undone here.
Status sync_inbox_items(Connection& db, const std::string& workspace_id, bool only_changes, bool* blocks_made) {
  // Set up front, as the loop below only ever clears it.
  if (blocks_made) *blocks_made = true;
  auto files = list_workspace_files_by_update(db, workspace_id);
  if (!files) return std::unexpected(files.error());
  // Filled only for a sync that writes differences; in a full one it stays empty and is not
  // consulted.
  StoredItems stored;
  if (only_changes)
    if (auto s = read_stored_items(db, workspace_id, stored); !s) return s;
  // Which files' blocks are current, in one query; a failed read leaves each file to check its own.
  auto newest = newest_block_times(db, workspace_id);
  // Prepared once and run again for each file. On a conflict the row keeps its id and created_at,
  // and the new id bound for the insert goes unused. The CASE keeps a decision already taken: an
  // archived item whose file was renamed gets the new path but stays archived.
  auto up = db.prepare(
      "INSERT INTO workspace_inbox_items (id, workspace_id, workspace_file_id, kind, status, title, summary, reason, "
      "relative_path, source_url, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'new', ?5, ?6, ?7, ?8, ?9, ?10, ?10) "
      "ON CONFLICT(workspace_id, workspace_file_id, kind) DO UPDATE SET status = CASE WHEN status IN ('triaged', "
      "'archived', 'ignored') THEN status ELSE 'new' END, title = excluded.title, summary = excluded.summary, reason = "
      "excluded.reason, relative_path = excluded.relative_path, source_url = excluded.source_url, updated_at = "
      "excluded.updated_at");
  if (!up) return std::unexpected(up.error());
  // In groups of 256 files, each in one transaction, so a large workspace is not one commit per
  // statement.
  for (std::size_t start = 0; start < files->size(); start += 256) {
    // With 600 files the groups are 0 to 255, 256 to 511 and 512 to 599; the minimum cuts the last
    // one short.
    std::size_t end = std::min(files->size(), start + 256);
    auto group = store::run_in_transaction(db, [&]() -> Status {
      for (std::size_t i = start; i < end; ++i) {
        const auto& f = (*files)[i];
        // A deleted file gets no new item and no blocks; items it already has are not touched
        // here.
        if (f.index_status == "deleted") continue;
        std::string kind, reason;
        // The first match decides, so the order is a ranking: "clips/a.md" with a conflict becomes
        // "conflict", not "clip". As the kind is part of the key, an import that later runs into a
        // conflict gets a separate item with status "new".
        if (f.conflict_status) {
          kind = "conflict";
          reason = *f.conflict_status;
        } else if (f.index_status == "unsupportedTextExtraction") {
          kind = "needs-review";
          reason = "文本抽取不可用，需要人工检查";
        } else if (f.relative_path.starts_with("clips/")) {
          kind = "clip";
          reason = "扩展或剪藏写入当前工作区";
        } else {
          kind = "import";
          reason = "新进入工作区的本地文件";
        }
        // A PDF at "docs/a.pdf" gets the summary "pdf · docs/a.pdf", so a move of the file changes
        // the summary as well as the path.
        std::string title = display_title(f), summary = f.file_kind + " · " + f.relative_path;
        bool same = false;
        if (only_changes) {
          // The upsert would leave such an item as it is: a triaged, archived or ignored status stays, "new" is
          // written again as "new".
          auto at = stored.find(item_key(f.id, kind));
          // An item not stored yet is never the same and is inserted. Skipping an equal one leaves
          // its updated_at alone, and with it its place in lists sorted by that time. Any column
          // added to the upsert needs its own comparison here, or changes to it would be missed.
          same = at != stored.end() && at->second[1] == title && at->second[2] == summary && at->second[3] == reason &&
                 at->second[4] == f.relative_path && at->second[5] == f.source_url &&
                 (at->second[0] == "new" || at->second[0] == "triaged" || at->second[0] == "archived" ||
                  at->second[0] == "ignored");
        }
        if (!same) {
          // SQLite takes new bindings only after a reset, and the statement may have run for the
          // file before.
          up->reset();
          auto b = bind_all(*up, "winbox_" + base::new_ulid(), workspace_id, f.id, kind, title, summary, reason,
                            f.relative_path, f.source_url, base::now_rfc3339());
          if (!b) return b;
          if (auto r = up->run(); !r) return r;
        }
        // Stands outside the test above because blocks can be out of date while the item is
        // unchanged. ensure_file_blocks is the left operand so that it runs even when the caller
        // passed no flag; swapping the two would skip the work for a null pointer.
        if ((f.file_kind == "pdf" || f.file_kind == "text" || f.file_kind == "ebook" || f.file_kind == "markdown") &&
            !(newest && blocks_current_by(*newest, f)))
          if (!ensure_file_blocks(db, f) && blocks_made) *blocks_made = false;
      }
      return {};
    });
    if (!group) return group;
  }
  return {};
}

// files_changed forces both steps and makes them write in full. Without it a step runs only if its
// mark shows movement, and then writes just the differences. An error returns before the step's
// mark is finished, so that step is not recorded as done.
Status refresh_workspace_review_queue(const DbPath& db_path, const std::string& workspace_id, bool files_changed) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // After a scan that changed no file, a step whose rows have not moved since it last ran is
  // passed over: it would write nothing.
  auto inbox = StepMark::begin(*db, workspace_id, "inbox", {Source::files, Source::blocks, Source::inbox});
  if (files_changed || !inbox.unchanged()) {
    bool blocks_made = true;
    if (auto s = sync_inbox_items(*db, workspace_id, !files_changed, &blocks_made); !s) return s;
    // A file whose blocks could not be made is tried again at the next scan.
    if (blocks_made) inbox.finish();
  }
  // Begun only after the inbox step, because the inbox rows are among its sources and that step
  // may just have written them.
  auto suggestions =
      StepMark::begin(*db, workspace_id, "suggestions", {Source::files, Source::inbox, Source::suggestions});
  if (!files_changed && suggestions.unchanged()) return {};
  if (auto s = compute_organization_suggestions(*db, workspace_id, !files_changed); !s) return s;
  suggestions.finish();
  return {};
}

// Works on the caller's connection and opens no transaction, so it can be part of a larger one.
// The same entity and item kind in a workspace update the existing row: block, title, excerpt and
// updated_at are replaced, while id, file and created_at keep their first values.
Status insert_review_item(Connection& db, const std::string& workspace_id, const std::string& workspace_file_id,
                          const OptText& block_id, const std::string& item_kind, const std::string& entity_id,
                          const std::string& title, const OptText& excerpt) {
  auto st = db.prepare(
      "INSERT INTO workspace_review_items (id, workspace_id, workspace_file_id, block_id, item_kind, entity_id, title, "
      "excerpt, source_type, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'WORKSPACE_FILE', ?9, ?9) "
      "ON CONFLICT(workspace_id, entity_id, item_kind) DO UPDATE SET block_id = excluded.block_id, title = "
      "excluded.title, excerpt = excluded.excerpt, updated_at = excluded.updated_at");
  if (!st) return std::unexpected(st.error());
  if (auto b = bind_all(*st, "wreview_" + base::new_ulid(), workspace_id, workspace_file_id, block_id, item_kind,
                        entity_id, title, excerpt, base::now_rfc3339());
      !b)
    return b;
  return st->run();
}

Result<std::vector<DesktopWorkspaceInboxItemRecord>> desktop_list_workspace_inbox(const DbPath& db_path,
                                                                                  const OptText& workspace_id,
                                                                                  const OptText& status,
                                                                                  std::optional<std::uint64_t> limit) {
  auto ws = resolve_intelligence_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // Run before the query so that the list covers files added since the last sync; if it fails, no
  // list is returned.
  if (auto s = sync_inbox_items(*db, *ws); !s) return std::unexpected(s.error());
  // The cap is applied before the cast, so a huge limit cannot turn negative, which SQLite would
  // take as no limit. None gives 200, 5000 gives 1000 and 0 gives an empty list.
  auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(limit.value_or(200), 1000));
  bool filtered = filter_applies(status);
  std::string sql = "SELECT * FROM workspace_inbox_items WHERE workspace_id = ?1";
  // The limit is the third parameter with a filter and the second without; the running index below
  // follows the same order, so the two have to change together.
  sql += filtered ? " AND status = ?2 ORDER BY updated_at DESC LIMIT ?3" : " ORDER BY updated_at DESC LIMIT ?2";
  auto q = db->prepare(sql);
  if (!q) return std::unexpected(q.error());
  int i = 1;
  if (auto b = q->bind(i++, *ws); !b) return std::unexpected(b.error());
  if (filtered)
    if (auto b = q->bind(i++, *status); !b) return std::unexpected(b.error());
  if (auto b = q->bind(i, n); !b) return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceInboxItemRecord>(*q, map_inbox_item_row);
}

Result<DesktopWorkspaceInboxItemRecord> desktop_update_workspace_inbox_item(const DbPath& db_path,
                                                                            const std::string& item_id,
                                                                            const std::string& status) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // These are the statuses the upsert in sync_inbox_items knows. The last three survive later
  // syncs, and so does "new", which is simply written again.
  if (status != "new" && status != "triaged" && status != "archived" && status != "ignored")
    return std::unexpected(std::string("invalid inbox status"));
  auto up = db->prepare("UPDATE workspace_inbox_items SET status = ?2, updated_at = ?3 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  if (auto b = bind_all(*up, item_id, status, base::now_rfc3339()); !b) return std::unexpected(b.error());
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  // An UPDATE that matches no row still succeeds, so an unknown id first shows as an empty result
  // of this query. Reading the row back also returns the updated_at just written.
  auto q = db->prepare("SELECT * FROM workspace_inbox_items WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, item_id); !b) return std::unexpected(b.error());
  return store::first_row<DesktopWorkspaceInboxItemRecord>(*q, map_inbox_item_row);
}

Result<std::vector<DesktopWorkspaceReviewItemRecord>> desktop_list_workspace_review_items(
    const DbPath& db_path, const OptText& workspace_id, std::optional<std::uint64_t> limit) {
  auto ws = resolve_intelligence_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto q =
      db->prepare("SELECT * FROM workspace_review_items WHERE workspace_id = ?1 ORDER BY updated_at DESC LIMIT ?2");
  if (!q) return std::unexpected(q.error());
  // The same cap as for the inbox, but 300 rows when no limit is given.
  auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(limit.value_or(300), 1000));
  if (auto b = bind_all(*q, *ws, n); !b) return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceReviewItemRecord>(*q, map_review_item_row);
}

}  // namespace zelto::workspace
