/*
 * Pins the exact text and file layout of the two directory exports, plain Markdown and Obsidian
 * vault, by comparing whole strings. The plain TEST cases call the note builders directly on
 * hand-filled records, so they touch no disk. The LayoutFiles cases put records into a
 * DesktopExportSnapshot, run a directory writer on a folder under root_ and read back what landed
 * there. Each of those cases creates the output folder before calling the writer. The last case
 * covers the front matter helpers, which append lines to a string the caller owns.
 */
#include <gtest/gtest.h>

#include "export/markdown_layout.h"
#include "export/obsidian.h"
#include "export_test_support.h"

namespace zelto::exporting {
namespace {

namespace fs = std::filesystem;
using test::slurp;

// Fills only citation, kind and title. The other fields keep their defaults, and the note leaves
// out their lines, as the first citation in Viewpoint shows.
store::DesktopLocalRagHitRecord hit(std::string citation, std::string title) {
  store::DesktopLocalRagHitRecord h;
  h.citation = std::move(citation);
  h.kind = "paper";
  h.title = std::move(title);
  return h;
}

TEST(MarkdownNotes, Viewpoint) {
  store::DesktopViewpointRecord v;
  v.id = "V1";
  v.content = "Body";
  // A source type of spaces alone counts as missing and prints as MANUAL, while the unset source
  // ID prints as a dash.
  v.sourceType = "  ";
  v.syncStatus = "PENDING_PUSH";
  v.createdAt = "2026-01-01T00:00:00Z";
  EXPECT_EQ(viewpoint_note(v),
            "# 观点 V1\n\n- 来源类型：MANUAL\n- 来源 ID：-\n- 状态：PENDING_PUSH\n- 创建时间：2026-01-01T00:00:00Z\n\n"
            "## 正文\nBody");
  // The blank test does not trim what is printed: " paper " keeps both its spaces in the note.
  v.sourceType = " paper ";
  v.sourceId = "p9";
  // The second citation mixes the ways a field can be empty. Its blank title and empty blockId
  // produce no line, yet the one-space sourceType still prints its label and the space. The
  // snippet's line break becomes a space, so the text stays on its own list line.
  auto h2 = hit("c2", "  ");
  h2.snippet = "a\nb";
  h2.sourceType = " ";
  h2.blockId = "";
  h2.targetId = "t";
  // Citations are numbered from 1 in vector order. The section heading appears only when there are
  // citations; the first expectation, without them, ends right after the body with no line break.
  v.citations = {hit("c1", "Three\nline\ttitle"), h2};
  EXPECT_EQ(
      viewpoint_note(v),
      "# 观点 V1\n\n- 来源类型： paper \n- 来源 ID：p9\n- 状态：PENDING_PUSH\n- 创建时间：2026-01-01T00:00:00Z\n\n"
      "## 正文\nBody\n\n## 引用链\n\n1. `c1`\n   - 类型：paper\n   - 标题：Three line title\n"
      "\n2. `c2`\n   - 类型：paper\n   - 片段：a b\n   - 来源类型： \n   - 目标 ID：t\n");
}

TEST(MarkdownNotes, AnnotationFlashcardPaperBookArticle) {
  store::DesktopLocalAnnotationRecord a;
  a.id = "A1";
  a.targetType = "paper";
  a.targetId = "P1";
  a.blockId = "b3";
  a.selectedText = "sel";
  a.note = "n";
  // An unset annotation source prints as MANUAL and an unset source ID as a dash.
  EXPECT_EQ(annotation_note(a),
            "# 批注 A1\n\n- 目标：paper P1\n- Block：b3\n- 来源：MANUAL\n- 来源 ID：-\n- 选区：sel\n\n## 注记\nn");

  store::DesktopLocalFlashcardRecord f;
  f.id = "F1";
  f.front = "q";
  f.back = "a";
  f.source = "manual";
  f.reviewCount = 3;
  // A review that is overdue keeps its sign, so -2 prints as "-2 天后" and is not clamped to 0.
  f.daysUntilReview = -2;
  EXPECT_EQ(flashcard_note(f),
            "# 闪卡 F1\n\n- 来源：manual\n- 来源类型：-\n- 来源 ID：-\n- 复习次数：3\n- 下次复习：-2 天后\n\n"
            "## 正面\nq\n\n## 背面\na\n");

  store::DesktopLocalPaperRecord p;
  p.id = "P1";
  p.title = "T";
  p.year = 2024;
  // An empty DOI is not the same as an absent one: it prints as nothing after the label, while the
  // arXiv field left unset prints a dash.
  p.doi = "";
  p.sourceUrl = "u";
  p.abstractText = "abs";
  EXPECT_EQ(paper_note(p), "# T\n\n- ID：P1\n- 作者：\n- 年份：2024\n- arXiv：-\n- DOI：\n- 来源：u\n- PDF：-\n\nabs");

  store::DesktopLocalBookRecord b;
  b.id = "B1";
  b.title = "Book";
  b.sourceUrl = "u";
  b.isbn = "978";
  // The unset author of a book prints a dash, where the unset author of the paper above prints
  // nothing. The two builders do not share one rule for missing fields.
  EXPECT_EQ(book_note(b), "# Book\n\n- ID：B1\n- 作者：-\n- ISBN：978\n- 来源：u\n- 封面：-\n");

  store::DesktopLocalArticleRecord t;
  t.id = "R1";
  t.title = "Art";
  t.sourceUrl = "u";
  // Articles drop the whole line for an absent author, site name, summary or Markdown key instead
  // of printing a placeholder.
  EXPECT_EQ(article_note(t), "# Art\n\n- ID：R1\n- 原文链接：u\n");
  // Setting the author to empty text brings its line back with nothing after the label, so
  // presence decides here, not content.
  t.authorString = "";
  t.siteName = "S";
  t.summary = "sum";
  t.markdownKey = "articles/x.md";
  EXPECT_EQ(
      article_note(t),
      "# Art\n\n- ID：R1\n- 作者：\n- 来源站点：S\n- 原文链接：u\n\n## 摘要\nsum\n\n- Markdown 内容：articles/x.md\n");
}

class LayoutFiles : public test::ExportTest {};

TEST_F(LayoutFiles, MarkdownDirectoryKeepsNotesInsideTheirFolders) {
  DesktopExportSnapshot s;
  store::DesktopViewpointRecord v;
  // An ID that would climb out of its folder if used as a path. In the file name the leading dot
  // and the slash become underscores and the second dot stays: "../escape" gives "_._escape.md".
  v.id = "../escape";
  v.content = "x";
  s.viewpoints.push_back(v);
  v.id = "V2";
  s.viewpoints.push_back(v);
  fs::path out = root_ / "out";
  fs::create_directories(out);
  ASSERT_TRUE(write_markdown_directory_export(out, s));
  // All six folders are expected although the snapshot holds only viewpoints, so a kind without
  // rows still gets its folder.
  for (const char* k : {"viewpoints", "annotations", "flashcards", "papers", "books", "articles"})
    EXPECT_TRUE(fs::is_directory(out / k)) << k;
  EXPECT_TRUE(fs::exists(out / "viewpoints" / "_._escape.md"));
  EXPECT_TRUE(fs::exists(out / "viewpoints" / "V2.md"));
  // The unchanged ID would have resolved to escape.md directly under out. The next check looks one
  // level higher as well.
  EXPECT_FALSE(fs::exists(out / "escape.md"));
  EXPECT_FALSE(fs::exists(root_ / "escape.md"));
}

TEST_F(LayoutFiles, MarkdownDirectoryStopsAtTheFirstNoteItCannotWrite) {
  // Three rows let the test block the middle one and look at both sides of the failure.
  auto lib = test::make_library(3);
  DesktopExportSnapshot s;
  s.viewpoints = lib.viewpoints;
  s.papers = lib.papers;
  fs::path out = root_ / "out";
  fs::create_directories(out / "viewpoints" / (lib.viewpoints[1].id + ".md"));  // a folder in the note's place
  auto r = write_markdown_directory_export(out, s);
  ASSERT_FALSE(r);
  // The error is the operating system's own text with its number, passed through without the name
  // of the note.
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  // There is no rollback: the note written before the failure stays on disk. The third viewpoint
  // is not tried, and neither are the papers, which come after the viewpoints.
  EXPECT_TRUE(fs::exists(out / "viewpoints" / (lib.viewpoints[0].id + ".md")));
  EXPECT_FALSE(fs::exists(out / "viewpoints" / (lib.viewpoints[2].id + ".md")));
  EXPECT_FALSE(fs::exists(out / "papers" / (lib.papers[0].id + ".md")));
}

TEST_F(LayoutFiles, EmptyVault) {
  fs::path out = root_ / "vault";
  fs::create_directories(out);
  ASSERT_TRUE(write_obsidian_vault_export(out, "2026-02-03T04:05:06Z", DesktopExportSnapshot{}));
  // Index files are written even when a kind has no rows, with a count of 0 and no link lines.
  EXPECT_EQ(slurp(out / "01 Viewpoints" / "_index.md"), "# 观点索引\n\n共 0 条观点。\n\n");
  EXPECT_EQ(slurp(out / "03 Flashcards" / "_index.md"), "# 闪卡索引\n\n共 0 张闪卡。\n\n");
  // The two settings files are compared byte for byte, including the two-space indent and the
  // missing line break at the end.
  EXPECT_EQ(slurp(out / ".obsidian" / "core-plugins.json"),
            "[\n  \"file-explorer\",\n  \"search\",\n  \"outline\",\n  \"backlink\"\n]");
  EXPECT_EQ(slurp(out / ".obsidian" / "app.json"),
            "{\n  \"newLinkFormat\": \"shortest\",\n  \"showInlineTitle\": true,\n  \"strictLineBreaks\": false,\n"
            "  \"useMarkdownLinks\": false\n}");
  std::string home = slurp(out / "00 Home.md");
  // Only the start and end of the home note are pinned, so the text between them can change
  // without breaking this test.
  EXPECT_TRUE(home.starts_with("# Zeltoria Obsidian Vault\n\n- 导出时间：2026-02-03T04:05:06Z\n- 观点：0\n")) << home;
  EXPECT_TRUE(home.ends_with("的恢复链。\n"));
  EXPECT_TRUE(fs::exists(out / "90 Meta" / "Restore Guide.md"));
}

TEST_F(LayoutFiles, VaultNotesTitlesStemsAndFrontMatter) {
  DesktopExportSnapshot s;
  store::DesktopViewpointRecord v;
  v.id = "V1";
  // With blank content the note has no first text to use as a title, so it falls back to "观点 V1".
  // The file stem is the lower-case slug of that title followed by the ID in its own case: "观点-v1"
  // and "V1" give "观点-v1-V1". The blank body itself is still written as its two spaces.
  v.content = "  ";
  v.syncStatus = "S";
  v.createdAt = "c";
  v.updatedAt = "u";
  s.viewpoints.push_back(v);
  v.id = "V2";
  // The line break turns into a space in the title, while the quotes, the control character and
  // the brackets stay in the heading. The slug drops all of these and joins the words with dashes:
  // "first-line-second-q", then "-V2".
  v.content = "First line\nsecond: \"q\" \x01 |]]";
  v.sourceType = "paper";
  v.isPrivate = true;
  s.viewpoints.push_back(v);
  store::DesktopLocalArticleRecord t;
  t.id = "R1";
  t.title = "!!!";
  t.sourceUrl = "u";
  s.articles.push_back(t);

  fs::path out = root_ / "vault";
  fs::create_directories(out);
  ASSERT_TRUE(write_obsidian_vault_export(out, "now", s));

  // Absent source fields are null in the front matter, but the metadata list below the body shows
  // MANUAL and a dash for the same two fields.
  EXPECT_EQ(slurp(out / "01 Viewpoints" / "观点-v1-V1.md"),
            "---\nzeltoType: \"viewpoint\"\nzeltoId: \"V1\"\nsourceType: null\nsourceId: null\nsyncStatus: \"S\"\n"
            "isPrivate: false\ncreatedAt: \"c\"\nupdatedAt: \"u\"\n---\n\n# 观点 V1\n\n  \n\n## 元数据\n"
            "- 来源类型：MANUAL\n- 来源 ID：-\n- 同步状态：S\n- 创建时间：c\n");
  std::string second = slurp(out / "01 Viewpoints" / "first-line-second-q-V2.md");
  EXPECT_NE(second.find("# First line second: \"q\" \x01 |]]\n"), std::string::npos) << second;
  EXPECT_NE(second.find("isPrivate: true\n"), std::string::npos);
  EXPECT_EQ(slurp(out / "01 Viewpoints" / "_index.md"),
            "# 观点索引\n\n共 2 条观点。\n\n- [[01 Viewpoints/观点-v1-V1|观点 V1]]\n"
            "- [[01 Viewpoints/first-line-second-q-V2|First line second: \"q\" \x01 |]]]]\n");
  // A title without a slug falls back to the type word; an absent markdownKey is the empty text.
  std::string art = slurp(out / "06 Articles" / "article-R1.md");
  EXPECT_EQ(art,
            "---\nzeltoType: \"article\"\nzeltoId: \"R1\"\nsourceUrl: \"u\"\nmarkdownKey: \"\"\nsyncStatus: \"\"\n"
            "createdAt: \"\"\nupdatedAt: \"\"\n---\n\n# !!!\n\n- 来源：u\n");
}

TEST(FrontMatter, LineBreaksAndControlCharactersStayInsideTheValue) {
  std::string out;
  push_front_matter_json_text(out, "title", "a\nb\r\x1f\"");
  push_front_matter_json_list(out, "tags", {"x", "y\n"});
  push_front_matter_json_optional(out, "s", std::nullopt);
  push_front_matter_json_integer(out, "n", -3);
  EXPECT_EQ(out, "title: \"a\\nb\\r\\u001f\\\"\"\ntags: [\"x\",\"y\\n\"]\ns: null\nn: -3\n");
}

}  // namespace
}  // namespace zelto::exporting
