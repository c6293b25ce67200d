// The research sync that follows every scan: graph, conflicts, triage tasks for new inbox items,
// the default rules and one activity entry, converging over repeated runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "research/sync.h"
#include "research_fixture.h"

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
