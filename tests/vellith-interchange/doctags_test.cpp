// DocTags: the tokenizer, entities, the element parser with its lists, pictures, code and field
// regions, and OTSL tables with their spans and cell limits, read through the document JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "vellith-core/json.h"
#include "vellith/backend/doctags/doctags.h"
#include "vellith/converter.h"

using namespace vellith;
using namespace vellith::doctags;

namespace {

// A failed parse is recorded with its error text but does not stop the test; the placeholder
// document lets callers go on reading nodes without touching an empty result.
VellithDocument parse(const std::string& text) {
  auto r = parse_doctags(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : display(r.error()));
  return r ? std::move(*r) : new_document("failed");
}

// Each node as a short text.
std::string describe(const DocNode& n) {
  if (auto* p = n.get<node::Paragraph>()) return "p:" + p->text;
  if (auto* h = n.get<node::Heading>()) return "h" + std::to_string(h->level) + ":" + h->text;
  if (auto* c = n.get<node::Checkbox>()) return std::string(c->checked ? "[x]:" : "[ ]:") + c->text;
  // A missing language and an empty one both read as "code():", so the cases here cannot tell them
  // apart.
  if (auto* c = n.get<node::CodeBlock>()) return "code(" + c->language.value_or("") + "):" + c->text;
  if (auto* f = n.get<node::Formula>()) return "formula:" + f->text;
  // The box is printed even when no location was given, so an unplaced header ends in "@0". These
  // nodes carry their own box and are not wrapped like the placed nodes further down.
  if (auto* f = n.get<node::PageHeaderFooter>())
    return std::string(f->footer ? "footer:" : "header:") + f->text + "@" + std::to_string(f->box);
  // The first item of an ordered list reads "li(o1f L0):a": kind, number, "f" when it starts a new
  // list, then the zero-based nesting level.
  if (auto* l = n.get<node::ListItem>())
    return "li(" + std::string(l->enumerated ? "o" : "u") + std::to_string(l->number) +
           (l->starts_new_list ? "f" : "") + " L" + std::to_string(l->level) + "):" + l->text;
  if (auto* p = n.get<node::Picture>()) return "picture:" + p->caption.value_or("");
  if (n.get<node::PageBreak>()) return "break";
  // Rows open with "|" and cells end with ",", so an empty cell still shows as a bare comma and
  // rows of unequal length stay visible: "table|a,|b,c,d,".
  if (auto* t = n.get<node::Table>()) {
    std::string s = "table";
    for (const auto& r : t->table.rows) {
      s += "|";
      for (const auto& c : r) s += c + ",";
    }
    return s;
  }
  // A "-" stands for a part that is absent, which keeps it distinct from an empty string. A key
  // without a value reads "-,K2,-".
  if (auto* f = n.get<node::FieldRegion>()) {
    std::string s = "fields";
    for (const auto& e : f->fields)
      s += "|" + e.marker.value_or("-") + "," + e.key.value_or("-") + "," + e.value.value_or("-");
    return s;
  }
  // A placed node wraps another one, so the recursion prints the packed box first and then the
  // inner node in its usual form.
  if (auto* p = n.get<node::PagePlaced>()) return "@" + std::to_string(p->box) + ":" + describe(*p->inner);
  // A node kind not handled above becomes "?", which turns up as a mismatch in the comparison and
  // not as a missing entry.
  return "?";
}

std::vector<std::string> nodes_of(const std::string& text) {
  std::vector<std::string> out;
  // The loop binds to a member of the temporary document, which keeps that whole document alive
  // until the loop ends. Routing it through a function that returns a reference would lose this.
  for (const auto& n : parse(text).nodes) out.push_back(describe(n));
  return out;
}

// Packs four 16-bit fields with the left edge lowest, so box(1, 2, 3, 4) is 0x0004000300020001.
// Nothing is masked: an argument above 65535 would spill into the next field.
std::uint64_t box(std::uint64_t l, std::uint64_t t, std::uint64_t r, std::uint64_t b) {
  return l | (t << 16) | (r << 32) | (b << 48);
}

using V = std::vector<std::string>;

// Sets an environment variable for one scope.
struct EnvSet {
  std::string name;
  EnvSet(std::string n, const char* value) : name(std::move(n)) { setenv(name.c_str(), value, 1); }
  // The variable is removed, not put back to an earlier value, so scopes for the same name must
  // not nest.
  ~EnvSet() { unsetenv(name.c_str()); }
};

}  // namespace

TEST(DocTags, Tokens) {
  // One input covers the tag rules. Spaces inside the brackets are dropped, so "< b >" opens b,
  // while "<2 / p>" starts with a digit and stays in the text around it. A location must fit 16
  // bits: 65535 is one, but 65536 and a missing number come back as ordinary open tags.
  auto tokens = tokenize_doctags("x < b > y <2 / p> <loc_65535><loc_65536><loc_> </ text > &lt;q&gt;");
  std::vector<std::string> got;
  for (const auto& t : tokens) {
    switch (t.kind) {
      case Token::Kind::text: got.push_back("t:" + t.text); break;
      case Token::Kind::open: got.push_back("o:" + std::string(t.name)); break;
      case Token::Kind::close: got.push_back("c:" + std::string(t.name)); break;
      case Token::Kind::location: got.push_back("l:" + std::to_string(t.value)); break;
    }
  }
  EXPECT_EQ(got, (V{"t:x", "o:b", "t:y <2 / p>", "l:65535", "o:loc_65536", "o:loc_", "c:text", "t:<q>"}));
  // A lone "<" and one without ">" stay text.
  EXPECT_EQ(nodes_of("a < b"), (V{"p:a &lt; b"}));
  EXPECT_EQ(nodes_of("a <b"), (V{"p:a &lt;b"}));
}

TEST(DocTags, EntitiesAreDecodedOnce) {
  // Decoding is a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again to "<". Of
  // the numeric forms here "&#39;" is decoded, while "&#60;" and "&nbsp;" pass through unchanged.
  EXPECT_EQ(unescape_doctags_text("&amp;lt; &lt; &gt; &quot; &#39; &apos; &#60; &nbsp;"),
            "&lt; < > \" ' ' &#60; &nbsp;");
  EXPECT_EQ(unescape_doctags_text("plain"), "plain");
  // Stored escaped like every node text.
  EXPECT_EQ(nodes_of("<text>a &amp;lt; b_c</text>"), (V{"p:a &amp;lt; b\\_c"}));
}

TEST(DocTags, Elements) {
  struct Case {
    const char* what;
    std::string text;
    V want;
  };
  const std::uint64_t b1234 = box(10, 20, 30, 40);
  const std::string at = "@" + std::to_string(b1234) + ":";
  // Section headers sit one level below the title: level 1 gives h2, level 9 is capped at h6, and
  // a suffix that is no number falls back to h2. In the nested lists, the inner list numbers from
  // 1 at level 1, and the outer one then resumes with 2 and no new-list mark.
  const Case cases[] = {
      {"empty input", "", {}},
      {"blank input", " \n\t ", {}},
      {"inline markup inside text", "<text>a <bold>b</bold> c</text>", {"p:a b c"}},
      {"four locations place loose text", "<loc_10><loc_20><loc_30><loc_40>Hi", {at + "p:Hi"}},
      {"three locations do not", "<loc_10><loc_20><loc_30>Hi", {"p:Hi"}},
      {"five locations: the first four", "<text><loc_10><loc_20><loc_30><loc_40><loc_50>Hi</text>", {at + "p:Hi"}},
      {"title and section headers",
       "<title>T</title><section_header_level_1>A</section_header_level_1><section_header_level_9>B</"
       "section_header_level_9><section_header_level_x>C</section_header_level_x>",
       {"h1:T", "h2:A", "h6:B", "h2:C"}},
      {"an unclosed text ends at the next block", "<text>one<paragraph>two</paragraph>", {"p:one", "p:two"}},
      {"caption and footnote are text", "<caption>c</caption><footnote>f</footnote>", {"p:c", "p:f"}},
      {"empty elements make nothing", "<text></text><title> </title>", {}},
      {"code with a language", "<code><_sql_>SELECT 1</code>", {"code(sql):SELECT 1"}},
      {"code with an empty marker", "<code><__>x = 1</code>", {"code():x = 1"}},
      {"a marker alone gives nothing", "<code><_sql_></code>", {}},
      {"code without a marker", "<code>a_b</code>", {"code():a\\_b"}},
      {"formula unescaped", "<formula>a_b &lt; c</formula>", {"formula:a_b < c"}},
      {"check boxes",
       "<checkbox_selected>yes</checkbox_selected><checkbox_unselected>no</checkbox_unselected>",
       {"[x]:yes", "[ ]:no"}},
      {"page furniture",
       "<page_header>H</page_header><page_footer><loc_1><loc_2><loc_3><loc_4>F</page_footer>",
       {"header:H@0", "footer:F@" + std::to_string(box(1, 2, 3, 4))}},
      {"page break", "<text>a</text><page_break><text>b</text>", {"p:a", "break", "p:b"}},
      {"nested lists",
       "<ordered_list><list_item>a</list_item><unordered_list><list_item>b</list_item></unordered_list>"
       "<list_item>c</list_item></ordered_list>",
       {"li(o1f L0):a", "li(u1f L1):b", "li(o2 L0):c"}},
      {"a stray list item", "<list_item>x</list_item>", {"li(u1f L0):x"}},
      {"a paragraph ends a list",
       "<unordered_list><list_item>a</list_item><paragraph>p</paragraph>",
       {"li(u1f L0):a", "p:p"}},
      {"picture with a caption",
       "<picture><loc_1><loc_2><loc_3><loc_4><caption>Fig_1</caption></picture>",
       {"@" + std::to_string(box(1, 2, 3, 4)) + ":picture:Fig\\_1"}},
      {"chart with its data", "<chart><otsl><fcel>1<nl></otsl></chart>", {"picture:", "table|1,"}},
      {"key-value region",
       "<key_value_region><key>K1</key><value>V1</value><key>K2</key></key_value_region>",
       {"fields|-,K1,V1|-,K2,-"}},
      {"the second value wins",
       "<field_region><key>K</key><value>1</value><value>2</value></field_region>",
       {"fields|-,K,2"}},
      {"field items and markers",
       "<field_region><field_item><marker>1.</marker><key_name>K</key_name></field_item><unmatched_value>U"
       "</unmatched_value><field_item></field_item></field_region>",
       {"fields|1.,K,-|-,-,U"}},
      {"unknown tags and stray closes", "<doctags><foo>x</foo></bar><doctag>y</doctag></doctags>", {"p:x", "p:y"}},
  };
  for (const Case& c : cases) {
    // Names the running case in a failure message, since all cases share the one expectation
    // below.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nodes_of(c.text), c.want);
  }
  EXPECT_EQ(parse("").name, "doctags");
}

TEST(DocTags, DeepListsEndInBoundedTime) {
  std::string deep;
  // None of these lists is closed before the next opens, so item i sits inside i + 1 lists. Work
  // that grows with the depth for each item would add up to billions of steps.
  for (int i = 0; i < 100000; ++i) deep += "<unordered_list><list_item>x</list_item>";
  for (int i = 0; i < 100000; ++i) deep += "</unordered_list>";
  auto doc = parse(deep);
  // One node per item shows that deep nesting drops nothing.
  EXPECT_EQ(doc.nodes.size(), 100000u);
  // Ordinary depths keep their levels.
  auto* li = doc.nodes.at(50).get<node::ListItem>();
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(li, nullptr);
  EXPECT_EQ(li->level, 50);
}

TEST(DocTags, OtslTables) {
  auto json_of = [](const std::string& text) {
    auto doc = parse(text);
    // Goes through the serialized text and back, so the checks see what a reader of the JSON would
    // see.
    auto v = base::json::parse(document_to_json(doc));
    EXPECT_TRUE(v.has_value());
    return v ? *v : base::json::Value();
  };
  // Header row of ched cells.
  auto h = json_of("<otsl><ched>A<ched>B<nl><fcel>1<fcel>2<nl></otsl>");
  // These references point into h, which has to stay alive for as long as they are used.
  const auto& t = (*h.find("tables")).as_array().at(0);
  const auto& data = *t.find("data");
  EXPECT_EQ(data.find("num_rows")->to_u64().value(), 2u);
  EXPECT_EQ(data.find("num_cols")->to_u64().value(), 2u);
  const auto& cells = data.find("table_cells")->as_array();
  // Fatal, because the cells are indexed next. They are listed row by row: 0 and 1 are the header
  // row, 2 and 3 the row below it.
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_TRUE(cells[0].find("column_header")->as_bool());
  EXPECT_EQ(cells[0].find("text")->as_string(), "A");
  EXPECT_FALSE(cells[2].find("column_header")->as_bool());

  // Gives one "text:rowsxcolumns" entry for each listed cell. A position covered by a span has no
  // entry of its own.
  auto spans = [&](const std::string& text) {
    std::vector<std::string> out;
    // Held in a local because the loop walks references into it.
    auto j = json_of(text);
    for (const auto& c : (*j.find("tables")).as_array().at(0).find("data")->find("table_cells")->as_array())
      out.push_back(c.find("text")->as_string() + ":" + std::to_string(c.find("row_span")->to_u64().value()) + "x" +
                    std::to_string(c.find("col_span")->to_u64().value()));
    return out;
  };
  // The lcel joins the cell to its left, so A covers two columns and four grid positions yield
  // three entries.
  EXPECT_EQ(spans("<otsl><fcel>A<lcel><nl><fcel>1<fcel>2<nl></otsl>"), (V{"A:1x2", "1:1x1", "2:1x1"}));
  // The ucel joins the cell above it, so A covers two rows and C stays in the second column.
  EXPECT_EQ(spans("<otsl><fcel>A<fcel>B<nl><ucel><fcel>C<nl></otsl>"), (V{"A:2x1", "B:1x1", "C:1x1"}));
  // Nothing to continue at the edges.
  EXPECT_EQ(spans("<otsl><lcel>x<fcel>B<nl><ucel><fcel>C<nl></otsl>"), (V{"x:2x1", "B:1x1", "C:1x1"}));

  struct Case {
    const char* what;
    std::string text;
    V want;
  };
  // These read the rows as stored in the node: short rows are not padded, and cell text is trimmed
  // at its ends but keeps its inner double space.
  const Case cases[] = {
      {"ragged rows", "<otsl><fcel>a<nl><fcel>b<fcel>c<fcel>d<nl></otsl>", {"table|a,|b,c,d,"}},
      {"caption first", "<otsl><caption>Tab_1</caption><fcel>a<nl></otsl>", {"p:Tab\\_1", "table|a,"}},
      {"a caption and no cells", "<otsl><caption>Only</caption></otsl>", {"p:Only"}},
      {"never closed", "<otsl><fcel>a<fcel>b", {"table|a,b,"}},
      {"a text element ends the table", "<otsl><fcel>a<nl><text>after</text>", {"table|a,", "p:after"}},
      {"an empty row break adds no row", "<otsl><nl><fcel><nl></otsl>", {"table|,"}},
      {"text outside cells is dropped", "<otsl>lost<fcel> kept  words <nl></otsl>", {"table|kept  words,"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nodes_of(c.text), c.want);
  }
  // Locations before the first cell place the table; one after a cell tag is ignored.
  auto placed = parse("<otsl><loc_1><loc_2><loc_3><loc_4><fcel><loc_9>a<nl></otsl>");
  // A table holds its box in its own position and is not wrapped as a placed node, so it is
  // fetched directly.
  auto* table = placed.nodes.at(0).get<node::Table>();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->table.position.box, box(1, 2, 3, 4));
  EXPECT_EQ(table->table.rows, (std::vector<std::vector<std::string>>{{"a"}}));
}

TEST(DocTags, TableCellLimits) {
  {
    // Six cells exceed five. The table is never closed, so the limit also has to hold when the
    // input simply ends, and the error must come through the converter with its text unchanged.
    EnvSet e("VELLITH_MAX_TABLE_CELLS", "5");
    auto r = convert_file(
        Converter{},
        file_bytes("t.dt", "<otsl><fcel>a<fcel>b<fcel>c<nl><fcel>d<fcel>e<fcel>f<nl>", InputFormat::doctags),
        default_convert_options());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(display(r.error()),
              "doctags <otsl> table of 2x3: 6 cells exceeds the limit of 5 (VELLITH_MAX_TABLE_CELLS)");
  }
  {
    // The limit counts rows times columns and is inclusive: 2x2 makes 4 and fails, while the 3x1
    // table below makes exactly 3 and passes.
    EnvSet e("VELLITH_MAX_TABLE_CELLS", "3");
    auto r = parse_doctags("<otsl><fcel>a<fcel>b<nl><fcel>c<fcel>d<nl></otsl>");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(display(r.error()),
              "doctags <otsl> table of 2x2: 4 cells exceeds the limit of 3 (VELLITH_MAX_TABLE_CELLS)");
    EXPECT_TRUE(parse_doctags("<otsl><fcel>a<nl><fcel>b<nl><fcel>c<nl></otsl>").has_value());
  }
  {
    // Each table has 4 cells, below the limit by itself; the sum of 8 is what fails. The total
    // therefore has to carry over from one table to the next within a document.
    EnvSet e("VELLITH_MAX_TOTAL_TABLE_CELLS", "5");
    std::string two = "<otsl><fcel>a<fcel>b<nl><fcel>c<fcel>d<nl></otsl>";
    auto r = parse_doctags(two + two);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(display(r.error()),
              "doctags <otsl> table: the document's tables together: 8 cells exceeds the limit "
              "of 5 (VELLITH_MAX_TOTAL_TABLE_CELLS)");
  }
  {
    // Zero is a real limit and does not mean unlimited: a single empty cell is refused, while a
    // table with a caption and no cells still parses.
    EnvSet e("VELLITH_MAX_TABLE_CELLS", "0");
    EXPECT_FALSE(parse_doctags("<otsl><ecel><nl></otsl>").has_value());
    EXPECT_TRUE(parse_doctags("<otsl><caption>c</caption></otsl>").has_value());
  }
}
