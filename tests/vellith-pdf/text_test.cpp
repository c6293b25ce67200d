// The page text path on small generated PDFs: opening (passwords, damage), the operator walk,
// fonts and their decoding, the glyph clean-up and words and lines.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "pdf_builder.h"
#include "vellith-pdf/fonts/encodings.h"
#include "vellith-pdf/fonts/glyph_names.h"
#include "vellith-pdf/text_layer.h"

namespace pdf = vellith::pdf;
using pdftest::PdfBuilder;

namespace {

std::vector<std::string> line_texts(const std::string& bytes, size_t page = 0,
                                    std::optional<std::string> pw = std::nullopt) {
  auto doc = pdf::open_pdf_document(bytes, pw);
  EXPECT_TRUE(doc);
  if (!doc) return {};
  std::vector<std::string> out;
  for (const auto& l : pdf::read_page_text(*doc, page).lines) out.push_back(l.text);
  return out;
}

std::string glyph_text(const std::vector<pdf::TextGlyph>& g) {
  std::string s;
  for (const auto& x : g) vellith::pdf::append_utf8(s, x.ch);
  return s;
}

}  // namespace

TEST(Open, PasswordsAndFailures) {
  std::string plain = pdftest::simple_page("BT /F1 12 Tf 72 700 Td (Secret text) Tj ET");
  std::string enc = pdftest::encrypt(plain, "user", "owner");
  EXPECT_FALSE(pdf::open_pdf_document(enc, std::nullopt));
  EXPECT_FALSE(pdf::open_pdf_document(enc, std::string("wrong")));
  EXPECT_EQ(pdf::load_pdf_bytes(enc, std::string("wrong")).error, pdf::LoadError::Encrypted);
  EXPECT_EQ(pdf::load_pdf_bytes(enc, std::nullopt).error, pdf::LoadError::Encrypted);
  EXPECT_EQ(line_texts(enc, 0, std::string("user")), std::vector<std::string>{"Secret text"});
  EXPECT_EQ(line_texts(enc, 0, std::string("owner")), std::vector<std::string>{"Secret text"});
  // Only an owner password: opens without one, although the trailer keeps its Encrypt entry.
  std::string owner_only = pdftest::encrypt(plain, "", "owner");
  EXPECT_EQ(line_texts(owner_only), std::vector<std::string>{"Secret text"});
  EXPECT_FALSE(pdf::open_pdf_document("not a pdf at all", std::nullopt));
  EXPECT_EQ(pdf::load_pdf_bytes("not a pdf at all", std::nullopt).error, pdf::LoadError::Unreadable);
}

TEST(Open, DamagedCrossReferenceAndLengths) {
  std::string good = pdftest::simple_page("BT /F1 12 Tf 72 700 Td (Repaired) Tj ET");
  // Entries ending in one line feed, and a wrong stream Length.
  std::string bad = good;
  size_t x = bad.find("\nxref\n");
  for (size_t p = bad.find(" n \n", x); p != std::string::npos; p = bad.find(" n \n", p)) bad.replace(p, 4, " n\n");
  size_t len = bad.find("/Length ");
  bad.replace(len, 10, "/Length 99");
  EXPECT_EQ(line_texts(bad), std::vector<std::string>{"Repaired"});
}

TEST(Open, PageListBoxesAndRotation) {
  PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string res = "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>";
  b.add_page("", res, "/MediaBox [612 792 0 0] /Rotate -90");
  b.add_page("", res, "/MediaBox [0 0 0 0] /Rotate 450");
  b.add_page("", res, "/MediaBox [0 0 500 500] /CropBox [600 600 700 700] /Rotate 45");
  b.add_page("", res, "/MediaBox [0 0 500 500] /CropBox [100 100 300 400]");
  auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->pages.size(), 4u);
  auto box = [&](size_t i) { return pdf::page_box(doc->qpdf(), doc->pages[i]); };
  EXPECT_EQ(box(0).x1, 612);
  EXPECT_EQ(box(1).y1, 792);
  EXPECT_EQ(box(2).x1, 500);  // crop box outside the media box is ignored
  EXPECT_EQ(box(3).x0, 100);
  EXPECT_EQ(box(3).y1, 400);
  EXPECT_EQ(pdf::page_rotation(doc->qpdf(), doc->pages[0]), 270);
  EXPECT_EQ(pdf::page_rotation(doc->qpdf(), doc->pages[1]), 90);
  EXPECT_EQ(pdf::page_rotation(doc->qpdf(), doc->pages[2]), 0);
}

// Attributes a page inherits (Resources, MediaBox, CropBox, Rotate) come from the nearest node
// above it in the tree, read through the lazy page list: two levels of nodes, each page taking
// some attributes from the root, some from its node and some of its own.
TEST(Open, InheritedAttributesThroughANestedTree) {
  PdfBuilder b;
  int f1 = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");  // 3
  int c1 = b.add_stream("", "BT /F1 12 Tf 72 200 Td (First) Tj ET");         // 4
  int c2 = b.add_stream("", "BT /F1 12 Tf 20 100 Td (Second) Tj ET");        // 5
  int c3 = b.add_stream("", "BT /F2 12 Tf 72 200 Td (Third) Tj ET");         // 6
  int f2 = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");    // 7
  auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
  int a = b.add("<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R] /Count 2 /CropBox [10 20 200 300] /Rotate 180 >>");
  int n = b.add("<< /Type /Pages /Parent 2 0 R /Kids [12 0 R] /Count 1 /Resources << /Font << /F2 " + ref(f2) +
                " >> >> >>");
  int p1 = b.add("<< /Type /Page /Parent " + ref(a) + " /Contents " + ref(c1) + " >>");
  int p2 =
      b.add("<< /Type /Page /Parent " + ref(a) + " /Contents " + ref(c2) + " /MediaBox [0 0 150 250] /Rotate 0 >>");
  int p3 = b.add("<< /Type /Page /Parent " + ref(n) + " /Contents " + ref(c3) + " >>");
  ASSERT_EQ(p1, 10);
  ASSERT_EQ(p3, 12);
  b.set_page_tree_root("<< /Type /Pages /Kids [" + ref(a) + " " + ref(n) +
                       "] /Count 3 /MediaBox [0 0 300 400] /Rotate 90 /Resources << /Font << /F1 " + ref(f1) +
                       " >> >> >>");
  auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->pages.size(), 3u);
  EXPECT_EQ(doc->pages[0].num, static_cast<uint32_t>(p1));
  EXPECT_EQ(doc->pages[1].num, static_cast<uint32_t>(p2));
  EXPECT_EQ(doc->pages[2].num, static_cast<uint32_t>(p3));
  struct Case {
    float x0, y0, x1, y1;
    int rotation;
    const char* text;
  };
  // Page 1: the root's MediaBox cut by its node's CropBox, the node's Rotate, the root's fonts.
  // Page 2: its own MediaBox, still cut by the node's CropBox; its own Rotate 0.
  // Page 3: the root's MediaBox and Rotate; its node's Resources replace the root's (F2 only).
  const Case cases[] = {
      {10, 20, 200, 300, 180, "First"}, {10, 20, 150, 250, 0, "Second"}, {0, 0, 300, 400, 90, "Third"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    pdf::PageRect box = pdf::page_box(doc->qpdf(), doc->pages[i]);
    EXPECT_EQ(box.x0, cases[i].x0);
    EXPECT_EQ(box.y0, cases[i].y0);
    EXPECT_EQ(box.x1, cases[i].x1);
    EXPECT_EQ(box.y1, cases[i].y1);
    EXPECT_EQ(pdf::page_rotation(doc->qpdf(), doc->pages[i]), cases[i].rotation);
    auto cells = pdf::read_page_text(*doc, i);
    ASSERT_EQ(cells.lines.size(), 1u);
    EXPECT_EQ(cells.lines[0].text, cases[i].text);
    EXPECT_EQ(cells.rotation, cases[i].rotation);
  }
  auto fonts = pdf::page_fonts(*doc, 2);
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(fonts[0].first, "F2");
}

// A page tree whose kids name one object many times: every kid is a page of its own in the list
// (one object, no copies), and kids that are not dictionaries name no page.
TEST(Open, PageTreeKidsNamingOneObject) {
  PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  int p = b.add_page("BT /F1 12 Tf 72 700 Td (Again) Tj ET", "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>");
  std::string kids;
  for (int i = 0; i < 5000; ++i) kids += std::to_string(p) + " 0 R ";
  struct Case {
    std::string root;
    size_t pages;
  };
  const Case cases[] = {
      {"<< /Type /Pages /Kids [" + kids + "] /Count 5000 >>", 5000},
      // A Count that does not add up: the tree is walked instead.
      {"<< /Type /Pages /Kids [" + kids + "] /Count 7 >>", 5000},
      // Numbers, strings and a dangling reference among the kids: only the page counts.
      {"<< /Type /Pages /Kids [1 (x) 99 0 R " + kids.substr(0, 2 * (std::to_string(p).size() + 5)) + "] /Count 4 >>",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pages);
    b.set_page_tree_root(c.root);
    auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pages.size(), c.pages);
    for (size_t i : {size_t{0}, c.pages / 2, c.pages - 1}) EXPECT_EQ(doc->pages[i].num, static_cast<uint32_t>(p));
    EXPECT_EQ(pdf::read_page_text(*doc, c.pages - 1).lines.at(0).text, "Again");
  }
}

// A long run of pages through one document: the object model is opened again from the same bytes
// every so many pages, and the pages read after that give what a fresh document gives; fonts and
// forms set up before stay in the caches.
TEST(Open, LongRunsOpenTheObjectModelAgain) {
  PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  int form = b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 " +
                              std::to_string(f) + " 0 R >> >>",
                          "BT /F1 10 Tf 72 100 Td (Shared footer) Tj ET");
  std::string res =
      "<< /Font << /F1 " + std::to_string(f) + " 0 R >> /XObject << /Fm " + std::to_string(form) + " 0 R >> >>";
  const size_t n = 2 * pdf::limits::kPagesPerObjectModel + 5;
  for (size_t i = 0; i < n; ++i)
    b.add_page("BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET /Fm Do", res);
  std::string bytes = b.build();
  auto doc = pdf::open_pdf_document(bytes, std::nullopt);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->pages.size(), n);
  const QPDF* first_model = &doc->qpdf();
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    auto lines = pdf::read_page_text(*doc, i).lines;
    if (i + 1 == pdf::limits::kPagesPerObjectModel) {
      EXPECT_EQ(&doc->qpdf(), first_model);
    }
    if (i == pdf::limits::kPagesPerObjectModel) {
      EXPECT_NE(&doc->qpdf(), first_model) << "opened again";
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Page " + std::to_string(i + 1));
    EXPECT_EQ(lines[1].text, "Shared footer");
  }
  EXPECT_EQ(doc->caches.font_cache.size(), 1u);
  // The last page read afresh gives the same cells.
  auto fresh = pdf::open_pdf_document(bytes, std::nullopt);
  auto a = pdf::read_page_text(*fresh, n - 1), c = pdf::read_page_text(*doc, n - 1);
  ASSERT_EQ(a.words.size(), c.words.size());
  for (size_t k = 0; k < a.words.size(); ++k) {
    EXPECT_EQ(a.words[k].text, c.words[k].text);
    EXPECT_EQ(a.words[k].left, c.words[k].left);
    EXPECT_EQ(a.words[k].top, c.words[k].top);
  }
}

// A document may carry a bound of its own (page workers that share a run set one for their
// share); 0 keeps the document's default.
TEST(Open, ADocumentsOwnBoundDecidesWhenTheModelOpensAgain) {
  PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const size_t n = 10;
  for (size_t i = 0; i < n; ++i)
    b.add_page("BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET",
               "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>");
  const std::string bytes = b.build();
  struct Case {
    size_t bound;
    std::vector<size_t> opened_before;  // pages read through a model opened again
  };
  for (const Case& c : {Case{0, {}}, Case{3, {3, 6, 9}}, Case{4, {4, 8}}, Case{n, {}}}) {
    SCOPED_TRACE(c.bound);
    auto doc = pdf::open_pdf_document(bytes, std::nullopt);
    ASSERT_TRUE(doc);
    doc->pages_per_object_model = c.bound;
    std::vector<size_t> opened;
    for (size_t i = 0; i < n; ++i) {
      const QPDF* before = &doc->qpdf();
      auto lines = pdf::read_page_text(*doc, i).lines;
      if (&doc->qpdf() != before) opened.push_back(i);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, "Page " + std::to_string(i + 1));
    }
    EXPECT_EQ(opened, c.opened_before);
  }
}

TEST(Walk, WordsLinesAndTopLeftBoxes) {
  auto doc = pdf::open_pdf_document(
      pdftest::simple_page("BT /F1 10 Tf 72 700 Td (Hello world) Tj 0 -14 Td [(Kern) 30 (ed) -600 (apart)] TJ ET"),
      std::nullopt);
  ASSERT_TRUE(doc);
  auto t = pdf::read_page_text(*doc, 0);
  ASSERT_EQ(t.lines.size(), 2u);
  EXPECT_EQ(t.lines[0].text, "Hello world");
  EXPECT_EQ(t.lines[1].text, "Kerned apart");
  ASSERT_GE(t.words.size(), 4u);
  EXPECT_EQ(t.words[0].text, "Hello");
  EXPECT_NEAR(t.words[0].left, 72, 0.01);
  // Helvetica ascent and descent default to 750 / -250 without a descriptor.
  EXPECT_NEAR(t.words[0].top, 792 - 707.5, 0.01);
  EXPECT_NEAR(t.words[0].bottom, 792 - 697.5, 0.01);
  // Standard widths: "Hello" in Helvetica is 2.0 em... 722+556+222+222+556 = 2278 units.
  EXPECT_NEAR(t.words[0].right, 72 + 22.78, 0.01);
}

TEST(Walk, ShowBeforeFontAndTextMatrixMoves) {
  auto doc = pdf::open_pdf_document(pdftest::simple_page("BT (lost) Tj /F1 10 Tf 100 100 Td [(A) 1000 (B)] TJ ET"),
                                    std::nullopt);
  auto t = pdf::page_text_runs(*doc, doc->pages[0]);
  ASSERT_EQ(glyph_text(t.glyphs), "AB");
  // A is 667 units wide at 10 pt; the TJ number moves back 10 units.
  EXPECT_NEAR(t.glyphs[1].origin_x, 100 + 6.67 - 10, 1e-3);
}

TEST(Walk, RenderModesAndActualText) {
  auto doc = pdf::open_pdf_document(
      pdftest::simple_page("BT /F1 10 Tf 3 Tr 72 700 Td (hid) Tj 300 Tr (x) Tj 0 Tr 0 -20 Td "
                           "/Span << /ActualText (Q) >> BDC (abc) Tj EMC 0 -20 Td "
                           "/Span << /ActualText <FEFF00580059005A> >> BDC (abc) Tj EMC 0 -20 Td "
                           "/Span << /ActualText () >> BDC (gone) Tj EMC /P /Prop1 BDC (kept) Tj EMC ET"),
      std::nullopt);
  auto t = pdf::page_text_runs(*doc, doc->pages[0]);
  ASSERT_EQ(glyph_text(t.glyphs), "hidxQXYZkept");
  EXPECT_EQ(t.glyphs[0].invisible, 1);
  EXPECT_EQ(t.glyphs[3].render_mode, 255);
  // One template glyph spans the three shown codes.
  EXPECT_GT(t.glyphs[4].bbox[2] - t.glyphs[4].bbox[0], 10.0f);
}

TEST(Walk, FormsNestAtMostEightLevelsAndShareFonts) {
  PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Object numbers: font 3, form 4 (draws itself), content 5, page 6.
  int form = b.add_stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> /XObject << /X 4 0 R >> "
      ">>",
      "BT /F1 10 Tf 72 700 Td (L) Tj ET 1 0 0 1 0 -20 cm /X Do");
  ASSERT_EQ(f, 3);
  ASSERT_EQ(form, 4);
  b.add_page("/X Do", "<< /XObject << /X 4 0 R >> >>");
  auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
  ASSERT_TRUE(doc);
  auto t = pdf::page_text_runs(*doc, doc->pages[0]);
  EXPECT_EQ(glyph_text(t.glyphs), "LLLLLLLL");
  EXPECT_EQ(doc->caches.font_cache.size(), 1u);
  EXPECT_EQ(doc->caches.form_cache.size(), 1u);
}

TEST(Walk, SavedStatesAreBoundedAtSixtyFour) {
  // Each q saves the state and moves the page down by one unit. Past 64 saved states the oldest
  // is dropped, so the 70 Q return to the state of the seventh q, six units down.
  std::string content;
  for (int i = 0; i < 70; ++i) content += "q 1 0 0 1 0 -1 cm ";
  for (int i = 0; i < 70; ++i) content += "Q ";
  content += "BT /F1 10 Tf 72 700 Td (A) Tj ET";
  auto doc = pdf::open_pdf_document(pdftest::simple_page(content), std::nullopt);
  ASSERT_TRUE(doc);
  auto t = pdf::page_text_runs(*doc, doc->pages[0]);
  ASSERT_EQ(t.glyphs.size(), 1u);
  EXPECT_FLOAT_EQ(t.glyphs[0].origin_y, 694.0f);
}

TEST(Walk, InlineImagesAndDamageKeepTheText) {
  auto lines =
      line_texts(pdftest::simple_page("BT /F1 10 Tf 72 700 Td (before) Tj ET q 10 0 0 10 50 50 cm BI /W 4 /H 1 /BPC 8 "
                                      "/CS /G ID \x01\x02 EI\x03\x04 EI Q "
                                      "] >> } BT /F1 10 Tf 72 600 Td (after) Tj ET"));
  EXPECT_EQ(lines, (std::vector<std::string>{"before", "after"}));
}

TEST(Walk, ImageBoxesRulesAndAreas) {
  PdfBuilder b;
  int img = b.add_stream(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "\x80");
  b.add_page(
      "q 200 0 0 100 50 60 cm /Im Do Q 1 w 100 100 m 300 100 l S 0 0 1 rg 10 10 10 10 re f 1 g 400 400 10 10 re f",
      "<< /XObject << /Im " + std::to_string(img) + " 0 R >> >>");
  auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
  auto t = pdf::page_text_runs(*doc, doc->pages[0]);
  ASSERT_EQ(t.image_rects.size(), 1u);
  EXPECT_EQ(t.image_rects[0], (pdf::Rect4{50, 792 - 160, 250, 792 - 60}));
  ASSERT_EQ(t.rule_rects.size(), 1u);
  EXPECT_EQ(t.rule_rects[0][0], 100);
  ASSERT_EQ(t.area_rects.size(), 3u);
  ASSERT_EQ(t.shapes.size(), 1u);  // the white square is no shape
  EXPECT_EQ(t.shapes[0].kind, 2u);
}

TEST(Fonts, EncodingsDifferencesAndToUnicodeRepairs) {
  PdfBuilder b;
  int tu = b.add_stream("", "beginbfchar <41> <0041> <42> <0078> endbfchar");
  int f1 = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Foo /ToUnicode " + std::to_string(tu) +
                 " 0 R /Encoding << /BaseEncoding /MacRomanEncoding /Differences [65 /Alpha /Alpha 128 /Euro] >> "
                 "/FirstChar 32 /Widths [250 (x) 300] >>");
  int f2 = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>");
  int f3 = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMMI10 >>");
  int f4 = b.add("<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding >>");
  b.add_page("", "<< /Font << /A " + std::to_string(f1) + " 0 R /S " + std::to_string(f2) + " 0 R /M " +
                     std::to_string(f3) + " 0 R /T " + std::to_string(f4) + " 0 R /Bad 99 0 R /Int 7 >> >>");
  auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
  auto fonts = pdf::page_fonts(*doc, 0);
  ASSERT_EQ(fonts.size(), 4u);  // the dangling reference and the integer are left out
  auto font = [&](const char* n) {
    for (auto& [k, v] : fonts) {
      if (k == n) return v;
    }
    return pdf::SharedFont();
  };
  auto text = [](const pdf::SharedFont& f, uint32_t c) { return pdf::decode_font_code(*f, c).text; };
  auto a = font("A");
  EXPECT_EQ(text(a, 0x41), "\xCE\x91");  // ToUnicode A equals the code's own letter: the glyph name wins
  EXPECT_EQ(text(a, 0x42), "x");         // a real mapping stays
  EXPECT_EQ(text(a, 0x80), "\xE2\x82\xAC");
  EXPECT_EQ(text(a, 0x81), "\xC3\x85");
  EXPECT_EQ(pdf::decode_font_code(*a, 32).width, 250);
  EXPECT_EQ(pdf::decode_font_code(*a, 34).width, 300);
  EXPECT_EQ(pdf::decode_font_code(*a, 33).width, 0);
  EXPECT_EQ(text(font("S"), 0x61), "\xCE\xB1");
  EXPECT_EQ(pdf::decode_font_code(*font("S"), 0x20).width, 250);
  auto m = font("M");
  EXPECT_EQ(text(m, 0x0B), "\xCE\xB1");
  EXPECT_TRUE(m->math_font);
  auto t = font("T");
  EXPECT_EQ(pdf::decode_font_code(*t, 'A').width, 722);
  EXPECT_EQ(pdf::style_weight(t->style), 700u);
  EXPECT_EQ(text(t, 127), "\xE2\x80\xA2");
}

TEST(Fonts, MacExpertEncodingReadsTheExpertSet) {
  auto table = pdf::encoding_glyph_table("MacExpertEncoding");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->size(), 165u);
  PdfBuilder b;
  int f = b.add(
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+MinionPro-Regular-Expert /Encoding /MacExpertEncoding >>");
  b.add_page("", "<< /Font << /E " + std::to_string(f) + " 0 R >> >>");
  auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
  auto fonts = pdf::page_fonts(*doc, 0);
  ASSERT_EQ(fonts.size(), 1u);
  auto text = [&](uint32_t c) { return pdf::decode_font_code(*fonts.begin()->second, c).text; };
  EXPECT_EQ(text(0x56), "ff");  // the ligatures read as their letters
  EXPECT_EQ(text(0x57), "fi");
  EXPECT_EQ(text(0x47), "\xC2\xBC");  // onequarter
  EXPECT_EQ(text(0x2C), ",");
  EXPECT_NE(text(0x21), "!");  // exclamsmall: not the Latin code's letter
}

TEST(Fonts, CompositeFontsDecodeThroughCMapsAndOrderings) {
  PdfBuilder b;
  int desc = b.add(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMin /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
      "/Supplement 2 >> "
      "/DW 1000 /W [1 [500 600] 10 20 300] >>");
  int sj = b.add("<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding /90ms-RKSJ-H /DescendantFonts [" +
                 std::to_string(desc) + " 0 R] >>");
  int id = b.add("<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding /Identity-H /DescendantFonts [" +
                 std::to_string(desc) + " 0 R] >>");
  int u16 = b.add("<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /UniJIS-UTF16-H /DescendantFonts [" +
                  std::to_string(desc) + " 0 R] >>");
  b.add_page("BT /J 10 Tf 72 700 Td <8140 41> Tj /U 10 Tf 1 0 0 1 72 600 Tm <D83DDE00 0041> Tj ET",
             "<< /Font << /J " + std::to_string(sj) + " 0 R /I " + std::to_string(id) + " 0 R /U " +
                 std::to_string(u16) + " 0 R >> >>");
  auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
  auto fonts = pdf::page_fonts(*doc, 0);
  auto find = [&](const char* n) {
    for (auto& [k, v] : fonts) {
      if (k == n) return v;
    }
    return pdf::SharedFont();
  };
  auto j = find("J");
  ASSERT_TRUE(j->predefined_cmap);
  EXPECT_EQ(j->cid_kind, 2);
  auto cmap = pdf::predefined_cmap("90ms-RKSJ-H");
  EXPECT_EQ(pdf::predefined_cmap_cid({cmap->data, cmap->parent}, 0x8140), 633u);
  EXPECT_EQ(pdf::decode_font_code(*j, 0x8140).text,
            pdf::ordering_table_text(*pdf::ordering_table_by_name("Japan1"), 633));
  EXPECT_EQ(pdf::decode_font_code(*j, 0x41).text, "A");
  EXPECT_EQ(pdf::decode_font_code(*j, 0x20).width, 1000);
  auto i = find("I");
  EXPECT_EQ(pdf::decode_font_code(*i, 1).width, 500);
  EXPECT_EQ(pdf::decode_font_code(*i, 15).width, 300);
  EXPECT_EQ(pdf::decode_font_code(*i, 34).text, "A");  // CID 34 of Japan1 is A
  auto u = find("U");
  EXPECT_EQ(u->cid_kind, 1);
  EXPECT_EQ(pdf::decode_font_code(*u, 0xD83DDE00).text, "\xF0\x9F\x98\x80");
  EXPECT_EQ(pdf::decode_font_code(*u, 0xD83D).text, "\xEF\xBF\xBD");
  EXPECT_EQ(pdf::decode_font_code(*u, 0x09).text, "\xEF\xBF\xBD");
  auto t = pdf::page_text_runs(*doc, doc->pages[0]);
  EXPECT_EQ(glyph_text(t.glyphs), pdf::ordering_table_text(*pdf::ordering_table_by_name("Japan1"), 633) +
                                      "A\xF0\x9F\x98\x80"
                                      "A");
}

// Glyphs, words and lines carry their font's weight and slant: from the name, from the font
// descriptor's ForceBold and Italic flags, FontWeight and ItalicAngle, and from a composite
// font's descendant descriptor.
TEST(Fonts, StyleReachesGlyphsWordsAndLines) {
  PdfBuilder b;
  int helv = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  int bold = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  int forced_d = b.add(
      "<< /Type /FontDescriptor /FontName /ABCDEF+NimbusRomNo9L-Medi /Flags 262178 /ItalicAngle 0 "
      "/FontBBox [0 -200 1000 900] /Ascent 700 /Descent -200 /CapHeight 700 /StemV 140 >>");
  int forced = b.add(
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+NimbusRomNo9L-Medi /FirstChar 32 /LastChar 126 "
      "/Widths [" +
      [] {
        std::string w;
        for (int i = 32; i <= 126; ++i) w += "500 ";
        return w;
      }() +
      "] /FontDescriptor " + std::to_string(forced_d) + " 0 R /Encoding /WinAnsiEncoding >>");
  int slant_d = b.add(
      "<< /Type /FontDescriptor /FontName /Futura /Flags 32 /ItalicAngle -12 /FontBBox [0 -200 1000 900] "
      "/Ascent 700 /Descent -200 /CapHeight 700 /StemV 80 >>");
  int slant = b.add("<< /Type /Font /Subtype /TrueType /BaseFont /Futura /FirstChar 32 /LastChar 126 /Widths [" +
                    [] {
                      std::string w;
                      for (int i = 32; i <= 126; ++i) w += "500 ";
                      return w;
                    }() +
                    "] /FontDescriptor " + std::to_string(slant_d) + " 0 R /Encoding /WinAnsiEncoding >>");
  int cid_d = b.add(
      "<< /Type /FontDescriptor /FontName /KozMin /Flags 4 /FontWeight 700 /ItalicAngle 0 "
      "/FontBBox [0 -200 1000 900] /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>");
  int cid = b.add(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMin /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
      "/Supplement 2 >> /DW 1000 /FontDescriptor " +
      std::to_string(cid_d) + " 0 R >>");
  int t0 = b.add("<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding /Identity-H /DescendantFonts [" +
                 std::to_string(cid) + " 0 R] >>");
  auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
  b.add_page(
      "BT /F1 10 Tf 72 700 Td (plain) Tj ET BT /F2 10 Tf 72 680 Td (named) Tj ET "
      "BT /F3 10 Tf 72 660 Td (forced) Tj ET BT /F4 10 Tf 72 640 Td (slanted) Tj ET "
      "BT /F5 10 Tf 72 620 Td <0022> Tj ET "
      "BT /F2 10 Tf 72 600 Td (Lead) Tj /F1 10 Tf ( in) Tj ET",
      "<< /Font << /F1 " + ref(helv) + " /F2 " + ref(bold) + " /F3 " + ref(forced) + " /F4 " + ref(slant) + " /F5 " +
          ref(t0) + " >> >>");
  auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
  ASSERT_TRUE(doc);
  auto t = pdf::read_page_text(*doc, 0);
  struct Want {
    const char* text;
    uint32_t weight;
    bool italic, known;
  } want[] = {
      {"plain", 400, false, false}, {"named", 700, false, true}, {"forced", 700, false, true},
      {"slanted", 400, true, true}, {"A", 700, false, true},     {"Lead in", 700, false, true},
  };
  ASSERT_EQ(t.lines.size(), std::size(want));
  for (size_t i = 0; i < t.lines.size(); ++i) {
    const auto& l = t.lines[i];
    EXPECT_EQ(l.text, want[i].text);
    EXPECT_EQ(pdf::text_style_weight(l.style), want[i].weight) << l.text;
    EXPECT_EQ(pdf::text_style_italic(l.style), want[i].italic) << l.text;
    EXPECT_EQ(pdf::text_style_known(l.style), want[i].known) << l.text;
  }
  // A word takes its own first glyph's style; the line took its first word's.
  ASSERT_EQ(t.words.size(), 7u);
  EXPECT_EQ(t.words[5].text, "Lead");
  EXPECT_TRUE(pdf::text_style_bold(t.words[5].style));
  EXPECT_EQ(t.words[6].text, "in");
  EXPECT_FALSE(pdf::text_style_known(t.words[6].style));
  // Every glyph record carries its font's style, and so do the legacy cells.
  ASSERT_FALSE(t.raw.glyphs.empty());
  EXPECT_FALSE(pdf::text_style_known(t.raw.glyphs[0].style));
  bool saw_slanted = false;
  for (const auto& g : t.raw.glyphs) saw_slanted |= pdf::text_style_italic(g.style);
  EXPECT_TRUE(saw_slanted);
  auto legacy = pdf::build_words_and_lines(t.raw.glyphs, t.height, pdf::WordGap{pdf::WordGap::Kind::Legacy, 0});
  ASSERT_GE(legacy.words.size(), 2u);
  EXPECT_FALSE(pdf::text_style_known(legacy.words[0].style));
  EXPECT_TRUE(pdf::text_style_bold(legacy.words[1].style));
}

TEST(Cleanup, FakeBoldAndShadowsAreRemoved) {
  // A line printed twice 0.3 pt apart, and each glyph of a word printed twice.
  auto lines = line_texts(
      pdftest::simple_page("BT /F1 10 Tf 72 700 Td (Bold heading) Tj ET BT /F1 10 Tf 72.3 700 Td (Bold heading) Tj ET "
                           "BT /F1 10 Tf 72 600 Td (far) Tj ET BT /F1 10 Tf 74 600 Td (far) Tj ET "
                           "BT /F1 10 Tf 72 500 Td [(A) 637 (A) 30 (B) 637 (B)] TJ ET"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Bold heading");
  EXPECT_EQ(lines[1], "far");  // 2 pt apart (over 0.15 of the size): both copies stay
  EXPECT_EQ(lines[2], "far");
  EXPECT_EQ(lines[3], "AB");
}

TEST(Cleanup, LetterSpacingSpacesGo) {
  // H E L L O with a space glyph after each of the first four letters; the next letter starts
  // 1.78 pt into the 2.78 pt space, so the space is overprinted but not at its start.
  auto doc = pdf::open_pdf_document(
      pdftest::simple_page("BT /F1 10 Tf 72 700 Td [(H ) 100 (E ) 100 (L ) 100 (L ) 100 (O)] TJ ET"), std::nullopt);
  auto t = pdf::page_text_runs(*doc, doc->pages[0]);
  ASSERT_EQ(glyph_text(t.glyphs), "HELLO");
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(t.glyphs[i].space_before, 1) << i;
  auto wl = pdf::build_words_and_lines(t.glyphs, t.height, doc->word_gap);
  ASSERT_EQ(wl.lines.size(), 1u);
  EXPECT_EQ(wl.lines[0].text, "HELLO");
  // Two spaced-out words: the space between them stays when its gap is wide enough.
  auto two = pdf::open_pdf_document(
      pdftest::simple_page(
          "BT /F1 10 Tf 72 700 Td [(W ) 100 (O ) 100 (R ) 100 (D ) -800 (T ) 100 (W ) 100 (O ) 100 (X)] TJ ET"),
      std::nullopt);
  auto t2 = pdf::page_text_runs(*two, two->pages[0]);
  EXPECT_EQ(glyph_text(t2.glyphs), "WORD TWOX");
}

TEST(Words, AdaptiveGapWithoutSpaceGlyphs) {
  // Words set without space glyphs, separated by 3 pt moves at 10 pt.
  auto lines =
      line_texts(pdftest::simple_page("BT /F1 10 Tf 72 700 Td [(one) -300 (two) -300 (three) -300 (four)] TJ ET"));
  EXPECT_EQ(lines, std::vector<std::string>{"one two three four"});
}

TEST(Words, DuplicateCellsAndMarks) {
  std::vector<pdf::TextCell> cells(3);
  pdf::remove_marked_items(cells, {false, true, false});
  EXPECT_EQ(cells.size(), 2u);
}

TEST(Quality, BrokenTextLayers) {
  EXPECT_FALSE(pdf::text_layer_is_broken("\xEF\xBF\xBD\xEF\xBF\xBD short"));
  std::string bad(97, 'a');
  bad += "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
  EXPECT_TRUE(pdf::text_layer_is_broken(bad));
  std::string prose;
  for (int i = 0; i < 40; ++i) prose += "The quick brown fox jumps over the lazy dog. ";
  EXPECT_FALSE(pdf::text_layer_is_broken(prose));
  std::string consonants;
  for (int i = 0; i < 60; ++i) consonants += "Xkqzt Brtsk Plmnv ";
  EXPECT_TRUE(pdf::text_layer_is_broken(consonants));
  EXPECT_EQ(pdf::text_quality_score("ok \xEF\xBF\xBD"), 0.0);
  EXPECT_EQ(pdf::text_quality_score("a/bc.de/fg.hi b/bc.de/fg.hi"), 1.0);
  EXPECT_NEAR(pdf::text_quality_score("a/bc.de/fg.hi b/bc.de/fg.hi c/bc.de/fg.hi"), 0.7, 1e-9);
  EXPECT_EQ(pdf::text_quality_score("/G12/G13 text"), 0.0);
}

TEST(DocumentObjects, InfoAndOutline) {
  PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  int p1 = b.add_page("", "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>");
  b.add_page("", "<< >>");
  b.set_info(
      "<< /Title <FEFF00480069> /Author (   ) /CreationDate (D:20240102030405+02'00') /Trapped /True /Pages 2 /Date "
      "(D:2024) >>");
  // Outline: root 9, items 10 (child 11), 12 whose Next points back to 10.
  int root = b.add("<< /Type /Outlines /First 10 0 R >>");
  ASSERT_EQ(root, 9);
  b.add("<< /Title (Intro) /Dest [" + std::to_string(p1) + " 0 R /XYZ 72 700 0] /First 11 0 R /Next 12 0 R >>");
  b.add("<< /Title (  ) /First 13 0 R >>");
  b.add("<< /Title (Named) /A << /S /GoTo /D (chap) >> /Next 10 0 R >>");
  b.add("<< /Title (Deep) /Dest [1 /Fit] >>");
  b.set_catalog_extra("/Outlines 9 0 R /Dests << /chap [" + std::to_string(p1) + " 0 R /FitH 500] >>");
  std::string bytes = b.build();
  auto info = pdf::document_info(bytes, std::nullopt);
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(info[0].first, "Title");  // the file's order, not the sorted one
  EXPECT_EQ(info[1].first, "CreationDate");
  EXPECT_EQ(info[4].first, "Date");
  std::map<std::string, std::string> m(info.begin(), info.end());
  EXPECT_EQ(m["Title"], "Hi");
  EXPECT_EQ(m.count("Author"), 0u);
  EXPECT_EQ(m["CreationDate"], "2024-01-02T03:04:05+02:00");
  EXPECT_EQ(m["Trapped"], "True");
  EXPECT_EQ(m["Pages"], "2");
  EXPECT_EQ(m["Date"], "D:2024");
  auto outline = pdf::read_outline(bytes);
  ASSERT_EQ(outline.size(), 3u);
  EXPECT_EQ(outline[0].title, "Intro");
  EXPECT_EQ(outline[0].page, 1u);
  EXPECT_EQ(outline[0].top, 92.0f);
  EXPECT_EQ(outline[1].title, "Deep");
  EXPECT_EQ(outline[1].depth, 2u);
  EXPECT_EQ(outline[1].page, 2u);
  EXPECT_FALSE(outline[1].top);
  EXPECT_EQ(outline[2].title, "Named");
  EXPECT_EQ(outline[2].top, 292.0f);
}

TEST(Hostile, BudgetsCapGlyphsOperatorsAndWidthRanges) {
  std::string content = "BT /F1 10 Tf 72 700 Td ";
  for (int i = 0; i < 500; ++i) content += "(x) Tj ";
  content += "ET";
  auto doc = pdf::open_pdf_document(pdftest::simple_page(content), std::nullopt);
  ASSERT_TRUE(doc);
  pdf::ObjId page = doc->pages[0];
  auto ops = pdf::parse_content_ops(pdf::page_content_for_text(*doc, page));
  pdf::WalkOutput out;
  pdf::WalkBudget budget;
  budget.glyphs = 100;
  pdf::walk_text_operators(*doc, pdf::page_resources(doc->qpdf(), page), ops, pdf::kIdentity, pdf::TextState{}, 0,
                           pdf::GraphicsState{}, out, budget);
  EXPECT_EQ(out.glyphs.size(), 100u);
  pdf::WalkOutput out2;
  pdf::WalkBudget few_ops;
  few_ops.operators = 10;
  pdf::walk_text_operators(*doc, pdf::page_resources(doc->qpdf(), page), ops, pdf::kIdentity, pdf::TextState{}, 0,
                           pdf::GraphicsState{}, out2, few_ops);
  EXPECT_LE(out2.glyphs.size(), 10u);
  // A W range spanning the whole 32-bit space is cut instead of run through.
  PdfBuilder b;
  int desc = b.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /DW 1000 /W [0 4294967295 500] >>");
  int f = b.add("<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [" +
                std::to_string(desc) + " 0 R] >>");
  b.add_page("", "<< /Font << /F " + std::to_string(f) + " 0 R >> >>");
  auto d2 = pdf::open_pdf_document(b.build(), std::nullopt);
  auto fonts = pdf::page_fonts(*d2, 0);
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_LE(fonts[0].second->widths.size(), 65536u);
}

TEST(Hostile, DamagedCopiesOfARealFileNeverCrash) {
  std::string good =
      pdftest::simple_page("BT /F1 10 Tf 72 700 Td (Some text) Tj ET q 1 0 0 1 0 0 cm 10 10 m 20 20 l S Q");
  std::vector<std::string> variants;
  for (size_t cut : {good.size() / 4, good.size() / 2, good.size() - 40}) variants.push_back(good.substr(0, cut));
  uint32_t seed = 12345;
  for (int v = 0; v < 40; ++v) {
    std::string s = good;
    for (int k = 0; k < 8; ++k) {
      seed = seed * 1103515245u + 12345u;
      s[(seed >> 8) % s.size()] = static_cast<char>(seed >> 24);
    }
    variants.push_back(std::move(s));
  }
  for (const auto& v : variants) {
    auto doc = pdf::open_pdf_document(v, std::nullopt);
    if (!doc) continue;
    for (size_t i = 0; i < doc->pages.size(); ++i) (void)pdf::read_page_text(*doc, i);
    (void)pdf::document_info(v, std::nullopt);
    (void)pdf::read_outline(v);
    (void)pdf::repair_document(v);
  }
  SUCCEED();
}

TEST(Words, LegacyModeContractsCells) {
  auto doc = pdf::open_pdf_document(pdftest::simple_page("BT /F1 10 Tf 72 700 Td (Hello world) Tj ET"), std::nullopt);
  ASSERT_TRUE(doc);
  auto t = pdf::page_text_runs(*doc, doc->pages[0]);
  auto wl = pdf::build_words_and_lines(t.glyphs, t.height, pdf::WordGap{pdf::WordGap::Kind::Legacy, 0});
  ASSERT_EQ(wl.lines.size(), 1u);
  EXPECT_EQ(wl.lines[0].text, "Hello world");
  ASSERT_EQ(wl.words.size(), 2u);
  EXPECT_EQ(wl.words[1].text, "world");
}

TEST(ScriptPositions, RaisedAndLoweredGlyphs) {
  auto marks_of = [](const std::string& content) {
    auto doc = pdf::open_pdf_document(pdftest::simple_page(content), std::nullopt);
    auto g = pdf::page_script_glyphs(*doc, 0);
    auto m = pdf::script_position_pass(g);
    std::string s;
    for (size_t i = 0; i < g.size(); ++i) {
      vellith::pdf::append_utf8(s, g[i].code_point);
      s += std::to_string(m[i]);
    }
    return s;
  };
  // E = mc2 with a raised, smaller 2 touching the c.
  EXPECT_EQ(marks_of("BT /F1 10 Tf 72 700 Td (E = mc) Tj /F1 7 Tf 0 4 Ts (2) Tj ET"), "E0=0m0c020");
  // H2O with a lowered 2.
  EXPECT_EQ(marks_of("BT /F1 10 Tf 72 700 Td (H) Tj /F1 7 Tf -2 Ts (2) Tj /F1 10 Tf 0 Ts (O) Tj ET"), "H021O0");
  // One baseline level: nothing is marked.
  EXPECT_EQ(marks_of("BT /F1 10 Tf 72 700 Td (plain) Tj ET"), "p0l0a0i0n0");
  // A raised asterisk after a word is a note marker; a raised comma alone is not.
  EXPECT_EQ(marks_of("BT /F1 10 Tf 72 700 Td (word) Tj /F1 7 Tf 4 Ts (*) Tj ET"), "w0o0r0d0*2");
  EXPECT_EQ(marks_of("BT /F1 10 Tf 72 700 Td (word) Tj /F1 7 Tf 4 Ts (,) Tj ET"), "w0o0r0d0,0");
  auto keys = pdf::script_match_keys({'a', ' ', 0x2013, 0xFB01, 0x201C});
  std::vector<std::pair<uint32_t, size_t>> want{{'a', 0}, {'-', 2}, {'f', 3}, {'i', 3}, {'"', 4}};
  EXPECT_EQ(keys, want);
}

TEST(Fonts, GlyphIndexNamesInDifferences) {
  PdfBuilder b;
  int f = b.add(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [65 /g1A3 /uni0041x /C0041 /g123.alt] "
      ">> >>");
  b.add_page("", "<< /Font << /F " + std::to_string(f) + " 0 R >> >>");
  auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
  auto fonts = pdf::page_fonts(*doc, 0);
  ASSERT_EQ(fonts.size(), 1u);
  const auto& font = *fonts[0].second;
  EXPECT_EQ(font.glyph_names.count(65), 1u);
  EXPECT_EQ(font.glyph_names.count(66), 0u);
  EXPECT_EQ(pdf::decode_font_code(font, 65).text, "\xEF\xBF\xBD");  // a glyph index carries no text
  EXPECT_EQ(pdf::decode_font_code(font, 67).text, "C0041");
  EXPECT_EQ(pdf::decode_font_code(font, 68).text, "D");  // an unknown name leaves the base encoding in place
}

namespace {

std::string cmap_fixture(const char* name) {
  std::ifstream in(std::string(ZELTO_FIXTURES_DIR) + "/vellith-pdf/cmap/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

}  // namespace

TEST(Fonts, EmbeddedCMapsTakeTheirParentsMappings) {
  ASSERT_TRUE(pdf::predefined_cmap("90ms-RKSJ-H")) << "CJK data missing: install poppler-data";
  const std::string japan1_633 = pdf::ordering_table_text(*pdf::ordering_table_by_name("Japan1"), 633);

  // The program alone: the parent is named, its own entry wins, other codes fall through.
  auto m = pdf::parse_embedded_cmap(cmap_fixture("usecmap-90ms-override.cmap"));
  EXPECT_EQ(m.parent_name, "90ms-RKSJ-H");
  ASSERT_TRUE(m.predefined_parent);
  EXPECT_EQ(pdf::embedded_cmap_cid(m, 0x8141), 34u);
  EXPECT_EQ(pdf::embedded_cmap_cid(m, 0x8140), 633u);
  EXPECT_EQ(pdf::embedded_cmap_cid(m, 0x41), 264u);  // the parent maps ASCII to the proportional Roman CIDs
  EXPECT_EQ(pdf::embedded_cmap_ordering(m), "Japan1");
  EXPECT_EQ(pdf::embedded_cmap_codespace(m).size(),
            pdf::predefined_cmap_codespace({m.predefined_parent->data, m.predefined_parent->parent}).size());

  // Overlapping and unordered ranges: the range read first keeps each code.
  auto ov = pdf::parse_embedded_cmap(
      "/Identity-H usecmap 3 begincidrange <0040> <0050> 100 <0000> <00FF> 1000 <0045> <0046> 7 endcidrange");
  EXPECT_TRUE(ov.identity_parent);
  EXPECT_EQ(pdf::embedded_cmap_cid(ov, 0x40), 100u);
  EXPECT_EQ(pdf::embedded_cmap_cid(ov, 0x45), 105u);
  EXPECT_EQ(pdf::embedded_cmap_cid(ov, 0x3F), 1063u);
  EXPECT_EQ(pdf::embedded_cmap_cid(ov, 0x51), 1081u);
  EXPECT_EQ(pdf::embedded_cmap_cid(ov, 0x1234), 0x1234u);  // past every range: the Identity parent

  PdfBuilder b;
  std::string desc_body = "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMin /DW 1000 /W [34 [600]] >>";
  int desc = b.add(desc_body);
  auto type0 = [&](int enc) {
    return b.add("<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding " + std::to_string(enc) +
                 " 0 R /DescendantFonts [" + std::to_string(desc) + " 0 R] >>");
  };
  // usecmap names a predefined CMap; no CIDSystemInfo, so the ordering comes from the parent.
  int over = type0(b.add_stream("/Type /CMap", cmap_fixture("usecmap-90ms-override.cmap"), true));
  // The UseCMap entry names an embedded parent stream; the child maps one code of its own.
  int parent = b.add_stream("/Type /CMap", cmap_fixture("parent-one-byte.cmap"));
  int child =
      b.add_stream("/Type /CMap /UseCMap " + std::to_string(parent) + " 0 R", cmap_fixture("child-no-usecmap.cmap"));
  int desc_japan = b.add(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMin /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
      "/Supplement 2 >> /DW 1000 >>");
  int chained = b.add("<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding " + std::to_string(child) +
                      " 0 R /DescendantFonts [" + std::to_string(desc_japan) + " 0 R] >>");
  // Without a parent the embedded CMap is not kept: two-byte identity codes as before.
  int plain = type0(b.add_stream("/Type /CMap", cmap_fixture("child-no-usecmap.cmap")));
  // Two streams naming each other as UseCMap: the chain stops, nothing hangs.
  int next = b.add("null") + 1;
  b.add_stream("/Type /CMap /UseCMap " + std::to_string(next + 1) + " 0 R", cmap_fixture("child-no-usecmap.cmap"));
  b.add_stream("/Type /CMap /UseCMap " + std::to_string(next) + " 0 R", cmap_fixture("child-no-usecmap.cmap"));
  int looped = type0(next);
  auto ref = [](const char* n, int o) { return std::string("/") + n + " " + std::to_string(o) + " 0 R "; };
  b.add_page(
      "BT /O 10 Tf 72 700 Td <8140 41 8141> Tj /C 10 Tf 1 0 0 1 72 650 Tm <41 42 43> Tj "
      "/P 10 Tf 1 0 0 1 72 600 Tm <4142> Tj /L 10 Tf 1 0 0 1 72 550 Tm <4142> Tj ET",
      "<< /Font << " + ref("O", over) + ref("C", chained) + ref("P", plain) + ref("L", looped) + ">> >>");
  auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
  ASSERT_TRUE(doc);
  std::map<std::string, pdf::SharedFont> fonts;
  for (auto& [k, v] : pdf::page_fonts(*doc, 0)) fonts[k] = v;

  const auto& o = *fonts.at("O");
  ASSERT_TRUE(o.embedded_cmap);
  EXPECT_EQ(o.cid_kind, 2);
  EXPECT_TRUE(o.codespace_has_space_byte);                 // 90ms-RKSJ-H has a one-byte range over ASCII
  EXPECT_EQ(pdf::decode_font_code(o, 0x8141).width, 600);  // CID 34 through the child's own entry
  EXPECT_EQ(pdf::decode_font_code(o, 0x8140).width, 1000);

  const auto& c = *fonts.at("C");
  ASSERT_TRUE(c.embedded_cmap);
  EXPECT_EQ(pdf::embedded_cmap_cid(*c.embedded_cmap, 0x41), 34u);
  EXPECT_EQ(pdf::embedded_cmap_cid(*c.embedded_cmap, 0x42), 36u);  // the child's entry over the parent's range
  EXPECT_EQ(c.codespace.size(), 1u);

  EXPECT_FALSE(fonts.at("P")->embedded_cmap);
  EXPECT_EQ(fonts.at("P")->cid_kind, 0);
  EXPECT_TRUE(fonts.count("L"));  // set up, with the chain cut short

  auto t = pdf::page_text_runs(*doc, doc->pages[0]);
  std::string s = glyph_text(t.glyphs);
  // 8140 -> CID 633, 41 -> A (one-byte code of the parent), 8141 -> CID 34 (A); then A, C, C.
  EXPECT_EQ(s.substr(0, japan1_633.size() + 5), japan1_633 + "AAACC");

  // A ToUnicode stream whose UseCMap entry is another stream: the child's entry wins, the
  // parent fills the code the child leaves out.
  PdfBuilder u;
  int tu_parent = u.add_stream("", "beginbfchar <01> <005A> <02> <0042> endbfchar");
  int tu_child = u.add_stream("/UseCMap " + std::to_string(tu_parent) + " 0 R", "beginbfchar <01> <0041> endbfchar");
  int simple =
      u.add("<< /Type /Font /Subtype /Type1 /BaseFont /Foo /ToUnicode " + std::to_string(tu_child) + " 0 R >>");
  u.add_page("BT /F 10 Tf 72 700 Td <0102> Tj ET", "<< /Font << /F " + std::to_string(simple) + " 0 R >> >>");
  auto udoc = pdf::open_pdf_document(u.build(), std::nullopt);
  ASSERT_TRUE(udoc);
  EXPECT_EQ(glyph_text(pdf::page_text_runs(*udoc, udoc->pages[0]).glyphs), "AB");
}

namespace {

// Three pages, each naming the one Helvetica font, the given base font on page 3.
std::string three_page_pdf(const std::string& third_font) {
  pdftest::PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  int g = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /" + third_font + " /Encoding /WinAnsiEncoding >>");
  for (int i = 1; i <= 3; ++i)
    b.add_page("BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i) + " text) Tj ET",
               "<< /Font << /F1 " + std::to_string(i == 3 ? g : f) + " 0 R >> >>");
  return b.build();
}

}  // namespace

TEST(FontShare, DocumentsOfOneFileSetEachFontUpOnce) {
  const std::string bytes = three_page_pdf("Courier"), other = three_page_pdf("Times-R");
  ASSERT_EQ(bytes.size(), other.size()) << "the second file must match the first in size";
  auto font_of = [](pdf::PdfDocument& d, size_t page) { return pdf::page_fonts(d, page).at(0).second.get(); };
  {
    // Without a share each document sets its fonts up itself.
    auto a = pdf::open_pdf_document(bytes, std::nullopt), b = pdf::open_pdf_document(bytes, std::nullopt);
    EXPECT_NE(font_of(*a, 0), font_of(*b, 0));
  }
  {
    auto share = pdf::share_text_fonts(bytes);
    auto a = pdf::open_pdf_document(bytes, std::nullopt);
    const pdf::PdfFont* first = font_of(*a, 0);
    a.reset();  // the share keeps the fonts of a document that is gone
    auto b = pdf::open_pdf_document(bytes, std::nullopt);
    EXPECT_EQ(font_of(*b, 1), first);
    EXPECT_EQ(font_of(*b, 2)->base_font, "Courier");
    // A file of the same size with other content shares nothing.
    auto c = pdf::open_pdf_document(other, std::nullopt);
    EXPECT_EQ(font_of(*c, 2)->base_font, "Times-R");
    EXPECT_NE(font_of(*c, 0), first);
    // A second share of the same bytes is the same store.
    EXPECT_EQ(pdf::share_text_fonts(bytes), share);
  }
  // Share and documents gone: a new document starts afresh.
  auto d = pdf::open_pdf_document(bytes, std::nullopt);
  EXPECT_EQ(pdf::document_font_store(*d), nullptr);
}

TEST(FontShare, DocumentsOnSeveralThreadsReadTheSameText) {
  const std::string bytes = three_page_pdf("Courier");
  auto text_of = [&](pdf::PdfDocument& d) {
    std::string s;
    for (size_t i = 0; i < d.pages.size(); ++i)
      for (const auto& w : pdf::read_page_text(d, i).words) s += w.text + " ";
    return s;
  };
  auto plain = pdf::open_pdf_document(bytes, std::nullopt);
  const std::string want = text_of(*plain);
  ASSERT_EQ(want, "Page 1 text Page 2 text Page 3 text ");
  auto share = pdf::share_text_fonts(bytes);
  std::vector<std::string> got(6);
  std::vector<const pdf::PdfFont*> fonts(6);
  {
    std::vector<std::jthread> threads;
    for (size_t k = 0; k < got.size(); ++k)
      threads.emplace_back([&, k] {
        auto d = pdf::open_pdf_document(bytes, std::nullopt);
        got[k] = text_of(*d);
        fonts[k] = pdf::page_fonts(*d, 0).at(0).second.get();
      });
  }
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k], want) << k;
    EXPECT_EQ(fonts[k], fonts[0]) << k;
  }
}
