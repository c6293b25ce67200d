// Cards from workspace blocks on a real store: the library entry points back at the file and
// block, carries the block citation, and is queued as a review item.
#include <gtest/gtest.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "workspace/cards.h"
#include "workspace/inbox.h"
#include "workspace/scan.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::query_column;
using store::testing::ScratchDir;

TEST(WorkspaceCards, FromABlockAndFromTheFile) {
  ScratchDir dir;
  std::string db = dir.db();
  fs::path root = dir.path() / "ws";
  fs::create_directories(root);
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // scan reads it.
  std::ofstream(root / "a.md") << "---\ntitle: Alpha\nzelto_id: a\n---\nA paragraph.\n";
  auto ws = *desktop_create_workspace(db, {"W", root.string(), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  // The folder holds a single file, so the first row is the one for a.md.
  std::string file_id = query_column(db, "SELECT id FROM workspace_files")[0];

  auto card = desktop_create_workspace_flashcard(db, ws.id, file_id, std::string("w1"), "Front", "Back");
  ASSERT_TRUE(card.has_value()) << card.error();
  EXPECT_EQ(card->sourceType.value_or(""), "WORKSPACE_FILE");
  // The source id joins file id and block id with a colon, which lets the card lead back to the
  // exact paragraph.
  EXPECT_EQ(card->sourceId.value_or(""), file_id + ":w1");

  std::string long_text(300, 'x');
  // Without a block id the citation refers to the whole file: its id ends in ":file" and its text
  // is the bare path, with no "#" part.
  auto vp = desktop_create_workspace_viewpoint(db, ws.id, file_id, std::nullopt, long_text);
  ASSERT_TRUE(vp.has_value()) << vp.error();
  ASSERT_EQ(vp->citations.size(), 1u);
  const auto& hit = vp->citations[0];
  EXPECT_EQ(hit.id, "workspace-file:" + file_id + ":file");
  EXPECT_EQ(hit.title, "Alpha");
  // The 300-character text is cut to 240 for the snippet.
  EXPECT_EQ(hit.snippet.size(), 240u);
  EXPECT_EQ(hit.citation, "a.md");
  EXPECT_EQ(hit.workspaceId.value_or(""), ws.id);

  auto ann = desktop_create_workspace_annotation(db, ws.id, file_id, "w1", "A paragraph.", "note");
  ASSERT_TRUE(ann.has_value()) << ann.error();
  EXPECT_EQ(ann->citations.at(0).citation, "a.md#w1");

  auto items = desktop_list_workspace_review_items(db, ws.id, std::nullopt);
  ASSERT_TRUE(items.has_value());
  std::vector<std::string> kinds;
  // A flashcard is listed under its front text, the other two kinds under the title of their file.
  for (const auto& i : *items) kinds.push_back(i.item_kind + ":" + i.title);
  // Sorting keeps the comparison independent of the order in which the review items are listed.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"annotation:Alpha", "flashcard:Front", "viewpoint:Alpha"}));
  // An unknown file id is reported as an error by the card command itself.
  EXPECT_EQ(desktop_create_workspace_flashcard(db, ws.id, "wfile_none", std::nullopt, "f", "b").error(),
            "Query returned no rows");
}

}  // namespace
}  // namespace zelto::workspace
