// The current-workspace target against a real workspace folder and library.
#include <gtest/gtest.h>

#include "export/note_packet_export.h"
#include "export_test_support.h"
#include "store/domain/library.h"
#include "workspace/registry.h"

namespace zelto::exporting {
namespace {

namespace fs = std::filesystem;
using test::slurp;

class WorkspaceNote : public test::ExportTest {
 protected:
  void SetUp() override {
    test::ExportTest::SetUp();
    ws_root_ = root_ / "ws";
    fs::create_directories(ws_root_);
    // Stands for a file the user already had. The flomo export writes a README.md into its folder,
    // so this one shows that the workspace target does not.
    test::spit(ws_root_ / "README.md", "my own readme");
    workspace::DesktopWorkspaceInput in;
    in.name = "Research";
    in.root_path = ws_root_.string();
    in.default_clip_subdir = "Clips";
    auto ws = workspace::desktop_create_workspace(db_, in);
    ASSERT_TRUE(ws) << ws.error();
    // Packets that name no workspace go to the active one, so the tests depend on this step.
    ASSERT_TRUE(workspace::desktop_activate_workspace(db_, ws->id));
    id_ = ws->id;
  }
  NotePacketExportPayload packet(std::string title) {
    NotePacketExportPayload p;
    p.packet_kind = "clip";
    p.title = std::move(title);
    // The front matter supplies the author and summary that the indexed article is checked for.
    p.markdown = "---\nauthor: 'Jane'\ndescription: A note\n---\nBody";
    p.source_url = "https://example.org/page";
    p.file_name = "page";
    return p;
  }
  fs::path ws_root_;
  std::string id_;
};

TEST_F(WorkspaceNote, WritesIndexesRegistersOnceAndKeepsTheUsersFiles) {
  auto r = export_note_packet(exports(), std::string("current-workspace"), packet("Page"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->target, "current-workspace");
  EXPECT_EQ(r->message, "当前内容已保存到工作区 Research。");
  // The path is the workspace root, its clip subfolder, highlights, and the packet's file name
  // with .md added.
  EXPECT_EQ(fs::path(r->path), ws_root_ / "Clips" / "highlights" / "page.md");
  EXPECT_TRUE(r->file_id.has_value());
  EXPECT_EQ(slurp(ws_root_ / "README.md"), "my own readme");
  // No export bookkeeping may appear at the root of the user's folder.
  EXPECT_FALSE(fs::exists(ws_root_ / "packet.json"));
  auto articles = store::list_local_articles(db_, std::nullopt);
  ASSERT_TRUE(articles);
  ASSERT_EQ(articles->size(), 1u);
  // The key is "articles/" followed by the file's path relative to the workspace root.
  EXPECT_EQ((*articles)[0].markdownKey, "articles/Clips/highlights/page.md");
  EXPECT_EQ((*articles)[0].authorString, "Jane");
  EXPECT_EQ((*articles)[0].summary, "A note");

  // The same page again: a new file beside the first, no second article.
  auto again = export_note_packet(exports(), std::string("current-workspace"), packet("Page"));
  ASSERT_TRUE(again) << again.error();
  // page.md is taken, so the name gets a number starting at 2 and the first file is left as it
  // was.
  EXPECT_EQ(fs::path(again->path), ws_root_ / "Clips" / "highlights" / "page-2.md");
  EXPECT_EQ(slurp(ws_root_ / "Clips" / "highlights" / "page.md").find("Body") != std::string::npos, true);
  EXPECT_EQ(store::list_local_articles(db_, std::nullopt)->size(), 1u);
}

TEST_F(WorkspaceNote, ChoosingTheWorkspace) {
  auto p = packet("Page");
  // An id that matches nothing is an error, with no fallback to the active workspace, so a note
  // cannot land in the wrong place.
  p.workspace_id = "nope";
  EXPECT_EQ(export_note_packet(exports(), std::string("current-workspace"), p).error(),
            "WORKSPACE_NOT_FOUND: 找不到原工作区 nope，队列项已保留");
  // A blank id counts as none given, and the active workspace is used.
  p.workspace_id = "  ";
  EXPECT_TRUE(export_note_packet(exports(), std::string("current-workspace"), p));
}

TEST(FrontMatterFields, Table) {
  // Only lines between the two --- fences count, so "ignored" and "x" are dropped, as is the #
  // line. A list yields its first item, quotes are stripped, and a key without a value maps to an
  // empty string.
  auto f = parse_front_matter_fields("ignored: x\n---\ntags: [alpha, beta]\nauthor: 'Jane'\ntitle:\n# c: d\n---\nx: y");
  EXPECT_EQ(f["tags"], "alpha");
  EXPECT_EQ(f["author"], "Jane");
  EXPECT_EQ(f["title"], "");
  // Absent keys are tested with count, because operator[] on a map would insert them.
  EXPECT_EQ(f.count("ignored"), 0u);
  EXPECT_EQ(f.count("x"), 0u);
  EXPECT_EQ(f.count("# c"), 0u);
}

}  // namespace
}  // namespace zelto::exporting
