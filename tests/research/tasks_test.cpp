// Research tasks: create with defaults, list filters, limits and order, updates (the dossier's
// "Task Updates" line in the row and the file), archive, and triage of new inbox items.
#include <gtest/gtest.h>

#include "research/tasks.h"
#include "research_fixture.h"

namespace zelto::research {
namespace {

using testing::Workspace;

// Drives the task commands against a scratch workspace and checks what they leave in the task
// rows, the activity log and the dossier file. The helper here fills in a kind and a title and
// leaves status and priority unset unless given, so that the command's own defaults show. The
// fixture has to be built first: its constructor activates the workspace that a task without a
// workspace id falls into. Dossiers and inbox items are inserted by SQL, which gives them known
// ids and times for the later checks.
DesktopWorkspaceResearchTaskInput task(std::string title, OptText status = std::nullopt,
                                       std::optional<std::int64_t> priority = std::nullopt) {
  DesktopWorkspaceResearchTaskInput in;
  in.task_kind = "note";
  in.title = std::move(title);
  in.status = std::move(status);
  in.priority = priority;
  return in;
}

TEST(ResearchTasks, CreateListAndOrder) {
  Workspace w;
  auto a = desktop_create_workspace_research_task(w.db, task("a"), "user");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_TRUE(a->id.starts_with("wtask_"));
  // The prefix "wtask_" takes 6 of the 32 characters, which leaves 26 for the part that tells
  // tasks apart.
  EXPECT_EQ(a->id.size(), 32u);
  EXPECT_EQ(a->status, "todo");
  EXPECT_EQ(a->priority, 2);
  // The input named no workspace, so the id must come from the active one.
  EXPECT_EQ(a->workspace_id, w.id);
  EXPECT_EQ(a->created_at, a->updated_at);
  auto b = *desktop_create_workspace_research_task(w.db, task("b", "done", 1), "extension");
  auto c = *desktop_create_workspace_research_task(w.db, task("c"), "user");
  auto elsewhere = task("d");
  // A workspace id that is given is stored as it stands, without a check that it exists. The task
  // then lies outside the active workspace, which keeps it out of the listings below.
  elsewhere.workspace_id = "no-such-workspace";
  EXPECT_EQ(desktop_create_workspace_research_task(w.db, elsewhere, "user")->workspace_id, "no-such-workspace");

  auto list = *desktop_list_workspace_research_tasks(w.db, std::nullopt, std::nullopt, std::nullopt);
  // Four tasks were made, but a listing without a workspace id covers the active workspace, so "d"
  // is missing.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, b.id);  // priority 1 first, then newest first
  EXPECT_EQ(list[1].id, c.id);
  EXPECT_EQ(list[2].id, a->id);
  for (const char* all : {"all", "", "  "})
    EXPECT_EQ(desktop_list_workspace_research_tasks(w.db, std::nullopt, std::string(all), std::nullopt)->size(), 3u);
  EXPECT_EQ(desktop_list_workspace_research_tasks(w.db, std::nullopt, std::string("done"), std::nullopt)->size(), 1u);
  // Spaces are ignored when deciding whether the filter is blank, but not when comparing it: "
  // all" is taken as a status of that exact name and matches no row.
  EXPECT_TRUE(desktop_list_workspace_research_tasks(w.db, std::nullopt, std::string(" all"), std::nullopt)->empty());
  // Zero is a real limit and does not fall back to the default.
  EXPECT_TRUE(desktop_list_workspace_research_tasks(w.db, std::nullopt, std::nullopt, 0)->empty());

  auto actors = store::testing::query_column(
      w.db, "SELECT actor FROM workspace_activity_log WHERE event_kind = 'task_created' ORDER BY id");
  // One entry per create, in the order a, b, c, d. The task of the other workspace is logged too,
  // and the actor is the caller's argument.
  EXPECT_EQ(actors, (std::vector<std::string>{"user", "extension", "user", "user"}));

  store::testing::ScratchDir empty;
  // With neither a given workspace nor an active one there is nowhere to put the task, so the
  // create fails with this code.
  EXPECT_EQ(desktop_create_workspace_research_task(empty.db(), task("x"), "user").error(), "NO_ACTIVE_WORKSPACE");
}

TEST(ResearchTasks, LimitsOfTheListing) {
  Workspace w;
  // The recursive query counts from 1 to 1100, which is more than both the default limit and the
  // upper bound, so each of them has rows to cut off.
  w.sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) INSERT INTO "
      "workspace_research_tasks (id, workspace_id, task_kind, title, created_at, updated_at) SELECT 'wtask_' || i, '" +
      w.id + "', 'note', 't', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n");
  EXPECT_EQ(desktop_list_workspace_research_tasks(w.db, std::nullopt, std::nullopt, std::nullopt)->size(), 300u);
  // A limit above the bound is lowered to 1000 rather than refused.
  EXPECT_EQ(desktop_list_workspace_research_tasks(w.db, std::nullopt, std::nullopt, 5000)->size(), 1000u);
}

TEST(ResearchTasks, UpdatesAndTheDossierLine) {
  Workspace w;
  w.write("dossiers/d.md", "# D\n");  // indexed like any note of the workspace
  w.scan();
  // The row's markdown equals the file's text at the start, and relative_path ties the two
  // together. An update has to change both in the same way.
  w.sql(
      "INSERT INTO research_dossiers (id, workspace_id, title, markdown, relative_path, created_at, updated_at) "
      "VALUES ('wdossier_1', '" +
      w.id +
      "', 'D', '# D\n', 'dossiers/d.md', '2026-01-01T00:00:00Z', "
      "'2026-01-01T00:00:00Z')");
  // The tags in the title show later that it is escaped in the dossier but kept raw in the task
  // itself.
  auto in = task("Read the <b>paper</b>");
  in.dossier_id = "wdossier_1";
  in.detail = "keep";
  auto t = *desktop_create_workspace_research_task(w.db, in, "user");

  // An empty update rewrites the time only and logs the unchanged status.
  auto same = desktop_update_workspace_research_task(w.db, t.id, {});
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(same->title, "Read the <b>paper</b>");
  EXPECT_EQ(same->detail.value_or(""), "keep");

  DesktopWorkspaceResearchTaskUpdate other_case;
  other_case.status = "Done";
  ASSERT_TRUE(desktop_update_workspace_research_task(w.db, t.id, other_case));
  // The status is matched by exact case: "Done" is accepted and logged, but it is not the "done"
  // that adds a line to the dossier.
  EXPECT_EQ(store::testing::read_file(w.root / "dossiers/d.md"), "# D\n");

  DesktopWorkspaceResearchTaskUpdate done;
  done.status = "done";
  ASSERT_TRUE(desktop_update_workspace_research_task(w.db, t.id, done));
  ASSERT_TRUE(desktop_update_workspace_research_task(w.db, t.id, done));  // no second line
  // The heading is appended after a blank line, then one ticked item: the escaped title, a middle
  // dot (the bytes C2 B7 in UTF-8) and the task id in backquotes. The id is what tells this task's
  // line from another's.
  std::string expected = "# D\n\n## Task Updates\n\n- [x] Read the &lt;b&gt;paper&lt;/b&gt; \xC2\xB7 `" + t.id + "`\n";
  EXPECT_EQ(store::testing::query_column(w.db, "SELECT markdown FROM research_dossiers")[0], expected);
  EXPECT_EQ(store::testing::read_file(w.root / "dossiers/d.md"), expected);
  // The program's own rewrite is indexed as such: the next scan flags no outside change.
  w.scan();
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_files WHERE conflict_status = 'external_modified'"), 0);

  auto payloads = store::testing::query_column(
      w.db, "SELECT payload_json FROM workspace_activity_log WHERE event_kind = 'task_updated' ORDER BY id");
  // Four updates give four entries. The repeated "done" adds no dossier line but is still logged.
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"status":"todo"})", R"({"status":"Done"})", R"({"status":"done"})",
                                                R"({"status":"done"})"}));

  auto archived = *desktop_archive_workspace_research_task(w.db, t.id);
  EXPECT_EQ(archived.status, "archived");
  // An unknown id comes back as the storage layer's own message, not as a code like the one for a
  // missing workspace.
  EXPECT_EQ(desktop_archive_workspace_research_task(w.db, "wtask_none").error(), "Query returned no rows");

  // A dossier id that names nothing does not fail the update.
  auto lost = task("x");
  lost.dossier_id = "wdossier_gone";
  auto l = *desktop_create_workspace_research_task(w.db, lost, "user");
  EXPECT_TRUE(desktop_update_workspace_research_task(w.db, l.id, done).has_value());
}

TEST(ResearchTasks, TriageReachesEveryItemInOrder) {
  Workspace w;
  // 60 new inbox items, one already handled; their times place them in a known order.
  for (int i = 0; i < 60; ++i) {
    char when[32];
    // The minute is the loop index, so item 0 is the oldest and item 59 the newest. The text is 20
    // characters long and fits the buffer with its terminator.
    std::snprintf(when, sizeof when, "2026-01-01T00:%02d:00Z", i);
    w.sql(
        "INSERT INTO workspace_inbox_items (id, workspace_id, workspace_file_id, kind, status, title, relative_path, "
        "created_at, updated_at) VALUES ('winbox_" +
        std::to_string(100 + i) + "', '" + w.id + "', 'f" + std::to_string(i) + "', 'import', '" +
        (i == 3 ? "done" : "new") + "', 'Item " + std::to_string(i) + "', 'notes/" + std::to_string(i) + ".md', '" +
        when + "', '" + when + "')");
  }
  auto first = create_triage_tasks(w.db, w.id);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, 50u);
  // Items are taken oldest first and the handled item 3 is passed over, so the first 50 are items
  // 0 to 50 without 3. Item 50 has id winbox_150 and is the last one in; winbox_151 has to wait.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_research_tasks WHERE source_id = 'winbox_150'"), 1);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_research_tasks WHERE source_id = 'winbox_151'"), 0);
  // The second run reaches the items past the first 50 instead of looking at the same ones.
  EXPECT_EQ(*create_triage_tasks(w.db, w.id), 9u);
  EXPECT_EQ(*create_triage_tasks(w.db, w.id), 0u);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_research_tasks"), 59);
  auto t = store::testing::query_column(
      w.db,
      "SELECT title || '|' || detail || '|' || source_type FROM workspace_research_tasks WHERE source_id = "
      "'winbox_100'");
  EXPECT_EQ(t, std::vector<std::string>{"处理 Inbox · Item 0|检查并处理 notes/0.md|INBOX_ITEM"});

  std::vector<DesktopWorkspaceResearchTaskRecord> tasks(3);
  tasks[0].task_kind = "triage";
  tasks[1].task_kind = "Triage";
  tasks[2].task_kind = "triage";
  // The kind is compared by exact case, so "Triage" is not counted.
  EXPECT_EQ(count_triage_tasks(tasks), 2u);
}

}  // namespace
}  // namespace zelto::research
