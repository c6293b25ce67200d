// The USPTO patent reader on grants written here from the format's element tables: reference
// repair, the heading levels, flat text, claims, CALS tables, and broken or hostile input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/corpus.h"
#include "vellith/backend/uspto/uspto.h"
#include "vellith/error.h"
#include "vellith/source.h"

namespace {

using namespace vellith;
using Lines = std::vector<std::string>;

// Wraps the XML in an in-memory source named g.xml with the USPTO format set, and hands back the
// raw outcome so a test can look at a failure as well as at a document.
ReaderOutcome try_convert(std::string_view xml) {
  return uspto::uspto_convert(from_bytes("g.xml", InputFormat::xml_uspto, xml));
}

// For tests that expect success. A failed conversion becomes an exception carrying the displayed
// error, so gtest reports the reader's message instead of the test going on with no document. The
// document is moved out of the outcome.
VellithDocument convert(std::string_view xml) {
  auto d = try_convert(xml);
  if (!d) throw std::runtime_error(display(d.error()));
  return std::move(*d);
}

// "depth label text @level" per text item, "depth table RxC" per table, pre-order.
Lines outline(const VellithDocument& d) {
  Lines out;
  const auto& tree = *d.tree;
  std::vector<std::pair<NodeIndex, int>> stack;
  // Roots, and further down children, are pushed in reverse so that the first one is on top of the
  // stack and lines come out in document order.
  for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) stack.push_back({*it, 0});
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    std::string line = std::to_string(depth) + " ";
    // An item that is neither text, table nor group still gets a line, holding only its depth and
    // a space, so an unexpected kind shows up in a comparison.
    if (auto* t = std::get_if<item::Text>(&tree.nodes[i].item)) {
      line += t->label + " " + t->text;
      if (t->level) line += " @" + std::to_string(*t->level);
    } else if (auto* tb = std::get_if<item::Table>(&tree.nodes[i].item)) {
      // The column count is taken from the first row alone, and a table without rows prints as
      // 0x0.
      line += "table " + std::to_string(tb->table.rows.size()) + "x" +
              std::to_string(tb->table.rows.empty() ? 0 : tb->table.rows[0].size());
    } else if (auto* g = std::get_if<item::Group>(&tree.nodes[i].item)) {
      line += "group " + g->label;
    }
    out.push_back(line);
    for (auto it = tree.nodes[i].children.rbegin(); it != tree.nodes[i].children.rend(); ++it)
      stack.push_back({*it, depth + 1});
  }
  return out;
}

// Lists the document's flat node sequence, the counterpart of the tree that outline() walks. Node
// kinds other than heading, paragraph and table are left out, so an equal result says nothing
// about them.
Lines flat(const VellithDocument& d) {
  Lines out;
  for (const auto& n : d.nodes) {
    if (auto* h = n.get<node::Heading>())
      out.push_back("h" + std::to_string(h->level) + " " + h->text);
    else if (auto* p = n.get<node::Paragraph>())
      out.push_back("p " + p->text);
    else if (n.get<node::Table>())
      out.push_back("table");
  }
  return out;
}

// Puts the fragment directly under the root element, behind a DOCTYPE whose internal subset is
// empty. Named references such as &mdash; are therefore not declared in the input itself.
std::string grant(std::string_view inside) {
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE us-patent-grant SYSTEM \"us-patent-grant-v44-2013-05-16.dtd\" [ ]>\n"
         "<us-patent-grant>" +
         std::string(inside) + "</us-patent-grant>";
}

// --- references before the parse ---

TEST(UsptoReferences, NamedReferencePass) {
  // Known names become UTF-8, while the predefined and numeric references stay for the XML parser.
  // The three bad references in "&foo; &a b; &;" vanish and leave the two spaces between them; an
  // ampersand with no semicolon is kept. The first expected string is split because a hex escape
  // would otherwise take the following b as another digit.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a&mdash;b",
       "a\xE2\x80\x94"
       "b"},
      {"&agr;&OHgr;&sfgr;", "\xCE\xB1\xCE\xA9\xCF\x82"},
      {"&amp;&#945;&lt;&apos;", "&amp;&#945;&lt;&apos;"},
      {"&LT;", "&lt;"},  // a replacement holding markup is written as a reference
      {"x=\"&QUOT;\"", "x=\"&quot;\""},
      {"&foo; &a b; &;", "  "},
      {"& no semicolon", "& no semicolon"},
      {"&nbsp;", "\xC2\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(uspto::resolve_named_references(c.in), c.out) << c.in;
}

TEST(UsptoReferences, TableBlockPass) {
  // Inside a block, &nbsp; and the empty &; are removed and &#160; stays. &amp; goes when it
  // follows another reference but survives alone inside <e>. A block has to begin at a line start
  // and have its end tag, otherwise the text comes back unchanged.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<table x>a&nbsp;b</table>", "<table x>ab</table>"},
      {"<p>\n<table x>&nbsp;&amp;<e>&amp;</e></table>", "<p>\n<table x><e>&amp;</e></table>"},
      {"<p><table x>&nbsp;</table>", "<p><table x>&nbsp;</table>"},  // not at a line start: no block
      {"<table x>&#160;&;&amp;</table>", "<table x>&#160;</table>"},
      {"<table x>&nbsp; no end", "<table x>&nbsp; no end"},
  };
  for (const auto& c : cases) EXPECT_EQ(uspto::repair_table_blocks(c.in), c.out) << c.in;
}

// A bare quote put in place of &QUOT; would end the id attribute early and make the XML malformed.
// Written as &quot; it parses, and the title after it is still read.
TEST(UsptoReferences, QuoteReferenceInAnAttributeStillParses) {
  auto d = convert(grant("<invention-title id=\"&QUOT;\">T&mdash;x</invention-title>"));
  EXPECT_EQ(flat(d), (Lines{"h1 T\xE2\x80\x94x"}));
}

// --- builder, levels, flat text, claims ---

TEST(UsptoLevels, HeadingsNestByTheirSourceLevels) {
  // In the tree a source level n asks for level n+1: A asks for 2 and sits under the title, B asks
  // for 3 and sits under A, and C asks for 2 again, which closes both. E has no attribute and
  // counts as source level 1. F's 5000000 is not open either, so it goes to the root, and in the
  // flat list it reads as h3, like a heading with no attribute.
  auto d =
      convert(grant("<invention-title>T</invention-title><description><heading level=\"1\">A</heading><p>pa</p>"
                    "<heading level=\"2\">B</heading><heading level=\"1\">C</heading><heading level=\"254\">D</heading>"
                    "<heading>E</heading><heading level=\"5000000\">F</heading></description>"));
  // Source level 254 asks for level 255, which is not open: it falls back to the smallest open
  // level (1, at the root), and the next heading of source level 1 nests under it.
  EXPECT_EQ(outline(d), (Lines{"0 title T", "1 section_header A @2", "2 paragraph pa", "2 section_header B @3",
                               "1 section_header C @2", "0 section_header D @1", "1 section_header E @2",
                               "0 section_header F @1"}));
  // Heading node levels: the attribute plus two, saturating at 255; three without it.
  EXPECT_EQ(flat(d), (Lines{"h1 T", "h3 A", "p pa", "h4 B", "h3 C", "h255 D", "h3 E", "h3 F"}));
}

// With no title, level 1 is the only one open, so A asks for 2 and gets 1 at the root. That opens
// level 2, which B then gets, so two headings of equal source level end up nested.
TEST(UsptoLevels, WithoutTitleTheSmallestOpenLevelIsUsed) {
  auto d =
      convert(grant("<description><heading level=\"1\">A</heading><heading level=\"1\">B</heading>"
                    "</description>"));
  EXPECT_EQ(outline(d), (Lines{"0 section_header A @1", "1 section_header B @2"}));
}

// Only a plain run of digits counts, leading zero included. A sign, a leading space, a trailing
// letter, an empty value and 2^63, one more than int64_t holds, fall back to 1.
TEST(UsptoLevels, LevelNumbers) {
  struct Case {
    const char* v;
    int64_t n;
  } cases[] = {{"02", 2}, {"+2", 1}, {" 2", 1}, {"2a", 1}, {"", 1}, {"9223372036854775808", 1}};
  for (const auto& c : cases) {
    detail::XmlAttr a{"", "level", detail::XmlAttrValue(std::string_view(c.v))};
    EXPECT_EQ(uspto::level_number(&a), c.n) << c.v;
  }
  // A heading without the attribute is passed as a null pointer and gives the same default of 1.
  EXPECT_EQ(uspto::level_number(nullptr), 1);
}

TEST(UsptoText, FlatTextMapsScriptsAndItalicsAndLeavesOutNumbers) {
  // Characters with no mapped form stay as they are: in <sub>2O</sub> the 2 becomes U+2082 and the
  // O is kept, and in the italic case the capital X is kept. Italic h is U+210E because Unicode
  // leaves its place in the mathematical italic run unassigned. The contents of number and maths
  // are dropped, and a CRLF gives one space, not two.
  struct Case {
    const char* xml;
    const char* text;
  } cases[] = {
      {"<p>x<sup>2</sup>y</p>", "x\xC2\xB2y"},
      {"<p>H<sub>2O</sub></p>", "H\xE2\x82\x82O"},
      {"<p><ITALIC>aXh</ITALIC></p>", "\xF0\x9D\x91\x8EX\xE2\x84\x8E"},
      {"<p><number>12</number>Water <maths>m</maths>flows.</p>", "Water flows."},
      {"<p>two\r\nwords</p>", "two words"},
      {"<p><sup>(n-1)</sup></p>", "\xE2\x81\xBD\xE2\x81\xBF\xE2\x81\xBB\xC2\xB9\xE2\x81\xBE"},
  };
  for (const auto& c : cases) {
    auto x = detail::parse_xml_document(c.xml);
    // The parse has to succeed before the result is dereferenced; a failure here ends the test
    // instead of reading an empty outcome.
    ASSERT_TRUE(x);
    EXPECT_EQ(uspto::node_text_flat(*x, 0), c.text) << c.xml;
  }
}

// The "7 " stands in claim but outside claim-text, so it is lost. Nested claim-text pieces are
// joined with a single space even where the source has none between them, as after "a part;", and
// inline markup such as b adds its text without a break.
TEST(UsptoText, ClaimTextJoinsSegmentsAndDropsTextOutside) {
  auto x = detail::parse_xml_document(
      "<claim>7 <claim-text>A device comprising:\n<claim-text>a part;</claim-text>and "
      "<b>more</b></claim-text></claim>");
  ASSERT_TRUE(x);
  EXPECT_EQ(uspto::uspto_claim_text(*x, 0), "A device comprising: a part; and more");
}

// --- CALS tables ---

TEST(UsptoTables, ColumnGrid) {
  using Grid = std::optional<std::vector<std::vector<uint64_t>>>;
  // Each inner list holds the column widths of one group, and the result gives each group's column
  // edges on a shared grid. Widths {1, 2} next to {1, 1, 1} both total 3, so the first group gets
  // edges 0, 1, 3 and its second column covers two grid columns. Totals of 2 and 3 give no grid,
  // nor does a negative width, while all-zero widths collapse into a single column.
  struct Case {
    std::vector<std::vector<double>> widths;
    Grid grid;
  } cases[] = {
      {{{1, 1, 1}}, Grid{{{0, 1, 2, 3}}}}, {{{1, 2}, {1, 1, 1}}, Grid{{{0, 1, 3}, {0, 1, 2, 3}}}},
      {{{0, 0, 0}}, Grid{{{0, 1}}}},       {{{1, 1}, {1, 1, 1}}, std::nullopt},
      {{{2, -1}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(uspto::cals_column_grid(c.widths), c.grid);
}

// Builds a one-group table with equal column widths. The rows go straight into tgroup, so a caller
// can pass bare rows or its own thead and tbody.
std::string cals(std::string_view rows, int columns = 3, const char* width = "10pt") {
  std::string t = "<description><tables><table><tgroup>";
  for (int i = 0; i < columns; ++i) t += std::string("<colspec colwidth=\"") + width + "\"/>";
  return grant(t + std::string(rows) + "</tgroup></table></tables></description>");
}

// Finds the first table in the tree's node array, or null. The pointer refers into the document,
// so the document must outlive it.
const TableRecord* item_table(const VellithDocument& d) {
  for (const auto& n : d.tree->nodes)
    if (auto* t = std::get_if<item::Table>(&n.item)) return &t->table;
  return nullptr;
}
// The same lookup in the flat node list, with the same lifetime rule. The two can differ, since a
// table without rows has a tree item but no node.
const TableRecord* node_table(const VellithDocument& d) {
  for (const auto& n : d.nodes)
    if (auto* t = n.get<node::Table>()) return &t->table;
  return nullptr;
}

TEST(UsptoTables, SpansFillersAndAbandonedRows) {
  using Grid = std::vector<std::vector<std::string>>;
  // A spanning entry fills each column it covers, yet the next entry starts one column after the
  // span's start: A over 1 to 2 followed by B gives A, B, blank, while A alone gives A, A, blank.
  // An entry reaching past the last column, or a fourth entry in three columns, abandons the row
  // and blanks what was already placed. With namest 3 and nameend 2 the text x is placed nowhere,
  // but y still lands in column 2. A namest of 0, or rows with no text, leave the table with no
  // rows at all.
  struct Case {
    std::string rows;
    Grid item_rows;
    Grid node_rows;  // empty: no table node
  } cases[] = {
      {"<row><entry>a</entry><entry>b</entry><entry>c</entry></row><row><entry>d</entry><entry>e</entry><entry>f</"
       "entry>"
       "</row>",
       {{"a", "b", "c"}, {"d", "e", "f"}},
       {{"a", "b", "c"}, {"d", "e", "f"}}},
      {"<row><entry namest=\"1\" nameend=\"2\">A</entry><entry>B</entry></row>", {{"A", "B", ""}}, {{"A", "B", ""}}},
      {"<row><entry namest=\"1\" nameend=\"2\">A</entry></row>", {{"A", "A", ""}}, {{"A", "A", ""}}},
      {"<row><entry namest=\"3\">z</entry></row>", {{"", "", "z"}}, {{"", "", "z"}}},
      {"<row><entry>a</entry><entry nameend=\"4\">b</entry></row>", {{"", "", ""}}, {{"", "", ""}}},
      {"<row><entry namest=\"0\">a</entry></row>", {}, {}},
      {"<row><entry>a</entry><entry>b</entry><entry>c</entry><entry>d</entry></row>", {{"", "", ""}}, {{"", "", ""}}},
      {"<row><entry namest=\"3\" nameend=\"2\">x</entry><entry>y</entry></row>", {{"", "y", ""}}, {{"", "y", ""}}},
      {"<row><entry/><entry> </entry></row><row/>", {}, {}},
  };
  for (const auto& c : cases) {
    auto d = convert(cals(c.rows));
    const auto* it = item_table(d);
    // The tree item is required even when the expected rows are empty; only the node may be
    // absent.
    ASSERT_TRUE(it) << c.rows;
    EXPECT_EQ(it->rows, c.item_rows) << c.rows;
    const auto* nt = node_table(d);
    if (c.node_rows.empty()) {
      EXPECT_EQ(nt, nullptr) << c.rows;
    } else {
      ASSERT_TRUE(nt) << c.rows;
      EXPECT_EQ(nt->rows, c.node_rows) << c.rows;
    }
  }
}

TEST(UsptoTables, HeaderRowsFlagsAndRichRuns) {
  auto d =
      convert(cals("<thead><row><entry namest=\"1\" nameend=\"2\">Gas</entry></row></thead>"
                   "<tbody><row><entry>CO<sub>2</sub> emission</entry><entry><b>bold</b></entry><entry>_&lt;"
                   "</entry></row></tbody>"));
  const auto* nt = node_table(d);
  ASSERT_TRUE(nt);
  ASSERT_TRUE(nt->spans);
  // One flag per row: the thead row is marked, the tbody row is not.
  EXPECT_EQ(nt->spans->row_flags, (std::vector<uint8_t>{1, 0}));
  // The Gas entry covers columns 1 and 2, so its second cell is marked as continuing from the
  // left, and the third, which has no entry, is not.
  EXPECT_EQ(nt->spans->continues_left[0], (std::vector<uint8_t>{0, 1, 0}));
  // Table cells keep the sub digit as a plain 2, unlike paragraph text, where it becomes a
  // subscript character. The &lt; arrives decoded.
  EXPECT_EQ(nt->rows[1], (std::vector<std::string>{"CO2 emission", "bold", "_<"}));
  const auto* it = item_table(d);
  ASSERT_TRUE(it && it->explicit_cells);
  EXPECT_TRUE((*it->explicit_cells)[0].column_header);
  EXPECT_TRUE((*it->explicit_cells)[1].column_header);  // the filler of the header row
  Lines o = outline(d);
  // Only the cell with mixed runs gets a group of its own under the table; the cell that is bold
  // throughout does not. The double space in the last line is the separator plus the leading space
  // kept in the run.
  EXPECT_EQ(o, (Lines{"0 table 2x3", "1 group inline", "2 text CO", "2 text 2", "2 text  emission"}));
  for (const auto& n : d.tree->nodes)
    if (auto* t = std::get_if<item::Table>(&n.item)) {
      // The row index counts header rows too, so the first body row is row 1.
      ASSERT_EQ(t->rich_cells.size(), 1u);
      EXPECT_EQ(t->rich_cells[0].row, 1u);
      EXPECT_EQ(t->rich_cells[0].col, 0u);
    }
}

// A table without tgroup stays in the tree as 0x0 but yields no node. A table inside a paragraph
// is emitted before that paragraph, and the text on both sides of it is joined into one paragraph.
TEST(UsptoTables, TablesWithoutGridAndTablesInParagraphs) {
  auto none = convert(grant("<description><table><tr><td>x</td></tr></table></description>"));
  EXPECT_EQ(outline(none), (Lines{"0 table 0x0"}));
  EXPECT_EQ(node_table(none), nullptr);
  auto mixed =
      convert(grant("<description><p>Text <tables><table><tgroup><colspec colwidth=\"1\"/><colspec colwidth=\"1\"/>"
                    "<row><entry>a</entry><entry>b</entry></row></tgroup></table></tables>after</p></description>"));
  EXPECT_EQ(outline(mixed), (Lines{"0 table 1x2", "0 paragraph Text after"}));
  EXPECT_EQ(flat(mixed), (Lines{"table", "p Text after"}));
}

// The commented-out table tag stands at a line start, which is where the repair pass recognises a
// block in the raw text. The real table further down must still arrive with its cell.
TEST(UsptoTables, ATableTagInACommentLeavesTheTablesAlone) {
  auto d =
      convert(grant("<!--\n<table x>\n</table>\n--><description>\n<table frame=\"none\"><tgroup>"
                    "<colspec colwidth=\"1\"/><row><entry>a</entry></row></tgroup></table></description>"));
  const auto* it = item_table(d);
  ASSERT_TRUE(it);
  EXPECT_EQ(it->rows, (std::vector<std::vector<std::string>>{{"a"}}));
}

// The source holds just 600 entries, but 600 rows over 2000 columns would make 1,200,000 cells.
// The size has to be judged from rows times columns, and the error names the setting that limits
// it.
TEST(UsptoTables, HugeTableIsRefusedBeforeItsCellsExist) {
  std::string cols;
  for (int i = 0; i < 2000; ++i) cols += "<colspec colwidth=\"1\"/>";
  std::string rows;
  for (int i = 0; i < 600; ++i) rows += "<row><entry>x</entry></row>";
  auto d = try_convert(grant("<description><table><tgroup>" + cols + rows + "</tgroup></table></description>"));
  ASSERT_FALSE(d);
  EXPECT_NE(display(d.error()).find("(VELLITH_MAX_TABLE_CELLS)"), std::string::npos) << display(d.error());
}

// --- the whole grant ---

const char* kGrant = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE us-patent-grant SYSTEM "us-patent-grant-v44-2013-05-16.dtd" [ ]>
<us-patent-grant lang="EN" country="US">
<us-bibliographic-data-grant><invention-title id="t">Water filter &mdash; compact</invention-title>
</us-bibliographic-data-grant>
<abstract id="abstract"><p id="p-1">A filter &agr; cleans water.</p><p id="p-2">It is <i>small</i>.</p></abstract>
<description id="description">
<heading id="h-1" level="1">BACKGROUND</heading>
<p id="p-3" num="0001">Water needs filtering.</p>
</description>
<claims id="claims">
<claim id="CLM-00001" num="00001">
<claim-text>1. A filter comprising:
<claim-text>a mesh; and</claim-text>
<claim-text>a housing.</claim-text>
</claim-text>
</claim>
<claim id="CLM-00002" num="00002"><claim-text>2. The filter of claim 1.</claim-text></claim>
<claim id="CLM-00003" num="00003"><claim-text> </claim-text></claim>
</claims>
</us-patent-grant>
)";

// The ABSTRACT and CLAIMS headings are not in the source; the reader supplies them. The two
// abstract paragraphs become one item joined by a space, the nested parts of claim 1 become one
// paragraph, and the blank third claim leaves nothing, so claim 2 comes last.
TEST(UsptoGrant, TitleAbstractDescriptionAndClaims) {
  auto d = convert(kGrant);
  EXPECT_EQ(
      outline(d),
      (Lines{"0 title Water filter \xE2\x80\x94 compact", "1 section_header ABSTRACT @2",
             "2 paragraph A filter \xCE\xB1 cleans water. It is small.", "1 section_header BACKGROUND @2",
             "2 paragraph Water needs filtering.", "1 section_header CLAIMS @2",
             "2 paragraph 1. A filter comprising: a mesh; and a housing.", "2 paragraph 2. The filter of claim 1."}));
  EXPECT_EQ(flat(d).front(), "h1 Water filter \xE2\x80\x94 compact");
  EXPECT_EQ(flat(d).back(), "p 2. The filter of claim 1.");
}

// The two views differ here: the tree gets no item at all, while the flat list still holds the
// CLAIMS heading.
TEST(UsptoGrant, OnlyEmptyClaimsKeepTheClaimsHeadingNode) {
  auto d = convert(grant("<claims><claim><claim-text> </claim-text></claim></claims>"));
  EXPECT_TRUE(outline(d).empty());
  EXPECT_EQ(flat(d), (Lines{"h3 CLAIMS"}));
}

// Texts agree with xmlstarlet's reading of the same elements (entities spelled out first: the
// peer has no DTD to read them from).
TEST(UsptoGrant, TextsAgreeWithXmlstarlet) {
  if (vellith::test::shell_output("command -v xmlstarlet").empty()) GTEST_SKIP() << "xmlstarlet is not installed";
  std::string plain = kGrant;
  // Replaces the first occurrence only, which is enough as kGrant uses each reference once. If one
  // were removed from kGrant, find would return npos and replace would throw.
  for (auto [from, to] : {std::pair<std::string, std::string>{"&mdash;", "\xE2\x80\x94"}, {"&agr;", "\xCE\xB1"}})
    plain.replace(plain.find(from), from.size(), to);
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  auto dir = std::filesystem::temp_directory_path() / ("uspto-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "g.xml";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // xmlstarlet opens the file.
  std::ofstream(file) << plain;
  // The expression is placed inside single quotes on the command line, so it must not contain any
  // itself. normalize-space folds line breaks and runs of blanks, and given several nodes it uses
  // the first in document order.
  auto peer = [&](const std::string& xpath) {
    std::string out = vellith::test::shell_output("xmlstarlet sel -t -v 'normalize-space(" + xpath + ")' '" +
                                                  file.string() + "' 2>/dev/null");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  auto d = convert(kGrant);
  std::vector<std::string> ours;
  // Without the section headers the order is title, abstract, description paragraph, claim 1,
  // claim 2, which the indexes below rely on.
  for (const auto& n : d.tree->nodes)
    if (auto* t = std::get_if<item::Text>(&n.item); t && t->label != "section_header") ours.push_back(t->text);
  EXPECT_EQ(ours.at(0), peer("//invention-title"));
  EXPECT_EQ(ours.at(2), peer("//description/p"));
  EXPECT_EQ(ours.at(3), peer("//claim[1]"));
  EXPECT_EQ(ours.at(4), peer("//claim[2]"));
  // The reader merges both abstract paragraphs into one text, so the peer's two answers are joined
  // with a space before comparing.
  EXPECT_EQ(ours.at(1), peer("//abstract/p[1]") + " " + peer("//abstract/p[2]"));
  std::filesystem::remove_all(dir);
}

// --- application publications and PATDOC ---

TEST(UsptoPublication, WalksInDocumentOrder) {
  // Headings here carry lvl rather than level. The abstract's two paragraphs run together as
  // "One.Two." with no space, unlike in a grant, and the paragraph number is dropped along with
  // the blank after it.
  auto d = convert(R"(<patent-application-publication><subdoc-bibliographic-information>
    <title-of-invention>Gadget</title-of-invention></subdoc-bibliographic-information>
    <subdoc-abstract><paragraph>One.</paragraph><paragraph>Two.</paragraph></subdoc-abstract>
    <subdoc-description><heading lvl="1">FIELD</heading><paragraph><number>[0012]</number> A gadget.</paragraph>
    </subdoc-description><subdoc-claims><claim><claim-text>1. A gadget.</claim-text></claim></subdoc-claims>
    </patent-application-publication>)");
  EXPECT_EQ(outline(d), (Lines{"0 title Gadget", "1 section_header ABSTRACT @2", "2 paragraph One.Two.",
                               "1 section_header FIELD @2", "2 paragraph A gadget.", "1 section_header CLAIMS @2",
                               "2 paragraph 1. A gadget."}));
  EXPECT_EQ(flat(d), (Lines{"h1 Gadget", "h3 ABSTRACT", "p One.Two.", "h3 FIELD", "p A gadget.", "h3 CLAIMS",
                            "p 1. A gadget."}));
  // An abstract holding only blanks produces no ABSTRACT heading either, so nothing is left in the
  // flat list.
  auto blank = convert(
      "<patent-application-publication><subdoc-abstract><paragraph> </paragraph></subdoc-abstract>"
      "</patent-application-publication>");
  EXPECT_TRUE(blank.nodes.empty());
}

TEST(UsptoPatdoc, TitleHeadingsAndClaims) {
  // LVL 2 reads as h2 in the flat list, without the two that grant headings add. In the tree
  // DETAILS falls back to level 1 at the root, so the CLAIMS heading after it nests under DETAILS
  // and not under the title. The heading inside SDOCL, the stray text directly in CLM and the
  // empty CLM leave no trace, and the paragraphs of one claim are joined with a space.
  auto d = convert(R"(<PatDoc><SDOBI><B540><STEXT><PDAT>Tool <ITALIC>ab</ITALIC></PDAT></STEXT></B540></SDOBI>
    <SDOAB><BTEXT><PARA><PTEXT><PDAT>Short.</PDAT></PTEXT></PARA></BTEXT></SDOAB>
    <SDODE><H LVL="2"><STEXT><PDAT>DETAILS</PDAT></STEXT></H><PARA><PTEXT><PDAT>Body.</PDAT></PTEXT></PARA></SDODE>
    <SDOCL><H><STEXT><PDAT>skipped</PDAT></STEXT></H><CL><CLM><PARA><PTEXT><PDAT>1. A method</PDAT></PTEXT></PARA>
    <PARA><PTEXT><PDAT>using x</PDAT><SP><PDAT>2</PDAT></SP></PTEXT></PARA>stray</CLM><CLM/></CL></SDOCL></PatDoc>)");
  EXPECT_EQ(outline(d), (Lines{"0 title Tool \xF0\x9D\x91\x8E\xF0\x9D\x91\x8F", "1 section_header ABSTRACT @2",
                               "2 paragraph Short.", "0 section_header DETAILS @1", "1 paragraph Body.",
                               "1 section_header CLAIMS @2", "2 paragraph 1. A method using x\xC2\xB2"}));
  EXPECT_EQ(flat(d), (Lines{"h1 Tool \xF0\x9D\x91\x8E\xF0\x9D\x91\x8F", "h3 ABSTRACT", "p Short.", "h2 DETAILS",
                            "p Body.", "h3 CLAIMS", "p 1. A method using x\xC2\xB2"}));
}

// --- APS full text ---

TEST(UsptoAps, Recognition) {
  // Blank lines before PATN and spaces after it are accepted, as is a CRLF ending. An indented
  // PATN, or one that only begins a longer word, is not.
  struct Case {
    const char* text;
    bool aps;
  } cases[] = {
      {"\n  \nPATN  \nTTL  x", true}, {"  PATN\n", false}, {"PATNX\n", false}, {"", false}, {"PATN\r\nWKU  1", true}};
  for (const auto& c : cases) EXPECT_EQ(uspto::is_aps_patent_text(c.text), c.aps) << c.text;
}

TEST(UsptoAps, FieldsSectionsAndClaims) {
  // Indented lines continue the field above and are joined with a space. A continuation holding
  // only a ##STR12## mark is dropped, but one with other text, like "##STR1## y", is kept whole.
  // An empty PAR gives no paragraph. In the claims NUM starts a new paragraph without adding its
  // number, PA1 extends the current one to "a b", and text before the first NUM stands alone. The
  // last line has one space after TTL, so it is no field and changes neither the title nor claim
  // 2.
  auto d = uspto::uspto_aps_document("a.txt",
                                     "PATN\nWKU  012345\nTTL  Water filter with\n     several stages\n"
                                     "ABST\nPAL  First part.\nPAL  Second part.\n"
                                     "BSUM\nPAC  Background\nPAR  One.\nPAR  \nPAR  Two.\n     ##STR12##\n"
                                     "DETD\nPAC  Detailed description\nPAR  Three ##STR## x\n     ##STR1## y\n"
                                     "CLMS\nPAR  early\nNUM  1.\nPAR  a\nPA1  b\nNUM  2.\nPAR  c\n"
                                     "\nTTL single space\n");
  EXPECT_EQ(outline(d), (Lines{"0 title Water filter with several stages", "1 section_header ABSTRACT @2",
                               "2 paragraph First part. Second part.", "1 section_header Background @2",
                               "2 paragraph One.", "2 paragraph Two.", "1 section_header Detailed description @2",
                               "2 paragraph Three ##STR## x ##STR1## y", "1 section_header CLAIMS @2",
                               "2 paragraph early", "2 paragraph a b", "2 paragraph c"}));
  EXPECT_EQ(flat(d).front(), "h1 Water filter with several stages");
  EXPECT_EQ(flat(d)[1], "h3 ABSTRACT");
}

// The file has an .md name and is converted by the probe program, so this covers the hand-over
// from the Markdown reader, which calling uspto_aps_document directly does not. The "# " before
// Gadget shows that TTL was read as a title.
TEST(UsptoAps, TheMarkdownRouteHandsApsTextOver) {
  auto dir = std::filesystem::temp_directory_path() / ("aps-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "p.md") << "PATN\nTTL  Gadget\nABST\nPAL  Small.\n";
  std::string out = vellith::test::shell_output("'" ZELTO_BINARY_DIR "/tools/vellith_probe/vellith_probe' convert '" +
                                                (dir / "p.md").string() + "' --format md --md /dev/stdout 2>/dev/null");
  EXPECT_NE(out.find("# Gadget"), std::string::npos) << out;
  EXPECT_NE(out.find("Small."), std::string::npos) << out;
  std::filesystem::remove_all(dir);
}

// --- failures ---

TEST(UsptoErrors, MalformedAndHostileInput) {
  // Each entity refers ten times to the one below it, so e10 stands for 10^10 copies of "boom",
  // about 40 GB of text. The conversion has to fail without expanding it.
  std::string bomb = "<!DOCTYPE us-patent-grant [<!ENTITY e0 \"boom\">";
  for (int level = 1; level <= 10; ++level) {
    bomb += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&e" + std::to_string(level - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><us-patent-grant><abstract><p>&e10;</p></abstract></us-patent-grant>";
  // In order: unclosed elements, the nested entities, an entity pointing to a local file, and a
  // bare ampersand. The last has no semicolon after it, so the named reference pass leaves it in
  // place and the parse fails on it.
  const std::string cases[] = {
      "<us-patent-grant><abstract>",
      bomb,
      "<!DOCTYPE g [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><us-patent-grant><abstract><p>&e;</p></abstract>"
      "</us-patent-grant>",
      "<us-patent-grant><p>a & b</p></us-patent-grant>",
  };
  for (const auto& c : cases) {
    auto d = try_convert(c);
    ASSERT_FALSE(d) << c;
    // rfind with position 0 can match only at the start, so this checks the prefix of the message.
    EXPECT_EQ(display(d.error()).rfind("parse error: uspto: ", 0), 0u) << display(d.error());
    // Password files usually begin with "root:", so finding it would mean the external entity had
    // been read and its content had reached the message.
    EXPECT_EQ(display(d.error()).find("root:"), std::string::npos);
  }
}

}  // namespace
