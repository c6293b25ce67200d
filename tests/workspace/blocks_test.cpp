// Blocks and the reader document on real files of a scanned workspace: the split rules, the
// fallback block, the 500 cap, freshness by time, paragraphs of a PDF, authors and read times.
#include <gtest/gtest.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "../vellith-pdf/pdf_builder.h"
#include "base/time.h"
#include "workspace/blocks.h"
#include "workspace/queries.h"
#include "workspace/scan.h"
#include "workspace_fixture.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::query_column;
using store::testing::query_int;

using testing::write;

// Flattens each block to "type:text" so that one vector comparison checks kind, text, order and
// number of blocks together.
std::vector<std::string> shown(const std::vector<SplitBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.type + ":" + b.text);
  return out;
}

// The first input shows which lines join and which vanish. "# Title", "### deep" and "#idea" make
// no block, and "### deep" does not even end the paragraph around it, so "first line" and "second
// line" become one block. ">no space" lacks the space a quote needs and stays a paragraph, while
// "> quoted " loses its trailing space.
TEST(WorkspaceSplit, Rules) {
  EXPECT_EQ(
      shown(split_blocks("# Title\nfirst line\n### deep\nsecond line\n\n## Section\n>no space\n> quoted \n#idea\n")),
      (std::vector<std::string>{"p:first line second line", "h2:Section", "p:>no space", "quote:quoted"}));
  // A second-level heading with no text gives no block, with or without the space after the marks.
  EXPECT_EQ(shown(split_blocks("##\n## \n")), std::vector<std::string>{});
  // The newline that ends the closing marker line stays in the result, hence two newlines before
  // "Hello" where the file has one blank line.
  EXPECT_EQ(strip_front_matter("---\nzelto_id: a\n---\n\nHello\nworld\n"), "\n\nHello\nworld\n");
  // With CRLF line ends the opening marker is not recognised, and the text comes back unchanged.
  EXPECT_EQ(strip_front_matter("---\r\nzelto_id: a\r\n---\r\nx"), "---\r\nzelto_id: a\r\n---\r\nx");
  // "..." closes the front matter as well, and the first closing marker wins: the later "---"
  // remains part of the text.
  EXPECT_EQ(strip_front_matter("---\nzelto_id: a\n...\nText\n\n---\nmore"), "\nText\n\n---\nmore");
}

class Blocks : public testing::WorkspaceTest {
 protected:
  // The path is pasted into the SQL, so it must not contain a single quote. A path with no row
  // gives an empty id.
  std::string file_id(const std::string& rel) {
    auto ids = query_column(db, "SELECT id FROM workspace_files WHERE relative_path = '" + rel + "'");
    return ids.empty() ? "" : ids[0];
  }
  // A failed listing is recorded as a test failure and returns an empty vector, so check the size
  // before indexing.
  std::vector<DesktopWorkspaceFileBlockRecord> blocks(const std::string& rel) {
    auto b = desktop_list_workspace_file_blocks(db, file_id(rel));
    EXPECT_TRUE(b.has_value()) << rel << ": " << (b ? "" : b.error());
    return b ? *b : std::vector<DesktopWorkspaceFileBlockRecord>{};
  }
};

TEST_F(Blocks, MarkdownEmptyAndImage) {
  write(root / "n.md", "---\nzelto_id: a\n---\n\nHello\nworld\n");
  write(root / "empty.md", "");
  write(root / "pic.png", "PNG");
  // The scan creates the workspace_files rows that file_id() looks up, so the files must be
  // written before it.
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  auto n = blocks("n.md");
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].text, "Hello world");
  // Block ids count from 1 while ordinals count from 0.
  EXPECT_EQ(n[0].block_id, "w1");
  EXPECT_EQ(n[0].ordinal, 0);
  EXPECT_TRUE(n[0].id.starts_with("wblock_"));
  auto e = blocks("empty.md");
  ASSERT_EQ(e.size(), 1u);
  // An empty Markdown file still gets one block, its title and path parted by a newline; the image
  // below has them parted by a space.
  EXPECT_EQ(e[0].text, "empty\nempty.md");
  auto img = blocks("pic.png");
  ASSERT_EQ(img.size(), 1u);
  EXPECT_EQ(img[0].text, "pic pic.png");
}

TEST_F(Blocks, CappedAtFiveHundred) {
  std::string text = "---\nzelto_id: big\n---\n";
  // The blank line after each entry makes it a paragraph of its own, giving 510 candidates, of
  // which the last ten are dropped.
  for (int i = 0; i < 510; ++i) text += "para " + std::to_string(i) + "\n\n";
  write(root / "big.md", text);
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  auto b = blocks("big.md");
  ASSERT_EQ(b.size(), 500u);
  EXPECT_EQ(b.back().block_id, "w500");
}

TEST_F(Blocks, RebuiltOnlyWhenTheFileMovesOn) {
  // The fixed clock starts at 2023-11-14T22:13:20Z, so the times written by hand below fall
  // between one and two seconds after it.
  base::ScopedTestClock clock(base::from_unix_millis(1'700'000'000'000));
  write(root / "a.md", "---\nzelto_id: a\n---\none\n\ntwo\n");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  auto first = blocks("a.md");
  base::advance_test_clock(std::chrono::milliseconds(1500));
  // A rescan of the unchanged file keeps the blocks and their ids.
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  auto same = blocks("a.md");
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].id, first[0].id);
  // A row time with a longer fraction that is earlier as a time: text order would call the
  // blocks stale (or current) wrongly; as times they are current.
  store::testing::exec_sql(db, "UPDATE workspace_file_blocks SET updated_at = '2023-11-14T22:13:21.5Z'");
  store::testing::exec_sql(db, "UPDATE workspace_files SET updated_at = '2023-11-14T22:13:21.25Z'");
  EXPECT_EQ(blocks("a.md")[0].id, first[0].id);
  // Now the file is 250 ms newer than its blocks (.75 against .5), so the next listing rebuilds
  // them under new row ids.
  store::testing::exec_sql(db, "UPDATE workspace_files SET updated_at = '2023-11-14T22:13:21.75Z'");
  auto rebuilt = blocks("a.md");
  EXPECT_NE(rebuilt[0].id, first[0].id);
  // The block id comes from the position, so it survives a rebuild that replaces the row id.
  EXPECT_EQ(rebuilt[0].block_id, "w1");
}

TEST_F(Blocks, PdfSplitsIntoParagraphs) {
  pdftest::PdfBuilder b;
  int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string res = "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>";
  // The baselines are at 700, 686 and 626: a step of 14 under a 12-point font continues the
  // paragraph, a step of 60 starts a new one.
  b.add_page(
      "BT /F1 12 Tf 72 700 Td (First paragraph line one) Tj 0 -14 Td (line two) Tj 0 -60 Td (Second paragraph) Tj ET",
      res);
  // A new page also ends the paragraph, whatever the position of its first line.
  b.add_page("BT /F1 12 Tf 72 700 Td (Third on page two) Tj ET", res);
  write(root / "paper.pdf", b.build());
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  std::vector<std::string> texts;
  for (const auto& blk : blocks("paper.pdf")) texts.push_back(blk.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"First paragraph line one line two", "Second paragraph", "Third on page two"}));
}

TEST_F(Blocks, ReaderDocument) {
  std::string words;
  // 700 words at 350 a minute give exactly 2 minutes.
  for (int i = 0; i < 700; ++i) words += "w ";
  write(root / "a.md",
        "---\ntitle: Doc\nauthors: Ann\nzelto_id: a\nsource_url: https://s.example\n---\n" + words + "\n");
  // When both keys are present "author" wins over "authors". The text has no spaces and so counts
  // as one word, which the minimum lifts to 1 minute.
  write(root / "b.md", "---\nauthor: Bo\nauthors: Ann\nzelto_id: b\n---\n汉字没有空格\n");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  auto a = desktop_read_workspace_reader_document(db, ws.id, file_id("a.md"));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->title, "Doc");
  EXPECT_EQ(a->author.value_or(""), "Ann");
  EXPECT_EQ(a->read_time, "2 min");
  EXPECT_EQ(a->source, "a.md");
  EXPECT_EQ(a->source_url.value_or(""), "https://s.example");
  auto b = desktop_read_workspace_reader_document(db, ws.id, file_id("b.md"));
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->author.value_or(""), "Bo");
  EXPECT_EQ(b->read_time, "1 min");
  EXPECT_EQ(desktop_read_workspace_reader_document(db, "workspace_other", file_id("a.md")).error(),
            "file does not belong to workspace");
  EXPECT_EQ(desktop_list_workspace_file_blocks(db, "wfile_none").error(), "Query returned no rows");
  std::string out;
  reader_document_to_json(*b, out);
  // The prefix pins the key order of the JSON: the workspace id first, then the file object
  // opening with its own id.
  EXPECT_TRUE(out.starts_with(R"({"workspaceId":")" + ws.id + R"(","workspaceFile":{"id":")")) << out;
}

TEST_F(Blocks, IntelligenceWorkspace) {
  // A given id is returned untrimmed, though no such workspace was created here; one of blanks
  // alone counts as not given and falls back to the existing workspace.
  EXPECT_EQ(resolve_intelligence_workspace_id(db, std::string(" w ")).value(), " w ");
  EXPECT_EQ(resolve_intelligence_workspace_id(db, std::string("  ")).value(), ws.id);
  ASSERT_TRUE(desktop_delete_workspace(db, ws.id).has_value());
  EXPECT_EQ(resolve_intelligence_workspace_id(db, std::nullopt).error(), std::string(kNoActiveWorkspace));
}

}  // namespace
}  // namespace zelto::workspace
