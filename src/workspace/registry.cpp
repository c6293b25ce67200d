/*
 * Keeps the registry table of workspaces. Create, update and activate check the folder, write the
 * row, read it back so the caller gets what was really stored, and only then ask for a watcher
 * restart; an error on the way returns early and leaves the watcher alone. Rows become records
 * through map_workspace_row, whichever query found them. The restart callback is process-wide
 * state shared by the commands and is guarded by a mutex.
 */
#include "workspace/registry.h"

#include <sys/stat.h>

#include <mutex>

#include "base/ids.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "store/mappers.h"
#include "workspace/folder.h"
#include "workspace/rows.h"

namespace zelto::workspace {
namespace {

// Guards g_restart only; the callback itself runs with the mutex released.
std::mutex g_restart_mutex;
WatcherRestart g_restart;

// Active workspace first, then the latest updated, with the name settling ties. It takes an open
// connection so that check_root_unused can use it inside a running command.
Result<std::vector<DesktopWorkspaceRecord>> list_on(Connection& db) {
  auto st = db.prepare("SELECT * FROM workspaces ORDER BY is_active DESC, updated_at DESC, name ASC");
  if (!st) return std::unexpected(st.error());
  return store::collect_rows<DesktopWorkspaceRecord>(*st, map_workspace_row);
}

// The unique column compares texts; "/x", "/x/" and a link to /x are one folder, so the roots
// are also compared as the folders they name.
Status check_root_unused(Connection& db, const std::string& root, const std::string& except_id) {
  auto all = list_on(db);
  if (!all) return std::unexpected(all.error());
  std::string key = canonical_root_key(root);
  // The row with except_id is passed over so an update can keep its own root. The text is the one
  // SQLite gives for a broken UNIQUE column, so callers see the same message whichever check
  // catches the duplicate.
  for (const auto& w : *all)
    if (w.id != except_id && canonical_root_key(w.root_path) == key)
      return std::unexpected(std::string("UNIQUE constraint failed: workspaces.root_path"));
  return {};
}

// Turns a missing row into the error text the caller chose. Update and activate also use it before
// writing, as their test that the id exists.
Result<DesktopWorkspaceRecord> read_back(Connection& db, const std::string& id, std::string_view missing) {
  auto found = find_workspace(db, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string(missing));
  return std::move(**found);
}

}  // namespace

// Columns are looked up by name, so SELECT * works whatever order the table has them in.
Result<DesktopWorkspaceRecord> map_workspace_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceRecord r;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.name, row.text("name"));
  ZW_READ(r.root_path, row.text("root_path"));
  ZW_READ(r.kind, row.text("kind"));
  {
    // Only the exact value 1 counts as active, matching the WHERE is_active = 1 in
    // desktop_get_active_workspace.
    auto v = row.integer("is_active");
    if (!v) return std::unexpected(v.error());
    r.is_active = *v == 1;
  }
  ZW_READ(r.default_clip_subdir, row.text("default_clip_subdir"));
  ZW_READ(r.default_asset_subdir, row.text("default_asset_subdir"));
  ZW_READ(r.status, row.text("status"));
  ZW_READ(r.last_scan_at, row.opt_text("last_scan_at"));
  ZW_READ(r.last_error, row.opt_text("last_error"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  return r;
}

// A missing row is no error here: the result is then an empty optional, and an error means the
// query or the mapping failed.
Result<std::optional<DesktopWorkspaceRecord>> find_workspace(Connection& db, const std::string& id) {
  auto st = db.prepare("SELECT * FROM workspaces WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, id); !b) return std::unexpected(b.error());
  auto more = st->step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<DesktopWorkspaceRecord>();
  auto r = map_workspace_row(*st);
  if (!r) return std::unexpected(r.error());
  return std::optional<DesktopWorkspaceRecord>(std::move(*r));
}

Result<std::vector<DesktopWorkspaceRecord>> desktop_list_workspaces(const DbPath& db_path) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  return list_on(*db);
}

// The name is trimmed before it is tested, so one made of spaces is refused, and this happens
// before the folder is checked.
Result<DesktopWorkspaceRecord> desktop_create_workspace(const DbPath& db_path, const DesktopWorkspaceInput& input) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  std::string root = normalize_root_text(input.root_path);
  std::string name(base::trim_unicode_space(input.name));
  if (name.empty()) return std::unexpected(std::string("workspace name is required"));
  auto status = check_workspace_writable(root);
  if (!status) return std::unexpected(status.error());
  std::string id = "workspace_" + base::new_ulid();
  std::string now = base::now_rfc3339();
  auto count = db->prepare("SELECT COUNT(*) FROM workspaces");
  if (!count) return std::unexpected(count.error());
  auto more = count->step();
  if (!more) return std::unexpected(more.error());
  // The first workspace registered becomes the active one: a count of 0 gives 1, a count of 3
  // gives 0.
  std::int64_t active = (*more && count->column_int(0) == 0) ? 1 : 0;
  // No workspace is to be left out of the comparison, and the empty id matches none of the
  // generated ones.
  if (auto u = check_root_unused(*db, root, ""); !u) return std::unexpected(u.error());
  // ?9 is used twice, so created_at and updated_at start out equal.
  auto ins = db->prepare(
      "INSERT INTO workspaces (id, name, root_path, kind, is_active, default_clip_subdir, default_asset_subdir, "
      "status, last_scan_at, last_error, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, NULL, "
      "?9, ?9)");
  if (!ins) return std::unexpected(ins.error());
  std::string kind = input.kind.value_or("local-directory");
  auto b = bind_all(*ins, id, name, root, kind, active, normalize_workspace_subdir(input.default_clip_subdir, "clips"),
                    normalize_workspace_subdir(input.default_asset_subdir, "assets"), *status, now);
  if (!b) return std::unexpected(b.error());
  if (auto r = ins->run(); !r) return std::unexpected(r.error());
  auto rec = read_back(*db, id, "workspace was not created");
  if (!rec) return rec;
  restart_workspace_watcher(db_path);
  return rec;
}

Result<DesktopWorkspaceRecord> desktop_update_workspace(const DbPath& db_path, const std::string& id,
                                                        const DesktopWorkspaceUpdateInput& input) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto stored = read_back(*db, id, kWorkspaceNotFound);
  if (!stored) return stored;
  std::string name = input.name.value_or(stored->name);
  // Even when only the name changes, the root is normalized and its folder checked again, so each
  // update also refreshes the stored status.
  std::string root = normalize_root_text(input.root_path.value_or(stored->root_path));
  std::string kind = input.kind.value_or(stored->kind);
  auto status = check_workspace_writable(root);
  if (!status) return std::unexpected(status.error());
  std::string now = base::now_rfc3339();
  if (auto u = check_root_unused(*db, root, id); !u) return std::unexpected(u.error());
  // Clears last_error but leaves is_active, last_scan_at and created_at alone. The id is ?1 and so
  // is bound first, though it stands last in the statement.
  auto up = db->prepare(
      "UPDATE workspaces SET name = ?2, root_path = ?3, kind = ?4, default_clip_subdir = ?5, default_asset_subdir = "
      "?6, "
      "status = ?7, last_error = NULL, updated_at = ?8 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  // An absent sub-folder keeps the stored one, but one given as "" or with ".." becomes "clips" or
  // "assets", not the stored value.
  auto b =
      bind_all(*up, id, name, root, kind,
               normalize_workspace_subdir(input.default_clip_subdir.value_or(stored->default_clip_subdir), "clips"),
               normalize_workspace_subdir(input.default_asset_subdir.value_or(stored->default_asset_subdir), "assets"),
               *status, now);
  if (!b) return std::unexpected(b.error());
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  auto rec = read_back(*db, id, kWorkspaceNotFound);
  if (!rec) return rec;
  restart_workspace_watcher(db_path);
  return rec;
}

// The id and the folder are checked before any flag changes, so an unknown id or a refused folder
// leaves the current active workspace in place.
Result<DesktopWorkspaceRecord> desktop_activate_workspace(const DbPath& db_path, const std::string& id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto stored = read_back(*db, id, kWorkspaceNotFound);
  if (!stored) return stored;
  auto status = check_workspace_writable(stored->root_path);
  if (!status) return std::unexpected(status.error());
  std::string now = base::now_rfc3339();
  // Must come before the next update: clearing afterwards would also wipe the flag just set.
  if (auto r = db->exec("UPDATE workspaces SET is_active = 0"); !r) return std::unexpected(r.error());
  auto up = db->prepare("UPDATE workspaces SET is_active = 1, status = ?2, updated_at = ?3 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  if (auto b = bind_all(*up, id, *status, now); !b) return std::unexpected(b.error());
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  auto rec = read_back(*db, id, kWorkspaceNotFound);
  if (!rec) return rec;
  restart_workspace_watcher(db_path);
  return rec;
}

// Having no active workspace is a normal result, an empty optional. Should several rows carry the
// flag, the latest updated wins.
Result<std::optional<DesktopWorkspaceRecord>> desktop_get_active_workspace(const DbPath& db_path) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT * FROM workspaces WHERE is_active = 1 ORDER BY updated_at DESC LIMIT 1");
  if (!st) return std::unexpected(st.error());
  auto more = st->step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<DesktopWorkspaceRecord>();
  auto r = map_workspace_row(*st);
  if (!r) return std::unexpected(r.error());
  return std::optional<DesktopWorkspaceRecord>(std::move(*r));
}

Status desktop_delete_workspace(const DbPath& db_path, const std::string& id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // The registry row goes last, so a failure in an earlier statement leaves the workspace listed
  // and the delete can be repeated. An id that matches nothing deletes nothing and still succeeds.
  for (const char* sql :
       {"DELETE FROM rag_workspace_files_fts WHERE workspace_id = ?1",
        "DELETE FROM workspace_files WHERE workspace_id = ?1", "DELETE FROM workspaces WHERE id = ?1"}) {
    auto st = db->prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, id); !b) return b;
    if (auto r = st->run(); !r) return r;
  }
  restart_workspace_watcher(db_path);
  return {};
}

std::string normalize_workspace_subdir(const std::optional<std::string>& value, std::string_view fallback) {
  std::string s(base::trim_unicode_space(value.value_or("")));
  for (char& c : s)
    if (c == '\\') c = '/';
  std::size_t b = s.find_first_not_of('/');
  if (b == std::string::npos) return std::string(fallback);
  std::size_t e = s.find_last_not_of('/');
  // Removing the slashes can expose new spaces, as in "/ clips /", so the text is trimmed again.
  // "/ /" becomes empty only here, which is why emptiness is tested once more below.
  s = std::string(base::trim_unicode_space(std::string_view(s).substr(b, e - b + 1)));
  // The test is for ".." anywhere in the text, so a name such as "a..b" gets the fallback too.
  if (s.empty() || s.find("..") != std::string::npos) return std::string(fallback);
  return s;
}

std::vector<std::string> watchable_workspace_roots(const std::vector<DesktopWorkspaceRecord>& workspaces) {
  std::vector<std::string> out;
  for (const auto& w : workspaces) {
    if (w.status != kAvailable) continue;
    struct stat st {};
    // stat follows links, so a root that is a link to a folder counts. The stored text is
    // returned, not the resolved path.
    if (::stat(w.root_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(w.root_path);
  }
  return out;
}

void set_workspace_watcher_restart(WatcherRestart restart) {
  std::lock_guard lock(g_restart_mutex);
  g_restart = std::move(restart);
}

// The callback is copied under the lock and called after its release, so it may itself install
// another callback without deadlocking, and a slow restart does not hold up the setter. A callback
// replaced in between can therefore still run once.
void restart_workspace_watcher(const DbPath& db_path) {
  WatcherRestart restart;
  {
    std::lock_guard lock(g_restart_mutex);
    restart = g_restart;
  }
  if (restart) restart(db_path);
}

}  // namespace zelto::workspace
