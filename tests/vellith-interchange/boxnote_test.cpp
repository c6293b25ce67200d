// Box Notes: recognition and failures, inline runs and link targets, the blocks and the items
// they become (item tree and the node list read back from the document JSON), tables with spans
// and rich cells, the depth limit and the table budget.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "vellith/backend/boxnote/boxnote.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

// This goes through convert_file and not the Box Note reader alone, so the tests also cover the
// document's name, the item tree and the error text a caller would see.
ConvertOutcome convert(const std::string& name, const std::string& json) {
  return convert_file(Converter{}, file_bytes(name, json, InputFormat::boxnote), default_convert_options());
}

// The content is a raw JSON array. The result starts directly with the brace, which recognition
// depends on: one space in front is enough for is_boxnote to say no.
std::string note(const std::string& content) { return R"({"doc":{"type":"doc","content":)" + content + "}}"; }

// A failed conversion is recorded together with its input and gives an empty document, since a
// function that returns a value cannot stop the test with ASSERT.
VellithDocument read(const std::string& content) {
  auto r = convert("Meeting.boxnote", note(content));
  EXPECT_TRUE(r.has_value()) << (r ? "" : display(r.error())) << content;
  return r ? std::move(r->document) : VellithDocument{};
}

// Adds one label per tree node, in node order. Kinds not listed here add nothing; as long as a
// document has only these kinds, a position in the result is also the node index that text_at and
// the parent checks use.
std::vector<std::string> labels(const VellithDocument& d) {
  std::vector<std::string> out;
  if (!d.tree) return out;
  for (const TreeNode& n : d.tree->nodes) {
    if (auto* t = std::get_if<item::Text>(&n.item)) out.push_back(t->label);
    if (auto* g = std::get_if<item::Group>(&n.item)) out.push_back("group:" + g->label);
    if (std::holds_alternative<item::Table>(n.item)) out.push_back("table");
    if (std::holds_alternative<item::Picture>(n.item)) out.push_back("picture");
    if (std::holds_alternative<item::Code>(n.item)) out.push_back("code");
  }
  return out;
}

// Returns null when there is no tree, when the index is past its end, or when the node at that
// index is not a text item.
const item::Text* text_at(const VellithDocument& d, std::size_t i) {
  return d.tree && i < d.tree->nodes.size() ? std::get_if<item::Text>(&d.tree->nodes[i].item) : nullptr;
}

// The text is not escaped, so it must not hold quotes or backslashes. The marks are a raw JSON
// array, and the key is left out when they are empty.
std::string text_node(const char* text, const std::string& marks = "") {
  return std::string(R"({"type":"text","text":")") + text + "\"" + (marks.empty() ? "" : ",\"marks\":" + marks) + "}";
}

}  // namespace

TEST(BoxNote, RecognitionAndFailures) {
  EXPECT_TRUE(boxnote::is_boxnote(note("[]")));
  EXPECT_FALSE(boxnote::is_boxnote(" " + note("[]")));
  EXPECT_FALSE(boxnote::is_boxnote(R"({"doc":{"type":"paragraph"}})"));
  // The converter's content sniffing knows Box Notes, so no format needs to be declared.
  EXPECT_EQ(sniff_format(note("[]")), InputFormat::boxnote);
  EXPECT_EQ(sniff_format(R"({"doc":{"type":"paragraph"}})"), InputFormat::unknown);
  struct Case {
    std::string input;
    std::string error;
  };
  // Input of white space only counts as empty and not as bad JSON. The legacy case also carries a
  // "doc" of the wrong type, which shows that "atext" is looked at first and the user gets the
  // message about the old format.
  const Case cases[] = {
      {"\n  \n", "boxnote: empty Box Note"},
      {"[1,2]", "boxnote: a Box Note is a JSON object"},
      {R"({"atext":{},"doc":3})",
       "boxnote: legacy Box Notes (the pre-August-2022 atext/pool format) are not supported yet; only the current "
       "Box Note format can be converted"},
      {R"({"x":1})", "boxnote: no 'doc' node found"},
  };
  for (const Case& c : cases) {
    auto r = convert("n.boxnote", c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(display(r.error()), c.error);
  }
  // Truncated JSON has to end in an error that names the format; the rest of the wording is left
  // open.
  auto bad = convert("n.boxnote", "{\"doc\":");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(display(bad.error()).find("boxnote"), std::string::npos);
  // A doc without content is an empty document, named after the file's stem.
  auto empty = convert("Meeting.boxnote", R"({"doc":{"type":"doc"}})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->document.name, "Meeting");
  EXPECT_TRUE(empty->document.nodes.empty());
}

TEST(BoxNote, LinkTargets) {
  struct Case {
    const char* href;
    std::optional<std::string> target;
  };
  // The scheme and the host are put in lower case, while the user name, path and query keep
  // theirs, because case can matter there. A bare host gains a final slash. For mailto only the
  // scheme changes. Other schemes, http without the two slashes and a host with a space give no
  // target at all.
  const Case cases[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"http://User@Host.ORG:8080/Path?Q", "http://User@host.org:8080/Path?Q"},
      {"MAILTO:Ann@Example.com", "mailto:Ann@Example.com"},
      {"ftp://x.org/", std::nullopt},
      {"javascript:alert", std::nullopt},
      {"no-colon", std::nullopt},
      {"http:x.org", std::nullopt},
      {"http://a b.org/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(boxnote::normalize_link(c.href), c.target) << c.href;
}

TEST(BoxNote, InlineRunsAndPlainText) {
  auto inline_nodes = base::json::parse("[" + text_node("a", R"([{"type":"strong"},{"type":"em"}])") +
                                        R"(,{"type":"hard_break"},)" + text_node("b", R"([{"type":"highlight"}])") +
                                        R"(,{"type":"text","text":""},{"type":"text","text":5}])");
  ASSERT_TRUE(inline_nodes.has_value());
  auto runs = boxnote::boxnote_inline_runs(&*inline_nodes);
  // Five nodes give four runs: "a", a space for the hard break, "b" and "5". The empty text adds
  // no run, the number is turned into text, and the highlight mark sets none of the formatting
  // flags.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_TRUE(runs[0].formatting.bold);
  EXPECT_TRUE(runs[0].formatting.italic);
  EXPECT_FALSE(runs[0].formatting.underline);
  EXPECT_EQ(runs[1].text, " ");
  EXPECT_FALSE(runs[2].formatting.bold);
  EXPECT_EQ(runs[3].text, "5");
  auto plain = base::json::parse("[" + text_node("a") + R"(,{"type":"hard_break"},{"type":"x","content":[)" +
                                 text_node("b") + "]}]");
  // Here a hard break is a newline, while in the inline runs above it is a space. The unknown node
  // type x is looked through, so the text inside it is kept.
  EXPECT_EQ(boxnote::boxnote_plain_text(&*plain, 0), "a\nb");
  // Nested 100 levels deep, the innermost text is below the limit.
  std::string deep = text_node("z");
  for (int i = 0; i < 100; ++i) deep = R"({"type":"x","content":[)" + deep + "]}";
  // Each wrapper adds an object and an array, about 200 levels in all. The raised parse limit lets
  // the JSON through, so that what is tested is the depth limit of boxnote_plain_text itself.
  auto d = base::json::parse("[" + deep + "]", base::json::ParseOptions{1000});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(boxnote::boxnote_plain_text(&*d, 0), "");
}

TEST(BoxNote, ParagraphsHeadingsAndCode) {
  std::string content = "[" + std::string(R"({"type":"paragraph","content":[)") +
                        text_node("Hi", R"([{"type":"strong"}])") + R"(]},{"type":"paragraph","content":[)" +
                        text_node("Hello, ") + "," + text_node("a bold world", R"([{"type":"strong"}])") + "," +
                        text_node("!") + R"(]},{"type":"paragraph","content":[{"type":"hard_break"}]},)" +
                        R"({"type":"heading","attrs":{"level":1},"content":[)" + text_node("T") + "]}," +
                        R"({"type":"heading","attrs":{"level":2},"content":[)" + text_node("S") + "]}," +
                        R"({"type":"heading","attrs":{"level":300},"content":[)" + text_node("Deep") + "]}," +
                        R"({"type":"heading","attrs":{"level":2.0},"content":[)" + text_node("F") + "]}," +
                        R"({"type":"heading","content":[{"type":"text","text":""}]},)" +
                        R"({"type":"code_block","content":[)" + text_node("x = 1") + "]}]";
  VellithDocument d = read(content);
  // A paragraph with one run becomes a single text item that carries the formatting, while one
  // with three runs becomes an inline group followed by its three texts, at indexes 1 to 4. Level
  // 1 is the title. The level written 2.0 is not taken as 2 and gives a title as well. The heading
  // whose text is empty adds no item.
  EXPECT_EQ(labels(d), (std::vector<std::string>{"text", "group:inline", "text", "text", "text", "text", "title",
                                                 "section_header", "section_header", "title", "code"}));
  EXPECT_TRUE(text_at(d, 0)->formatting->bold);
  EXPECT_EQ(text_at(d, 5)->text, " ");
  // Section levels are one below the heading's: 2 gives 1, and 300 would give 299, which is cut to
  // 255, the largest value that fits in eight bits.
  EXPECT_EQ(text_at(d, 7)->level, 1);
  EXPECT_EQ(text_at(d, 8)->level, 255);
  // The node list read back from the document JSON holds the same texts.
  std::vector<std::string> texts;
  for (const auto& n : d.nodes) {
    if (auto* p = n.get<node::Paragraph>()) texts.push_back(p->text);
    if (auto* h = n.get<node::Heading>()) texts.push_back(h->text);
    if (auto* c = n.get<node::CodeBlock>()) texts.push_back(c->text);
  }
  // Eleven tree items give eight nodes, because the inline group and its three runs are read back
  // as one paragraph with Markdown marks.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"**Hi**", "Hello, **a bold world**!", " ", "T", "S", "Deep", "F", "x = 1"}));
}

TEST(BoxNote, ListsAndCheckLists) {
  std::string para = R"({"type":"paragraph","content":[)" + text_node("item") + "]}";
  std::string content =
      R"([{"type":"ordered_list","content":[{"type":"list_item","content":[)" + para +
      R"(]},{"type":"list_item","content":[)" + para +
      R"(,{"type":"bullet_list","content":[{"type":"list_item","content":[)" + para +
      R"(]}]}]}]},{"type":"check_list","content":[)"
      R"({"type":"check_list_item","attrs":{"checked":true},"content":[)" +
      para + R"(]},{"type":"check_list_item","attrs":{"checked":0},"content":[)" + para +
      R"(]},{"type":"check_list_item","attrs":{"checked":"no"},"content":[)" + para +
      R"(]},{"type":"check_list_item","content":[)" + para +
      R"(]}]},{"type":"bullet_list","content":[{"type":"list_item","content":[{"type":"code_block","content":[)" +
      text_node("c()") + "]}]}]}]";
  VellithDocument d = read(content);
  // The checked attribute is read loosely: true and the non-empty string "no" both select the box,
  // while 0 and a missing attribute leave it unselected.
  EXPECT_EQ(labels(d),
            (std::vector<std::string>{"group:list", "list_item", "list_item", "group:list", "list_item", "group:list",
                                      "checkbox_selected", "checkbox_unselected", "checkbox_selected",
                                      "checkbox_unselected", "group:list", "list_item", "code"}));
  EXPECT_TRUE(text_at(d, 1)->marker->enumerated);
  EXPECT_FALSE(text_at(d, 4)->marker->enumerated);
  // The nested list at index 3 belongs to the item at index 2, not to the outer list, and its own
  // item at index 4 belongs to it. Only the outer list is numbered, so the marker comes from the
  // nearest list.
  EXPECT_EQ(d.tree->nodes[4].parent, 3u);
  EXPECT_EQ(d.tree->nodes[3].parent, 2u);
  // A list item with no paragraph still gets a text item, left empty, so that the code block at
  // index 12 has a parent inside the list.
  EXPECT_EQ(text_at(d, 11)->text, "");
  EXPECT_EQ(d.tree->nodes[12].parent, 11u);
}

TEST(BoxNote, ImagesWithCaptions) {
  VellithDocument d = read(
      R"([{"type":"image","attrs":{"alt":"","fileName":"chart.png"}},{"type":"image","attrs":{"alt":5}},{"type":"image"}])");
  // The caption is the alt text, or the file name when alt is empty; the number 5 is turned into
  // text. An image without attributes gets no caption. The caption item follows its picture, and
  // the picture refers to it by index.
  EXPECT_EQ(labels(d), (std::vector<std::string>{"picture", "caption", "picture", "caption", "picture"}));
  EXPECT_EQ(text_at(d, 1)->text, "chart.png");
  EXPECT_EQ(text_at(d, 3)->text, "5");
  EXPECT_EQ(std::get<item::Picture>(d.tree->nodes[0].item).captions, (std::vector<NodeIndex>{1}));
}

TEST(BoxNote, TablesWithSpansAndRichCells) {
  // The content is a raw JSON array of blocks. An empty attrs string leaves the key out, which is
  // how a cell without any span is written.
  auto cell = [](const std::string& attrs, const std::string& content, const char* type = "table_cell") {
    return std::string(R"({"type":")") + type + "\"" + (attrs.empty() ? "" : ",\"attrs\":" + attrs) +
           ",\"content\":" + content + "}";
  };
  auto para = [](const std::string& runs) { return R"({"type":"paragraph","content":[)" + runs + "]}"; };
  auto row = [](const std::string& cells) { return R"({"type":"table_row","content":[)" + cells + "]}"; };
  std::string p = "[" + para(text_node("p")) + "]";
  // Row spans push the next row's cell right; a huge colspan is cut to the column count; a
  // colspan of 0 or -3 spans one column.
  std::string table = R"([{"type":"table","content":[)" +
                      row(cell(R"({"rowspan":2})", p, "table_header") + "," + cell("", p) + "," + cell("", p)) + "," +
                      row(cell("", "[" + para(text_node("b")) + "]") + "," + cell(R"({"colspan":0})", p)) + "," +
                      row(cell(R"({"colspan":5000})", p)) + "," +
                      row(cell("", "[" + para(text_node("x")) + "," + para(text_node("y")) + "]") + "," +
                          cell("", "[" + para(text_node("bold", R"([{"type":"strong"}])")) + "]") + "," +
                          cell(R"({"colspan":-3})", "[" + para("") + "]")) +
                      "]},{\"type\":\"table\",\"content\":[]}]";
  VellithDocument d = read(table);
  ASSERT_TRUE(d.tree.has_value());
  const item::Table* t = nullptr;
  for (const TreeNode& n : d.tree->nodes)
    if (auto* tt = std::get_if<item::Table>(&n.item)) {
      ASSERT_EQ(t, nullptr) << "a table without rows adds no item";
      t = tt;
    }
  ASSERT_NE(t, nullptr);
  const auto& cells = *t->table.explicit_cells;
  // The cells are in document order: 0 to 2 are the first row, 3 and 4 the second, 5 the third,
  // and 6 to 8 the fourth. The first row has three cells and no column span, so the table is three
  // columns wide.
  ASSERT_EQ(cells.size(), 9u);
  EXPECT_TRUE(cells[0].column_header);
  EXPECT_EQ(cells[0].row_span, 2u);
  EXPECT_EQ(cells[3].start_col, 1u);  // second row's first cell, beside the row span
  EXPECT_EQ(cells[5].col_span, 3u);
  EXPECT_EQ(cells[6].text, "x y");
  EXPECT_EQ(cells[4].col_span, 1u);
  EXPECT_EQ(cells[8].text, "");
  EXPECT_EQ(cells[8].col_span, 1u);
  // Both rich cells are in the last row: "x y" at column 0 and the bold text at column 1. Cells
  // with one unformatted paragraph, and the empty one, are held as plain text only.
  ASSERT_EQ(t->rich_cells.size(), 2u);  // two paragraphs, and a bold run
  EXPECT_EQ(t->rich_cells[0].row, 3u);
  EXPECT_EQ(t->rich_cells[1].col, 1u);
  // The grid repeats a spanning cell's text in each column it covers, so the row with the huge
  // colspan reads as three equal cells.
  EXPECT_EQ(t->table.rows[2], (std::vector<std::string>{"p", "p", "p"}));
}

TEST(BoxNote, TablesAreChargedBeforeTheirGrid) {
  setenv("VELLITH_MAX_TABLE_CELLS", "5", 1);
  std::string c = R"({"type":"table_cell","content":[]})";
  std::string row = R"({"type":"table_row","content":[)" + c + "," + c + "," + c + "]}";
  auto r = convert("n.boxnote", note(R"([{"type":"table","content":[)" + row + "," + row + "]}]"));
  // The variable belongs to the whole process, so it is removed before the first ASSERT. A failed
  // ASSERT returns from the test at once and would leave the small limit in force for the tests
  // that run later.
  unsetenv("VELLITH_MAX_TABLE_CELLS");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find("boxnote table of 2x3: 6 cells exceeds the limit of 5"), std::string::npos)
      << display(r.error());
}

TEST(BoxNote, DeepNestingIsDroppedAndTheRestConverts) {
  std::string deep = R"({"type":"paragraph","content":[)" + text_node("lost") + "]}";
  for (int i = 0; i < 150; ++i) deep = R"({"type":"blockquote","content":[)" + deep + "]}";
  std::string content = "[" + deep + R"(,{"type":"paragraph","content":[)" + text_node("kept") + "]}]";
  VellithDocument d = read(content);
  // The branch that is too deep leaves nothing behind, not even an empty group, and the sibling
  // after it is still read. A blockquote adds no label of its own, which is why 30 of them around
  // one paragraph give just "text" below.
  EXPECT_EQ(labels(d), (std::vector<std::string>{"text"}));
  EXPECT_EQ(text_at(d, 0)->text, "kept");
  std::string shallow = R"({"type":"paragraph","content":[)" + text_node("inside") + "]}";
  for (int i = 0; i < 30; ++i) shallow = R"({"type":"blockquote","content":[)" + shallow + "]}";
  EXPECT_EQ(labels(read("[" + shallow + "]")), (std::vector<std::string>{"text"}));
  // A hostile nesting far past the JSON reader's limit ends with a clear error.
  std::string hostile(100000, '[');
  auto r = convert("n.boxnote", R"({"doc":{"type":"doc","content":)" + hostile + "}}");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find("boxnote"), std::string::npos);
}
