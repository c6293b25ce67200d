// The research and graph commands through zelto_invoke on a seeded workspace: the real
// permission table, dispatcher, argument decoding, scan and research sync, with a file edited
// outside the program between two scans.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "../store/store_test_util.h"
#include "../support/invoke.h"
#include "base/json.h"

namespace zelto::research {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using store::testing::ScratchDir;

// Quotes and escapes a string for splicing into the argument text. Paths need it, since a
// backslash would otherwise break the JSON.
std::string jq(const std::string& s) { return json::quoted(s); }

// Each test gets its own fixture object and so its own directory. The commands of one test share
// nothing in memory here: what one leaves for the next lies under that directory.
class ResearchInvoke : public ::testing::Test {
 protected:
  ScratchDir dir;
  // Runs a command that has to succeed and returns its parsed output. EXPECT is used because
  // ASSERT cannot stand in a function that returns a value; when the output does not parse, the
  // caller gets a default value and the test goes on.
  json::Value ok(const std::string& command, const std::string& args) {
    auto o = zelto::testing::invoke(dir.path(), command, args);
    EXPECT_EQ(o.exit_code, 0) << command << " " << args << ": " << o.err;
    auto v = json::parse(o.out);
    EXPECT_TRUE(v.has_value()) << command << ": " << o.out;
    return v ? *v : json::Value();
  }
  std::string text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : std::string("<none>");
  }
};

TEST_F(ResearchInvoke, SeededWorkspaceEndToEnd) {
  auto root = dir.path() / "notes";
  fs::create_directories(root);
  // The stream is a temporary, so the file is written out and closed at the end of the statement,
  // before a command reads it.
  std::ofstream(root / "a.md") << "---\ntitle: Alpha\nzelto_id: a1\n---\n# Alpha\n\nAlpha body.\n";
  std::ofstream(root / "b.md") << "---\ntitle: Beta\nzelto_id: b1\n---\n# Beta\n\nBeta body.\n";
  // The first closing brace ends the inner input object and the second ends the arguments.
  auto ws = ok("desktop_create_workspace", R"({"input":{"name":"N","rootPath":)" + jq(root.string()) + "}}");
  std::string id = text(ws, "id");
  ok("desktop_scan_workspace", R"({"id":)" + jq(id) + "}");

  // The sync after the scan made triage tasks, the default rules and the graph.
  auto tasks = ok("desktop_list_workspace_research_tasks", R"({"status":"todo"})");
  // The array check stops the test before as_array is called on something else.
  ASSERT_TRUE(tasks.is_array());
  EXPECT_FALSE(tasks.as_array().empty());
  // No task has been made by hand yet, so what is listed comes from the sync and must be triage.
  for (const auto& t : tasks.as_array()) EXPECT_EQ(text(t, "taskKind"), "triage");
  auto rules = ok("desktop_list_workspace_automation_rules", "{}");
  // The three rules are the default ones; the test adds its own only near the end.
  ASSERT_EQ(rules.size(), 3u);
  auto graph = ok("desktop_expand_workspace_graph_node", "{}");
  // Without a node id the view has a null center but still carries nodes.
  EXPECT_TRUE(graph.find("center")->is_null());
  EXPECT_FALSE(graph.find("nodes")->as_array().empty());
  auto files = ok("desktop_list_workspace_graph_nodes", R"({"nodeKind":"file"})");
  EXPECT_EQ(files.size(), 2u);

  // A file edited outside the program: a conflict once scanned again.
  std::ofstream(root / "b.md") << "---\ntitle: Beta\nzelto_id: b1\n---\n# Beta\n\nChanged elsewhere.\n";
  // Only b.md differs from what the first scan recorded, so exactly one conflict is expected and
  // a.md must raise none.
  ok("desktop_scan_workspace", R"({"id":)" + jq(id) + "}");
  auto conflicts = ok("desktop_list_workspace_merge_conflicts", R"({"status":"open"})");
  ASSERT_EQ(conflicts.size(), 1u) << json::write(conflicts);
  EXPECT_EQ(text(conflicts.as_array()[0], "conflictKind"), "external_modified");
  EXPECT_EQ(text(conflicts.as_array()[0], "title"), "文件冲突 · b.md");
  std::string conflict = text(conflicts.as_array()[0], "id");
  // The resolution is an argument of its own beside the conflict id. A case in the next test shows
  // what happens under another name.
  auto resolved = ok("desktop_resolve_workspace_merge_conflict",
                     R"({"conflictId":)" + jq(conflict) + R"(,"resolution":{"action":"keep-local"}})");
  EXPECT_EQ(text(resolved, "status"), "resolved");
  // Resolving takes the conflict off the open list but does not delete it: the last step of this
  // test reads it again by id.
  EXPECT_EQ(ok("desktop_list_workspace_merge_conflicts", R"({"status":"open"})").size(), 0u);

  auto task = ok("desktop_create_workspace_research_task", R"({"input":{"taskKind":"read","title":"Read Alpha"}})");
  EXPECT_EQ(text(task, "status"), "todo");
  auto done = ok("desktop_update_workspace_research_task",
                 R"({"taskId":)" + jq(text(task, "id")) + R"(,"input":{"status":"done"}})");
  EXPECT_EQ(text(done, "status"), "done");
  // A task that is already done can still be archived.
  EXPECT_EQ(text(ok("desktop_archive_workspace_research_task", R"({"taskId":)" + jq(text(task, "id")) + "}"), "status"),
            "archived");

  std::string digest;
  // The rule is looked up by its trigger, so the test does not depend on the order of the list.
  for (const auto& r : rules.as_array())
    if (text(r, "triggerKind") == "daily_digest") digest = text(r, "id");
  // Leaving dryRun out means a dry run. Only an explicit false, as in the next call, lets the rule
  // create its task.
  auto dry = ok("desktop_run_workspace_automation_rule", R"({"ruleId":)" + jq(digest) + "}");
  EXPECT_TRUE(dry.find("dryRun")->as_bool());
  EXPECT_EQ(text(dry, "message"), "Dry run completed; no files were changed.");
  auto run = ok("desktop_run_workspace_automation_rule", R"({"ruleId":)" + jq(digest) + R"(,"dryRun":false})");
  EXPECT_EQ(run.find("createdTasks")->to_u64(), 1u);

  // The source type is in capitals and the id holds a space on purpose: the address opened below
  // has "dossier" in small letters and the space as %20.
  auto track = ok("desktop_enqueue_workspace_audio",
                  R"({"input":{"sourceType":"DOSSIER","sourceId":"wdossier 1","title":"T","text":"Read"}})");
  EXPECT_EQ(text(track, "status"), "queued");
  // The file is there as soon as the track is queued, and its stored path is relative to the
  // workspace root.
  EXPECT_TRUE(fs::exists(root / text(track, "audioRelativePath")));
  EXPECT_EQ(ok("desktop_open_workspace_audio_source", R"({"trackId":)" + jq(text(track, "id")) + "}").as_string(),
            "/desktop/workspaces?tab=dossier&dossierId=wdossier%201");
  auto failed = ok("desktop_update_workspace_audio_track",
                   R"({"trackId":)" + jq(text(track, "id")) + R"(,"status":"failed","error":"no voice"})");
  EXPECT_EQ(text(failed, "error"), "no voice");
  EXPECT_EQ(ok("desktop_list_workspace_audio_tracks", R"({"status":"failed"})").size(), 1u);

  // 1000 is the most a listing gives. The default of 200 could cut off the oldest events, and
  // those are the ones from the first scan.
  auto log = ok("desktop_list_workspace_activity_log", R"({"limit":1000})");
  // Kinds repeat in the log, and only their presence matters, so they are gathered in a set.
  std::set<std::string> kinds;
  for (const auto& e : log.as_array()) kinds.insert(text(e, "eventKind"));
  // The log was read before the explicit rebuild below, so "graph_rebuild" must come from the sync
  // that follows a scan.
  for (const char* k : {"research_sync", "graph_rebuild", "task_created", "task_updated", "merge_conflict_resolved",
                        "automation_run", "audio_enqueued"})
    EXPECT_TRUE(kinds.contains(k)) << k;
  auto rebuilt = ok("desktop_rebuild_workspace_graph", "{}");
  EXPECT_TRUE(rebuilt.find("edges")->is_array());
  auto edges = ok("desktop_list_workspace_graph_edges", R"({"limit":5})");
  // Stops the test before the first edge is used.
  ASSERT_FALSE(edges.as_array().empty());
  auto confirmed = ok("desktop_confirm_workspace_graph_edge",
                      R"({"edgeId":)" + jq(text(edges.as_array()[0], "id")) + R"(,"status":"rejected"})");
  EXPECT_EQ(text(confirmed, "status"), "rejected");
  auto created = ok("desktop_create_workspace_automation_rule", R"({"input":{"name":"Mine","triggerKind":"manual"}})");
  // Only the name is sent, since an update may carry just the fields that change.
  EXPECT_EQ(text(ok("desktop_update_workspace_automation_rule",
                    R"({"ruleId":)" + jq(text(created, "id")) + R"(,"input":{"name":"Ours"}})"),
                 "name"),
            "Ours");
  EXPECT_EQ(text(ok("desktop_read_workspace_merge_conflict", R"({"conflictId":)" + jq(conflict) + "}"), "status"),
            "resolved");
}

TEST_F(ResearchInvoke, FailuresAreTheOperationsOwn) {
  // The error is a part of the expected message, not the whole. The limit case ends at the colon,
  // so the wording after it is left open.
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"desktop_list_workspace_graph_edges", R"({"workspaceId":" "})", "NO_ACTIVE_WORKSPACE"},
      {"desktop_list_workspace_activity_log", "{}", "NO_ACTIVE_WORKSPACE"},
      {"desktop_read_workspace_merge_conflict", R"({"conflictId":"wmerge_none"})", "Query returned no rows"},
      {"desktop_run_workspace_automation_rule", R"({"ruleId":"wauto_none"})", "Query returned no rows"},
      {"desktop_list_workspace_research_tasks", R"({"limit":-1})",
       "invalid args `limit` for command `desktop_list_workspace_research_tasks`: "},
      {"desktop_create_workspace_research_task", R"({"input":null})",
       "invalid args `input` for command `desktop_create_workspace_research_task`: invalid type: null, expected "
       "struct DesktopWorkspaceResearchTaskInput"},
      {"desktop_resolve_workspace_merge_conflict", R"({"conflictId":"c","input":{"action":"a"}})",
       "invalid args `resolution` for command `desktop_resolve_workspace_merge_conflict`: command "
       "desktop_resolve_workspace_merge_conflict missing required key resolution"},
      {"desktop_enqueue_workspace_audio", R"({"input":{"sourceId":"s"}})",
       "invalid args `input` for command `desktop_enqueue_workspace_audio`: missing field `sourceType`"},
  };
  // No workspace is made in this test, which is why the first two cases fail for want of an active
  // one. The others fail on an unknown id or on their arguments.
  for (const auto& c : cases) {
    // The command is run directly, because ok() would count the expected failure as an error.
    auto o = zelto::testing::invoke(dir.path(), c.command, c.args);
    EXPECT_NE(o.exit_code, 0) << c.command;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << c.command << ": " << o.err;
    EXPECT_EQ(o.err.find("not built yet"), std::string::npos) << c.command;
  }
}

}  // namespace
}  // namespace zelto::research
