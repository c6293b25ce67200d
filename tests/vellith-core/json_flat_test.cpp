// Document JSON from the flat node list: exact output of documents built node by node.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "vellith-core/json.h"

using namespace vellith;

namespace {

// The false argument selects the compact layout; document_to_json gives the indented one.
std::string compact(const VellithDocument& d) {
  std::string s;
  write_document_json(d, s, false);
  return s;
}

// The "texts" (or another member) of the compact output, as compact text.
std::string member(const VellithDocument& d, std::string_view key) {
  auto v = base::json::parse(compact(d));
  EXPECT_TRUE(v.has_value());
  const Json* m = v->find(key);
  // This marker is not valid JSON, so a test can tell a missing member from one that is present
  // but empty or null.
  if (!m) return "<absent>";
  // Re-serialise keeping the order as parsed (the parser keeps insertion order).
  return base::json::write(*m);
}

std::string read_fixture(const std::string& name) {
  // Read in binary so that line endings are compared as they are. A file that cannot be opened
  // gives an empty string, so the comparison fails instead of the test crashing.
  std::ifstream in(std::string(ZELTO_FIXTURES_DIR) + "/vellith-core/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Wraps a node with a page number, a box and a character range. An origin of 0 is written as
// TOPLEFT and 1 as BOTTOMLEFT.
node::Placed placed(DocNode inner, std::uint64_t page, float l, float t, float r, float b, std::uint64_t s = 0,
                    std::uint64_t e = 0, std::uint8_t origin = 0) {
  node::Placed p;
  p.inner = std::move(inner);
  p.page_no = page;
  p.l = l;
  p.t = t;
  p.r = r;
  p.b = b;
  p.charspan_start = s;
  p.charspan_end = e;
  p.coord_origin = origin;
  return p;
}

// Builds a list item. The defaults give a top-level bullet that carries on the current list;
// starts_new makes it open another one.
node::ListItem li(std::string text, std::uint8_t level = 0, bool enumerated = false, std::uint64_t number = 0,
                  bool starts_new = false) {
  node::ListItem x;
  x.text = std::move(text);
  x.level = level;
  x.enumerated = enumerated;
  x.number = number;
  x.starts_new_list = starts_new;
  return x;
}

// A document that uses most node kinds; its exact output is kept as fixture files.
VellithDocument rich_flat_document() {
  auto d = new_document("report.docx");
  push_node(d, node::PageInfo{1, 612, 792});
  push_node(d, node::Heading{"Annual report", 1});
  push_node(d, node::Heading{escape_markdown_text("Scope & aims"), 2});
  // 72.004 has more than the two decimals a box is written with, so the fixture covers the
  // rounding as well as the escaped text.
  push_node(d, placed(node::Paragraph{escape_markdown_text("snake_case <b> text")}, 1, 72.004f, 100.5f, 540.0f, 120.25f,
                      0, 19));
  // A paragraph wholly between double dollars is written as a formula, with the escapes added here
  // taken out again; DollarParagraphBecomesAnUnescapedFormula checks the rule.
  push_node(d, node::Paragraph{escape_markdown_text("$$E = m_c^2$$")});
  push_node(d, li("first", 0, true, 1));
  push_node(d, li("nested", 1, false));
  push_node(d, li("second", 0, true, 2));
  TableRecord t;
  t.rows = {{"Name", "Value", ""}, {"a", "1", "2"}};
  SpanRecord sp;
  // The flags for columns 1 and 2 join them to the cell on their left, so "Name" runs over all
  // three columns. There are flags for the first row alone, though the table has two.
  sp.continues_left = {{0, 1, 1}};
  t.spans = sp;
  t.caption = "Table 1";
  t.caption_position.placement = CaptionPlacement::Before;
  t.footnotes = {"note one", ""};
  push_node(d, node::Table{t});
  node::Picture pic;
  pic.caption = escape_markdown_text("Figure 1: a_b");
  pic.caption_placement = CaptionPlacement::After;
  pic.classes = std::vector<ClassPrediction>{{"bar_chart", 0.9f}};
  pic.description = PictureDescription{"Two bars", "describer"};
  PictureImage img;
  img.mimetype = "image/png";
  img.data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  img.width = 640;
  img.height = 480;
  pic.image = img;
  push_node(d, pic);
  node::KeyValueRegion kv;
  kv.cells = {{"key", "Name", "Name:", 1}, {"value", "Ada", "Ada", 2}};
  kv.links = {{"to_value", 1, 2}};
  push_node(d, kv);
  node::FieldRegion fr;
  // Each part of a field is optional: the first entry sets the key and the value, the second
  // leaves both out.
  fr.fields = {{std::nullopt, std::string("Date"), std::string("2024-01-01"), std::string("date")},
               {std::string("[x]"), std::nullopt, std::nullopt, std::string("checkbox")}};
  push_node(d, fr);
  push_node(d, node::CodeBlock{"int x_1 = 0;", std::string("c++"), std::nullopt, std::nullopt});
  push_node(d, node::PageHeaderFooter{"Page 1", 0, true});
  return d;
}

}  // namespace

TEST(FlatJson, EmptyDocumentHasTheFixedMembers) {
  // The order of members is part of what is compared: furniture has its keys sorted, while body
  // starts with self_ref. Sorting all objects alike would change these bytes.
  const std::string want = R"({
  "schema_name": "VellithDocument",
  "version": "1.12.0",
  "name": "abc",
  "origin": {
    "binary_hash": 16654208175385433931,
    "filename": "abc",
    "mimetype": "text/plain"
  },
  "furniture": {
    "children": [],
    "content_layer": "furniture",
    "label": "unspecified",
    "name": "_root_",
    "self_ref": "#/furniture"
  },
  "body": {
    "self_ref": "#/body",
    "children": [],
    "content_layer": "body",
    "name": "_root_",
    "label": "unspecified"
  },
  "groups": [],
  "texts": [],
  "pictures": [],
  "tables": [],
  "key_value_items": [],
  "form_items": [],
  "pages": {}
})";
  EXPECT_EQ(document_to_json(new_document("abc")), want);
  // The name is the one input that differs from the document above, and binary_hash differs too,
  // so the hash is worked out from the name and not from any content.
  EXPECT_EQ(member(new_document(""), "origin"),
            R"({"binary_hash":14695981039346656037,"filename":"","mimetype":"text/plain"})");
}

// Writes what was produced next to the scratch folder, so a changed output can be reviewed.
void keep_actual(const std::string& name, const std::string& text) {
  // Without the variable nothing is written, so a plain test run leaves no files behind.
  if (const char* tmp = std::getenv("ZELTO_TEST_TMP")) {
    std::ofstream(std::string(tmp) + "/" + name, std::ios::binary) << text;
  }
}

TEST(FlatJson, RichDocumentMatchesFixturesInBothLayouts) {
  const auto d = rich_flat_document();
  // The compact fixture file ends with a newline that the writer does not give, so it is added
  // here; the indented output is compared as it comes.
  const std::string indented = document_to_json(d), flat = compact(d) + "\n";
  EXPECT_EQ(indented, read_fixture("flat_document.indented.json"));
  EXPECT_EQ(flat, read_fixture("flat_document.compact.json"));
  // EXPECT_EQ lets the test go on after a mismatch, so these files are written also when a
  // comparison failed. ASSERT_EQ above would leave without them.
  keep_actual("flat_document.indented.json", indented);
  keep_actual("flat_document.compact.json", flat);
}

TEST(FlatJson, WritingTwiceIsByteIdentical) {
  const auto d = rich_flat_document();
  const std::string a = document_to_json(d);
  // Writing must leave nothing behind that a second run could see: the numbers in the references
  // have to start from zero again.
  EXPECT_EQ(a, document_to_json(d));
  // Compact and indented carry the same tokens.
  auto pa = base::json::parse(a);
  auto pb = base::json::parse(compact(d));
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(*pa, *pb);
}

TEST(FlatJson, TextItemsUnescapeAndCountCharacters) {
  auto d = new_document("t");
  push_node(d, node::PageInfo{1, 100, 100});
  node::PagePlaced pp;
  pp.inner = node::Paragraph{escape_markdown_text("\xC3\xA9t\xC3\xA9 a_b")};
  pp.box = 0;
  push_node(d, pp);
  push_node(d, node::Paragraph{"&amp;lt;"});
  // charspan ends at 7, the number of characters in "été a_b" after unescaping, not its 9 UTF-8
  // bytes. In the second item "&amp;lt;" is unescaped once, to "&lt;"; a second pass would wrongly
  // turn it into "<".
  EXPECT_EQ(
      member(d, "texts"),
      R"([{"self_ref":"#/texts/0","parent":{"$ref":"#/body"},"children":[],"content_layer":"body","label":"text","prov":[{"page_no":1,"bbox":{"l":0.0,"t":0.0,"r":0.0,"b":0.0,"coord_origin":"BOTTOMLEFT"},"charspan":[0,7]}],"orig":"été a_b","text":"été a_b"},)"
      R"({"self_ref":"#/texts/1","parent":{"$ref":"#/body"},"children":[],"content_layer":"body","label":"text","prov":[],"orig":"&lt;","text":"&lt;"}])");
}

TEST(FlatJson, SourceBackslashUnderscoreSurvives) {
  auto d = new_document("t");
  // The source already has a backslash before the underscore. Escaping must protect that backslash
  // too, or unescaping on output would take it for an added one and drop it.
  push_node(d, node::Paragraph{escape_markdown_text("path\\_name and a_b")});
  EXPECT_NE(member(d, "texts").find(R"("text":"path\\_name and a_b")"), std::string::npos);
}

TEST(FlatJson, DollarParagraphBecomesAnUnescapedFormula) {
  // To become a formula, the text must have something between an opening and a closing pair of
  // dollars, with white space around them ignored. "$$$$" has nothing inside and "$$x" has no
  // closing pair, so both stay text.
  struct Case {
    std::string source;
    std::string label, text;
  } cases[] = {
      {"$$x$$", "formula", "x"},
      {"  $$a_b & c$$ ", "formula", "a_b & c"},
      {"$$$$", "text", "$$$$"},
      {"$$x", "text", "$$x"},
  };
  for (const auto& c : cases) {
    auto d = new_document("f");
    push_node(d, node::Paragraph{escape_markdown_text(c.source)});
    auto v = base::json::parse(compact(d));
    const Json& item = v->find("texts")->as_array()[0];
    EXPECT_EQ(item.find("label")->as_string(), c.label) << c.source;
    // A text item gives back its source unchanged, dollars included; a formula loses the dollars
    // and the spaces around them, in text and orig alike.
    if (c.label == "text") {
      EXPECT_EQ(item.find("text")->as_string(), c.source) << c.source;
    } else {
      EXPECT_EQ(item.find("text")->as_string(), c.text) << c.source;
      EXPECT_EQ(item.find("orig")->as_string(), c.text) << c.source;
    }
  }
}

TEST(FlatJson, FormulaNodeKeepsItsTextAsStored) {
  auto d = new_document("f");
  // Unlike a dollar paragraph, a Formula node is not unescaped, so the backslash reaches the
  // output. Its keys are also written in sorted order, where a paragraph item starts with
  // self_ref.
  push_node(d, node::Formula{"a\\_b", "a\\_b", {}});
  EXPECT_EQ(
      member(d, "texts"),
      R"([{"children":[],"content_layer":"body","label":"formula","orig":"a\\_b","parent":{"$ref":"#/body"},"prov":[],"self_ref":"#/texts/0","text":"a\\_b"}])");
}

TEST(FlatJson, HeadingLevels) {
  auto d = new_document("h");
  push_node(d, node::Heading{"T", 1});
  push_node(d, node::Heading{"Zero", 0});
  push_node(d, node::Heading{"Three", 3});
  auto v = base::json::parse(compact(d));
  const auto& texts = v->find("texts")->as_array();
  // Heading 1 becomes the title and carries no level. The others are written one lower, 3 as 2,
  // and 0 stays 0 instead of wrapping below zero.
  EXPECT_EQ(texts[0].find("label")->as_string(), "title");
  EXPECT_EQ(texts[0].find("level"), nullptr);
  EXPECT_EQ(texts[1].find("level")->to_u64(), 0u);
  EXPECT_EQ(texts[2].find("level")->to_u64(), 2u);
  EXPECT_EQ(texts[2].find("label")->as_string(), "section_header");
}

TEST(FlatJson, ListsNestAndSplit) {
  auto d = new_document("l");
  push_node(d, li("a", 0));
  push_node(d, li("b", 1));
  push_node(d, node::Paragraph{""});  // one empty paragraph does not end the run
  push_node(d, li("c", 1));
  push_node(d, li("d", 0));
  push_node(d, li("e", 0, false, 0, true));  // starts a second list
  // Two empty paragraphs in a row end the list, so f opens another group even though it does not
  // ask for a new list.
  push_node(d, node::Paragraph{""});
  push_node(d, node::Paragraph{""});
  push_node(d, li("f", 0));
  // The lone empty paragraph makes no item, so the texts are numbered a 0, b 1, c 2, d 3, e 4,
  // then the two empty ones 5 and 6, and f 7. The nested list holding b and c has the item a as
  // its parent, not the outer list.
  EXPECT_EQ(
      member(d, "groups"),
      R"([{"children":[{"$ref":"#/texts/0"},{"$ref":"#/texts/3"}],"content_layer":"body","label":"list","name":"list","parent":{"$ref":"#/body"},"self_ref":"#/groups/0"},)"
      R"({"children":[{"$ref":"#/texts/1"},{"$ref":"#/texts/2"}],"content_layer":"body","label":"list","name":"list","parent":{"$ref":"#/texts/0"},"self_ref":"#/groups/1"},)"
      R"({"children":[{"$ref":"#/texts/4"}],"content_layer":"body","label":"list","name":"list","parent":{"$ref":"#/body"},"self_ref":"#/groups/2"},)"
      R"({"children":[{"$ref":"#/texts/7"}],"content_layer":"body","label":"list","name":"list","parent":{"$ref":"#/body"},"self_ref":"#/groups/3"}])");
  auto v = base::json::parse(compact(d));
  const auto& texts = v->find("texts")->as_array();
  ASSERT_EQ(texts.size(), 8u);  // two empty paragraphs make two text items
  EXPECT_EQ(texts[0].find("children")->size(), 1u);
  EXPECT_EQ(texts[0].find("marker")->as_string(), "-");
  EXPECT_EQ(
      base::json::write(*v->find("body")->find("children")),
      R"([{"$ref":"#/groups/0"},{"$ref":"#/groups/2"},{"$ref":"#/texts/5"},{"$ref":"#/texts/6"},{"$ref":"#/groups/3"}])");
}

TEST(FlatJson, OrderedModeNumbersByKeyButKeepsNodeOrder) {
  auto d = new_document("o");
  // The keys are neither in push order nor consecutive, so numbering by key and numbering by
  // position give different results.
  for (auto [text, key] : {std::pair{"A", 5}, {"B", 1}, {"C", 3}}) {
    node::Placed p = placed(node::Paragraph{text}, 0, 0, 0, 0, 0);
    p.has_order_key = true;
    p.order_key = key;
    push_node(d, p);
  }
  auto v = base::json::parse(compact(d));
  const auto& texts = v->find("texts")->as_array();
  // The texts array follows the keys 1, 3, 5, that is B, C, A. Body still lists the nodes as they
  // were pushed, so A, B, C appear as texts 2, 0 and 1.
  EXPECT_EQ(texts[0].find("text")->as_string(), "B");
  EXPECT_EQ(texts[1].find("text")->as_string(), "C");
  EXPECT_EQ(texts[2].find("text")->as_string(), "A");
  EXPECT_EQ(base::json::write(*v->find("body")->find("children")),
            R"([{"$ref":"#/texts/2"},{"$ref":"#/texts/0"},{"$ref":"#/texts/1"}])");
}

TEST(FlatJson, TableGridSpans) {
  TableRecord t;
  t.rows = {{"a", "b", "c"}, {"d", "e", "f"}};
  SpanRecord sp;
  // A 1 in continues_left joins a cell to the one on its left, and a 1 in continues_up to the one
  // above. Both are indexed by row, then column.
  sp.continues_left = {{0, 1, 0}, {0, 0, 0}};
  sp.continues_up = {{0, 0, 0}, {0, 1, 0}};
  t.spans = sp;
  TableGrid g = build_table_grid(t, false);
  ASSERT_EQ(g.num_rows, 2u);
  ASSERT_EQ(g.num_cols, 3u);
  // (0,0) spans two columns; (1,1) continues up into (0,1), which is not its own origin.
  EXPECT_EQ(g.cells[0].col_span, 2u);
  EXPECT_EQ(g.cells[0].end_col_offset_idx, 2u);
  EXPECT_EQ(g.cells[0].row_span, 1u);
  EXPECT_EQ(g.slots[1].kind, GridSlot::Cell);
  EXPECT_EQ(g.slots[1].cell, 0u);
  // Slots are stored row by row, so with three columns slot 4 is row 1, column 1. The cell above
  // it is already covered by (0,0), so the upward flag finds no owner and the slot stays without a
  // cell.
  EXPECT_EQ(g.slots[4].kind, GridSlot::None);
  EXPECT_TRUE(g.cells[0].column_header);
  EXPECT_FALSE(g.cells.back().column_header);
  const std::string data = base::json::write(table_data_to_json(g));
  // A slot without a cell is written as null in the grid.
  EXPECT_NE(data.find("null"), std::string::npos);
}

TEST(FlatJson, TableGridRaggedRowsAndTextNormalisation) {
  TableRecord t;
  t.rows = {{"x  \ny", "a\\_b &lt;c&gt;", "z"}, {"only"}};
  TableGrid g = build_table_grid(t, false);
  EXPECT_EQ(g.num_cols, 3u);
  // The short row is filled up to the widest one, so 2 x 3 gives six cells, the added ones with
  // empty text.
  ASSERT_EQ(g.cells.size(), 6u);
  // Spaces before a line break are dropped, and Markdown escapes and entities are undone.
  EXPECT_EQ(g.cells[0].text, "x\ny");
  EXPECT_EQ(g.cells[1].text, "a_b <c>");
  EXPECT_EQ(g.cells[4].text, "");
  // With the second argument true the text is not normalised, and the spaces before the line break
  // stay.
  TableGrid tree = build_table_grid(t, true);
  EXPECT_EQ(tree.cells[0].text, "x  \ny");
}

TEST(FlatJson, ExplicitCellsAndTheCellBudget) {
  TableRecord t;
  t.rows = {{"a", "b"}, {"c"}};  // ragged
  ExplicitCell big;
  big.text = "big";
  big.start_row = 1;
  big.start_col = 2;
  big.row_span = 2;
  big.col_span = 2;  // reaches 3 x 4
  ExplicitCell over;
  over.text = "later";
  over.start_row = 1;
  over.start_col = 2;
  t.explicit_cells = std::vector<ExplicitCell>{big, over};
  // The limit is changed between calls in one process, so build_table_grid has to read the
  // variable on each call. The cells need 3 x 4 = 12 slots, more than 10, so the grid stays at the
  // 2 x 2 of the text rows.
  setenv("VELLITH_MAX_TABLE_CELLS", "10", 1);
  TableGrid small = build_table_grid(t, false);
  EXPECT_EQ(small.num_rows, 2u);
  EXPECT_EQ(small.num_cols, 2u);
  EXPECT_EQ(small.cells.size(), 2u);  // listed, covering no slot
  EXPECT_EQ(small.slots[0].kind, GridSlot::Empty);
  // Surrounding spaces and a plus sign are accepted in the value. A grid of exactly 12 slots is
  // allowed, so the limit itself is inclusive.
  setenv("VELLITH_MAX_TABLE_CELLS", " +12 ", 1);
  TableGrid grown = build_table_grid(t, false);
  EXPECT_EQ(grown.num_rows, 3u);
  EXPECT_EQ(grown.num_cols, 4u);
  // The index is row * columns + column. Both cells cover (1,2), and the one later in the list
  // takes the slot, while (2,3) still belongs to the first.
  EXPECT_EQ(grown.slots[1 * 4 + 2].cell, 1u);  // the later cell wins
  EXPECT_EQ(grown.slots[2 * 4 + 3].cell, 0u);
  // Removed again so that later tests in the same process run with the default limit.
  unsetenv("VELLITH_MAX_TABLE_CELLS");

  TableRecord none;
  none.explicit_cells = std::vector<ExplicitCell>{big};
  TableGrid g0 = build_table_grid(none, false);
  // Without text rows the grid is not grown to reach the explicit cell. The cell is still listed,
  // so its text is not lost.
  EXPECT_EQ(g0.num_rows, 0u);
  EXPECT_EQ(g0.cells.size(), 1u);
}

TEST(FlatJson, HugeRaggedTableDoesNotExhaustMemory) {
  TableRecord t;
  t.rows.resize(200000, std::vector<std::string>{"x"});
  // One wide row is enough to ask for 200,000 x 100,000 = 20 thousand million slots. The result
  // must come back with no grid instead of trying to allocate them.
  t.rows[0].resize(100000, "y");
  TableGrid g = build_table_grid(t, false);
  EXPECT_EQ(g.num_rows * g.num_cols, 0u);
}

TEST(FlatJson, RichCellsBecomeGroupsAndPictures) {
  auto d = new_document("r");
  // Two empty tables go first so that the rich one is tables/2, and a number in the group name can
  // be told apart from its row and column.
  push_node(d, node::Table{});  // tables/0
  push_node(d, node::Table{});  // tables/1
  TableRecord t;
  // The image placeholder is removed from the cell text together with the extra blank lines, which
  // leaves "A\n\nB".
  t.rows = {{"h1", "h2", "h3"}, {"x", "y", "A\n\n <!-- image --> \n\nB"}};
  node::Group rich;
  rich.label = "unspecified";
  rich.name = "rich_cell";
  rich.children = {node::Paragraph{"inside"}};
  // Indexed by row, then column. Row 0 is left with no columns at all, so a missing entry must
  // count as a cell without rich content.
  std::vector<std::vector<std::vector<DocNode>>> cells(2);
  cells[1].resize(3);
  cells[1][2] = {rich};
  t.rich_cells = cells;
  push_node(d, node::Table{t});
  auto v = base::json::parse(compact(d));
  const auto& groups = v->find("groups")->as_array();
  ASSERT_EQ(groups.size(), 1u);
  // The name holds the table counted from one, then the column and the row counted from zero: the
  // third table, column 2, row 1.
  EXPECT_EQ(groups[0].find("name")->as_string(), "rich_cell_group_3_2_1");
  EXPECT_EQ(groups[0].find("parent")->find("$ref")->as_string(), "#/tables/2");
  const Json& table = v->find("tables")->as_array()[2];
  // Row 1, column 2 of a table three columns wide is cell 1 * 3 + 2 = 5.
  const Json& cell = table.find("data")->find("table_cells")->as_array()[5];
  EXPECT_EQ(cell.find("text")->as_string(), "A\n\nB");
  EXPECT_EQ(cell.find("ref")->find("$ref")->as_string(), "#/groups/0");
  const Json& grid_cell = table.find("data")->find("grid")->as_array()[1].as_array()[2];
  // The reference stands in the cell list alone; the copy of the cell in the grid has the same
  // text but no ref.
  EXPECT_EQ(grid_cell.find("ref"), nullptr);
  EXPECT_EQ(grid_cell.find("text")->as_string(), "A\n\nB");
}

// Table cells are laid out by their own routine: in both layouts its bytes must be the ones the
// general writer gives for the same values, whether a cell has a box, a reference, text to
// escape or header flags, and in the grid as in the cell list.
TEST(FlatJson, TableCellsAreWrittenAsTheWriterWould) {
  auto d = new_document("cells");
  TableRecord boxed;
  // The empty texts just set the size, 3 x 2. The explicit cells then cover row 0 across both
  // columns, (1,0) alone, and column 1 over rows 1 and 2, which leaves (2,0) without a cell.
  boxed.rows = {{"", ""}, {"", ""}, {"", ""}};
  ExplicitCell plain{"say \"hi\"\n\\ \x01 caf\xc3\xa9", 0, 0, 1, 2};
  plain.column_header = true;
  ExplicitCell box{"boxed", 1, 0, 1, 1};
  box.bbox = CellBox{1.5f, 2.0f, 30.25f, 40.0f};
  box.row_header = true;
  ExplicitCell section{"", 1, 1, 2, 1};
  section.row_section = true;
  boxed.explicit_cells = std::vector<ExplicitCell>{plain, box, section};
  push_node(d, node::Table{boxed});
  TableRecord rich;
  rich.rows = {{"h1", "h2"}, {"x", "A\n\n <!-- image --> \n\nB"}};
  node::Group group;
  group.label = "unspecified";
  group.name = "rich_cell";
  group.children = {node::Paragraph{"inside"}};
  std::vector<std::vector<std::vector<DocNode>>> cells(2);
  cells[1].resize(2);
  cells[1][1] = {group};
  rich.rich_cells = cells;
  push_node(d, node::Table{rich});
  const std::string indented = document_to_json(d), flat = compact(d);
  auto pi = base::json::parse(indented);
  auto pc = base::json::parse(flat);
  ASSERT_TRUE(pi && pc);
  EXPECT_EQ(*pi, *pc);
  base::json::WriterOptions opts;
  opts.layout = base::json::Layout::Indented;
  // The parser keeps the order of members, so writing the parsed value with the general writer
  // must give back the same bytes. A difference in spacing, escaping or number format in the cell
  // routine would show here.
  EXPECT_EQ(base::json::write(*pi, opts), indented);
  EXPECT_EQ(base::json::write(*pc), flat);
  const Json& data = *pc->find("tables")->as_array()[0].find("data");
  const Json& first = data.find("table_cells")->as_array()[0];
  EXPECT_EQ(first.find("text")->as_string(), plain.text);
  EXPECT_TRUE(first.find("column_header")->as_bool());
  const Json& placed = data.find("grid")->as_array()[1].as_array()[0];
  EXPECT_EQ(placed.find("text")->as_string(), "boxed");
  EXPECT_TRUE(placed.find("row_header")->as_bool());
  ASSERT_NE(placed.find("bbox"), nullptr);
  // 30.25 is exact in float and in double, so an exact comparison holds.
  EXPECT_EQ(placed.find("bbox")->find("r")->as_f64(), 30.25);
}

TEST(FlatJson, TableCellCountsOfOneTwoAndThreeDigitsAreWrittenAsTheWriterWould) {
  // Offsets and spans below ten, below a hundred and above: each width of count a cell writes.
  auto d = new_document("wide");
  TableRecord wide;
  // With 130 columns, start offsets run from 0 to 129 and end offsets up to 130, which brings in
  // counts of one, two and three digits.
  wide.rows.assign(3, std::vector<std::string>(130));
  for (std::size_t r = 0; r < wide.rows.size(); ++r)
    for (std::size_t c = 0; c < 130; ++c)
      wide.rows[r][c] = c % 7 == 0 ? "" : "r" + std::to_string(r) + "c" + std::to_string(c);
  // The backslash stands before a space, where it is not a Markdown escape, so it must come
  // through both the unescaping and the JSON escaping.
  wide.rows[0][9] = "tab\there \\ \"quoted\"";
  push_node(d, node::Table{wide});
  const std::string indented = document_to_json(d), flat = compact(d);
  auto pi = base::json::parse(indented);
  auto pc = base::json::parse(flat);
  ASSERT_TRUE(pi && pc);
  EXPECT_EQ(*pi, *pc);
  base::json::WriterOptions opts;
  opts.layout = base::json::Layout::Indented;
  EXPECT_EQ(base::json::write(*pi, opts), indented);
  EXPECT_EQ(base::json::write(*pc), flat);
  const Json& data = *pc->find("tables")->as_array()[0].find("data");
  EXPECT_EQ(*data.find("num_cols")->to_u64(), 130u);
  // Row 1, last column: the cell starts at 129 and its end offset is one past it, 130.
  const Json& last = data.find("grid")->as_array()[1].as_array()[129];
  ASSERT_TRUE(last.is_object());
  EXPECT_EQ(*last.find("end_col_offset_idx")->to_u64(), 130u);
  EXPECT_EQ(data.find("grid")->as_array()[0].as_array()[9].find("text")->as_string(), "tab\there \\ \"quoted\"");
}

TEST(FlatJson, CaptionPlacements) {
  auto make = [](CaptionPlacement p, bool in_group) {
    auto d = new_document("c");
    node::Picture pic;
    pic.caption = "Cap";
    pic.caption_placement = p;
    if (in_group) {
      node::Group g;
      g.label = "section";
      g.children = {pic};
      push_node(d, g);
    } else {
      push_node(d, pic);
    }
    return d;
  };
  // With Body the caption comes before a top-level picture.
  EXPECT_EQ(
      member(make(CaptionPlacement::Body, false), "body"),
      R"({"self_ref":"#/body","children":[{"$ref":"#/texts/0"},{"$ref":"#/pictures/0"}],"content_layer":"body","name":"_root_","label":"unspecified"})");
  // A picture inside a group still sends its Body caption to the document body, where it follows
  // the group.
  EXPECT_EQ(
      member(make(CaptionPlacement::Body, true), "body"),
      R"({"self_ref":"#/body","children":[{"$ref":"#/groups/0"},{"$ref":"#/texts/0"}],"content_layer":"body","name":"_root_","label":"unspecified"})");
  // With After the caption stays in the picture's own parent, here the group, directly behind the
  // picture.
  auto after = base::json::parse(compact(make(CaptionPlacement::After, true)));
  EXPECT_EQ(base::json::write(*after->find("groups")->as_array()[0].find("children")),
            R"([{"$ref":"#/pictures/0"},{"$ref":"#/texts/0"}])");
  // With Child the caption's parent is the picture, so it appears among the picture's children as
  // well as in captions, and no longer beside it.
  auto child = base::json::parse(compact(make(CaptionPlacement::Child, false)));
  const Json& p = child->find("pictures")->as_array()[0];
  EXPECT_EQ(base::json::write(*p.find("children")), R"([{"$ref":"#/texts/0"}])");
  EXPECT_EQ(base::json::write(*p.find("captions")), R"([{"$ref":"#/texts/0"}])");
  EXPECT_EQ(child->find("texts")->as_array()[0].find("parent")->find("$ref")->as_string(), "#/pictures/0");
}

TEST(FlatJson, PictureMetaAndAnnotations) {
  // An empty list of classes is not the same as none: it still writes an empty predictions list
  // and its annotation. An empty describer name leaves out created_by and, with it, the
  // description's annotation.
  auto meta = picture_meta_to_json(std::vector<ClassPrediction>{}, PictureDescription{"d", ""});
  ASSERT_TRUE(meta);
  EXPECT_EQ(
      base::json::write(*meta),
      R"({"description":{"text":"d"},"classification":{"predictions":[]},"annotations":[{"kind":"classification","predicted_classes":[],"provenance":"DocumentPictureClassifier"}]})");
  EXPECT_FALSE(picture_meta_to_json(std::nullopt, std::nullopt));

  auto d = new_document("p");
  node::Picture pic;
  // The confidence is a float widened to double before it is written, so 0.9f appears as
  // 0.8999999761581421 and not as 0.9.
  pic.classes = std::vector<ClassPrediction>{{"logo", 0.9f}};
  pic.description = PictureDescription{"A logo", "vlm"};
  push_node(d, pic);
  // A picture without classes or description keeps an empty annotations list, but has no meta
  // member at all.
  push_node(d, node::Picture{});
  EXPECT_EQ(
      member(d, "pictures"),
      R"([{"annotations":[{"kind":"classification","predicted_classes":[{"class_name":"logo","confidence":0.8999999761581421}],"provenance":"DocumentPictureClassifier"},{"kind":"description","provenance":"vlm","text":"A logo"}],)"
      R"("captions":[],"children":[],"content_layer":"body","footnotes":[],"label":"picture",)"
      R"("meta":{"classification":{"predictions":[{"class_name":"logo","confidence":0.8999999761581421,"created_by":"DocumentPictureClassifier"}]},"description":{"created_by":"vlm","text":"A logo"}},)"
      R"("parent":{"$ref":"#/body"},"prov":[],"references":[],"self_ref":"#/pictures/0"},)"
      R"({"annotations":[],"captions":[],"children":[],"content_layer":"body","footnotes":[],"label":"picture","parent":{"$ref":"#/body"},"prov":[],"references":[],"self_ref":"#/pictures/1"}])");
}

TEST(FlatJson, ImageObject) {
  PictureImage img;
  img.mimetype = "image/gif";
  // Three bytes make exactly four base64 characters, "R0lG", with no padding; the single byte in
  // PagesAndBoxClampingAgreeOnRepeatedPages gives "Rw==".
  img.data = {'G', 'I', 'F'};
  img.width = 640;
  img.height = 480;
  EXPECT_EQ(
      base::json::write(image_to_json(img), base::json::WriterOptions{.layout = base::json::Layout::Compact,
                                                                      .floats = base::json::FloatStyle::Shortest,
                                                                      .sort_keys = true}),
      R"({"dpi":72,"mimetype":"image/gif","size":{"height":480.0,"width":640.0},"uri":"data:image/gif;base64,R0lG"})");
}

TEST(FlatJson, TracksWithCuesAndMedia) {
  auto d = new_document("m");
  node::Track tr;
  tr.caption = "Talk";
  tr.audio = MediaRef{"audio/mpeg", "talk.mp3", nullptr};
  tr.video = MediaRef{"video/mp4", "talk.mp4", nullptr};
  node::MediaCue cue;
  cue.text = "Hello_there";
  cue.identifier = "c1";
  cue.start_time = 1.5;
  cue.end_time = 2;
  // The expected item takes its text from the cue's own text field and not from this inner
  // paragraph. The underscore in that text is written as stored.
  cue.inner = node::Paragraph{"ignored"};
  tr.children = {cue};
  push_node(d, tr);
  const std::string out = compact(d);
  EXPECT_NE(
      out.find(
          R"("tracks":[{"audio":{"mimetype":"audio/mpeg","uri":"talk.mp3"},"captions":[{"$ref":"#/texts/0"}],"children":[{"$ref":"#/texts/1"}],"content_layer":"body","footnotes":[],"label":"track","parent":{"$ref":"#/body"},"prov":[],"references":[],"self_ref":"#/tracks/0","video":{"mimetype":"video/mp4","uri":"talk.mp4"}}],"pages")"),
      std::string::npos)
      << out;
  EXPECT_NE(
      out.find(R"("source":[{"end_time":2.0,"identifier":"c1","kind":"track","start_time":1.5}],"text":"Hello_there")"),
      std::string::npos);
  // "tracks" comes after "form_items" and before "pages"; absent without tracks.
  EXPECT_EQ(compact(new_document("x")).find("tracks"), std::string::npos);
}

TEST(FlatJson, CommentsAttachAndGroup) {
  auto d = new_document("c");
  push_node(d, node::Comment{"ann", "first", false, true});
  push_node(d, node::Paragraph{"between"});
  push_node(d, node::Comment{"ann", "second", true, true});
  node::Commented c;
  // These numbers count comments alone, so 1 is "second" although it is the third node pushed.
  // There is no comment 7, and it must be skipped without an error.
  c.comments = {0, 1, 7};
  c.inner = node::Paragraph{"annotated"};
  push_node(d, c);
  node::Commented only_bad;
  only_bad.comments = {7};
  only_bad.inner = node::Paragraph{"no comments"};
  push_node(d, only_bad);
  auto v = base::json::parse(compact(d));
  const auto& groups = v->find("groups")->as_array();
  ASSERT_EQ(groups.size(), 1u);
  // Both comments end up in one group named after their author, even with a paragraph between
  // them. It holds texts/0 and texts/2, as "between" took number 1.
  EXPECT_EQ(
      base::json::write(groups[0]),
      R"({"children":[{"$ref":"#/texts/0"},{"$ref":"#/texts/2"}],"content_layer":"notes","label":"comment_section","name":"ann","parent":{"$ref":"#/body"},"self_ref":"#/groups/0"})");
  const auto& texts = v->find("texts")->as_array();
  // Comment 0 is referred to through the group it opened, comment 1 through its own text item.
  EXPECT_EQ(base::json::write(*texts[3].find("comments")), R"([{"$ref":"#/groups/0"},{"$ref":"#/texts/2"}])");
  // When none of the numbers is valid the member is left out, not written as an empty list.
  EXPECT_EQ(texts[4].find("comments"), nullptr);
  EXPECT_EQ(texts[0].find("content_layer")->as_string(), "notes");
  // The group stands where the first comment was. The second comment is reached through the group
  // and is not listed in body again.
  EXPECT_EQ(base::json::write(*v->find("body")->find("children")),
            R"([{"$ref":"#/groups/0"},{"$ref":"#/texts/1"},{"$ref":"#/texts/3"},{"$ref":"#/texts/4"}])");
}

TEST(FlatJson, GroupLayersSpreadToTheirItems) {
  auto d = new_document("g");
  node::Group g;
  g.label = "section";
  // Layer 0 is written as furniture. The children set no layer of their own here and take the
  // group's.
  g.content_layer = 0;
  g.children = {node::Paragraph{"furn"}, node::Table{}};
  push_node(d, g);
  node::Group inl;
  inl.label = "inline";
  push_node(d, inl);
  auto v = base::json::parse(compact(d));
  EXPECT_EQ(v->find("groups")->as_array()[0].find("content_layer")->as_string(), "furniture");
  EXPECT_EQ(v->find("groups")->as_array()[0].find("name")->as_string(), "section");
  EXPECT_EQ(v->find("texts")->as_array()[0].find("content_layer")->as_string(), "furniture");
  EXPECT_EQ(v->find("tables")->as_array()[0].find("content_layer")->as_string(), "furniture");
  // A group without a name is called after its label when it is a section, but an inline one is
  // called "group".
  EXPECT_EQ(v->find("groups")->as_array()[1].find("name")->as_string(), "group");
}

TEST(FlatJson, InlineParagraphRunsBecomeAGroup) {
  auto d = new_document("i");
  node::InlineParagraph ip;
  ip.inner = node::LabeledText{"footnote", "whole", std::nullopt};
  // The last field holds the style: 2 comes out as script "super", and 0 in the next run writes no
  // formatting member. The box carries its own page and character range for prov.
  PositionedRun r1{"H", {RunBox{1, 2, 3, 4, 0, 1, 1}}, std::nullopt, 2};
  PositionedRun r2{"ello", {}, std::string("http://x"), 0};
  ip.runs = {r1, r2};
  push_node(d, ip);
  auto v = base::json::parse(compact(d));
  const auto& texts = v->find("texts")->as_array();
  // One item for the paragraph and one for each of the two runs. The paragraph's own text is
  // written empty because the runs in its group carry the words; it keeps the label and takes over
  // the link found in the runs.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(
      base::json::write(texts[0]),
      R"({"children":[{"$ref":"#/groups/0"}],"content_layer":"body","hyperlink":"http://x","label":"footnote","orig":"","parent":{"$ref":"#/body"},"prov":[],"self_ref":"#/texts/0","text":""})");
  EXPECT_EQ(
      base::json::write(texts[1]),
      R"({"children":[],"content_layer":"body","formatting":{"bold":false,"italic":false,"script":"super","strikethrough":false,"underline":false},"label":"footnote","orig":"H","parent":{"$ref":"#/groups/0"},"prov":[{"bbox":{"b":4.0,"coord_origin":"BOTTOMLEFT","l":1.0,"r":3.0,"t":2.0},"charspan":[0,1],"page_no":1}],"self_ref":"#/texts/1","text":"H"})");
  EXPECT_EQ(texts[2].find("formatting"), nullptr);
  EXPECT_EQ(
      base::json::write(v->find("groups")->as_array()[0]),
      R"({"children":[{"$ref":"#/texts/1"},{"$ref":"#/texts/2"}],"content_layer":"body","label":"inline","name":"group","parent":{"$ref":"#/texts/0"},"self_ref":"#/groups/0"})");
}

TEST(FlatJson, ExtraProvenanceNowAndDeferred) {
  auto d = new_document("e");
  push_node(d, node::PageInfo{1, 512, 512});
  push_node(d, placed(node::Paragraph{"abcdef"}, 1, 1, 2, 3, 4, 0, 6));
  node::ExtraProvenance now;
  now.page_no = 1;
  now.l = 5.125f;  // a half: rounds away from zero
  now.t = 6;
  now.r = 7;
  now.b = 8;
  now.charspan_start = 3;
  now.charspan_end = 6;
  // Each further box also says where the range before it ends. This one cuts the first range from
  // [0,6] to [0,3].
  now.prev_span_end = 3;
  now.coord_origin = 1;
  push_node(d, now);
  node::ExtraProvenance later;
  later.coord_origin = 2;
  // Page 1 plus an offset of 2 is page 3, whose size is not known until its PageInfo is pushed
  // further down, so this box has to wait until then.
  later.page_offset = 2;
  // Four 16-bit fields in one number, the lowest first. The left and right sides are in 512ths of
  // the page width: 256 / 512 * 1024 = 512 and 512 / 512 * 1024 = 1024.
  later.box = 256ull | (256ull << 16) | (512ull << 32) | (0ull << 48);
  later.charspan_start = 4;
  // The end lies past the text and is cut to 6, the length of "abcdef". The range before it,
  // [3,6], becomes [3,4] through prev_span_end.
  later.charspan_end = 99;
  later.prev_span_end = 4;
  push_node(d, later);
  push_node(d, node::PageInfo{2, 512, 512});
  push_node(d, node::PageInfo{3, 1024, 512});
  auto v = base::json::parse(compact(d));
  // With more than one box the prov keys are written in sorted order, while a paragraph with a
  // single box starts with page_no.
  EXPECT_EQ(
      base::json::write(*v->find("texts")->as_array()[0].find("prov")),
      R"([{"bbox":{"b":4.0,"coord_origin":"TOPLEFT","l":1.0,"r":3.0,"t":2.0},"charspan":[0,3],"page_no":1},)"
      R"({"bbox":{"b":8.0,"coord_origin":"BOTTOMLEFT","l":5.13,"r":7.0,"t":6.0},"charspan":[3,4],"page_no":1},)"
      R"({"bbox":{"b":512.0,"coord_origin":"BOTTOMLEFT","l":512.0,"r":1024.0,"t":256.0},"charspan":[4,6],"page_no":3}])");
}

TEST(FlatJson, PagesAndBoxClampingAgreeOnRepeatedPages) {
  auto d = new_document("p");
  push_node(d, node::PageInfo{3, 600, 800});
  // The box is cut to the page and rounded to two decimals: -3.2 becomes 0, 700.456 becomes 600,
  // 900 becomes 800 and 12.345 becomes 12.35.
  push_node(d, placed(node::Paragraph{"x"}, 3, -3.2f, 12.345f, 700.456f, 900, 0, 1));
  push_node(d, node::PageInfo{3, 500, 700});
  push_node(d, node::PageInfo{10, 100, 100});
  push_node(d, node::PageInfo{2, 100, 100});
  // Page number 0 is not a page and gets no entry.
  push_node(d, node::PageInfo{0, 1, 1});
  PictureImage page_img;
  page_img.mimetype = "image/gif";
  page_img.data = {'G'};
  d.page_images[2] = page_img;
  auto v = base::json::parse(compact(d));
  // One size per page for both: the first.
  EXPECT_EQ(
      base::json::write(*v->find("pages")),
      R"({"10":{"page_no":10,"size":{"height":100.0,"width":100.0}},)"
      R"("2":{"image":{"dpi":72,"mimetype":"image/gif","size":{"height":0.0,"width":0.0},"uri":"data:image/gif;base64,Rw=="},"page_no":2,"size":{"height":100.0,"width":100.0}},)"
      R"("3":{"page_no":3,"size":{"height":800.0,"width":600.0}}})");
  EXPECT_EQ(
      base::json::write(*v->find("texts")->as_array()[0].find("prov")),
      R"([{"page_no":3,"bbox":{"l":0.0,"t":12.35,"r":600.0,"b":800.0,"coord_origin":"TOPLEFT"},"charspan":[0,1]}])");
}

TEST(FlatJson, FixProvBoxes) {
  Json item =
      base::json::parse(
          R"({"prov":[{"page_no":1,"bbox":{"l":-3.2,"t":12.345,"r":700.456,"b":10,"coord_origin":"BOTTOMLEFT"}},{"page_no":9,"bbox":{"l":-1}}]})")
          .value();
  // Changes the boxes inside item. The entry for page 9 has no known size and stays exactly as it
  // was, with its negative side and without the missing ones.
  auto wh = fix_prov_boxes(item, {{1, {612, 800}}});
  EXPECT_FALSE(wh);  // two pages
  EXPECT_EQ(
      base::json::write(*item.find("prov")),
      R"([{"page_no":1,"bbox":{"l":0.0,"t":12.35,"r":612.0,"b":10.0,"coord_origin":"BOTTOMLEFT"}},{"page_no":9,"bbox":{"l":-1}}])");
  Json one = base::json::parse(R"({"prov":[{"page_no":1,"bbox":{}}]})").value();
  // When a single page is involved its size is returned, even if the box has no sides to adjust.
  EXPECT_EQ(fix_prov_boxes(one, {{1, {612, 800}}}), (std::pair<double, double>{612, 800}));
  Json none = base::json::parse(R"({"x":1})").value();
  EXPECT_FALSE(fix_prov_boxes(none, {{1, {1, 1}}}));
}

TEST(FlatJson, MarkersAreDroppedEverywhere) {
  // The literal is split so that the a of "ame" is not read as one more hex digit of \x90.
  auto d = new_document(
      "n\xEF\xB7\x90"
      "ame");
  push_node(d, node::Paragraph{"u\xEF\xB7\x90x\xEF\xB7\x91 keep \xEF\xB7\x8F\xEF\xB7\x96"});
  const std::string out = document_to_json(d);
  EXPECT_EQ(out.find("\xEF\xB7\x90"), std::string::npos);
  // A marker is told by its third byte: sequences ending in \x8F and \x96 differ from the dropped
  // ones in that byte alone and must stay.
  EXPECT_NE(out.find("ux keep \xEF\xB7\x8F\xEF\xB7\x96"), std::string::npos);
  EXPECT_NE(out.find(R"("name": "name")"), std::string::npos);
  std::string plain, dropped;
  write_document_json(d, plain, false, DocumentWriter::Plain);
  write_document_json(d, dropped, false, DocumentWriter::MarkerDropping);
  // Dropping markers while writing must give the same bytes as writing them all and stripping them
  // afterwards.
  EXPECT_EQ(strip_inline_markers(plain), dropped);
}

// The streamed writer gives document_to_json's bytes, and a table whose JSON runs to tens of
// megabytes arrives in pieces of about a megabyte instead of one string.
TEST(FlatJson, StreamedJsonEqualsTheWholeTextInBoundedPieces) {
  auto small = new_document(
      "n\xEF\xB7\x90"
      "ame");
  push_node(small, node::Paragraph{"u\xEF\xB7\x90x\xEF\xB7\x91 keep \xEF\xB7\x8F"});
  auto wide = new_document("wide");
  TableRecord t;
  t.rows.assign(100, std::vector<std::string>(300, "x"));
  ExplicitCell span;
  span.text = "span\xEF\xB7\x92ning";
  // One cell covers all 100 x 300 = 30,000 slots. The grid repeats it for each of them, which
  // makes the output large from a small document.
  span.row_span = 100;
  span.col_span = 300;
  t.explicit_cells = std::vector<ExplicitCell>{span};
  push_node(wide, node::Table{t});
  for (int i = 0; i < 2000; ++i) push_node(wide, node::Paragraph{"paragraph " + std::to_string(i)});
  for (const VellithDocument* d : {&small, &wide}) {
    SCOPED_TRACE(d->name);
    std::string joined;
    std::size_t pieces = 0, largest = 0;
    stream_document_json(*d, [&](std::string_view piece) {
      joined.append(piece);
      ++pieces;
      largest = std::max(largest, piece.size());
    });
    const std::string whole = document_to_json(*d);
    EXPECT_EQ(joined, whole);
    if (whole.size() > (std::size_t{4} << 20)) {
      // Shifting by 21 divides by 2 MiB. A text of 10 MiB must come in more than 5 pieces, and no
      // piece may reach 2 MiB.
      EXPECT_GT(pieces, whole.size() >> 21);
      EXPECT_LT(largest, std::size_t{1} << 21);
    }
  }
}

TEST(FlatJson, MarkerDroppingWriterHoldsBackSplitSequences) {
  std::string out;
  MarkerDroppingWriter w(out);
  w.write("a\xEF");
  // \xEF may begin a marker, so it is held until the following bytes decide; the a before it is
  // passed on at once.
  EXPECT_EQ(out, "a");
  EXPECT_EQ(w.held_back(), "\xEF");
  w.write("\xB7");
  // \x93 completes the marker begun two writes earlier, so all three bytes vanish. The sequence
  // after b starts the same way but is not a marker and is passed on whole.
  w.write(
      "\x93"
      "b\xEF\xB7\x96");
  EXPECT_EQ(out, "ab\xEF\xB7\x96");
  EXPECT_TRUE(w.held_back().empty());
}

TEST(FlatJson, NameEscaping) {
  auto d = new_document("q\"b\\c\x01\n\xC3\xA9/");
  EXPECT_NE(compact(d).find(R"("name":"q\"b\\c\u0001\n)"
                            "\xC3\xA9/\""),
            std::string::npos);
}

TEST(FlatJson, MetadataOnlyWhenAskedAndNotEmpty) {
  auto d = new_document("m");
  d.metadata.title = "T";
  d.metadata.authors = {"A", "B"};
  // A value that is not a number is written as null, because JSON has no form for it; the unset
  // third value is left out altogether.
  d.metadata.gps = GpsPosition{1.5, NAN, std::nullopt};
  // Given with Model first, but written sorted by key, so Make leads.
  d.metadata.exif = {{"Model", "X"}, {"Make", "Y"}};
  EXPECT_EQ(member(d, "metadata"), "<absent>");
  d.include_metadata = true;
  EXPECT_EQ(
      member(d, "metadata"),
      R"({"authors":["A","B"],"exif":{"Make":"Y","Model":"X"},"gps":{"latitude":1.5,"longitude":null},"title":"T"})");
  // Asking for metadata is not enough: with nothing set the member is still left out.
  auto e = new_document("m");
  e.include_metadata = true;
  EXPECT_EQ(member(e, "metadata"), "<absent>");
  // "metadata" stands between "origin" and "furniture".
  const std::string out = compact(d);
  EXPECT_LT(out.find("\"origin\""), out.find("\"metadata\""));
  EXPECT_LT(out.find("\"metadata\""), out.find("\"furniture\""));
}

TEST(FlatJson, FieldsWrittenOnlyWithARegion) {
  auto d = new_document("f");
  // Even a region without fields brings in both members, field_items as an empty list. A document
  // without a region has neither, as EmptyDocumentHasTheFixedMembers shows.
  push_node(d, node::FieldRegion{});
  const std::string out = compact(d);
  EXPECT_NE(
      out.find(
          R"("form_items":[],"field_regions":[{"children":[],"content_layer":"body","label":"field_region","parent":{"$ref":"#/body"},"prov":[],"self_ref":"#/field_regions/0"}],"field_items":[],"pages":{})"),
      std::string::npos)
      << out;
}

TEST(FlatJson, FieldPartsTakeOnlyTheFirstProvenance) {
  auto d = new_document("f");
  push_node(d, node::PageInfo{1, 612, 792});
  node::FieldRegion fr;
  fr.fields = {{std::nullopt, std::string("Key"), std::string("Val"), std::nullopt}};
  node::PagePlaced pp;
  pp.inner = fr;
  pp.box = 0;
  push_node(d, pp);
  auto v = base::json::parse(compact(d));
  const auto& texts = v->find("texts")->as_array();
  ASSERT_EQ(texts.size(), 2u);
  // The region has one box, and the key takes it with its own range of 3 characters. The value
  // gets an empty prov instead of a second copy of the box.
  EXPECT_EQ(base::json::write(*texts[0].find("prov")),
            R"([{"page_no":1,"bbox":{"l":0.0,"t":0.0,"r":0.0,"b":0.0,"coord_origin":"BOTTOMLEFT"},"charspan":[0,3]}])");
  EXPECT_EQ(base::json::write(*texts[1].find("prov")), "[]");
}

TEST(FlatJson, DeepNestingIsFlattenedNotOverflowed) {
  auto d = new_document("deep");
  DocNode cur = node::Paragraph{"leaf"};
  // Each round wraps the tree built so far, so the leaf ends up 5,000 groups down.
  for (int i = 0; i < 5000; ++i) {
    node::Group g;
    g.label = "section";
    g.children.push_back(std::move(cur));
    cur = std::move(g);
  }
  push_node(d, std::move(cur));
  // Items refer to each other by $ref instead of being nested in the output, so the depth of the
  // tree does not become depth in the JSON.
  auto v = base::json::parse(compact(d));
  ASSERT_TRUE(v);
  const auto& texts = v->find("texts")->as_array();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].find("text")->as_string(), "leaf");
}

TEST(FlatJson, VeryDeepNodesAreFreedWithoutRecursion) {
  DocNode cur = node::Paragraph{"leaf"};
  for (int i = 0; i < 300000; ++i) {
    // Alternates a group, which owns a list of children, with Hidden, which owns a single inner
    // node, so that freeing must cope with both kinds of ownership in one chain.
    if (i % 2) {
      node::Group g;
      g.label = "section";
      g.children.push_back(std::move(cur));
      cur = std::move(g);
    } else {
      node::Hidden h;
      h.inner = std::move(cur);
      cur = std::move(h);
    }
  }
  auto d = new_document("deep");
  // The chain now belongs to d and is freed when d goes out of scope. That destruction is the real
  // check: recursing 300,000 levels would exhaust the stack.
  push_node(d, std::move(cur));
  EXPECT_EQ(d.nodes.size(), 1u);
}

TEST(FlatJson, PictureTakesAPendingCueSourceOnce) {
  auto d = new_document("c");
  node::MediaCue cue;
  cue.start_time = 0.5;
  cue.end_time = 1;
  cue.voice = "V";
  // The cue has no text of its own, so its source goes to the picture inside it. It must then be
  // used up, or the next picture would show the same times.
  cue.inner = node::Picture{};
  push_node(d, cue);
  push_node(d, node::Picture{});
  auto v = base::json::parse(compact(d));
  const auto& pics = v->find("pictures")->as_array();
  EXPECT_EQ(base::json::write(*pics[0].find("source")),
            R"([{"end_time":1.0,"kind":"track","start_time":0.5,"voice":"V"}])");
  EXPECT_EQ(pics[1].find("source"), nullptr);
}

TEST(FlatJson, ChartPictureCaptionComesFirst) {
  auto d = new_document("c");
  node::ChartPicture c;
  c.class_name = "bar_chart";
  c.caption = "Chart 1";
  c.chart.emplace().rows = {{"x", "y"}, {"1", "2"}};
  push_node(d, c);
  auto v = base::json::parse(compact(d));
  // The caption is the first text and precedes the picture in body, though no placement was set.
  EXPECT_EQ(base::json::write(*v->find("body")->find("children")), R"([{"$ref":"#/texts/0"},{"$ref":"#/pictures/0"}])");
  const Json& meta = *v->find("pictures")->as_array()[0].find("meta");
  // No confidence and no created_by here: a chart's class name is given by the source, not
  // predicted with a score.
  EXPECT_EQ(base::json::write(*meta.find("classification")), R"({"predictions":[{"class_name":"bar_chart"}]})");
  EXPECT_EQ(meta.find("tabular_chart")->find("chart_data")->find("num_rows")->to_u64(), 2u);
}

TEST(FlatJson, ChartWithoutRowsWritesNoChartData) {
  // Readers leave the table unset or set it empty; both mean no chart data.
  node::ChartPicture unset, empty;
  unset.class_name = empty.class_name = "pie_chart";
  empty.chart = TableRecord{};
  for (const auto& c : {unset, empty}) {
    auto d = new_document("c");
    push_node(d, c);
    auto v = base::json::parse(compact(d));
    const Json& meta = *v->find("pictures")->as_array()[0].find("meta");
    // An unset table and an empty one both leave out tabular_chart, and the class must survive
    // without it. The message tells which of the two cases failed.
    EXPECT_EQ(meta.find("tabular_chart"), nullptr) << c.chart.has_value();
    EXPECT_NE(meta.find("classification"), nullptr);
  }
}

TEST(FlatJson, DocumentIndexLabelAndSecondFieldRegion) {
  auto d = new_document("x");
  TableRecord t;
  t.is_document_index = true;
  push_node(d, node::Table{t});
  node::FieldRegion a, b;
  a.fields = {{std::nullopt, std::string("k"), std::nullopt, std::nullopt}};
  b.fields = {{std::nullopt, std::nullopt, std::string("v"), std::nullopt}};
  push_node(d, a);
  push_node(d, b);
  auto v = base::json::parse(compact(d));
  EXPECT_EQ(v->find("tables")->as_array()[0].find("label")->as_string(), "document_index");
  const auto& items = v->find("field_items")->as_array();
  ASSERT_EQ(items.size(), 2u);
  // Field items are numbered through the whole document, not per region: the second region's field
  // is field_items/1, and its text refers to that item as its parent.
  EXPECT_EQ(items[1].find("parent")->find("$ref")->as_string(), "#/field_regions/1");
  EXPECT_EQ(v->find("texts")->as_array()[1].find("parent")->find("$ref")->as_string(), "#/field_items/1");
}
