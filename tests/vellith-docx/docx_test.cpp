// The Word reader on small packages: roles, headings, lists, tables, revisions, hidden text,
// symbol fonts, Office math, notes, comments, headers and pictures, item tree and flat list.
#include <gtest/gtest.h>

#include "support.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/docx/model.h"

using namespace vellith;
using dtest::convert;
using dtest::listed;
using dtest::outline;
using dtest::p;
using dtest::Parts;
using dtest::styled;

namespace {

// Each style exercises a different way to a role. The numbered headings carry an outline level,
// which counts from 0, so value 3 belongs to heading 4. MyHead has only its name to go by. Secret
// is a character style whose sole effect is to hide text.
const std::string kStyles =
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
    "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
    "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading4\"><w:name w:val=\"heading 4\"/>"
    "<w:pPr><w:outlineLvl w:val=\"3\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"MyHead\"><w:name w:val=\"Heading 3\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Code\"><w:name w:val=\"Source Code\"/></w:style>"
    "<w:style w:type=\"character\" w:styleId=\"Secret\"><w:name w:val=\"Secret\"/><w:rPr><w:vanish/></w:rPr>"
    "</w:style>";

// Builds one numbering level. Levels count from 0, but the placeholders in the level text count
// from 1, so level 1 shows its own number through "%2". An indent of 0 means the default of 720
// per depth: 720, 1440 and 2160 for levels 0 to 2.
std::string level(int ilvl, const std::string& fmt, const std::string& text, int start = 1, int indent = 0) {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"" + std::to_string(start) +
         "\"/><w:numFmt w:val=\"" + fmt + "\"/><w:lvlText w:val=\"" + text + "\"/><w:pPr><w:ind w:left=\"" +
         std::to_string(indent ? indent : 720 * (ilvl + 1)) + "\"/></w:pPr></w:lvl>";
}

// Lists 1 and 3 share one definition, and list 3 only changes the start of level 0 to 7. List 2
// has bullets. The third level names all three counters, so its marker is built from the levels
// above it as well.
const std::string kNumbering = "<w:abstractNum w:abstractNumId=\"0\">" + level(0, "decimal", "%1.") +
                               level(1, "lowerLetter", "%2)") + level(2, "lowerRoman", "%1.%2.%3") +
                               "</w:abstractNum><w:abstractNum w:abstractNumId=\"1\">" + level(0, "bullet", "-") +
                               level(1, "bullet", "o") + "</w:abstractNum>" +
                               "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
                               "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>"
                               "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\">"
                               "<w:startOverride w:val=\"7\"/></w:lvlOverride></w:num>";

// The text is inserted as raw XML and keeps its outer spaces. Tests count on that when they look
// for texts such as " link" or " and off".
std::string run(const std::string& text, const std::string& rpr = {}) {
  return "<w:r>" + (rpr.empty() ? std::string() : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r>";
}

std::string markdown(const VellithDocument& d) {
  return render_markdown_blocks(d, false, MarkdownExportOptions{}).text;
}

TEST(DocxRoles, TitleHeadingsSectionsAndCode) {
  // Headings nest by level, and every level without a heading of its own is filled by a section
  // group named after that level. A heading 4 directly under a heading 1 therefore gets header-2
  // and header-3 in between. A title fills the outermost place, which is why the first case shows
  // no header-0 group. A blank code paragraph between two others survives as an empty line of the
  // joined item.
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  } cases[] = {
      {"title then heading 1 then text", styled("Title", "Doc") + styled("Heading1", "Intro") + p("Body text."),
       "title Doc\n  section_header:1 Intro\n    text Body text.\n"},
      {"a heading two levels deeper opens the section groups between",
       styled("Heading1", "A") + styled("Heading4", "D") + p("x"),
       "<section header-0>\n  section_header:1 A\n    <section header-2>\n      <section header-3>\n"
       "        section_header:4 D\n          text x\n"},
      {"a style named Heading 3 without an outline level", styled("MyHead", "Three"),
       "<section header-0>\n  <section header-1>\n    <section header-2>\n      section_header:3 Three\n"},
      {"Label:level style ids give their role directly", styled("Heading:2", "Two"),
       "<section header-0>\n  <section header-1>\n    section_header:2 Two\n"},
      {"a blank heading produces nothing", styled("Heading1", "  ") + p("after"), "text after\n"},
      {"code paragraphs with a blank one between join into one code item",
       styled("Code", "a = 1") + styled("Code", "") + styled("Code", "b = 2"), "code a = 1\n\nb = 2\n"},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.styles = kStyles;
    parts.body = c.body;
    // The outline is compared as a whole, so the indentation checks the parent of each item as
    // well as its role.
    EXPECT_EQ(outline(convert(parts)), c.want) << c.what;
  }
}

TEST(DocxRoles, FlatListGivesHeadingsAndParagraphsToMarkdown) {
  Parts parts;
  parts.styles = kStyles;
  parts.body = styled("Title", "Doc") + styled("Heading1", "Intro") + p("Some_text here.");
  auto d = convert(parts);
  std::string md = markdown(d);
  EXPECT_NE(md.find("# Doc"), std::string::npos) << md;
  // The title takes the single "#", so a level 1 heading is written one step deeper.
  EXPECT_NE(md.find("## Intro"), std::string::npos) << md;
  // The underscore has to be escaped, or Markdown could take it as an emphasis mark.
  EXPECT_NE(md.find("Some\\_text here."), std::string::npos) << md;
}

TEST(DocxRuns, FormattingLinksAndSymbols) {
  Parts parts;
  parts.rels = {{"rL", "hyperlink", "HTTPS://Example.org/a", "external"}};
  // The first paragraph puts a bold run, a run with bold switched off and a link among plain runs,
  // which tests where runs merge and where they stay apart. The second starts with a w:sym in the
  // private-use range, F061, whose low byte 61 selects the character of the Symbol font.
  parts.body = "<w:p>" + run("plain ") + run("bold", "<w:b/>") + run(" and ") + run("off", "<w:b w:val=\"0\"/>") +
               "<w:hyperlink r:id=\"rL\">" + run(" link") + "</w:hyperlink></w:p>" +
               "<w:p><w:r><w:sym w:font=\"Symbol\" w:char=\"F061\"/></w:r>" + run(" x") + "</w:p>";
  auto d = convert(parts);
  ASSERT_TRUE(d.tree) << d.name;
  const auto& nodes = d.tree->nodes;
  std::vector<std::string> texts;
  bool bold_seen = false, link_seen = false;
  for (const auto& n : nodes)
    if (const auto* t = std::get_if<item::Text>(&n.item)) {
      texts.push_back(t->text);
      // The formatting is optional, so it is tested before its bold flag is read. If the run had
      // merged with a neighbour, no item would have exactly this text and the flag would stay
      // false.
      if (t->text == "bold") bold_seen = t->formatting && t->formatting->bold;
      // The space in front of "link" belongs to the linked run and must still be there.
      if (t->text == " link") link_seen = t->hyperlink == std::optional<std::string>("https://example.org/a");
    }
  EXPECT_TRUE(bold_seen);
  EXPECT_TRUE(link_seen);
  // "off" has bold switched off, so it merges with the plain runs beside it.
  EXPECT_NE(std::find(texts.begin(), texts.end(), " and off"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "\xCE\xB1 x"), texts.end());  // Symbol 0x61 is alpha
}

TEST(DocxRuns, SymbolFontsInTextAndSymbols) {
  // The font decides how a code is read. Under Symbol, the letter "a" and the private-use
  // character U+F061 both become alpha, whereas under Arial the letter stays "a" and U+F0B7 passes
  // through unchanged. A w:char value is hexadecimal, so 41 with any number of leading zeros is
  // "A". A control code or a signed value adds nothing and leaves the text beside it intact.
  struct Case {
    const char* what;
    std::string runs, want;
  } cases[] = {
      {"a letter in a Symbol run", "<w:r><w:rPr><w:rFonts w:ascii=\"Symbol\"/></w:rPr><w:t>a</w:t></w:r>", "\xCE\xB1"},
      {"its private-use form", "<w:r><w:rPr><w:rFonts w:ascii=\"Symbol\"/></w:rPr><w:t>\xEF\x81\xA1</w:t></w:r>",
       "\xCE\xB1"},
      {"an ordinary font", "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\"/></w:rPr><w:t>a</w:t></w:r>", "a"},
      {"a symbol with leading zeros", "<w:r><w:sym w:font=\"Arial\" w:char=\"0000000041\"/></w:r>", "A"},
      {"a private-use symbol of an ordinary font stays", "<w:r><w:sym w:font=\"Arial\" w:char=\"F0B7\"/></w:r>",
       "\xEF\x82\xB7"},
      {"a control character is no symbol", "<w:r><w:t>x</w:t><w:sym w:font=\"Arial\" w:char=\"0007\"/></w:r>", "x"},
      {"a signed code is no symbol", "<w:r><w:t>x</w:t><w:sym w:font=\"Arial\" w:char=\"-41\"/></w:r>", "x"},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.body = "<w:p>" + c.runs + "</w:p>";
    // Comparing the complete outline also proves that a dropped symbol leaves no empty item
    // behind.
    EXPECT_EQ(outline(convert(parts)), "text " + c.want + "\n") << c.what;
  }
}

TEST(DocxRuns, RevisionsFollowTheSetting) {
  std::string body = "<w:p>" + run("kept ") + "<w:ins w:author=\"A\" w:date=\"2024-01-01T00:00:00Z\">" + run("new") +
                     "</w:ins><w:del w:author=\"B\"><w:r><w:delText>old</w:delText></w:r></w:del></w:p>";
  // Mode 1 brings back the text before the changes and mode 2 keeps both revisions in document
  // order, hence "newold" without a space. The other two values expect the changes to be accepted.
  struct Case {
    uint8_t mode;
    std::string want;
  } cases[] = {{255, "kept new"}, {0, "kept new"}, {1, "kept old"}, {2, "kept newold"}};
  for (const auto& c : cases) {
    Parts parts;
    parts.body = body;
    DocxOptions o;
    o.track_changes = c.mode;
    auto d = convert(parts, o);
    ASSERT_TRUE(d.tree) << d.name;
    // Joining all text items makes the check independent of how the text is split into runs. In
    // mode 2 the pieces are separate items.
    std::string joined;
    for (const auto& n : d.tree->nodes)
      if (const auto* t = std::get_if<item::Text>(&n.item)) joined += t->text;
    EXPECT_EQ(joined, c.want) << int(c.mode);
    // Only mode 2 leaves revisions on the nodes. The deletion is the one by author B and must have
    // kind 1.
    if (c.mode == 2) {
      bool rev = false;
      for (const auto& n : d.tree->nodes)
        if (n.revision && n.revision->author == std::optional<std::string>("B")) rev = n.revision->kind == 1;
      EXPECT_TRUE(rev);
    }
  }
}

TEST(DocxRuns, HiddenTextLeavesTheBody) {
  Parts parts;
  parts.styles = kStyles;
  // Text is hidden in three ways: by the run itself, by a character style, and in a paragraph
  // whose mark and only run are both hidden.
  parts.body = "<w:p>" + run("seen ") + run("gone", "<w:vanish/>") + run("also gone", "<w:rStyle w:val=\"Secret\"/>") +
               run("end") + "</w:p>" + "<w:p><w:pPr><w:rPr><w:vanish/></w:rPr></w:pPr>" +
               run("all hidden", "<w:vanish/>") + "</w:p>";
  auto d = convert(parts);
  std::string o = outline(d);
  // The two visible runs close up to "seen end" in a single item, as if the hidden ones had never
  // stood between them.
  EXPECT_NE(o.find("text seen end"), std::string::npos) << o;
  // One search covers both hidden runs, because "also gone" contains the same word.
  EXPECT_EQ(o.find("gone"), std::string::npos) << o;
}

TEST(DocxLists, NestingMarkersAndContinuation) {
  // Counters outlive the list group. After a text paragraph a new group opens, but its item is
  // still number 2, and after a nested level the outer list goes on with 3. In the third list the
  // override gives 7, and the deepest marker joins all three counters to "7.a.i". The last case
  // nests by indent alone: "inner" is at level 0 of another list, but its 1440 exceeds the 720 of
  // the first.
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  } cases[] = {
      {"two items then a nested level",
       listed("1", 0, "one") + listed("1", 0, "two") + listed("1", 1, "two-a") + listed("1", 0, "three"),
       "<list list>\n  list_item [1.] one\n  list_item [2.] two\n    <list list>\n      list_item [a)] two-a\n"
       "  list_item [3.] three\n"},
      {"a blank paragraph keeps the list going", listed("1", 0, "one") + "<w:p/>" + listed("1", 0, "two"),
       "<list list>\n  list_item [1.] one\n  list_item [2.] two\n"},
      {"a text paragraph ends the list", listed("1", 0, "one") + p("break") + listed("1", 0, "two"),
       "<list list>\n  list_item [1.] one\ntext break\n<list list>\n  list_item [2.] two\n"},
      {"bullets carry no marker text", listed("2", 0, "dot") + listed("2", 1, "sub"),
       "<list list>\n  list_item dot\n    <list list>\n      list_item sub\n"},
      {"a start override and a multi-level marker",
       listed("3", 0, "seven") + listed("3", 1, "x") + listed("3", 2, "deep"),
       "<list list>\n  list_item [7.] seven\n    <list list>\n      list_item [a)] x\n        <list list>\n"
       "          list_item [7.a.i] deep\n"},
      {"numId 0 is no list", listed("0", 0, "plain"), "text plain\n"},
      {"a second list indented further nests under the first",
       listed("1", 0, "outer") +
           p("inner", "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr><w:ind w:left=\"1440\"/>") +
           listed("1", 0, "outer again"),
       "<list list>\n  list_item [1.] outer\n    <list list>\n      list_item inner\n  list_item [2.] outer again\n"},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.numbering = kNumbering;
    parts.body = c.body;
    // Every case converts a package of its own, so no counter carries over from the case before.
    EXPECT_EQ(outline(convert(parts)), c.want) << c.what;
  }
}

TEST(DocxLists, WordedNumbersOfAnUpperLevelStayInTheText) {
  Parts parts;
  // Both styles have plain names and no numbering. They exist so that the same numbered level can
  // be tried with an ordinary style and with a list style.
  parts.styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"Clause\"><w:name w:val=\"Clause\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/></w:style>";
  // Level 1 mixes a word with the number of the level above it, "Article %1.%2". Level 2 shows
  // only its own letter, so it has neither a word nor an upper number.
  parts.numbering = "<w:abstractNum w:abstractNumId=\"0\">" + level(0, "decimal", "%1.") +
                    level(1, "decimal", "Article %1.%2") + level(2, "lowerLetter", "%3)") +
                    "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
  // Unlike the listed() cases, the paragraphs here need a style and a numbering together, so the
  // properties are written out by hand.
  auto numbered = [](const std::string& style, int ilvl, const std::string& text) {
    return p(text, "<w:pStyle w:val=\"" + style + "\"/><w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) +
                       "\"/><w:numId w:val=\"1\"/></w:numPr>");
  };
  // No paragraph stands at level 0, yet the markers expect its number to be 1, which makes the
  // first clause "Article 1.1". The list paragraph uses the same level as the two clauses before
  // it, and the last paragraph opens level 2 with "a)".
  parts.body = numbered("Clause", 1, "First") + numbered("Clause", 1, "Second") +
               numbered("ListParagraph", 1, "As a list") + numbered("Clause", 2, "Own level only");
  std::string o = outline(convert(parts));
  // The number becomes part of the paragraph's text and the item is a text, not a list item.
  EXPECT_NE(o.find("text Article 1.1 First\n"), std::string::npos) << o;
  EXPECT_NE(o.find("text Article 1.2 Second\n"), std::string::npos) << o;
  // A list style keeps the list item and its marker; a level text without words stays a marker.
  EXPECT_NE(o.find("list_item [Article 1."), std::string::npos) << o;
  // Checked apart from the start of the marker, so the test does not fix the last number of this
  // item.
  EXPECT_NE(o.find("] As a list"), std::string::npos) << o;
  EXPECT_NE(o.find("list_item [a)] Own level only"), std::string::npos) << o;
}

TEST(DocxLists, FlatListItemsCarryLevelAndMarker) {
  Parts parts;
  parts.numbering = kNumbering;
  parts.body = listed("1", 0, "one") + listed("1", 1, "sub");
  auto d = convert(parts);
  std::vector<std::pair<std::string, int>> got;
  // Each pair takes the marker if the item has one and otherwise the text. The first item
  // therefore gives "1.", and the second, which has no marker of its own, gives its text with the
  // letter in front.
  for (const auto& n : d.nodes)
    if (const auto* li = n.get<node::ListItem>()) got.emplace_back(li->marker.value_or(li->text), li->level);
  // A marker that is not a plain number goes in front of the item's text.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"1.", 0}, {"a) sub", 1}}));
}

// One table cell with a single paragraph. The cell properties, such as a span or a merge, must
// come before the content and are left out when empty.
std::string cell(const std::string& text, const std::string& tcpr = {}) {
  return "<w:tc>" + (tcpr.empty() ? std::string() : "<w:tcPr>" + tcpr + "</w:tcPr>") + p(text) + "</w:tc>";
}

TEST(DocxTables, SpansMergesAndGridOffsets) {
  // A spanned or merged area repeats its text in each grid position, so "wide" over two columns
  // gives {"wide", "wide"} and the empty cell below "tall" reads "tall". Columns skipped by
  // gridBefore are empty strings. Unusable numbers fall back: a negative or overflowing span
  // counts as 1 and an overflowing gridBefore as 0. A span of 0 is different, for it removes the
  // cell together with its text.
  struct Case {
    const char* what;
    std::string rows;
    std::vector<std::vector<std::string>> grid;
  } cases[] = {
      {"plain 2x2",
       "<w:tr>" + cell("a") + cell("b") + "</w:tr><w:tr>" + cell("c") + cell("d") + "</w:tr>",
       {{"a", "b"}, {"c", "d"}}},
      {"a horizontal span repeats its text",
       "<w:tr>" + cell("wide", "<w:gridSpan w:val=\"2\"/>") + "</w:tr><w:tr>" + cell("c") + cell("d") + "</w:tr>",
       {{"wide", "wide"}, {"c", "d"}}},
      {"a vertical merge without val continues the cell above",
       "<w:tr>" + cell("tall", "<w:vMerge w:val=\"restart\"/>") + cell("b") + "</w:tr><w:tr>" +
           cell("", "<w:vMerge/>") + cell("d") + "</w:tr>",
       {{"tall", "b"}, {"tall", "d"}}},
      {"gridBefore moves the first cell",
       "<w:tr><w:trPr><w:gridBefore w:val=\"1\"/></w:trPr>" + cell("x") + "</w:tr><w:tr>" + cell("a") + cell("b") +
           "</w:tr>",
       {{"", "x"}, {"a", "b"}}},
      {"each formula of a math paragraph between its own dollar signs",
       "<w:tr><w:tc><w:p><m:oMathPara><m:oMath><m:r><m:t>a</m:t></m:r></m:oMath><m:oMath><m:r><m:t>b</m:t></m:r>"
       "</m:oMath></m:oMathPara></w:p></w:tc>" +
           cell("x") + "</w:tr>",
       {{"$a$$b$", "x"}}},
      {"a span of 0 takes no column",
       "<w:tr>" + cell("zero", "<w:gridSpan w:val=\"0\"/>") + cell("a") + cell("b") + "</w:tr>",
       {{"a", "b"}}},
      {"a span past 64 bits reads as 1",
       "<w:tr>" + cell("x", "<w:gridSpan w:val=\"99999999999999999999\"/>") + cell("y") + "</w:tr>",
       {{"x", "y"}}},
      {"a signed span: \"+\" is allowed, \"-\" reads as 1",
       "<w:tr>" + cell("plus", "<w:gridSpan w:val=\"+2\"/>") + cell("minus", "<w:gridSpan w:val=\"-2\"/>") + "</w:tr>",
       {{"plus", "plus", "minus"}}},
      {"gridBefore past 64 bits reads as 0",
       "<w:tr><w:trPr><w:gridBefore w:val=\"99999999999999999999\"/></w:trPr>" + cell("x") + cell("y") + "</w:tr>",
       {{"x", "y"}}},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.body = "<w:tbl>" + c.rows + "</w:tbl>";
    auto d = convert(parts);
    ASSERT_TRUE(d.tree) << d.name;
    // Found by type and not by position. Each body holds one table, so keeping the last match is
    // enough.
    const item::Table* t = nullptr;
    for (const auto& n : d.tree->nodes)
      if (const auto* x = std::get_if<item::Table>(&n.item)) t = x;
    ASSERT_NE(t, nullptr) << c.what;
    // The same grid is expected from the item tree here and from the flat list below, so the two
    // ways of reading a table cannot drift apart unnoticed.
    EXPECT_EQ(t->table.rows, c.grid) << c.what;
    const node::Table* ft = nullptr;
    for (const auto& n : d.nodes)
      if (const auto* x = n.get<node::Table>()) ft = x;
    ASSERT_NE(ft, nullptr) << c.what;
    EXPECT_EQ(ft->table.rows, c.grid) << c.what;
  }
}

// A span inside a nested table widens the outer table on both paths; the item tree places the
// outer cell by its own span only, the flat grid by the first span in the cell.
TEST(DocxTables, ASpanInANestedTableWidensTheGridButIsNotTheCellsOwn) {
  Parts parts;
  // The nested table is three columns wide: one cell spanning 3, then a row of three single cells.
  // Its first cell holds the span that reaches into the outer table.
  std::string nested = "<w:tbl><w:tr>" + cell("n1", "<w:gridSpan w:val=\"3\"/>") + "</w:tr><w:tr>" + cell("n2") +
                       cell("n3") + cell("n4") + "</w:tr></w:tbl>";
  // The outer table has two cells in each row, and none of them has a span of its own. The
  // paragraph after the nested table is there because a cell has to end with one.
  parts.body = "<w:tbl><w:tr><w:tc>" + nested + p("") + "</w:tc>" + cell("b") + "</w:tr><w:tr>" + cell("c") +
               cell("d") + "</w:tr></w:tbl>";
  auto d = convert(parts);
  ASSERT_TRUE(d.tree);
  const item::Table* t = nullptr;
  for (const auto& n : d.tree->nodes)
    if (const auto* x = std::get_if<item::Table>(&n.item)) {
      t = x;
      break;  // the outer table comes first
    }
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->table.rows.size(), 2u);
  // The inner span of 3 plus the cell "b" makes four columns, although the outer row has only two
  // cells.
  EXPECT_EQ(t->table.rows[0].size(), 4u);
  std::vector<std::pair<uint64_t, uint64_t>> placed;  // (start column, span) of the first row
  // The explicit cells are optional, so they are asserted before the loop reads them.
  ASSERT_TRUE(t->table.explicit_cells);
  for (const auto& c : *t->table.explicit_cells)
    if (c.start_row == 0) placed.emplace_back(c.start_col, c.col_span);
  // In the tree "b" starts at column 1, directly after a first cell of width 1, even though the
  // row is four columns wide.
  EXPECT_EQ(placed, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {1, 1}}));
  // A row with fewer cells than the grid has columns is filled up with empty strings.
  EXPECT_EQ(t->table.rows[1], (std::vector<std::string>{"c", "d", "", ""}));

  const node::Table* ft = nullptr;
  for (const auto& n : d.nodes)
    if (const auto* x = n.get<node::Table>()) {
      ft = x;
      // Only the first table counts here as well, so a later one cannot replace it.
      break;
    }
  ASSERT_NE(ft, nullptr);
  ASSERT_EQ(ft->table.rows.size(), 2u);
  ASSERT_EQ(ft->table.rows[0].size(), 4u);
  // The flat grid lets the first cell take columns 0 to 2, which moves "b" to column 3. This is
  // where it differs from the tree.
  EXPECT_EQ(ft->table.rows[0][3], "b");
  EXPECT_EQ(ft->table.rows[1], (std::vector<std::string>{"c", "d", "", ""}));
}

TEST(DocxTables, RichCellsKeepTheirItemsAndOneCellTablesDissolve) {
  Parts parts;
  // The first table has a cell with two paragraphs next to a plain one. The second has a single
  // cell, so it is expected to vanish and leave its text in the body.
  parts.body = "<w:tbl><w:tr><w:tc>" + p("first") + p("second") + "</w:tc>" + cell("b") + "</w:tr></w:tbl>" +
               "<w:tbl><w:tr>" + cell("alone") + "</w:tr></w:tbl>";
  auto d = convert(parts);
  // The group of the rich cell hangs below the table and holds its paragraphs as items. "alone"
  // stands at the top level with no table around it.
  EXPECT_EQ(outline(d),
            "table 1x2\n  <unspecified rich_cell_group_1_0_0>\n    text first\n    text second\ntext alone\n");
  const item::Table* t = std::get_if<item::Table>(&d.tree->nodes[d.tree->roots[0]].item);
  ASSERT_NE(t, nullptr);
  // Even a rich cell has a plain text in the grid, with its paragraphs joined by a line break.
  EXPECT_EQ(t->table.rows[0][0], "first\nsecond");
  ASSERT_EQ(t->rich_cells.size(), 1u);
}

// Which cells keep their content as items of their own: a table row per rule, the cell beside
// a plain one.
TEST(DocxTables, RichCellsByWhatPlainTextWouldLose) {
  // Hides the run() of the surrounding namespace. This one always writes a w:rPr and does not
  // preserve outer spaces, which no case here needs.
  auto run = [](const std::string& text, const std::string& rpr) {
    return "<w:r><w:rPr>" + rpr + "</w:rPr><w:t>" + text + "</w:t></w:r>";
  };
  // A cell is rich when its plain text would lose something: formatting on a run, a second
  // paragraph, a code role or a text box. What has no visible effect does not count, such as bold
  // switched off or a code paragraph without text. No styles are supplied, so the code cases are
  // recognised by the style id "Code" alone.
  struct Case {
    const char* what;
    std::string cell;
    bool rich;
  } cases[] = {
      {"one plain paragraph", "<w:tc>" + p("a") + "</w:tc>", false},
      {"a second paragraph, even an empty one", "<w:tc>" + p("a") + "<w:p/></w:tc>", true},
      {"a bold run", "<w:tc><w:p>" + run("a", "<w:b/>") + "</w:p></w:tc>", true},
      {"a bold run switched off", "<w:tc><w:p>" + run("a", "<w:b w:val=\"0\"/>") + "</w:p></w:tc>", false},
      {"a bold paragraph mark only counts for the runs, not the cell",
       "<w:tc><w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p></w:tc>", false},
      {"a link with plain text",
       "<w:tc><w:p><w:hyperlink w:anchor=\"x\"><w:r><w:t>a</w:t></w:r></w:hyperlink></w:p></w:tc>", false},
      {"a superscript", "<w:tc><w:p>" + run("2", "<w:vertAlign w:val=\"superscript\"/>") + "</w:p></w:tc>", true},
      {"a code paragraph", "<w:tc>" + p("x = 1", "<w:pStyle w:val=\"Code\"/>") + "</w:tc>", true},
      {"an empty code paragraph", "<w:tc><w:p><w:pPr><w:pStyle w:val=\"Code\"/></w:pPr></w:p></w:tc>", false},
      {"a text box",
       "<w:tc><w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + p("boxed") +
           "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p></w:tc>",
       true},
  };
  for (const auto& c : cases) {
    Parts parts;
    // The plain neighbour keeps the table at two cells. A table of one cell would dissolve and
    // there would be no table to inspect.
    parts.body = "<w:tbl><w:tr>" + c.cell + cell("plain") + "</w:tr></w:tbl>";
    auto d = convert(parts);
    ASSERT_TRUE(d.tree) << c.what;
    const item::Table* t = nullptr;
    for (const auto& n : d.tree->nodes)
      if (const auto* x = std::get_if<item::Table>(&n.item)) {
        // Stops at the first table, the one whose cells are being tested.
        t = x;
        break;
      }
    ASSERT_NE(t, nullptr) << c.what;
    // The neighbour is never rich, so the count is 1 or 0 depending on the tested cell only.
    EXPECT_EQ(t->rich_cells.size(), c.rich ? 1u : 0u) << c.what;
  }
  // A rich cell's group is named by the tables made so far, its start column and its row.
  Parts parts;
  // "wide" covers columns 0 and 1, so the rich cell starts at column 2 of row 0. As the first
  // table of the document, it gives the name rich_cell_group_1_2_0.
  parts.body = "<w:tbl><w:tr>" + cell("wide", "<w:gridSpan w:val=\"2\"/>") + "<w:tc>" + p("a") + p("b") +
               "</w:tc></w:tr></w:tbl>";
  EXPECT_EQ(outline(convert(parts)), "table 1x3\n  <unspecified rich_cell_group_1_2_0>\n    text a\n    text b\n");
}

TEST(DocxMath, OfficeMathBecomesLatex) {
  // Each pair gives the inside of one m:oMath and its LaTeX. A base is written without braces, so
  // "ab" with a subscript becomes "ab_{i}", while scripts are always braced. Delimiters without
  // properties default to parentheses with "|" between their parts. A function puts its argument
  // in parentheses, as in "\sin(x)", but without a name the argument stands bare.
  struct Case {
    std::string omml, want;
  } cases[] = {
      {"<m:f><m:num><m:r><m:t>a</m:t></m:r></m:num><m:den><m:r><m:t>b</m:t></m:r></m:den></m:f>", "\\frac{a}{b}"},
      {"<m:sSup><m:e><m:r><m:t>x</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup></m:sSup>", "x^{2}"},
      {"<m:sSub><m:e><m:r><m:t>ab</m:t></m:r></m:e><m:sub><m:r><m:t>i</m:t></m:r></m:sub></m:sSub>", "ab_{i}"},
      {"<m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><m:t>det</m:t></m:r><m:r><m:rPr><m:sty m:val=\"b\"/></m:rPr>"
       "<m:t>K</m:t></m:r>",
       "det\\mathbf{K}"},
      {"<m:r><m:rPr><m:nor/></m:rPr><m:t> if x</m:t></m:r>", "\\text{ if x}"},
      {"<m:rad><m:radPr><m:degHide m:val=\"1\"/></m:radPr><m:deg/><m:e><m:r><m:t>y</m:t></m:r></m:e></m:rad>",
       "\\sqrt{y}"},
      {"<m:nary><m:naryPr><m:chr m:val=\"\xE2\x88\x91\"/></m:naryPr><m:sub><m:r><m:t>i</m:t></m:r></m:sub><m:sup>"
       "<m:r><m:t>n</m:t></m:r></m:sup><m:e><m:r><m:t>i</m:t></m:r></m:e></m:nary>",
       "\\sum_{i}^{n}i"},
      {"<m:d><m:e><m:r><m:t>a</m:t></m:r></m:e><m:e><m:r><m:t>b</m:t></m:r></m:e></m:d>", "\\left(a|b\\right)"},
      {"<m:r><m:t>\xCE\xB1+\xCE\xB2</m:t></m:r>", "\\alpha + \\beta"},
      {"<m:func><m:fName><m:r><m:t>sin</m:t></m:r></m:fName><m:e><m:r><m:t>x</m:t></m:r></m:e></m:func>", "\\sin(x)"},
      // A recognised script chooses the alphabet, ahead of the style.
      {"<m:r><m:rPr><m:scr m:val=\"script\"/><m:sty m:val=\"b\"/></m:rPr><m:t>A</m:t></m:r>", "\\mathcal{A}"},
      {"<m:r><m:rPr><m:scr m:val=\"double-struck\"/></m:rPr><m:t>R</m:t></m:r>", "\\mathbb{R}"},
      {"<m:r><m:rPr><m:scr m:val=\"fraktur\"/></m:rPr><m:t>g</m:t></m:r>", "\\mathfrak{g}"},
      {"<m:r><m:rPr><m:scr m:val=\"roman\"/></m:rPr><m:t>x</m:t></m:r>", "x"},
      // Characters by the symbol table, with the spaces of their rows halved once: primes,
      // epsilon, set minus, tensor product, styled letters.
      {"<m:r><m:t>L\xE2\x80\xB3</m:t></m:r>", "L ''"},
      {"<m:r><m:t>\xCE\xB5\xE2\x88\x96\xE2\x8A\x97</m:t></m:r>", "\\varepsilon  \\smallsetminus  \\otimes"},
      {"<m:r><m:t>\xF0\x9D\x90\x80\xF0\x9D\x94\xB8</m:t></m:r>", "\\mathbf{A}  \\mathbb{A}"},
      // A framed formula is boxed, a phantom is not read; the narrow spaces keep their widths.
      {"<m:borderBox><m:e><m:r><m:t>x</m:t></m:r></m:e></m:borderBox>", "\\boxed{x}"},
      // Pre-scripts keep their base; a function without a name part keeps its argument.
      {"<m:sPre><m:sub><m:r><m:t>i</m:t></m:r></m:sub><m:sup/><m:e><m:r><m:t>x</m:t></m:r></m:e></m:sPre>",
       "{}_{i}^{}x"},
      {"<m:func><m:e><m:r><m:t>x</m:t></m:r></m:e></m:func>", "x"},
      {"<m:phant><m:e><m:r><m:t>=</m:t></m:r></m:e></m:phant><m:r><m:t>y</m:t></m:r>", "y"},
      {"<m:r><m:t>a\xE2\x80\x85"
       "b\xE2\x80\x86"
       "c\xE2\x80\x84"
       "d</m:t></m:r>",
       "a \\hspace{0.25em} b \\hspace{0.167em} c \\hspace{0.33em} d"},
  };
  for (const auto& c : cases) {
    Parts parts;
    // Every formula is converted twice, alone in a paragraph and after some text. The first must
    // give a formula item of its own and the second an inline group of text and formula, with the
    // same LaTeX in both.
    parts.body = "<w:p><m:oMath>" + c.omml + "</m:oMath></w:p>" + "<w:p>" + run("with ") + "<m:oMath>" + c.omml +
                 "</m:oMath></w:p>";
    auto d = convert(parts);
    // A formula of no LaTeX adds no formula item.
    if (c.want.empty())
      EXPECT_EQ(outline(d), "text \ntext with\n") << c.omml;
    else
      EXPECT_EQ(outline(d), "formula " + c.want + "\n<inline group>\n  text with \n  formula " + c.want + "\n")
          << c.want;
  }
}

// A math paragraph holds several formulas: each is one formula of its own, inside a paragraph
// and as a block of the body (an empty one adds nothing), in the item tree and in the flat list.
TEST(DocxMath, EachFormulaOfAMathParagraphStandsAlone) {
  // An empty formula stands between the two real ones. It must add no item and must not break the
  // sequence.
  const std::string para =
      "<m:oMathPara><m:oMath><m:r><m:t>a</m:t></m:r></m:oMath><m:oMath/>"
      "<m:oMath><m:r><m:t>b</m:t></m:r></m:oMath></m:oMathPara>";
  // The flat text depends on the surroundings. Alone in a paragraph the formulas become display
  // blocks, "$$a$$" and "$$b$$", with a blank line between; after text they stay inline, "$a$$b$".
  struct Case {
    const char* what;
    std::string body, tree, flat;
  } cases[] = {
      {"inside a paragraph", "<w:p>" + para + "</w:p>", "formula a\nformula b\n", "$$a$$\n\n$$b$$"},
      {"inside a paragraph after text", "<w:p>" + run("so ") + para + "</w:p>",
       "<inline group>\n  text so \n  formula a\n  formula b\n", "so $a$$b$"},
      // The flat blocks read formulas inside paragraphs only.
      {"as a block of the body", para + p("end"), "formula a\nformula b\ntext end\n", "end"},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.body = c.body;
    auto d = convert(parts);
    EXPECT_EQ(outline(d), c.tree) << c.what;
    std::string md = markdown(d);
    // Only a part of the Markdown is searched for, since the expected string leaves out whatever
    // else the export writes around it.
    EXPECT_NE(md.find(c.flat), std::string::npos) << c.what << "\n" << md;
  }
}

TEST(DocxNotes, FootnotesCommentsAndXmlComments) {
  Parts parts;
  // The separator is an entry of the footnotes part but not a note, so the expected outline has no
  // trace of it. Only the entry with id 1 is a real note.
  parts.footnotes =
      "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"1\">" +
      p("The note.") + "</w:footnote>";
  // Comment 0 has two paragraphs, which are joined by a line break under one heading. Comment 1
  // has no author, no time and no range in the body.
  parts.comments = "<w:comment w:id=\"0\" w:author=\"Ann\" w:initials=\"AB\" w:date=\"2024-05-01T10:20:30Z\">" +
                   p("Looks") + p("fine") + "</w:comment><w:comment w:id=\"1\">" + p("lonely") + "</w:comment>";
  // The range of comment 0 opens in the first paragraph and closes in the second. The footnote
  // reference sits between two runs of the first paragraph, and an XML comment stands ahead of
  // everything.
  parts.body = "<!-- reviewer note --><w:p><w:commentRangeStart w:id=\"0\"/>" + run("Text") +
               "<w:r><w:footnoteReference w:id=\"1\"/></w:r>" + run(" more") + "</w:p><w:p>" + run("Second") +
               "<w:commentRangeEnd w:id=\"0\"/></w:p>";
  auto d = convert(parts);
  ASSERT_TRUE(d.tree) << d.name;
  // The notes follow the body in a fixed order: the comment sections, the XML comment, the
  // footnote. The missing author drops out of the heading of comment 1, but the empty time stays
  // as "[time: ]". The reference itself leaves no mark, so "Text" and " more" join.
  EXPECT_EQ(outline(d),
            "text Text more\ntext Second\n<comment_section comment-0> {notes}\n"
            "  text [author: Ann (AB), time: 2024-05-01T10:20:30.000+00:00]: Looks\nfine {notes}\n"
            "<comment_section comment-1> {notes}\n  text [time: ]: lonely {notes}\ntext reviewer note {notes}\n"
            "text The note. {notes}\n");
  const auto& n = d.tree->nodes;
  // Both paragraphs of the range carry the comment; the note is linked at its reference.
  NodeIndex first = d.tree->roots[0], second = d.tree->roots[1];
  EXPECT_EQ(n[first].comments.size(), 1u);
  EXPECT_EQ(n[second].comments.size(), 1u);
  ASSERT_EQ(n[first].notes.size(), 1u);
  EXPECT_EQ(n[first].notes[0].text, "The note.");
  // The reference stands directly after the four characters of "Text".
  EXPECT_EQ(n[first].notes[0].value, 4u);
  // The footnote body comes last among the roots, as the outline above shows.
  EXPECT_TRUE(n[d.tree->roots.back()].note_body);
  // The flat list wraps the commented blocks and ends with the comment groups.
  ASSERT_GE(d.nodes.size(), 2u);
  EXPECT_NE(d.nodes[0].get<node::Commented>(), nullptr);
  bool group = false;
  // Comment 1 is attached to no text at all, so this shows that a comment without a range still
  // gets its group in the flat list.
  for (const auto& x : d.nodes)
    if (const auto* g = x.get<node::Group>(); g && g->name == std::optional<std::string>("comment-1")) group = true;
  EXPECT_TRUE(group);
}

TEST(DocxNotes, CommentTimes) {
  // A time without a fraction gets ".000", while an existing fraction is kept as written, so ".5"
  // is not padded. "Z" turns into "+00:00" and any other offset stays. A date without a time, or
  // an empty string, comes back unchanged.
  struct Case {
    const char *in, *want;
  } cases[] = {{"2024-05-01T10:20:30Z", "2024-05-01T10:20:30.000+00:00"},
               {"2024-05-01T10:20:30.5Z", "2024-05-01T10:20:30.5+00:00"},
               {"2024-05-01T10:20:30+02:00", "2024-05-01T10:20:30.000+02:00"},
               {"2024-05-01", "2024-05-01"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(docx::comment_time(c.in), c.want) << c.in;
}

TEST(DocxParts, HeadersFootersAsFurnitureAndPictures) {
  // A 1x1 PNG.
  const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
      "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
      67);
  Parts parts;
  // Member names are full paths within the package, whereas the relationship targets below are
  // relative to the word folder. The two have to agree.
  parts.members = {{"word/header1.xml", dtest::part("hdr", p("Running head"))},
                   {"word/footer1.xml", dtest::part("ftr", p("Page foot"))},
                   {"word/media/image1.png", png}};
  parts.rels = {{"rH", "header", "header1.xml"}, {"rF1", "footer", "footer1.xml"}, {"rI", "image", "media/image1.png"}};
  // The first paragraph holds the picture, the second a text box, and the section properties at
  // the end point to the header and the footer.
  parts.body =
      "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"952500\" cy=\"952500\"/><wp:docPr id=\"1\" "
      "name=\"p\" descr=\"A dot\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip "
      "r:embed=\"rI\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>"
      "</w:p>"
      "<w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" +
      p("In a box") +
      "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>"
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/>"
      "<w:footerReference w:type=\"default\" r:id=\"rF1\"/></w:sectPr>";
  auto d = convert(parts);
  // The text box becomes a section of its own in the body. Header and footer come after the body
  // and are marked as furniture, both the groups and their texts.
  EXPECT_EQ(outline(d),
            "picture\n<section textbox>\n  text In a box\n<section page header> {furniture}\n"
            "  text Running head {furniture}\n<section page footer> {furniture}\n  text Page foot {furniture}\n");
  ASSERT_TRUE(d.tree);
  const auto* pic = std::get_if<item::Picture>(&d.tree->nodes[d.tree->roots[0]].item);
  ASSERT_NE(pic, nullptr);
  ASSERT_TRUE(pic->image);
  // This is the width in pixels taken from the PNG itself, independent of the size at which the
  // document shows it.
  EXPECT_EQ(pic->image->width, 1u);
  ASSERT_TRUE(pic->image->display_size);
  // 952500 EMU are 952500 / 914400 inches.
  EXPECT_FLOAT_EQ(pic->image->display_size->first, static_cast<float>(952500.0 / 914400.0));
  // The alternative text of the drawing, its descr attribute, ends up in the text slot of the
  // picture.
  ASSERT_TRUE(pic->text_slot);
  EXPECT_EQ(pic->text_slot->text, std::optional<std::string>("A dot"));
}

TEST(DocxParts, ChartsBecomePicturesWithTheirDataTable) {
  // A bar chart with the title "Sales" and one series named 2024, with 3 for North and 5 for
  // South. The package has no workbook, so names and values can only be read from the caches
  // inside the chart.
  const std::string chart =
      "<?xml version=\"1.0\"?><c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title><c:tx><c:rich><a:p><a:r>"
      "<a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:barDir val=\"col\"/>"
      "<c:ser><c:idx val=\"0\"/><c:tx><c:strRef><c:f>S!B1</c:f><c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\">"
      "<c:v>2024</c:v></c:pt></c:strCache></c:strRef></c:tx><c:cat><c:strRef><c:f>S!A2:A3</c:f><c:strCache>"
      "<c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>North</c:v></c:pt><c:pt idx=\"1\"><c:v>South</c:v></c:pt>"
      "</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:f>S!B2:B3</c:f><c:numCache><c:ptCount val=\"2\"/>"
      "<c:pt idx=\"0\"><c:v>3</c:v></c:pt><c:pt idx=\"1\"><c:v>5</c:v></c:pt></c:numCache></c:numRef></c:val>"
      "</c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>";
  Parts parts;
  parts.members = {{"word/charts/chart1.xml", chart}};
  parts.rels = {{"rC1", "chart", "charts/chart1.xml"}};
  // The drawing contains no image, only a reference to the chart part through rC1. Its description
  // differs from the chart's title, so the checks can tell the two apart.
  parts.body =
      "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"c\" descr=\"Sales by region\"/><a:graphic>"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart "
      "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"rC1\"/></a:graphicData>"
      "</a:graphic></wp:inline></w:drawing></w:r></w:p>";
  auto d = convert(parts);
  ASSERT_TRUE(d.tree) << d.name;
  // The title of the chart becomes a caption in front of the picture.
  EXPECT_EQ(outline(d), "caption Sales\npicture\n");
  const item::Picture* pic = nullptr;
  for (const auto& n : d.tree->nodes)
    if (const auto* x = std::get_if<item::Picture>(&n.item)) pic = x;
  ASSERT_NE(pic, nullptr);
  // The class follows from the c:barChart element of the plot area.
  EXPECT_EQ(pic->class_name, std::optional<std::string>("bar_chart"));
  ASSERT_TRUE(pic->chart);
  EXPECT_FALSE(pic->chart->rows.empty());
  // All cells are joined into one string, so the test asks whether a category and a value arrived
  // and leaves the layout of the table open.
  std::string cells;
  for (const auto& row : pic->chart->rows)
    for (const auto& c : row) cells += c + "|";
  EXPECT_NE(cells.find("North"), std::string::npos) << cells;
  EXPECT_NE(cells.find("5"), std::string::npos) << cells;
  ASSERT_TRUE(pic->text_slot);
  // The slot holds the description of the drawing and not the title, which already went into the
  // caption.
  EXPECT_EQ(pic->text_slot->text, std::optional<std::string>("Sales by region"));
  // The flat list has a node type of its own for charts, and it must carry the same class name as
  // the picture in the tree.
  bool flat_chart = false;
  for (const auto& n : d.nodes)
    if (const auto* c = n.get<node::ChartPicture>()) flat_chart = c->class_name == "bar_chart";
  EXPECT_TRUE(flat_chart);
}

}  // namespace
