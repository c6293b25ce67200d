// Quality checks of a workspace's files, kept as issues (one per file, kind and path), and the
// fixes the program offers for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "workspace/records.h"
#include "workspace/registry.h"

namespace zelto::workspace {

struct DesktopWorkspaceQaIssueRecord {
  std::string id, workspace_id;
  OptText workspace_file_id;
  std::string issue_kind, status, severity, title, detail;
  OptText relative_path, fix_kind;
  std::string created_at, updated_at;
};

struct DesktopWorkspaceQaSummary {
  std::string workspace_id;
  std::uint64_t issue_count = 0, open_count = 0, fixed_count = 0;
};

struct DesktopWorkspaceActionResult {
  bool ok = true;
  std::string message;
};

void workspace_qa_issue_to_json(const DesktopWorkspaceQaIssueRecord& r, std::string& out);
void qa_issue_list_to_json(const std::vector<DesktopWorkspaceQaIssueRecord>& list, std::string& out);
void workspace_qa_summary_to_json(const DesktopWorkspaceQaSummary& s, std::string& out);
void action_result_to_json(const DesktopWorkspaceActionResult& r, std::string& out);
Result<DesktopWorkspaceQaIssueRecord> map_qa_issue_row(const store::Statement& row);

Status insert_qa_issue(Connection& db, const std::string& workspace_id, const DesktopWorkspaceFileRecord& file,
                       std::string_view kind, std::string_view severity, std::string_view title,
                       const std::string& detail, std::optional<std::string_view> fix_kind);

Result<DesktopWorkspaceQaSummary> desktop_run_workspace_qa(const DbPath& db_path, const OptText& workspace_id);
Result<std::vector<DesktopWorkspaceQaIssueRecord>> desktop_list_workspace_qa_issues(const DbPath& db_path,
                                                                                    const OptText& workspace_id,
                                                                                    const OptText& status,
                                                                                    std::optional<std::uint64_t> limit);
// "rescan" marks the issue resolved, so the next run that still finds it opens it again;
// "add_zelto_id" writes the id into the file below its root and indexes the file as the
// program's own change; "rebuild_blocks" rebuilds blocks and the full-text row.
Result<DesktopWorkspaceActionResult> desktop_apply_workspace_qa_fix(const DbPath& db_path, const std::string& issue_id);

// The Markdown text with a `zelto_id` line added to its front matter, or a new front matter.
std::string with_zelto_id(std::string_view text, std::string_view id, std::string_view title);
// Gives the Markdown file below the root a new "zelto_" id in its front matter: read and
// rewritten (temporary file and rename) without leaving the root, as the program's own write.
Status add_zelto_id_front_matter(const DesktopWorkspaceRecord& ws, const DesktopWorkspaceFileRecord& file);

}  // namespace zelto::workspace
