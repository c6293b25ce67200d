// The stored document JSON read back: recognition and fallbacks, the table budget, references
// and the flat walk, text formatting, pages and provenance, lists, tables with rich cells,
// pictures (data URIs and the files a stored document may name), the old inline-group form and
// the item tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/support/corpus.h"
#include "vellith-core/json.h"
#include "vellith/backend/vellith_json/vellith_json.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

// Runs the whole converter on the text in memory. The options are open to the caller, though most
// tests keep the defaults.
ConvertOutcome convert(const std::string& json, ConvertOptions options = default_convert_options()) {
  return convert_file(Converter{}, file_bytes("doc.json", json, InputFormat::json_vellith), options);
}

// For tests that expect success. A failure is recorded together with the error and the input, and
// an empty document comes back so that the caller's own checks can go on. The error is asked for
// in the failing case alone, since a result that holds a value has none.
VellithDocument read(const std::string& json) {
  auto r = convert(json);
  EXPECT_TRUE(r.has_value()) << (r ? "" : display(r.error())) << "\n" << json;
  return r ? std::move(r->document) : VellithDocument{};
}

// A stored document with the given collections (each a JSON array text) and body children.
std::string stored(const std::string& texts, const std::string& body, const std::string& extra = "") {
  // extra is JSON text for further top-level members, without a leading comma; several can be
  // joined with commas by the caller. The version is fixed, so the test of old inline groups
  // builds its own JSON.
  return R"({"schema_name":"VellithDocument","version":"1.12.0","texts":)" + texts +
         R"(,"body":{"self_ref":"#/body","children":)" + body + "}" + (extra.empty() ? "" : "," + extra) + "}";
}

// The node itself, seen through provenance and location wrappers.
const DocNode& unwrap(const DocNode& n) {
  // The wrappers can be nested, as a location inside a provenance node is, so the search repeats
  // on the inner node until neither is found. The reference points into the argument's own tree
  // and lasts as long as that does.
  if (auto* p = n.get<node::Placed>()) return unwrap(*p->inner);
  if (auto* l = n.get<node::PagePlaced>()) return unwrap(*l->inner);
  return n;
}

// Kinds of node not listed here, such as tables, pictures and page information, give an empty
// string.
std::string text_of(const DocNode& n) {
  const DocNode& u = unwrap(n);
  if (auto* p = u.get<node::Paragraph>()) return p->text;
  if (auto* h = u.get<node::Heading>()) return h->text;
  if (auto* l = u.get<node::ListItem>()) return l->text;
  if (auto* c = u.get<node::CodeBlock>()) return c->text;
  if (auto* t = u.get<node::LabeledText>()) return t->text;
  if (auto* c = u.get<node::Caption>()) return c->text;
  if (auto* f = u.get<node::FurnitureText>()) return f->text;
  return {};
}

// Texts in node order. Nodes without text and nodes whose text is empty are both left out, so the
// result cannot show how many nodes there were.
std::vector<std::string> texts_of(const VellithDocument& d) {
  std::vector<std::string> out;
  for (const auto& n : d.nodes)
    if (std::string t = text_of(n); !t.empty()) out.push_back(t);
  return out;
}

// Holds an environment variable for one scope. A failed ASSERT returns from the test early, and
// the destructor still unsets the variable then, so the tests that follow do not inherit it.
struct EnvGuard {
  std::string name;
  // The last argument of setenv makes it replace a value that is already set.
  explicit EnvGuard(std::string n, const char* value) : name(std::move(n)) { setenv(name.c_str(), value, 1); }
  ~EnvGuard() { unsetenv(name.c_str()); }
};

}  // namespace

TEST(StoredJson, RecognitionAndFallbacks) {
  struct Case {
    std::string input;
    bool ok;
    bool code_block;  // converted as JSON lines
  };
  // Either the schema name or a body with children is enough to be read as a stored document.
  // Other input falls back to a JSON code block, even when it is cut off, as in the last row. With
  // the schema name present, a cut-off text is an error instead.
  const Case cases[] = {
      {R"({"schema_name":"VellithDocument"})", true, false},
      {R"({"schema_name":"Other","body":{"children":[]}})", true, false},
      {R"({"schema_name":"Other","x":1})", true, true},
      {R"({"schema_name":"VellithDocument","texts":[)", false, false},
      {R"({"a":1,"b":[)", true, true},
  };
  for (const Case& c : cases) {
    auto r = convert(c.input);
    ASSERT_EQ(r.has_value(), c.ok) << c.input;
    if (!c.ok) {
      EXPECT_NE(display(r.error()).find("vellith-json"), std::string::npos) << display(r.error());
      continue;
    }
    // A stored document can also hold a single node, so the count alone would not show the
    // fallback; the node must be a code block.
    bool code = r->document.nodes.size() == 1 && r->document.nodes[0].get<node::CodeBlock>();
    EXPECT_EQ(code, c.code_block) << c.input;
    if (code) {
      EXPECT_EQ(r->document.nodes[0].get<node::CodeBlock>()->language, "json");
    }
  }
}

// In both inputs the body is empty and nothing refers to the tables, so the failure can come only
// from charging the collection itself.
TEST(StoredJson, TablesAreChargedBeforeAnyItemIsRead) {
  // The limit is set one below the 2 x 3 = 6 cells of the table, the smallest excess there can be.
  EnvGuard cells("VELLITH_MAX_TABLE_CELLS", "5");
  std::string two_by_three = R"({"data":{"num_rows":2,"num_cols":3,"grid":[]}})";
  auto r = convert(stored("[]", "[]", R"("tables":[)" + two_by_three + "]"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find(
                "vellith-json #/tables/0 of 2x3: 6 cells exceeds the limit of 5 (VELLITH_MAX_TABLE_CELLS)"),
            std::string::npos)
      << display(r.error());
  // The grid counts when it is larger than the declared size.
  std::string grid = R"({"data":{"num_rows":1,"num_cols":1,"grid":[[{}],[{},{},{}]]}})";
  r = convert(stored("[]", "[]", R"("tables":[{"data":{}},)" + grid + "]"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find("#/tables/1 of 2x3"), std::string::npos) << display(r.error());
}

TEST(StoredJson, HugeDeclaredTableFailsAtOnce) {
  // The product is 10^18 cells, far beyond 32 bits, and there is no grid, so the declared size
  // alone has to trigger the limit. No variable is set here: the default limit is the one at work.
  auto r = convert(stored("[]", "[]", R"("tables":[{"data":{"num_rows":1000000000,"num_cols":1000000000}}])"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find("VELLITH_MAX_TABLE_CELLS"), std::string::npos);
}

TEST(StoredJson, DeeplyNestedInputEndsCleanly) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto r = convert(deep);
  ASSERT_TRUE(r.has_value());  // not a stored document: one code block
  // The same brackets inside a document that carries the schema name. The fallback to a code block
  // is then closed, and the nesting has to come back as an ordinary error.
  std::string tagged = R"({"schema_name":"VellithDocument","body":)" + deep + "}";
  r = convert(tagged);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find("vellith-json"), std::string::npos);
}

TEST(StoredJson, ReferencesResolveByIndexAndArePlacedOnce) {
  std::string texts = R"([{"label":"text","text":"zero"},{"label":"text","text":"one"},
      {"label":"text","text":"two"},{"label":"text","text":"three"}])";
  struct Case {
    std::string body;
    std::vector<std::string> expected;
  };
  // The index is read as a number, so +3 and 03 both mean 3. A trailing path, a negative or
  // missing index, one past the last of the four texts and a reference to the body itself give no
  // node. The older key cref works alone and beside other keys.
  const Case cases[] = {
      {R"([{"$ref":"#/texts/0"},{"$ref":"#/texts/0"}])", {"zero"}},
      {R"([{"$ref":"#/texts/+3"}])", {"three"}},
      {R"([{"$ref":"#/texts/03"}])", {"three"}},
      {R"([{"$ref":"#/texts/3/x"},{"$ref":"#/texts/-1"},{"$ref":"#/texts/"},{"$ref":"#/texts/9"},{"$ref":"#/body"}])",
       {}},
      {R"([{"cref":"#/texts/1"}])", {"one"}},
      {R"([{"cref":"#/texts/1","x":1}])", {"one"}},
  };
  // read also checks that the conversion succeeded, so the rows with bad references show that
  // these are skipped without failing the document.
  for (const Case& c : cases) EXPECT_EQ(texts_of(read(stored(texts, c.body))), c.expected) << c.body;
}

TEST(StoredJson, TextFormattingAndLinks) {
  struct Case {
    std::string item;
    std::string expected;
  };
  // White space at the ends stays outside the marks, because Markdown does not open emphasis
  // before a space: "  a_b " in bold becomes two spaces, the marked word and one space. Blank text
  // gets no marks at all. Strikethrough goes outside italic, and marks go around a link rather
  // than into its label.
  const Case cases[] = {
      {R"({"label":"text","text":"  a_b ","formatting":{"bold":true}})", "  **a\\_b** "},
      {R"({"label":"text","text":"x","formatting":{"bold":true,"italic":true}})", "***x***"},
      {R"({"label":"text","text":"x","formatting":{"italic":true,"strikethrough":true}})", "~~*x*~~"},
      {R"({"label":"text","text":"   "})", "   "},
      {R"({"label":"text","text":"a<b & c"})", "a&lt;b &amp; c"},
      {R"({"label":"paragraph","text":"go","hyperlink":"https://x.org/","formatting":{"italic":true}})",
       "*[go](https://x.org/)*"},
  };
  for (const Case& c : cases) {
    VellithDocument d = read(stored("[" + c.item + "]", R"([{"$ref":"#/texts/0"}])"));
    // Checked before nodes[0] is used; the row whose text is blank must also give a node.
    ASSERT_EQ(d.nodes.size(), 1u) << c.item;
    EXPECT_EQ(text_of(d.nodes[0]), c.expected) << c.item;
  }
  // A link without marks keeps its label and target; a target outside the allow-list is dropped.
  VellithDocument d = read(stored(R"([{"label":"paragraph","text":"go_on","hyperlink":"https://x.org/"},
      {"label":"footnote","text":"bad","hyperlink":"javascript:void"}])",
                                  R"([{"$ref":"#/texts/0"},{"$ref":"#/texts/1"}])"));
  ASSERT_EQ(d.nodes.size(), 2u);
  // With formatting, the link above was written into the text as Markdown. Without it, the address
  // stays in a field of its own and the text holds just the escaped words.
  auto* l = d.nodes[0].get<node::LabeledText>();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->label, "paragraph");
  EXPECT_EQ(l->text, "go\\_on");
  EXPECT_EQ(l->hyperlink, "https://x.org/");
  auto* bad = d.nodes[1].get<node::LabeledText>();
  ASSERT_NE(bad, nullptr);
  // The node itself must still be there: only the target is given up.
  EXPECT_FALSE(bad->hyperlink.has_value());
}

TEST(StoredJson, LabelsBecomeTheirNodes) {
  std::string texts = R"([{"label":"title","text":"T"},{"label":"section_header","text":"S1","level":1},
      {"label":"section_header","text":"S0"},{"label":"section_header","text":"Deep","level":255},
      {"label":"code","text":"a_b<c>","code_language":"unknown"},{"label":"code","text":"x","code_language":"Python"},
      {"label":"formula","text":"","orig":"E=mc2"},{"label":"text","text":""},
      {"label":"checkbox_selected","text":"done"},{"label":"list_item","text":"li","enumerated":true}])";
  std::string body = "[";
  // Builds references to texts 0 to 9 in order, with a comma before each but the first.
  for (int i = 0; i < 10; ++i) body += (i ? "," : "") + std::string(R"({"$ref":"#/texts/)") + std::to_string(i) + "\"}";
  body += "]";
  VellithDocument d = read(stored(texts, body));
  // Ten texts give nine nodes, because the empty text at index 7 leaves none. From node 7 on, a
  // node's index is therefore one less than that of its text.
  ASSERT_EQ(d.nodes.size(), 9u);
  // A title is level 1, and a section header lies one below its stored level: 1 becomes 2, and a
  // missing level counts as 1 and also becomes 2.
  EXPECT_EQ(d.nodes[0].get<node::Heading>()->level, 1);
  EXPECT_EQ(d.nodes[1].get<node::Heading>()->level, 2);
  EXPECT_EQ(d.nodes[2].get<node::Heading>()->level, 2);
  // A stored level of 255 saturates instead of wrapping round to 0.
  EXPECT_EQ(d.nodes[3].get<node::Heading>()->level, 255);
  auto* c0 = d.nodes[4].get<node::CodeBlock>();
  ASSERT_NE(c0, nullptr);
  // Code is kept as written, without the escapes that ordinary text gets for the underscore and
  // the angle bracket.
  EXPECT_EQ(c0->text, "a_b<c>");
  // The stored language "unknown" is read as no language.
  EXPECT_FALSE(c0->language.has_value());
  EXPECT_EQ(d.nodes[5].get<node::CodeBlock>()->language, "Python");
  auto* f = d.nodes[6].get<node::Formula>();
  // This item has an empty text as well, but unlike the plain text after it the formula is kept,
  // because its original form says something.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->orig, "E=mc2");
  EXPECT_TRUE(d.nodes[7].get<node::Checkbox>()->checked);
  auto* li = d.nodes[8].get<node::ListItem>();
  ASSERT_NE(li, nullptr);
  EXPECT_TRUE(li->enumerated);
  // No marker is stored, so the number comes from the item's place in the list.
  EXPECT_EQ(li->number, 1u);
}

TEST(StoredJson, InlineGroupsJoinTheirPieces) {
  std::string texts = R"([{"label":"text","text":"see "},{"label":"code","text":"a<b"},
      {"label":"formula","text":"x^2"},{"label":"section_header","text":"","level":2,
       "children":[{"$ref":"#/groups/1"}]},{"label":"text","text":"Intro  \nmore"}])";
  std::string groups = R"("groups":[{"label":"inline","children":[{"$ref":"#/texts/0"},{"$ref":"#/texts/1"},
      {"$ref":"#/texts/2"}]},{"label":"inline","children":[{"$ref":"#/texts/4"}]}])";
  VellithDocument d = read(stored(texts, R"([{"$ref":"#/groups/0"},{"$ref":"#/texts/3"}])", groups));
  ASSERT_EQ(d.nodes.size(), 2u);
  // The pieces are joined with nothing between them; the one space comes from the first piece.
  // Code gets backticks and keeps its angle bracket unescaped, and the formula gets dollar signs.
  EXPECT_EQ(text_of(d.nodes[0]), "see `a<b`$x^2$");
  auto* h = d.nodes[1].get<node::Heading>();
  ASSERT_NE(h, nullptr);
  // The header's own text is empty, so it is taken from its inline child group. The two spaces and
  // the line break inside that text shrink to one space, as a heading has to fit on one line.
  EXPECT_EQ(h->text, "Intro more");
  EXPECT_EQ(h->level, 3);
}

TEST(StoredJson, PagesBreaksAndLocations) {
  // Keys are read as numbers, so "+4" is page 4. A page_no in the value gives page 7 despite the
  // key "x". The entries "0", "a" and "9" give no page: zero is not a page number, "a" is no
  // number, and the size of the last has no height.
  std::string pages = R"("pages":{"1":{"size":{"width":1000,"height":500}},"2":{"size":{"width":1000,"height":500}},
      "+4":{"size":{"width":10,"height":10}},"0":{"size":{"width":1,"height":1}},"a":{"size":{"width":1,"height":1}},
      "x":{"page_no":7,"size":{"width":1,"height":1}},"9":{"size":{"width":1}}})";
  // The origin is written both inside the bounding box and beside it, so the two places agree in
  // every item.
  auto prov = [](int page, const char* origin) {
    return std::string(R"("prov":[{"page_no":)") + std::to_string(page) +
           R"(,"bbox":{"l":10,"t":20,"r":110,"b":70,"coord_origin":")" + origin + R"("},"coord_origin":")" + origin +
           R"(","charspan":[0,3]}])";
  };
  std::string texts = "[{\"label\":\"text\",\"text\":\"a\"," + prov(1, "TOPLEFT") +
                      "},{\"label\":\"text\",\"text\":\"b\"," + prov(1, "BOTTOMLEFT") +
                      "},{\"label\":\"text\",\"text\":\"c\"," + prov(2, "TOPLEFT") + "}]";
  VellithDocument d = read(stored(texts, R"([{"$ref":"#/texts/0"},{"$ref":"#/texts/1"},{"$ref":"#/texts/2"}])", pages));
  // page 1, a, b, break, page 2, c, then the pages nobody referred to: 4 and 7.
  ASSERT_EQ(d.nodes.size(), 8u);
  EXPECT_EQ(d.nodes[0].get<node::PageInfo>()->page_no, 1u);
  // Expects provenance outside and location inside. Each missing layer is reported, and 0 is
  // returned instead of following a null pointer.
  auto box_of = [](const DocNode& n) {
    auto* p = n.get<node::Placed>();
    EXPECT_NE(p, nullptr);
    auto* l = p ? p->inner->get<node::PagePlaced>() : nullptr;
    EXPECT_NE(l, nullptr);
    return l ? l->box : 0;
  };
  // Four 16-bit fields in one 64-bit value, with the left edge in the lowest bits, then top, right
  // and bottom.
  auto packed = [](std::uint64_t l, std::uint64_t t, std::uint64_t r, std::uint64_t b) {
    return l | (t << 16) | (r << 32) | (b << 48);
  };
  // The expected edges are 512ths of the page, rounded to the nearest. On a page of 1000 by 500,
  // left 10 is 5.12 and gives 5, top 20 is 20.48 and gives 20, right 110 is 56.32 and gives 56,
  // bottom 70 is 71.68 and gives 72.
  EXPECT_EQ(box_of(d.nodes[1]), packed(5, 20, 56, 72));
  // From the bottom origin the heights are flipped first: 500 - 20 = 480 scales to 491.52 and
  // gives 492, and 500 - 70 = 430 scales to 440.32 and gives 440. Top and bottom are not swapped
  // afterwards, so top is the larger one here.
  EXPECT_EQ(box_of(d.nodes[2]), packed(5, 492, 56, 440));
  EXPECT_NE(d.nodes[3].get<node::PageBreak>(), nullptr);
  EXPECT_EQ(d.nodes[4].get<node::PageInfo>()->page_no, 2u);
  // Node 5 is the text c. Pages that no item mentions come last, in the order of their numbers and
  // without a page break before them.
  EXPECT_EQ(d.nodes[6].get<node::PageInfo>()->page_no, 4u);
  EXPECT_EQ(d.nodes[7].get<node::PageInfo>()->page_no, 7u);
}

TEST(StoredJson, FurtherProvenanceEntriesFollowTheText) {
  std::string texts = R"([{"label":"text","text":"a","prov":[
      {"page_no":1,"bbox":{"l":1,"t":2,"r":3,"b":4},"charspan":[0,5]},
      {"page_no":2,"bbox":{"l":1,"t":2,"r":3,"b":4},"charspan":[5,9]}]}])";
  VellithDocument d =
      read(stored(texts, R"([{"$ref":"#/texts/0"}])",
                  R"("pages":{"1":{"size":{"width":100,"height":100}},"2":{"size":{"width":100,"height":100}}})"));
  // The second entry tracks no page: page 2 is listed again at the end as a page nobody met.
  ASSERT_EQ(d.nodes.size(), 4u);
  EXPECT_NE(d.nodes[0].get<node::PageInfo>(), nullptr);
  EXPECT_EQ(d.nodes[3].get<node::PageInfo>()->page_no, 2u);
  // The text stands once, with its first provenance entry around it; the second entry follows as a
  // node of its own.
  EXPECT_NE(d.nodes[1].get<node::Placed>(), nullptr);
  auto* x = d.nodes[2].get<node::ExtraProvenance>();
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->page_no, 2u);
  // The end of the first entry's span, [0,5], which is where the second entry's span begins.
  EXPECT_EQ(x->prev_span_end, 5u);
}

TEST(StoredJson, ListsReadMarkersAndInlineChildren) {
  std::string texts =
      R"J([{"label":"list_item","text":"one","marker":"1."},{"label":"list_item","text":"two","marker":"2."},
      {"label":"list_item","text":"three","marker":"a)"},{"label":"list_item","text":"Item","children":[{"$ref":"#/groups/1"}]},
      {"label":"text","text":"bold part","formatting":{"bold":true}},{"label":"checkbox_unselected","text":"todo"}])J";
  std::string groups = R"("groups":[{"label":"list","children":[{"$ref":"#/texts/0"},{"$ref":"#/texts/1"},
      {"$ref":"#/texts/2"},{"$ref":"#/texts/3"},{"$ref":"#/texts/5"}]},{"label":"inline","children":[{"$ref":"#/texts/4"}]}])";
  VellithDocument d = read(stored(texts, R"([{"$ref":"#/groups/0"},{"$ref":"#/groups/1"}])", groups));
  // The body names the inline group a second time, but its text was already used up by the fourth
  // list item, so it adds no sixth node.
  ASSERT_EQ(d.nodes.size(), 5u);
  auto li = [&](std::size_t i) { return d.nodes[i].get<node::ListItem>(); };
  EXPECT_EQ(li(0)->number, 1u);
  EXPECT_TRUE(li(0)->enumerated);
  // Set on the first item of a run and on no later one, which lets two neighbouring lists be told
  // apart.
  EXPECT_TRUE(li(0)->starts_new_list);
  EXPECT_EQ(li(1)->number, 2u);
  EXPECT_FALSE(li(1)->starts_new_list);
  // The marker "a)" is not a plain number, so it moves into the text and the item is not
  // enumerated. It still takes number 3 by its position.
  EXPECT_EQ(li(2)->text, "a) three");
  EXPECT_EQ(li(2)->number, 3u);
  EXPECT_FALSE(li(2)->enumerated);
  // The item's own text and its inline child are joined by a space, and the child keeps its bold
  // marks.
  EXPECT_EQ(li(3)->text, "Item **bold part**");
  // A checkbox inside a list becomes a list item, with its state written in front of the text.
  EXPECT_EQ(li(4)->text, "[ ] todo");
}

TEST(StoredJson, TablesKeepSpansHeadersCaptionsAndRichCells) {
  std::string texts = R"([{"self_ref":"#/texts/0","label":"caption","text":"Table 1","parent":{"$ref":"#/tables/0"}},
      {"label":"text","text":"first"},{"label":"text","text":"second"},{"label":"footnote","text":"note"}])";
  // The first table has a caption, a footnote, a cell spanning two columns and a cell whose
  // content is a group. The second is empty, and the third has a single cell without offsets.
  std::string tables = R"("tables":[{"self_ref":"#/tables/0","captions":[{"$ref":"#/texts/0"}],
      "footnotes":[{"$ref":"#/texts/3"}],"data":{"table_cells":[
        {"start_row_offset_idx":1,"start_col_offset_idx":0,"ref":{"$ref":"#/groups/0"}}],
      "grid":[[{"text":"wide","column_header":true,"start_row_offset_idx":0,"start_col_offset_idx":0},
               {"text":"wide","column_header":true,"start_row_offset_idx":0,"start_col_offset_idx":0}],
              [{"text":"own","start_row_offset_idx":1,"start_col_offset_idx":0},
               {"text":"x","start_row_offset_idx":1,"start_col_offset_idx":1}]]}},
      {"data":{"table_cells":[]}},
      {"data":{"grid":[[{"text":"a","column_header":false}]]}}])";
  std::string groups = R"("groups":[{"label":"unspecified","children":[{"$ref":"#/texts/1"},{"$ref":"#/texts/2"}]}])";
  VellithDocument d = read(
      stored(texts, R"([{"$ref":"#/tables/0"},{"$ref":"#/tables/1"},{"$ref":"#/tables/2"}])", tables + "," + groups));
  ASSERT_EQ(d.nodes.size(), 2u);  // the empty table without caption or footnote is dropped
  auto* t = d.nodes[0].get<node::Table>();
  ASSERT_NE(t, nullptr);
  const TableRecord& tr = t->table;
  ASSERT_EQ(tr.rows.size(), 2u);
  // Both grid places name the same starting row and column, so they are one wide cell. Its text is
  // repeated in each place, and the continues_left flag below marks the second as a continuation.
  EXPECT_EQ(tr.rows[0], (std::vector<std::string>{"wide", "wide"}));
  // The entry in table_cells is matched by its row and column offsets, and the content it refers
  // to replaces the grid's text "own".
  EXPECT_EQ(tr.rows[1][0], "first  second");  // the group's two paragraphs on one line
  EXPECT_EQ(tr.rows[1][1], "x");
  ASSERT_TRUE(tr.spans.has_value());
  EXPECT_EQ(tr.spans->continues_left[0], (std::vector<std::uint8_t>{0, 1}));
  // The header flag is set for every column the cell covers, not just where it starts.
  EXPECT_EQ(tr.spans->column_header[0], (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(tr.caption, "Table 1");
  EXPECT_EQ(tr.caption_position.placement, CaptionPlacement::Child);
  EXPECT_EQ(tr.footnotes, (std::vector<std::string>{"note"}));
  // A boolean column_header, even false, keeps the flags.
  auto* t2 = d.nodes[1].get<node::Table>();
  ASSERT_NE(t2, nullptr);
  EXPECT_TRUE(t2->table.spans.has_value());
  // The caption is placed with its table, the footnote with its owner only.
  for (const auto& n : d.nodes) EXPECT_EQ(n.get<node::Caption>(), nullptr);
}

TEST(StoredJson, RichCellHoldingATableFlattensIt) {
  std::string texts = R"([{"label":"text","text":"fallback"}])";
  std::string tables = R"("tables":[{"data":{"table_cells":[{"start_row_offset_idx":0,"start_col_offset_idx":0,
      "ref":{"$ref":"#/groups/0"}}],"grid":[[{"text":"own","start_row_offset_idx":0,"start_col_offset_idx":0}]]}},
      {"self_ref":"#/tables/1","data":{"grid":[[{"text":"p"},{"text":"q"}],[{"text":"r"}]]}}])";
  std::string groups = R"("groups":[{"label":"unspecified","children":[{"$ref":"#/tables/1"}]}])";
  // The body names the first table alone; the second is reached through the group that the rich
  // cell refers to.
  VellithDocument d = read(stored(texts, R"([{"$ref":"#/tables/0"}])", tables + "," + groups));
  ASSERT_EQ(d.nodes.size(), 1u);
  // The cells are taken row by row and joined with single spaces. The second row is shorter and
  // adds no blank for its missing cell.
  EXPECT_EQ(d.nodes[0].get<node::Table>()->table.rows[0][0], "p q r");
}

TEST(StoredJson, PicturesFromDataUris) {
  // A 1x1 PNG; its header wins over the stored size.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAA\\nDUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";
  struct Case {
    std::string image;
    bool has_image;
    // Compared only in the rows that have an image.
    std::uint32_t width, dpi;
  };
  // The first row stores a size of 100, but the width of 1 comes from the image. A resolution of
  // 96.0 or 0 gives 72, while the whole number 300 is taken. "BASE64" in capitals is accepted, an
  // additional charset parameter is not. Where the data yields no size the stored one is used, and
  // -5 becomes 0. A plain file name gives no image under the default options.
  const Case cases[] = {
      {R"({"uri":"data:image/png;base64,)" + png + R"(","size":{"width":100,"height":100},"dpi":300})", true, 1, 300},
      {R"({"uri":"data:image/png;BASE64,)" + png + R"(","dpi":96.0})", true, 1, 72},
      {R"({"uri":"data:image/png;charset=utf-8;base64,)" + png + R"("})", false, 0, 0},
      {R"({"uri":"data:image/x-raw;base64,AAAA","size":{"width":-5,"height":7.6},"dpi":0})", true, 0, 72},
      {R"({"uri":"img/a.png"})", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::string pics = R"("pictures":[{"image":)" + c.image + R"(,"meta":{"classification":{"predictions":[
        {"class_name":"chart","confidence":1},{"confidence":0.5},{"class_name":"photo"}]}}}])";
    VellithDocument d = read(stored("[]", R"([{"$ref":"#/pictures/0"}])", pics));
    ASSERT_EQ(d.nodes.size(), 1u);
    auto* p = d.nodes[0].get<node::Picture>();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->image.has_value(), c.has_image) << c.image;
    ASSERT_TRUE(p->classes.has_value());
    // Three predictions are stored, and the one without a class name is dropped. The one without a
    // confidence stays.
    ASSERT_EQ(p->classes->size(), 2u);
    EXPECT_EQ((*p->classes)[0].confidence, 1.0f);
    // Rows without an image end here, after their classes have been checked: the classification
    // does not depend on the image.
    if (!c.has_image) continue;
    EXPECT_EQ(p->image->width, c.width) << c.image;
    EXPECT_EQ(p->image->dpi, c.dpi) << c.image;
  }
}

TEST(StoredJson, PictureFilesAreReadOnlyInsideTheDocumentFolder) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs that happen at the same time out of each other's
  // folder.
  fs::path dir = fs::temp_directory_path() / ("vjson-pics-" + std::to_string(getpid()));
  fs::create_directories(dir / "docs" / "img");
  const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 3, 0, 0, 0, 0, ';'};
  // The stream is a temporary, so the file is closed, and with that fully written, at the end of
  // the statement. The content is a GIF under a .JPG name, which shows below where the reported
  // type comes from.
  std::ofstream(dir / "docs" / "img" / "a.JPG", std::ios::binary).write(reinterpret_cast<const char*>(gif), sizeof gif);
  // A real file next to the docs folder. The reference ../x.png therefore finds something to open,
  // and leaving it out is due to its place, not to its absence.
  std::ofstream(dir / "x.png", std::ios::binary) << "outside";
  std::string pics = R"("pictures":[{"image":{"uri":"file://img/a.JPG"}},{"image":{"uri":"file:///etc/passwd"}},
      {"image":{"uri":"../x.png"}},{"image":{"uri":"/etc/hostname"}},{"image":{"uri":"img/missing.png"}},
      {"image":{"uri":"img/a.JPG","mimetype":"image/gif"}}])";
  std::string json =
      stored("[]", R"([{"$ref":"#/pictures/0"},{"$ref":"#/pictures/1"},{"$ref":"#/pictures/2"},{"$ref":"#/pictures/3"},
          {"$ref":"#/pictures/4"},{"$ref":"#/pictures/5"}])",
             pics);
  std::ofstream(dir / "docs" / "x.json") << json;
  // One entry for each picture in document order, with "-" where there is no image, so positions
  // in the result match the references in the JSON.
  auto images = [&](std::uint8_t sources) {
    ConvertOptions o = default_convert_options();
    o.image_sources = sources;
    // Read from a path this time, not from memory: relative picture names need the folder of the
    // document.
    auto r = convert_file(Converter{}, file_at(dir / "docs" / "x.json", InputFormat::json_vellith), o);
    EXPECT_TRUE(r.has_value());
    std::vector<std::string> out;
    if (r)
      for (const auto& n : r->document.nodes)
        if (auto* p = n.get<node::Picture>()) out.push_back(p->image ? p->image->mimetype : "-");
    return out;
  };
  // By default no file is read at all.
  EXPECT_EQ(images(0), (std::vector<std::string>{"-", "-", "-", "-", "-", "-"}));
  // Just the first and the last picture name a file that exists inside docs. The first gets its
  // type from the extension, whatever its case, and the last from the stored mimetype. The others
  // lie outside the folder or are missing, and leave a picture without an image rather than an
  // error.
  EXPECT_EQ(images(3), (std::vector<std::string>{"image/jpeg", "-", "-", "-", "-", "image/gif"}));
  fs::remove_all(dir);
}

TEST(StoredJson, OldInlineGroupsGetTheirSpaces) {
  // Calls the upgrade pass on the parsed JSON directly, without the converter, and returns the
  // text of each child of the group in order.
  auto group_text = [](const std::string& version, const std::string& texts, const std::string& children) {
    std::string json = R"({"schema_name":"VellithDocument","version":")" + version + R"(","texts":)" + texts +
                       R"(,"groups":[{"self_ref":"#/groups/0","label":"inline","children":)" + children +
                       R"(}],"body":{"children":[{"$ref":"#/groups/0"}]}})";
    auto v = base::json::parse(json);
    EXPECT_TRUE(v.has_value());
    // The value is changed in place. The pass can add texts and children, so the references are
    // followed again afterwards instead of reusing the arguments.
    vjson::inline_group_pass(*v);
    std::vector<std::string> out;
    for (const auto& c : (*v)["groups"].as_array()[0]["children"].as_array()) {
      std::string ref = c.find("$ref")->as_string();
      // Skips the eight characters of "#/texts/" and leaves the index.
      std::size_t i = std::stoul(ref.substr(8));
      out.push_back((*v)["texts"].as_array()[i]["text"].as_string());
    }
    return out;
  };
  std::string three = R"([{"label":"text","text":"a"},{"label":"text","text":"b"},{"label":"text","text":"c"}])";
  std::string refs3 = R"([{"$ref":"#/texts/0"},{"$ref":"#/texts/1"},{"$ref":"#/texts/2"}])";
  // Each text piece gets a trailing space except the last. From 1.11.0 on the pieces stay as they
  // are.
  EXPECT_EQ(group_text("1.10.0", three, refs3), (std::vector<std::string>{"a ", "b ", "c"}));
  EXPECT_EQ(group_text("1.11.0", three, refs3), (std::vector<std::string>{"a", "b", "c"}));
  std::string formulas = R"([{"label":"formula","text":"x"},{"label":"text","text":""},{"label":"formula","text":"y"},
      {"label":"formula","text":"z"}])";
  // A formula cannot carry the space itself. The empty text between x and y turns into a space,
  // and between y and z, which are neighbours, a new item holding one space is put in, so four
  // children become five.
  EXPECT_EQ(group_text("0.9", formulas,
                       R"([{"$ref":"#/texts/0"},{"$ref":"#/texts/1"},{"$ref":"#/texts/2"},{"$ref":"#/texts/3"}])"),
            (std::vector<std::string>{"x", " ", "y", " ", "z"}));
  struct Version {
    const char* text;
    bool upgrade;
  };
  // The parts are compared as numbers, with 1.11 as the first version left alone. A version
  // without a minor part, or with a negative one, is not upgraded either; spaces around the parts
  // do no harm.
  for (Version v : {Version{"1.10.0", true}, Version{"0.9", true}, Version{"1.11.0", false}, Version{"1", false},
                    Version{"2.0", false}, Version{"1.-1", false}, Version{" 1 . 3 ", true}})
    EXPECT_EQ(vjson::needs_inline_upgrade(v.text), v.upgrade) << v.text;
}

TEST(StoredJson, ItemTreeOnlyForTracksAndInlineCode) {
  std::string texts = R"([{"label":"text","text":"spoken","orig":"spoken","source":[{"kind":"track","start_time":1.5,
      "end_time":3}]},{"label":"section_header","text":"S","level":250,"content_layer":"notes"}])";
  VellithDocument d = read(stored(texts, R"([{"$ref":"#/texts/0"},{"$ref":"#/texts/1"}])"));
  // The first text's track source is what asks for the tree here; neither text has formatting or a
  // link.
  ASSERT_TRUE(d.tree.has_value());
  ASSERT_EQ(d.tree->nodes.size(), 2u);
  const TreeNode& spoken = d.tree->nodes[0];
  ASSERT_TRUE(spoken.track_source.has_value());
  EXPECT_EQ(spoken.track_source->start_time, 1.5);
  EXPECT_EQ(spoken.track_source->end_time, 3.0);
  EXPECT_FALSE(spoken.track_source->identifier.has_value());
  // The stored original is the same as the text, so it is not kept a second time.
  EXPECT_FALSE(std::get<item::Text>(spoken.item).orig.has_value());
  // In the tree a stored level of 250 is cut to 100. The heading nodes of the flat list go up to
  // 255 instead.
  EXPECT_EQ(std::get<item::Text>(d.tree->nodes[1].item).level, 100);
  EXPECT_EQ(d.tree->nodes[1].content_layer, ContentLayer::Notes);
  // A table in the body, a repeated reference or an unknown layer drops the tree; the node list stays.
  for (const std::string& body : {std::string(R"([{"$ref":"#/texts/0"},{"$ref":"#/tables/0"}])"),
                                  std::string(R"([{"$ref":"#/texts/0"},{"$ref":"#/texts/0"}])")}) {
    // The table is part of both documents, but only the first body refers to it. In the second the
    // repeated reference is the sole reason for dropping the tree.
    VellithDocument t = read(stored(texts, body, R"("tables":[{"data":{"grid":[[{"text":"a"}]]}}])"));
    EXPECT_FALSE(t.tree.has_value()) << body;
    EXPECT_FALSE(t.nodes.empty());
  }
  // Code inside an inline group asks for the tree too.
  std::string code = R"([{"label":"code","text":"f","parent":{"$ref":"#/groups/0"}}])";
  VellithDocument c = read(
      stored(code, R"([{"$ref":"#/groups/0"}])", R"("groups":[{"label":"inline","children":[{"$ref":"#/texts/0"}]}])"));
  ASSERT_TRUE(c.tree.has_value());
  EXPECT_TRUE(std::holds_alternative<item::Code>(c.tree->nodes[1].item));
}

// Runs with formatting or links come back as runs: the item tree is rebuilt with its tables and
// pictures, and writing it again gives the same texts, formatting and links in the same places.
TEST(StoredJson, FormattedRunsAndLinksRebuildTheTree) {
  // The delimiter J is needed here too, because the rejected link ends in a parenthesis followed
  // by a quote. The italic run spells out its other flags as false, to check that these add no
  // marks.
  const std::string texts = R"J([
    {"label":"text","text":"A","parent":{"$ref":"#/groups/0"}},
    {"label":"text","text":"very","formatting":{"bold":false,"italic":true,"underline":false,
     "strikethrough":false,"script":"baseline"},"parent":{"$ref":"#/groups/0"}},
    {"label":"text","text":"site","hyperlink":"https://example.org/a","parent":{"$ref":"#/groups/0"}},
    {"label":"caption","text":"Table 1","parent":{"$ref":"#/tables/0"}},
    {"label":"text","text":"bad","hyperlink":"javascript:alert(1)","parent":{"$ref":"#/body"}},
    {"label":"caption","text":"Figure 1","parent":{"$ref":"#/pictures/0"}},
    {"label":"formula","text":"x^2","parent":{"$ref":"#/body"}}])J";
  const std::string body =
      R"([{"$ref":"#/groups/0"},{"$ref":"#/tables/0"},{"$ref":"#/texts/4"},{"$ref":"#/pictures/0"},{"$ref":"#/texts/6"}])";
  const std::string rest =
      R"("groups":[{"label":"inline","name":"group","children":[{"$ref":"#/texts/0"},{"$ref":"#/texts/1"},
      {"$ref":"#/texts/2"}]}],
      "tables":[{"label":"table","captions":[{"$ref":"#/texts/3"}],"children":[{"$ref":"#/texts/3"}],
      "data":{"num_rows":1,"num_cols":2,"grid":[[{"text":"a","start_row_offset_idx":0,"start_col_offset_idx":0},
      {"text":"b","start_row_offset_idx":0,"start_col_offset_idx":1}]]}}],
      "pictures":[{"label":"picture","captions":[{"$ref":"#/texts/5"}],"children":[{"$ref":"#/texts/5"}]}])";
  VellithDocument d = read(stored(texts, body, rest));
  ASSERT_TRUE(d.tree.has_value());
  // The document is written from the tree and parsed again, so the checks below look at the output
  // JSON and not at the reader's own structures.
  auto again = base::json::parse(document_to_json(d));
  ASSERT_TRUE(again.has_value());
  std::vector<std::string> got;
  for (const auto& t : again->find("texts")->as_array()) {
    // Each text is reduced to one line holding its label, its words, /i for italic and the link in
    // angle brackets. One comparison then covers order, formatting and links together.
    std::string line = t.find("label")->as_string() + " " + t.find("text")->as_string();
    if (const auto* f = t.find("formatting"); f && f->find("italic") && f->find("italic")->as_bool()) line += " /i";
    if (const auto* h = t.find("hyperlink"); h && h->is_string()) line += " <" + h->as_string() + ">";
    got.push_back(line);
  }
  // The rejected link is dropped, its text stays.
  EXPECT_EQ(got, (std::vector<std::string>{"text A", "text very /i", "text site <https://example.org/a>",
                                           "caption Table 1", "text bad", "caption Figure 1", "formula x^2"}));
  const auto& table = again->find("tables")->as_array().at(0);
  // The input lists the caption under captions and again under children; it has to come back as a
  // single caption.
  EXPECT_EQ(table.find("captions")->as_array().size(), 1u);
  EXPECT_EQ(table.find("data")->find("grid")->as_array().at(0).as_array().size(), 2u);
  EXPECT_EQ(again->find("pictures")->as_array().at(0).find("captions")->as_array().size(), 1u);

  // Without marked runs there is no tree; with provenance, picture annotations or furniture the
  // node list alone carries the document.
  EXPECT_FALSE(read(stored(R"([{"label":"text","text":"plain"}])", R"([{"$ref":"#/texts/0"}])")).tree.has_value());
  // The closing brace is left off on purpose, so that each use can add more members before it ends
  // the object.
  const std::string marked = R"({"label":"text","text":"b","formatting":{"bold":true})";
  const struct {
    const char* what;
    std::string texts, extra;
  } fallbacks[] = {
      {"provenance", "[" + marked + R"(,"prov":[{"page_no":1,"bbox":{"l":0,"t":0,"r":1,"b":1},"charspan":[0,1]}]}])",
       ""},
      {"furniture", "[" + marked + "}]", R"("furniture":{"children":[{"$ref":"#/texts/0"}]})"},
  };
  // Both rows share a body that names the marked text alone. The nodes must remain, since without
  // the tree they are all that carries the document.
  for (const auto& f : fallbacks) {
    VellithDocument n = read(stored(f.texts, R"([{"$ref":"#/texts/0"}])", f.extra));
    EXPECT_FALSE(n.tree.has_value()) << f.what;
    EXPECT_FALSE(n.nodes.empty()) << f.what;
  }
  // Kept apart from the loop because the body has to name the picture as well.
  VellithDocument annotated = read(stored("[" + marked + "}]", R"([{"$ref":"#/texts/0"},{"$ref":"#/pictures/0"}])",
                                          R"("pictures":[{"annotations":[{"kind":"description","text":"x"}]}])"));
  EXPECT_FALSE(annotated.tree.has_value());
}

// A document built in memory, written by the JSON writer and read back, gives the same texts.
TEST(StoredJson, WrittenDocumentReadsBack) {
  VellithDocument doc = new_document("rt");
  push_node(doc, DocNode(node::Heading{"Title", 1}));
  push_node(doc, DocNode(node::Heading{"Methods", 2}));
  // The text is given in its escaped Markdown form, and it must come back with the same escapes,
  // neither doubled nor lost.
  push_node(doc, DocNode(node::Paragraph{"Some a\\_b text &amp; more"}));
  node::ListItem li;
  li.text = "first";
  li.number = 1;
  li.starts_new_list = true;
  push_node(doc, DocNode(li));
  li.text = "second";
  li.number = 2;
  li.starts_new_list = false;
  // Each push is given its own copy of li, so changing the fields for the second item does not
  // touch the first.
  push_node(doc, DocNode(li));
  TableRecord t;
  t.rows = {{"h1", "h2"}, {"c1", "c2"}};
  t.caption = "Numbers";
  push_node(doc, DocNode(node::Table{t}));
  push_node(doc, DocNode(node::CodeBlock{"int x;", std::string("c"), std::nullopt, std::nullopt}));
  VellithDocument back = read(document_to_json(doc));
  // The table and its caption are missing from this list on purpose: text_of gives nothing for a
  // table, and the caption has to stay inside it.
  std::vector<std::string> want = {"Title", "Methods", "Some a\\_b text &amp; more", "first", "second", "int x;"};
  std::vector<std::string> got;
  // Points into back, which lives until the end of the test; it stays null if no table was read.
  const TableRecord* table = nullptr;
  for (const auto& n : back.nodes) {
    if (auto* tb = unwrap(n).get<node::Table>()) table = &tb->table;
    if (std::string s = text_of(n); !s.empty()) got.push_back(s);
  }
  EXPECT_EQ(got, want);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rows, t.rows);
  EXPECT_EQ(table->caption, "Numbers");
}

// Real documents through the probe: converted from the LaTeX corpus, written as document JSON,
// read back as the stored format and written again, both JSON files give the same texts in
// reading order (jq over the written files), the same tables and the same pictures.
class StoredJsonRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(StoredJsonRoundTrip, ConvertedDocumentReadsBackToTheSameTexts) {
  namespace fs = std::filesystem;
  // Where the corpus, jq or the probe is missing, the test is skipped instead of failing, as none
  // of these says anything about the reader.
  const std::string folder = vellith::test::fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-latex/fetch_sources.sh");
  if (folder.empty()) GTEST_SKIP() << "the LaTeX corpus could not be fetched";
  if (vellith::test::shell_output("command -v jq").empty()) GTEST_SKIP() << "jq is missing";
  const std::string probe = ZELTO_BINARY_DIR "/tools/vellith_probe/vellith_probe";
  if (!fs::exists(probe)) GTEST_SKIP() << "vellith_probe is not built";
  // The process id and the name of the paper keep the parameter runs apart when they are executed
  // side by side.
  fs::path dir = fs::temp_directory_path() / ("vjson-rt-" + std::to_string(getpid()) + "-" + GetParam());
  fs::create_directories(dir);
  const std::string first = (dir / "first.json").string(), second = (dir / "second.json").string();
  // Two separate runs of the probe: LaTeX to the first JSON file, then that file to the second.
  // The second run has just the stored JSON to go by.
  ASSERT_TRUE(vellith::test::run_program(
      {probe, "convert", folder + "/" + GetParam() + ".tex", "--format", "latex", "--json", first}));
  ASSERT_TRUE(vellith::test::run_program({probe, "convert", first, "--format", "json_vellith", "--json", second}));
  // The program text is inserted unquoted, so each caller brings its own single quotes or an -f
  // option.
  auto jq = [](const std::string& program, const std::string& file) {
    return vellith::test::shell_output("jq -r " + program + " '" + file + "'");
  };
  const std::string order = "-f '" ZELTO_SOURCE_DIR "/tests/vellith-interchange/reading_order.jq'";
  std::string texts = jq(order, first);
  // Two empty outputs would be equal as well. Asking for more than 1000 bytes makes sure that
  // there are texts to compare.
  EXPECT_GT(texts.size(), 1000u);
  EXPECT_EQ(jq(order, second), texts);
  // For each picture the number of captions and the image type, with "-" in place of a missing
  // type, since jq's // operator takes the right side for null.
  const std::string pictures = "'[.pictures[] | [(.captions | length), (.image.mimetype // \"-\")]]'";
  EXPECT_EQ(jq(pictures, second), jq(pictures, first));
  const std::string tables = "'[.tables[] | [.data.num_rows, .data.num_cols]]'";
  EXPECT_EQ(jq(tables, second), jq(tables, first));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(LatexCorpus, StoredJsonRoundTrip, ::testing::Values("sample-sigconf", "testmath", "sample631"),
                         [](const auto& info) {
                           // Names of parameterized tests may hold only letters, digits and
                           // underscores, so sample-sigconf is listed as sample_sigconf.
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// The same round trip from the JATS pandoc writes of the sigconf paper: its italic, bold and
// linked runs come back as runs, not folded into Markdown text.
TEST(StoredJsonJatsRoundTrip, RunsAndLinksReadBack) {
  namespace fs = std::filesystem;
  // The tools are looked for before the corpus, so a machine that lacks them skips without
  // fetching anything.
  if (vellith::test::shell_output("command -v pandoc").empty()) GTEST_SKIP() << "pandoc is missing";
  if (vellith::test::shell_output("command -v jq").empty()) GTEST_SKIP() << "jq is missing";
  const std::string folder = vellith::test::fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-latex/fetch_sources.sh");
  if (folder.empty()) GTEST_SKIP() << "the LaTeX corpus could not be fetched";
  const std::string probe = ZELTO_BINARY_DIR "/tools/vellith_probe/vellith_probe";
  if (!fs::exists(probe)) GTEST_SKIP() << "vellith_probe is not built";
  fs::path dir = fs::temp_directory_path() / ("vjson-jats-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string jats = (dir / "paper.xml").string();
  const std::string first = (dir / "first.json").string(), second = (dir / "second.json").string();
  // The -s option makes pandoc write a complete JATS document rather than a fragment, and --mathml
  // has the formulas written as MathML.
  ASSERT_TRUE(vellith::test::run_program(
      {"pandoc", "-s", "--mathml", "-t", "jats_archiving", folder + "/sample-sigconf.tex", "-o", jats}));
  ASSERT_TRUE(vellith::test::run_program({probe, "convert", jats, "--format", "xml_jats", "--json", first}));
  ASSERT_TRUE(vellith::test::run_program({probe, "convert", first, "--format", "json_vellith", "--json", second}));
  auto jq = [](const std::string& program, const std::string& file) {
    return vellith::test::shell_output("jq -r " + program + " '" + file + "'");
  };
  const std::string order = "-f '" ZELTO_SOURCE_DIR "/tests/vellith-interchange/reading_order.jq'";
  // A second jq program beside the reading order: it lists the runs with their formatting and
  // links, which the plain texts do not show.
  const std::string runs = "-f '" ZELTO_SOURCE_DIR "/tests/vellith-interchange/runs_order.jq'";
  EXPECT_EQ(jq(order, second), jq(order, first));
  std::string marked = jq(runs, first);
  // The first file must really hold an italic run and a linked one. Otherwise the comparison of
  // the two run lists would succeed without testing either.
  EXPECT_NE(marked.find("\"italic\":true"), std::string::npos);
  EXPECT_NE(marked.find(",\"https://"), std::string::npos);
  EXPECT_EQ(jq(runs, second), marked);
  // No text comes back with Markdown emphasis the first file did not hold.
  const std::string emphasis = "'[.texts[].text | select(test(\"^[*_].*[*_]$\"))] | length'";
  EXPECT_EQ(jq(emphasis, second), jq(emphasis, first));
  // Caption counts are part of the row here, so a caption that leaves its table is noticed even
  // when the table keeps its size.
  const std::string tables = "'[.tables[] | [.data.num_rows, .data.num_cols, (.captions | length)]]'";
  EXPECT_EQ(jq(tables, second), jq(tables, first));
  const std::string pictures = "'[.pictures[] | (.captions | length)]'";
  EXPECT_EQ(jq(pictures, second), jq(pictures, first));
  fs::remove_all(dir);
}
