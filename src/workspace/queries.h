// Queries over a workspace's files that the rest of the program shares: the file and conflict
// lists, reading one file's text through the root, duplicate ids, conflict counts, the known
// paths, linking a file to a library entry and indexing a note the program itself wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "workspace/records.h"
#include "workspace/registry.h"

namespace zelto::workspace {

inline constexpr std::uint64_t kDefaultFileLimit = 500;
inline constexpr std::uint64_t kMaxFileLimit = 2000;

Result<std::vector<DesktopWorkspaceFileRecord>> desktop_list_workspace_files(
    const DbPath& db_path, const std::optional<std::string>& workspace_id, const std::optional<std::string>& file_kind,
    std::optional<std::uint64_t> limit);
Result<std::vector<DesktopWorkspaceFileRecord>> desktop_list_workspace_conflicts(
    const DbPath& db_path, const std::optional<std::string>& workspace_id, std::optional<std::uint64_t> limit);
// The file's whole text; "path escapes workspace" when the resolved file is not below the
// resolved root. The open after the check follows no link.
Result<std::string> desktop_read_workspace_file(const DbPath& db_path, const std::string& workspace_id,
                                                const std::string& relative_path);

Status mark_duplicate_zelto_ids(Connection& db, const std::string& workspace_id);
Result<std::uint64_t> count_workspace_conflicts(Connection& db, const std::string& workspace_id);
Result<std::vector<std::string>> list_workspace_relative_paths(Connection& db, const std::string& workspace_id);
Status link_workspace_file(const DbPath& db_path, const std::string& workspace_id, const std::string& relative_path,
                           const std::string& entity_type, const std::string& entity_id);
Result<std::optional<DesktopWorkspaceFileRecord>> index_exported_note(const DbPath& db_path,
                                                                      const std::string& workspace_id,
                                                                      const std::string& file_path);

}  // namespace zelto::workspace
