// Merge conflicts: the decisions a workspace asks of the user about files the scan flagged
// (moved, changed outside the program, deleted) and about files that share one `zelto_id`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "research/common.h"

namespace zelto::research {

inline constexpr std::uint64_t kConflictDefaultLimit = 200;
inline constexpr std::uint64_t kConflictMaxLimit = 1000;

Result<DesktopWorkspaceMergeConflictRecord> map_merge_conflict_row(const store::Statement& row);

// Upserts by (workspace, kind, primary file, title): "ignored" stays; "resolved" stays while the
// files are as they were when it was resolved (the same snapshot), and opens again once they
// change; any other status opens again.
Status insert_merge_conflict(Connection& db, const std::string& workspace_id, const std::string& kind,
                             const OptText& primary_file_id, const std::vector<std::string>& secondary_file_ids,
                             const std::string& title, const std::string& detail, const Value& snapshot);
Status record_duplicate_id_conflicts(const DbPath& db_path, const std::string& workspace_id);
// The same detection for a background refresh: with `writes` given, a conflict whose stored row
// would stay as it is (same files, detail and snapshot) is not written again; `*writes` counts
// the upserts made.
Status record_duplicate_id_conflicts(const DbPath& db_path, const std::string& workspace_id, std::size_t* writes);
Status record_duplicate_id_conflicts(Connection& db, const std::string& workspace_id, std::size_t* writes);

Result<std::vector<DesktopWorkspaceMergeConflictRecord>> desktop_list_workspace_merge_conflicts(
    const DbPath& db_path, const OptText& workspace_id, const OptText& status, std::optional<std::uint64_t> limit);
Result<DesktopWorkspaceMergeConflictRecord> desktop_read_workspace_merge_conflict(const DbPath& db_path,
                                                                                  const std::string& conflict_id);
Result<DesktopWorkspaceMergeConflictRecord> desktop_resolve_workspace_merge_conflict(
    const DbPath& db_path, const std::string& conflict_id, const DesktopWorkspaceMergeResolution& resolution);

}  // namespace zelto::research
