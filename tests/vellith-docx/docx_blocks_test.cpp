// The flat node list of a Word body, rendered block by block apart from the item tree: roles,
// math, checkboxes, code runs, list items with their counters and nesting, tables with spans,
// merges and rich cells, hidden text, headers and notes; and the numbering routines beneath.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "support.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/docx/blocks.h"
#include "vellith/backend/docx/model.h"
#include "vellith/backend/docx/paragraph_facts.h"

using namespace vellith;
using dtest::convert;
using dtest::listed;
using dtest::p;
using dtest::Parts;
using dtest::styled;

namespace {

// Style ids the bodies refer to by name. The tests print a heading one level below its name: Title
// takes heading:1, so Heading1 with outline level 0 comes out as heading:2 and Heading2 as
// heading:3. Article is a plain paragraph style without an outline level, and its id is needed
// where numbering must sit on a style that is not a list style.
const std::string kStyles =
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
    "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
    "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Code\"><w:name w:val=\"Source Code\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Article\"><w:name w:val=\"Article\"/></w:style>";

// Writes one numbering level. An indent of 0 stands for the default of 720 per level, so level 0
// gets 720 and level 1 gets 1440; a true indent of zero cannot be asked for. The text goes into an
// XML attribute as it is, so a caller must escape it first.
std::string level(int ilvl, const std::string& fmt, const std::string& text, int start = 1, int indent = 0) {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"" + std::to_string(start) +
         "\"/><w:numFmt w:val=\"" + fmt + "\"/><w:lvlText w:val=\"" + text + "\"/><w:pPr><w:ind w:left=\"" +
         std::to_string(indent ? indent : 720 * (ilvl + 1)) + "\"/></w:pPr></w:lvl>";
}

// Joins levels already written by level() under one abstract id. Paragraphs do not name this id:
// they name a w:num id, which num() ties to it.
std::string abstract(int id, const std::string& levels) {
  return "<w:abstractNum w:abstractNumId=\"" + std::to_string(id) + "\">" + levels + "</w:abstractNum>";
}

// Gives a list id to an abstract definition. Two list ids may share one definition and still be
// separate lists, as 1 and 5 do in kNumbering.
std::string num(int id, int abstract_id) {
  return "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"" + std::to_string(abstract_id) +
         "\"/></w:num>";
}

// Lists 1 and 5 look alike because both use definition 0. List 7 prints "%1." like them, but its
// level 0 is indented by 1440 instead of 720, which is what lets a test place it as a deeper list
// inside list 5 although both items sit at level 0. Lists 3 and 4 put words into the number, the
// case in which the marker becomes part of the text. A change to a format, start or indent here
// shifts the expected strings of several tests.
const std::string kNumbering =
    abstract(0, level(0, "decimal", "%1.") + level(1, "lowerLetter", "%2)") + level(2, "decimal", "%1.%2.%3")) +
    abstract(1, level(0, "bullet", "-") + level(1, "bullet", "o")) +
    abstract(2, level(0, "decimal", "Article %1") + level(1, "decimal", "Article %1.%2")) +
    abstract(3, level(0, "decimal", "Chapter %1")) + abstract(4, level(0, "decimal", "%1.", 1, 1440)) + num(1, 0) +
    num(2, 1) + num(3, 2) + num(4, 3) + num(5, 0) + num(7, 4);

// The rpr argument is the inside of w:rPr and is left out when empty. xml:space="preserve"
// matters: cases such as "plain " followed by a bold run expect the space at the edge of the run
// to survive. The text is not escaped here.
std::string run(const std::string& text, const std::string& rpr = {}) {
  return "<w:r>" + (rpr.empty() ? std::string() : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r>";
}

// Follows inner pointers until a node is no longer a comment wrapper, so wrappers inside wrappers
// are peeled too. The result refers into the argument, which must outlive it, and a wrapper must
// hold an inner node.
const DocNode& unwrap(const DocNode& n) {
  const DocNode* x = &n;
  while (true) {
    if (const auto* c = x->get<node::Commented>())
      x = c->inner.get();
    else
      return *x;
  }
}

// One line per flat node: "kind text" with the fields that matter for the kind.
std::string flat(const std::vector<DocNode>& nodes) {
  std::string out;
  for (const auto& raw : nodes) {
    // Comment wrappers are peeled first, so a commented node prints the same line as a bare one.
    const DocNode& n = unwrap(raw);
    if (const auto* h = n.get<node::Heading>()) {
      out += fmt::format("heading:{} {}\n", h->level, h->text);
    } else if (const auto* t = n.get<node::Paragraph>()) {
      out += fmt::format("text {}\n", t->text);
    } else if (const auto* s = n.get<node::StyledParagraph>()) {
      // The number in brackets counts pieces, which shows how runs and formulas were split even
      // where the joined text looks the same: "Let " and a formula give [2], and a formula between
      // two runs gives [3].
      out += fmt::format("styled{} {} [{}]\n", s->inline_group ? "+group" : "", s->text, s->pieces.size());
    } else if (const auto* c = n.get<node::Checkbox>()) {
      out += fmt::format("checkbox:{} {}\n", c->checked ? "x" : " ", c->text);
    } else if (const auto* li = n.get<node::ListItem>()) {
      // A missing marker and an empty one both print as [], so these strings cannot tell the two
      // apart; the numbering tests below check that difference on the routine itself.
      out += fmt::format("item:{}{} [{}] #{} {}\n", li->level, li->starts_new_list ? "+new" : "",
                         li->marker.value_or(""), li->number, li->text);
    } else if (const auto* cb = n.get<node::CodeBlock>()) {
      out += fmt::format("code {}\n", cb->text);
    } else if (const auto* tb = n.get<node::Table>()) {
      // The column count comes from the first row alone. An empty table prints 0x0, and the check
      // keeps rows[0] from being read when there is no row.
      out += fmt::format("table {}x{}\n", tb->table.rows.size(), tb->table.rows.empty() ? 0 : tb->table.rows[0].size());
    } else if (const auto* w = n.get<node::NotesNode>()) {
      // The wrapper adds only a prefix and the inner node is printed by the same function, so both
      // share a line, such as "layer:2 text gone". The braces copy the inner node into a
      // one-element vector for that call.
      out += fmt::format("layer:{} ", w->mode) + flat({*w->inner});
    } else if (n.get<node::Hidden>()) {
      out += "placeholder\n";
    } else if (n.get<node::Picture>()) {
      out += "picture\n";
    } else if (const auto* g = n.get<node::Group>()) {
      out += fmt::format("group {}\n", g->name.value_or(""));
    } else {
      // A kind not listed above still leaves a line, so an unexpected node breaks a comparison
      // instead of passing unseen.
      out += "other\n";
    }
  }
  return out;
}

std::vector<DocNode> body_nodes(const Parts& parts, DocxOptions o = {}) {
  auto d = convert(parts, o);
  return std::move(d.nodes);
}

// One formula with a plain letter and a superscript, expected as xy^{2}. The cases differ only in
// what stands around it: alone it gets double dollars, in a sentence single ones.
const std::string kMath =
    "<m:oMath><m:r><m:t>x</m:t></m:r><m:sSup><m:e><m:r><m:t>y</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r>"
    "</m:sup></m:sSup></m:oMath>";

// Each case compares the whole printed list, so an extra or missing node fails it as well as a
// wrong role. Underscores in the input come back as \_ and an escaped < stays &lt;, because the
// node text is already markdown.
TEST(DocxFlatBlocks, ParagraphRoles) {
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  } cases[] = {
      {"title, heading and text", styled("Title", "Doc") + styled("Heading1", "Intro") + p("Some_text &lt;b&gt;"),
       "heading:1 Doc\nheading:2 Intro\ntext Some\\_text &lt;b&gt;\n"},
      {"an empty paragraph is an empty text", p(""), "text \n"},
      {"a paragraph of math alone is a display formula", "<w:p>" + kMath + "</w:p>", "text $$xy^{2}$$\n"},
      {"a run inside a math paragraph but outside its formula adds no text",
       "<w:p>" + run("Let ") + "<m:oMathPara>" + kMath + run("stray") + "</m:oMathPara></w:p>",
       "styled Let $xy^{2}$ [2]\n"},
      {"a formula inside a sentence stands between single dollars",
       "<w:p>" + run(" Area_a: ") + kMath + run(" is it. ") + "</w:p>", "styled Area\\_a: $xy^{2}$ is it. [3]\n"},
      {"three code paragraphs form one block; a blank one between does not break it",
       styled("Code", "a = 1") + styled("Code", "") + styled("Code", "b = 2") + styled("Code", "c = 3"),
       "code a = 1\nb = 2\nc = 3\n"},
      {"a plain empty paragraph breaks a code block", styled("Code", "a = 1") + p("") + styled("Code", "b = 2"),
       "code a = 1\ntext \ncode b = 2\n"},
      {"a checked checkbox loses its glyph",
       "<w:p><w:sdt><w:sdtPr><w14:checkbox xmlns:w14=\"urn:w14\"><w14:checked w14:val=\"1\"/></w14:checkbox>"
       "</w:sdtPr><w:sdtContent>" +
           run("\xE2\x98\x92 Done") + "</w:sdtContent></w:sdt></w:p>",
       "checkbox:x Done\n"},
      {"bold text is formatted; a heading turns on the inline-group flag of later paragraphs",
       "<w:p>" + run("plain ") + run("bold", "<w:b/>") + "</w:p>" + styled("Heading1", "H") + "<w:p>" + run("plain ") +
           run("bold", "<w:b/>") + "</w:p>",
       "styled plain **bold** [2]\nheading:2 H\nstyled+group plain **bold** [2]\n"},
      {"a bold paragraph mark makes its runs bold unless a run turns bold off",
       "<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr>" + run("strong ") + run("plain", "<w:b w:val=\"0\"/>") + "</w:p>" +
           "<w:p><w:pPr><w:rPr><w:b w:val=\"false\"/></w:rPr></w:pPr>" + run("light") + "</w:p>",
       "styled **strong** plain [2]\ntext light\n"},
      {"a one-row one-cell table is its content", "<w:tbl><w:tr><w:tc>" + p("inside") + "</w:tc></w:tr></w:tbl>",
       "text inside\n"},
  };
  for (const auto& c : cases) {
    // A new set of parts for each case keeps document-wide state apart. The inline-group flag, for
    // one, is turned on by a heading and would otherwise reach the cases after it.
    Parts parts;
    parts.styles = kStyles;
    parts.body = c.body;
    EXPECT_EQ(flat(body_nodes(parts)), c.want) << c.what;
  }
}

TEST(DocxFlatBlocks, HiddenParagraphsAreWrappedInTheInvisibleLayer) {
  Parts parts;
  parts.body = "<w:p>" + run("gone", "<w:vanish/>") + "</w:p>" + p("seen");
  // Hidden text stays in the list as a node of its own, wrapped with mode 2. The second paragraph
  // has no prefix, so the hiding does not spread past the paragraph it belongs to.
  EXPECT_EQ(flat(body_nodes(parts)), "layer:2 text gone\ntext seen\n");
}

TEST(DocxFlatBlocks, TextBoxParagraphsComeBeforeTheirParagraph) {
  Parts parts;
  // The box sits in the first run of the very paragraph that says "outside". Its text must come
  // out as a separate node and not be joined to that paragraph's text.
  parts.body = "<w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + p("in the box") +
               "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>" + run("outside") + "</w:p>";
  EXPECT_EQ(flat(body_nodes(parts)), "text in the box\ntext outside\n");
}

// In the expected lines a decimal marker stands in brackets, while letters, outlines and words go
// in front of the text and leave the brackets empty. For "1.a.1. second", list 1 starts at level
// 1: level 0 was not counted and shows 1, level 1 stands at 1 and shows as a, level 2 is at 1. The
// printed level is relative, so the item at level 1 prints as item:0 and the one at level 2 as
// item:1.
TEST(DocxFlatLists, ItemsCountersAndNesting) {
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  } cases[] = {
      {"an empty paragraph between two items is dropped and the list goes on",
       listed("1", 0, "one") + p("") + listed("1", 0, "two"), "item:0+new [1.] #1 one\nitem:0 [2.] #2 two\n"},
      {"a paragraph with text between starts a new list and the counter goes on",
       listed("1", 0, "one") + p("between") + listed("1", 0, "two"),
       "item:0+new [1.] #1 one\ntext between\nitem:0+new [2.] #2 two\n"},
      {"a letter marker goes in front of the text", listed("1", 0, "one") + listed("1", 1, "sub"),
       "item:0+new [1.] #1 one\nitem:1 [] #1 a) sub\n"},
      {"bullets have no marker and no number", listed("2", 0, "dot") + listed("2", 1, "deeper"),
       "item:0+new [] #0 dot\nitem:1 [] #0 deeper\n"},
      {"the first item's level is the base", listed("1", 1, "first") + listed("1", 2, "second"),
       "item:0+new [] #1 a) first\nitem:1 [] #1 1.a.1. second\n"},
      {"a deeper list of another id nests, and the first list comes back",
       listed("5", 0, "five") + listed("7", 0, "seven") + listed("5", 0, "five again"),
       "item:0+new [1.] #1 five\nitem:1+new [1.] #1 seven\nitem:0 [2.] #2 five again\n"},
      {"an empty numbered paragraph emits nothing", listed("1", 0, "") + listed("1", 0, "one"),
       "item:0+new [1.] #1 one\n"},
      {"a paragraph of its own style numbered with words keeps its number as text",
       "<w:p><w:pPr><w:pStyle w:val=\"Article\"/><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"3\"/></w:numPr>"
       "</w:pPr>" +
           run("Scope") + "</w:p>",
       "text Article 1.1 Scope\n"},
      {"a list paragraph numbered with words stays a list item",
       "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"4\"/>"
       "</w:numPr></w:pPr>" +
           run("Start") + "</w:p>",
       "item:0+new [] #1 Chapter 1 Start\n"},
  };
  for (const auto& c : cases) {
    // Counters run on through a document, so the cases need separate ones: two cases in one body
    // would go on counting list 1 where each expects to begin at 1.
    Parts parts;
    parts.styles = kStyles;
    parts.numbering = kNumbering;
    parts.body = c.body;
    EXPECT_EQ(flat(body_nodes(parts)), c.want) << c.what;
  }
}

TEST(DocxFlatLists, NumberedHeadings) {
  Parts parts;
  parts.styles = kStyles;
  parts.numbering = kNumbering;
  // Puts the numbering on the paragraph itself, since Heading1 in kStyles carries none. The list
  // id is a parameter so that headings of the same level can belong to different lists.
  auto heading = [](const std::string& text, const std::string& num_id) {
    return "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + num_id +
           "\"/></w:numPr></w:pPr>" + run(text) + "</w:p>";
  };
  parts.body = heading("Start", "4") + heading("Next", "4") + heading("Plain", "1");
  // "Plain" is the first paragraph of list 1 and still gets 3: the count follows the headings of
  // that level across list ids and does not restart with the list. Its format "%1." shows without
  // the dot in a heading, while "Chapter %1" keeps its word.
  EXPECT_EQ(flat(body_nodes(parts)), "heading:2 Chapter 1 Start\nheading:2 Chapter 2 Next\nheading:2 3 Plain\n");
}

TEST(DocxTreeLists, NumberedHeadingsAndOutlineMarkers) {
  Parts parts;
  parts.styles = kStyles;
  parts.numbering = kNumbering;
  auto heading = [](const std::string& text, const std::string& num_id) {
    return "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + num_id +
           "\"/></w:numPr></w:pPr>" + run(text) + "</w:p>";
  };
  // The last two items go from level 0 straight to level 2 of list 5. Level 1 has no item of its
  // own and still has to show, as its first letter: 1, then a, then 1.
  parts.body = heading("Start", "4") + heading("Next", "4") + heading("Plain", "1") + listed("5", 0, "item") +
               listed("5", 2, "deep");
  auto d = convert(parts);
  ASSERT_TRUE(d.tree);
  std::vector<std::pair<std::string, std::string>> headings, markers;
  // Walks the nodes in tree order and keeps pairs, so the checks below cover order as well as
  // content. A heading keeps its number twice, inside the text and in the node's number field; a
  // missing number would appear as an empty string.
  for (const auto& n : d.tree->nodes)
    if (const auto* t = std::get_if<item::Text>(&n.item)) {
      if (t->label == "section_header") headings.emplace_back(t->text, n.number.value_or(""));
      if (t->label == "list_item" && t->marker) markers.emplace_back(t->text, t->marker->marker);
    }
  EXPECT_EQ(headings, (std::vector<std::pair<std::string, std::string>>{
                          {"Chapter 1 Start", "Chapter 1"}, {"Chapter 2 Next", "Chapter 2"}, {"3 Plain", "3"}}));
  // "%1.%2.%3" in decimal is only placeholders: each level's counter in its own format, and a dot.
  EXPECT_EQ(markers, (std::vector<std::pair<std::string, std::string>>{{"item", "1."}, {"deep", "1.a.1."}}));
}

// Builds a cell holding one paragraph, even for empty text. Cells with more content are written
// out by hand in the tests that need them.
std::string cell(const std::string& text, const std::string& tcpr = {}) {
  return "<w:tc>" + (tcpr.empty() ? std::string() : "<w:tcPr>" + tcpr + "</w:tcPr>") + p(text) + "</w:tc>";
}

// Looks at the top level only and returns the last table found there, or nullptr; a table inside a
// cell is not seen. The pointer leads into the vector passed in, so that vector must be kept in a
// variable wherever the table is read. A temporary will do only for a null check in the same
// statement.
const node::Table* only_table(const std::vector<DocNode>& nodes) {
  const node::Table* t = nullptr;
  for (const auto& n : nodes)
    if (const auto* x = unwrap(n).get<node::Table>()) t = x;
  return t;
}

// The grid repeats a merged cell's text in each place it covers, and the spans tell which of those
// places are repeats. Rows are filled up to a common width: gridAfter adds a fourth column to a
// row of three cells, and the other row, which has only three, gets an empty fourth cell too.
TEST(DocxFlatTables, GridsSpansAndMerges) {
  using Grid = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    std::string rows;
    Grid grid;
    bool spans;
    // Both are laid out like the grid. A 1 in left marks a place that belongs to the cell on its
    // left, a 1 in up one that belongs to the cell above. For "wide" over two columns, left is {0,
    // 1} in the first row; for the vertical merge, up is {1, 0} in the second.
    std::vector<std::vector<uint8_t>> left, up;
  } cases[] = {
      {"a wide cell over two",
       "<w:tr>" + cell("wide", "<w:gridSpan w:val=\"2\"/>") + "</w:tr><w:tr>" + cell("c") + cell("d") + "</w:tr>",
       {{"wide", "wide"}, {"c", "d"}},
       true,
       {{0, 1}, {0, 0}},
       {{0, 0}, {0, 0}}},
      {"a vertical merge carries the text down",
       "<w:tr>" + cell("Total", "<w:vMerge w:val=\"restart\"/>") + cell("b") + "</w:tr><w:tr>" +
           cell("", "<w:vMerge/>") + cell("d") + "</w:tr>",
       {{"Total", "b"}, {"Total", "d"}},
       true,
       {{0, 0}, {0, 0}},
       {{0, 0}, {1, 0}}},
      {"a continuation in the first row is an ordinary cell",
       "<w:tr>" + cell("x", "<w:vMerge/>") + cell("y") + "</w:tr><w:tr>" + cell("a") + cell("b") + "</w:tr>",
       {{"x", "y"}, {"a", "b"}},
       false,
       {},
       {}},
      {"gridBefore leaves the first column empty",
       "<w:tr><w:trPr><w:gridBefore w:val=\"1\"/></w:trPr>" + cell("b") + cell("c") + "</w:tr><w:tr>" + cell("1") +
           cell("2") + cell("3") + "</w:tr>",
       {{"", "b", "c"}, {"1", "2", "3"}},
       false,
       {},
       {}},
      {"gridAfter widens the table",
       "<w:tr><w:trPr><w:gridAfter w:val=\"1\"/></w:trPr>" + cell("1") + cell("2") + cell("3") + "</w:tr><w:tr>" +
           cell("4") + cell("5") + cell("6") + "</w:tr>",
       {{"1", "2", "3", ""}, {"4", "5", "6", ""}},
       false,
       {},
       {}},
      {"a cell of span 0 covers nothing",
       "<w:tr>" + cell("zero", "<w:gridSpan w:val=\"0\"/>") + cell("a") + cell("b") + "</w:tr>",
       {{"a", "b"}},
       false,
       {},
       {}},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.body = "<w:tbl>" + c.rows + "</w:tbl>";
    // The nodes need a name of their own because t points into them until the end of the loop
    // body.
    auto nodes = body_nodes(parts);
    const node::Table* t = only_table(nodes);
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(t->table.rows, c.grid) << c.what;
    // Tables without merges are expected to carry no span record at all, not one full of zeros.
    // This has to be an ASSERT because the lines below read through the optional.
    ASSERT_EQ(t->table.spans.has_value(), c.spans) << c.what;
    if (c.spans) {
      EXPECT_EQ(t->table.spans->continues_left, c.left) << c.what;
      EXPECT_EQ(t->table.spans->continues_up, c.up) << c.what;
      EXPECT_EQ(t->table.spans->row_flags.front(), 1) << c.what;
    }
  }
}

TEST(DocxFlatTables, RevisionsDecideWhichRowsStay) {
  // Three rows: one untouched, one marked as deleted, one marked as inserted. Modes 0 and 1 leave
  // two of them and mode 2 leaves all three. Each row has two cells, so the table stays a table.
  std::string rows = "<w:tr>" + cell("kept") + cell("k2") + "</w:tr><w:tr><w:trPr><w:del w:id=\"1\"/></w:trPr>" +
                     cell("deleted") + cell("d2") + "</w:tr><w:tr><w:trPr><w:ins w:id=\"2\"/></w:trPr>" +
                     cell("inserted") + cell("i2") + "</w:tr>";
  struct Case {
    uint8_t mode;
    size_t rows;
  } cases[] = {{0, 2}, {1, 2}, {2, 3}};
  for (const auto& c : cases) {
    Parts parts;
    parts.body = "<w:tbl>" + rows + "</w:tbl>";
    DocxOptions o;
    o.track_changes = c.mode;
    auto nodes = body_nodes(parts, o);
    const node::Table* t = only_table(nodes);
    // The mode is a uint8_t, which a stream would print as a character; the cast makes a failure
    // show the number.
    ASSERT_NE(t, nullptr) << int(c.mode);
    EXPECT_EQ(t->table.rows.size(), c.rows) << int(c.mode);
  }
  // Accepting changes drops a table whose every row is deleted; without a mode every row stays.
  Parts gone;
  // Two cells are needed here. A table of one row and one cell is replaced by its content, so with
  // a single cell the second check below would find no table whatever happened to the row.
  gone.body = "<w:tbl><w:tr><w:trPr><w:del w:id=\"1\"/></w:trPr>" + cell("a") + cell("b") + "</w:tr></w:tbl>";
  DocxOptions accept;
  accept.track_changes = 0;
  EXPECT_EQ(only_table(body_nodes(gone, accept)), nullptr);
  // Default options leave track_changes unset, and the same deleted row then stays. This shows
  // that the table above went away because of the mode and not because of its shape.
  EXPECT_NE(only_table(body_nodes(gone)), nullptr);
}

TEST(DocxFlatTables, RichCellsAreMarkdownInTheGridAndNodesBeside) {
  Parts parts;
  // The first row has the two rich cells: one with two paragraphs, one with a nested table and an
  // empty paragraph after it. The nested table has two cells so that it is not replaced by its
  // content. The second row is plain, for comparison within the same table.
  parts.body = "<w:tbl><w:tr><w:tc>" + p("a") + p("b") + "</w:tc><w:tc>" + "<w:tbl><w:tr>" + cell("n1") + cell("n2") +
               "</w:tr></w:tbl>" + p("") + "</w:tc></w:tr><w:tr>" + cell("c") + cell("d") + "</w:tr></w:tbl>";
  auto nodes = body_nodes(parts);
  const node::Table* t = only_table(nodes);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->table.rows[0][0], "a\n\nb");
  EXPECT_EQ(t->table.rows[0][1], "n1 n2");  // a nested table is text inside the grid
  EXPECT_EQ(t->table.rows[1][0], "c");
  ASSERT_TRUE(t->table.rich_cells);
  EXPECT_EQ(flat((*t->table.rich_cells)[0][0]), "text a\ntext b\n");
  // The nested table stays a table node here, although the grid flattens it to text, and the empty
  // paragraph after it is kept as an empty text node.
  EXPECT_EQ(flat((*t->table.rich_cells)[0][1]), "table 1x2\ntext \n");
  // A plain cell has an empty node list even in a table that has rich cells elsewhere, so a reader
  // must go back to the grid text for it.
  EXPECT_TRUE((*t->table.rich_cells)[1][0].empty());
}

// A rich cell's items gathered under the cell's group: what is counted is an inline group
// left with neither a parent nor children.
TEST(DocxFlatTables, RichCellInlineGroupsLeftWithoutAHomeAreCounted) {
  auto text = [](const char* t) {
    item::Text x;
    x.label = "text";
    x.text = t;
    return NodeItem(std::move(x));
  };
  auto group = [](const char* label) { return NodeItem(item::Group{label, "group"}); };
  ItemTree tree;
  // The nodes below differ from this one in one respect each: children, a parent, another label,
  // or the removed flag. Each difference alone must be enough to keep a group out of the count.
  NodeIndex empty_inline = add_tree_node(tree, std::nullopt, ContentLayer::Body, group("inline"));
  NodeIndex full_inline = add_tree_node(tree, std::nullopt, ContentLayer::Body, group("inline"));
  // Two texts under the same inline group, so that gathering them leads to the same parent twice.
  NodeIndex a = add_tree_node(tree, full_inline, ContentLayer::Body, text("a"));
  NodeIndex b = add_tree_node(tree, full_inline, ContentLayer::Body, text("b"));
  NodeIndex lone = add_tree_node(tree, std::nullopt, ContentLayer::Body, text("c"));
  NodeIndex list = add_tree_node(tree, std::nullopt, ContentLayer::Body, group("list"));
  NodeIndex held = add_tree_node(tree, list, ContentLayer::Body, group("inline"));
  NodeIndex removed = add_tree_node(tree, std::nullopt, ContentLayer::Body, group("inline"));
  // Removal is a flag and the node keeps its place, so the indices taken above remain valid.
  tree.nodes[removed].removed = true;
  // Only the empty parentless inline group counts: not the one with children, not the one
  // under the list, not a list group, not a removed one.
  EXPECT_EQ(docx::homeless_inline_groups(tree), 1u);

  NodeIndex cell = add_tree_node(tree, std::nullopt, ContentLayer::Body, group("unspecified"));
  // The list holds the target group itself on purpose, as its last entry. Moving it would make the
  // group its own child.
  docx::gather_under_group(tree, {a, b, lone, list, cell}, cell);
  // The texts bring their inline group along, once; the cell's group is not moved into itself.
  EXPECT_EQ(tree.nodes[full_inline].parent, cell);
  EXPECT_EQ(tree.nodes[a].parent, full_inline);
  EXPECT_EQ(tree.nodes[lone].parent, cell);
  EXPECT_EQ(tree.nodes[list].parent, cell);
  EXPECT_FALSE(tree.nodes[cell].parent);
  // The order follows the list passed in: a brings full_inline first, b adds nothing more because
  // its group is already there, then come lone and list. The cell's own index is absent.
  EXPECT_EQ(tree.nodes[cell].children, (std::vector<NodeIndex>{full_inline, lone, list}));
  EXPECT_EQ(tree.nodes[held].parent, list);
  // The count is the same as before: the new group has another label, and gathering neither gave
  // the empty group a home nor left a second one without.
  EXPECT_EQ(docx::homeless_inline_groups(tree), 1u);
  (void)empty_inline;
}

// The cell walk puts every inline group it makes under a paragraph's parent or a list item,
// so the items of a real rich cell leave none behind and no placeholder follows the table.
TEST(DocxFlatTables, RichCellsOfEveryKindLeaveNoPlaceholders) {
  // A change of formatting within a paragraph makes it styled, with more than one piece. This is
  // the kind of paragraph for which the cell's items need an inline group.
  const std::string two_runs = "<w:p>" + run("plain ") + run("bold", "<w:b/>") + "</w:p>";
  const std::string cells[] = {
      p("a") + p("b"),
      two_runs + two_runs,
      "<w:p>" + run("x ") + kMath + "</w:p>" + p("more"),
      listed("1", 0, "one") + listed("1", 0, "two"),
      "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>" + run("i ") +
          run("j", "<w:i/>") + "</w:p>" + p("k"),
      "<w:tbl><w:tr>" + cell("n1") + "<w:tc>" + two_runs + p("n2") + "</w:tc></w:tr></w:tbl>" + p(""),
      // A list paragraph of empty runs: any inline group it makes is held by its list item.
      listed("1", 0, "one") + "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>" +
          run("") + run("", "<w:b/>") + "</w:p>",
  };
  for (const auto& c : cells) {
    Parts parts;
    parts.numbering = kNumbering;
    // The plain cell "z" keeps the table from being replaced by the content of its only cell. The
    // paragraph after the table marks the end, so a placeholder would have to show up as a line
    // between the two.
    parts.body = "<w:tbl><w:tr><w:tc>" + c + "</w:tc>" + cell("z") + "</w:tr></w:tbl>" + p("after");
    auto nodes = body_nodes(parts);
    const node::Table* t = only_table(nodes);
    ASSERT_NE(t, nullptr) << c;
    ASSERT_TRUE(t->table.rich_cells) << c;
    // Compares the full list. A group left without a home would add a "placeholder" line after the
    // table.
    EXPECT_EQ(flat(nodes), "table 1x2\ntext after\n") << c;
  }
}

TEST(DocxFlatTables, CodeStyleInACellIsPlainText) {
  Parts parts;
  parts.styles = kStyles;
  // In the body these two paragraphs would merge into one code block. In a cell they stay two text
  // nodes, and having two paragraphs is also what makes the cell rich, so that there are nodes to
  // look at.
  parts.body = "<w:tbl><w:tr><w:tc>" + styled("Code", "a = 1") + styled("Code", "b = 2") + "</w:tc>" + cell("x") +
               "</w:tr></w:tbl>";
  auto nodes = body_nodes(parts);
  const node::Table* t = only_table(nodes);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->table.rich_cells);
  EXPECT_EQ(flat((*t->table.rich_cells)[0][0]), "text a = 1\ntext b = 2\n");
}

TEST(DocxFlatTables, HostileSpansAndDepthsStayBounded) {
  Parts wide;
  // The span is larger than a signed 32-bit integer can hold (2147483647) but still fits an
  // unsigned one, so a narrow or signed type on the way would change its value.
  wide.body = "<w:tbl><w:tr>" + cell("x", "<w:gridSpan w:val=\"4000000000\"/>") + cell("y") + "</w:tr></w:tbl>";
  EXPECT_EQ(only_table(body_nodes(wide)), nullptr);  // over the cell budget: skipped, not allocated
  std::string nested = p("deep");
  // Wraps the text in a hundred tables, one inside the other. The extra cell "s" at each step
  // prevents the one-cell shortcut, which would otherwise replace the tables by their content. The
  // check afterwards asks only that the conversion returns and that the outermost table is there.
  for (int k = 0; k < 100; ++k) nested = "<w:tbl><w:tr><w:tc>" + nested + "</w:tc>" + cell("s") + "</w:tr></w:tbl>";
  Parts deep;
  deep.body = nested;
  auto nodes = body_nodes(deep);
  EXPECT_NE(only_table(nodes), nullptr);
}

TEST(DocxFlatTables, TheCellBudgetCoversEveryTableOfTheDocument) {
  // Two tables of four cells under a budget of six: the second is skipped with a line.
  setenv("VELLITH_MAX_TOTAL_TABLE_CELLS", "6", 1);
  Parts parts;
  std::string table =
      "<w:tbl><w:tr>" + cell("a") + cell("b") + "</w:tr><w:tr>" + cell("c") + cell("d") + "</w:tr></w:tbl>";
  parts.body = table + p("between") + table;
  // Both the variable and the capture must be in place before the conversion starts. Reading the
  // captured text ends the capture, and the variable is removed before the checks so that later
  // tests in the process do not run under the small budget.
  testing::internal::CaptureStderr();
  auto nodes = body_nodes(parts);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VELLITH_MAX_TOTAL_TABLE_CELLS");
  // The first table uses 4 of the 6 cells; with the second the total would be 8. Only that table
  // is lost, and the paragraph between them stays.
  EXPECT_EQ(flat(nodes), "table 2x2\ntext between\n");
  EXPECT_NE(err.find("table skipped"), std::string::npos) << err;
}

TEST(DocxFlatParts, HeadersAndNotesAreLayeredNodes) {
  Parts parts;
  parts.body = p("body") +
               "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/>"
               "<w:headerReference w:type=\"first\" r:id=\"rE\"/></w:sectPr>";
  // Ties the two ids in the section properties to their files. The targets are relative to the
  // word folder, which is why the members below carry the "word/" prefix.
  parts.rels = {{"rH", "header", "header1.xml"}, {"rE", "header", "header2.xml"}};
  parts.members = {{"word/header1.xml", dtest::part("hdr", p("Running head"))},
                   {"word/header2.xml", dtest::part("hdr", p(""))}};
  parts.footnotes =
      "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
      "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\">" +
      p("") +
      "</w:footnote>"
      "<w:footnote w:id=\"1\">" +
      p(" first_part ") + p("second") +
      "</w:footnote>"
      "<w:footnote w:id=\"2\">" +
      p("") + "</w:footnote>";
  // Only parts with text leave a node. The second header, both separator notes and footnote 2 are
  // empty and vanish. The two paragraphs of footnote 1 become one text, trimmed and joined by a
  // single space, with the underscore escaped.
  EXPECT_EQ(flat(body_nodes(parts)), "text body\nlayer:0 text Running head\nlayer:0 text first\\_part second\n");
}

TEST(DocxNumbering, LevelTextsMarkersAndHeadingNumbers) {
  docx::DocxStyleTable styles;
  // These definitions are separate from kNumbering, and the same ids mean other lists here. List 3
  // has a level 1 that starts at 5, so a level without a counter can be told from one that simply
  // shows 1.
  std::string xml =
      dtest::part("numbering", abstract(0, level(0, "decimal", "%1.") + level(1, "decimal", "%1.%2")) +
                                   abstract(1, level(0, "lowerLetter", "(%1)")) +
                                   abstract(2, level(0, "upperRoman", "%1.") + level(1, "decimal", "%1.%2", 5)) +
                                   abstract(3, level(0, "decimal", "Step %0")) +
                                   abstract(4, level(0, "lowerRoman", "%1)")) + abstract(5, level(0, "bullet", "")) +
                                   num(1, 0) + num(2, 1) + num(3, 2) + num(4, 3) + num(5, 4) + num(6, 5));
  docx::NumberingTable t = docx::parse_numbering(xml, styles);
  struct TextCase {
    std::string id;
    int64_t ilvl;
    // Counters are keyed by list id and level. A level that is missing here falls back on its
    // start value: list 3 has only level 0 at 2, so its level 1 shows 5 and the text becomes
    // "II.5.".
    docx::CounterMap counters;
    std::string want;
  } texts[] = {
      {"1", 0, {{{"1", 0}, 4}}, "4."},     // only placeholders: the outline form
      {"2", 0, {{{"2", 0}, 4}}, "(d)"},    // parentheses survive the outline trim
      {"9", 1, {}, "1.1."},                // a list missing from the table
      {"4", 0, {}, "Step 1"},              // "%0" names no level
      {"3", 1, {{{"3", 0}, 2}}, "II.5."},  // a bare rest falls back with each level's format
  };
  for (const auto& c : texts) EXPECT_EQ(docx::list_level_text(c.counters, t, c.id, c.ilvl), c.want) << c.want;

  docx::CounterMap m;
  // Three different answers: no marker for the decimal "%1.%2", a formatted one for the lower
  // roman list, where the value 4 gives "iv)", and for a bullet without a character a marker that
  // is present but empty. Callers must not treat the last as missing.
  EXPECT_EQ(docx::list_marker_for_paragraph(m, t, 1, "1", 1), std::nullopt);
  EXPECT_EQ(docx::list_marker_for_paragraph(m, t, 4, "5", 0), std::optional<std::string>("iv)"));
  EXPECT_EQ(docx::list_marker_for_paragraph(m, t, 1, "6", 0), std::optional<std::string>(""));
  m[{"1", 1}] = 7;
  // Called for its effect on the map, so the result is dropped. Marking level 0 has to clear the
  // deeper counter set above, or the next sub-item would go on from 7.
  docx::list_marker_for_paragraph(m, t, 2, "1", 0);
  EXPECT_EQ(m.count({"1", 1}), 0u);  // deeper counters go

  std::map<uint8_t, int64_t> h;
  std::vector<std::pair<uint8_t, std::string>> seq = {{1, "A"}, {2, "B"}, {2, "C"}, {1, "D"}, {2, "E"}};
  std::vector<std::string> got;
  // The map is carried from call to call, so the order of the headings is part of the input. D
  // raises level 1 to 2 and drops the count of level 2, which is why E is 2.1 and not 2.3.
  for (const auto& [lv, text] : seq) got.push_back(docx::heading_number_text(h, lv, text));
  EXPECT_EQ(got, (std::vector<std::string>{"1 A", "1.1 B", "1.2 C", "2 D", "2.1 E"}));
  std::map<uint8_t, int64_t> fresh;
  // With no heading above it, a level 3 heading gets just "1": levels that have not occurred are
  // left out and not shown as zero.
  EXPECT_EQ(docx::heading_number_text(fresh, 3, "X"), "1 X");
}

TEST(DocxNumbering, CountersAdvanceAndReset) {
  docx::DocxStyleTable styles;
  std::string xml = dtest::part("numbering", abstract(0, level(0, "decimal", "%1.", 3) + level(1, "decimal", "%1.%2") +
                                                             level(2, "decimal", "%3") + level(3, "decimal", "%10")) +
                                                 num(1, 0));
  docx::NumberingTable t = docx::parse_numbering(xml, styles);
  docx::CounterMap c;
  // The first step on an unused counter gives the start value itself, 3, and not the one after it.
  docx::advance_list_counter(c, t, "1", 0);
  EXPECT_EQ((c[{"1", 0}]), 3);
  // Puts values on three deeper levels so that a reset can be told from a counter left alone.
  // Their texts differ in whether they show level 0.
  c[{"1", 1}] = 4;
  c[{"1", 2}] = 5;
  c[{"1", 3}] = 6;
  docx::set_list_counter(c, t, 9, "1", 0);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  // operator[] adds a missing key as 0, so the checks for 0 hold both for a counter set back and
  // for one removed.
  EXPECT_EQ((c[{"1", 0}]), 9);
  EXPECT_EQ((c[{"1", 1}]), 0);  // "%1.%2" shows level 0
  EXPECT_EQ((c[{"1", 2}]), 5);  // "%3" does not
  EXPECT_EQ((c[{"1", 3}]), 6);  // "%10" is no "%1"
  docx::advance_list_counter(c, t, "1", 0);
  EXPECT_EQ((c[{"1", 0}]), 10);
  // Advancing goes further than setting: level 2 kept its 5 when level 0 was set to 9, and loses
  // it when level 0 moves on to 10, although its text does not show level 0.
  EXPECT_EQ((c[{"1", 2}]), 0);
}

TEST(DocxStyles, HeadingsThroughTheStyleChain) {
  // Sub has no outline level and takes that of Heading2, 1, which prints as heading:3. BodyHead
  // states level 9, which gives no heading level, so its name "heading 4" decides and prints as
  // heading:5. Under is based on BodyHead but does not inherit from its name. Strong has the name
  // of a heading but the wrong type.
  std::string styles =
      kStyles +
      "<w:style w:type=\"paragraph\" w:styleId=\"Sub\"><w:name w:val=\"Sub\"/><w:basedOn w:val=\"Heading2\"/>"
      "</w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"BodyHead\"><w:name w:val=\"heading 4\"/>"
      "<w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Under\"><w:name w:val=\"Under\"/><w:basedOn w:val=\"BodyHead\"/>"
      "</w:style>"
      "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:name w:val=\"heading 1\"/></w:style>";
  struct Case {
    const char* what;
    std::string style, want;
  } cases[] = {
      {"a style based on a heading is a heading of the parent's outline level", "Sub", "heading:3 x\n"},
      {"a body-text outline level keeps the own style's name", "BodyHead", "heading:5 x\n"},
      {"a parent at the body-text outline level ends the chain", "Under", "text x\n"},
      {"a character style named like a heading is no paragraph style", "Strong", "text x\n"},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.styles = styles;
    parts.body = styled(c.style, "x");
    EXPECT_EQ(flat(body_nodes(parts)), c.want) << c.what;
  }
}

TEST(DocxPictures, DescriptionsAndSizesFromTheDrawingAround) {
  // The length is passed because the data contains zero bytes, at which a constructor without a
  // length would stop. The literal is split after \x9c because a hex escape takes in any hex
  // digits that follow, and the next character is a c.
  const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
      "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
      67);
  // doc_pr goes to the placement's properties and c_nv_pr to the picture's own. Both are added
  // right behind a closing quote, so a non-empty value must begin with a space. The blip names rI,
  // which the loop below ties to the image file.
  auto drawing = [](const std::string& extent, const std::string& doc_pr, const std::string& c_nv_pr) {
    return "<w:p><w:r><w:drawing><wp:inline>" + extent + "<wp:docPr id=\"1\" name=\"d\"" + doc_pr +
           "/><a:graphic><a:graphicData><pic:pic><pic:nvPicPr><pic:cNvPr id=\"2\" name=\"c\"" + c_nv_pr +
           "/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rI\"/></pic:blipFill></pic:pic></a:graphicData>"
           "</a:graphic></wp:inline></w:drawing></w:r></w:p>";
  };
  using Size = std::optional<std::pair<float, float>>;
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> alt;
    // Width and height in inches. The extents are in EMU, 914400 to the inch, so 914400 by 457200
    // gives 1.0 by 0.5. A side that is zero or missing means no size at all, not a size with one
    // half filled in.
    Size size;
  } cases[] = {
      {"the picture's own description wins",
       drawing("<wp:extent cx=\"914400\" cy=\"457200\"/>", " descr=\"outer\"", " descr=\"inner\""), "inner",
       Size({1.0f, 0.5f})},
      {"a blank description gives way to the title",
       drawing("<wp:extent cx=\"914400\" cy=\"914400\"/>", "", " descr=\"  \" title=\" Named \""), "Named",
       Size({1.0f, 1.0f})},
      {"empty own properties fall back on the placement's",
       drawing("<wp:extent cx=\"0\" cy=\"914400\"/>", " descr=\"outer\"", ""), "outer", std::nullopt},
      {"an extent without cy gives no size", drawing("<wp:extent cx=\"914400\"/>", "", ""), std::nullopt, std::nullopt},
      {"a VML shape without alt has no description",
       "<w:p><w:r><w:pict><v:group alt=\"outer\"><v:shape><v:imagedata r:id=\"rI\"/></v:shape></v:group></w:pict>"
       "</w:r></w:p>",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.members = {{"word/media/image1.png", png}};
    parts.rels = {{"rI", "image", "media/image1.png"}};
    parts.body = c.body;
    auto d = convert(parts);
    ASSERT_TRUE(d.tree) << c.what;
    const item::Picture* pic = nullptr;
    for (const auto& n : d.tree->nodes)
      if (const auto* x = std::get_if<item::Picture>(&n.item)) pic = x;
    ASSERT_NE(pic, nullptr) << c.what;
    // A picture without a text slot and one whose slot holds no text both count as having no
    // description.
    EXPECT_EQ(pic->text_slot ? pic->text_slot->text : std::nullopt, c.alt) << c.what;
    ASSERT_TRUE(pic->image) << c.what;
    // Exact comparison of floats works here because 1.0 and 0.5 have exact binary forms. Take care
    // to choose extents with that property when adding cases.
    EXPECT_EQ(pic->image->display_size, c.size) << c.what;
  }
}

TEST(DocxStyles, InheritedIndents) {
  // An empty based or indent leaves the element out, so a style without an indent differs from one
  // with an indent of 0. The type is a parameter because one case needs a numbering style as
  // parent.
  auto style = [](const std::string& id, const std::string& based, const std::string& indent,
                  const std::string& type = "paragraph") {
    return "<w:style w:type=\"" + type + "\" w:styleId=\"" + id + "\">" +
           (based.empty() ? std::string() : "<w:basedOn w:val=\"" + based + "\"/>") +
           (indent.empty() ? std::string() : "<w:pPr><w:ind w:left=\"" + indent + "\"/></w:pPr>") + "</w:style>";
  };
  std::string xml =
      "<w:docDefaults><w:pPrDefault><w:pPr><w:ind w:left=\"100\"/></w:pPr></w:pPrDefault></w:docDefaults>" +
      style("Own", "Parent", "720") + style("Parent", "", "360") + style("Child", "Parent", "") + style("A", "B", "") +
      style("B", "A", "") + style("OnList", "Num", "") + style("Num", "", "500", "numbering") +
      style("Orphan", "Missing", "");
  // C0 to C9 are each based on the next, and only C10 has an indent. C1 reaches it in nine steps
  // and gets 900; C0 would need ten and gets none, which pins the limit on the search. The pair A
  // and B, each based on the other, must end as well.
  for (int k = 0; k < 10; ++k) xml += style("C" + std::to_string(k), "C" + std::to_string(k + 1), "");
  xml += style("C10", "", "900");
  // The empty id holds the default paragraph style's indent, not the document default's.
  docx::DocxStyleTable t = docx::parse_styles(dtest::part("styles", xml));
  docx::DocxStyleTable with_default =
      docx::parse_styles(dtest::part("styles", xml + "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Body\">"
                                                     "<w:basedOn w:val=\"Parent\"/></w:style>"));
  using R = std::optional<int64_t>;
  // present and want check two things: whether the id has an entry, and what the entry holds.
  // Missing is only named as a parent and has no entry, while Orphan, which names it, has one
  // without a value. The document default of 100 appears nowhere, not even under the empty id.
  struct Case {
    const docx::DocxStyleTable* table;
    const char* id;
    bool present;
    R want;
  } cases[] = {{&t, "Own", true, 720},     {&t, "Child", true, 360},      {&t, "A", true, {}},
               {&t, "OnList", true, {}},   {&t, "Num", true, {}},         {&t, "Orphan", true, {}},
               {&t, "C0", true, {}},       {&t, "C1", true, 900},         {&t, "", true, {}},
               {&t, "Missing", false, {}}, {&with_default, "", true, 360}};
  for (const auto& c : cases) {
    auto it = c.table->style_indents.find(c.id);
    // Stops the test on a mismatch, because the next check reads through the iterator and would
    // otherwise use end().
    ASSERT_EQ(it != c.table->style_indents.end(), c.present) << c.id;
    if (c.present) {
      EXPECT_EQ(it->second, c.want) << c.id;
    }
  }
  EXPECT_TRUE(docx::parse_styles("<w:styles").style_indents.empty());  // not even the empty id
}

TEST(DocxRunMarkdown, FormattingAndTrimming) {
  TextFormatting strike;
  strike.strikethrough = true;
  // Fixes the nesting: the strike marks stand inside the link's brackets. The text itself is
  // escaped before marks are put around it, as the bold italic check below shows.
  EXPECT_EQ(docx::format_run_markdown("x", strike, std::string("https://example.org")), "[~~x~~](https://example.org)");
  EXPECT_EQ(docx::format_run_markdown("a<b", {}, std::nullopt), "a&lt;b");
  EXPECT_EQ(docx::format_run_markdown("snake_case", {}, std::nullopt), "snake\\_case");
  TextFormatting bi;
  bi.bold = bi.italic = true;
  EXPECT_EQ(docx::format_run_markdown("a_b", bi, std::nullopt), "***a\\_b***");
  TextFormatting bold;
  bold.bold = true;
  struct Case {
    // In the first case blank runs at both ends go, and the trailing space of " a " remains
    // because text follows it, which gives "a **b**". Neighbours with the same format are joined
    // before the marks are set: "Hello " and "world" become **Hello world**, not two bold parts.
    // Blank runs in the middle are kept with both spaces.
    std::vector<docx::InlineRun> runs;
    std::string want;
  } cases[] = {
      {{{"  ", {}, {}, false},
        {" a ", {}, {}, false},
        {"", {}, {}, false},
        {"b  ", bold, {}, false},
        {" ", {}, {}, false}},
       "a **b**"},
      {{{" x ", bold, {}, false}}, "**x**"},
      {{{"   ", bold, {}, false}}, ""},
      {{{"Hello ", bold, {}, false}, {"world", bold, {}, false}}, "**Hello world**"},
      {{{"a", {}, {}, false}, {"  ", {}, {}, false}, {"b", bold, {}, false}}, "a  **b**"},
  };
  for (const auto& c : cases) EXPECT_EQ(docx::paragraph_markdown_text(c.runs), c.want) << c.want;
}

TEST(DocxFlatBlocks, MarkdownOfTheFlatList) {
  Parts parts;
  parts.styles = kStyles;
  parts.numbering = kNumbering;
  parts.body = styled("Heading1", "Intro") + listed("1", 0, "one") + listed("1", 1, "sub") + "<w:tbl><w:tr>" +
               cell("wide", "<w:gridSpan w:val=\"2\"/>") + "</w:tr><w:tr>" + cell("c") + cell("d") + "</w:tr></w:tbl>";
  auto d = convert(parts);
  // The checks look for parts of the output and not the whole, so table padding and blank lines
  // may change without breaking this test.
  std::string md = render_markdown_blocks(d, false, MarkdownExportOptions{}).text;
  EXPECT_NE(md.find("## Intro"), std::string::npos) << md;
  EXPECT_NE(md.find("1. one"), std::string::npos) << md;
  EXPECT_NE(md.find("a) sub"), std::string::npos) << md;
  // The merged cell repeats in each column it covers.
  size_t row = md.find("| wide");
  ASSERT_NE(row, std::string::npos) << md;
  // Cuts out the table's first line. Without a newline after it, npos minus row is still large
  // enough for substr to take the rest.
  std::string line = md.substr(row, md.find('\n', row) - row);
  // The second search begins 4 characters, the length of "wide", after the first match, so it can
  // succeed only on another occurrence in the same line.
  EXPECT_NE(line.find("wide", line.find("wide") + 4), std::string::npos) << md;
}

}  // namespace
