#include "workspace/scan.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/time.h"
#include "workspace/changes.h"
#include "workspace/folder.h"
#include "workspace/inbox.h"
#include "workspace/indexing.h"
#include "workspace/queries.h"
#include "workspace/rows.h"

namespace zelto::workspace {
namespace {

constexpr std::size_t kScanGroup = 256;
// A group's files are read and hashed on a few threads ahead of its transaction: for a folder
// that has not changed, that reading is most of a rescan. The bytes held at once are bounded; a
// file beyond the bound is read when it is indexed.
constexpr std::uint64_t kReadAheadBytes = 16u << 20;
constexpr unsigned kReadThreads = 4;

std::vector<Result<FileRead>> read_ahead(const DesktopWorkspaceRecord& ws,
                                         const std::vector<std::filesystem::path>& files, std::size_t start,
                                         std::size_t end, const base::RootDir* dir) {
  std::vector<Result<FileRead>> out(end - start);
  std::atomic<std::size_t> next{start};
  std::atomic<std::uint64_t> budget{kReadAheadBytes};
  auto take = [&](std::uint64_t n) {
    std::uint64_t left = budget.load();
    while (left >= n)
      if (budget.compare_exchange_weak(left, left - n)) return true;
    return false;
  };
  auto work = [&] {
    for (std::size_t i = next++; i < end; i = next++) out[i - start] = read_file_for_index(ws, files[i], dir, take);
  };
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kReadThreads);
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  return out;
}

std::mutex g_after_mutex;
AfterScan g_after;

}  // namespace

void set_after_scan(AfterScan after) {
  std::lock_guard lock(g_after_mutex);
  g_after = std::move(after);
}

Result<DesktopWorkspaceScanResult> desktop_scan_workspace(const DbPath& db_path, const std::string& id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto found = find_workspace(*db, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(workspace_not_found());
  DesktopWorkspaceRecord ws = std::move(**found);

  auto status = check_workspace_writable(ws.root_path);
  if (!status) return std::unexpected(status.error());
  if (*status != kAvailable) {
    std::string now = base::now_rfc3339();
    auto up = db->prepare("UPDATE workspaces SET status = ?2, last_error = ?3, updated_at = ?4 WHERE id = ?1");
    if (!up) return std::unexpected(up.error());
    std::string error = "workspace is not available";
    if (auto b = bind_all(*up, id, *status, error, now); !b) return std::unexpected(b.error());
    if (auto r = up->run(); !r) return std::unexpected(r.error());
    DesktopWorkspaceScanResult out;
    out.workspace = std::move(ws);
    out.workspace.status = *status;
    out.workspace.last_error = error;
    return out;
  }

  // Before the first write: what follows the scan counts every change from here on. Without the
  // counts (a store that cannot take them), every step simply runs.
  (void)ensure_change_counts(*db);

  auto walk = walk_workspace_dir(ws.root_path);
  if (!walk) return std::unexpected(walk.error());
  DesktopWorkspaceScanResult out;
  out.skipped = std::move(walk->skipped);
  std::unordered_set<std::string> seen;
  const std::filesystem::path root(ws.root_path);
  // What is stored already, read at once: files that would be written again as they are, are not.
  auto known = load_stored_workspace_files(*db, id);
  if (!known) return std::unexpected(known.error());
  bool changed = false;
  // The root held open for the walk's files; when it cannot be, each file is opened on its own.
  auto root_dir = base::RootDir::open(ws.root_path);
  const base::RootDir* dir = root_dir ? &*root_dir : nullptr;
  // Files are indexed in groups, each group in one transaction: one commit per group instead of
  // several per file, and other writers get the lock between groups.
  for (std::size_t start = 0; start < walk->files.size(); start += kScanGroup) {
    std::size_t end = std::min(walk->files.size(), start + kScanGroup);
    auto reads = read_ahead(ws, walk->files, start, end, dir);
    auto group = store::run_in_transaction(*db, [&]() -> Status {
      for (std::size_t i = start; i < end; ++i) {
        const auto& file = walk->files[i];
        std::string rel = file.lexically_relative(root).generic_string();
        seen.insert(rel);
        // One file that cannot be read is reported and passed over; its stored row stays as it was.
        auto at = known->find(rel);
        auto indexed = index_scanned_workspace_file(*db, ws, file, at == known->end() ? nullptr : &at->second, dir,
                                                    &reads[i - start]);
        if (!indexed) {
          out.skipped.push_back({rel, indexed.error()});
          continue;
        }
        if (*indexed == ScanIndexOutcome::not_regular) continue;
        ++out.indexed;
        changed = changed || *indexed == ScanIndexOutcome::written;
      }
      return {};
    });
    if (!group) return std::unexpected(group.error());
  }

  auto stored = list_workspace_relative_paths(*db, id);
  if (!stored) return std::unexpected(stored.error());
  auto mark = db->prepare(
      "UPDATE workspace_files SET index_status = 'deleted', conflict_status = 'deleted', updated_at = ?3 "
      "WHERE workspace_id = ?1 AND relative_path = ?2");
  if (!mark) return std::unexpected(mark.error());
  // A gone file leaves the full-text index at once, not at the next full rebuild.
  auto unindex = db->prepare(
      "DELETE FROM rag_workspace_files_fts WHERE rowid = (SELECT rowid FROM workspace_files WHERE workspace_id = ?1 "
      "AND relative_path = ?2)");
  if (!unindex) return std::unexpected(unindex.error());
  auto marked = store::run_in_transaction(*db, [&]() -> Status {
    for (const auto& rel : *stored) {
      if (seen.contains(rel)) continue;
      mark->reset();
      if (auto b = bind_all(*mark, id, rel, base::now_rfc3339()); !b) return b;
      if (auto r = mark->run(); !r) return r;
      unindex->reset();
      if (auto b = bind_all(*unindex, id, rel); !b) return b;
      if (auto r = unindex->run(); !r) return r;
      ++out.removed;
      // Marked again each scan; only a file that has just gone changes what follows.
      auto was = known->find(rel);
      if (was == known->end() || was->second.row.index_status != "deleted") changed = true;
    }
    return {};
  });
  if (!marked) return std::unexpected(marked.error());

  if (auto r = mark_duplicate_zelto_ids(*db, id); !r) return std::unexpected(r.error());
  auto conflicts = count_workspace_conflicts(*db, id);
  if (!conflicts) return std::unexpected(conflicts.error());
  out.conflicts = *conflicts;

  auto done = db->prepare(
      "UPDATE workspaces SET status = 'available', last_scan_at = ?2, last_error = NULL, updated_at = ?2 WHERE id = "
      "?1");
  if (!done) return std::unexpected(done.error());
  if (auto b = bind_all(*done, id, base::now_rfc3339()); !b) return std::unexpected(b.error());
  if (auto r = done->run(); !r) return std::unexpected(r.error());
  auto again = find_workspace(*db, id);
  if (!again) return std::unexpected(again.error());
  if (!*again) return std::unexpected(std::string("workspace not found after scan"));
  out.workspace = std::move(**again);
  db = store::Result<store::Connection>(store::Connection());  // closed before the follow-ups open theirs

  (void)refresh_workspace_review_queue(db_path, id, changed);
  AfterScan after;
  {
    std::lock_guard lock(g_after_mutex);
    after = g_after;
  }
  if (after) after(db_path, id, changed);
  return out;
}

}  // namespace zelto::workspace
