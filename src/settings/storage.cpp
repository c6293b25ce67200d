/*
 * Makes the configured storage locations usable and measures what they hold against a fixed
 * budget. A scan expands the paths first, then creates the folders, then brings the database to
 * its schema, and measures last, so the figures include what the earlier steps made. The scan
 * works on its own copy of the state, so a failure leaves the caller's state unchanged, though
 * folders already created stay. The command runs the same scan inside one locked update of the
 * shell state.
 */
#include "settings/storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/data_dir.h"
#include "base/time.h"
#include "base/utf8.h"
#include "store/db.h"

namespace fs = std::filesystem;

namespace zelto::settings {

DesktopStorageState expand_storage_paths(DesktopStorageState storage) {
  // The replacement runs on the expanded text, so bytes that the expansion brings in pass through
  // it too.
  for (std::string* p : {&storage.db_path, &storage.cache_path, &storage.export_path})
    *p = base::utf8::replace_invalid(base::expand_user_path(*p));
  return storage;
}

std::uint64_t folder_size_bytes(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  std::uint64_t total = 0;
  std::set<std::pair<dev_t, ino_t>> walked;  // folders already listed: cuts link cycles
  std::vector<fs::path> stack{path};
  while (!stack.empty()) {
    fs::path p = std::move(stack.back());
    stack.pop_back();
    if (::stat(p.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      // Adds the file's length, not the disk blocks it occupies. Files are not checked for
      // repeats: one reached through two names counts twice.
      total += static_cast<std::uint64_t>(st.st_size);
      continue;
    }
    if (!walked.insert({st.st_dev, st.st_ino}).second) continue;
    std::error_code ec;
    fs::directory_iterator it(p, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      stack.push_back(it->path());
    }
  }
  return total;
}

Status make_folders(const fs::path& dir) {
  if (dir.empty()) return {};
  std::vector<fs::path> missing;
  // Collects from the deepest folder upwards until something exists. For /a/b/c with only /a
  // present the list is /a/b/c, /a/b, so creation below runs in reverse.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have made the folder since the stat, and
    // because "/a/b/" and its parent_path "/a/b" name the same folder. The stat after the loop
    // decides whether a folder is really there.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(it->string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + ": " + std::strerror(EEXIST));
  return {};
}

Result<fs::path> search_index_dir() {
  auto dir = base::data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "local" / "search-index";
}

Result<DesktopShellState> scan_storage_buckets(DesktopShellState state) {
  state.storage = expand_storage_paths(std::move(state.storage));
  auto& s = state.storage;
  // The export folder is neither created nor measured by the scan.
  auto index_dir = search_index_dir();
  if (!index_dir) return std::unexpected(index_dir.error());
  fs::path db(s.db_path);
  if (db.has_parent_path())
    if (auto r = make_folders(db.parent_path()); !r) return std::unexpected(r.error());
  if (auto r = make_folders(s.cache_path); !r) return std::unexpected(r.error());
  if (auto r = make_folders(*index_dir); !r) return std::unexpected(r.error());
  if (auto r = store::init_local_schema(s.db_path); !r) return std::unexpected(r.error());

  struct stat st {};
  std::uint64_t db_bytes = ::stat(s.db_path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  s.buckets = default_storage_buckets();
  // The indexes rely on the order of default_storage_buckets: database, search index, cache.
  s.buckets[0].bytes = db_bytes;
  s.buckets[1].bytes = folder_size_bytes(*index_dir);
  s.buckets[2].bytes = folder_size_bytes(s.cache_path);
  s.used_bytes = 0;
  for (const auto& b : s.buckets) s.used_bytes += b.bytes;
  // The values are unsigned, so a plain subtraction would wrap to a huge number once usage passes
  // the budget.
  s.available_bytes = s.used_bytes >= kStorageBudgetBytes ? 0 : kStorageBudgetBytes - s.used_bytes;
  s.last_scanned_at = base::now_rfc3339();
  return state;
}

Result<DesktopStorageState> desktop_scan_storage(const std::string& db_path, const std::string& cache_path,
                                                 const std::string& export_path) {
  DesktopStorageState measured;
  auto done = update_shell_state([&](DesktopShellState& state) -> Status {
    state.storage.db_path = db_path;
    state.storage.cache_path = cache_path;
    state.storage.export_path = export_path;
    auto scanned = scan_storage_buckets(state);
    if (!scanned) return std::unexpected(scanned.error());
    state = std::move(*scanned);
    // Copied here because the save that follows scans again; the answer keeps the figures of this
    // scan.
    measured = state.storage;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return measured;
}

}  // namespace zelto::settings
