// The storage figures of the shell state: where the database, the cache and the exports live and
// how much the program takes. The scan makes the locations usable (folders, the database schema)
// and measures them; it runs inside every load and save of the shell state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "settings/shell_state.h"

namespace zelto::settings {

// The three paths with a leading "~" expanded, as the state keeps them from then on.
DesktopStorageState expand_storage_paths(DesktopStorageState storage);

// The sum of the lengths of every file below `path` (links followed, each folder walked once,
// so a link back to an ancestor does not repeat the walk); a file gives its own length; what
// cannot be read counts 0. Never fails.
std::uint64_t folder_size_bytes(const std::filesystem::path& path);

// <data folder>/local/search-index
Result<std::filesystem::path> search_index_dir();

// Expands the paths, creates the database's folder, the cache folder and the index folder,
// brings the database to its schema, measures the three buckets and stamps lastScannedAt.
Result<DesktopShellState> scan_storage_buckets(DesktopShellState state);

// The command: the three locations stored in the shell state, which is measured and saved; the
// answer is the storage record as measured.
Result<DesktopStorageState> desktop_scan_storage(const std::string& db_path, const std::string& cache_path,
                                                 const std::string& export_path);

// Creates the folder and its missing ancestors (new ones with mode 0700); existing folders are
// left as they are. The error is the system's text for the first folder that cannot be made.
Status make_folders(const std::filesystem::path& dir);

}  // namespace zelto::settings
