/*
 * Finds conflicts among a workspace's files, stores them as rows, and lists, reads and resolves
 * those rows. Detection turns the file records into conflicts of two sorts, a conflict status set
 * on a single file and one zelto_id shared by several files, and upserts each under a key that
 * stays the same between runs. A listing runs detection before it queries. Resolving changes the
 * row's status but not its snapshot, and the next detection compares its new snapshot with the
 * stored one to decide whether a resolved conflict opens again.
 */
#include "research/conflicts.h"

#include <array>
#include <map>

#include "base/ids.h"
#include "base/time.h"
#include "store/mappers.h"
#include "workspace/blocks.h"
#include "workspace/rows.h"

namespace zelto::research {
namespace {

using workspace::bind_all;
using workspace::NamedRow;

// Holds only facts about the file and no time of detection, so an unchanged file gives the same
// text on every run. Adding a field that varies between runs would reopen resolved conflicts.
// Absent values keep their key, with an empty Value.
Value file_snapshot(const workspace::DesktopWorkspaceFileRecord& f) {
  Value s = Value::object();
  s["contentHash"] = opt_json(f.content_hash);
  s["frontMatter"] = f.front_matter ? *f.front_matter : Value();
  s["relativePath"] = Value(f.relative_path);
  s["zeltoId"] = opt_json(f.zelto_id);
  return s;
}

}  // namespace

// JSON columns that do not parse leave their fields at the defaults instead of failing the row.
// The resolution column may be NULL, as it is for a newly inserted conflict.
Result<DesktopWorkspaceMergeConflictRecord> map_merge_conflict_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceMergeConflictRecord r;
  std::string secondary, snapshot;
  OptText resolution;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.conflict_kind, row.text("conflict_kind"));
  ZW_READ(r.status, row.text("status"));
  ZW_READ(r.primary_file_id, row.opt_text("primary_file_id"));
  ZW_READ(secondary, row.text("secondary_file_ids_json"));
  ZW_READ(r.title, row.text("title"));
  ZW_READ(r.detail, row.text("detail"));
  ZW_READ(snapshot, row.text("snapshot_json"));
  ZW_READ(resolution, row.opt_text("resolution_json"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  if (auto v = parse_json_column(secondary))
    if (auto l = base::json::value_to_string_list(*v)) r.secondary_file_ids = std::move(*l);
  if (auto v = parse_json_column(snapshot)) r.snapshot = std::move(*v);
  if (resolution)
    if (auto v = parse_json_column(*resolution)) r.resolution = std::move(*v);
  return r;
}

// Inserts an open conflict, or refreshes the row with the same workspace, kind, primary file and
// title. On a refresh the id, created_at and any stored resolution stay as they were. The title is
// part of the key, so changing its wording would make new rows beside the old ones.
Status insert_merge_conflict(Connection& db, const std::string& workspace_id, const std::string& kind,
                             const OptText& primary_file_id, const std::vector<std::string>& secondary_file_ids,
                             const std::string& title, const std::string& detail, const Value& snapshot) {
  base::json::Array ids;
  for (const auto& s : secondary_file_ids) ids.push_back(Value(s));
  // An ignored row stays ignored whatever the snapshot. A row resolved with snapshot A stays
  // resolved when A is found again and turns open when B is found. The CASE reads the row as it
  // was before the update, so it compares the old snapshot even though the same statement replaces
  // it. The ON CONFLICT columns need a matching unique index.
  auto up = db.prepare(
      "INSERT INTO workspace_merge_conflicts (id, workspace_id, conflict_kind, status, primary_file_id, "
      "secondary_file_ids_json, title, detail, snapshot_json, created_at, updated_at) VALUES (?1, ?2, ?3, 'open', ?4, "
      "?5, ?6, ?7, ?8, ?9, ?9) ON CONFLICT(workspace_id, conflict_kind, primary_file_id, title) DO UPDATE SET status "
      "= CASE WHEN workspace_merge_conflicts.status = 'ignored' THEN 'ignored' WHEN workspace_merge_conflicts.status "
      "= 'resolved' AND workspace_merge_conflicts.snapshot_json = excluded.snapshot_json THEN 'resolved' ELSE 'open' "
      "END, secondary_file_ids_json = excluded.secondary_file_ids_json, detail = excluded.detail, "
      "snapshot_json = excluded.snapshot_json, updated_at = excluded.updated_at");
  if (!up) return std::unexpected(up.error());
  if (auto b = bind_all(*up, "wmerge_" + base::new_ulid(), workspace_id, kind, primary_file_id,
                        stored_json(Value(std::move(ids))), title, detail, stored_json(snapshot), base::now_rfc3339());
      !b)
    return b;
  return up->run();
}

namespace {

// The stored conflicts of a workspace by their key, for a refresh that writes only what differs.
using StoredConflicts = std::map<std::string, std::array<std::string, 3>>;

// Mirrors the upsert's conflict columns without the workspace, and must change together with them.
// The 0x1F separators keep neighbouring fields from running together, and 0x1E stands for a
// missing primary file, which keeps it distinct from an empty id.
std::string conflict_key(const std::string& kind, const OptText& primary, const std::string& title) {
  return kind + '\x1f' + primary.value_or(std::string("\x1e")) + '\x1f' + title;
}

Status read_stored_conflicts(Connection& db, const std::string& workspace_id, StoredConflicts& out) {
  return workspace::for_each_row(db,
                                 "SELECT conflict_kind, primary_file_id, title, secondary_file_ids_json, detail, "
                                 "snapshot_json FROM workspace_merge_conflicts WHERE workspace_id = ?1",
                                 workspace_id, [&](const store::Statement& q) -> Status {
                                   OptText primary;
                                   // The column text alone would not tell NULL from an empty
                                   // string, and conflict_key treats the two differently.
                                   if (q.column_type(1) != 5 /* SQLITE_NULL */) primary = q.column_text(1);
                                   // The array order is secondary ids, detail, snapshot; the
                                   // comparison during detection relies on these positions.
                                   out[conflict_key(q.column_text(0), primary, q.column_text(2))] = {
                                       q.column_text(3), q.column_text(4), q.column_text(5)};
                                   return {};
                                 });
}

}  // namespace

// With no counter, every conflict found is upserted and gets a new updated_at, even when nothing
// about it changed.
Status record_duplicate_id_conflicts(const DbPath& db_path, const std::string& workspace_id) {
  return record_duplicate_id_conflicts(db_path, workspace_id, nullptr);
}

Status record_duplicate_id_conflicts(const DbPath& db_path, const std::string& workspace_id, std::size_t* writes) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  return record_duplicate_id_conflicts(*db, workspace_id, writes);
}

// A non-null writes selects the mode that skips unchanged rows and adds the number of upserts to
// the counter. The counter is not reset here, so the caller sets its starting value.
Status record_duplicate_id_conflicts(Connection& db, const std::string& workspace_id, std::size_t* writes) {
  auto files = workspace::list_workspace_files_by_update(db, workspace_id);
  if (!files) return std::unexpected(files.error());
  StoredConflicts stored;
  if (writes)
    if (auto s = read_stored_conflicts(db, workspace_id, stored); !s) return s;
  // The upsert, unless it would leave the stored row as it is: same files, detail and snapshot
  // keep every status where it is.
  auto put = [&](const std::string& kind, const OptText& primary, const std::vector<std::string>& secondary,
                 const std::string& title, const std::string& detail, const Value& snapshot) -> Status {
    // Comparing text is enough because both sides come from stored_json with sorted keys. A
    // skipped row also keeps its updated_at, and with it its place in listings.
    if (writes) {
      auto at = stored.find(conflict_key(kind, primary, title));
      base::json::Array ids;
      for (const auto& x : secondary) ids.push_back(Value(x));
      if (at != stored.end() && at->second[0] == stored_json(Value(std::move(ids))) && at->second[1] == detail &&
          at->second[2] == stored_json(snapshot))
        return {};
      ++*writes;
    }
    return insert_merge_conflict(db, workspace_id, kind, primary, secondary, title, detail, snapshot);
  };
  // One transaction for the whole detection: a listing of a large workspace commits once.
  return store::run_in_transaction(db, [&]() -> Status {
    // The groups hold pointers into the file list, which must not change until the loops are done.
    std::map<std::string, std::vector<const workspace::DesktopWorkspaceFileRecord*>> groups;
    for (const auto& f : *files) {
      // The status text serves as both kind and detail, with the file itself as primary. The same
      // file can also join a duplicate group below, giving two separate conflicts.
      if (f.conflict_status) {
        if (auto r = put(*f.conflict_status, f.id, {}, "文件冲突 · " + f.relative_path, *f.conflict_status,
                         file_snapshot(f));
            !r)
          return r;
      }
      // Files without an id, or with a blank one, are left out; otherwise they would all count as
      // duplicates of each other.
      if (f.zelto_id && !is_blank(*f.zelto_id)) groups[*f.zelto_id].push_back(&f);
    }
    for (const auto& [zid, group] : groups) {
      if (group.size() < 2) continue;
      std::vector<std::string> secondary;
      Value snapshot = Value::object();
      Value list = Value::array();
      // The first file in listing order becomes the primary and the others the secondary ids,
      // while the snapshot names them all. Files a, b and c sharing an id give primary a,
      // secondary [b, c] and three snapshot entries, so a changed hash, path or title in any of
      // them changes the snapshot.
      for (std::size_t i = 0; i < group.size(); ++i) {
        if (i) secondary.push_back(group[i]->id);
        Value f = Value::object();
        f["contentHash"] = opt_json(group[i]->content_hash);
        f["id"] = Value(group[i]->id);
        f["relativePath"] = Value(group[i]->relative_path);
        f["title"] = opt_json(group[i]->title);
        list.push_back(std::move(f));
      }
      snapshot["files"] = std::move(list);
      snapshot["zeltoId"] = Value(zid);
      if (auto r = put("duplicate_zelto_id", group[0]->id, secondary, "重复 zelto_id · " + zid,
                       "多个 Markdown 文件使用了同一个 zelto_id，需要人工确认保留关系。", snapshot);
          !r)
        return r;
    }
    return {};
  });
}

// Reading the list also writes, because detection runs first and its failure fails the listing.
// Detection adds or updates rows but deletes none. Rows found again get a fresh updated_at and
// therefore sort ahead of those no longer detected.
Result<std::vector<DesktopWorkspaceMergeConflictRecord>> desktop_list_workspace_merge_conflicts(
    const DbPath& db_path, const OptText& workspace_id, const OptText& status, std::optional<std::uint64_t> limit) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  if (auto r = record_duplicate_id_conflicts(db_path, *ws); !r) return std::unexpected(r.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // The cap is applied before the cast, so a huge limit cannot turn negative, which SQLite would
  // take as no limit.
  auto n = static_cast<std::int64_t>(std::min(limit.value_or(kConflictDefaultLimit), kConflictMaxLimit));
  bool filter = filter_applies(status);
  std::string order = " ORDER BY " + time_order("updated_at") + " DESC, rowid DESC LIMIT ?2";
  auto q =
      db->prepare(filter ? "SELECT * FROM workspace_merge_conflicts WHERE workspace_id = ?1 AND status = ?3" + order
                         : "SELECT * FROM workspace_merge_conflicts WHERE workspace_id = ?1" + order);
  if (!q) return std::unexpected(q.error());
  if (auto b = bind_all(*q, *ws, n); !b) return std::unexpected(b.error());
  // Parameter 3 exists only in the filtered statement; binding it in the other one would be an
  // error.
  if (filter)
    if (auto b = q->bind(3, *status); !b) return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceMergeConflictRecord>(*q, map_merge_conflict_row);
}

Result<DesktopWorkspaceMergeConflictRecord> desktop_read_workspace_merge_conflict(const DbPath& db_path,
                                                                                  const std::string& conflict_id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto q = db->prepare("SELECT * FROM workspace_merge_conflicts WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, conflict_id); !b) return std::unexpected(b.error());
  return store::first_row<DesktopWorkspaceMergeConflictRecord>(*q, map_merge_conflict_row);
}

// Outside a dry run, only the exact action "ignored" gives the ignored status; any other action
// text gives resolved. The snapshot is left alone, since later detection needs it to tell whether
// the files have changed since.
Result<DesktopWorkspaceMergeConflictRecord> desktop_resolve_workspace_merge_conflict(
    const DbPath& db_path, const std::string& conflict_id, const DesktopWorkspaceMergeResolution& res) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  bool dry = res.dry_run.value_or(false);
  std::string status = dry ? "open" : res.action == "ignored" ? "ignored" : "resolved";
  Value resolution = Value::object();
  resolution["action"] = Value(res.action);
  resolution["dryRun"] = Value(dry);
  resolution["note"] = opt_json(res.note);
  auto up = db->prepare(
      "UPDATE workspace_merge_conflicts SET status = ?2, resolution_json = ?3, updated_at = ?4 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  if (auto b = bind_all(*up, conflict_id, status, stored_json(resolution), base::now_rfc3339()); !b)
    return std::unexpected(b.error());
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  // An UPDATE that matches no row is not an error in SQL, so the outcome for an unknown id comes
  // from this read. It also supplies the workspace id that the log entry needs.
  auto back = desktop_read_workspace_merge_conflict(db_path, conflict_id);
  if (!back) return back;
  (void)log_workspace_activity(*db, back->workspace_id, "user", "merge_conflict_resolved",
                               std::string("workspace_merge_conflict"), back->id,
                               "Workspace merge conflict resolved conservatively.", resolution);
  return back;
}

}  // namespace zelto::research
