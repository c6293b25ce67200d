// The item-tree walk: one small page per element rule, as outlines of "depth kind text".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.h"
#include "vellith-core/json.h"
#include "vellith/backend/html.h"
#include "vellith/backend/html_tree/state.h"

using namespace vellith;
using Lines = std::vector<std::string>;

// Each case converts one page body and compares the full outline, so an extra, missing or
// reordered item fails as surely as a wrong label. Nesting comes from the heading levels: for h1
// h3 h2 the h3 lands at depth 2 under a filler group header-2 at depth 1, and the h2 then returns
// to depth 1, beside that filler. Text after a heading sits one deeper than the heading.
TEST(HtmlTree, ElementRules) {
  struct Case {
    // Names the broken rule in the failure message; the converter never sees it.
    const char* what;
    const char* body;
    // Expected lines in walk order, with the depth counted from 0 at the roots. An item without
    // text ends after its kind, as in "0 picture", and a group shows its label and name. An
    // ordered list names its start only when it is not 1: a list cut by a paragraph after one item
    // resumes as a second group with "start 2".
    Lines outline;
  } cases[] = {
      {"a page starting with h3 fills the skipped levels",
       "<h3>A</h3><p>x</p>",
       {"0 group:section:header-1", "1 group:section:header-2", "2 text:section_header A", "3 text:text x"}},
      {"h1 h2 h2",
       "<h1>T</h1><h2>a</h2><h2>b</h2>",
       {"0 text:title T", "1 text:section_header a", "1 text:section_header b"}},
      {"h1 h3 h2",
       "<h1>T</h1><h3>c</h3><h2>b</h2><p>x</p>",
       {"0 text:title T", "1 group:section:header-2", "2 text:section_header c", "1 text:section_header b",
        "2 text:text x"}},
      {"text, a p, text: three paragraphs",
       "<div>a<p>b</p>c</div>",
       {"0 text:text a", "0 text:text b", "0 text:text c"}},
      {"a span holding a p is walked through", "<span>a<p>b</p></span>", {"0 text:text a", "0 text:text b"}},
      {"an inline-block div stays in the paragraph",
       "<p>x</p>a<div style='display:inline-block'>b</div>c",
       {"0 text:text x", "0 text:text abc"}},
      {"a plain div ends the paragraph", "a<div>b</div>c", {"0 text:text a", "0 text:text b", "0 text:text c"}},
      {"script, style, noscript and hidden content are absent",
       "<p>a</p><script>x</script><style>y</style><noscript>z</noscript><p hidden>h</p>"
       "<p style='display:none !important'>i</p><p aria-hidden=true>j</p>",
       {"0 text:text a"}},
      {"a br between words gives two items", "<p>a<br>b</p>", {"0 text:text a", "0 text:text b"}},
      {"mixed formatting gives an inline group",
       "<p>a <b>b</b> c</p>",
       {"0 group:inline:group", "1 text:text a ", "1 text:text b", "1 text:text  c"}},
      {"a code run alone in a div is grouped", "<div><code>x</code></div>", {"0 group:inline:group", "1 code x"}},
      {"a code run alone in a p is not", "<p><code>x</code></p>", {"0 code x"}},
      {"a pre keeps its lines", "<pre>\n\nline1<br>line2</pre>", {"0 code line1\nline2"}},
      {"a stamp is a picture with its text", "<stamp>Approved</stamp>", {"0 picture", "1 text:text Approved"}},
      {"details is a section group",
       "<details><summary>S</summary>body</details>",
       {"0 group:section:details", "1 text:text S", "1 text:text body"}},
      {"a formula span", "<p><span data-math-tex='x^2'>ignored</span></p>", {"0 text:formula x^2"}},
      {"ol start 3",
       "<ol start=3><li>a</li><li>b</li><li>c</li></ol>",
       {"0 group:list:ordered list start 3", "1 text:list_item a", "1 text:list_item b", "1 text:list_item c"}},
      {"ol interrupted by a paragraph",
       "<ol><li>a</li><p>x</p><li>b</li></ol>",
       {"0 group:list:ordered list", "1 text:list_item a", "0 text:text x", "0 group:list:ordered list start 2",
        "1 text:list_item b"}},
      {"a nested ul after an li belongs to that item",
       "<ul><li>a</li><ul><li>b</li></ul></ul>",
       {"0 group:list:list", "1 text:list_item a", "2 group:list:list", "3 text:list_item b"}},
      {"a wrapper list leaves only its nested list",
       "<ul><li style='list-style-type: none'><ul><li>x</li></ul></li></ul>",
       {"0 group:list:list", "1 text:list_item x"}},
      {"an li holding only a nested list makes no item",
       "<ul><li><ul><li>x</li></ul></li></ul>",
       {"0 group:list:list", "1 group:list:list", "2 text:list_item x"}},
      {"a description list",
       "<dl><dt>A</dt><dd>B</dd><dd>C</dd><dt>D</dt><dd>E</dd></dl>",
       {"0 group:list:description list", "1 text:list_item A", "2 group:list:descriptions", "3 text:list_item B",
        "3 text:list_item C", "1 text:list_item D", "2 group:list:descriptions", "3 text:list_item E"}},
      {"a dd before any dt", "<dl><dd>B</dd></dl>", {"0 group:list:description list", "1 text:list_item B"}},
      {"a checkbox input in an li",
       "<ul><li><input type=checkbox checked> Accept</li></ul>",
       {"0 group:list:list", "1 text:checkbox_selected Accept"}},
      {"a check mark box",
       "<p>x</p><span class=checkbox>\xE2\x9C\x94</span>",
       {"0 text:text x", "0 text:checkbox_selected"}},
      {"the other children of a check box's container stay out of the paragraph",
       "<p>x <span class='a checkbox-container'><span class=checkbox-box>\xE2\x9C\x94</span><b>Accept</b></span></p>",
       {"0 text:text x", "0 text:checkbox_selected"}},
      {"a container class without a check box in it keeps its text",
       "<p>x <span class=option><b>kept</b></span></p>",
       {"0 group:inline:group", "1 text:text x ", "1 text:text kept"}},
      {"a hidden input gives nothing; a text input its placeholder",
       "<input type=hidden value=h><input type=text placeholder=Name>",
       {"0 text:text Name"}},
      {"a figure with a table takes its figcaption as the table's caption",
       "<figure><table><tr><td>1</td></tr></table><figcaption>Cap</figcaption></figure>",
       {"0 table", "0 text:caption Cap"}},
      {"a figure with an img gives the picture its caption",
       "<figure><img src=a.png><img src=b.png alt=Second><figcaption>Fig</figcaption></figure>",
       {"0 picture", "1 text:caption Fig", "0 picture", "1 text:caption Second"}},
      {"an img in a link with alt text: the caption carries the link",
       "<a href='https://x.org'><img alt=Logo></a>",
       {"0 picture", "1 text:caption Logo"}},
      {"an img in a link without alt: no caption", "<a href='https://x.org'><img src=a.png></a>", {"0 picture"}},
  };
  // The check is non-fatal, so one broken rule does not hide the results of the cases after it.
  for (const auto& c : cases) {
    // The case holds body content only, so the page around it is built here. No switches are
    // passed, which leaves the title and leading furniture settings at their defaults.
    auto doc = htest::convert(std::string("<html><body>") + c.body + "</body></html>");
    EXPECT_EQ(htest::outline(doc), c.outline) << c.what;
  }
}

// Run and list item text fold each stretch of white space, ASCII or not, to one space, kept at
// either end; other characters, and bytes that are not UTF-8, pass through as they stand.
TEST(HtmlTree, RunWhitespaceFolding) {
  // A hex escape in a C++ literal takes in as many hex digits as follow it, so text starting with
  // a letter such as b or c right after an escaped byte has to open a new literal. Joining "\x80"
  // and "b" into one literal would change the byte or fail to compile.
  struct Case {
    const char* in;
    // A mixed stretch counts as one: in "x \xC2\xA0 \xE2\x80\xA8y" a space, a no-break space,
    // another space and a line separator give the single space of "x y". Input made of white space
    // alone becomes one space, not an empty string, because the ends are not trimmed.
    const char* out;
  } cases[] = {
      {"", ""},
      {"a  \t\n\r\f\v b", "a b"},
      {" lead and trail ", " lead and trail "},
      {"a\xC2\xA0\xE3\x80\x80"
       "b",
       "a b"},
      {"x \xC2\xA0 \xE2\x80\xA8y", "x y"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a\xFF\xFE  b\xC2", "a\xFF\xFE b\xC2"},
      {"   ", " "},
      {"\tlead  and\n\ntrail\r\n", " lead and trail "},
      {"a\xC2\xA0 \xE2\x80\x83z", "a z"},
      {"\xE3\x80\x80wide\xE2\x80\xA9", " wide "},
      {"caf\xC3\xA9\v\f\xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"x\x1Fy\x7F", "x\x1Fy\x7F"},
      {"one two  three \tfour ", "one two three four "},
      {"a b\xC2\xA0"
       "c d \xC3\xA9 e",
       "a b c d \xC3\xA9 e"},
      // Kana and near misses of the spaces' bytes stay; a space cut short stays as its bytes.
      {"\xE3\x81\x82\xE3\x80\x80\xE3\x80\x81\xE1\x9A\x80\xE1\x9A\x81", "\xE3\x81\x82 \xE3\x80\x81 \xE1\x9A\x81"},
      {"\xE2\x80\x8A\xE2\x80\x8B\xE2\x81\x9F\xE2\x81\x9E\xC2\x84\xC2\x85", " \xE2\x80\x8B \xE2\x81\x9E\xC2\x84 "},
      {"x\xE2\x80 \xE3\x80\xC2\xA0\xD0\xB4\xE2", "x\xE2\x80 \xE3\x80 \xD0\xB4\xE2"},
  };
  // The table has no case names, so the input itself is printed to identify a failure.
  for (const auto& c : cases) EXPECT_EQ(html::clean_run_whitespace(c.in), c.out) << c.in;
}

// A check box is marked by one of three whole class names, wherever it stands in the value.
TEST(HtmlTree, CheckboxClasses) {
  struct Case {
    // A null pointer and an empty string are separate cases: the first builds a span with no class
    // attribute, the second one whose class value is empty. Neither may count as a check box.
    const char* cls;  // nullptr: no class attribute
    bool box;
  } cases[] = {
      {"checkbox", true},       {"checkbox-box", true},
      {"checkbox-input", true}, {"a checkbox-input b", true},
      {"x\tcheckbox", true},    {"checkboxes", false},
      {"my-checkbox", false},   {"checkbox-label", false},
      {"check box", false},     {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    // The null test has to come before the concatenation, since adding a null char pointer to a
    // std::string is undefined behaviour.
    std::string page = c.cls ? std::string("<body><span class=\"") + c.cls + "\">t</span></body>"
                             : std::string("<body><span>t</span></body>");
    html::Dom dom = html::parse_html_dom(page);
    auto span = dom.first_named("span");
    // Fatal, because the next check dereferences span; a page without one ends the whole test
    // here.
    ASSERT_TRUE(span) << page;
    EXPECT_EQ(html::has_checkbox_class(dom, *span), c.box) << page;
  }
}

// Styles and links are inherited through nested elements: the text of the span inside the link
// joins the link's run, and the text inside i and b carries both styles. A link with a refused
// target keeps its text and loses its hyperlink.
TEST(HtmlTree, LinksAndFormatting) {
  auto doc = htest::convert(
      "<body><p><a href='https://x.org/a'>in <span>still</span></a> <a href='javascript:alert(1)'>refused</a> "
      "<i><b>both</b></i><sub><sup>up</sup></sub></p></body>");
  ASSERT_TRUE(doc.tree);
  // Text and hyperlink of each text item, in the order the tree stores its nodes; an empty
  // optional means the item has no link.
  std::vector<std::pair<std::string, std::optional<std::string>>> links;
  std::optional<TextFormatting> both;
  for (const auto& n : doc.tree->nodes)
    if (auto* t = std::get_if<item::Text>(&n.item)) {
      links.emplace_back(t->text, t->hyperlink);
      // The formatting is copied out here so that it can be checked after the loop; it stays unset
      // if no item has exactly the text "both".
      if (t->text == "both") both = t->formatting;
    }
  // Guards the indexing of links[0] below. Three is the least the page can give: the link, the
  // refused text and the styled text.
  ASSERT_GE(links.size(), 3u);
  EXPECT_EQ(links[0].first, "in still");
  EXPECT_EQ(links[0].second, "https://x.org/a");
  bool refused_has_link = false;
  // The text is searched for the word instead of compared with it, because run text may keep the
  // white space around it.
  for (const auto& [text, link] : links)
    if (text.find("refused") != std::string::npos) refused_has_link = link.has_value();
  EXPECT_FALSE(refused_has_link);
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->bold);
  EXPECT_TRUE(both->italic);
}

// A link's target as its item keeps it: trimmed, empty and dot segments dropped, a bare site
// address ended with a slash; a target without any slash stays as it stands.
TEST(HtmlTree, LinkTargets) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {" Page%20one ", "Page%20one"},
      {"%E7%94%BB%E5%83%8F%3Ag01.png", "%E7%94%BB%E5%83%8F%3Ag01.png"},
      {"#part", "#part"},
      {".", "."},
      {"mailto:me@x.org", "mailto:me@x.org"},
      {"https://x.org", "https://x.org/"},
      {"https://x.org/a//b", "https://x.org/a//b"},
      {"a/./b//c", "a/b/c"},
      {"./", "."},
      {"/", "/"},
      {"//host/p", "//host/p"},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const auto& [href, want] : cases) EXPECT_EQ(html::link_target(href), want) << href;
}

// The first switch marks what stands before the first qualifying heading as furniture; the second
// makes an item of the page title. The h2 in the ul does not qualify, so "nav" is still furniture
// and the body layer begins at the h1.
TEST(HtmlTree, HeadingsTitleAndLeadingFurniture) {
  auto doc = htest::convert(
      "<html><head><title>  My \xE2\x80\x99page   x </title></head><body><ul><li><h2>nav</h2></li></ul>"
      "<div><h1>Main</h1></div><p>text</p></body></html>",
      HtmlSwitches{true, true});
  ASSERT_TRUE(doc.tree);
  const auto& tree = *doc.tree;
  // The title has to be the first root, ahead of the body's items. std::get throws if that root is
  // not a text item, which also fails the test.
  const auto& title = std::get<item::Text>(tree.nodes[tree.roots[0]].item);
  EXPECT_EQ(title.label, "title");
  // Both fields have their white space trimmed and folded, but only text has the curly apostrophe
  // replaced by a plain one; orig keeps the character of the page.
  EXPECT_EQ(title.text, "My 'page x");
  EXPECT_EQ(title.orig, "My \xE2\x80\x99page x");
  EXPECT_EQ(tree.nodes[tree.roots[0]].content_layer, ContentLayer::Furniture);
  // The walk is used instead of the outline because its steps carry the node index, and the
  // content layer can be read only from the node.
  for (const auto& s : htest::walk(tree)) {
    const auto& n = tree.nodes[s.index];
    if (s.text == "nav") {
      EXPECT_EQ(n.content_layer, ContentLayer::Furniture);
    }
    if (s.text == "Main" || s.text == "text") {
      EXPECT_EQ(n.content_layer, ContentLayer::Body) << s.text;
    }
  }
  struct Case {
    const char* what;
    const char* body;
    // The layer of the paragraph "a" before the heading. Furniture shows that the heading was
    // accepted as the start of the content; Body shows that no heading qualified, in which case
    // nothing is marked.
    ContentLayer first_layer;
  } cases[] = {
      {"a heading in a menu item qualifies", "<p>a</p><menu><li><h2>x</h2></li></menu>", ContentLayer::Furniture},
      {"a heading inside a table does not", "<p>a</p><table><tr><td><h2>x</h2></td></tr></table>", ContentLayer::Body},
      {"a heading with a hidden ancestor does not", "<p>a</p><div hidden><h2>x</h2></div>", ContentLayer::Body},
  };
  for (const auto& c : cases) {
    // The title switch is off and these pages have no title, so roots[0] is the paragraph "a".
    auto d = htest::convert(std::string("<body>") + c.body + "</body>", HtmlSwitches{true, false});
    ASSERT_TRUE(d.tree);
    EXPECT_EQ(d.tree->nodes[d.tree->roots[0]].content_layer, c.first_layer) << c.what;
  }
  // A title made only of white space must give no title item, even with the title switch on.
  auto empty =
      htest::convert("<html><head><title> </title></head><body><p>x</p></body></html>", HtmlSwitches{false, true});
  for (const auto& s : htest::walk(*empty.tree)) {
    EXPECT_NE(s.kind, "text:title");
  }
}

// A heading inside a description list inside a list resets the section level under the lists'
// own nesting; the lists closing afterwards must not drive it below the root (a later list then
// wrote far outside the parent stack).
TEST(HtmlTree, HeadingInsideNestedListsKeepsTheWalkSound) {
  // The h1 stands three lists' elements deep, in a dt of a dl in an li of a ul, so those lists
  // close after the heading has already reset the level. The second ul, its nested ol and the dl
  // then push again and would show a damaged stack.
  auto doc = htest::convert(
      "<ul><li><dl><dt><h1>A</h1></dt><dd>d</dd></dl></li></ul>"
      "<ul><li>b<ol><li>e</li></ol></li></ul><dl><dt>t</dt><dd>y</dd></dl><p>c</p>");
  ASSERT_TRUE(doc.tree);
  std::vector<std::string> texts;
  // Groups carry no text and are skipped, so the comparison covers the order and presence of the
  // texts and leaves the depths unchecked.
  for (const auto& s : htest::walk(*doc.tree))
    if (!s.text.empty()) texts.push_back(s.text);
  const std::vector<std::string> want = {"A", "d", "b", "e", "t", "y", "c"};
  EXPECT_EQ(texts, want);
  // The walk's parent stack itself: pops past the root stay at the root, and the next push nests
  // under it again.
  vellith::html::Dom dom;
  // The state is built by hand on an empty document and a resolver, so that push and pop can be
  // driven without a page. Both are declared before st and therefore outlive it.
  vellith::EmptyImageResolver none;
  vellith::html::HtmlWalkState st(dom, none);
  // One push against three pops: the first pop returns the level to 0 and the other two must leave
  // it there. The push of node 2 then gives level 1 with node 2 as the parent, which an
  // uncorrected level could not.
  st.push(1);
  st.pop();
  st.pop();
  st.pop();
  EXPECT_EQ(st.level, 0u);
  st.push(2);
  EXPECT_EQ(st.level, 1u);
  EXPECT_EQ(st.parent(), std::optional<vellith::NodeIndex>(2));
}

TEST(HtmlTree, FooterIsFurniture) {
  auto doc = htest::convert("<body><p>a</p><footer><p>foot</p></footer></body>");
  ASSERT_TRUE(doc.tree);
  // The kind is tested as well as the text because the footer's group has no text of its own to
  // match.
  for (const auto& s : htest::walk(*doc.tree))
    if (s.text == "foot" || s.kind == "group:section:footer") {
      EXPECT_EQ(doc.tree->nodes[s.index].content_layer, ContentLayer::Furniture);
    }
}

TEST(HtmlTree, Tables) {
  // Returns the first table in node order, as a copy, since the document it comes from ends with
  // the call.
  auto table_of = [](const char* html) -> item::Table {
    auto doc = htest::convert(std::string("<body>") + html + "</body>");
    for (const auto& n : doc.tree->nodes)
      if (auto* t = std::get_if<item::Table>(&n.item)) return *t;
    // The ASSERT macros return without a value and cannot be used in a lambda that returns a
    // table, so the failure is recorded here and an empty table is returned.
    ADD_FAILURE() << "no table in " << html;
    return {};
  };
  // A header-run row shares the next row's grid row.
  auto t = table_of("<table><tr><th rowspan=2>A</th></tr><tr><td>1</td><td>2</td></tr></table>");
  EXPECT_EQ(t.table.rows, (std::vector<std::vector<std::string>>{{"A", "1", "2"}}));
  // explicit_cells is optional and is dereferenced below, so its absence has to stop the test.
  ASSERT_TRUE(t.table.explicit_cells);
  // The th asked for two rows, but its own row takes no grid row, so one row is left for it to
  // cover: "A" stands beside "1" and "2".
  EXPECT_EQ((*t.table.explicit_cells)[0].row_span, 1u);
  EXPECT_TRUE((*t.table.explicit_cells)[0].row_header);
  // tfoot rows come last wherever they stand.
  t = table_of("<table><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>b</td></tr></tbody></table>");
  EXPECT_EQ(t.table.rows, (std::vector<std::vector<std::string>>{{"b"}, {"f"}}));
  // Scope decides the header kind; a row of plain th cells is column headers.
  t = table_of("<table><tr><th scope='ROW '>r</th><td>x</td></tr><tr><th>a</th><th>b</th></tr></table>");
  // This refers into t, so it must not be used after the next assignment to t. The cells run row
  // by row: 0 is "r", 1 is "x", 2 is "a" and 3 is "b". The scope value 'ROW ' shows that case and
  // a trailing space do not matter.
  const auto& cells = *t.table.explicit_cells;
  EXPECT_TRUE(cells[0].row_header);
  EXPECT_FALSE(cells[0].column_header);
  EXPECT_TRUE(cells[2].column_header);
  EXPECT_TRUE(cells[3].column_header);
  // Spans: colspan 3px spans 3; clipped to the grid.
  t = table_of("<table><tr><td colspan=3px>w</td></tr><tr><td>a</td><td>b</td><td>c</td></tr></table>");
  // Only the leading digits of "3px" count. The text of a spanning cell is repeated at each grid
  // position it covers, so the first row reads "w" three times.
  EXPECT_EQ((*t.table.explicit_cells)[0].col_span, 3u);
  EXPECT_EQ(t.table.rows[0], (std::vector<std::string>{"w", "w", "w"}));
  // Caption: the first caption element only; whitespace-only gives none.
  auto doc =
      htest::convert("<body><table><caption>C1</caption><caption>C2</caption><tr><td>x</td></tr></table></body>");
  // The caption comes before the table as its sibling, whereas the figcaption of a figure comes
  // after it.
  EXPECT_EQ(htest::outline(doc), (Lines{"0 text:caption C1", "0 table"}));
  doc = htest::convert("<body><table><caption> </caption><tr><td>x</td></tr></table></body>");
  EXPECT_EQ(htest::outline(doc), (Lines{"0 table"}));
}

// A cell with several blocks gets its own group, named by the number of the table and then the
// column. The middle cell holds plain text and gets no group, so the names go from column 0 to
// column 2.
TEST(HtmlTree, RichCellGroupsAreNamedByTheirOwnColumn) {
  auto doc = htest::convert(
      "<body><table><tr><td><p>a</p><p>b</p></td><td>x</td><td><p>c</p><p>d</p></td></tr></table></body>");
  ASSERT_TRUE(doc.tree);
  std::vector<std::string> names;
  item::Table table;
  for (const auto& n : doc.tree->nodes) {
    // The label picks out the cell groups; list and inline groups have other labels.
    if (auto* g = std::get_if<item::Group>(&n.item); g && g->label == "unspecified") names.push_back(g->name);
    if (auto* t = std::get_if<item::Table>(&n.item)) table = *t;
  }
  // Two cells of one row: the first at column 0, the second at column 2, never the same name.
  EXPECT_EQ(names, (std::vector<std::string>{"rich_cell_group_1_0_0", "rich_cell_group_1_2_0"}));
  // Only the two cells with groups are listed, so the index in rich_cells is not the column: entry
  // 1 is at column 2.
  ASSERT_EQ(table.rich_cells.size(), 2u);
  EXPECT_EQ(table.rich_cells[1].col, 2u);
  // The grid still holds a plain text form of a grouped cell, its paragraphs joined by a space.
  EXPECT_EQ(table.table.rows[0][0], "a b");
}

// The first number of a group's name counts the tables made so far, those nested in cells too.
TEST(HtmlTree, RichCellGroupsCountTheTablesBeforeThem) {
  // The table nested in the first cell takes number 2 before the groups of its outer table are
  // named, so that outer table counts as 3 and the last one as 4. The nested table's own cell is
  // plain and adds no name.
  auto doc = htest::convert(
      "<body><table><tr><td><p>a</p><p>b</p></td></tr></table>"
      "<table><tr><td><table><tr><td>n</td></tr></table><p>c</p></td><td><p>d</p><p>e</p></td></tr></table>"
      "<table><tr><td>x</td><td><p>f</p><p>g</p></td></tr></table></body>");
  ASSERT_TRUE(doc.tree);
  std::vector<std::string> names;
  for (const auto& n : doc.tree->nodes)
    if (auto* g = std::get_if<item::Group>(&n.item); g && g->label == "unspecified") names.push_back(g->name);
  EXPECT_EQ(names, (std::vector<std::string>{"rich_cell_group_1_0_0", "rich_cell_group_3_0_0", "rich_cell_group_3_1_0",
                                             "rich_cell_group_4_1_0"}));
}

// Each of the 500 cells claims 65534 by 1000 positions, about 32.8 billion in all, so filling the
// grid from the spans as written would exhaust time or memory.
TEST(HtmlTree, HugeSpansAreClampedToTheGrid) {
  std::string page = "<body><table>";
  for (int r = 0; r < 5; ++r) {
    page += "<tr>";
    for (int c = 0; c < 100; ++c) page += "<td rowspan=65534 colspan=1000>x</td>";
    page += "</tr>";
  }
  page += "</table></body>";
  auto doc = htest::convert(page);
  ASSERT_TRUE(doc.tree);
  for (const auto& n : doc.tree->nodes)
    if (auto* t = std::get_if<item::Table>(&n.item)) {
      // Spans must not add rows: the grid keeps the five tr rows of the page.
      EXPECT_EQ(t->table.rows.size(), 5u);
      for (const auto& c : *t->table.explicit_cells) {
        EXPECT_LE(c.start_row + c.row_span, 5u);
        // A cell may end at the grid's width or, if it starts beyond it, span one column. In a
        // grid 100 wide, a cell starting at column 120 may end at 121 at most. The type is named
        // because std::max needs both arguments to have the same one.
        EXPECT_LE(c.start_col + c.col_span, std::max<std::uint64_t>(t->table.rows[0].size(), c.start_col + 1));
      }
    }
  // Writing the document out must also finish and give some output for this table.
  EXPECT_FALSE(document_to_json(doc).empty());
}

TEST(HtmlTree, EveryItemHasASourceBlock) {
  auto doc = htest::convert(
      "<html><head><title>T</title></head><body><div>loose<p>p1</p></div><span class=x></span><span></span>"
      "<table><tr><td></td><td>c</td></tr></table><ul><li>a</li></ul><h2>h</h2><p>z</p></body></html>",
      HtmlSwitches{true, true});
  ASSERT_TRUE(doc.tree);
  const auto& tree = *doc.tree;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    // Fatal, because the next line dereferences the element index; the message gives the item's
    // position and kind.
    ASSERT_TRUE(tree.nodes[i].element) << "item " << i << " " << htest::kind_of(tree.nodes[i].item);
    ASSERT_LT(*tree.nodes[i].element, tree.elements.size());
  }
  std::vector<std::string> paths;
  for (const auto& e : tree.elements) paths.push_back(e.path);
  // A path counts from 1 among siblings of the same name, and the html root has no number. The p
  // inside the div is p[1] there, independent of the later p directly under body.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "html/body[1]/div[1]/p[1]"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "html/head[1]/title[1]"), paths.end());
  // The span with a class is an anchor; the bare span nothing.
  ASSERT_EQ(tree.tags.size(), 1u);
  EXPECT_EQ(tree.tags[0].class_, "x");
  // The empty plain cell names the table item that holds its text.
  for (const auto& e : tree.elements)
    if (e.name == "td" && e.extra_text.empty()) {  // NOLINT
      EXPECT_EQ(e.kind, 2u);
      // For this cell target is an index into tree.nodes, and the item found there has to be the
      // table, as a plain cell has no item of its own.
      EXPECT_TRUE(std::holds_alternative<item::Table>(tree.nodes[e.target].item));
    }
}

TEST(HtmlTree, SourcePathsCountSiblingsOfManyNames) {
  // Twelve block names, each twice: every path counts its own name only, also past the
  // first few names an element's children have.
  const std::vector<std::string> names = {"p",  "div", "h2", "h3",      "h4",  "pre",
                                          "dl", "ul",  "ol", "address", "nav", "section"};
  std::string page = "<html><body>";
  // All twelve names are used once before any is repeated, so the second p comes after eleven
  // other names and must still continue the count for p.
  for (int round = 0; round < 2; ++round)
    for (const auto& n : names) {
      // The list elements need a child to hold the text: an li for ul and ol, a dt for dl. The
      // other names take the text directly.
      std::string inner = n == "ul" || n == "ol" ? "<li>x</li>" : n == "dl" ? "<dt>x</dt>" : "x";
      page += "<" + n + ">" + inner + "</" + n + ">";
    }
  page += "</body></html>";
  auto doc = htest::convert(page, HtmlSwitches{false, false});
  ASSERT_TRUE(doc.tree);
  std::vector<std::string> paths;
  for (const auto& e : doc.tree->elements) paths.push_back(e.path);
  for (const auto& n : names)
    for (int k = 1; k <= 2; ++k) {
      // The expected paths run from "html/body[1]/p[1]" to "html/body[1]/section[2]", 24 in all.
      // Paths of inner elements such as li may be present too, so the list is searched and not
      // compared as a whole.
      std::string want = "html/body[1]/" + n + "[" + std::to_string(k) + "]";
      EXPECT_NE(std::find(paths.begin(), paths.end(), want), paths.end()) << want;
    }
}

// doc.nodes is the flat list of blocks, apart from the nodes of doc.tree. The page gives them in
// order: 0 the wrapped lead, 1 the heading, 2 the styled paragraph, 3 the list item, 4 the code
// and 5 the table.
TEST(HtmlTree, FlatBlocksBesideTheTree) {
  auto doc = htest::convert(
      "<body><p>lead</p><h1>T</h1><p>a_b <b>bold</b> <a href='https://x.org'>l</a></p><ol><li>one</li></ol>"
      "<pre>code</pre><table><tr><td>1</td></tr></table></body>",
      HtmlSwitches{true, false});
  // Guards the fixed indexes up to 5 used below.
  ASSERT_GE(doc.nodes.size(), 6u);
  // Leading furniture: the block before the first heading is wrapped, the heading stays.
  ASSERT_TRUE(doc.nodes[0].get<node::NotesNode>());
  EXPECT_EQ(doc.nodes[0].get<node::NotesNode>()->mode, 0);
  EXPECT_EQ(doc.nodes[1].get<node::Heading>()->text, "T");
  // Formatted content: a formatted text node whose text is the Markdown and whose spans keep the styles.
  ASSERT_TRUE(doc.nodes[2].get<node::StyledParagraph>());
  // The underscore in the plain text is escaped so that Markdown does not read it as emphasis; the
  // doubled backslash is a single one in the text. The link target has gained its closing slash.
  EXPECT_EQ(doc.nodes[2].get<node::StyledParagraph>()->text, "a\\_b **bold** [l](https://x.org/)");
  // A flat list item has no list group around it, so it carries its own number and the mark that
  // its list is ordered.
  EXPECT_EQ(doc.nodes[3].get<node::ListItem>()->number, 1u);
  EXPECT_TRUE(doc.nodes[3].get<node::ListItem>()->enumerated);
  EXPECT_EQ(doc.nodes[4].get<node::CodeBlock>()->text, "code");
  EXPECT_TRUE(doc.nodes[5].get<node::Table>());
}

TEST(HtmlFlat, LinkedPicturesAndStamps) {
  auto doc = htest::convert(
      "<body><a href='https://x.org'><img src=a.png alt=Logo></a><a href='https://y.org'><img src=b.png></a>"
      "<signature>s</signature></body>");
  // The signature element gives two blocks, a picture and then a paragraph reading "Signature"
  // instead of the element's own text, which makes four with the two images. The count is fatal
  // because the blocks are read by index.
  ASSERT_EQ(doc.nodes.size(), 4u);
  const auto* logo = doc.nodes[0].get<node::Picture>();
  ASSERT_TRUE(logo);
  // The alt text becomes the caption, and the link around the image is stored with that caption.
  EXPECT_EQ(logo->caption, "Logo");
  EXPECT_EQ(logo->caption_hyperlink, "https://x.org/");
  const auto* bare = doc.nodes[1].get<node::Picture>();
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->caption);
  EXPECT_FALSE(bare->caption_hyperlink);  // without alt text the link reaches nothing
  EXPECT_TRUE(doc.nodes[2].get<node::Picture>());
  EXPECT_EQ(doc.nodes[3].get<node::Paragraph>()->text, "Signature");
}

// The number in an id ties the parts of a field together: key1 and key1_value0 make one field, and
// key2_marker alone makes a second. The other div has the same class but no such ids.
TEST(HtmlTree, FormRegionsBecomeFieldRegionItems) {
  auto doc = htest::convert(
      "<body><p>before</p><div class='form_region' id='f'><span id='key1'>Name</span>"
      "<span id='key1_value0' class='text-input'>Ann</span><span id='key2_marker'>b)</span></div>"
      "<div class='form_region'><p>no numbered ids</p></div></body>");
  ASSERT_TRUE(doc.tree);
  const ItemTree& tree = *doc.tree;
  // These point into the nodes of doc, so they hold only while doc is alive and its nodes are not
  // changed.
  std::vector<const item::FieldRegion*> regions;
  for (const auto& n : tree.nodes)
    if (auto* r = std::get_if<item::FieldRegion>(&n.item)) regions.push_back(r);
  // One region only: the class form_region by itself is not enough to make a field region.
  ASSERT_EQ(regions.size(), 1u);
  ASSERT_EQ(regions[0]->fields.size(), 2u);
  EXPECT_EQ(regions[0]->fields[0].key, "Name");
  EXPECT_EQ(regions[0]->fields[0].value, "Ann");
  EXPECT_EQ(regions[0]->fields[0].kind, "fillable");
  EXPECT_EQ(regions[0]->fields[1].marker, "b)");
  // A field can exist with just a marker; its key is then unset, not an empty string.
  EXPECT_FALSE(regions[0]->fields[1].key);
  // The region that the form reader does not recognise is walked like any div.
  auto lines = htest::outline(doc);
  // The paragraph stands at depth 0, so the unrecognised div adds no group of its own.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "0 text:text no numbered ids"), lines.end());
  // The region item has its source block like every other item: the form_region div.
  for (std::size_t i = 0; i < tree.nodes.size(); ++i)
    if (std::holds_alternative<item::FieldRegion>(tree.nodes[i].item)) {
      ASSERT_TRUE(tree.nodes[i].element);
      // Only the first div has the id "f", so this shows which of the two divs the region points
      // back to.
      EXPECT_EQ(tree.elements[*tree.nodes[i].element].id, "f");
    }
}
