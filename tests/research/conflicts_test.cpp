// Merge conflicts from real scans: duplicate ids, a file changed outside the program, a deleted
// file; resolutions and what a later detection does to them.
#include <gtest/gtest.h>

#include "research/conflicts.h"
#include "research_fixture.h"

namespace zelto::research {
namespace {

using testing::Workspace;

// The conflict of that kind whose title begins so.
const DesktopWorkspaceMergeConflictRecord* find_kind(const std::vector<DesktopWorkspaceMergeConflictRecord>& list,
                                                     std::string_view kind, std::string_view title = "") {
  for (const auto& c : list)
    if (c.conflict_kind == kind && c.title.starts_with(title)) return &c;
  return nullptr;
}

TEST(ResearchConflicts, DuplicateIdsAndOutsideChanges) {
  Workspace w;
  w.write("a.md", "---\nzelto_id: abc\n---\n# A\n");
  w.write("b.md", "---\nzelto_id: abc\n---\n# B\n");
  w.write("c.md", "---\nzelto_id: 'abc '\n---\n# C\n");
  w.write("d.md", "---\nzelto_id: '   '\n---\n# D\n");
  w.write("e.md", "---\nzelto_id: e1\n---\n# E\n");
  w.scan();
  // b.md is the most recently updated file of the group.
  w.sql("UPDATE workspace_files SET updated_at = '2030-01-01T00:00:00Z' WHERE relative_path = 'b.md'");
  auto list = desktop_list_workspace_merge_conflicts(w.db, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(list.has_value()) << list.error();
  const auto* dup = find_kind(*list, "duplicate_zelto_id", "重复");
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->title, "重复 zelto_id · abc");
  EXPECT_EQ(dup->status, "open");
  auto ids = store::testing::query_column(w.db,
                                          "SELECT id FROM workspace_files WHERE relative_path IN ('a.md', "
                                          "'b.md') ORDER BY relative_path");
  EXPECT_EQ(dup->primary_file_id.value_or(""), ids[1]);
  EXPECT_EQ(dup->secondary_file_ids, std::vector<std::string>{ids[0]});
  EXPECT_EQ(dup->snapshot.find("zeltoId")->as_string(), "abc");
  EXPECT_EQ(dup->snapshot.find("files")->size(), 2u);
  // "abc " and a blank id form no group with "abc"; each file of the group also has its own.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_merge_conflicts WHERE title LIKE '重复%'"), 1);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_merge_conflicts WHERE title = '文件冲突 · a.md' AND "
                    "conflict_kind = 'duplicate_zelto_id'"),
            1);

  // A file edited outside the program becomes a conflict of its own kind.
  w.write("e.md", "---\nzelto_id: e1\n---\n# E, changed outside\n");
  w.scan();
  list = desktop_list_workspace_merge_conflicts(w.db, w.id, std::nullopt, std::nullopt);
  const auto* outside = find_kind(*list, "external_modified");
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside->title, "文件冲突 · e.md");
  EXPECT_EQ(outside->detail, "external_modified");
  EXPECT_EQ(outside->snapshot.find("relativePath")->as_string(), "e.md");
  EXPECT_EQ(base::json::write(*outside->snapshot.find("frontMatter")), R"({"zelto_id":"e1"})");
  const std::size_t before = list->size();
  // Detection again adds no row.
  EXPECT_EQ(desktop_list_workspace_merge_conflicts(w.db, w.id, std::string("all"), std::nullopt)->size(), before);
  EXPECT_TRUE(desktop_list_workspace_merge_conflicts(w.db, w.id, std::nullopt, 0)->empty());
}

TEST(ResearchConflicts, ResolutionsHold) {
  Workspace w;
  w.write("gone.md", "# Gone\n");
  w.write("x.md", "---\nzelto_id: x\n---\n# X\n");
  w.scan();
  std::filesystem::remove(w.root / "gone.md");
  w.write("x.md", "---\nzelto_id: x\n---\n# X changed\n");
  w.scan();
  auto list = *desktop_list_workspace_merge_conflicts(w.db, w.id, std::nullopt, std::nullopt);
  ASSERT_TRUE(find_kind(list, "deleted") && find_kind(list, "external_modified"));
  // Copies: the list is read again below.
  const DesktopWorkspaceMergeConflictRecord gone_record = *find_kind(list, "deleted");
  const DesktopWorkspaceMergeConflictRecord changed_record = *find_kind(list, "external_modified");
  const auto* gone = &gone_record;
  const auto* changed = &changed_record;
  EXPECT_TRUE(gone->snapshot.find("frontMatter")->is_null());
  EXPECT_EQ(gone->title, "文件冲突 · gone.md");

  DesktopWorkspaceMergeResolution merge{"merge", std::nullopt, std::nullopt};
  auto r = desktop_resolve_workspace_merge_conflict(w.db, changed->id, merge);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, "resolved");
  EXPECT_EQ(base::json::write(r->resolution), R"({"action":"merge","dryRun":false,"note":null})");
  EXPECT_EQ(desktop_resolve_workspace_merge_conflict(w.db, gone->id, {"ignored", "n", std::nullopt})->status,
            "ignored");
  // A decision holds through later listings while the files stay as they were.
  list = *desktop_list_workspace_merge_conflicts(w.db, w.id, std::nullopt, std::nullopt);
  EXPECT_EQ(find_kind(list, "external_modified")->status, "resolved");
  EXPECT_EQ(find_kind(list, "deleted")->status, "ignored");
  // A new change to the file opens the conflict again.
  w.write("x.md", "---\nzelto_id: x\n---\n# X changed again\n");
  w.sql("UPDATE workspace_files SET conflict_status = NULL, index_status = 'indexed' WHERE relative_path = 'x.md'");
  w.scan();
  list = *desktop_list_workspace_merge_conflicts(w.db, w.id, std::nullopt, std::nullopt);
  EXPECT_EQ(find_kind(list, "external_modified")->status, "open");

  auto dry = *desktop_resolve_workspace_merge_conflict(w.db, changed->id, {"keep", std::nullopt, true});
  EXPECT_EQ(dry.status, "open");
  EXPECT_EQ(base::json::write(dry.resolution), R"({"action":"keep","dryRun":true,"note":null})");
  EXPECT_EQ(desktop_resolve_workspace_merge_conflict(w.db, changed->id, {"Ignored", std::nullopt, false})->status,
            "resolved");
  EXPECT_EQ(desktop_resolve_workspace_merge_conflict(w.db, "wmerge_none", merge).error(), "Query returned no rows");
  EXPECT_EQ(desktop_read_workspace_merge_conflict(w.db, "wmerge_none").error(), "Query returned no rows");
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_activity_log WHERE event_kind = 'merge_conflict_resolved'"), 4);

  w.sql(
      "UPDATE workspace_merge_conflicts SET snapshot_json = 'nope', secondary_file_ids_json = '{}', "
      "resolution_json = 'x' WHERE id = '" +
      gone->id + "'");
  auto bad = *desktop_read_workspace_merge_conflict(w.db, gone->id);
  EXPECT_TRUE(bad.snapshot.is_object());
  EXPECT_TRUE(bad.secondary_file_ids.empty());
  EXPECT_TRUE(bad.resolution.is_null());
}

}  // namespace
}  // namespace zelto::research
