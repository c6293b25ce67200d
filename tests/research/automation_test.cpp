// Automation rules: the default set, creation and updates, and runs of each trigger kind with
// what they create and record.
#include <gtest/gtest.h>

#include "research/automation.h"
#include "research/tasks.h"
#include "research_fixture.h"

namespace zelto::research {
namespace {

using testing::Workspace;

// The result points into the vector passed in, so it dies when that vector is reassigned or
// destroyed. It is null when no rule has the name, and the first match wins.
const DesktopWorkspaceAutomationRuleRecord* named(const std::vector<DesktopWorkspaceAutomationRuleRecord>& rules,
                                                  std::string_view name) {
  for (const auto& r : rules)
    if (r.name == name) return &r;
  return nullptr;
}

TEST(ResearchRules, DefaultsCreateUpdate) {
  Workspace w;
  auto rules = desktop_list_workspace_automation_rules(w.db, std::nullopt);
  ASSERT_TRUE(rules.has_value()) << rules.error();
  ASSERT_EQ(rules->size(), 3u);
  const auto* triage = named(*rules, "New file triage");
  ASSERT_NE(triage, nullptr);
  EXPECT_EQ(triage->trigger_kind, "file_added");
  // Conditions and actions are compared as written JSON, so key order and spacing count too.
  EXPECT_EQ(base::json::write(triage->conditions), R"({"path":"*"})");
  EXPECT_EQ(base::json::write(triage->actions), R"(["sync_inbox","run_qa","seed_graph","create_triage_task"])");
  EXPECT_TRUE(triage->enabled);
  EXPECT_FALSE(triage->last_run_at);
  EXPECT_EQ(base::json::write(named(*rules, "Dossier freshness")->conditions), R"({"staleDays":7})");
  // A second listing adds nothing, because each default is already there under its name.
  EXPECT_EQ(desktop_list_workspace_automation_rules(w.db, std::nullopt)->size(), 3u);

  // An update carries only the fields that are set: this one changes the name, the next one only
  // the enabled flag.
  DesktopWorkspaceAutomationRuleUpdate rename;
  rename.name = "My digest";
  ASSERT_TRUE(desktop_update_workspace_automation_rule(w.db, named(*rules, "Daily research digest")->id, rename));
  DesktopWorkspaceAutomationRuleUpdate off;
  off.enabled = false;
  auto disabled = *desktop_update_workspace_automation_rule(w.db, triage->id, off);
  EXPECT_FALSE(disabled.enabled);
  // The trigger kind was not set in the update, so it keeps its value.
  EXPECT_EQ(disabled.trigger_kind, "file_added");
  // The assignment replaces the vector that triage points into, so rules have to be looked up
  // afresh from here on.
  rules = desktop_list_workspace_automation_rules(w.db, std::nullopt);
  EXPECT_EQ(rules->size(), 4u);  // the renamed digest and a new default beside it
  EXPECT_NE(named(*rules, "My digest"), nullptr);
  EXPECT_NE(named(*rules, "Daily research digest"), nullptr);
  EXPECT_EQ(desktop_update_workspace_automation_rule(w.db, "wauto_none", off).error(), "Query returned no rows");

  DesktopWorkspaceAutomationRuleInput in;
  in.name = "";
  in.trigger_kind = "manual";
  auto made = *desktop_create_workspace_automation_rule(w.db, in);
  EXPECT_TRUE(made.id.starts_with("wauto_"));
  // The prefix wauto_ takes 6 of the 32 characters and leaves 26 for the generated part.
  EXPECT_EQ(made.id.size(), 32u);
  // Conditions left out become an empty object and actions an empty array, and the empty name is
  // accepted.
  EXPECT_EQ(base::json::write(made.conditions), "{}");
  EXPECT_EQ(base::json::write(made.actions), "[]");
  EXPECT_TRUE(made.enabled);
  in.enabled = false;
  // Conditions may be any JSON value; a plain string is stored as it is and not forced into an
  // object.
  in.conditions = Value("a string");
  auto second = *desktop_create_workspace_automation_rule(w.db, in);
  EXPECT_FALSE(second.enabled);
  EXPECT_EQ(base::json::write(second.conditions), "\"a string\"");

  // A user rule of a default's name keeps that default away.
  Workspace other;
  DesktopWorkspaceAutomationRuleInput mine;
  mine.name = "Dossier freshness";
  mine.trigger_kind = "x";
  ASSERT_TRUE(desktop_create_workspace_automation_rule(other.db, mine));
  // The user's rule stands in for the default of that name, so only the other two defaults are
  // added: 1 + 2 = 3.
  EXPECT_EQ(desktop_list_workspace_automation_rules(other.db, std::nullopt)->size(), 3u);
  // Neither 'x' nor 'y' is JSON. The listing still succeeds and reads them as an object and an
  // array, so one damaged row does not hide the rest.
  other.sql("UPDATE workspace_automation_rules SET conditions_json = 'x', actions_json = 'y'");
  auto bad = *desktop_list_workspace_automation_rules(other.db, std::nullopt);
  for (const auto& r : bad) {
    EXPECT_TRUE(r.conditions.is_object());
    EXPECT_TRUE(r.actions.is_array());
  }
}

TEST(ResearchRules, RunsOfEachKind) {
  Workspace w;
  auto rules = *desktop_list_workspace_automation_rules(w.db, std::nullopt);
  // The ids are copied out as strings, so they do not depend on the vector of rules.
  const std::string triage = named(rules, "New file triage")->id;
  const std::string digest = named(rules, "Daily research digest")->id;
  const std::string fresh = named(rules, "Dossier freshness")->id;

  // Leaving the dry-run flag out means a dry run; a real run has to pass false.
  auto dry = desktop_run_workspace_automation_rule(w.db, triage, std::nullopt);
  ASSERT_TRUE(dry.has_value()) << dry.error();
  EXPECT_TRUE(dry->dry_run);
  EXPECT_EQ(dry->message, "Dry run completed; no files were changed.");
  EXPECT_EQ(dry->created_tasks, 0u);
  ASSERT_TRUE(dry->activity_id);
  auto payload = store::testing::query_column(
      w.db, "SELECT summary || '|' || payload_json FROM workspace_activity_log WHERE id = '" + *dry->activity_id + "'");
  EXPECT_EQ(
      payload[0],
      R"(Automation dry run completed.|{"actions":[],"createdTasks":0,"dryRun":true,"ruleName":"New file triage"})");
  // Even a dry run stamps last_run_at, so that column does not prove that a rule has changed
  // anything.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_automation_rules WHERE id = '" + triage +
                    "' AND last_run_at IS NOT NULL"),
            1);

  // file_added: 3 triage tasks already open, 2 new inbox items: the run made 2.
  for (int i = 0; i < 5; ++i)
    w.sql(
        "INSERT INTO workspace_inbox_items (id, workspace_id, workspace_file_id, kind, status, title, relative_path, "
        "created_at, updated_at) VALUES ('winbox_" +
        std::to_string(i) + "', '" + w.id + "', 'f" + std::to_string(i) +
        "', 'import', 'new', 'I', 'p', '2026-01-01T00:00:0" + std::to_string(i) + "Z', 't')");
  w.sql("DELETE FROM workspace_inbox_items WHERE id IN ('winbox_3', 'winbox_4')");
  // Items 0 to 2 get their tasks here, ahead of the rule's run, so that the run finds both handled
  // and new items.
  ASSERT_EQ(*create_triage_tasks(w.db, w.id), 3u);
  w.sql(
      "INSERT INTO workspace_inbox_items (id, workspace_id, workspace_file_id, kind, status, title, relative_path, "
      "created_at, updated_at) VALUES ('winbox_8', '" +
      w.id +
      "', 'f8', 'import', 'new', 'I', 'p', 't', 't'), "
      "('winbox_9', '" +
      w.id + "', 'f9', 'import', 'new', 'I', 'p', 't', 't')");
  auto real = desktop_run_workspace_automation_rule(w.db, triage, false);
  ASSERT_TRUE(real.has_value()) << real.error();
  EXPECT_EQ(real->message, "Automation rule executed.");
  // Five items are in the inbox, but three already have an open task, so only winbox_8 and
  // winbox_9 count.
  EXPECT_EQ(real->created_tasks, 2u);
  payload = store::testing::query_column(
      w.db, "SELECT payload_json FROM workspace_activity_log WHERE id = '" + *real->activity_id + "'");
  // The rule also lists sync_inbox, yet the record names only three actions: the payload is not a
  // plain copy of the rule's list.
  EXPECT_EQ(
      payload[0],
      R"({"actions":["run_qa","seed_graph","create_triage_task"],"createdTasks":2,"dryRun":false,"ruleName":"New file triage"})");

  // daily_digest: one digest a day, its detail counting the listed tasks.
  auto d1 = *desktop_run_workspace_automation_rule(w.db, digest, false);
  EXPECT_EQ(d1.created_tasks, 1u);
  auto detail = store::testing::query_column(
      w.db,
      "SELECT detail || '|' || priority || '|' || source_type FROM workspace_research_tasks WHERE task_kind = "
      "'daily_digest'");
  // The text says that 5 research tasks are pending: 3 triage tasks made directly plus 2 from the
  // run. The digest does not count itself, or it would say 6.
  EXPECT_EQ(detail, std::vector<std::string>{"当前有 5 个待办研究任务。|3|AUTOMATION_RULE"});
  w.sql("UPDATE workspace_research_tasks SET status = 'done' WHERE task_kind = 'daily_digest'");
  // The digest made a moment ago is done by now, yet it still blocks another one that day.
  EXPECT_EQ(desktop_run_workspace_automation_rule(w.db, digest, false)->created_tasks, 0u);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_research_tasks WHERE task_kind = 'daily_digest'"), 1);

  // dossier_updated: the first six open questions of each dossier, once.
  std::string md =
      "# D\n## open questions\n- [ ] Which corpus?\n  - Why 2019?  \nPlain text\n- [x] Done\n- q4\n- q5\n"
      "- q6\n- q7\n## Sources\n- Not a question\n";
  // The markdown is pasted into the SQL text, so it must not contain a single quote.
  w.sql(
      "INSERT INTO research_dossiers (id, workspace_id, title, markdown, created_at, updated_at) VALUES "
      "('wdossier_1', '" +
      w.id + "', 'D', '" + md + "', 't', 't')");
  auto f1 = *desktop_run_workspace_automation_rule(w.db, fresh, false);
  EXPECT_EQ(f1.created_tasks, 6u);
  auto titles = store::testing::query_column(
      w.db, "SELECT title FROM workspace_research_tasks WHERE task_kind = 'dossier_followup' ORDER BY id");
  // Seven list items stand under the heading and the limit of six drops q7. The "[ ]" marker is
  // removed but "[x]" stays, indentation and trailing spaces go, "Plain text" is no list item, and
  // "## Sources" ends the section.
  EXPECT_EQ(titles, (std::vector<std::string>{"Which corpus?", "Why 2019?", "[x] Done", "q4", "q5", "q6"}));
  // The limit is applied before questions that already have a task are skipped, so q7 does not
  // move up on the second run.
  EXPECT_EQ(desktop_run_workspace_automation_rule(w.db, fresh, false)->created_tasks, 0u);
  w.sql("UPDATE workspace_research_tasks SET status = 'archived' WHERE title = 'q4'");
  // An archived task no longer blocks its question, so q4 gets a new one. The digest differs:
  // there a done task still blocks.
  EXPECT_EQ(desktop_run_workspace_automation_rule(w.db, fresh, false)->created_tasks, 1u);

  // Another trigger kind, and a disabled rule, run all the same.
  DesktopWorkspaceAutomationRuleInput in;
  in.name = "Odd";
  in.trigger_kind = "File_Added";
  in.enabled = false;
  auto odd = *desktop_create_workspace_automation_rule(w.db, in);
  auto o = *desktop_run_workspace_automation_rule(w.db, odd.id, false);
  EXPECT_EQ(o.message, "Automation rule executed.");
  EXPECT_EQ(o.created_tasks, 0u);
  // An unknown rule is an error in a dry run too.
  EXPECT_EQ(desktop_run_workspace_automation_rule(w.db, "wauto_none", true).error(), "Query returned no rows");
}

TEST(ResearchRules, OpenQuestions) {
  // The heading must match as a whole at level two: neither a count after it nor a third-level
  // heading opens the section.
  EXPECT_EQ(dossier_open_questions("## Open Questions (3)\n- a\n### Open Questions\n- b\n"),
            std::vector<std::string>{});
  // Carriage returns are stripped, an item that is empty after trimming is dropped, and "## x"
  // ends the section before b. Duplicates stay in the list.
  EXPECT_EQ(dossier_open_questions("## Open Questions\r\n- a\r\n- a\n-   \n## x\n- b"),
            (std::vector<std::string>{"a", "a"}));
}

}  // namespace
}  // namespace zelto::research
