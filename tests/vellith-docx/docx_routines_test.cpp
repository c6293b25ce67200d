// The small routines both Word readers share, each on a snippet of WordprocessingML: texts of
// runs, paragraphs and cells under the revision modes, the collectors, and the paragraph and
// cell tests.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "vellith/backend/docx/anchors.h"
#include "vellith/backend/docx/model.h"
#include "vellith/backend/docx/routines.h"
#include "vellith/detail/xml_tree.h"

namespace {

using namespace vellith;
using namespace vellith::docx;

// Attributes that parse, styles_part and numbering_part splice into a root's opening tag, which is
// why they end with no ">" and why callers put a space in front. A snippet may use the prefixes w,
// m, a, c and r without declaring them; a further prefix has to be added here first.
const char* kWordNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A snippet inside a root element that declares the Word namespaces.
detail::XmlDocument parse(const std::string& inner) {
  auto d = detail::parse_xml_document(std::string("<w:root ") + kWordNs + ">" + inner + "</w:root>");
  // EXPECT rather than ASSERT, because the ASSERT macros return nothing and so do not compile in a
  // function with a return value. After a failure the caller goes on with an empty document.
  EXPECT_TRUE(d.has_value()) << inner;
  return d ? std::move(*d) : detail::XmlDocument{};
}

// The n-th element (0 first) of that local name in document order.
uint32_t nth(const detail::XmlDocument& d, std::string_view local, size_t n = 0) {
  // The order of the conditions matters: n is counted down only once kind and name have matched.
  // With n = 1 the first match compares 1 with 0 and leaves n at 0, and the second match is
  // returned. Prefixes are not compared, so "r" finds both w:r and m:r; keep that in mind when a
  // snippet mixes text and math.
  for (uint32_t i = 0; i < d.nodes.size(); ++i)
    if (d.nodes[i].kind == detail::XmlNodeKind::element && d.nodes[i].local == local && n-- == 0) return i;
  // Records a failure without ending the test; index 0 is returned only because the function must
  // return something.
  ADD_FAILURE() << "no " << local;
  return 0;
}

// The text goes into the XML as it is, so it must not hold "<" or "&". The xml:space attribute
// marks edge blanks as significant, which matters for pieces such as "Area ".
std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// Formula converter handed to text_with_formulas: it joins the text nodes below the element, so a
// formula holding x^2 converts to exactly "x^2". The index subtree_end is one past the last
// descendant, and the loop starts at node + 1 to leave out the element itself.
std::string latex_of(const detail::XmlDocument& d, uint32_t node) {
  std::string out;
  for (uint32_t i = node + 1; i < d.nodes[node].subtree_end; ++i)
    if (d.nodes[i].kind == detail::XmlNodeKind::text) out += d.nodes[i].text;
  return out;
}
// Gives a blank instead of an empty string, so the case that uses it shows that a conversion of
// white space alone counts as no formula.
std::string empty_latex(const detail::XmlDocument&, uint32_t) { return " "; }

TEST(DocxRoutines, ElementAndRunTexts) {
  struct Case {
    std::string run, text;
  };
  // Deleted text is included here, since run_text looks at one run and knows nothing of revision
  // modes; leaving deletions out is the work of paragraph_text. Field instructions and soft
  // hyphens give nothing. A symbol's char is read as a hexadecimal code, so 0041 gives "A", while
  // F061 lies in the private use range and has to be mapped through the Symbol font.
  const std::vector<Case> cases = {
      {"<w:r><w:t>ab</w:t><w:noBreakHyphen/><w:t>cd</w:t></w:r>", "ab-cd"},
      {"<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:ptab/></w:r>", "a\tb\t"},
      {"<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br w:type=\"textWrapping\"/><w:cr/></w:r>", "a\nb\n\n"},
      // Page and column breaks give no text.
      {"<w:r><w:t>a</w:t><w:br w:type=\"page\"/><w:br w:type=\"column\"/><w:t>b</w:t></w:r>", "ab"},
      {"<w:r><w:delText>gone</w:delText></w:r>", "gone"},
      {"<w:r><w:sym w:char=\"0041\"/><w:instrText>PAGE</w:instrText><w:softHyphen/></w:r>", "A"},
      {"<w:r><w:sym w:font=\"Symbol\" w:char=\"F061\"/></w:r>", "\xCE\xB1"},
      {"<w:r/>", ""},
  };
  for (const auto& c : cases) {
    auto d = parse(c.run);
    EXPECT_EQ(run_text(d, nth(d, "r")), c.text) << c.run;
  }
  auto d = parse(run("x") + run("y"));
  // The second run is passed first, so "yx" shows that the order of the list decides and not the
  // order in the document.
  EXPECT_EQ(runs_text(d, {nth(d, "r", 1), nth(d, "r", 0)}), "yx");
  EXPECT_EQ(range_text(d, nth(d, "root")), "xy");
  // The tab at the end is the point: run_text would add "\t" for it, whereas range_text keeps the
  // hyphen and drops the tab.
  auto e = parse("<w:r><w:t>ab</w:t><w:noBreakHyphen/><w:t>cd</w:t><w:tab/></w:r>");
  EXPECT_EQ(range_text(e, nth(e, "r")), "ab-cd");
  auto none = parse("<w:bookmarkStart/>");
  EXPECT_EQ(range_text(none, nth(none, "root")), "");
}

TEST(DocxRoutines, ParagraphTextByNestingAndRevisionMode) {
  // Each container holds its own letter, so an expected string tells exactly which containers were
  // read. Three pieces are in none of the expected strings: "lost", a run directly in an sdt
  // without sdtContent, "deep", in a hyperlink within a hyperlink, and the math text "z".
  const std::string body =
      run("a") + "<w:ins>" + run("b") + "</w:ins><w:del><w:r><w:delText>c</w:delText></w:r></w:del>" + "<w:moveTo>" +
      run("d") + "</w:moveTo><w:moveFrom><w:r><w:delText>e</w:delText></w:r></w:moveFrom>" + "<w:sdt><w:sdtContent>" +
      run("f") + "</w:sdtContent></w:sdt><w:sdt>" + run("lost") + "</w:sdt>" + "<w:smartTag>" + run("g") +
      "</w:smartTag><w:fldSimple>" + run("h") + "</w:fldSimple>" + "<w:hyperlink>" + run("i") + "<w:hyperlink>" +
      run("deep") + "</w:hyperlink></w:hyperlink>" + "<m:oMath><m:r><m:t>z</m:t></m:r></m:oMath>";
  auto d = parse("<w:p>" + body + "</w:p>");
  uint32_t p = nth(d, "p");
  struct Case {
    bool nested;
    uint8_t mode;
    std::string text;
  };
  // With nesting on, mode 0 takes inserted and moved-in text (b, d), mode 1 takes deleted and
  // moved-away text (c, e), and mode 2 takes both in document order. The letters f to i do not
  // depend on the mode. With nesting off, the direct runs of a hyperlink are still read, hence
  // "ai" and not "a".
  const std::vector<Case> cases = {
      {false, 0, "ai"},     {false, 1, "ai"},     {false, 2, "ai"},  // containers skipped whatever the mode
      {true, 0, "abdfghi"}, {true, 1, "acefghi"}, {true, 2, "abcdefghi"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paragraph_text(d, p, c.nested, c.mode), c.text) << c.nested << " " << int(c.mode);

  // The empty paragraph keeps its place as an empty string, so positions in the result match the
  // paragraphs of the cell.
  auto cell = parse("<w:tc><w:p>" + run("one") + "</w:p><w:p/><w:p>" + run("three") + "</w:p></w:tc>");
  EXPECT_EQ(cell_paragraph_texts(cell, nth(cell, "tc"), 0), (std::vector<std::string>{"one", "", "three"}));
}

TEST(DocxRoutines, TextWithFormulasInPlace) {
  const std::string math = "<m:oMath><m:r><m:t>x^2</m:t></m:r></m:oMath>";
  struct Case {
    std::string name, xml, text, expect;
    size_t formulas;
    // Being the last member with a default, it can be left out of a case; only the empty formula
    // names another converter.
    std::string (*latex)(const detail::XmlDocument&, uint32_t) = &latex_of;
  };
  // The caller's text is compared with the runs found in the container before formulas are put in.
  // If they disagree, the text comes back unchanged with no formulas counted. The line feed
  // between cell paragraphs is no disagreement, although the rebuilt text then lacks it.
  const std::vector<Case> cases = {
      {"no math", "<w:p>" + run("plain") + "</w:p>", "plain", "plain", 0},
      {"run then formula", "<w:p>" + run("Area ") + math + "</w:p>", "Area ", "Area <eq>x^2</eq>", 1},
      {"empty formula", "<w:p>" + run("Area ") + math + "</w:p>", "Area ", "Area ", 0, &empty_latex},
      // The caller's text lacks the deleted run the container holds: the text stays as it is.
      {"text disagrees", "<w:p>" + run("kept") + "<w:del>" + run("gone") + "</w:del>" + math + "</w:p>", "kept", "kept",
       0},
      // A cell of two paragraphs: no line feed between the pieces.
      {"cell", "<w:tc><w:p>" + run("first") + "</w:p><w:p>" + run("second ") + math + "</w:p></w:tc>", "first\nsecond ",
       "firstsecond <eq>x^2</eq>", 1},
  };
  for (const auto& c : cases) {
    auto d = parse(c.xml);
    // Node 1 is the snippet's outer p or tc: the root is node 0, and parse puts no white space
    // between the two. A case whose XML began with text or a blank would shift this index.
    TextWithFormulas r = text_with_formulas(d, 1, c.text, c.latex);
    EXPECT_EQ(r.text, c.expect) << c.name;
    EXPECT_EQ(r.formulas.size(), c.formulas) << c.name;
  }
}

TEST(DocxRoutines, Collectors) {
  auto d = parse("<w:p><m:oMathPara><m:oMath><m:r><m:t>a</m:t></m:r></m:oMath><m:oMath/></m:oMathPara></w:p><w:p/>");
  // The count is of oMath elements: the enclosing oMathPara adds nothing, and the empty oMath
  // still counts.
  EXPECT_EQ(collect_math_elements(d, nth(d, "p", 0)).size(), 2u);
  EXPECT_TRUE(collect_math_elements(d, nth(d, "p", 1)).empty());

  // A t under the element's own content control is collected; one whose only content ancestor is
  // the element itself is not, nor is math text.
  auto t = parse(
      "<w:sdtContent><w:r><w:t>outer</w:t></w:r><w:sdt><w:sdtContent><w:r><w:t>inner</w:t></w:r>"
      "<m:oMath><m:r><m:t>m</m:t></m:r></m:oMath></w:sdtContent></w:sdt></w:sdtContent>");
  std::string out;
  tagged_text_runs(t, nth(t, "sdtContent", 0), out);
  EXPECT_EQ(out, "inner");

  // Three drawings, the last of them inside a text box, and only two blips because the chart
  // drawing has none. That difference is what lets the counts below tell the two collectors apart.
  auto g = parse(
      "<w:p><w:r><w:drawing><a:blip r:embed=\"i1\"/></w:drawing></w:r>"
      "<w:r><w:drawing><c:chart r:id=\"c1\"/></w:drawing></w:r>"
      "<w:r><w:pict><w:txbxContent><w:p><w:r><w:drawing><a:blip r:embed=\"i2\"/></w:drawing></w:r></w:p>"
      "</w:txbxContent></w:pict></w:r></w:p>");
  uint32_t p = nth(g, "p");
  std::set<std::string> charts{"c1"};
  EXPECT_EQ(collect_filtered_drawings(g, p, {}).size(), 3u);
  // Only the numbers are checked. Setting the first filter field takes the drawings from three to
  // two, and naming "c1" in the chart set as well takes them to one. The set is passed by pointer,
  // and a null one means no filtering by chart.
  EXPECT_EQ(collect_filtered_drawings(g, p, {true, nullptr}).size(), 2u);
  EXPECT_EQ(collect_filtered_drawings(g, p, {true, &charts}).size(), 1u);
  EXPECT_EQ(collect_filtered_blips(g, p, {}).size(), 2u);
  EXPECT_EQ(collect_filtered_blips(g, p, {true, nullptr}).size(), 1u);
}

TEST(DocxRoutines, ParagraphAndCellTests) {
  auto n = parse("<w:p><w:pPr><w:numPr/></w:pPr></w:p><w:p><w:pPr/><w:pPr><w:numPr/></w:pPr></w:p><w:p/>");
  EXPECT_TRUE(paragraph_numbering_properties(n, nth(n, "p", 0)).has_value());
  EXPECT_FALSE(paragraph_numbering_properties(n, nth(n, "p", 1)).has_value());  // the second pPr is not read
  EXPECT_FALSE(paragraph_numbering_properties(n, nth(n, "p", 2)).has_value());

  struct Cell {
    std::string inner;
    bool rich;
  };
  // Formatting counts by its value and not by its mere presence: bold set to "0" and a baseline
  // vertAlign leave the cell plain. A second paragraph, a picture or a nested table makes it rich
  // even without any formatting.
  const std::vector<Cell> cells = {
      {"<w:tcPr/><w:p>" + run("plain") + "</w:p>", false},
      {"<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>bold</w:t></w:r></w:p>", true},
      {"<w:p><w:r><w:rPr><w:b w:val=\"0\"/><w:vertAlign w:val=\"baseline\"/></w:rPr><w:t>x</w:t></w:r></w:p>", false},
      {"<w:p><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>x</w:t></w:r></w:p>", true},
      {"<w:p>" + run("one") + "</w:p><w:p>" + run("two") + "</w:p>", true},
      {"<w:p><w:r><w:drawing><a:blip/></w:drawing></w:r></w:p>", true},
      {"<w:tbl/><w:p/>", true},
  };
  for (const auto& c : cells) {
    auto d = parse("<w:tc>" + c.inner + "</w:tc>");
    EXPECT_EQ(cell_needs_rich_content(d, nth(d, "tc")), c.rich) << c.inner;
  }

  // Paragraph 0 is the cell's own, paragraph 1 sits in a text box inside it, and paragraph 2
  // follows the cell. The search for a tc therefore has to climb through all ancestors and not
  // stop at the text box.
  auto box = parse("<w:tc><w:p><w:r><w:pict><w:txbxContent><w:p/></w:txbxContent></w:pict></w:r></w:p></w:tc><w:p/>");
  EXPECT_TRUE(inside_table_cell(box, nth(box, "p", 1)));
  EXPECT_FALSE(inside_table_cell(box, nth(box, "p", 2)));

  struct Text {
    std::string text;
    bool alnum;
  };
  // The multi-byte cases show that whole UTF-8 characters are classified. A test on single high
  // bytes would give the last case the same answer as the two before it.
  for (const auto& c : std::vector<Text>{{"---", false},
                                         {"", false},
                                         {"a", true},
                                         {"7", true},
                                         {"\xE5\xAD\x97", true},
                                         {"\xC2\xBD", true},
                                         {"\xE2\x80\xA2 ", false}})
    EXPECT_EQ(has_alphanumeric(c.text), c.alnum) << c.text;

  struct Toggle {
    std::string b;
    bool on;
  };
  // A toggle is on by its presence, and in these cases only "0" and "false" turn it off; an
  // unknown value such as "x" leaves it on. A missing element is off.
  for (const auto& c : std::vector<Toggle>{{"<w:b/>", true},
                                           {"<w:b w:val=\"1\"/>", true},
                                           {"<w:b w:val=\"true\"/>", true},
                                           {"<w:b w:val=\"0\"/>", false},
                                           {"<w:b w:val=\"false\"/>", false},
                                           {"<w:b w:val=\"x\"/>", true},
                                           {"<w:i/>", false}}) {
    auto d = parse("<w:rPr>" + c.b + "</w:rPr>");
    EXPECT_EQ(toggle_property(d, nth(d, "rPr"), "b"), c.on) << c.b;
  }

  // The word is searched for anywhere in the name and without regard to case, so "Subtitle"
  // matches; a blank inside the word breaks the match.
  EXPECT_TRUE(contains_title_word("Subtitle"));
  EXPECT_TRUE(contains_title_word("TITLE"));
  EXPECT_FALSE(contains_title_word("Tit le"));
}

TEST(DocxRoutines, RunsAndTableMeasures) {
  auto d = parse(
      "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:drawing/></w:r><w:r><w:tab/></w:r><w:hyperlink><w:r><w:t>b</w:t></w:r>"
      "</w:hyperlink></w:p>");
  EXPECT_EQ(text_runs_in(d, nth(d, "p")).size(), 2u);

  // Writes a gridSpan only for n above 1, so every span(1) also tests that a cell without the
  // property counts as one column.
  auto span = [](int n) {
    return "<w:tc>" + (n > 1 ? "<w:tcPr><w:gridSpan w:val=\"" + std::to_string(n) + "\"/></w:tcPr>" : std::string()) +
           "<w:p/></w:tc>";
  };
  auto t = parse("<w:tbl><w:tr>" + span(1) + span(2) + "</w:tr><w:tr>" + span(3) + "</w:tr><w:tr>" + span(1) + span(1) +
                 span(1) + span(1) + "</w:tr></w:tbl>");
  // The rows are 1 + 2 = 3, 3 and 4 columns wide. The result is the largest of these and the last
  // argument, so 0 gives 4 and 9 gives 9, and with no rows the argument itself comes back.
  std::vector<uint32_t> rows{nth(t, "tr", 0), nth(t, "tr", 1), nth(t, "tr", 2)};
  EXPECT_EQ(table_column_count(t, rows, 0), 4u);
  EXPECT_EQ(table_column_count(t, rows, 9), 9u);
  EXPECT_EQ(table_column_count(t, {}, 5), 5u);
  auto huge = parse("<w:tr>" + span(1) +
                    "<w:tc><w:tcPr><w:gridSpan w:val=\"99999999999999999999999\"/></w:tcPr></w:tc></w:tr>");
  // A span past 64 bits does not read and counts 1; a sum of readable spans saturates rather
  // than wrapping.
  EXPECT_EQ(table_column_count(huge, {nth(huge, "tr")}, 0), 2u);
  auto wide =
      parse("<w:tr>" + span(1) + "<w:tc><w:tcPr><w:gridSpan w:val=\"18446744073709551615\"/></w:tcPr></w:tc></w:tr>");
  // The row adds 1 to the largest 64-bit value; plain unsigned addition would give 0, and the
  // widest row would count as the narrowest.
  EXPECT_EQ(table_column_count(wide, {nth(wide, "tr")}, 0), UINT64_MAX);
  EXPECT_EQ(max_row_width(wide, {nth(wide, "tr")}, 0), UINT64_MAX);

  // The cell's span for column counts is the first in its subtree; its own is in its "tcPr".
  auto cells = parse(
      "<w:tr><w:trPr><w:gridBefore w:val=\"+1\"/><w:gridAfter w:val=\"x\"/></w:trPr>"
      "<w:tc><w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"3\"/></w:tcPr></w:tc></w:tr></w:tbl></w:tc>"
      "<w:tc><w:tcPr><w:gridSpan w:val=\"0\"/></w:tcPr></w:tc>"
      "<w:tc><w:tcPr><w:gridSpan/></w:tcPr></w:tc></w:tr>");
  // Cell 0 has no tcPr of its own, so its own span is 1 while the nested table supplies 3 for the
  // column count. A span of "0" is kept as 0 by both, and a gridSpan without a value counts as 1.
  struct Span {
    int cell;
    uint64_t grid, own;
  } spans[] = {{0, 3, 1}, {1, 0, 0}, {2, 1, 1}};
  auto row = nth(cells, "tr");
  // Only direct children are listed. The tc of the nested table would otherwise take index 1 and
  // shift the cells that the cases name by position.
  auto tcs = children_named(cells, row, "tc");
  for (const auto& c : spans) {
    EXPECT_EQ(cell_grid_span(cells, tcs[c.cell]), c.grid) << c.cell;
    EXPECT_EQ(cell_own_span(cells, tcs[c.cell]), c.own) << c.cell;
  }
  // A leading plus sign is accepted, and a value that is no number reads as 0.
  EXPECT_EQ(row_property_value(cells, row, "gridBefore"), 1u);
  EXPECT_EQ(row_property_value(cells, row, "gridAfter"), 0u);
  // The width is gridBefore 1, the spans 3 + 0 + 1 and gridAfter 0, in all 5. It uses the first
  // span in each cell's subtree; with the cells' own spans the sum would be 3.
  EXPECT_EQ(max_row_width(cells, {row}, 0), 5u);
}

TEST(DocxRoutines, AnchorSlugCharacters) {
  std::string out;
  // The literal is split after the hexadecimal escapes because such an escape takes in all hex
  // digits that follow, and the next letters, "b" and "e", are hex digits. Of the input, letters
  // are lowered, also outside ASCII, "!" is dropped, and blanks, digits, "-", "." and "_" stay.
  anchor_slug_chars(
      "\xC3\x9C"
      "ber Stra\xC3\x9F"
      "e-1.2_x!",
      out);
  EXPECT_EQ(out,
            "\xC3\xBC"
            "ber stra\xC3\x9F"
            "e-1.2_x");
}

}  // namespace

namespace {

std::string styles_part(const std::string& inner) {
  return std::string("<w:styles ") + kWordNs + ">" + inner + "</w:styles>";
}

TEST(DocxStyleTable, ReadsTheStylePart) {
  // The value becomes part of the style id, so the style for "-1" is looked up as "O-1".
  auto outline = [](const std::string& v) {
    return "<w:style w:type=\"paragraph\" w:styleId=\"O" + v + "\"><w:pPr><w:outlineLvl w:val=\"" + v +
           "\"/></w:pPr></w:style>";
  };
  // The styles form small groups, each with its own ids: outline values, parents that loop, an
  // indent passed to a child, a numbering style as parent, fonts, and default styles. Order counts
  // for the two "Twice" styles and for D1, D0 and D2, where a later entry is meant to replace an
  // earlier one.
  DocxStyleTable t = parse_styles(styles_part(
      outline("0") + outline("255") + outline("256") + outline("-1") + outline("+3") +
      "<w:style w:type=\"paragraph\" w:styleId=\"Self\"><w:basedOn w:val=\"Self\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"A\"><w:basedOn w:val=\"B\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"B\"><w:basedOn w:val=\"A\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Base\"><w:pPr><w:ind w:left=\"720\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Kid\"><w:basedOn w:val=\"Base\"/></w:style>"
      "<w:style w:type=\"numbering\" w:styleId=\"Num\"><w:pPr><w:ind w:left=\"360\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"UnderNum\"><w:basedOn w:val=\"Num\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Mono\"><w:rPr><w:rFonts w:ascii=\"Consolas\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Wide\"><w:rPr><w:rFonts w:ascii=\"\xC3\x84"
      "Bc\"/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"Char\"/>"
      "<w:style w:styleId=\"Untyped\" w:default=\"1\"><w:pPr><w:ind w:left=\"1\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Twice\"><w:name w:val=\"first\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Twice\"><w:name w:val=\"second\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"D1\"><w:pPr><w:ind w:left=\"10\"/></w:pPr>"
      "</w:style>"
      "<w:style w:type=\"paragraph\" w:default=\"0\" w:styleId=\"D0\"><w:pPr><w:ind w:left=\"20\"/></w:pPr>"
      "</w:style>"
      "<w:style w:type=\"paragraph\" w:default=\"on\" w:styleId=\"D2\"><w:pPr><w:ind w:left=\"30\"/></w:pPr>"
      "</w:style>"
      "<w:style w:type=\"paragraph\"><w:name w:val=\"no id\"/></w:style>"));
  struct Outline {
    std::string id;
    std::optional<uint8_t> level;
  };
  // Levels are stored one higher than in the XML, so "0" gives 1 and "+3" gives 4. For "255" the
  // addition would leave the 8-bit range, and the level stays at 255. Values that do not fit 8
  // unsigned bits, "256" and "-1", leave no entry.
  for (const auto& c : std::vector<Outline>{{"O0", 1}, {"O255", 255}, {"O256", {}}, {"O-1", {}}, {"O+3", 4}}) {
    auto it = t.style_outline_levels.find(c.id);
    EXPECT_EQ(it == t.style_outline_levels.end() ? std::nullopt : std::optional<uint8_t>(it->second), c.level) << c.id;
  }
  struct Indent {
    std::string id;
    bool found;
    int64_t value;
  };
  // Looping parents end without an indent instead of hanging. Kid takes 720 from Base, but
  // UnderNum gets nothing from Num, since the indent of a numbering style is neither recorded nor
  // passed on.
  for (const auto& c : std::vector<Indent>{{"Self", false, 0},
                                           {"A", false, 0},
                                           {"Base", true, 720},
                                           {"Kid", true, 720},
                                           {"Num", false, 0},
                                           {"UnderNum", false, 0},
                                           {"Missing", false, 0}}) {
    auto it = t.style_indents.find(c.id);
    // The table may hold an id with an empty optional or not hold it at all. Both are folded into
    // "no indent" here, so the cases do not say which of the two applies.
    std::optional<int64_t> got = it == t.style_indents.end() ? std::nullopt : it->second;
    EXPECT_EQ(got, c.found ? std::optional<int64_t>(c.value) : std::nullopt) << c.id;
  }
  EXPECT_EQ(t.style_fonts.at("Mono"), "consolas");
  EXPECT_EQ(t.style_fonts.at("Wide"),
            "\xC3\x84"
            "bc");                                                                      // only A to Z are lowered
  EXPECT_EQ(t.non_paragraph_styles, (std::unordered_set<std::string>{"Char", "Num"}));  // untyped is neither
  EXPECT_EQ(t.style_names.at("Twice"), "second");  // the later style of one id wins
  EXPECT_EQ(t.style_parents.at("Kid"), "Base");
  // The last default paragraph style gives the empty id its indent; "0" is none, and a style
  // without a type is no paragraph style.
  EXPECT_EQ(t.style_indents.at(""), std::optional<int64_t>(30));
  // XML that does not parse gives an empty table, not an error that the caller has to handle.
  EXPECT_TRUE(parse_styles("<w:styles").style_indents.empty());
}

std::string numbering_part(const std::string& inner) {
  return std::string("<w:numbering ") + kWordNs + ">" + inner + "</w:numbering>";
}

std::string lvl(int ilvl, const std::string& text, int start = 1) {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"" + std::to_string(start) +
         "\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"" + text + "\"/></w:lvl>";
}

TEST(DocxNumberingTable, InstancesOverridesAndStyleLinks) {
  // Numbering styles name a list instance by numId, and parse_numbering needs them to resolve
  // numStyleLink, so this table has to be built first.
  DocxStyleTable styles = parse_styles(styles_part(
      "<w:style w:type=\"numbering\" w:styleId=\"Linked\"><w:pPr><w:numPr><w:numId w:val=\"7\"/></w:numPr></w:pPr>"
      "</w:style>"
      "<w:style w:type=\"numbering\" w:styleId=\"LoopA\"><w:pPr><w:numPr><w:numId w:val=\"21\"/></w:numPr></w:pPr>"
      "</w:style>"
      "<w:style w:type=\"numbering\" w:styleId=\"LoopB\"><w:pPr><w:numPr><w:numId w:val=\"20\"/></w:numPr></w:pPr>"
      "</w:style>"));
  // Instance 4 uses definition 10, which links to style Linked, which names instance 7, whose
  // definition 11 has the levels "(%1)" and "%5". Instances 20 and 21 lead to each other in the
  // same way: 20, definition 12, LoopA, 21, definition 13, LoopB, and back to 20. Instance 30 has
  // a level in its override but no abstractNumId.
  NumberingTable t = parse_numbering(
      numbering_part("<w:abstractNum w:abstractNumId=\"2\">" + lvl(0, "%1.") + lvl(1, "%1.%2.") + "</w:abstractNum>" +
                     "<w:abstractNum w:abstractNumId=\"3\">" + lvl(0, "first") + lvl(0, "second") + "</w:abstractNum>" +
                     "<w:abstractNum w:abstractNumId=\"10\"><w:numStyleLink w:val=\"Linked\"/></w:abstractNum>" +
                     "<w:abstractNum w:abstractNumId=\"11\">" + lvl(0, "(%1)") + lvl(4, "%5") + "</w:abstractNum>" +
                     "<w:abstractNum w:abstractNumId=\"12\"><w:numStyleLink w:val=\"LoopA\"/></w:abstractNum>" +
                     "<w:abstractNum w:abstractNumId=\"13\"><w:numStyleLink w:val=\"LoopB\"/></w:abstractNum>" +
                     "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"2\"/></w:num>"
                     "<w:num w:numId=\"6\"><w:abstractNumId w:val=\"2\"/>"
                     "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"3\"/></w:lvlOverride>"
                     "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"9\"/></w:lvlOverride>"
                     "<w:lvlOverride w:ilvl=\"1\"><w:startOverride w:val=\"40000\"/></w:lvlOverride></w:num>"
                     "<w:num w:numId=\"8\"><w:abstractNumId w:val=\"2\"/>"
                     "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"-1\"/></w:lvlOverride></w:num>"
                     "<w:num w:numId=\"9\"><w:abstractNumId w:val=\"3\"/></w:num>"
                     "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"11\"/></w:num>"
                     "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"10\"/></w:num>"
                     "<w:num w:numId=\"20\"><w:abstractNumId w:val=\"12\"/></w:num>"
                     "<w:num w:numId=\"21\"><w:abstractNumId w:val=\"13\"/></w:num>"
                     "<w:num w:numId=\"30\"><w:lvlOverride w:ilvl=\"0\">" +
                     lvl(0, "orphan") + "</w:lvlOverride></w:num>"),
      styles);
  struct Case {
    std::string num;
    int64_t ilvl;
    // Empty where level() is expected to find nothing; the start is then not compared.
    std::optional<std::string> text;
    int64_t start = 1;
  };
  const std::vector<Case> cases = {
      {"5", 0, "%1."},    {"5", 1, "%1.%2."}, {"5", 2, {}}, {"6", 0, "%1.", 3},  // the first override of a level counts
      {"6", 1, "%1.%2."},                                    // a start override past 32767 is ignored
      {"8", 0, "%1."},                                       // so is a negative one
      {"9", 0, "second"},                                    // a later level of one number replaces an earlier one
      {"4", 0, "(%1)"},   {"4", 4, "%5"},     {"4", 1, {}},  // through the numbering style's list
      {"20", 0, {}},      {"21", 0, {}},                     // links that loop end without a level
      {"30", 0, {}},                                         // no definition to refer to
      {"99", 0, {}},
  };
  for (const auto& c : cases) {
    auto l = t.level(c.num, c.ilvl);
    // ASSERT here, because the lines below read both optionals: a mismatch ends the whole test,
    // and the later cases are not run.
    ASSERT_EQ(l.has_value(), c.text.has_value()) << c.num << "/" << c.ilvl;
    if (!l) continue;
    EXPECT_EQ(l->text, *c.text) << c.num << "/" << c.ilvl;
    EXPECT_EQ(l->start, c.start) << c.num << "/" << c.ilvl;
  }
}

TEST(DocxReadingContext, RefersToTheDriversTablesAndCopiesPerPart) {
  auto style = [](const std::string& id, const std::string& based, const std::string& rpr) {
    return "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\">" +
           (based.empty() ? std::string() : "<w:basedOn w:val=\"" + based + "\"/>") +
           (rpr.empty() ? std::string() : "<w:rPr>" + rpr + "</w:rPr>") + "</w:style>";
  };
  // Plain sets bold to "0" under a bold parent, and Kid reaches Strong only through Plain, so the
  // two together show how an explicit "off" is treated along a chain.
  std::string xml = style("Strong", "", "<w:b/>") + style("Plain", "Strong", "<w:b w:val=\"0\"/>") +
                    style("Kid", "Plain", "") + style("Loop1", "Loop2", "") + style("Loop2", "Loop1", "");
  // A chain of eleven styles whose only bold one is the last.
  for (int k = 0; k < 10; ++k) xml += style("L" + std::to_string(k), "L" + std::to_string(k + 1), "");
  xml += style("L10", "", "<w:b/>");
  DocxStyleTable styles = parse_styles(styles_part(xml));
  NumberingTable numbering = parse_numbering("", styles);
  // The context stores the addresses of these locals, so they must stay alive as long as it and
  // its copies are used.
  HiddenStyleTable hidden;
  PartMaps body, header;
  // Both parts use the same id for different targets, as relationship ids are unique only within
  // one part. Reading from the wrong map would therefore show up as a wrong address, not as a
  // missing entry.
  body.targets["rId1"] = "https://body.example/";
  header.targets["rId1"] = "https://header.example/";
  DrawingTheme theme;
  std::map<std::string, std::string> anchors;
  DocxOptions options;
  options.track_changes = 2;
  options.keep_connector_pictures = true;
  DocxReadingContext c = DocxReadingContext::over(styles, numbering, hidden, body, theme, anchors, options, true);
  // Addresses are compared, not contents: equal contents would also pass if the context had copied
  // the tables.
  EXPECT_EQ(c.style_names, &styles.style_names);
  EXPECT_EQ(c.style_indents, &styles.style_indents);
  EXPECT_EQ(c.numbering, &numbering);
  EXPECT_EQ(c.relationship_targets->at("rId1"), "https://body.example/");
  EXPECT_EQ(c.track_changes, 2);
  EXPECT_TRUE(c.even_and_odd_headers);
  EXPECT_TRUE(c.keep_connector_pictures);
  // Nothing in this test sets the flag, so this checks its default.
  EXPECT_TRUE(c.outline_level_headings);
  // The anchors are built after the context, into the map it refers to.
  anchors["Intro"] = "intro";
  EXPECT_EQ(c.bookmark_anchors->at("Intro"), "intro");

  // A copy for a header changes the three part maps and nothing else, and starts outside tables.
  c.table_depth = 3;
  DocxReadingContext h = c.for_part(header);
  EXPECT_EQ(h.relationship_targets->at("rId1"), "https://header.example/");
  EXPECT_EQ(h.images, &header.images);
  EXPECT_EQ(h.charts, &header.charts);
  EXPECT_EQ(h.table_depth, 0u);
  EXPECT_EQ(h.style_parents, c.style_parents);
  EXPECT_EQ(h.bookmark_anchors, c.bookmark_anchors);
  EXPECT_EQ(h.track_changes, c.track_changes);
  EXPECT_EQ(c.relationship_targets->at("rId1"), "https://body.example/");

  // From L0 the walk takes L0 to L9, ten styles, and never sees the bold L10. From L1 the tenth
  // style is L10, so the answer is bold. An empty or unknown id gives an empty chain.
  struct Case {
    const char* id;
    bool bold;
    size_t chain;
  } cases[] = {
      {"Strong", true, 1}, {"Plain", true, 2},   // recorded as not bold passes to the parent
      {"Kid", true, 3},    {"Loop1", false, 2},  // a loop ends at the repeat
      {"L0", false, 10},                         // the eleventh style is not looked at
      {"L1", true, 10},    {"", false, 0},      {"Unknown", false, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(style_chain_bold(c, k.id), k.bold) << k.id;
    EXPECT_EQ(style_chain(c, k.id).size(), k.chain) << k.id;
  }
}

}  // namespace
