/*
 * Answers list, read and count requests about workspace files from the database, and makes a few
 * small changes to their rows. The two list commands settle on a workspace through
 * chosen_workspace, build their SQL and hand it to run_list, which binds and maps the rows.
 * Reading a file goes to the disk instead, and only below the workspace root. Functions that take
 * a Connection work inside whatever the caller has open, such as a transaction; those that take a
 * path open a connection of their own.
 */
#include "workspace/queries.h"

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "store/mappers.h"
#include "workspace/folder.h"
#include "workspace/indexing.h"
#include "workspace/rows.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;

// The workspace a list command means: the given id when not blank (as passed), else the active
// one; none when there is no active workspace.
Result<std::optional<std::string>> chosen_workspace(const DbPath& db_path, const std::optional<std::string>& given) {
  if (given && !base::trim_unicode_space(*given).empty()) return given;
  auto active = desktop_get_active_workspace(db_path);
  if (!active) return std::unexpected(active.error());
  if (!*active) return std::optional<std::string>();
  return std::optional<std::string>((*active)->id);
}

// Cut to the maximum before the cast: a huge unsigned value would otherwise become negative, which
// SQLite takes as no limit. A limit of 0 stays 0 and gives an empty list.
std::int64_t list_limit(std::optional<std::uint64_t> limit) {
  return static_cast<std::int64_t>(std::min(limit.value_or(kDefaultFileLimit), kMaxFileLimit));
}

// The SQL must number its parameters to match: the workspace id is ?1, the kind ?2 when one is
// given, and the limit comes last, as ?3 with a kind or ?2 without. It has to select whole
// workspace_files rows, as map_workspace_file_row reads them.
Result<std::vector<DesktopWorkspaceFileRecord>> run_list(const DbPath& db_path, const std::string& sql,
                                                         const std::string& workspace_id,
                                                         const std::optional<std::string>& kind, std::int64_t limit) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare(sql);
  if (!st) return std::unexpected(st.error());
  int i = 1;
  if (auto b = st->bind(i++, workspace_id); !b) return std::unexpected(b.error());
  if (kind)
    if (auto b = st->bind(i++, *kind); !b) return std::unexpected(b.error());
  if (auto b = st->bind(i, limit); !b) return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceFileRecord>(*st, map_workspace_file_row);
}

// Compares whole path components, not characters: /home/w2/x is not below /home/w, because "w2"
// differs from "w", though the text starts the same. The root itself counts as below. Both paths
// must be resolved already, since ".." gets no special treatment here.
bool below(const fs::path& root, const fs::path& file) {
  auto r = root.begin(), f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty()) continue;
    if (f == file.end() || *r != *f) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<DesktopWorkspaceFileRecord>> desktop_list_workspace_files(
    const DbPath& db_path, const std::optional<std::string>& workspace_id, const std::optional<std::string>& file_kind,
    std::optional<std::uint64_t> limit) {
  auto ws = chosen_workspace(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  // Having no active workspace is a normal state and gives an empty list, not an error.
  if (!*ws) return std::vector<DesktopWorkspaceFileRecord>();
  std::optional<std::string> kind;
  // A blank kind or "all" means no filter.
  if (file_kind && !base::trim_unicode_space(*file_kind).empty() && *file_kind != "all") kind = file_kind;
  std::string sql = "SELECT * FROM workspace_files WHERE workspace_id = ?1";
  if (kind) sql += " AND file_kind = ?2";
  // The path breaks ties between files updated at the same time, so the order, and what the limit
  // cuts off, stays the same from call to call.
  sql += kind ? " ORDER BY updated_at DESC, relative_path ASC LIMIT ?3"
              : " ORDER BY updated_at DESC, relative_path ASC LIMIT ?2";
  return run_list(db_path, sql, **ws, kind, list_limit(limit));
}

Result<std::vector<DesktopWorkspaceFileRecord>> desktop_list_workspace_conflicts(
    const DbPath& db_path, const std::optional<std::string>& workspace_id, std::optional<std::uint64_t> limit) {
  auto ws = chosen_workspace(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  if (!*ws) return std::vector<DesktopWorkspaceFileRecord>();
  // A non-null conflict_status is what makes a file a conflict, whatever its value;
  // count_workspace_conflicts uses the same condition without a limit.
  return run_list(db_path,
                  "SELECT * FROM workspace_files WHERE workspace_id = ?1 AND conflict_status IS NOT NULL "
                  "ORDER BY updated_at DESC, relative_path ASC LIMIT ?2",
                  **ws, std::nullopt, list_limit(limit));
}

// Returns the text of one file, found by its path and not by a stored row, so a file that has not
// been indexed can be read too.
Result<std::string> desktop_read_workspace_file(const DbPath& db_path, const std::string& workspace_id,
                                                const std::string& relative_path) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto ws = find_workspace(*db, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  if (!*ws) return std::unexpected(workspace_not_found());
  // Leading slashes have to go, because joining a path with an absolute one drops the left side:
  // the root joined with "/notes/a.md" would be just "/notes/a.md".
  std::string_view rel = relative_path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  std::error_code ec;
  // Root and file are both resolved, so that links in the root's own path do not make its files
  // look foreign. A link to another place below the root works, since its resolved path is what
  // gets opened; one that leads outside fails the check below. The file must exist to be resolved.
  fs::path root = fs::canonical((*ws)->root_path, ec);
  if (ec) return std::unexpected((*ws)->root_path + ": " + ec.message());
  fs::path joined = fs::path((*ws)->root_path) / rel;
  fs::path file = fs::canonical(joined, ec);
  if (ec) return std::unexpected(io_error_text(joined, ec));
  if (!below(root, file)) return std::unexpected(std::string("path escapes workspace"));
  // The check was made on resolved paths; the open itself follows no link, so one swapped in
  // since cannot lead outside.
  auto fd = base::open_beneath(root, file.lexically_relative(root).string());
  if (!fd) return std::unexpected(fd.error().message);
  auto bytes = base::read_fd(fd->get(), file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!base::utf8::is_valid(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

// Marks each file whose id occurs more than once in the workspace: with the ids X, X and Y, the
// two X files are marked. An earlier conflict status is overwritten, and no mark is cleared here.
// The time in updated_at is left alone, so the blocks made from the file stay current and its
// place in the lists does not change.
Status mark_duplicate_zelto_ids(Connection& db, const std::string& workspace_id) {
  auto q = db.prepare(
      "SELECT zelto_id FROM workspace_files WHERE workspace_id = ?1 AND zelto_id IS NOT NULL AND zelto_id <> '' "
      "GROUP BY zelto_id HAVING COUNT(*) > 1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, workspace_id); !b) return b;
  // Read to the end before the updates start, so the query does not run over rows that are being
  // changed.
  std::vector<std::string> ids;
  for (;;) {
    auto more = q->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    ids.push_back(q->column_text(0));
  }
  auto up = db.prepare(
      "UPDATE workspace_files SET conflict_status = 'duplicate_zelto_id', index_status = 'conflict' "
      "WHERE workspace_id = ?1 AND zelto_id = ?2");
  if (!up) return std::unexpected(up.error());
  for (const auto& id : ids) {
    up->reset();
    if (auto b = bind_all(*up, workspace_id, id); !b) return b;
    if (auto r = up->run(); !r) return r;
  }
  return {};
}

Result<std::uint64_t> count_workspace_conflicts(Connection& db, const std::string& workspace_id) {
  auto q = db.prepare("SELECT COUNT(*) FROM workspace_files WHERE workspace_id = ?1 AND conflict_status IS NOT NULL");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, workspace_id); !b) return std::unexpected(b.error());
  auto more = q->step();
  if (!more) return std::unexpected(more.error());
  // COUNT gives one row even when nothing matches; the fallback and the clamp just keep the cast
  // to unsigned well defined.
  std::int64_t n = *more ? q->column_int(0) : 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0));
}

// Returns the paths of all stored rows, whatever their status and in no set order.
Result<std::vector<std::string>> list_workspace_relative_paths(Connection& db, const std::string& workspace_id) {
  auto q = db.prepare("SELECT relative_path FROM workspace_files WHERE workspace_id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, workspace_id); !b) return std::unexpected(b.error());
  std::vector<std::string> out;
  for (;;) {
    auto more = q->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    NamedRow row(*q);
    auto t = row.text("relative_path");
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
}

// The row must exist already: an UPDATE that matches no row is no error in SQLite, and none is
// added here. The new updated_at moves the file to the front of the lists above.
Status link_workspace_file(const DbPath& db_path, const std::string& workspace_id, const std::string& relative_path,
                           const std::string& entity_type, const std::string& entity_id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto up = db->prepare(
      "UPDATE workspace_files SET linked_entity_type = ?3, linked_entity_id = ?4, updated_at = ?5 "
      "WHERE workspace_id = ?1 AND relative_path = ?2");
  if (!up) return std::unexpected(up.error());
  if (auto b = bind_all(*up, workspace_id, relative_path, entity_type, entity_id, base::now_rfc3339()); !b) return b;
  return up->run();
}

// Indexes a file the program wrote itself, hence the false: a changed content hash is then not
// flagged "external_modified". The path must lie below the workspace root. An unknown workspace is
// an error, an entry that is not a regular file gives no value.
Result<std::optional<DesktopWorkspaceFileRecord>> index_exported_note(const DbPath& db_path,
                                                                      const std::string& workspace_id,
                                                                      const std::string& file_path) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto ws = find_workspace(*db, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  if (!*ws) return std::unexpected(workspace_not_found());
  return index_workspace_file(*db, **ws, file_path, false);
}

}  // namespace zelto::workspace
