// Automation rules: each workspace's named trigger/conditions/actions records with the three
// default rules, and the run of one rule (dry or real) with what its trigger kind does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "research/common.h"

namespace zelto::research {

Result<DesktopWorkspaceAutomationRuleRecord> map_automation_rule_row(const store::Statement& row);
Result<DesktopWorkspaceAutomationRuleRecord> load_automation_rule(Connection& db, const std::string& rule_id);
// Adds each default rule whose name the workspace lacks, lookups and inserts in one write
// transaction so two callers at once add each default once.
Status ensure_default_automation_rules(Connection& db, const std::string& workspace_id);

Result<std::vector<DesktopWorkspaceAutomationRuleRecord>> desktop_list_workspace_automation_rules(
    const DbPath& db_path, const OptText& workspace_id);
Result<DesktopWorkspaceAutomationRuleRecord> desktop_create_workspace_automation_rule(
    const DbPath& db_path, const DesktopWorkspaceAutomationRuleInput& input);
Result<DesktopWorkspaceAutomationRuleRecord> desktop_update_workspace_automation_rule(
    const DbPath& db_path, const std::string& rule_id, const DesktopWorkspaceAutomationRuleUpdate& input);

// An absent flag is a dry run. `createdTasks` counts the tasks this run created; a daily digest
// is added at most once per UTC day and workspace.
Result<DesktopWorkspaceAutomationRunResult> desktop_run_workspace_automation_rule(const DbPath& db_path,
                                                                                  const std::string& rule_id,
                                                                                  std::optional<bool> dry_run);

// The open questions of a dossier's Markdown: list items under "## Open Questions".
std::vector<std::string> dossier_open_questions(std::string_view markdown);

}  // namespace zelto::research
