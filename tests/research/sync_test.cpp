// The research sync that follows every scan: graph, conflicts, triage tasks for new inbox items,
// the default rules and one activity entry, converging over repeated runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "research/conflicts.h"
#include "research/graph.h"
#include "research/sync.h"
#include "research/tasks.h"
#include "research_fixture.h"
#include "workspace/cards.h"
#include "workspace/inbox.h"
#include "workspace/indexing.h"
#include "workspace/suggestions.h"

namespace zelto::research {
namespace {

using store::testing::query_column;
using testing::Workspace;

// Every row of every table of the store as text, sorted per table; the `workspaces` row is left
// out, since a completed scan always writes its scan time.
std::string store_rows(const Workspace& w) {
  std::string out;
  for (const auto& table : query_column(w.db,
                                        "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'workspaces' "
                                        "AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name")) {
    std::string row = "''";
    for (const auto& column : query_column(w.db, "SELECT name FROM pragma_table_info('" + table + "')"))
      row += " || '|' || quote(\"" + column + "\")";
    auto rows = query_column(w.db, "SELECT " + row + " FROM \"" + table + "\"");
    std::sort(rows.begin(), rows.end());
    out += "== " + table + "\n";
    for (const auto& r : rows) out += r + "\n";
  }
  return out;
}

TEST(ResearchSync, AfterEveryScanAndConverging) {
  install_research_sync();
  Workspace w;
  w.write("a.md", "---\nzelto_id: same\n---\n# A\n\nText.\n");
  w.write("b.md", "---\nzelto_id: same\n---\n# B\n");
  w.scan();
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_activity_log WHERE event_kind = 'research_sync' AND payload_json "
                    "= '{}' AND actor = 'system'"),
            1);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_automation_rules"), 3);
  EXPECT_GT(w.count("SELECT COUNT(*) FROM workspace_graph_nodes WHERE node_kind = 'file'"), 0);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_merge_conflicts WHERE title LIKE '重复%'"), 1);
  const auto inbox_new = w.count("SELECT COUNT(*) FROM workspace_inbox_items WHERE status = 'new'");
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_research_tasks WHERE task_kind = 'triage'"), inbox_new);

  const auto conflicts = w.count("SELECT COUNT(*) FROM workspace_merge_conflicts");
  ASSERT_TRUE(sync_workspace_research(w.db, w.id));
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_activity_log WHERE event_kind = 'research_sync'"), 2);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_automation_rules"), 3);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_merge_conflicts"), conflicts);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_research_tasks WHERE task_kind = 'triage'"), inbox_new);
}

// The lines of `a` that `b` lacks, each under its table's heading.
std::string lines_not_in(const std::string& a, const std::string& b) {
  std::set<std::string> have;
  std::istringstream in_b(b);
  for (std::string line; std::getline(in_b, line);) have.insert(line);
  std::string out, table;
  std::istringstream in_a(a);
  for (std::string line; std::getline(in_a, line);) {
    if (line.starts_with("== "))
      table = line;
    else if (!have.contains(line))
      out += table + "\n  " + line + "\n";
  }
  return out;
}

TEST(ResearchSync, ARescanOfAnUnchangedFolderWritesNothing) {
  install_research_sync();
  Workspace w;
  w.write("notes/a.md", "---\ntitle: A\nzelto_id: a1\n---\n# A\n\nFirst paragraph.\n\n## Part\n\nSecond.\n");
  w.write("notes/b.md", "# No id\n\nText.\n");  // a conflict and a merge conflict row
  w.write("c.txt", "plain words");
  w.write("d.pdf", "not a PDF at all");  // extraction fails: its note is in the full-text row
  w.write("e.png", "\x89PNG");
  w.write("clips/f.md", "---\nzelto_id: f1\nsource_url: https://example.org/f\n---\nClip.\n");
  w.scan();
  // The first rescan still has work: the nodes of the triage tasks the first sync made.
  w.scan();
  const std::string before = store_rows(w);
  const auto scanned = w.count("SELECT COUNT(*) FROM workspaces WHERE last_scan_at IS NOT NULL");
  ASSERT_NE(before.find("== rag_workspace_files_fts_content"), std::string::npos);
  ASSERT_GT(w.count("SELECT COUNT(*) FROM workspace_graph_nodes WHERE node_kind = 'task'"), 0);

  auto again = workspace::desktop_scan_workspace(w.db, w.id);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->indexed, 6u);
  EXPECT_EQ(again->conflicts, 1u);
  const std::string after = store_rows(w);
  EXPECT_TRUE(after == before) << "rows written by the rescan:\n"
                               << lines_not_in(after, before) << "rows it changed or removed:\n"
                               << lines_not_in(before, after);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspaces WHERE last_scan_at IS NOT NULL"), scanned);

  // A changed file is written again, and what follows it runs in full.
  w.write("c.txt", "other words");
  w.scan();
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_files WHERE relative_path = 'c.txt' AND conflict_status = "
                    "'external_modified'"),
            1);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM rag_workspace_files_fts WHERE content = 'other words'"), 1);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_activity_log WHERE event_kind = 'research_sync'"), 3);
}

// What a full comparison of every step would still write after a scan: nothing, when the steps
// the scan passed over were truly up to date.
void expect_up_to_date(const Workspace& w) {
  const std::string before = store_rows(w);
  auto graph = refresh_workspace_graph(w.db, w.id);
  ASSERT_TRUE(graph.has_value()) << graph.error();
  EXPECT_EQ(*graph, 0u);
  std::size_t conflicts = 0;
  ASSERT_TRUE(record_duplicate_id_conflicts(w.db, w.id, &conflicts));
  EXPECT_EQ(conflicts, 0u);
  auto db = store::open_local_db(w.db);
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(workspace::sync_inbox_items(*db, w.id, true));
  ASSERT_TRUE(workspace::compute_organization_suggestions(*db, w.id, true));
  const std::string after = store_rows(w);
  EXPECT_TRUE(after == before) << "rows a full comparison wrote:\n"
                               << lines_not_in(after, before) << "rows it changed or removed:\n"
                               << lines_not_in(before, after);
}

std::string first(const Workspace& w, const std::string& sql) {
  auto v = query_column(w.db, sql);
  return v.empty() ? std::string() : v[0];
}

// A rescan that changes no file passes over the steps whose rows have not moved; a change made
// beside the scan (a command, the program's own indexing) still reaches every step it feeds.
TEST(ResearchSync, ChangesMadeBesideTheScanReachWhatFollowsARescan) {
  install_research_sync();
  Workspace w;
  w.write("a.md", "---\ntitle: A\nzelto_id: a1\n---\n# A\n\nFirst paragraph.\n\n## Part\n\nSecond.\n");
  w.write("b.md", "---\ntitle: B\nzelto_id: b1\n---\nText of b.\n");
  w.scan();
  w.scan();
  expect_up_to_date(w);
  const std::string a = first(w, "SELECT id FROM workspace_files WHERE relative_path = 'a.md'");
  const std::string block = first(
      w, "SELECT block_id FROM workspace_file_blocks WHERE workspace_file_id = '" + a + "' ORDER BY ordinal LIMIT 1");
  ASSERT_FALSE(block.empty());

  struct Case {
    const char* what;
    std::function<void()> change;
    std::string after_rescan;  // a count that is 1 once the change has reached what follows
  };
  const Case cases[] = {
      {"a task made by the command",
       [&] {
         DesktopWorkspaceResearchTaskInput in;
         in.workspace_id = w.id;
         in.task_kind = "read";
         in.title = "Read A";
         in.file_id = a;
         ASSERT_TRUE(desktop_create_workspace_research_task(w.db, in, "user"));
       },
       "SELECT COUNT(*) FROM workspace_graph_nodes n JOIN workspace_graph_edges e ON e.source_node_id = n.id WHERE "
       "n.node_kind = 'task' AND n.title = 'Read A' AND e.edge_kind = 'acts_on'"},
      {"a card made from a block",
       [&] { ASSERT_TRUE(workspace::desktop_create_workspace_flashcard(w.db, w.id, a, block, "Front", "Back")); },
       "SELECT COUNT(*) FROM workspace_graph_nodes WHERE node_kind = 'flashcard' AND title = 'Front'"},
      {"the blocks of a file gone",
       [&] { w.sql("DELETE FROM workspace_file_blocks WHERE workspace_file_id = '" + a + "'"); },
       "SELECT COUNT(*) > 0 FROM workspace_file_blocks WHERE workspace_file_id = '" + a + "'"},
      {"a file indexed by the program itself",
       [&] {
         w.write("b.md", "---\ntitle: B2\nzelto_id: b1\n---\nText of b.\n");
         auto db = store::open_local_db(w.db);
         ASSERT_TRUE(db.has_value());
         auto ws = workspace::find_workspace(*db, w.id);
         ASSERT_TRUE(ws && *ws);
         ASSERT_TRUE(workspace::index_workspace_file(*db, **ws, w.root / "b.md", false));
       },
       "SELECT (SELECT COUNT(*) FROM workspace_inbox_items WHERE title = 'B2') + (SELECT COUNT(*) FROM "
       "workspace_graph_nodes WHERE node_kind = 'file' AND title = 'B2') = 2"},
      {"an inbox item triaged",
       [&] {
         auto item = first(w, "SELECT id FROM workspace_inbox_items WHERE status = 'new' LIMIT 1");
         ASSERT_TRUE(workspace::desktop_update_workspace_inbox_item(w.db, item, "triaged"));
       },
       "SELECT COUNT(*) FROM workspace_organization_suggestions WHERE suggestion_kind = 'triage_inbox' AND detail "
       "LIKE '%还有 1 个%'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    w.scan();
    EXPECT_EQ(w.count(c.after_rescan), 1);
    expect_up_to_date(w);
  }
}

// Triage makes at most a batch of tasks a scan: rescans of an unchanged folder go on making
// them until every new item has one, and the graph takes each batch in at the next scan.
TEST(ResearchSync, TriageGoesOnOverRescansUntilEveryItemHasItsTask) {
  install_research_sync();
  Workspace w;
  for (int i = 0; i < 120; ++i)
    w.write("n" + std::to_string(i) + ".md", "---\nzelto_id: z" + std::to_string(i) + "\n---\nText.\n");
  const std::string triage = "SELECT COUNT(*) FROM workspace_research_tasks WHERE task_kind = 'triage'";
  w.scan();
  EXPECT_EQ(w.count(triage), 50);
  w.scan();
  EXPECT_EQ(w.count(triage), 100);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_graph_nodes WHERE node_kind = 'task'"), 50);
  w.scan();
  EXPECT_EQ(w.count(triage), 120);
  w.scan();
  w.scan();
  EXPECT_EQ(w.count(triage), 120);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_graph_nodes WHERE node_kind = 'task'"), 120);
  expect_up_to_date(w);
}

TEST(ResearchSync, AFailedGraphStepWritesNothingElse) {
  Workspace w;
  w.sql("DROP TABLE workspace_graph_nodes");
  w.sql(
      "INSERT INTO workspace_inbox_items (id, workspace_id, workspace_file_id, kind, status, title, relative_path, "
      "created_at, updated_at) VALUES ('winbox_1', '" +
      w.id + "', 'f', 'import', 'new', 'I', 'p', 't', 't')");
  EXPECT_FALSE(sync_workspace_research(w.db, w.id).has_value());
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_research_tasks"), 0);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_automation_rules"), 0);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_activity_log WHERE event_kind = 'research_sync'"), 0);
}

}  // namespace
}  // namespace zelto::research
