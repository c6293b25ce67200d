// OpenDocument sheets and slides, typed cell values, the reader's refusals and hostile inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odf_test_util.h"
#include "vellith/backend/size_guards.h"

namespace vellith::odf::test {
namespace {

// Feeds hand-written sheets, slides and broken inputs to the reader and compares both forms of the
// result: the flat node list and the item tree. convert_ok reports a failed conversion as a test
// failure and hands back an empty document, while the refusal tests call convert_bytes directly to
// look at the error. Tests that lower a limit set its environment variable before converting, and
// those that expect a warning capture stderr around the conversion.
VellithDocument convert_ok(const std::string& bytes, InputFormat f = InputFormat::ods) {
  auto r = convert_bytes(bytes, f);
  EXPECT_TRUE(r.has_value()) << (r ? "" : display(r.error()));
  return r ? std::move(*r) : new_document("");
}

// Without a text the cell gets no text:p at all, so its content can only come from its attributes.
// cell("") is therefore an empty cell, used below to keep regions apart.
std::string cell(const std::string& attrs, const std::string& text = "") {
  return "<table:table-cell " + attrs + ">" + (text.empty() ? "" : "<text:p>" + text + "</text:p>") +
         "</table:table-cell>";
}

TEST(OdfValues, TypedValueTexts) {
  struct Case {
    std::string attrs, want;
  };
  // The number cases differ in how much of the source survives: 4.0 loses its fraction and 1E3 is
  // written out as 1000, but +12.50 loses only its sign and keeps the last zero. Booleans are
  // matched by case, so true and 1 give True while TRUE gives False.
  const std::vector<Case> cases = {
      {"office:value-type=\"float\" office:value=\"4.0\"", "4"},
      {"office:value-type=\"float\" office:value=\"1E3\"", "1000"},
      {"office:value-type=\"float\" office:value=\"0.25\"", "0.25"},
      {"office:value-type=\"currency\" office:value=\"+12.50\"", "12.50"},
      {"office:value-type=\"percentage\" office:value=\"7\"", "7"},
      {"office:value-type=\"date\" office:date-value=\"2024-03-01T10:30\"", "2024-03-01 10:30:00"},
      {"office:value-type=\"date\" office:date-value=\"2024-01-15T09:05:07.5\"", "2024-01-15 09:05:07.5"},
      {"office:value-type=\"date\" office:date-value=\"2024-01-15\"", "2024-01-15"},
      {"office:value-type=\"time\" office:time-value=\"PT1H30M\"", "1:30:00"},
      {"office:value-type=\"boolean\" office:boolean-value=\"true\"", "True"},
      {"office:value-type=\"boolean\" office:boolean-value=\"1\"", "True"},
      {"office:value-type=\"boolean\" office:boolean-value=\"TRUE\"", "False"},
      {"office:value-type=\"string\" office:string-value=\" s \"", " s "},
  };
  std::string rows;
  // Each case gets a row of its own with a single cell, so row i of the table belongs to case i.
  // All the expected texts are non-empty, which leaves no gap that could split the column into
  // several tables.
  for (const auto& c : cases) rows += "<table:table-row>" + cell(c.attrs) + "</table:table-row>";
  auto doc = convert_ok(flat_doc("spreadsheet", "<table:table table:name=\"V\">" + rows + "</table:table>"));
  ASSERT_EQ(doc.nodes.size(), 2u);  // one table and the page node
  const TableRecord& t = doc.nodes[0].get<node::Table>()->table;
  ASSERT_EQ(t.rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(t.rows[i][0], cases[i].want) << cases[i].attrs;
}

TEST(OdfValues, Durations) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // Days are rounded down and the rest is kept positive: -PT1H is -3600 seconds, which is -1 day
  // plus 82800 seconds, or 23:00:00. A fraction of a second prints six digits. A bare PT counts as
  // zero, but there is no result when the P is missing, the unit is unknown, a unit has no number
  // before it, or an hour stands without the T.
  const std::vector<Case> cases = {{"PT10H5M3S", "10:05:03"},     {"PT36H", "1 day, 12:00:00"},
                                   {"-PT1H", "-1 day, 23:00:00"}, {"PT0.5S", "0:00:00.500000"},
                                   {"P2DT1M", "2 days, 0:01:00"}, {"PT", "0:00:00"},
                                   {"T1H", std::nullopt},         {"PT1X", std::nullopt},
                                   {"PTH", std::nullopt},         {"P1H", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(odf_duration_text(c.in), c.want) << c.in;
}

TEST(OdfSheets, RegionsPagesAndHiddenSheets) {
  // Data: A1:B2 and D1:D3 apart by an empty column; a hidden second sheet without a name.
  const std::string data =
      "<table:table table:name=\"Data\">"
      "<table:table-header-rows><table:table-row>" +
      cell("", "a") + cell("", "b") + cell("") + cell("", "d1") +
      "</table:table-row></table:table-header-rows>"
      "<table:table-row>" +
      cell("", "c") + cell("", "e") + cell("") + cell("", "d2") + "</table:table-row><table:table-row>" + cell("") +
      cell("") + cell("") + cell("", "d3") +
      "</table:table-row><table:table-row table:number-rows-repeated=\"1048570\">" +
      cell("table:number-columns-repeated=\"16384\"") + "</table:table-row></table:table>";
  const std::string hidden =
      "<table:table table:display=\"false\"><table:table-row>" + cell("", "h") + "</table:table-row></table:table>";
  auto doc = convert_ok(flat_doc("spreadsheet", data + hidden));
  std::vector<const TableRecord*> tables;
  int invisible = 0;
  for (const auto& n : doc.nodes) {
    if (const auto* t = n.get<node::Table>()) tables.push_back(&t->table);
    // The hidden sheet appears as a NotesNode with mode 2 and not as a plain Table node, so tables
    // ends up with just the two regions of Data.
    if (const auto* l = n.get<node::NotesNode>(); l && l->mode == 2) ++invisible;
  }
  ASSERT_EQ(tables.size(), 2u);
  // Rows inside table-header-rows are part of the sheet's table.
  EXPECT_EQ(tables[0]->rows, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "e"}}));
  EXPECT_EQ(tables[1]->rows, (std::vector<std::vector<std::string>>{{"d1"}, {"d2"}, {"d3"}}));
  EXPECT_EQ(invisible, 1);

  const ItemTree& t = *doc.tree;
  ASSERT_EQ(t.roots.size(), 2u);
  EXPECT_EQ(std::get<item::Group>(t.nodes[t.roots[0]].item).name, "sheet: Data");
  // The hidden sheet states no table:name, so nothing follows the prefix in its group's name.
  EXPECT_EQ(std::get<item::Group>(t.nodes[t.roots[1]].item).name, "sheet: ");
  EXPECT_EQ(t.nodes[t.roots[1]].content_layer, ContentLayer::Invisible);
  const auto& sheet = t.nodes[t.roots[0]];
  ASSERT_EQ(sheet.children.size(), 2u);
  // Boxes are measured in cells from the sheet's top left corner, with right and bottom exclusive.
  // A1:B2 ends at column 2 and row 2, while D1:D3 starts at column 3 and ends at row 3.
  const auto& p1 = *t.nodes[sheet.children[0]].provenance;
  const auto& p2 = *t.nodes[sheet.children[1]].provenance;
  EXPECT_EQ(p1.page_no, 1u);
  EXPECT_EQ(p1.bbox.r, 2);
  EXPECT_EQ(p1.bbox.b, 2);
  EXPECT_EQ(p2.bbox.l, 3);
  EXPECT_EQ(p2.bbox.b, 3);
  std::vector<node::PageInfo> pages;
  for (const auto& n : doc.nodes)
    if (const auto* p = n.get<node::PageInfo>()) pages.push_back(*p);
  ASSERT_EQ(pages.size(), 2u);
  // The page covers columns A to D and rows 1 to 3. The last row, repeated 1048570 times with
  // 16384 empty cells, adds nothing to its size.
  EXPECT_EQ(pages[0].width, 4);
  EXPECT_EQ(pages[0].height, 3);
  // A hidden sheet still takes a page number of its own.
  EXPECT_EQ(pages[1].page_no, 2u);
}

TEST(OdfSheets, MergedCellsAndRepeatBudget) {
  // The budget is read once per process: ctest runs this case in a process of its own, where
  // the value set here is the one read.
  setenv("VELLITH_ODS_MAX_REPEATED_CELLS", "3", 1);
  if (ods_max_repeated_cells() != 3) GTEST_SKIP() << "the budget was read before this case set it";
  const std::string body = "<table:table table:name=\"M\"><table:table-row>" +
                           cell("table:number-columns-spanned=\"2\"", "A") + "<table:covered-table-cell/>" +
                           cell("table:number-columns-repeated=\"5\"", "r") + "</table:table-row></table:table>";
  testing::internal::CaptureStderr();
  auto doc = convert_ok(flat_doc("spreadsheet", body));
  std::string err = testing::internal::GetCapturedStderr();
  const TableRecord& t = doc.nodes[0].get<node::Table>()->table;
  // The first r is not charged to the budget. Five repeats ask for four copies, the limit of 3
  // allows three of them, so four r cells remain and the warning counts one as not converted. The
  // merged A keeps its text in its first column and leaves the covered one empty.
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"A", "", "r", "r", "r", "r"}));
  EXPECT_NE(err.find("vellith: sheet M repeats more cells than the limit of 3 repeated cells "
                     "(VELLITH_ODS_MAX_REPEATED_CELLS); 1 repeated cells were not converted"),
            std::string::npos)
      << err;
}

TEST(OdfSheets, HugeRepeatCountsCostNothing) {
  const std::string body = "<table:table table:name=\"H\"><table:table-row>" +
                           cell("table:number-columns-repeated=\"1000000000\"", "x") +
                           "</table:table-row><table:table-row table:number-rows-repeated=\"1000000000\">" +
                           cell("", "y") + "</table:table-row></table:table>";
  testing::internal::CaptureStderr();
  auto doc = convert_ok(flat_doc("spreadsheet", body));
  std::string err = testing::internal::GetCapturedStderr();
  // Only the variable's name is looked for, not the limit, because the value in force depends on
  // the environment when the process first read it.
  EXPECT_NE(err.find("VELLITH_ODS_MAX_REPEATED_CELLS"), std::string::npos);
  ASSERT_TRUE(doc.tree);
  std::uint64_t cells = 0;
  for (const auto& n : doc.tree->nodes)
    if (const auto* t = std::get_if<item::Table>(&n.item)) cells += t->table.explicit_cells->size();
  // Expanded in full, the two rows would give about two billion cells, one billion from the wide
  // row and one billion from the repeated one.
  EXPECT_LE(cells, 300'000u);
}

TEST(OdfSheets, RepeatedLongTextsStayUnderTheCopyBudget) {
  setenv("VELLITH_MAX_PART_BYTES", "5000000", 1);
  const std::string long_text(100'000, 'w');
  // One cell of 100,000 bytes repeated 1000 times makes 100 MB for one full set of copies, twenty
  // times the limit set above.
  const std::string body = "<table:table table:name=\"L\"><table:table-row>" +
                           cell("table:number-columns-repeated=\"1000\"", long_text) +
                           "</table:table-row></table:table>";
  testing::internal::CaptureStderr();
  auto doc = convert_ok(flat_doc("spreadsheet", body));
  std::string err = testing::internal::GetCapturedStderr();
  // Removed right after the conversion, so the lowered limit does not stay in the environment for
  // later tests in the same process.
  unsetenv("VELLITH_MAX_PART_BYTES");
  EXPECT_NE(err.find("cell texts exceed VELLITH_MAX_PART_BYTES (5000000); further copies left empty"),
            std::string::npos)
      << err;
  // Adds up three sets of copies: the rows of the flat tables once, and the tree's cells twice
  // because its grid repeats them. In full that is 3 x 100 MB.
  std::uint64_t bytes = 0;
  for (const auto& n : doc.nodes)
    if (const auto* t = n.get<node::Table>())
      for (const auto& row : t->table.rows)
        for (const auto& c : row) bytes += c.size();
  for (const auto& n : doc.tree->nodes)
    if (const auto* t = std::get_if<item::Table>(&n.item))
      for (const auto& c : *t->table.explicit_cells) bytes += 2 * c.text.size();  // the cell and its grid copy
  EXPECT_LE(bytes, 40'000'000u);                                                  // 1000 copies each would be 300 MB
  EXPECT_GE(bytes, 200'000u);  // the first position of the cell keeps its text in both forms
}

TEST(OdfSlides, TitlesNotesAndHiddenPages) {
  const std::string styles =
      "<style:style style:name=\"dpH\" style:family=\"drawing-page\"><style:drawing-page-properties "
      "presentation:visibility=\"hidden\"/></style:style>";
  const std::string body =
      "<draw:page draw:name=\"Intro\"><draw:frame presentation:class=\"title\"><draw:text-box><text:p>Welcome</text:p>"
      "</draw:text-box></draw:frame><draw:frame "
      "presentation:class=\"outline\"><draw:text-box><text:list><text:list-item>"
      "<text:p>point</text:p></text:list-item></text:list></draw:text-box></draw:frame>"
      "<presentation:notes><draw:page-thumbnail presentation:class=\"page\"/><draw:frame presentation:class=\"notes\">"
      "<draw:text-box><text:p>say this</text:p></draw:text-box></draw:frame></presentation:notes></draw:page>"
      "<draw:page><draw:frame><draw:text-box><text:p>plain</text:p></draw:text-box></draw:frame>"
      "<draw:custom-shape><text:p>late shape</text:p></draw:custom-shape></draw:page>"
      "<draw:page draw:style-name=\"dpH\"><draw:g><draw:custom-shape presentation:class=\"title\"><text:p>grouped"
      "</text:p></draw:custom-shape></draw:g><presentation:notes><draw:frame><draw:text-box><text:p>n3</text:p>"
      "</draw:text-box></draw:frame></presentation:notes></draw:page>";
  auto doc = convert_ok(flat_doc("presentation", body, styles), InputFormat::odp);
  std::vector<std::pair<std::string, int>> flat;
  for (const auto& n : doc.nodes) {
    const DocNode* x = &n;
    // 255 marks a node without a wrapper, that is, ordinary slide content. A NotesNode supplies
    // its mode instead, 1 for speaker notes and 2 for a hidden slide, and is unwrapped so that the
    // checks below see the node inside.
    int layer = 255;
    if (const auto* l = n.get<node::NotesNode>()) {
      layer = l->mode;
      x = l->inner.get();
    }
    if (const auto* h = x->get<node::Heading>()) flat.emplace_back("H:" + h->text, layer);
    if (const auto* p = x->get<node::Paragraph>()) flat.emplace_back("P:" + p->text, layer);
    // A list item carries its layer in its own mode_override, so that is recorded here in place of
    // the wrapper's mode.
    if (const auto* li = x->get<node::ListItem>()) flat.emplace_back("L:" + li->text, li->mode_override);
  }
  // The second slide has no title shape and gets the heading slide-2. The third has one, but
  // inside a draw:g, so its text comes out as a paragraph and the heading falls back to slide-3.
  // Notes stay mode 1 even on that hidden slide, whose other content is mode 2.
  const std::vector<std::pair<std::string, int>> want = {{"H:Welcome", 255}, {"L:point", 255}, {"P:say this", 1},
                                                         {"H:slide-2", 255}, {"P:plain", 255}, {"P:late shape", 255},
                                                         {"H:slide-3", 2},   {"P:grouped", 2}, {"P:n3", 1}};
  EXPECT_EQ(flat, want);

  const ItemTree& t = *doc.tree;
  ASSERT_EQ(t.roots.size(), 3u);
  // Group names count slides from 0 while the fallback headings count from 1, so the page headed
  // slide-2 is the second one. The page's draw:name, Intro, is not used for the group.
  EXPECT_EQ(std::get<item::Group>(t.nodes[t.roots[0]].item).name, "slide-0");
  EXPECT_EQ(std::get<item::Group>(t.nodes[t.roots[2]].item).label, "chapter");
  EXPECT_EQ(t.nodes[t.roots[2]].content_layer, ContentLayer::Invisible);
  int notes = 0, titles = 0;
  for (const auto& n : t.nodes) {
    if (n.content_layer == ContentLayer::Notes) ++notes;
    if (const auto* x = std::get_if<item::Text>(&n.item); x && x->label == "title") ++titles;
  }
  // One from the first slide and one from the hidden third, whose notes go to the Notes layer and
  // not to Invisible.
  EXPECT_EQ(notes, 2);
  EXPECT_EQ(titles, 3);  // Welcome, slide-2, slide-3
}

TEST(OdfEntry, RefusalsAndErrors) {
  struct Case {
    std::string name, bytes;
    std::uint8_t track_changes;
    std::string want;
  };
  // The manifest marks content.xml as encrypted. The member itself holds "xx", which is not XML,
  // so the case also shows that the encryption refusal comes ahead of any parse error.
  const std::string manifest =
      "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">"
      "<manifest:encryption-data/></manifest:file-entry></manifest:manifest>";
  const std::vector<Case> cases = {
      {"no content", zip_of({{"mimetype", "application/vnd.oasis.opendocument.text"}}), 255,
       "parse error: odf: no content.xml"},
      {"styles root", "<?xml version=\"1.0\"?><office:document-styles " + kNs + "/>", 255,
       "parse error: odf: not a zip package or flat office XML"},
      {"encrypted", zip_of({{"META-INF/manifest.xml", manifest}, {"content.xml", "xx"}}), 255,
       "document is encrypted with an unsupported scheme (ODF package encryption)"},
      {"reject", flat_doc("text", "<text:p>a</text:p>"), 1,
       "unsupported option: odf: track_changes=reject is not implemented by the ODF reader (its text is the accepted "
       "view); accept is"},
      {"malformed", "<office:document " + kNs + "><office:body>", 255, "parse error: odf"},
      {"doctype",
       "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"boom\">]><office:document " + kNs +
           "><office:body><office:text><text:p>&e;</text:p></office:text></office:body></office:document>",
       255, "parse error: odf"},
  };
  for (const auto& c : cases) {
    auto r = convert_bytes(c.bytes, InputFormat::odt, c.track_changes);
    // Stops at the first input that converts, since a result that holds a value has no error to
    // display.
    ASSERT_FALSE(r.has_value()) << c.name;
    // The expected text need only occur in the message. The malformed and doctype cases give just
    // the common beginning, so they do not depend on the parser's own wording.
    EXPECT_NE(display(r.error()).find(c.want), std::string::npos) << c.name << ": " << display(r.error());
  }
  // Accepting changes, and leaving the option unset, convert.
  EXPECT_TRUE(convert_bytes(flat_doc("text", "<text:p>a</text:p>"), InputFormat::odt, 0).has_value());
}

TEST(OdfEntry, DeeplyNestedFlatDocumentIsRefusedBeforeParsing) {
  std::string body;
  // The sections are all closed again below, so the document is well formed and its depth is what
  // gets it refused.
  for (int i = 0; i < 100000; ++i) body += "<text:section>";
  body += "<text:p>deep</text:p>";
  for (int i = 0; i < 100000; ++i) body += "</text:section>";
  auto r = convert_bytes(flat_doc("text", body));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find("VELLITH_MAX_XML_DEPTH"), std::string::npos) << display(r.error());
}

TEST(OdfEntry, BodyWithoutKnownChildFallsBackOnItsContent) {
  // The older single-namespace form: pages straight under the body walk as slides.
  const std::string old_ns =
      "xmlns:office=\"http://openoffice.org/2000/office\" xmlns:draw=\"http://openoffice.org/2000/drawing\" "
      "xmlns:text=\"http://openoffice.org/2000/text\"";
  auto slides = convert_ok("<office:document-content " + old_ns +
                               "><office:body><draw:page><draw:text-box><text:p>d</text:p></draw:text-box></draw:page>"
                               "</office:body></office:document-content>",
                           InputFormat::odp);
  ASSERT_TRUE(slides.tree);
  ASSERT_EQ(slides.tree->roots.size(), 1u);
  EXPECT_EQ(std::get<item::Group>(slides.tree->nodes[slides.tree->roots[0]].item).label, "chapter");
  // An office:drawing body (pages one level down) takes the presentation path on the body
  // itself, whose children hold no page.
  auto drawing = convert_ok("<office:document " + kNs +
                                "><office:body><office:drawing><draw:page/></office:drawing></office:body>"
                                "</office:document>",
                            InputFormat::odp);
  // A body without pages still yields a tree, only one with no roots. The document without any
  // body, at the end of this test, yields no tree at all.
  ASSERT_TRUE(drawing.tree);
  EXPECT_TRUE(drawing.tree->roots.empty());
  // The same classes of the old text vocabulary: ordered-list and heading level.
  auto text = convert_ok("<office:document-content " + old_ns +
                             "><office:body><text:h text:level=\"3\">Old</text:h><text:ordered-list><text:list-item>"
                             "<text:p>first</text:p></text:list-item></text:ordered-list></office:body>"
                             "</office:document-content>",
                         InputFormat::odt);
  ASSERT_EQ(text.nodes.size(), 2u);
  // The flat heading sits one level below the source's number, so text:level 3 arrives as 4.
  EXPECT_EQ(text.nodes[0].get<node::Heading>()->level, 4);
  // The list names no style, so its numbering follows from the ordered-list element itself.
  EXPECT_EQ(text.nodes[1].get<node::ListItem>()->marker, "1.");
  auto empty = convert_ok("<office:document " + kNs + "/>", InputFormat::odt);
  // A root without a body is no error: the conversion succeeds with nothing in it.
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_FALSE(empty.tree);
}

}  // namespace
}  // namespace vellith::odf::test
