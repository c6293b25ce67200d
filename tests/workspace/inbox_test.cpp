// The inbox and review queue on a scanned workspace: kinds in their order, the user's status
// surviving syncs, filters and limits, status checks, and review-item upserts.
#include <gtest/gtest.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "workspace/inbox.h"
#include "workspace/scan.h"
#include "workspace_fixture.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::exec_sql;
using store::testing::query_column;
using store::testing::query_int;

using testing::write;

// Writes files below the workspace root, scans, and compares the inbox rows that the scan leaves
// in the database. Rows are flattened to path, kind and status and then sorted, so expectations do
// not depend on the listing order. Inbox items come from scans alone, so each change on disk needs
// another scan before it shows; review items are inserted directly through an open connection.
class Inbox : public testing::WorkspaceTest {
 protected:
  std::vector<std::string> items(const OptText& status = std::nullopt, std::optional<std::uint64_t> limit = {}) {
    // No workspace id means the active workspace.
    auto list = desktop_list_workspace_inbox(db, std::nullopt, status, limit);
    EXPECT_TRUE(list.has_value()) << (list ? "" : list.error());
    std::vector<std::string> out;
    if (list)
      for (const auto& i : *list) out.push_back(i.relative_path + ":" + i.kind + ":" + i.status);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Inbox, KindsInOrder) {
  write(root / "no-id.md", "# x\n");
  write(root / "clips" / "c.md", "---\nzelto_id: c\n---\n");
  // The file matches two kinds, as it lies in clips and has no zelto_id; conflict wins over clip.
  write(root / "clips" / "bad.md", "# in clips and in conflict\n");
  // The clips folder is matched by exact case and as a whole component, so neither Clips nor
  // clipsx counts and both files fall to import.
  write(root / "Clips" / "a.md", "---\nzelto_id: a\n---\n");
  write(root / "clipsx" / "a.md", "---\nzelto_id: b\n---\n");
  write(root / "book.mobi", "MOBI");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  EXPECT_EQ(items(), (std::vector<std::string>{"Clips/a.md:import:new", "book.mobi:needs-review:new",
                                               "clips/bad.md:conflict:new", "clips/c.md:clip:new",
                                               "clipsx/a.md:import:new", "no-id.md:conflict:new"}));
  auto list = desktop_list_workspace_inbox(db, std::nullopt, std::nullopt, std::nullopt).value();
  for (const auto& i : list) {
    if (i.relative_path == "no-id.md") {
      EXPECT_EQ(i.reason.value_or(""), "frontmatter_missing_zelto_id");
      EXPECT_EQ(i.summary.value_or(""), "markdown · no-id.md");
      EXPECT_EQ(i.title, "x");
    }
  }
  // The scan made the blocks of the text kinds.
  EXPECT_GT(query_int(db, "SELECT COUNT(*) FROM workspace_file_blocks"), 0);
}

TEST_F(Inbox, UserStatusSurvivesAndNewKindsAdd) {
  write(root / "a.md", "---\nzelto_id: a\n---\none\n");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  // Taken before the file changes, so that the status update and the later checks concern the
  // first item.
  auto id = desktop_list_workspace_inbox(db, ws.id, std::nullopt, std::nullopt).value().at(0).id;
  auto archived = desktop_update_workspace_inbox_item(db, id, "archived");
  ASSERT_TRUE(archived.has_value()) << archived.error();
  EXPECT_EQ(archived->status, "archived");
  write(root / "a.md", "---\nzelto_id: a\n---\ntwo\n");  // changed outside: a conflict now
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  // The new kind gets its own row next to the old one, and the second scan leaves the archived
  // status alone.
  EXPECT_EQ(items(), (std::vector<std::string>{"a.md:conflict:new", "a.md:import:archived"}));
  EXPECT_EQ(items(std::string("archived")), std::vector<std::string>{"a.md:import:archived"});
  EXPECT_EQ(items(std::string("all")).size(), 2u);
  // A blank status means no filter, just like "all".
  EXPECT_EQ(items(std::string("  ")).size(), 2u);
  // A status with text in it is not trimmed: one item is new at this point, yet " new" does not
  // match it.
  EXPECT_TRUE(items(std::string(" new")).empty());
  EXPECT_TRUE(items(std::nullopt, 0).empty());

  fs::remove(root / "a.md");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  EXPECT_EQ(items().size(), 2u);  // a deleted file keeps its items and gets no new one

  // Status names are case-sensitive. The next line uses a valid status, so there it is the unknown
  // id that fails.
  EXPECT_EQ(desktop_update_workspace_inbox_item(db, id, "New").error(), "invalid inbox status");
  EXPECT_EQ(desktop_update_workspace_inbox_item(db, "winbox_none", "new").error(), "Query returned no rows");
}

TEST_F(Inbox, ReviewItems) {
  auto c = store::open_local_db(db);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(insert_review_item(*c, ws.id, "wfile_1", std::string("w1"), "flashcard", "card1", "T", std::nullopt));
  auto first = desktop_list_workspace_review_items(db, std::nullopt, std::nullopt).value();
  ASSERT_EQ(first.size(), 1u);
  // Workspace, "flashcard" and "card1" are the same as in the first call, so this updates the row
  // instead of adding one.
  ASSERT_TRUE(
      insert_review_item(*c, ws.id, "wfile_2", std::string("w2"), "flashcard", "card1", "T2", std::string("ex")));
  auto second = desktop_list_workspace_review_items(db, ws.id, std::nullopt).value();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].id, first[0].id);
  EXPECT_EQ(second[0].block_id.value_or(""), "w2");
  // The update replaces block and excerpt but keeps the row's id and the file it was first tied
  // to.
  EXPECT_EQ(second[0].workspace_file_id, "wfile_1");
  EXPECT_EQ(second[0].excerpt.value_or(""), "ex");
  EXPECT_EQ(second[0].source_type, "WORKSPACE_FILE");
  std::string out;
  review_list_to_json(second, out);
  EXPECT_TRUE(out.starts_with(R"([{"id":"wreview_)")) << out;
}

TEST_F(Inbox, NoActiveWorkspace) {
  // Deleting the only workspace leaves none active, so a listing without an id has nothing to fall
  // back on and returns an error, not an empty list. The message asks the user to configure and
  // activate a workspace first.
  ASSERT_TRUE(desktop_delete_workspace(db, ws.id).has_value());
  EXPECT_EQ(desktop_list_workspace_inbox(db, std::nullopt, std::nullopt, std::nullopt).error(),
            "NO_ACTIVE_WORKSPACE: 请先配置并激活工作区");
}

}  // namespace
}  // namespace zelto::workspace
