// Text of PDF and EPUB files: our text layer over a built PDF and a real corpus paper, and
// EPUB archives written with libzip.
#include <gtest/gtest.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "../vellith-pdf/pdf_builder.h"
#include "base/files.h"
#include "epub_maker.h"
#include "workspace/doc_text.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::ScratchDir;
using testing::Entry;
using testing::make_zip;
using testing::xhtml;

// Runs the extractors on PDF bytes built in memory, on a sample paper and on archives written to a
// scratch folder. The PDF and EPUB extractors return either text or an error, while html_to_text
// returns a plain string. The EPUB tests go through a helper that folds both outcomes into one
// string, so a single comparison covers success and failure.
std::string text_pdf(const std::vector<std::string>& pages) {
  pdftest::PdfBuilder b;
  int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // Each string goes unescaped into a PDF literal string, so it must not hold backslashes or
  // unbalanced parentheses.
  for (const auto& p : pages)
    b.add_page("BT /F1 12 Tf 72 700 Td (" + p + ") Tj ET", "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  return b.build();
}

TEST(WorkspacePdfText, PagesInOrder) {
  auto t = extract_pdf_text(text_pdf({"First page words", "Second page words"}));
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(*t, "First page words\nSecond page words");
}

TEST(WorkspacePdfText, NoTextLayerIsBlankAndGarbageIsAnError) {
  pdftest::PdfBuilder b;
  // The page only fills a rectangle, so it is a valid PDF with nothing to extract: success with
  // empty text, not an error.
  b.add_page("0 0 10 10 re f", "<< >>");
  auto blank = extract_pdf_text(b.build());
  ASSERT_TRUE(blank.has_value()) << blank.error();
  EXPECT_EQ(*blank, "");
  auto bad = extract_pdf_text("not a pdf at all");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("PDF error: ")) << bad.error();
}

TEST(WorkspacePdfText, RealPaper) {
  fs::path paper = fs::path(ZELTO_SOURCE_DIR) / ".cache/corpus/vellith-pdf-assembly/sample-sigconf.pdf";
  if (!fs::exists(paper)) GTEST_SKIP() << "corpus paper not fetched: " << paper;
  auto bytes = base::read_file(paper);
  ASSERT_TRUE(bytes.has_value());
  auto t = extract_pdf_text(*bytes);
  ASSERT_TRUE(t.has_value()) << t.error();
  // Words of the sample's own title and section names, as its LaTeX source writes them.
  EXPECT_NE(t->find("The Name of the Title Is Hope"), std::string::npos) << t->substr(0, 400);
  EXPECT_NE(t->find("Introduction"), std::string::npos);
  // Blank lines never reach the text, not even between pages.
  EXPECT_EQ(t->find("\n\n"), std::string::npos);
}

std::string epub_text(const fs::path& p) {
  auto bytes = base::read_file(p);
  EXPECT_TRUE(bytes.has_value());
  auto t = extract_epub_text(*bytes);
  return t ? *t : "ERROR " + t.error();
}

TEST(WorkspaceEpubText, ChaptersInArchiveOrder) {
  ScratchDir dir;
  auto p = dir.path() / "book.epub";
  // The names and contents each test one rule: z-first precedes Chapter1, so archive order beats
  // name order; .XHTML matches whatever its case; notes.xml is left out by its extension; bad.htm
  // is not valid UTF-8 and adds nothing; plain.htm has an unclosed paragraph, which only an HTML
  // parser accepts.
  ASSERT_TRUE(make_zip(p, {{"mimetype", "application/epub+zip"},
                           {"OEBPS/content.opf", "<package/>"},
                           {"OEBPS/z-first.xhtml", xhtml("<h1>Zed</h1><p>  one   </p>\n\n<p>two</p>")},
                           {"OEBPS/Chapter1.XHTML", xhtml("<p>upper &amp; case</p>")},
                           {"OEBPS/empty.html", xhtml("<p>   </p>")},
                           {"OEBPS/notes.xml", xhtml("<p>not a chapter</p>")},
                           {"OEBPS/bad.htm", std::string("<p>\xff\xfe</p>")},
                           {"OEBPS/plain.htm", "<html><body><p>Plain <b>html</b>&nbsp;here<br>next</body></html>"}}));
  // Blocks and br give one newline, chapters a blank line. The whitespace-only chapter adds no
  // separator of its own.
  EXPECT_EQ(epub_text(p), "Zed\none\ntwo\n\nupper & case\n\nPlain html here\nnext");
}

TEST(WorkspaceEpubText, Failures) {
  ScratchDir dir;
  auto only_images = dir.path() / "images.epub";
  ASSERT_TRUE(make_zip(only_images, {{"OEBPS/content.opf", "<package/>"}, {"OEBPS/cover.png", "PNG"}}));
  EXPECT_EQ(epub_text(only_images), "ERROR EPUB contains no readable HTML chapters");

  auto locked = dir.path() / "locked.epub";
  // The encrypted entry is a stylesheet, not a chapter, yet it makes the whole archive fail.
  ASSERT_TRUE(make_zip(locked, {{"OEBPS/a.xhtml", xhtml("<p>fine</p>")}, {"OEBPS/secret.css", "x", true}}));
  EXPECT_EQ(epub_text(locked), "ERROR unsupported Zip archive: Password required to decrypt file");

  EXPECT_TRUE(extract_epub_text("PK not really").error().starts_with("invalid Zip archive: "));
}

TEST(WorkspaceEpubText, EntityDeclarationsAreRefused) {
  // Expanding b would give four times ten letters. The expected result is no text at all, not a
  // paragraph with the entity left out.
  std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<html><body><p>&b;</p></body></html>";
  EXPECT_EQ(html_to_text(bomb), "");
  EXPECT_EQ(html_to_text(xhtml("<p>kept</p>")), "kept");
}

TEST(WorkspaceEpubText, WrapsAtNinetySixColumns) {
  std::string words;
  // 19 words take 19 * 5 - 1 = 94 columns and a twentieth would need 99, so the 200 characters
  // must break.
  for (int i = 0; i < 40; ++i) words += "word ";
  auto t = html_to_text(xhtml("<p>" + words + "</p>"));
  std::size_t start = 0;
  while (true) {
    auto end = t.find('\n', start);
    if (end == std::string::npos) break;
    EXPECT_LE(end - start, 96u);
    start = end + 1;
  }
  // Without a newline the loop above would check nothing and still pass.
  EXPECT_GE(std::count(t.begin(), t.end(), '\n'), 1);
}

}  // namespace
}  // namespace zelto::workspace
