// The research sync that follows every scan: graph, conflicts, triage tasks for new inbox items,
// the default rules and one activity entry, converging over repeated runs.
#include <gtest/gtest.h>

#include "research/sync.h"
#include "research_fixture.h"

namespace zelto::research {
namespace {

using testing::Workspace;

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
