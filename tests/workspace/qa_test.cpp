// The quality checks and fixes on a scanned workspace: which issues a file gets, statuses across
// runs, images inside and outside the root, and the three fixes.
#include <gtest/gtest.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "workspace/qa.h"
#include "workspace/scan.h"
#include "workspace_fixture.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::exec_sql;
using store::testing::query_column;

using testing::write;

std::string read(const fs::path& p) { return store::testing::read_file(p); }

// The tests follow the order the checks need: write files, scan so that the store knows them, run
// the checks, then read the issues or apply a fix by issue id.
class Qa : public testing::WorkspaceTest {
 protected:
  // Each issue becomes "path:kind:status", with an empty path if it has none. Sorting makes the
  // comparison independent of the order in which the query returns the rows.
  std::vector<std::string> issues(const OptText& status = std::nullopt) {
    auto list = desktop_list_workspace_qa_issues(db, std::nullopt, status, std::nullopt);
    EXPECT_TRUE(list.has_value()) << (list ? "" : list.error());
    std::vector<std::string> out;
    if (list)
      for (const auto& i : *list) out.push_back(i.relative_path.value_or("") + ":" + i.issue_kind + ":" + i.status);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Issue ids are made by the program, so tests look them up by path and kind. An empty string
  // means that no such issue exists.
  std::string issue_id(const std::string& rel, const std::string& kind) {
    auto ids = query_column(
        db, "SELECT id FROM workspace_qa_issues WHERE relative_path = '" + rel + "' AND issue_kind = '" + kind + "'");
    return ids.empty() ? "" : ids[0];
  }
};

TEST_F(Qa, Findings) {
  // Four images, one issue: the missing file and the path that climbs out of the root both count
  // as missing, but a file gets a single asset_missing issue. The web image comes last and is not
  // the one named, so it isn't counted as missing.
  write(root / "bare.md",
        "# no id\n![pic](img/missing.png)\n![ok](img/here.png)\n![far](../../outside.png)\n"
        "![web](https://x.example/a.png)\n");
  write(root / "img" / "here.png", "PNG");
  write(dir.path() / "outside.png", "PNG");
  // The front matter is opened and never closed. That gives two issues, because the id inside it
  // isn't accepted either.
  write(root / "broken.md", "---\nzelto_id: b\n");
  write(root / "a.md", "---\nzelto_id: dup\n---\n");
  write(root / "b.md", "---\nzelto_id: dup\n---\n");
  write(root / "book.mobi", "MOBI");
  // This file has to be scanned once while it exists. Only then is there a row that the second
  // scan, after the removal, can find to be deleted.
  write(root / "gone.md", "---\nzelto_id: g\n---\n");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  fs::remove(root / "gone.md");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  // Without a workspace id the run picks the workspace itself, and the summary tells which one it
  // was.
  auto summary = desktop_run_workspace_qa(db, std::nullopt);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->workspace_id, ws.id);
  EXPECT_EQ(issues(), (std::vector<std::string>{
                          "a.md:duplicate_zelto_id:open",
                          "b.md:duplicate_zelto_id:open",
                          "bare.md:asset_missing:open",
                          "bare.md:frontmatter_missing_zelto_id:open",
                          "book.mobi:unsupportedTextExtraction:open",
                          "broken.md:frontmatter_invalid:open",
                          "broken.md:frontmatter_missing_zelto_id:open",
                          "gone.md:deleted:open",
                      }));
  // The last missing target in text order names the issue: the one outside the root.
  EXPECT_EQ(query_column(db, "SELECT detail FROM workspace_qa_issues WHERE issue_kind = 'asset_missing'"),
            std::vector<std::string>{"找不到资源：../../outside.png"});
  EXPECT_EQ(query_column(db, "SELECT severity || '/' || title FROM workspace_qa_issues WHERE relative_path = 'a.md'"),
            std::vector<std::string>{"error/重复 zelto_id"});
  EXPECT_EQ(summary->open_count, 8u);

  // A run that no longer finds an issue resolves it; the counts put fixed and resolved together.
  write(root / "broken.md", "---\nzelto_id: b\n---\n");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  auto again = desktop_run_workspace_qa(db, ws.id).value();
  EXPECT_EQ(issues(std::string("resolved")),
            (std::vector<std::string>{"broken.md:frontmatter_invalid:resolved",
                                      "broken.md:frontmatter_missing_zelto_id:resolved"}));
  EXPECT_EQ(again.fixed_count, 2u);
}

TEST_F(Qa, RescanFixIsNotIgnoredForGood) {
  // The first scan records the content with "one". The second finds "two" under the same path, and
  // that difference is the outside change.
  write(root / "a.md", "---\nzelto_id: a\n---\none\n");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  write(root / "a.md", "---\nzelto_id: a\n---\ntwo\n");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  ASSERT_TRUE(desktop_run_workspace_qa(db, ws.id).has_value());
  // This fix only marks the issue and asks for a new scan. The file's conflict is untouched, so
  // the next run has to open the issue again instead of leaving it marked.
  auto fixed = desktop_apply_workspace_qa_fix(db, issue_id("a.md", "external_modified"));
  ASSERT_TRUE(fixed.has_value()) << fixed.error();
  EXPECT_EQ(fixed->message, "已标记该问题，重新扫描后会刷新状态。");
  ASSERT_TRUE(desktop_run_workspace_qa(db, ws.id).has_value());  // still in conflict: open again
  EXPECT_EQ(issues(), std::vector<std::string>{"a.md:external_modified:open"});
  EXPECT_EQ(desktop_apply_workspace_qa_fix(db, "wqa_none").error(), "QA issue not found");
}

TEST_F(Qa, AddZeltoIdWritesTheFileAsTheProgramsOwnChange) {
  write(root / "t.md", "---\ntitle: T\n---\nbody\n");
  write(root / "plain.md", "plain body\n");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  ASSERT_TRUE(desktop_run_workspace_qa(db, ws.id).has_value());
  // The file already has front matter, so the id becomes its last line, right before the closing
  // fence, and the other lines stay as they are. The id is generated, which is why only the text
  // around it is compared.
  auto r = desktop_apply_workspace_qa_fix(db, issue_id("t.md", "frontmatter_missing_zelto_id"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->message, "已补入 zelto_id，建议重新扫描工作区。");
  std::string t = read(root / "t.md");
  EXPECT_TRUE(t.starts_with("---\ntitle: T\nzelto_id: \"zelto_")) << t;
  EXPECT_TRUE(t.ends_with("\"\n---\nbody\n")) << t;
  // With no front matter to extend, a whole block is put in front: the id, a title taken from the
  // file name, and a blank line before the old text.
  ASSERT_TRUE(desktop_apply_workspace_qa_fix(db, issue_id("plain.md", "frontmatter_missing_zelto_id")).has_value());
  std::string p = read(root / "plain.md");
  EXPECT_TRUE(p.starts_with("---\nzelto_id: \"zelto_")) << p;
  EXPECT_TRUE(p.ends_with("\"\ntitle: \"plain\"\n---\n\nplain body\n")) << p;
  // The next scan sees no outside change in the file the program wrote.
  auto scan = desktop_scan_workspace(db, ws.id);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->conflicts, 0u);
  // The folder must exist, as is_empty throws for a missing path, and nothing may be left in it
  // after the writes.
  EXPECT_TRUE(fs::is_empty(root / ".zelto"));
}

TEST_F(Qa, RebuildBlocks) {
  write(root / "a.md", "---\nzelto_id: a\n---\nwords\n");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  // Emptying the search table behind the program's back leaves a scanned file without content to
  // search, which the checks report as rag_missing.
  exec_sql(db, "DELETE FROM rag_workspace_files_fts");
  ASSERT_TRUE(desktop_run_workspace_qa(db, ws.id).has_value());
  auto r = desktop_apply_workspace_qa_fix(db, issue_id("a.md", "rag_missing"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->message, "已重建 Reader blocks 与全文索引。");
  // The content starts right after the closing fence, so the newline that ends the fence line is
  // its first character.
  EXPECT_EQ(query_column(db, "SELECT content FROM rag_workspace_files_fts"), std::vector<std::string>{"\nwords\n"});
  // The status is "fixed", set by applying the fix, and not "resolved", which a later run gives to
  // an issue it no longer finds.
  EXPECT_EQ(issues(std::string("fixed")), std::vector<std::string>{"a.md:rag_missing:fixed"});
}

// A zelto_id key with no value counts as absent: its line is kept, the new one follows it, and the
// title "T" isn't used because a block exists. Where the opening fence is never closed there is no
// front matter, so the complete text, fence included, becomes the body below a new block.
TEST(QaZeltoId, Insertion) {
  EXPECT_EQ(with_zelto_id("---\nzelto_id:\n---\nx", "zelto_1", "T"), "---\nzelto_id:\nzelto_id: \"zelto_1\"\n---\nx");
  EXPECT_EQ(with_zelto_id("---\nno close", "zelto_1", "T"),
            "---\nzelto_id: \"zelto_1\"\ntitle: \"T\"\n---\n\n---\nno close");
}

}  // namespace
}  // namespace zelto::workspace
