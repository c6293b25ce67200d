// Organisation suggestions derived from a workspace's files (shared sources, equal titles) and
// its inbox (a reminder of unhandled items); applying one only marks it accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/db.h"
#include "workspace/qa.h"
#include "workspace/registry.h"

namespace zelto::workspace {

struct DesktopWorkspaceSuggestionRecord {
  std::string id, workspace_id, suggestion_kind, status, title, detail;
  double confidence = 0.5;
  std::vector<std::string> file_ids;
  base::json::Value proposed_action;
  std::string created_at, updated_at;
};

void workspace_suggestion_to_json(const DesktopWorkspaceSuggestionRecord& r, std::string& out);
void suggestion_list_to_json(const std::vector<DesktopWorkspaceSuggestionRecord>& list, std::string& out);
Result<DesktopWorkspaceSuggestionRecord> map_suggestion_row(const store::Statement& row);

Status compute_organization_suggestions(Connection& db, const std::string& workspace_id);
// With `only_changes`, a suggestion whose detail and files stay the same is not written again.
Status compute_organization_suggestions(Connection& db, const std::string& workspace_id, bool only_changes);
Result<std::vector<DesktopWorkspaceSuggestionRecord>> desktop_list_workspace_organization_suggestions(
    const DbPath& db_path, const OptText& workspace_id, const OptText& status, std::optional<std::uint64_t> limit);
// An id that names no suggestion is an error, not a confirmation of nothing.
Result<DesktopWorkspaceActionResult> desktop_apply_workspace_organization_suggestion(const DbPath& db_path,
                                                                                     const std::string& suggestion_id);

}  // namespace zelto::workspace
