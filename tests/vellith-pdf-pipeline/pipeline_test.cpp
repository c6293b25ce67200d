// The PDF pipeline driver: errors, options, page text, the conversion entry's paths (text only,
// sequential and parallel with scripted model stand-ins), the deadline, and the converter's PDF road.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "../vellith-pdf/pdf_builder.h"
#include "vellith-core/json.h"
#include "vellith-pdf/limits.h"
#include "vellith-pdf/pipeline/backend.h"
#include "vellith-pdf/pipeline/convert.h"
#include "vellith-pdf/pipeline/headings.h"
#include "vellith-pdf/pipeline/page_text.h"
#include "vellith-pdf/text/document.h"

namespace pl = vellith::pdf::pipeline;
using vellith::DocNode;
namespace node = vellith::node;

namespace {

// A document of `n` pages, each with two lines of Helvetica text naming its page.
std::string text_pdf(int n) {
  pdftest::PdfBuilder b;
  // add returns the object number, which the page resources below use to refer to the font; the
  // pages share this one font object.
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (int i = 1; i <= n; ++i) {
    // The first line's baseline is at y = 700 and the second's at 686, 14 points lower for 12
    // point text, close enough to be read as one paragraph. The page number in the text lets tests
    // tell which pages arrived.
    std::string content =
        "BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i) + " opens here) Tj 0 -14 Td (and goes on below) Tj ET";
    b.add_page(content, "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>");
  }
  return b.build();
}

// One page that paints a grey image and carries no text at all.
std::string scanned_pdf() {
  pdftest::PdfBuilder b;
  // 256 bytes, one for each pixel at 8 bits of grey, which matches the width, height and depth
  // stated in the dictionary.
  std::string pixels(16 * 16, '\x80');
  int img = b.add_stream(
      "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8", pixels);
  // An image is painted into the unit square, so the matrix scales it to 612 x 792 and it covers
  // the page, as a scan would.
  b.add_page("q 612 0 0 792 0 0 cm /Im1 Do Q", "<< /XObject << /Im1 " + std::to_string(img) + " 0 R >> >>");
  return b.build();
}

// Takes the public road: the PDF stages are put into a new converter and the file goes through
// convert_file. Errors therefore carry the converter's "parse error: " prefix, which the tests
// that call pl::pdf_convert directly do not see.
vellith::ConvertOutcome convert(const std::string& bytes, vellith::ConvertOptions o) {
  vellith::ConverterStages stages;
  pl::add_pdf_stages(stages);
  const vellith::Converter converter(std::move(stages));
  return vellith::convert_file(converter, vellith::file_bytes("paper.pdf", bytes, vellith::InputFormat::pdf), o);
}

vellith::ConvertOptions text_only() {
  auto o = vellith::default_convert_options();
  o.text_layer_only = 1;
  return o;
}

// Counts the page markers in the top-level list by adding each comparison as 0 or 1; it does not
// descend into nested nodes.
size_t page_nodes(const std::vector<DocNode>& nodes) {
  size_t n = 0;
  for (const auto& x : nodes) n += x.get<node::PageInfo>() != nullptr;
  return n;
}

// Collects the body text, one paragraph to a line. Other kinds of node are left out, so text held
// in a picture's children does not appear here, and one test relies on that.
std::string all_text(const std::vector<DocNode>& nodes) {
  std::string out;
  for (const auto& x : nodes) {
    const node::Paragraph* p = x.get<node::Paragraph>();
    // A Placed node wraps another node, so the paragraph is looked for one level down; p stays
    // null if something else is inside. The name pl hides the namespace alias within this
    // statement.
    if (auto* pl = x.get<node::Placed>()) p = pl->inner->get<node::Paragraph>();
    if (p) out += p->text + "\n";
  }
  return out;
}

// The texts are compared whole. The pdfium kind adds "pdfium error: " after the common "pdf: ",
// while the layout and document kinds pass their text on as given.
TEST(PdfErrors, DisplayTexts) {
  struct Case {
    pl::PdfError e;
    const char* text;
  } cases[] = {
      {pl::PdfError::timeout(), "pdf: document timeout exceeded"},
      {pl::PdfError::pdfium("image: bad"), "pdf: pdfium error: image: bad"},
      {pl::PdfError::layout("page 3: boom"), "pdf: page 3: boom"},
      {pl::PdfError::document(pl::kUnreadablePdf),
       "pdf: not a readable PDF: the file is damaged or not a PDF (its structure could not be parsed)"},
      {pl::PdfError::encrypted(pl::EncryptionKind::NeedPassword), "pdf: the PDF is encrypted: a password is required"},
      {pl::PdfError::encrypted(pl::EncryptionKind::WrongPassword),
       "pdf: the PDF is encrypted and the password is wrong"},
      {pl::PdfError::encrypted(pl::EncryptionKind::NotDecryptable, "RC2"),
       "pdf: the PDF is encrypted: document is encrypted with an unsupported scheme (RC2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::fmt_pdf_error(c.e), c.text);
}

// Each row gives workers, threads, intra, cpus and the expected count. With nothing set, 8 cpus
// give 4 and a single cpu still gives 1. An explicit 40 is kept even above the cpu count, and an
// explicit 0 counts as not set.
TEST(PipelineOptions, WorkerCountRule) {
  struct Case {
    std::optional<uint64_t> workers, threads, intra;
    uint64_t cpus, want;
  } cases[] = {
      {{}, {}, {}, 8, 4}, {{}, {}, {}, 1, 1},  {{}, 64, {}, 8, 16},
      {{}, {}, 8, 4, 1},  {40, {}, {}, 8, 40}, {0, {}, {}, 8, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::default_workers(c.workers, false, c.threads, c.intra, c.cpus), c.want);
  // The same 8 cpus give 4 workers when the second argument is false and 1 when it is true.
  EXPECT_EQ(pl::default_workers({}, true, {}, {}, 8), 1u);
}

// Language words lose a prefix and a region and ignore case; engine words are also trimmed. Mode
// words ignore case but not the separator: "Full_Page" is known and "full-page" is not. An unknown
// or empty word gives nullopt rather than a default.
TEST(PipelineOptions, OcrWords) {
  EXPECT_EQ(pl::parse_ocr_lang("ISO:zh-Hans"), pl::OcrLang::Ch);
  EXPECT_EQ(pl::parse_ocr_lang("english_US"), pl::OcrLang::En);
  EXPECT_EQ(pl::parse_ocr_lang(""), std::nullopt);
  EXPECT_EQ(pl::parse_ocr_lang("fr"), std::nullopt);
  EXPECT_EQ(pl::parse_ocr_engine(" RapidOCR "), pl::OcrEngineWord::Ppocr);
  EXPECT_EQ(pl::parse_ocr_engine("tesseract-cli"), pl::OcrEngineWord::Tesseract);
  EXPECT_EQ(pl::parse_ocr_engine(""), std::nullopt);
  EXPECT_EQ(pl::parse_ocr_mode("Full_Page"), pl::OcrMode::FullPage);
  EXPECT_EQ(pl::parse_ocr_mode("full-page"), std::nullopt);
  pl::PdfPipeline p;
  // The variable is read at each call and not once for the process, so the calls below see each
  // change. Letter case does not matter.
  setenv("VELLITH_PAGE_BITMAP", "On-Demand", 1);
  EXPECT_EQ(pl::page_bitmap_mode(p), pl::PageBitmapMode::Lazy);
  setenv("VELLITH_PAGE_BITMAP", "EAGER", 1);
  EXPECT_EQ(pl::page_bitmap_mode(p), pl::PageBitmapMode::Eager);
  // Removed both to show the unset state and to keep later tests in this process from inheriting
  // it.
  unsetenv("VELLITH_PAGE_BITMAP");
  EXPECT_EQ(pl::page_bitmap_mode(p), pl::PageBitmapMode::Unset);
  // With the variable unset, asking to keep page images is enough to force the eager mode.
  p.keep_page_images = true;
  EXPECT_EQ(pl::page_bitmap_mode(p), pl::PageBitmapMode::Eager);
}

TEST(PageText, CoarseLines) {
  // "ab cd" drawn with a space glyph, then "ef" 20 points lower.
  std::vector<pl::LineGlyph> g = {{'a', 10, 100, 16, 110}, {'b', 16, 100, 22, 110}, {' ', 22, 100, 25, 110},
                                  {'c', 25, 100, 31, 110}, {'d', 31, 100, 37, 110}, {'e', 10, 80, 16, 90},
                                  {'f', 16, 80, 22, 90}};
  // Glyph boxes are left, bottom, right, top with y growing upwards; the lines come back with y
  // growing downwards from the page height. For the first line, top is 200 - 110 = 90 and bottom
  // is 200 - 100 = 100.
  auto lines = pl::group_glyphs_into_lines(g, 200);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "ab cd");
  EXPECT_FLOAT_EQ(lines[0].top, 90);
  EXPECT_FLOAT_EQ(lines[0].bottom, 100);
  EXPECT_EQ(lines[1].text, "ef");
  // A gap wider than a quarter of the height splits words without a space glyph.
  std::vector<pl::LineGlyph> gap = {{'a', 10, 100, 16, 110}, {'b', 20, 100, 26, 110}};
  // The glyphs are 10 high, so the limit is 2.5; the gap from 16 to 20 is 4 and becomes a space.
  EXPECT_EQ(pl::group_glyphs_into_lines(gap, 200)[0].text, "a b");
  // Arabic drawn right to left stays on one line.
  std::vector<pl::LineGlyph> ar = {{0x0645, 50, 100, 56, 110}, {0x0631, 44, 100, 50, 110}};
  // The second glyph lies left of the first, from 44 to 50. For Latin text a step back could mean
  // a new line, so this guards the right-to-left case.
  EXPECT_EQ(pl::group_glyphs_into_lines(ar, 200).size(), 1u);
}

// The link reader both roads use keeps only targets fit to be followed: http, https and mailto,
// once the controls and spaces a browser ignores are gone; tel:, javascript: and file: stay out.
TEST(PageText, LinksKeepOnlyTargetsFitToBeFollowed) {
  pdftest::PdfBuilder b;
  std::string annots;
  // The doubled backslashes leave \001 and \t as escapes inside the PDF string, so it is the PDF
  // parser that turns them into control characters, in front of and behind the target.
  const char* targets[] = {"https://example.org/a", " \\001http://x.org/b\\t", "mailto:a@b.org",    "tel:+4912345",
                           "javascript:alert(1)",   "file:///etc/passwd",      "HTTPS://UPPER.org", "https://"};
  for (const char* t : targets)
    annots +=
        std::string("<< /Type /Annot /Subtype /Link /Rect [72 700 200 712] /A << /S /URI /URI (") + t + ") >> >> ";
  // The annotations are written straight into the page's array. The page has no text, so the links
  // are found from the annotations alone.
  b.add_page("", "<< >>", "/MediaBox [0 0 612 792] /Annots [" + annots + "]");
  auto doc = vellith::pdf::open_pdf_document(b.build(), std::nullopt);
  ASSERT_TRUE(doc);
  auto links = pl::page_links(doc->qpdf(), doc->pages[0]);
  std::vector<std::string> uris;
  for (const auto& l : links) uris.push_back(l.uri);
  EXPECT_EQ(uris, (std::vector<std::string>{"https://example.org/a", "http://x.org/b", "mailto:a@b.org",
                                            "HTTPS://UPPER.org"}));
  ASSERT_FALSE(links.empty());
  // Page box origin at the top left: the rectangle's top is 792 - 712.
  EXPECT_FLOAT_EQ(links[0].rect[1], 80);
  // The lower edge follows the same flip: 792 - 700 = 92.
  EXPECT_FLOAT_EQ(links[0].rect[3], 92);
}

// Two cells that cover nearly the same place with different texts are both dropped, since neither
// can be preferred. Two with the same text do not conflict, and both stay: this pass does not
// remove duplicates.
TEST(PageText, ConflictingCells) {
  std::vector<vellith::pdf::TextCell> cells = {
      {"visible", 10, 10, 60, 20}, {"hidden!", 10, 10, 62, 20}, {"other", 100, 10, 140, 20}};
  pl::drop_conflicting_cells(cells);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].text, "other");
  std::vector<vellith::pdf::TextCell> same = {{"twice", 10, 10, 60, 20}, {"twice", 10, 10, 60, 20}};
  pl::drop_conflicting_cells(same);
  EXPECT_EQ(same.size(), 2u);
}

// The bytes C2 AD are U+00AD, the soft hyphen. One is cut from the end of each paragraph, so a
// double one leaves one behind. A paragraph that held nothing else becomes empty but keeps its
// place in the list, and a plain "-" is left alone.
TEST(DocumentPasses, SoftHyphensAndJoins) {
  std::vector<DocNode> nodes = {node::Paragraph{"word\xC2\xAD"}, node::Paragraph{"\xC2\xAD"},
                                node::Paragraph{"two\xC2\xAD\xC2\xAD"}, node::Paragraph{"dash-"}};
  pl::strip_trailing_soft_hyphens(nodes);
  EXPECT_EQ(nodes[0].get<node::Paragraph>()->text, "word");
  EXPECT_EQ(nodes[1].get<node::Paragraph>()->text, "");
  EXPECT_EQ(nodes[2].get<node::Paragraph>()->text, "two\xC2\xAD");
  EXPECT_EQ(nodes[3].get<node::Paragraph>()->text, "dash-");
  // Across a page a hyphenated word is joined; within a page only on the text-only road.
  std::vector<DocNode> across = {node::Paragraph{"a hyphen-"}, node::PageInfo{2, 612, 792},
                                 node::Paragraph{"ated word"}};
  // The page marker stands between the two paragraphs. The first word after it moves back and the
  // hyphen goes, giving "a hyphenated", while "word" remains on the second page.
  pl::build_document_from_pages(across, false);
  EXPECT_EQ(across[0].get<node::Paragraph>()->text, "a hyphenated");
  EXPECT_EQ(across[2].get<node::Paragraph>()->text, "word");
  std::vector<DocNode> within = {node::Paragraph{"a hyphen-"}, node::Paragraph{"ated word"}};
  pl::build_document_from_pages(within, false);
  EXPECT_EQ(within[0].get<node::Paragraph>()->text, "a hyphen-");
  // Runs on the list that the call with false has just left unjoined, so the flag alone makes the
  // difference.
  pl::build_document_from_pages(within, true);
  EXPECT_EQ(within[0].get<node::Paragraph>()->text, "a hyphenated");
}

// A scan is a valid answer of false, not an error; the error side is kept for bytes that cannot be
// read as a PDF.
TEST(TextLayerProbe, BornDigitalAndScanned) {
  auto yes = pl::text_layer_probe(text_pdf(3), std::nullopt);
  ASSERT_TRUE(yes);
  EXPECT_TRUE(*yes);
  auto no = pl::text_layer_probe(scanned_pdf(), std::nullopt);
  ASSERT_TRUE(no);
  EXPECT_FALSE(*no);
  auto bad = pl::text_layer_probe("not a pdf", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(pl::fmt_pdf_error(bad.error()),
            "pdf: not a readable PDF: the file is damaged or not a PDF (its structure could not be parsed)");
}

TEST(PdfRoad, TextLayerOnlyGivesOnePageMarkerPerPageAndTheirText) {
  // Both non-zero modes are expected to give the same result for a document that has a text layer.
  for (uint8_t mode : {uint8_t(1), uint8_t(2)}) {
    auto o = vellith::default_convert_options();
    o.text_layer_only = mode;
    auto r = convert(text_pdf(3), o);
    ASSERT_TRUE(r) << vellith::display(r.error());
    EXPECT_EQ(page_nodes(r->document.nodes), 3u);
    std::string t = all_text(r->document.nodes);
    for (int i = 1; i <= 3; ++i) EXPECT_NE(t.find("Page " + std::to_string(i) + " opens here"), std::string::npos) << t;
    // The two lines of a page read as one paragraph.
    EXPECT_NE(t.find("opens here and goes on below"), std::string::npos) << t;
    auto json = vellith::document_to_json(r->document);
    // The search text includes the space after the colon, so it also depends on the layout the
    // JSON writer uses.
    EXPECT_NE(json.find("\"page_no\": 3"), std::string::npos);
  }
}

// The range cases separate two faults. 0-3 and 4-2 are malformed whatever the document holds,
// while 2-2 and 5-9 are well formed but start past the last page. A range that starts inside and
// ends beyond is accepted, as a later test shows.
TEST(PdfRoad, ErrorTexts) {
  struct Case {
    std::string bytes;
    std::optional<std::pair<uint64_t, uint64_t>> range;
    const char* text;
  } cases[] = {
      {scanned_pdf(), std::nullopt,
       "parse error: PDF has no embedded text layer (scanned/image-only?); convert it without `text_layer_only` to OCR "
       "it"},
      {text_pdf(1), std::make_pair(2, 2),
       "parse error: pdf: pdfium error: page range 2-2 is outside the document (1 page(s))"},
      {text_pdf(3), std::make_pair(5, 9),
       "parse error: pdf: pdfium error: page range 5-9 is outside the document (3 page(s))"},
      {text_pdf(3), std::make_pair(0, 3),
       "parse error: pdf: pdfium error: invalid page range 0-3 (pages are 1-based, first <= last)"},
      {text_pdf(3), std::make_pair(4, 2),
       "parse error: pdf: pdfium error: invalid page range 4-2 (pages are 1-based, first <= last)"},
      {"just some words, no PDF at all", std::nullopt,
       "parse error: pdf: not a readable PDF: the file is damaged or not a PDF (its structure could not be parsed)"},
  };
  for (const auto& c : cases) {
    auto o = text_only();
    // Without a value the whole document is asked for.
    o.page_range = c.range;
    auto r = convert(c.bytes, o);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(vellith::display(r.error()), c.text);
  }
}

// The check returns the first problem found, or nullopt when the keywords are good. Families are
// visited in the map's sorted order: the name made of spaces sorts before "arabic", so the empty
// name is reported although "arabic" is at fault too.
TEST(NumberingKeywords, FirstFailureInMapOrder) {
  using Families = std::map<std::string, std::vector<std::string>>;
  using Schemes = std::optional<std::vector<std::string>>;
  struct Case {
    Families families;
    std::vector<std::string> number_words;
    // No list and an empty list are different inputs, but a new family is refused with either,
    // because neither names it.
    Schemes schemes;
    // nullopt means that the keywords pass. Repeats within one family, such as the three spellings
    // of "Kapitel", are allowed; the same word in two families is not.
    std::optional<std::string> message;
  } cases[] = {
      {{}, {}, std::nullopt, std::nullopt},
      {{{"chapter", {"Kapitel", " kapitel ", "KAPITEL"}}}, {"eins"}, std::nullopt, std::nullopt},
      // "part" comes after "chapter" in map order: the word of "part" is named as given.
      {{{"chapter", {"Kapitel"}}, {"part", {"  kaPitel "}}},
       {},
       std::nullopt,
       "numbering_keywords: `  kaPitel ` is in the families `chapter` and `part`"},
      // Composed and decomposed forms are one word.
      {{{"chapter", {"\xC3\xA9tape"}}, {"part", {"e\xCC\x81tape"}}},
       {},
       std::nullopt,
       "numbering_keywords: `e\xCC\x81tape` is in the families `chapter` and `part`"},
      {{{"   ", {"x"}}, {"arabic", {"y"}}}, {}, std::nullopt, "numbering_keywords: a family name is empty"},
      {{{"roman_u", {"x"}}},
       {},
       std::nullopt,
       "numbering_keywords: `roman_u` is a numeral scheme, not a keyword family"},
      // The scheme names compare exactly: another letter case is a new family, and must be listed.
      {{{"Arabic", {"x"}}},
       {},
       std::nullopt,
       "numbering_keywords: the new family `Arabic` must be listed in numbering_schemes"},
      {{{"section", {"Abschnitt"}}}, {}, Schemes{{"arabic", "section"}}, std::nullopt},
      {{{"section", {"Abschnitt"}}},
       {},
       Schemes{std::vector<std::string>{}},
       "numbering_keywords: the new family `section` must be listed in numbering_schemes"},
      {{{"part", {}}}, {}, std::nullopt, "numbering_keywords: family `part` has no words"},
      {{{"part", {"Teil", " \t"}}}, {}, std::nullopt, "numbering_keywords: family `part` has an empty word"},
      {{}, {"one", " "}, std::nullopt, "numbering_number_words: an empty word"},
  };
  for (const auto& c : cases) {
    auto m = pl::validate_numbering_keywords(c.families, c.number_words, c.schemes);
    // Comparing the optionals covers both directions: an unexpected message fails as well as one
    // that does not come.
    EXPECT_EQ(m, c.message) << (c.message ? *c.message : "(none)");
  }
}

// Follows the heading settings from the public options into the pipeline's own, then through a
// conversion with a good block and one with a bad block.
TEST(PdfRoad, HeadingBlockIsCheckedAndPassedOn) {
  auto o = text_only();
  // These are the values in use when no block is given.
  EXPECT_EQ(pl::heading_options_from(o).max_level, 6);
  EXPECT_FLOAT_EQ(pl::heading_options_from(o).font_size_tolerance, 0.05f);
  EXPECT_FLOAT_EQ(pl::heading_options_from(o).outline_match, 0.8f);
  EXPECT_TRUE(pl::heading_options_from(o).use_font_styles);
  vellith::HeadingBlock b;
  b.number_words = {"eins"};
  b.numbering_keywords = {{"chapter", {"Kapitel"}}};
  // The two thresholds arrive under other names: threshold_a as font_size_tolerance and
  // threshold_b as outline_match.
  b.threshold_a = 0.1f;
  b.threshold_b = 0.9f;
  // switch_a arrives as use_outline and switch_c as use_font_sizes. The switches left alone come
  // out as off, even use_font_styles, which is on without a block: a block replaces the defaults
  // instead of adding to them.
  b.switch_a = true;
  b.switch_c = true;
  b.max_level = 3;
  o.heading_block = b;
  // Set apart from the block; the enabled flag is checked after both have been given.
  o.heading_hierarchy = true;
  auto h = pl::heading_options_from(o);
  EXPECT_TRUE(h.enabled);
  EXPECT_EQ(h.max_level, 3);
  EXPECT_FLOAT_EQ(h.font_size_tolerance, 0.1f);
  EXPECT_FLOAT_EQ(h.outline_match, 0.9f);
  EXPECT_TRUE(h.use_outline);
  EXPECT_FALSE(h.use_numbering);
  EXPECT_TRUE(h.use_font_sizes);
  EXPECT_FALSE(h.use_font_styles);
  EXPECT_EQ(h.numbering_keywords.number_words, b.number_words);
  EXPECT_EQ(h.numbering_keywords.families, b.numbering_keywords);
  auto good = convert(text_pdf(1), o);
  ASSERT_TRUE(good) << vellith::display(good.error());
  // A bad block stops the set-up: nothing is converted.
  o.heading_block->numbering_keywords = {{"section", {"Abschnitt"}}};
  // "section" is a new family and no schemes are listed, so validation refuses it. The text-only
  // road runs the check too.
  auto bad = convert(text_pdf(1), o);
  ASSERT_FALSE(bad);
  EXPECT_EQ(vellith::display(bad.error()),
            "parse error: pdf: heading hierarchy: numbering_keywords: the new family `section` must be listed in "
            "numbering_schemes");
}

TEST(PdfRoad, PageRangeCutAtTheEnd) {
  auto o = text_only();
  o.page_range = std::make_pair(2, 100);
  auto r = convert(text_pdf(10), o);
  ASSERT_TRUE(r) << vellith::display(r.error());
  // The end is cut from 100 to 10, which leaves pages 2 to 10, nine in all.
  EXPECT_EQ(page_nodes(r->document.nodes), 9u);
  std::string t = all_text(r->document.nodes);
  // The word after the number matters: "Page 1" alone would also be found in "Page 10".
  EXPECT_EQ(t.find("Page 1 opens"), std::string::npos);
  EXPECT_NE(t.find("Page 10 opens"), std::string::npos);
}

// One options object is used for the three attempts, with just the password changed, so the
// differing results come from the password alone.
TEST(PdfRoad, EncryptedDocuments) {
  std::string enc = pdftest::encrypt(text_pdf(1), "user", "owner");
  auto o = text_only();
  auto none = convert(enc, o);
  ASSERT_FALSE(none);
  EXPECT_EQ(vellith::display(none.error()), "parse error: pdf: the PDF is encrypted: a password is required");
  // Lets a caller recognise the case without matching the text, for example to ask for a password
  // and try again.
  EXPECT_TRUE(vellith::is_encryption_error(none.error()));
  o.password = "nope";
  auto wrong = convert(enc, o);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(vellith::display(wrong.error()), "parse error: pdf: the PDF is encrypted and the password is wrong");
  o.password = "user";
  auto ok = convert(enc, o);
  ASSERT_TRUE(ok) << vellith::display(ok.error());
  EXPECT_NE(all_text(ok->document.nodes).find("Page 1 opens here"), std::string::npos);
}

// --- the model paths with scripted stand-ins ---

// One "text" cluster over the whole page; optionally slow, optionally failing on one page.
struct ScriptedLayout : pl::LayoutModel {
  // Applies to each call, unlike stall, which starts after the quick calls.
  std::chrono::milliseconds delay{0};
  // By default a model counts its own calls. The deadline test swaps in one counter for the models
  // of all lanes.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // Calls after the first `quick_calls` (counted over every lane) take `stall` each, so a deadline
  // falls after a known number of pages however busy the machine is.
  int quick_calls = -1;
  std::chrono::milliseconds stall{0};
  std::expected<std::vector<std::vector<pl::LayoutCluster>>, std::string> predict_batch(
      std::span<const pl::LayoutInput> pages) override {
    // The atomic increment gives each call its own number, starting at 1, even when lanes call at
    // the same moment. With quick_calls at 2, calls 1 and 2 return at once and call 3 is the first
    // to stall.
    int n = ++*calls;
    if (delay.count()) std::this_thread::sleep_for(delay);
    if (quick_calls >= 0 && n > quick_calls) std::this_thread::sleep_for(stall);
    std::vector<std::vector<pl::LayoutCluster>> out;
    for (const auto& p : pages) {
      // The layout road has to draw the page before it asks the model; a null image means that
      // step was skipped.
      EXPECT_NE(p.image, nullptr);
      // The box runs from 0, 0 to the page's full size, so the page's text falls into one cluster.
      // There is one result for each input page, in the same order.
      out.push_back({{"text", 0.9f, 0, 0, p.width, p.height}});
    }
    return out;
  }
};

// Starts from the environment's settings and overrides what the tests depend on. The low
// parallel_min sends even short documents to the workers whenever more than one is asked for.
pl::PdfPipeline model_pipeline(uint64_t workers, std::chrono::milliseconds delay = {}) {
  pl::PdfPipeline p = pl::pdf_pipeline_from_env();
  p.workers = workers;
  p.parallel_min = 2;
  // The delay is captured by value because the loader is kept in the returned pipeline and runs
  // after this function has ended. Each load creates a model of its own, so lanes do not share
  // one.
  p.stages.load_layout_model = [delay](int) -> std::expected<std::unique_ptr<pl::LayoutModel>, std::string> {
    auto m = std::make_unique<ScriptedLayout>();
    m->delay = delay;
    return m;
  };
  return p;
}

// The document must not depend on how the pages were shared out, so the two results are compared
// as JSON, which shows a lost page or a changed order.
TEST(PdfConvert, FourWorkersGiveTheSameDocumentAsOne) {
  std::string pdf = text_pdf(12);
  auto one = model_pipeline(1);
  auto a = pl::pdf_convert(one, pdf, std::nullopt, "paper.pdf");
  ASSERT_TRUE(a) << pl::fmt_pdf_error(a.error());
  // A run with one worker uses the pipeline's main model set and leaves the extra sets empty; the
  // run with four workers fills four extra ones.
  EXPECT_TRUE(one.model_set);
  EXPECT_TRUE(one.extra_model_sets.empty());
  auto four = model_pipeline(4);
  auto b = pl::pdf_convert(four, pdf, std::nullopt, "paper.pdf");
  ASSERT_TRUE(b) << pl::fmt_pdf_error(b.error());
  EXPECT_EQ(four.extra_model_sets.size(), 4u);
  EXPECT_EQ(b->pages_done, 12u);
  EXPECT_EQ(vellith::document_to_json(a->document), vellith::document_to_json(b->document));
  EXPECT_EQ(page_nodes(b->document.nodes), 12u);
  // Lanes stay loaded for the next conversion.
  auto c = pl::pdf_convert(four, pdf, std::nullopt, "paper.pdf");
  ASSERT_TRUE(c);
  // Still four after the second run, so the lanes were used again and not loaded anew.
  EXPECT_EQ(four.extra_model_sets.size(), 4u);
}

TEST(PdfConvert, TextOnlyRoadOnFourWorkersGivesTheSameDocument) {
  // 13 pages do not divide evenly among four workers, so the shares differ in size.
  std::string pdf = text_pdf(13);
  auto run = [&](uint64_t workers) {
    pl::PdfPipeline p = pl::pdf_pipeline_from_env();
    p.text_layer_only = true;
    p.workers = workers;
    p.parallel_min = 2;
    auto r = pl::pdf_convert(p, pdf, std::nullopt, "paper.pdf");
    EXPECT_TRUE(r) << pl::fmt_pdf_error(r.error());
    EXPECT_EQ(r->pages_done, 13u);
    return r ? vellith::document_to_json(r->document) : std::string();
  };
  std::string one = run(1);
  EXPECT_EQ(one, run(4));
  EXPECT_NE(one.find("Page 13 opens here"), std::string::npos);
}

// A run long enough that each of two workers reads more pages than one of its object models
// serves: the workers open their models again on the way and still give the one-thread document.
TEST(PdfConvert, TextOnlyWorkersOnALongRunGiveTheSameDocument) {
  // Two workers sharing evenly take 20 pages more than one object model serves, so each has to
  // open its model again.
  const int n = 2 * int(vellith::pdf::limits::kPagesPerWorkerObjectModel) + 40;
  std::string pdf = text_pdf(n);
  // Shared by the three runs and cleared at the start of each. The hook may be called from several
  // workers, hence the mutex.
  std::vector<uint64_t> seen;
  std::mutex seen_mu;
  auto run = [&](uint64_t workers) {
    pl::PdfPipeline p = pl::pdf_pipeline_from_env();
    p.text_layer_only = true;
    p.workers = workers;
    p.parallel_min = 2;
    p.progress_hook = std::make_shared<pl::ProgressHook>([&](uint64_t page, uint64_t, uint64_t) {
      std::lock_guard l(seen_mu);
      seen.push_back(page);
    });
    seen.clear();
    auto r = pl::pdf_convert(p, pdf, std::nullopt, "paper.pdf");
    EXPECT_TRUE(r) << pl::fmt_pdf_error(r.error());
    if (!r) return std::string();
    EXPECT_EQ(r->pages_done, uint64_t(n));
    EXPECT_EQ(page_nodes(r->document.nodes), size_t(n));
    // Every page reported once, however the workers shared them.
    std::lock_guard l(seen_mu);
    // Workers finish in any order, so the numbers are sorted first. After that, seen[k] == k + 1
    // together with the size rules out both a lost page and a repeated one.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.size(), size_t(n));
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], k + 1);
    return vellith::document_to_json(r->document);
  };
  const std::string one = run(1);
  EXPECT_EQ(one, run(2));
  EXPECT_EQ(one, run(8));
  EXPECT_NE(one.find("Page " + std::to_string(n) + " opens here"), std::string::npos);
}

// The text-only road on several workers stops at the deadline like the one-thread loop: the
// document holds the first pages of the run without a gap, even when later pages finished.
TEST(PdfConvert, TextOnlyWorkersAtTheDeadlineKeepTheFirstPages) {
  pl::PdfPipeline p = pl::pdf_pipeline_from_env();
  p.text_layer_only = true;
  p.workers = 4;
  p.parallel_min = 2;
  // One second and no nanoseconds, well below the 2.5 seconds that the slow page sleeps.
  p.time_limit = pl::TimeLimitSpan{1, 0};
  // The real stage is copied before it is replaced; the wrapper would otherwise have nothing to
  // pass the page on to.
  auto assemble = p.stages.assemble_page;
  p.stages.assemble_page = [assemble](const pl::AssembleInput& in) {
    // page_index starts at 0, so this is page 3. The other workers can finish later pages while it
    // sleeps, which creates the gap that the result must not show.
    if (in.page_index == 2) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return assemble(in);
  };
  auto r = pl::pdf_convert(p, text_pdf(24), std::nullopt, "paper.pdf");
  // Reaching the limit is not an error: the result is a shortened document with the time limit
  // marked on it.
  ASSERT_TRUE(r) << pl::fmt_pdf_error(r.error());
  ASSERT_TRUE(r->time_limit_nanos);
  std::vector<uint64_t> pages;
  for (const auto& n : r->document.nodes)
    if (const auto* pi = n.get<node::PageInfo>()) pages.push_back(pi->page_no);
  EXPECT_LE(pages.size(), 3u);  // the slow page is finished, the pages after it given up
  // The page numbers must run from 1 without a gap; page 4 without page 3 would fail here.
  for (size_t k = 0; k < pages.size(); ++k) EXPECT_EQ(pages[k], k + 1);
  // pages_done has to agree with the pages in the document, not with those that a worker happened
  // to finish.
  EXPECT_EQ(r->pages_done, pages.size());
  EXPECT_EQ(all_text(r->document.nodes).find("Page 4 opens"), std::string::npos);
}

// Text inside a figure reaches assembly with the rest of the page, which makes it the picture's
// children instead of body text; the body keeps its own paragraph.
struct FigureLayout : pl::LayoutModel {
  std::expected<std::vector<std::vector<pl::LayoutCluster>>, std::string> predict_batch(
      std::span<const pl::LayoutInput> pages) override {
    // The boxes use y growing downwards. The body baseline at 792 - 700 = 92 lies in the first
    // box, from 78 to 100. The label's at 792 - 400 = 392 lies in the third, from 376 to 400,
    // which is itself inside the picture box from 340 to 460.
    std::vector<std::vector<pl::LayoutCluster>> out;
    for (size_t k = 0; k < pages.size(); ++k)
      out.push_back(
          {{"text", 0.9f, 60, 78, 400, 100}, {"picture", 0.9f, 60, 340, 400, 460}, {"text", 0.9f, 66, 376, 220, 400}});
    return out;
  }
};

TEST(PdfConvert, TextInsideAPictureBecomesItsChildren) {
  pdftest::PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.add_page("BT /F1 12 Tf 72 700 Td (Body paragraph text) Tj ET BT /F1 10 Tf 72 400 Td (Axis label) Tj ET",
             "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>");
  pl::PdfPipeline p = pl::pdf_pipeline_from_env();
  p.workers = 1;
  p.stages.load_layout_model = [](int) -> std::expected<std::unique_ptr<pl::LayoutModel>, std::string> {
    return std::make_unique<FigureLayout>();
  };
  auto r = pl::pdf_convert(p, b.build(), std::nullopt, "paper.pdf");
  ASSERT_TRUE(r) << pl::fmt_pdf_error(r.error());
  const auto& nodes = r->document.nodes;
  EXPECT_NE(all_text(nodes).find("Body paragraph text"), std::string::npos) << all_text(nodes);
  // The label must be gone from the body, not just present among the children, or the text would
  // appear twice.
  EXPECT_EQ(all_text(nodes).find("Axis label"), std::string::npos) << all_text(nodes);
  // Starts as an index past the end, so the assertion after the loop fails if no picture was
  // found.
  size_t picture = nodes.size();
  for (size_t i = 0; i < nodes.size(); ++i) {
    const DocNode* n = &nodes[i];
    // The picture may be wrapped in a Placed node, so the loop looks at what is inside.
    if (auto* pl = n->get<node::Placed>()) n = pl->inner.get();
    if (n->get<node::Picture>()) picture = i;
  }
  ASSERT_LT(picture + 1, nodes.size()) << vellith::document_to_json(r->document);
  // The children are a separate node directly behind the picture, not a part of the picture node.
  const auto* kids = nodes[picture + 1].get<node::PictureChildren>();
  ASSERT_NE(kids, nullptr) << vellith::document_to_json(r->document);
  EXPECT_NE(all_text(kids->nodes).find("Axis label"), std::string::npos) << all_text(kids->nodes);
}

// Three pages are below the minimum of four, so the four workers are ignored. The evidence is that
// the main model set was loaded and no extra one was.
TEST(PdfConvert, ThreePagesWithFourWorkersAndParallelMinFourRunSequentially) {
  auto p = model_pipeline(4);
  p.parallel_min = 4;
  auto r = pl::pdf_convert(p, text_pdf(3), std::nullopt, "paper.pdf");
  ASSERT_TRUE(r);
  EXPECT_TRUE(p.model_set);
  EXPECT_TRUE(p.extra_model_sets.empty());
}

// The loader's own text must reach the caller with just the common prefix in front, since it says
// where the model was looked for.
TEST(PdfConvert, MissingLayoutModelFailsTheFullPath) {
  pl::PdfPipeline p = pl::pdf_pipeline_from_env();
  p.workers = 1;
  p.stages.load_layout_model = [](int) -> std::expected<std::unique_ptr<pl::LayoutModel>, std::string> {
    return std::unexpected(std::string("layout model missing (checked /x)"));
  };
  auto r = pl::pdf_convert(p, text_pdf(2), std::nullopt, "paper.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(pl::fmt_pdf_error(r.error()), "pdf: layout model missing (checked /x)");
}

TEST(PdfConvert, DeadlineGivesAPartialDocument) {
  for (uint64_t workers : {uint64_t(1), uint64_t(4)}) {
    auto p = model_pipeline(workers);
    // One counter for the models of all lanes: with a counter each, four lanes would get two quick
    // calls apiece.
    auto calls = std::make_shared<std::atomic<int>>(0);
    p.stages.load_layout_model = [calls](int) -> std::expected<std::unique_ptr<pl::LayoutModel>, std::string> {
      auto m = std::make_unique<ScriptedLayout>();
      m->calls = calls;
      m->quick_calls = 2;
      m->stall = std::chrono::milliseconds(3000);
      return m;
    };
    // Room for the two quick pages on a loaded machine (or under a sanitizer); every later page
    // stalls, so the run cannot end before the limit.
    p.time_limit = pl::TimeLimitSpan{4, 500'000'000};
    auto r = pl::pdf_convert(p, text_pdf(40), std::nullopt, "paper.pdf");
    ASSERT_TRUE(r) << pl::fmt_pdf_error(r.error());
    EXPECT_LT(r->pages_done, 40u) << workers;
    // The quick pages guarantee some output, so an empty document would mean that finished pages
    // were thrown away.
    EXPECT_GT(r->pages_done, 0u) << workers;
    EXPECT_EQ(r->pages_in_run, 40u);
    ASSERT_TRUE(r->time_limit_nanos);
    // This is the nanosecond part of the limit, not the full 4.5 seconds. Its presence is what
    // marks the run as cut short.
    EXPECT_EQ(*r->time_limit_nanos, 500'000'000u);
    // Each page counted as done must have its marker in the document.
    EXPECT_EQ(page_nodes(r->document.nodes), r->pages_done);
  }
  // A run that finishes in time has no timeout mark, even with a limit.
  auto p = model_pipeline(1);
  p.time_limit = pl::TimeLimitSpan{60, 0};
  auto r = pl::pdf_convert(p, text_pdf(2), std::nullopt, "paper.pdf");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->time_limit_nanos);
}

TEST(PdfRoad, TimeLimitWarningThroughTheConverter) {
  auto o = text_only();
  o.time_limit = vellith::TimeLimit{0, 1};  // passes before the first page is sent
  auto r = convert(text_pdf(5), o);
  ASSERT_TRUE(r) << vellith::display(r.error());
  ASSERT_FALSE(r->warnings.empty());
  // One nanosecond is shown as 0.000s because the message gives three decimals. No page was
  // processed, yet the conversion succeeds with a warning and a partial status.
  EXPECT_EQ(r->warnings[0].message,
            "document timeout of 0.000s exceeded after 0 of 5 pages; the output holds the pages processed");
  EXPECT_EQ(r->status, vellith::ConversionStatus::partial_success);
}

TEST(PdfConvert, ProgressHookSeesEveryPageOnce) {
  auto p = model_pipeline(3);
  // The hook holds shared pointers, so the list and the mutex live as long as the hook does, even
  // if the pipeline keeps it after the run.
  auto seen = std::make_shared<std::vector<uint64_t>>();
  auto mu = std::make_shared<std::mutex>();
  pl::set_progress_hook(p, std::make_shared<pl::ProgressHook>([seen, mu](uint64_t page, uint64_t, uint64_t total) {
                          std::lock_guard l(*mu);
                          // The third argument is the number of pages in the run and must be the
                          // same in each call.
                          EXPECT_EQ(total, 7u);
                          seen->push_back(page);
                        }));
  auto r = pl::pdf_convert(p, text_pdf(7), std::nullopt, "paper.pdf");
  ASSERT_TRUE(r);
  std::sort(seen->begin(), seen->end());
  EXPECT_EQ(*seen, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace

namespace {

// A PDF from numbered object bodies (object 1 the catalog), with a correct cross-reference table.
std::string raw_pdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, because the table must point at the first
    // byte of "N 0 obj".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // The count is one higher than the number of objects because entry 0 is the head of the free
  // list, which the format requires.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char buf[32];
  for (size_t o : offsets) {
    // An entry has to be exactly 20 bytes, including the space before the newline, since readers
    // jump to entries by multiplying. Ten padded digits for the offset give that length.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", o);
    out += buf;
  }
  // startxref gives the byte position of the word "xref", noted before the table was written.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// 300 MiB of zeros deflated: past the 256 MiB stream cap once inflated.
std::string deflate_bomb() {
  z_stream z{};
  deflateInit(&z, 9);
  // One block of 1 MiB is fed 300 times, so the test does not have to hold 300 MiB itself.
  std::string zeros(1 << 20, '\0'), out;
  std::vector<unsigned char> buf(1 << 16);
  for (int i = 0; i < 300; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    // A full output buffer may mean that more is waiting, so deflate is called again until it
    // leaves room; then the input block has been used up.
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      // Finishing belongs to the last block alone; doing it earlier would end the stream there.
      deflate(&z, i == 299 ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

TEST(HostilePdfs, EndInAnErrorOrADocumentWithinTheLimit) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string content = "BT /F1 12 Tf 72 700 Td (hello) Tj ET";
  // Length is taken from the content itself, so this object is well formed and the cases fail for
  // the reason in their name.
  const std::string content_obj =
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  // The references fix the order of the object lists below: 2 is the page tree, 3 this page, 4 the
  // font and 5 the content. An object put in between would shift them.
  const std::string page =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>";
  std::string bomb = deflate_bomb();
  struct Case {
    const char* name;
    std::string pdf;
  } cases[] = {
      {"page tree that loops", raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>", page, font, content_obj})},
      {"a million pages counted",
       raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1000000 >>", page, font,
                content_obj})},
      {"content inflating past the cap",
       raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page, font,
                "<< /Length " + std::to_string(bomb.size()) + " /Filter /FlateDecode >>\nstream\n" + bomb +
                    "\nendstream"})},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, since the checks below are the same for the three
    // files.
    SCOPED_TRACE(c.name);
    auto o = text_only();
    o.time_limit = vellith::TimeLimit{20, 0};
    auto t0 = std::chrono::steady_clock::now();
    auto r = convert(c.pdf, o);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A hang guard, not a timing check: the 20 s limit must end the work, but a loaded machine
    // stretches any run, so only a conversion that ignores the limit altogether fails here.
    EXPECT_LT(secs, 180.0);
    // Both endings are accepted. What is required is that the conversion ends, and that it either
    // says why it failed or gives no more than two pages, however many the file claims; one case
    // states a million.
    if (r) {
      EXPECT_LE(page_nodes(r->document.nodes), 2u);
    } else {
      EXPECT_FALSE(vellith::display(r.error()).empty());
    }
  }
}

}  // namespace

// --- text detection beside the layout ---

// An OCR stage that asks for detection beside the layout and records, per layout call, whether
// the detection ran on a thread other than the caller's and the keep back on the caller's (thread
// ids are compared within one call only: an ended thread's id may come back later).
struct BesideLog {
  std::mutex mu;
  // One entry for each call that was not refused, holding the page indices offered in that call.
  std::vector<std::vector<uint32_t>> listed;
  // These three grow together in keep, so position k in each belongs to the same layout call.
  std::vector<bool> detect_elsewhere, keep_at_caller, kept_failed;
  // This and refuse are settings rather than records: the test writes them before the conversion
  // starts, so the engine reads them without the lock.
  bool throw_in_detect = false;
  std::optional<std::string> refuse;
};

struct BesideEngine : pl::OcrEngine {
  // Shared with the test and with the engines of other lanes. The factory has to set it before the
  // engine is used, because the methods follow it without a check.
  std::shared_ptr<BesideLog> log;
  std::string_view name() const override { return "ppocr"; }
  std::expected<std::optional<pl::DetectionBesideLayout>, std::string> detection_beside_layout(
      const pl::OcrSwitches&, std::span<const std::pair<uint32_t, const pl::PipelinePage*>> pages) override {
    // Refusing here stands for a set-up that failed: no detection is handed out and the page
    // indices are not logged.
    if (log->refuse) return std::unexpected(*log->refuse);
    std::vector<uint32_t> numbers;
    for (const auto& [n, page] : pages) {
      EXPECT_NE(page, nullptr);
      numbers.push_back(n);
    }
    {
      std::lock_guard l(log->mu);
      log->listed.push_back(numbers);
    }
    pl::DetectionBesideLayout d;
    auto g = log;
    // Taken while still on the layout's thread, so the two functions below can compare themselves
    // with it.
    const std::thread::id caller = std::this_thread::get_id();
    // Written by detect and read by keep, so both hold the same object. A default id belongs to no
    // thread and shows that detect did not run.
    auto detected_on = std::make_shared<std::thread::id>();
    // The thread id is stored before the throw, so a failing detection still proves where it ran.
    d.detect = [g, detected_on] {
      *detected_on = std::this_thread::get_id();
      if (g->throw_in_detect) throw std::runtime_error("detector broke");
    };
    d.keep = [g, caller, detected_on](bool failed) {
      std::lock_guard l(g->mu);
      // Both conditions are needed: without the first, a detection that was left out would count
      // as having run on another thread.
      g->detect_elsewhere.push_back(*detected_on != std::thread::id() && *detected_on != caller);
      g->keep_at_caller.push_back(std::this_thread::get_id() == caller);
      g->kept_failed.push_back(failed);
    };
    return d;
  }
  // Hands the layout's clusters back unchanged, so the page is assembled as it would be without
  // OCR.
  std::expected<pl::PageOcrOutcome, std::string> orchestrate_page_ocr(
      const pl::OcrSwitches&, uint32_t, pl::PipelinePage&, std::vector<pl::LayoutCluster> clusters) override {
    pl::PageOcrOutcome o;
    o.clusters = std::move(clusters);
    return o;
  }
};

struct CountedLayout : pl::LayoutModel {
  // Held by shared pointer so that copies of this model add to the same count, which the test
  // reads from its own instance after the run.
  std::shared_ptr<std::atomic<size_t>> calls = std::make_shared<std::atomic<size_t>>(0);
  std::expected<std::vector<std::vector<pl::LayoutCluster>>, std::string> predict_batch(
      std::span<const pl::LayoutInput> pages) override {
    ++*calls;
    std::vector<std::vector<pl::LayoutCluster>> out;
    for (const auto& p : pages) out.push_back({{"text", 0.9f, 0, 0, p.width, p.height}});
    return out;
  }
};

// Covers the sequential and the parallel path, each with a detection that works and one that
// throws. The conversion must succeed in all four cases.
TEST(PdfConvert, TextDetectionRunsOnItsOwnThreadBesideTheLayout) {
  for (uint64_t workers : {uint64_t(1), uint64_t(4)}) {
    for (bool throw_in_detect : {false, true}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers, detection throws: " << throw_in_detect);
      auto log = std::make_shared<BesideLog>();
      log->throw_in_detect = throw_in_detect;
      CountedLayout layout;
      pl::PdfPipeline p = model_pipeline(workers);
      // Set explicitly, because the pipeline starts from the environment's settings and the engine
      // is needed here.
      p.no_ocr = false;
      p.stages.load_layout_model = [layout](int) -> std::expected<std::unique_ptr<pl::LayoutModel>, std::string> {
        // Each load makes a copy of the captured layout, and the copies share its counter.
        return std::make_unique<CountedLayout>(layout);
      };
      p.stages.setup_ocr_engine =
          [log](const pl::OcrEngineRequest&) -> std::expected<std::unique_ptr<pl::OcrEngine>, std::string> {
        auto e = std::make_unique<BesideEngine>();
        e->log = log;
        return e;
      };
      // Two pages for the single worker and six for four, so that the parallel path has pages to
      // share out.
      const uint32_t pages = workers == 1 ? 2 : 6;
      auto r = pl::pdf_convert(p, text_pdf(int(pages)), std::nullopt, "paper.pdf");
      ASSERT_TRUE(r) << pl::fmt_pdf_error(r.error());
      EXPECT_EQ(r->pages_done, pages);
      std::vector<uint32_t> seen;
      // How the pages are split into calls depends on batches and lanes, so the lists are joined
      // and sorted. The indices count from 0, unlike the page numbers given to the progress hook.
      for (const auto& l : log->listed) seen.insert(seen.end(), l.begin(), l.end());
      std::sort(seen.begin(), seen.end());
      std::vector<uint32_t> want(pages);
      for (uint32_t k = 0; k < pages; ++k) want[k] = k;
      EXPECT_EQ(seen, want);  // every page was offered once, by its index
      // One detection and one keep per layout call; each detection on a thread of its own, each
      // keep back on the layout's thread after the join.
      const size_t calls = *layout.calls;
      // Comparing with a vector of that length checks two things at once: the number of entries
      // equals the number of layout calls, and each entry is true.
      EXPECT_EQ(log->detect_elsewhere, std::vector<bool>(calls, true));
      EXPECT_EQ(log->keep_at_caller, std::vector<bool>(calls, true));
      // An exception in detect does not escape its thread; it reaches keep as failed = true, and
      // the pages are still finished.
      EXPECT_EQ(log->kept_failed, std::vector<bool>(calls, throw_in_detect));
    }
  }
}

// A set-up that fails is treated differently from a detection that throws: it ends the conversion
// with an error of the Ocr kind, on one worker and on four.
TEST(PdfConvert, ADetectionSetUpErrorFailsThePages) {
  for (uint64_t workers : {uint64_t(1), uint64_t(4)}) {
    auto log = std::make_shared<BesideLog>();
    log->refuse = "ocr-det: model file unreadable";
    pl::PdfPipeline p = model_pipeline(workers);
    p.no_ocr = false;
    p.stages.setup_ocr_engine =
        [log](const pl::OcrEngineRequest&) -> std::expected<std::unique_ptr<pl::OcrEngine>, std::string> {
      auto e = std::make_unique<BesideEngine>();
      e->log = log;
      return e;
    };
    auto r = pl::pdf_convert(p, text_pdf(workers == 1 ? 1 : 6), std::nullopt, "paper.pdf");
    ASSERT_FALSE(r) << workers;
    EXPECT_EQ(r.error().kind, pl::PdfErrorKind::Ocr) << workers;
    // Searches for the engine's message instead of comparing the whole text, so words added around
    // it do not matter.
    EXPECT_NE(r.error().text.find("ocr-det: model file unreadable"), std::string::npos) << r.error().text;
  }
}
