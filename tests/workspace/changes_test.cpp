// The change counts kept by triggers and the marks of the after-scan steps, on a real SQLite file
// written through separate connections as the program's commands write it.
#include <gtest/gtest.h>

#include "workspace/changes.h"
#include "workspace/scan.h"
#include "workspace_fixture.h"

namespace zelto::workspace {
namespace {

using store::testing::exec_sql;
using store::testing::query_int;

class ChangeCounts : public testing::WorkspaceTest {
 protected:
  Connection open() {
    auto c = store::open_local_db(db);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    return c ? std::move(*c) : Connection();
  }
  std::int64_t files_count() {
    return query_int(db, "SELECT COALESCE((SELECT changes FROM workspace_change_counts WHERE workspace_id = '" + ws.id +
                             "' AND source = 'files'), 0)");
  }
  void scan() {
    auto r = desktop_scan_workspace(db, ws.id);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
};

TEST_F(ChangeCounts, OnlyWritesThatChangeARowAStepReadsMoveTheCount) {
  testing::write(root / "a.md", "---\nzelto_id: a\n---\n# A\n");
  testing::write(root / "b.md", "---\nzelto_id: b\n---\n# B\n");
  testing::write(root / "c.md", "---\nzelto_id: c\n---\n# C\n");
  scan();
  std::filesystem::remove(root / "b.md");
  scan();
  ASSERT_EQ(query_int(db, "SELECT COUNT(*) FROM workspace_files WHERE index_status = 'deleted'"), 1);
  const auto w = "'" + ws.id + "'";
  struct Case {
    const char* what;
    std::string sql;
    bool moves;
  };
  const Case cases[] = {
      {"a deleted row marked deleted again with a new time",
       "UPDATE workspace_files SET index_status = 'deleted', conflict_status = 'deleted', updated_at = "
       "'2030-01-01T00:00:00Z' WHERE relative_path = 'b.md'",
       false},
      {"a live row's time",
       "UPDATE workspace_files SET updated_at = '2030-01-01T00:00:00Z' WHERE relative_path = 'a.md'", true},
      {"a deleted row's column a step reads", "UPDATE workspace_files SET zelto_id = 'c' WHERE relative_path = 'b.md'",
       true},
      // The duplicate-id conflicts order their files by time, deleted ones included.
      {"the time of a deleted row that shares its id",
       "UPDATE workspace_files SET updated_at = '2031-01-01T00:00:00Z' WHERE relative_path = 'b.md'", true},
      {"a row removed", "DELETE FROM workspace_files WHERE relative_path = 'b.md'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = files_count();
    exec_sql(db, c.sql);
    if (c.moves)
      EXPECT_GT(files_count(), before);
    else
      EXPECT_EQ(files_count(), before);
  }
}

TEST_F(ChangeCounts, AStepIsMarkedOnlyWhenNoOtherConnectionWroteWhileItRan) {
  auto db1 = open();
  ASSERT_TRUE(ensure_change_counts(db1));
  ASSERT_TRUE(ensure_change_counts(db1));  // once per database, and again at no cost
  const std::string other_ws = "'" + ws.id + "'";
  auto add_task = [&](Connection& c, const std::string& id) {
    ASSERT_TRUE(
        c.exec("INSERT INTO workspace_research_tasks (id, workspace_id, task_kind, title, created_at, "
               "updated_at) VALUES ('" +
               id + "', " + other_ws + ", 'triage', 'T', 't', 't')"));
  };
  const auto sources = {Source::files, Source::tasks};

  // Never run: not marked.
  EXPECT_FALSE(StepMark::begin(db1, ws.id, "step", sources).unchanged());
  {
    auto m = StepMark::begin(db1, ws.id, "step", sources);
    add_task(db1, "t1");  // the step's own write
    m.finish();
  }
  EXPECT_TRUE(StepMark::begin(db1, ws.id, "step", sources).unchanged());

  // A write after the mark moves it, and says which source moved.
  add_task(db1, "t2");
  {
    auto m = StepMark::begin(db1, ws.id, "step", sources);
    EXPECT_FALSE(m.unchanged());
    EXPECT_TRUE(m.only_moved(Source::tasks));
    EXPECT_FALSE(m.only_moved(Source::files));
    m.finish();
  }

  // Another connection commits while the step runs: the step may not have seen it, so it is not
  // marked, and runs next time.
  {
    auto m = StepMark::begin(db1, ws.id, "step", sources);
    EXPECT_TRUE(m.unchanged());
    auto db2 = open();
    add_task(db2, "t3");
    m.finish();
  }
  {
    auto m = StepMark::begin(db1, ws.id, "step", sources);
    EXPECT_FALSE(m.unchanged());
    m.finish();
  }
  EXPECT_TRUE(StepMark::begin(db1, ws.id, "step", sources).unchanged());
  // Marks are per workspace and per step.
  EXPECT_FALSE(StepMark::begin(db1, ws.id, "other", sources).unchanged());
  EXPECT_FALSE(StepMark::begin(db1, "another workspace", "step", sources).unchanged());
}

TEST_F(ChangeCounts, AStoreWithoutTheCountsRunsEveryStep) {
  auto c = open();
  ASSERT_TRUE(c.exec("DROP TABLE workspace_merge_conflicts"));
  // A table a trigger needs is missing: nothing of the counts is made.
  EXPECT_FALSE(ensure_change_counts(c));
  EXPECT_EQ(query_int(db,
                      "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'workspace_change_counts' OR type = "
                      "'trigger'"),
            0);
  auto m = StepMark::begin(c, ws.id, "step", {Source::files});
  EXPECT_FALSE(m.unchanged());
  m.finish();
  EXPECT_FALSE(StepMark::begin(c, ws.id, "step", {Source::files}).unchanged());
}

}  // namespace
}  // namespace zelto::workspace
