// The RIS legal-document reader on `risdok` files written here from the format's element names:
// sections, headings, paragraphs and bullet lists, page furniture, inline runs and tables.
#include <gtest/gtest.h>

#include "vellith/backend/ris/ris.h"
#include "vellith/error.h"
#include "vellith/source.h"

namespace {

using namespace vellith;
using Lines = std::vector<std::string>;

// The format is fixed here, so the reader runs whatever the root element is. Tests that expect a
// failure use this and inspect the outcome.
ReaderOutcome try_convert(std::string_view xml) {
  return ris::ris_convert(from_bytes("r.xml", InputFormat::xml_ris, xml));
}

// For tests that need a document: a reader error is thrown with its message, which gtest reports
// as a failure of that test.
VellithDocument convert(std::string_view xml) {
  auto d = try_convert(xml);
  if (!d) throw std::runtime_error(display(d.error()));
  return std::move(*d);
}

// The metadata title "Meta" is there on purpose: it appears in no expected outline, so each
// comparison also checks that metadata makes no item.
std::string doc(std::string_view nutzdaten) {
  return "<risdok><metadaten><titel>Meta</titel></metadaten><nutzdaten>" + std::string(nutzdaten) +
         "</nutzdaten></risdok>";
}

// Prints the item tree in document order, one line per item: depth, label, then the unescaped
// text. The walk uses its own stack instead of recursion.
Lines outline(const VellithDocument& d) {
  Lines out;
  const auto& tree = *d.tree;
  std::vector<std::pair<NodeIndex, int>> stack;
  // Pushed in reverse because the stack hands back the last entry first; the children below are
  // treated the same way.
  for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) stack.push_back({*it, 0});
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    std::string line = std::to_string(depth) + " ";
    const auto& n = tree.nodes[i];
    if (auto* t = std::get_if<item::Text>(&n.item)) {
      line += t->label + " " + t->text;
      // The tree's own level, which is one less than the heading level in flat(): "@3" here is
      // "h4" there.
      if (t->level) line += " @" + std::to_string(*t->level);
      if (t->formatting && t->formatting->bold) line += " [b]";
      if (t->formatting && t->formatting->italic) line += " [i]";
      if (n.content_layer == ContentLayer::Furniture) line += " (furniture)";
    } else if (auto* g = std::get_if<item::Group>(&n.item)) {
      line += "group " + g->label + " " + g->name;
    } else if (auto* tb = std::get_if<item::Table>(&n.item)) {
      // Columns are counted on the first row, so the table must have at least one row.
      line += "table " + std::to_string(tb->table.rows.size()) + "x" + std::to_string(tb->table.rows[0].size());
    }
    out.push_back(line);
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return out;
}

// Prints the flat node list, whose text is already Markdown with its escapes, where outline()
// shows the raw tree text. Node kinds not named in the chain add no line, so they need a check of
// their own.
Lines flat(const VellithDocument& d) {
  Lines out;
  for (const auto& n : d.nodes) {
    if (auto* h = n.get<node::Heading>())
      out.push_back("h" + std::to_string(h->level) + " " + h->text);
    else if (auto* p = n.get<node::Paragraph>())
      out.push_back("p " + p->text);
    else if (auto* s = n.get<node::StyledParagraph>())
      out.push_back("p " + s->text);
    else if (auto* l = n.get<node::ListItem>())
      out.push_back(std::string(l->starts_new_list ? "li+ " : "li ") + l->text);
    else if (auto* lt = n.get<node::LabeledText>())
      out.push_back(lt->label + " " + lt->text);
    else if (n.get<node::Table>())
      out.push_back("table");
  }
  return out;
}

TEST(RisEntry, MetadataOnlyAndOtherRootsAndBrokenXml) {
  // Without a nutzdaten element the conversion still succeeds and has a tree, but one with no
  // nodes.
  auto empty = convert("<risdok><metadaten><titel>T</titel></metadaten><layoutdaten/></risdok>");
  ASSERT_TRUE(empty.tree);
  EXPECT_TRUE(empty.tree->nodes.empty());
  EXPECT_TRUE(empty.nodes.empty());

  // Keeps anything the reader prints about the foreign root out of the test output; the captured
  // text isn't compared.
  testing::internal::CaptureStderr();
  // A root other than risdok is no error: the input comes back as a single code block.
  auto other = convert("<other><absatz>x</absatz></other>");
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(other.nodes.size(), 1u);
  EXPECT_TRUE(other.nodes[0].get<node::CodeBlock>());

  auto bad = try_convert("<risdok><nutzdaten><abschnitt>");
  ASSERT_FALSE(bad);
  // rfind with position 0 tests for a prefix. Only the frame of the message is fixed, so the XML
  // parser's own wording between the brackets may change.
  EXPECT_EQ(display(bad.error()).rfind("ris: not well-formed XML (", 0), 0u) << display(bad.error());
  EXPECT_EQ(display(bad.error()).back(), ')');
}

// The nr value goes into the group name untrimmed, so " 3 " gives two spaces before the 3 and one
// after. A section without content still makes its group, and a heading directly under nutzdaten
// without a typ becomes plain text.
TEST(RisEntry, SectionsAndTopLevelContainers) {
  auto d =
      convert(doc("<abschnitt nr=\"3\"><absatz>A</absatz></abschnitt><abschnitt><absatz>B</absatz></abschnitt>"
                  "<abschnitt nr=\" 3 \"/><ueberschrift>Plain</ueberschrift>"));
  EXPECT_EQ(outline(d), (Lines{"0 group section abschnitt 3", "1 text A", "0 group section abschnitt", "1 text B",
                               "0 group section abschnitt  3 ", "0 text Plain"}));
}

// typ "g3" gives level 3, but the capital "G2" gives level 1. The blank heading and the empty
// header paragraph leave nothing. A paragraph with mixed formatting becomes an inline group with
// one child per run, which the flat list joins again as "a **b**".
TEST(RisWalker, HeadingsParagraphsAndFurniture) {
  auto d =
      convert(doc("<abschnitt><ueberschrift typ=\"g3\">Teil *1*</ueberschrift><ueberschrift typ=\"G2\">U"
                  "</ueberschrift><ueberschrift> </ueberschrift><absatz>a <fett>b</fett></absatz>"
                  "<kzinhalt><absatz>Seite 1</absatz><absatz/></kzinhalt><fzinhalt><absatz>Fuss</absatz>"
                  "</fzinhalt></abschnitt>"));
  EXPECT_EQ(outline(d), (Lines{"0 group section abschnitt", "1 section_header Teil *1* @3", "1 section_header U @1",
                               "1 group inline group", "2 text a ", "2 text b [b]", "1 page_header Seite 1 (furniture)",
                               "1 page_footer Fuss (furniture)"}));
  EXPECT_EQ(flat(d), (Lines{"h4 Teil \\*1\\*", "h2 U", "p a **b**", "page_header Seite 1", "page_footer Fuss"}));
}

// Each paragraph tests one rule. The second bullet continues the list, and abstand ends it, so
// "drei" starts a new one. "1." isn't taken as a bullet. A leading tab makes an item only with the
// negative indent, so X is one and Y isn't. A bullet with no text stays a paragraph, and a new
// section starts a new list.
TEST(RisWalker, BulletListsOpenContinueAndClose) {
  auto d =
      convert(doc("<abschnitt>"
                  "<absatz><span>&#x2022;</span><tab/>eins</absatz>"
                  "<absatz><span>&#x2022;</span><tab/>x <i>y</i></absatz>"
                  "<abstand/>"
                  "<absatz>-<tab/>drei</absatz>"
                  "<absatz>1.<tab/>Eins</absatz>"
                  "<absatz style=\"text-indent: -5mm\"><tab/>X</absatz>"
                  "<absatz><tab/>Y</absatz>"
                  "<absatz>&#x2022;<tab/></absatz>"
                  "<absatz>&#xF0B7;<tab/>sym</absatz>"
                  "</abschnitt>"
                  "<abschnitt><absatz>*<tab/>next</absatz></abschnitt>"));
  EXPECT_EQ(flat(d), (Lines{"li+ eins", "li x *y*", "li+ drei", "p 1. Eins", "li+ X", "p Y", "p \xE2\x80\xA2",
                            "li+ sym", "li+ next"}));
  Lines o = outline(d);
  EXPECT_EQ(o[1], "1 group list list");
  EXPECT_EQ(o[2], "2 list_item eins");
  // An item with mixed runs has no text of its own; the runs sit two levels below, inside an
  // inline group. That is why "y" is found at depth 4.
  EXPECT_EQ(o[3], "2 list_item ");
  EXPECT_EQ(o[4], "3 group inline group");
  EXPECT_EQ(o[6], "4 text y [i]");
}

// Spaces at the edge of a bold run move outside the asterisks, since Markdown would not read "** y
// **" as bold. Two bold runs with only a space between them merge into one. The aw element is
// dropped with its text, and underlining leaves no mark.
TEST(RisInline, RunsNormaliseAndRenderAsMarkdown) {
  struct Case {
    const char* absatz;
    const char* markdown;
  } cases[] = {
      {"  Zeile\n   eins  ", "Zeile eins"},
      {"a<br/>b", "a b"},
      {"a<amp/>b", "a&amp;b"},
      {"a<aw>x</aw>b", "ab"},
      {"x<fett> y </fett>z", "x **y** z"},
      {"<fett>a</fett> <fett>b</fett>", "**a b**"},
      {"<fett><kursiv>x</kursiv></fett>", "***x***"},
      {"<u>x</u>", "x"},
      {"a_b&lt;c*d", "a\\_b&lt;c\\*d"},
  };
  for (const auto& c : cases) {
    auto d = convert(doc(std::string("<abschnitt><absatz>") + c.absatz + "</absatz></abschnitt>"));
    // Checked before the first node is read, so that a case yielding nothing stops here.
    ASSERT_EQ(flat(d).size(), 1u) << c.absatz;
    EXPECT_EQ(flat(d)[0], std::string("p ") + c.markdown) << c.absatz;
  }
  auto blank = convert(doc("<abschnitt><absatz> \n </absatz></abschnitt>"));
  EXPECT_TRUE(blank.nodes.empty());
}

// A gruppe with an absatz at some depth is walked through, and loose text beside that absatz is
// left out, as "Text" is in the first group. Without an absatz inside, the whole gruppe becomes
// one paragraph with its formatting kept.
TEST(RisInline, ContainersWalkThroughOrBecomeOneParagraph) {
  auto d =
      convert(doc("<abschnitt><gruppe>Text<absatz>A</absatz></gruppe><gruppe>Text <b>fett</b></gruppe>"
                  "<gruppe><x><absatz>deep</absatz></x></gruppe></abschnitt>"));
  EXPECT_EQ(flat(d), (Lines{"p A", "p Text **fett**", "p deep"}));
}

// A spans two rows, so its text is repeated in the second and C moves to column 2. Paragraphs in a
// cell are joined by a space, skipping the empty one. Of the three rows without text one remains,
// so six source rows give four. The last row is padded to two columns, and the nested table
// shrinks to its text.
TEST(RisTables, PlacementSpansAndRows) {
  auto d = convert(
      doc("<abschnitt><table><thead><tr><th rowspan=\"2\"><absatz>A</absatz></th><td><absatz>B_</absatz></td></tr>"
          "</thead><tbody><tr><td><absatz>C</absatz><absatz/><absatz>&lt;D</absatz></td></tr>"
          "<tr><td/><td/></tr><tr height=\"0\"><td> </td></tr><tr><td> </td></tr>"
          "<tr><td><table><tr><td>inner</td></tr></table></td></tr></tbody></table></abschnitt>"));
  EXPECT_EQ(outline(d), (Lines{"0 group section abschnitt", "1 table 4x2"}));
  const TableRecord* item = nullptr;
  for (const auto& n : d.tree->nodes)
    if (auto* t = std::get_if<item::Table>(&n.item)) item = &t->table;
  ASSERT_TRUE(item);
  EXPECT_EQ(item->rows, (std::vector<std::vector<std::string>>{{"A", "B_"}, {"A", "C <D"}, {"", ""}, {"inner", ""}}));
  // The header flag follows the th element, not thead: B_ stands in the same header row as a td
  // and isn't flagged.
  EXPECT_TRUE((*item->explicit_cells)[0].column_header);
  EXPECT_FALSE((*item->explicit_cells)[1].column_header);
  // The flat list holds a Markdown version of the same table, so B_ is escaped here but not in the
  // tree.
  const TableRecord* flat_table = nullptr;
  for (const auto& n : d.nodes)
    if (auto* t = n.get<node::Table>()) flat_table = &t->table;
  ASSERT_TRUE(flat_table);
  EXPECT_EQ(flat_table->rows[0][1], "B\\_");
  EXPECT_EQ(flat_table->rows[1][1], "C &lt;D");
}

// Zero, negative, missing or unreadable numbers count as 1. Surrounding spaces and a plus sign are
// accepted, and 5000 is cut to 1000.
TEST(RisTables, SpanValues) {
  struct Case {
    const char* v;
    uint64_t span;
  } cases[] = {{"0", 1}, {"x", 1}, {"-2", 1}, {"", 1}, {" +3 ", 3}, {"5000", 1000}, {"+", 1}};
  for (const auto& c : cases) {
    auto x = detail::parse_xml_document(std::string("<td colspan=\"") + c.v + "\"/>");
    ASSERT_TRUE(x);
    EXPECT_EQ(ris::ris_span(*x, 0, "colspan"), c.span) << c.v;
  }
}

// Every colspan is within the limit of 1000, so only the total can be refused: 1100 cells of 1000
// columns make a row 1,100,000 columns wide from under 30 KB of markup. The check looks for the
// setting's name, not the whole message.
TEST(RisTables, OversizedTablesAreRefused) {
  std::string cells;
  for (int i = 0; i < 1100; ++i) cells += "<td colspan=\"1000\">x</td>";
  auto d = try_convert(doc("<abschnitt><table><tr>" + cells +
                           "</tr><tr><td rowspan=\"1000\">y</td></tr></table>"
                           "</abschnitt>"));
  ASSERT_FALSE(d);
  EXPECT_NE(display(d.error()).find("(VELLITH_MAX_TABLE_CELLS)"), std::string::npos) << display(d.error());
}

// --- source map ---

TEST(RisSourceMap, RecordsPathsRolesAndLinks) {
  // The indexes used below follow the order of the records: 0 is the metadata paragraph, 1 the
  // section, 2 the first paragraph, 3 and 4 the bullets, 5 the table, and 6 and 7 the cell and its
  // paragraph.
  auto d = convert(
      "<risdok><metadaten><absatz>meta</absatz></metadaten><nutzdaten><abschnitt nr=\"1\">"
      "<absatz>A <span id=\"s1\">x</span></absatz><tab/><absatz>\xE2\x80\xA2<tab/>one</absatz>"
      "<absatz>\xE2\x80\xA2<tab/>two</absatz>"
      "<table><tr><td><absatz>c</absatz></td></tr></table></abschnitt></nutzdaten></risdok>");
  const auto& tree = *d.tree;
  std::vector<std::pair<std::string, uint64_t>> records;
  for (const auto& r : tree.elements) records.emplace_back(r.path, r.kind);
  using R = ris::RisSourceRole;
  auto k = [](R r) { return static_cast<uint64_t>(r); };
  // The number in a path counts siblings of the same name, so the tab between the paragraphs
  // doesn't shift absatz[2]. Neither that tab nor the tr has a record of its own, though tr[1]
  // appears in the cell's path.
  EXPECT_EQ(records, (std::vector<std::pair<std::string, uint64_t>>{
                         {"risdok/metadaten[1]/absatz[1]", k(R::hidden)},
                         {"risdok/nutzdaten[1]/abschnitt[1]", k(R::items)},
                         {"risdok/nutzdaten[1]/abschnitt[1]/absatz[1]", k(R::items)},
                         {"risdok/nutzdaten[1]/abschnitt[1]/absatz[2]", k(R::items)},
                         {"risdok/nutzdaten[1]/abschnitt[1]/absatz[3]", k(R::items)},
                         {"risdok/nutzdaten[1]/abschnitt[1]/table[1]", k(R::items)},
                         {"risdok/nutzdaten[1]/abschnitt[1]/table[1]/tr[1]/td[1]", k(R::table_cell)},
                         {"risdok/nutzdaten[1]/abschnitt[1]/table[1]/tr[1]/td[1]/absatz[1]", k(R::table_cell)},
                     }));
  // The first paragraph's text and its inline span; the span's id also makes a tag record.
  EXPECT_EQ(tree.elements[2].extra_text, "A x");
  ASSERT_EQ(tree.elements[2].spans.size(), 1u);
  EXPECT_EQ(tree.elements[2].spans[0].path, "risdok/nutzdaten[1]/abschnitt[1]/absatz[1]/span[1]");
  ASSERT_EQ(tree.tags.size(), 1u);
  EXPECT_EQ(tree.tags[0].id.value_or(""), "s1");
  EXPECT_EQ(tree.elements[1].attributes, (Attributes{{"nr", "1"}}));
  // The bullet that opened the list lists the group; the one that continued it lists its item.
  const auto& first = tree.elements[3].nodes;
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<item::Group>(tree.nodes[first[0]].item));
  const auto& second = tree.elements[4].nodes;
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<item::Text>(tree.nodes[second[0]].item));
  // The cell's records point at the table item.
  EXPECT_TRUE(std::holds_alternative<item::Table>(tree.nodes[tree.elements[6].target].item));
  // Holds for every node, so an item added without a link to its source element fails here.
  for (const auto& n : tree.nodes) EXPECT_TRUE(n.element.has_value());
}

// Each entity refers ten times to the one before, so e10 would expand to 10^10 copies of "boom",
// some 40 billion characters. The second input names a local file as an entity. Both must end as
// ordinary parse errors.
TEST(RisEntry, HostileDeclarationsEndTheParse) {
  std::string bomb = "<!DOCTYPE risdok [<!ENTITY e0 \"boom\">";
  for (int level = 1; level <= 10; ++level) {
    bomb += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&e" + std::to_string(level - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><risdok><nutzdaten><absatz>&e10;</absatz></nutzdaten></risdok>";
  for (const std::string& xml :
       {bomb, std::string("<!DOCTYPE risdok [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><risdok><nutzdaten>"
                          "<absatz>&e;</absatz></nutzdaten></risdok>")}) {
    auto d = try_convert(xml);
    ASSERT_FALSE(d);
    EXPECT_EQ(display(d.error()).rfind("ris: not well-formed XML (", 0), 0u) << display(d.error());
    // Account files usually begin with "root:", so its absence shows that the file's content did
    // not reach the message.
    EXPECT_EQ(display(d.error()).find("root:"), std::string::npos);
  }
}

}  // namespace
