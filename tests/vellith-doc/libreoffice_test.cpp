// Word 97 files that LibreOffice writes at test time, from a small HTML page and from real DOCX
// files (mammoth's and officer's), read by the reader and compared with antiword's text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "../vellith-packages/corpus.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/doc/doc.h"
#include "vellith/source.h"

namespace fs = std::filesystem;
using namespace vellith;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The .doc LibreOffice writes from the input, or empty with the reason.
std::string to_doc(const fs::path& input, const fs::path& dir, std::string* why) {
  // The profile and HOME both lie in the scratch folder, so the run neither reads the user's
  // settings nor meets an office instance that is already open on the user's profile.
  auto r =
      ptest::run({"soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + (dir / "profile").string(),
                  "--convert-to", "doc:MS Word 97", "--outdir", dir.string(), input.string()},
                 {{"HOME", dir.string()}});
  // The output name is not chosen here: soffice takes the input's stem and the new extension, so
  // page.html becomes page.doc in dir. The caller's input names must therefore differ in their
  // stems within one folder.
  fs::path out = dir / (input.stem().string() + ".doc");
  // The exit status alone does not settle it, so the file must exist as well. In both cases the
  // caller gets an empty string and the reason, and can skip.
  if (r.status != 0 || !fs::exists(out)) {
    *why = "soffice did not write " + out.string() + ": " + r.err;
    return {};
  }
  return read_file(out);
}

// Puts the text of the nodes in document order, one line per heading, paragraph, item or cell, so
// that words of neighbouring blocks do not run together when compared. Kinds not named here, such
// as pictures, add nothing.
std::string flat_text(const std::vector<DocNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    if (const auto* h = n.get<node::Heading>()) out += h->text + "\n";
    if (const auto* p = n.get<node::Paragraph>()) out += p->text + "\n";
    if (const auto* l = n.get<node::ListItem>()) out += l->text + "\n";
    if (const auto* t = n.get<node::Table>())
      for (const auto& row : t->table.rows)
        for (const auto& c : row) out += c + "\n";
    // The wrapped node and the children of a group go through the same function, so nesting of any
    // depth is flattened.
    if (const auto* c = n.get<node::Commented>()) out += flat_text({*c->inner});
    if (const auto* g = n.get<node::Group>()) out += flat_text(g->children);
    if (const auto* l = n.get<node::LabeledText>()) out += l->text + "\n";
    if (const auto* c = n.get<node::Comment>()) out += c->text + "\n";
  }
  return out;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; from a
// helper it would leave the test body running.
#define NEED(prog) \
  if (!ptest::have_program(prog)) GTEST_SKIP() << prog << " is not installed"

// Checks headings, inline markup, both list kinds, a merged cell and escaping in one pass through
// soffice and the reader.
TEST(DocLibreOffice, HtmlPageKeepsItsStructure) {
  NEED("soffice");
  fs::path dir = ptest::scratch_folder("vellith-doc");
  fs::path html = dir / "page.html";
  // The stream is a temporary, closed at the end of this statement, so the page is complete on
  // disk before soffice opens it.
  std::ofstream(html) << "<html><body><h1>Main Title</h1><p>First paragraph with <b>bold words</b> and <i>italic</i> "
                         "and a <a href=\"http://example.com/x\">link here</a>.</p><h2>Second level</h2>"
                         "<ol><li>one</li><li>two</li><li>three</li></ol><ul><li>bullet a</li><li>bullet b</li></ul>"
                         "<table border=1><tr><td>a1</td><td>b1</td></tr><tr><td colspan=2>merged</td></tr></table>"
                         "<p>Tail &lt;x&gt; under_score.</p></body></html>";
  std::string why;
  std::string bytes = to_doc(html, dir, &why);
  // A failed conversion says nothing about the reader, so it skips the test instead of failing it.
  if (bytes.empty()) GTEST_SKIP() << why;
  auto r = doc_convert({}, from_bytes("page.doc", InputFormat::doc, std::string_view(bytes)));
  ASSERT_TRUE(r) << display(r.error());
  // Sorting the nodes by kind keeps the order within each list but drops the order between kinds;
  // a heading that moved behind a paragraph would not show here.
  std::vector<std::string> headings, paragraphs, items, markers;
  // Points into r->nodes, so it is valid only while r lives. With several tables the last one
  // would be kept.
  const node::Table* table = nullptr;
  for (const auto& n : r->nodes) {
    if (const auto* h = n.get<node::Heading>()) headings.push_back(std::to_string(h->level) + " " + h->text);
    if (const auto* p = n.get<node::Paragraph>()) paragraphs.push_back(p->text);
    if (const auto* l = n.get<node::ListItem>()) {
      items.push_back(l->text);
      // An item without a marker is recorded as "-", which keeps markers and items the same length
      // and lets bullets be compared beside "1.".
      markers.push_back(l->marker.value_or("-"));
    }
    if (const auto* t = n.get<node::Table>()) table = t;
  }
  // Levels come out one deeper than in the HTML: h1 gives 2 and h2 gives 3.
  EXPECT_EQ(headings, (std::vector<std::string>{"2 Main Title", "3 Second level"}));
  // ASSERT and not EXPECT, since the lines below index the vector and would read past its end if
  // it were too short.
  ASSERT_GE(paragraphs.size(), 2u);
  EXPECT_EQ(paragraphs[0], "First paragraph with **bold words** and *italic* and a [link here](http://example.com/x).");
  // The page's entities reach the document as plain < and >, so this shows that the reader escapes
  // them again, along with the underscore.
  EXPECT_EQ(paragraphs.back(), "Tail &lt;x&gt; under\\_score.");
  EXPECT_EQ(items, (std::vector<std::string>{"one", "two", "three", "bullet a", "bullet b"}));
  EXPECT_EQ(markers, (std::vector<std::string>{"1.", "2.", "3.", "-", "-"}));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->table.rows.size(), 2u);
  EXPECT_EQ(table->table.rows[0], (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(table->table.rows[1][0], "merged");
  ASSERT_TRUE(table->table.spans);
  // The cell with colspan=2 starts at row 1, column 0; column 1 of that row is marked as a
  // continuation of the cell to its left.
  EXPECT_EQ(table->table.spans->continues_left[1][1], 1);
  fs::remove_all(dir);
}

// Floating frames as LibreOffice writes them into a Word 97 file: a text box anchored in the
// body, a text box in the page header and a floating picture, each an Office Art shape.
TEST(DocLibreOffice, FloatingFramesBecomeTextBoxesAndPictures) {
  NEED("soffice");
  fs::path dir = ptest::scratch_folder("vellith-doc");
  // The flat form of the format is a single XML file, so header, frames and picture can be written
  // from one string without building a package.
  fs::path odt = dir / "frames.fodt";
  // Goes into the office:binary-data element as base64 text, which saves a separate image file.
  const char* png =
      "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAGCAIAAABxZ0isAAAAEklEQVR4nGP4z8CAFWEXpZMEADMoL9HswQX5AAAAAElFTkSuQmCC";
  std::ofstream(odt) << R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles><style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm"
  fo:page-height="29.7cm"/></style:page-layout></office:automatic-styles>
 <office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"><style:header><text:p>Header
  line <draw:frame draw:name="H1" text:anchor-type="paragraph" svg:width="4cm" svg:height="1cm" svg:x="10cm" svg:y="0cm">
  <draw:text-box><text:p>Header box text.</text:p></draw:text-box></draw:frame></text:p></style:header></style:master-page>
 </office:master-styles>
 <office:body><office:text>
  <text:p>Before the box paragraph.</text:p>
  <text:p>Anchor here <draw:frame draw:name="F1" text:anchor-type="paragraph" svg:width="5cm" svg:height="2cm"
   svg:x="2cm" svg:y="0cm"><draw:text-box><text:p>Inside the floating box.</text:p><text:p>Second box line.</text:p>
   </draw:text-box></draw:frame>and after.</text:p>
  <text:p>Picture anchor <draw:frame draw:name="P1" text:anchor-type="paragraph" svg:width="4cm" svg:height="3cm"
   svg:x="3cm" svg:y="0cm"><draw:image><office:binary-data>)"
                     << png << R"(</office:binary-data></draw:image></draw:frame>text.</text:p>
 </office:text></office:body>
</office:document>
)";
  std::string why;
  std::string bytes = to_doc(odt, dir, &why);
  if (bytes.empty()) GTEST_SKIP() << why;
  auto r = doc_convert({}, from_bytes("frames.doc", InputFormat::doc, std::string_view(bytes)));
  ASSERT_TRUE(r) << display(r.error());
  // One line per node, in order, so that a single comparison checks kinds, texts and sequence
  // together. Nodes of other kinds are left out.
  std::string outline;
  for (const auto& n : r->nodes) {
    if (const auto* p = n.get<node::Paragraph>()) outline += "P " + p->text + "\n";
    // A picture without image data still gets a line, so the mismatch shows up in the outline and
    // not as a null access.
    if (const auto* p = n.get<node::Picture>())
      outline += p->image ? "PIC " + p->image->mimetype + " " + std::to_string(p->image->width) + "x" +
                                std::to_string(p->image->height) + "\n"
                          : "PIC none\n";
    // Only paragraphs directly inside the group are listed, each closed by a semicolon, so two
    // lines in one box can be told from one.
    if (const auto* g = n.get<node::Group>()) {
      outline += "G " + g->name.value_or("") + ":";
      for (const auto& c : g->children)
        if (const auto* p = c.get<node::Paragraph>()) outline += " " + p->text + ";";
      outline += "\n";
    }
  }
  // A box or picture comes before the paragraph it is anchored in, and the text on both sides of
  // the anchor is joined: "Anchor here and after." The page header comes last, with its own box
  // ahead of its line.
  EXPECT_EQ(outline,
            "P Before the box paragraph.\nG textbox: Inside the floating box.; Second box line.;\nP Anchor here and "
            "after.\nPIC image/png 8x6\nP Picture anchor text.\nG page header: Header box text.; Header line;\n");
  fs::remove_all(dir);
}

// antiword refuses very short files ("the text stream of this file is too small"); catdoc reads
// those.
TEST(DocLibreOffice, RealDocumentsAgreeWithAntiwordOrCatdoc) {
  NEED("soffice");
  NEED("antiword");
  NEED("catdoc");
  const char* files[] = {"officer/doc_examples/example.docx", "test/test-data/tables.docx",
                         "test/test-data/simple-list.docx", "test/test-data/footnotes.docx",
                         "test/test-data/comments.docx"};
  fs::path dir = ptest::scratch_folder("vellith-doc");
  for (const char* f : files) {
    // Skipping ends the whole test, not just this round of the loop, so one missing corpus file
    // also leaves out the files after it.
    auto src = ptest::corpus_file(f);
    if (!src) GTEST_SKIP() << src.error();
    fs::path copy = dir / (fs::path(f).stem().string() + "-" + std::to_string(&f - files) + ".docx");
    // soffice works on a copy in the scratch folder, so the corpus itself is only read.
    fs::copy_file(*src, copy, fs::copy_options::overwrite_existing);
    std::string why;
    std::string bytes = to_doc(copy, dir, &why);
    if (bytes.empty()) GTEST_SKIP() << why;
    auto r = doc_convert({}, from_bytes("x.doc", InputFormat::doc, std::string_view(bytes)));
    ASSERT_TRUE(r) << f << ": " << display(r.error());
    fs::path doc_path = dir / (copy.stem().string() + ".doc");
    // Width 0 turns off line wrapping, so a word is not split or moved by the peer's page layout.
    auto peer = ptest::run({"antiword", "-m", "UTF-8.txt", "-w", "0", doc_path.string()});
    // peer is replaced as a whole, so the status, error text and output checked below belong to
    // whichever program ran last.
    if (peer.status != 0) peer = ptest::run({"catdoc", "-d", "utf-8", "-w", doc_path.string()});
    ASSERT_EQ(peer.status, 0) << peer.err;
    // Both sides are reduced to words first, because the reader adds markup and the peers lay out
    // tables and lists in their own way.
    double share = ptest::word_agreement(ptest::letter_words(flat_text(r->nodes)), ptest::letter_words(peer.out));
    // The limit is below 1, which leaves room for small differences between the programs; both
    // texts are printed on failure so the differing words can be found.
    EXPECT_GE(share, 0.99) << f << "\nours:\n" << flat_text(r->nodes) << "\nantiword:\n" << peer.out;
  }
  fs::remove_all(dir);
}

}  // namespace
