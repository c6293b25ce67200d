// Research tasks: the to-do items of a workspace, their listing and updates, the line a finished
// task adds to its dossier, and the triage tasks made for new inbox items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "research/common.h"

namespace zelto::research {

inline constexpr std::uint64_t kTaskDefaultLimit = 300;
inline constexpr std::uint64_t kTaskMaxLimit = 1000;
// Inbox items examined by one triage run.
inline constexpr std::int64_t kTriageBatch = 50;

Result<DesktopWorkspaceResearchTaskRecord> map_research_task_row(const store::Statement& row);
Result<DesktopWorkspaceResearchTaskRecord> load_research_task(Connection& db, const std::string& task_id);

Result<DesktopWorkspaceResearchTaskRecord> desktop_create_workspace_research_task(
    const DbPath& db_path, const DesktopWorkspaceResearchTaskInput& input, std::string_view actor);
Result<std::vector<DesktopWorkspaceResearchTaskRecord>> desktop_list_workspace_research_tasks(
    const DbPath& db_path, const OptText& workspace_id, const OptText& status, std::optional<std::uint64_t> limit);
Result<DesktopWorkspaceResearchTaskRecord> desktop_update_workspace_research_task(
    const DbPath& db_path, const std::string& task_id, const DesktopWorkspaceResearchTaskUpdate& update);
Result<DesktopWorkspaceResearchTaskRecord> desktop_archive_workspace_research_task(const DbPath& db_path,
                                                                                   const std::string& task_id);

// One task per inbox item of status "new" that has none yet, at most 50 a run, oldest items
// first (ties in the order they were made), so later items are reached once earlier ones have their tasks. The number
// of tasks created.
Result<std::size_t> create_triage_tasks(const DbPath& db_path, const std::string& workspace_id);
Result<std::size_t> create_triage_tasks(Connection& db, const std::string& workspace_id);
// Appends "- [x] {title} · `{id}`" under "## Task Updates" once, to the row and the file.
Status append_dossier_task_update(Connection& db, const DesktopWorkspaceResearchTaskRecord& task);

std::size_t count_triage_tasks(std::vector<DesktopWorkspaceResearchTaskRecord> tasks);

}  // namespace zelto::research
