/*
 * Stores automation rules per workspace and runs one of them on request. Listing first fills in
 * the default rules; running loads a rule, and its trigger_kind alone picks one of three jobs,
 * which may create research tasks and return how many. A run that completes, dry or real, is then
 * passed to the activity log and stamped in last_run_at. The jobs get the database path rather
 * than the open connection, and a job that fails ends the run before that bookkeeping.
 */
#include "research/automation.h"

#include <array>

#include "base/ids.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "research/graph.h"
#include "research/tasks.h"
#include "store/mappers.h"
#include "workspace/qa.h"
#include "workspace/rows.h"

namespace zelto::research {
namespace {

using workspace::bind_all;
using workspace::NamedRow;

struct DefaultRule {
  const char* name;
  const char* trigger;
  const char* conditions;
  const char* actions;
};

// ensure_default_automation_rules recognises a rule by its name, so a name changed here adds a
// further rule to workspaces that already hold the old one. The JSON texts go into their columns
// as they stand.
constexpr std::array<DefaultRule, 3> kDefaults = {{
    {"New file triage", "file_added", R"({"path":"*"})",
     R"(["sync_inbox","run_qa","seed_graph","create_triage_task"])"},
    {"Daily research digest", "daily_digest", R"({"hour":9})",
     R"(["summarize_open_tasks","summarize_qa","summarize_dossier_changes"])"},
    {"Dossier freshness", "dossier_updated", R"({"staleDays":7})", R"(["check_sources","create_followup_task"])"},
}};

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string trim(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

// The QA pass comes first, then the graph is rebuilt, then tasks are created. No transaction spans
// the three, so a failure in a later step leaves the results of the earlier ones in place; the
// count returned is that of the last step.
Result<std::size_t> run_file_added(const DbPath& db_path, const std::string& ws) {
  if (auto r = workspace::desktop_run_workspace_qa(db_path, ws); !r) return std::unexpected(r.error());
  if (auto r = desktop_rebuild_workspace_graph(db_path, ws); !r) return std::unexpected(r.error());
  return create_triage_tasks(db_path, ws);
}

Result<std::size_t> run_daily_digest(const DbPath& db_path, const DesktopWorkspaceAutomationRuleRecord& rule) {
  auto open = desktop_list_workspace_research_tasks(db_path, rule.workspace_id, std::string("todo"), 20);
  if (!open) return std::unexpected(open.error());
  if (open->empty()) return 0;
  // A digest still open from an earlier day also stops a new one; the query below catches one made
  // today that is already done or archived.
  for (const auto& t : *open)
    if (t.task_kind == "daily_digest") return 0;
  {
    // Once a day: a digest made today (UTC), whatever became of it, is enough.
    auto db = store::open_local_db(db_path);
    if (!db) return std::unexpected(db.error());
    auto q = db->prepare(
        "SELECT 1 FROM workspace_research_tasks WHERE workspace_id = ?1 AND task_kind = 'daily_digest' AND "
        "substr(created_at, 1, 10) = ?2 LIMIT 1");
    if (!q) return std::unexpected(q.error());
    // The first 10 characters of the timestamp are the date, YYYY-MM-DD, compared with the same
    // part of created_at.
    if (auto b = bind_all(*q, rule.workspace_id, base::now_rfc3339().substr(0, 10)); !b)
      return std::unexpected(b.error());
    auto more = q->step();
    if (!more) return std::unexpected(more.error());
    if (*more) return 0;
  }
  DesktopWorkspaceResearchTaskInput in;
  in.workspace_id = rule.workspace_id;
  in.task_kind = "daily_digest";
  in.status = "todo";
  in.priority = 3;
  in.title = "整理今日研究摘要";
  in.detail = "当前有 " + std::to_string(open->size()) + " 个待办研究任务。";
  in.source_type = "AUTOMATION_RULE";
  in.source_id = rule.id;
  if (auto t = desktop_create_workspace_research_task(db_path, in, "user"); !t) return std::unexpected(t.error());
  return 1;
}

Result<std::size_t> run_dossier_updated(const DbPath& db_path, const DesktopWorkspaceAutomationRuleRecord& rule) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  struct Dossier {
    std::string id, title, markdown;
  };
  // The dossiers are copied into memory first, so the reading statement is finished before the
  // loop below begins to create tasks.
  std::vector<Dossier> dossiers;
  {
    auto q = db->prepare("SELECT id, title, markdown FROM research_dossiers WHERE workspace_id = ?1 ORDER BY " +
                         time_order("updated_at") + " DESC, rowid DESC LIMIT 25");
    if (!q) return std::unexpected(q.error());
    if (auto b = q->bind(1, rule.workspace_id); !b) return std::unexpected(b.error());
    for (;;) {
      auto more = q->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      dossiers.push_back({q->column_text(0), q->column_text(1), q->column_text(2)});
    }
  }
  std::size_t created = 0;
  auto look = db->prepare(
      "SELECT 1 FROM workspace_research_tasks WHERE workspace_id = ?1 AND dossier_id = ?2 AND title = ?3 AND status <> "
      "'archived' LIMIT 1");
  for (const auto& d : dossiers) {
    auto questions = dossier_open_questions(d.markdown);
    // The cut comes before the duplicate test, so a seventh question waits until an earlier one
    // leaves the section, even when the first six already have tasks. With 25 dossiers a run
    // creates at most 150 tasks.
    if (questions.size() > 6) questions.resize(6);
    for (const auto& question : questions) {
      bool found = false;
      if (look) {
        // One statement serves all questions, and SQLite refuses to bind new values to a statement
        // that has been stepped and not reset.
        look->reset();
        if (bind_all(*look, rule.workspace_id, d.id, question)) {
          auto more = look->step();
          found = more && *more;
        }
      }
      // A question counts as handled while a task with its exact text exists for the dossier and
      // is not archived, even one that is done. A question repeated within one dossier meets the
      // task just created. Archiving the task lets the next run raise the question again.
      if (found) continue;
      DesktopWorkspaceResearchTaskInput in;
      in.workspace_id = rule.workspace_id;
      in.task_kind = "dossier_followup";
      in.status = "todo";
      in.priority = 1;
      in.title = question;
      in.detail = "来自 Dossier · " + d.title;
      in.source_type = "DOSSIER_OPEN_QUESTION";
      in.source_id = d.id;
      in.dossier_id = d.id;
      // An error ends the job at once, but tasks created before it remain, and the next run finds
      // them through the lookup above.
      if (auto t = desktop_create_workspace_research_task(db_path, in, "user"); !t) return std::unexpected(t.error());
      ++created;
    }
  }
  return created;
}

}  // namespace

// Walks the text line by line and collects list items while inside the Open Questions section. For
// the lines "## Open Questions", "- [ ] Why?", "- How?", "a note", "## Next", "- Later" the result
// is "Why?" and "How?": the note is no list item, and the next heading closes the section.
std::vector<std::string> dossier_open_questions(std::string_view md) {
  std::vector<std::string> out;
  bool open = false;
  std::size_t at = 0;
  while (at < md.size()) {
    std::size_t nl = md.find('\n', at);
    std::string_view line = md.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? md.size() : nl + 1;
    std::string t = trim(line);
    // Each second-level heading sets the state anew. A deeper heading such as "### Notes" does not
    // match, as its third character is not a space, and so leaves the section open.
    if (t.size() >= 3 && t.starts_with("## ")) {
      open = t.size() == 17 && iequals_ascii(t, "## Open Questions");
      continue;
    }
    if (!open) continue;
    std::string_view rest;
    // Tested first because such a line also begins with "- ", and the shorter match would leave
    // the box in the question.
    if (t.starts_with("- [ ] "))
      rest = std::string_view(t).substr(6);
    else if (t.starts_with("- "))
      rest = std::string_view(t).substr(2);
    else
      continue;
    std::string q = trim(rest);
    if (!q.empty()) out.push_back(std::move(q));
  }
  return out;
}

Result<DesktopWorkspaceAutomationRuleRecord> map_automation_rule_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceAutomationRuleRecord r;
  std::string conditions, actions;
  std::int64_t enabled = 1;
  ZW_READ(conditions, row.text("conditions_json"));
  ZW_READ(actions, row.text("actions_json"));
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.name, row.text("name"));
  ZW_READ(r.trigger_kind, row.text("trigger_kind"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  ZW_READ(enabled, row.integer("enabled"));
  ZW_READ(r.last_run_at, row.opt_text("last_run_at"));
  ZW_READ(r.last_error, row.opt_text("last_error"));
  r.enabled = enabled != 0;
  // Text that does not parse leaves the record's initial value in place instead of failing the
  // row, so one bad column does not make the whole list fail.
  if (auto v = parse_json_column(conditions)) r.conditions = std::move(*v);
  if (auto v = parse_json_column(actions)) r.actions = std::move(*v);
  return r;
}

Result<DesktopWorkspaceAutomationRuleRecord> load_automation_rule(Connection& db, const std::string& rule_id) {
  auto q = db.prepare("SELECT * FROM workspace_automation_rules WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, rule_id); !b) return std::unexpected(b.error());
  return store::first_row<DesktopWorkspaceAutomationRuleRecord>(*q, map_automation_rule_row);
}

Status ensure_default_automation_rules(Connection& db, const std::string& workspace_id) {
  std::string now = base::now_rfc3339();
  return store::run_in_transaction(db, [&]() -> Status {
    auto look = db.prepare("SELECT 1 FROM workspace_automation_rules WHERE workspace_id = ?1 AND name = ?2 LIMIT 1");
    auto ins = db.prepare(
        "INSERT INTO workspace_automation_rules (id, workspace_id, name, trigger_kind, conditions_json, actions_json, "
        "enabled, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?7)");
    if (!ins) return std::unexpected(ins.error());
    for (const auto& d : kDefaults) {
      bool found = false;
      if (look) {
        look->reset();
        if (bind_all(*look, workspace_id, d.name)) {
          auto more = look->step();
          found = more && *more;
        }
      }
      if (found) continue;
      ins->reset();
      if (auto b = bind_all(*ins, "wauto_" + base::new_ulid(), workspace_id, d.name, d.trigger, d.conditions, d.actions,
                            now);
          !b)
        return b;
      // A UNIQUE failure is taken to mean that the rule is already there, and the loop goes on;
      // other errors are returned from the transaction body.
      if (auto r = ins->run(); !r && r.error().find("UNIQUE") == std::string::npos) return r;
    }
    return {};
  });
}

Result<std::vector<DesktopWorkspaceAutomationRuleRecord>> desktop_list_workspace_automation_rules(
    const DbPath& db_path, const OptText& workspace_id) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // Has to come before the query so that the first listing of a new workspace already shows the
  // defaults. It also means that listing can write to the database.
  if (auto r = ensure_default_automation_rules(*db, *ws); !r) return std::unexpected(r.error());
  auto q = db->prepare("SELECT * FROM workspace_automation_rules WHERE workspace_id = ?1 ORDER BY " +
                       time_order("updated_at") + " DESC, rowid DESC");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, *ws); !b) return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceAutomationRuleRecord>(*q, map_automation_rule_row);
}

Result<DesktopWorkspaceAutomationRuleRecord> desktop_create_workspace_automation_rule(
    const DbPath& db_path, const DesktopWorkspaceAutomationRuleInput& in) {
  auto ws = resolve_research_workspace_id(db_path, in.workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  std::string id = "wauto_" + base::new_ulid();
  auto ins = db->prepare(
      "INSERT INTO workspace_automation_rules (id, workspace_id, name, trigger_kind, conditions_json, actions_json, "
      "enabled, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
  if (!ins) return std::unexpected(ins.error());
  // Fields left out are stored as an empty object, an empty array and enabled. The last value is
  // ?8 and fills both timestamps.
  if (auto b = bind_all(*ins, id, *ws, in.name, in.trigger_kind, stored_json(in.conditions.value_or(Value::object())),
                        stored_json(in.actions.value_or(Value::array())),
                        static_cast<std::int64_t>(in.enabled.value_or(true) ? 1 : 0), base::now_rfc3339());
      !b)
    return std::unexpected(b.error());
  if (auto r = ins->run(); !r) return std::unexpected(r.error());
  return load_automation_rule(*db, id);
}

Result<DesktopWorkspaceAutomationRuleRecord> desktop_update_workspace_automation_rule(
    const DbPath& db_path, const std::string& rule_id, const DesktopWorkspaceAutomationRuleUpdate& in) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto rule = load_automation_rule(*db, rule_id);
  if (!rule) return std::unexpected(rule.error());
  auto up = db->prepare(
      "UPDATE workspace_automation_rules SET name = ?2, trigger_kind = ?3, conditions_json = ?4, actions_json = ?5, "
      "enabled = ?6, updated_at = ?7 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  // The statement writes every editable column, so a field the caller left out is filled from the
  // loaded rule. A value that is set but empty, such as an empty name, does replace the old one.
  if (auto b = bind_all(*up, rule_id, in.name.value_or(rule->name), in.trigger_kind.value_or(rule->trigger_kind),
                        stored_json(in.conditions ? *in.conditions : rule->conditions),
                        stored_json(in.actions ? *in.actions : rule->actions),
                        static_cast<std::int64_t>(in.enabled.value_or(rule->enabled) ? 1 : 0), base::now_rfc3339());
      !b)
    return std::unexpected(b.error());
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  return load_automation_rule(*db, rule_id);
}

Result<DesktopWorkspaceAutomationRunResult> desktop_run_workspace_automation_rule(const DbPath& db_path,
                                                                                  const std::string& rule_id,
                                                                                  std::optional<bool> dry_run) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto rule = load_automation_rule(*db, rule_id);
  if (!rule) return std::unexpected(rule.error());
  DesktopWorkspaceAutomationRunResult out;
  // A dry run is the default: callers have to pass false for tasks to be created.
  out.dry_run = dry_run.value_or(true);
  Value actions = Value::array();
  if (!out.dry_run) {
    // Starts at 0, so a trigger_kind that matches none of the branches ends as a run with no
    // tasks.
    Result<std::size_t> count = std::size_t{0};
    if (rule->trigger_kind == "file_added") {
      count = run_file_added(db_path, rule->workspace_id);
      // These names go into the log payload; the calls made are fixed by the branch, not by the
      // rule's own action list.
      for (const char* a : {"run_qa", "seed_graph", "create_triage_task"}) actions.push_back(Value(a));
    } else if (rule->trigger_kind == "daily_digest") {
      count = run_daily_digest(db_path, *rule);
      actions.push_back(Value("summarize_open_tasks"));
    } else if (rule->trigger_kind == "dossier_updated") {
      count = run_dossier_updated(db_path, *rule);
      actions.push_back(Value("create_followup_task"));
    }
    if (!count) return std::unexpected(count.error());
    out.created_tasks = *count;
  }
  out.message = out.dry_run ? "Dry run completed; no files were changed." : "Automation rule executed.";
  Value payload = Value::object();
  payload["actions"] = std::move(actions);
  payload["createdTasks"] = Value(out.created_tasks);
  payload["dryRun"] = Value(out.dry_run);
  payload["ruleName"] = Value(rule->name);
  auto logged = log_workspace_activity(
      *db, rule->workspace_id, "automation", "automation_run", std::string("workspace_automation_rule"), rule->id,
      out.dry_run ? "Automation dry run completed." : "Automation rule executed.", payload);
  // A log entry that cannot be written does not fail the run; activity_id then keeps its initial
  // value.
  if (logged) out.activity_id = *logged;
  auto up = db->prepare(
      "UPDATE workspace_automation_rules SET last_run_at = ?2, last_error = NULL, updated_at = ?2 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  // Dry runs are stamped too. As updated_at gets the same time, the rule just run moves to the top
  // of the list.
  if (auto b = bind_all(*up, rule->id, base::now_rfc3339()); !b) return std::unexpected(b.error());
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace zelto::research
