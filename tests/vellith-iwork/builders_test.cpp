// The shared models and the three builders: paragraph emission and list numbering, tables from
// cell lists and chart data tables, the slide reading order and the page grid, and what the
// Pages, Keynote and Numbers builders write into both forms of the document.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vellith-core/hyperlink.h"
#include "vellith/backend/iwork/model.h"

using namespace vellith;
using namespace vellith::iwork;

namespace {

// The parameters put the format before the link, while the aggregate holds text, link, format.
// Callers that need only a link must therefore pass an empty format first, as in run("here", {},
// "#part2").
IworkRun run(std::string text, std::optional<CharFormat> format = {}, std::optional<std::string> link = {}) {
  return IworkRun{std::move(text), std::move(link), format};
}
// The aggregate is positional: bold, italic, underline, strike, then the script number. Reordering
// the struct's fields would silently change what these helpers and the literal formats in the
// cases mean.
CharFormat bold() { return CharFormat{true, false, false, false, 0}; }
CharFormat italic() { return CharFormat{false, true, false, false, 0}; }

IworkParagraph para(std::vector<IworkRun> runs) {
  IworkParagraph p;
  p.runs = std::move(runs);
  return p;
}
// Ordered items get an empty marker text and unordered ones a bullet. Only the marker is filled in
// here; the number comes later from list_item_node and the ListState passed to it.
IworkParagraph list_para(std::string text, uint64_t level, bool ordered = true) {
  IworkParagraph p = para({run(std::move(text))});
  p.list = iwork::ListMarker{ordered ? "" : "•", level, ordered};
  return p;
}

// Looks only at the node itself, so a node inside a page, notes or comment wrapper yields
// "<other>". Pass such nodes through unwrap first. The texts returned are the escaped, decorated
// ones, not the raw run texts.
std::string text_of(const DocNode& n) {
  if (auto* p = n.get<node::Paragraph>()) return p->text;
  if (auto* p = n.get<node::StyledParagraph>()) return p->text;
  if (auto* h = n.get<node::Heading>()) return h->text;
  if (auto* l = n.get<node::ListItem>()) return l->text;
  return "<other>";
}

// Peels wrappers recursively, in whatever order they are nested, until a node of another kind is
// left. The result refers into the argument, so the document that owns the node must outlive it.
const DocNode& unwrap(const DocNode& n) {
  if (auto* p = n.get<node::PagePlaced>()) return unwrap(*p->inner);
  if (auto* p = n.get<node::NotesNode>()) return unwrap(*p->inner);
  if (auto* p = n.get<node::Commented>()) return unwrap(*p->inner);
  return n;
}

// ---- paragraph emission

TEST(IworkParagraphs, BodyTextsAndTheirStyledRuns) {
  struct Case {
    const char* what;
    std::vector<IworkRun> runs;
    std::string text;
    size_t spans;  // 0: a plain text node
  };
  // Adjacent runs of equal format are joined before decorating, so "Hello " and "world" share one
  // pair of bold markers and count as one span. In mixed text the spaces at a run's edge move
  // outside the markers: a bold " x " between "a" and "b" becomes "a **x** b", because Markdown
  // does not read "** x **" as bold. Underline and script have no marker here, yet still make a
  // styled span.
  const std::vector<Case> cases = {
      {"uniform bold", {run("Hello ", bold()), run("world", bold())}, "**Hello world**", 1},
      {"mixed", {run("a_b"), run("c", italic())}, "a\\_b*c*", 2},
      {"mixed with outer spaces", {run("a"), run(" x ", bold()), run("b")}, "a **x** b", 3},
      {"all empty", {run(""), run("")}, "", 0},
      {"plain, escaped", {run("1 < 2 & 3")}, "1 &lt; 2 &amp; 3", 0},
      {"bold italic strike", {run("t", CharFormat{true, true, false, true, 0})}, "~~***t***~~", 1},
      {"underline and script add nothing", {run("u", CharFormat{false, false, true, false, 2})}, "u", 1},
      {"link with a scheme", {run("mail", {}, "mailto:a@b.c")}, "[mail](mailto:a@b.c)", 0},
      {"link without a scheme", {run("here", {}, "#part2")}, "here", 0},
      {"javascript target stays text", {run("x", {}, "javascript:alert(1)")}, "x", 0},
      {"data target stays text", {run("x", {}, "data:text/html,hi")}, "x", 0},
      {"empty runs ignored for uniformity", {run("a", bold()), run(""), run("b", bold())}, "**ab**", 1},
      {"mixed paragraph trimmed", {run("  lead "), run("tail", bold())}, "lead **tail**", 2},
  };
  for (const auto& c : cases) {
    DocNode n = paragraph_node(para(c.runs));
    EXPECT_EQ(text_of(n), c.text) << c.what;
    if (c.spans == 0) {
      // Reading the text alone would not tell the node kinds apart, since text_of accepts both.
      // This pins the plain kind for cases with no styled span.
      EXPECT_NE(n.get<node::Paragraph>(), nullptr) << c.what;
    } else if (auto* sp = n.get<node::StyledParagraph>()) {
      // The joined text could be right with wrongly split runs, so the number of pieces is checked
      // separately.
      EXPECT_EQ(sp->pieces.size(), c.spans) << c.what;
      EXPECT_FALSE(sp->inline_group) << c.what;
    } else {
      // One span without any flag is a plain node.
      EXPECT_EQ(c.spans, 1u) << c.what;
    }
  }
}

// The paragraph carries two forms of the same content: its own text is escaped and decorated
// ("a\_b*c*"), while the pieces hold the raw text with formatting as flags. Escaping the pieces
// too would put backslashes into output that is built from them.
TEST(IworkParagraphs, StyledRunsKeepRawTexts) {
  DocNode n = paragraph_node(para({run("a_b"), run("c", italic())}));
  auto* sp = n.get<node::StyledParagraph>();
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->pieces[0].text, "a_b");
  EXPECT_FALSE(sp->pieces[0].italic);
  EXPECT_EQ(sp->pieces[1].text, "c");
  EXPECT_TRUE(sp->pieces[1].italic);
}

TEST(IworkParagraphs, HeadingsAndTheirLevels) {
  struct Case {
    uint8_t kind, level, byte;
  };
  // Kind 1 gives level 1 whatever its stored level, as 7 shows. Kind 2 adds one to a zero-based
  // level: 0 becomes 1 and 3 becomes 4. At 255 the sum would wrap to 0 in a byte, so it must stay
  // at 255.
  for (auto c : std::vector<Case>{{1, 7, 1}, {2, 0, 1}, {2, 1, 2}, {2, 3, 4}, {2, 255, 255}, {3, 2, 3}}) {
    IworkParagraph p = para({run("H_1 ", bold()), run("x")});
    p.heading_kind = c.kind;
    p.heading_level = c.level;
    DocNode n = paragraph_node(p);
    auto* h = n.get<node::Heading>();
    ASSERT_NE(h, nullptr);
    // The casts make the message print numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(h->level, c.byte) << int(c.kind) << "/" << int(c.level);
    EXPECT_EQ(h->text, "H\\_1 x");  // runs concatenated, escaped, never decorated
  }
}

// One ListState is carried through all items, so the order of the calls decides the numbers. For
// levels 0, 1, 1, 0, 1 the outer counter goes on to 2 at the fourth item, and the inner one, which
// had reached 2, starts again at 1 beneath it. Changing level does not start a new list; only the
// first item does.
TEST(IworkParagraphs, ListNumberingFollowsLevels) {
  ListState state;
  std::vector<uint64_t> levels = {0, 1, 1, 0, 1}, numbers;
  std::vector<bool> firsts;
  for (auto l : levels) {
    auto p = list_para("i", l);
    DocNode n = list_item_node(state, p, *p.list);
    numbers.push_back(n.get<node::ListItem>()->number);
    firsts.push_back(n.get<node::ListItem>()->starts_new_list);
  }
  EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 1, 2, 2, 1}));
  EXPECT_EQ(firsts, (std::vector<bool>{true, false, false, false, false}));
}

TEST(IworkParagraphs, ListItemFields) {
  ListState state;
  IworkParagraph p = para({run("go_", bold(), "https://a.example/"), run("on", bold(), "https://a.example/")});
  // Level 300 does not fit the byte-sized level of the node. It must be capped at 255 and not
  // wrapped, which would give 44.
  p.list = iwork::ListMarker{"•", 300, false};
  DocNode n = list_item_node(state, p, *p.list);
  auto* li = n.get<node::ListItem>();
  ASSERT_NE(li, nullptr);
  // Both runs are bold and share one target, so the item is decorated as a whole, and the
  // underscore is escaped inside the markers.
  EXPECT_EQ(li->text, "**go\\_on**");  // the link is kept aside, not in the text
  EXPECT_EQ(li->hyperlink, "https://a.example/");
  EXPECT_FALSE(li->extra_text);
  EXPECT_EQ(li->marker, "•");
  EXPECT_FALSE(li->enumerated);
  EXPECT_EQ(li->level, 255);
  // An unordered item still gets a number, here 1 as the first of its list, so readers must look
  // at enumerated before printing it.
  EXPECT_EQ(li->number, 1u);

  // Mixed formatting inside an item is dropped.
  IworkParagraph mixed = para({run("a", bold()), run("b")});
  mixed.list = iwork::ListMarker{"", 0, true};
  DocNode m = list_item_node(state, mixed, *mixed.list);
  EXPECT_EQ(m.get<node::ListItem>()->text, "ab");
  EXPECT_FALSE(m.get<node::ListItem>()->hyperlink);
}

// The item has room for one target, so hyperlink is set only when all runs agree on it and it has
// an acceptable scheme. Two targets, or one linked run beside an unlinked one, leave it empty,
// since a single link would then cover text it does not belong to. Script and data targets are
// dropped like those without a scheme, and the text remains.
TEST(IworkParagraphs, ListItemLinkTargets) {
  struct Case {
    const char* what;
    std::vector<IworkRun> runs;
    std::optional<std::string> hyperlink;
  };
  const Case cases[] = {
      {"one linked run", {run("site", std::nullopt, "https://a.example/x")}, "https://a.example/x"},
      {"mail target", {run("write", std::nullopt, "mailto:a@b.example")}, "mailto:a@b.example"},
      {"two runs, one target", {run("a", italic(), "http://h/"), run("b", italic(), "http://h/")}, "http://h/"},
      {"two runs, two targets", {run("a", std::nullopt, "http://h/1"), run("b", std::nullopt, "http://h/2")}, {}},
      {"only part linked", {run("a", std::nullopt, "http://h/"), run("b")}, {}},
      {"script target", {run("x", std::nullopt, "javascript:alert(1)")}, {}},
      {"data target", {run("x", std::nullopt, "data:text/html,hi")}, {}},
      {"bookmark without a scheme", {run("x", std::nullopt, "#part")}, {}},
      {"no link", {run("x")}, {}},
  };
  for (const auto& c : cases) {
    // A fresh state for each case keeps the numbering of one case from reaching the next.
    ListState state;
    IworkParagraph p = para(c.runs);
    p.list = iwork::ListMarker{"-", 0, false};
    DocNode n = list_item_node(state, p, *p.list);
    const auto* li = n.get<node::ListItem>();
    ASSERT_NE(li, nullptr) << c.what;
    EXPECT_EQ(li->hyperlink, c.hyperlink) << c.what;
    EXPECT_EQ(li->text.find("]("), std::string::npos) << c.what;  // never a link inside the text
  }
}

// A scheme needs at least one letter before the colon, and "x:" is enough even with nothing after
// it. The digit in "h2p" rules that target out, and text without a colon, such as a page name, has
// no scheme. paragraph_node and list_item_node keep such targets out of their links.
TEST(IworkParagraphs, UriSchemes) {
  struct Case {
    const char* target;
    bool scheme;
  };
  for (auto c : std::vector<Case>{{"http://x", true},
                                  {"mailto:a", true},
                                  {"x:", true},
                                  {":x", false},
                                  {"h2p://x", false},
                                  {"", false},
                                  {"page.html", false}})
    EXPECT_EQ(has_uri_scheme(c.target), c.scheme) << c.target;
}

// ---- tables and charts

TEST(IworkTables, CellsOutsideTheGridStayInTheList) {
  // The cells start out at row 0, column 0, so the first and third compete for the same place,
  // while row 5 lies outside the 2 by 2 grid.
  std::vector<ExplicitCell> cells(3);
  cells[0].text = "a";
  cells[1].text = "far";
  cells[1].start_row = 5;
  cells[2].text = "b";  // a later cell at the same place wins
  TableRecord t = table_from_cells(2, 2, cells);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"b", ""}));
  EXPECT_EQ(t.rows[1], (std::vector<std::string>{"", ""}));
  ASSERT_TRUE(t.explicit_cells);
  // The grid drops the far cell and the overwritten "a", but the list still holds all three cells.
  // The two forms may therefore disagree, and code that walks the list must not index the grid
  // without a bounds check.
  EXPECT_EQ(t.explicit_cells->size(), 3u);
}

TEST(IworkTables, ChartDataTable) {
  IworkChart chart;
  chart.categories = {"A", "B"};
  // The series has three points for two categories. The longer of the two sets the height, so the
  // table gets a header row and three data rows. The last one stays blank because it has neither a
  // category nor a value.
  chart.series = {{"s", {1.0, 2.5, std::nullopt}}};
  auto t = chart_to_table(chart);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows, (std::vector<std::vector<std::string>>{{"", "s"}, {"A", "1"}, {"B", "2.5"}, {"", ""}}));
  ASSERT_TRUE(t->explicit_cells);
  // Four rows by two columns give 8 cells in row order. Index 1 is the series name, index 2 the
  // first category and index 3 the first value. The blank corner at index 0 is not a row header.
  ASSERT_EQ(t->explicit_cells->size(), 8u);
  EXPECT_TRUE((*t->explicit_cells)[1].column_header);
  EXPECT_TRUE((*t->explicit_cells)[2].row_header);
  EXPECT_FALSE((*t->explicit_cells)[0].row_header);
  EXPECT_FALSE((*t->explicit_cells)[3].column_header);

  // With neither categories nor series there is no table at all, as opposed to one with empty
  // rows.
  EXPECT_FALSE(chart_to_table(IworkChart{}));
}

// Values are written without an exponent, and whole numbers without a decimal point. 1.5e20 is
// above the range of a 64-bit integer, so a shortcut through an integer cast would fail there.
// Fractions use the shortest digits that read back as the same value: 0.1 stays "0.1".
TEST(IworkTables, ChartValueTexts) {
  struct Case {
    double v;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (auto c : std::vector<Case>{{3.0, "3"},
                                  {-7.0, "-7"},
                                  {1e15, "1000000000000000"},
                                  {-0.5, "-0.5"},
                                  {0.1, "0.1"},
                                  {999999999999999.0, "999999999999999"},
                                  {1.5e20, "150000000000000000000"},
                                  {1e-7, "0.0000001"},
                                  {inf, "inf"},
                                  {-inf, "-inf"}})
    EXPECT_EQ(chart_value_text(c.v), c.text) << c.v;
  EXPECT_EQ(chart_value_text(std::nan("")), "nan");
}

// ---- placement

TEST(IworkPlacement, GridLocations) {
  // The box holds left, top, right and bottom in four 16-bit fields, starting from the lowest
  // bits. The top field needs no mask, as nothing lies above it.
  auto unpack = [](PackedBox b) {
    return std::vector<uint64_t>{b & 0xFFFF, (b >> 16) & 0xFFFF, (b >> 32) & 0xFFFF, b >> 48};
  };
  // Frames are x, y, width, height, scaled to a grid of 512 steps, truncated and capped at 511. On
  // a 1000 by 500 page the left edge is 500 / 1000 * 512 = 256, the right edge 1100 / 1000 * 512 =
  // 563, capped to 511, and the bottom 350 / 500 * 512 = 358.4, cut to 358.
  EXPECT_EQ(unpack(grid_location({500, 250, 600, 100}, 1000, 500)), (std::vector<uint64_t>{256, 256, 511, 358}));
  // A page width of 0 would mean a division by zero, so both horizontal fields become 0 while the
  // vertical ones are still computed.
  EXPECT_EQ(unpack(grid_location({500, 250, 600, 100}, 0, 500)), (std::vector<uint64_t>{0, 256, 0, 358}));
  EXPECT_EQ(unpack(grid_location({100, 50, 200, 100}, 300, 150)), (std::vector<uint64_t>{170, 170, 511, 511}));
  // Negative values and NaN become 0. NaN needs its own handling, because converting it to an
  // integer is undefined behaviour and it passes through ordinary comparisons as false.
  EXPECT_EQ(unpack(grid_location({-10, std::nan(""), 5, 5}, 100, 100)), (std::vector<uint64_t>{0, 0, 0, 0}));
}

// Frames are sorted by top, cut into rows where the gap to the previous top exceeds 3.6, and then
// sorted by left within each row. Ties keep the input order, and items without a frame go last.
TEST(IworkPlacement, SlideReadingOrder) {
  using F = std::optional<FrameRect>;
  auto at = [](double x, double y) { return F(FrameRect{x, y, 10, 10}); };
  struct Case {
    const char* what;
    std::vector<F> frames;
    std::vector<size_t> order;
  };
  // In the drifting chain the tops 0, 3, 6, 9 are each within 3.6 of their neighbour, so all four
  // form one row. Measuring from the row's first item would split it at 6 and give 1, 0, 3, 2. In
  // the NaN case the row of NaN and infinity has equal lefts, so input order decides and index 0
  // comes before 1.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"one", {at(5, 5)}, {0}},
      {"one row within 3.6", {at(50, 103.5), at(10, 100.0)}, {1, 0}},
      {"two rows beyond 3.6", {at(50, 100.0), at(10, 103.7)}, {0, 1}},
      {"a drifting chain is one row", {at(40, 0), at(30, 3), at(20, 6), at(10, 9)}, {3, 2, 1, 0}},
      {"unframed last, in input order", {F(), at(5, 900), F(), at(1, 2)}, {3, 1, 0, 2}},
      {"equal keys keep input order", {at(1, 1), at(1, 1), at(1, 1)}, {0, 1, 2}},
      {"negative zero before zero", {at(0.0, 0.0), at(-0.0, 0.0)}, {1, 0}},
      // NaN sorts after infinity, and a NaN difference never starts a row: both share one row.
      {"NaN after infinity",
       {at(0, std::nan("")), at(0, std::numeric_limits<double>::infinity()), at(0, 5)},
       {2, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(slide_reading_order(c.frames), c.order) << c.what;

  // Above the small-input size the same rules hold.
  std::vector<F> many;
  // Even indices lie at top 0 and odd ones at 100, and the left falls as the index grows. Each row
  // must therefore come out reversed: 38, 36, down to 0, then 39, 37, down to 1.
  for (int i = 0; i < 40; ++i) many.push_back(at(40 - i, (i % 2) * 100.0));
  auto order = slide_reading_order(many);
  ASSERT_EQ(order.size(), 40u);
  for (size_t k = 0; k < 20; ++k) EXPECT_EQ(order[k], 38 - 2 * k);
  for (size_t k = 20; k < 40; ++k) EXPECT_EQ(order[k], 39 - 2 * (k - 20));
}

// ---- Pages builder

TEST(IworkPagesBuilder, CommentsAttachToTheFirstParagraphListingTheirAnchor) {
  // Both paragraphs list anchor 12, but only the first is wrapped, so a comment is never attached
  // twice. An annotation whose anchor no paragraph lists, here 99, still gets its comment node
  // after the body.
  PagesModel m;
  IworkParagraph a = para({run("first")}), b = para({run("second")});
  a.anchors = {"12"};
  b.anchors = {"12"};
  m.body = {{a}, {b}};
  m.annotations = {{"Ann: note", "12"}, {"Bob: stray_one", "99"}};
  VellithDocument doc = new_document("x");
  build_pages_document(std::move(m), doc);
  ASSERT_EQ(doc.nodes.size(), 4u);
  auto* annotated = doc.nodes[0].get<node::Commented>();
  ASSERT_NE(annotated, nullptr);
  // The number is the comment's position among the annotations, not its index in doc.nodes, which
  // would be 2.
  EXPECT_EQ(annotated->comments, (std::vector<uint64_t>{0}));
  EXPECT_EQ(text_of(*annotated->inner), "first");
  EXPECT_NE(doc.nodes[1].get<node::Paragraph>(), nullptr);
  auto* c0 = doc.nodes[2].get<node::Comment>();
  auto* c1 = doc.nodes[3].get<node::Comment>();
  ASSERT_TRUE(c0 && c1);
  EXPECT_EQ(c1->text, "Bob: stray\\_one");
  EXPECT_TRUE(c0->register_text);
  EXPECT_FALSE(c0->grouped);
  // The Pages builder leaves the item tree unset, unlike the Keynote and Numbers builders, so
  // callers must check for it before use.
  EXPECT_FALSE(doc.tree);
}

TEST(IworkPagesBuilder, BlocksFurnitureAndOrder) {
  PagesModel m;
  m.body.push_back({list_para("one", 0)});
  m.body.push_back({list_para("two", 0)});
  m.body.push_back({IworkPicture{"missing.png", std::nullopt}});
  m.body.push_back({list_para("again", 0)});
  m.body.push_back({IworkChart{}});
  TableRecord t;
  t.rows = {{"c"}};
  m.body.push_back({t});
  IworkParagraph header = list_para("head", 0);  // the marker of furniture is ignored
  m.headers = {header};
  m.footers = {para({run("foot")})};
  IworkParagraph note = para({run("fn")});
  note.heading_kind = 1;
  m.footnotes = {note};
  m.annotations = {{"c", "none"}};
  VellithDocument doc = new_document("x");
  build_pages_document(std::move(m), doc);
  ASSERT_EQ(doc.nodes.size(), 10u);
  // The order is the body blocks as given, then headers, footers, footnotes and comments: 6 + 1 +
  // 1 + 1 + 1 nodes.
  EXPECT_EQ(doc.nodes[1].get<node::ListItem>()->number, 2u);
  auto* pic = doc.nodes[2].get<node::Picture>();
  ASSERT_NE(pic, nullptr);
  EXPECT_FALSE(pic->image);
  auto* again = doc.nodes[3].get<node::ListItem>();
  // A block that is not a list item ends the running list. Without that reset after the picture,
  // this item would be number 3.
  EXPECT_EQ(again->number, 1u);
  EXPECT_TRUE(again->starts_new_list);
  auto* chart = doc.nodes[4].get<node::ChartPicture>();
  ASSERT_NE(chart, nullptr);
  // A chart without data may have no table or an empty one; both are accepted, but the chart node
  // itself must still be there.
  EXPECT_TRUE(!chart->chart || chart->chart->rows.empty());
  EXPECT_EQ(chart->class_name, "other_chart");
  EXPECT_NE(doc.nodes[5].get<node::Table>(), nullptr);
  for (size_t i : {6, 7, 8}) {
    auto* layered = doc.nodes[i].get<node::NotesNode>();
    ASSERT_NE(layered, nullptr) << i;
    // Mode 0 marks headers, footers and footnotes here; Keynote's speaker notes use mode 1.
    EXPECT_EQ(layered->mode, 0);
  }
  EXPECT_NE(doc.nodes[6].get<node::NotesNode>()->inner->get<node::Paragraph>(), nullptr);
  EXPECT_EQ(doc.nodes[8].get<node::NotesNode>()->inner->get<node::Heading>()->level, 1);
  EXPECT_NE(doc.nodes[9].get<node::Comment>(), nullptr);
}

// ---- Keynote builder

KeynoteSlide slide_with(std::string text) {
  KeynoteSlide s;
  // The item has no frame, so its paragraph is not tied to a place on the slide.
  s.items.push_back({std::nullopt, {para({run(std::move(text))})}});
  return s;
}

TEST(IworkKeynoteBuilder, PagesGroupsAndBreaksBetweenSlides) {
  KeynoteShow show;
  show.width = 1000;
  show.height = 500;
  show.slides = {slide_with("a"), slide_with("b"), slide_with("c")};
  VellithDocument doc = new_document("k");
  build_keynote_document(std::move(show), doc);
  std::vector<std::string> kinds;
  for (const auto& n : doc.nodes) {
    if (auto* p = n.get<node::PageInfo>())
      kinds.push_back("page " + std::to_string(p->page_no));
    else if (auto* g = n.get<node::Group>())
      kinds.push_back(g->label + " " + *g->name);
    else if (n.get<node::PageBreak>())
      kinds.push_back("break");
  }
  // Breaks stand only between slides, with none after the last. Page numbers count from 1 while
  // the group names count from 0, so page 2 holds slide-1.
  EXPECT_EQ(kinds, (std::vector<std::string>{"page 1", "chapter slide-0", "break", "page 2", "chapter slide-1", "break",
                                             "page 3", "chapter slide-2"}));
  EXPECT_EQ(doc.nodes[0].get<node::PageInfo>()->width, 1000.0f);
  ASSERT_TRUE(doc.tree);
  EXPECT_EQ(doc.tree->roots.size(), 3u);
  // The roots hold indices into the tree's node array, not the nodes themselves.
  EXPECT_EQ(std::get<item::Group>(doc.tree->nodes[doc.tree->roots[1]].item).name, "slide-1");
}

TEST(IworkKeynoteBuilder, EmptyShowSetsAnEmptyTree) {
  VellithDocument doc = new_document("k");
  // A tree with a leftover node is planted first, so the test fails if the builder returns early
  // for an empty show without replacing it.
  doc.tree = ItemTree{};
  doc.tree->nodes.push_back(TreeNode{});
  build_keynote_document(KeynoteShow{}, doc);
  EXPECT_TRUE(doc.nodes.empty());
  ASSERT_TRUE(doc.tree);
  EXPECT_TRUE(doc.tree->nodes.empty());
}

TEST(IworkKeynoteBuilder, ItemsOnTheGridAndInTheTree) {
  KeynoteShow show;
  show.width = 1000;
  show.height = 500;
  KeynoteSlide s;
  IworkParagraph title = para({run("Title_")});
  title.heading_kind = 1;
  s.items.push_back({FrameRect{500, 250, 600, 100}, {title}});
  s.items.push_back({FrameRect{0, 0, 10, 10}, {list_para("l0", 0)}});
  // Level 1 between two level-0 items opens a nested list. The picture further down ends the whole
  // list, so "after" has to begin a new one at number 1.
  s.items.push_back({std::nullopt, {list_para("l1", 1)}});
  s.items.push_back({std::nullopt, {list_para("l0b", 0)}});
  s.items.push_back({std::nullopt, {IworkPicture{"p.png", std::nullopt}}});
  s.items.push_back({std::nullopt, {list_para("after", 0)}});
  s.items.push_back({std::nullopt, {para({run("a "), run("b", bold())})}});
  IworkChart chart;
  chart.title = "Sales";
  chart.kind = "bar_chart";
  chart.series = {{"s", {1.0}}};
  s.items.push_back({FrameRect{0, 0, 100, 100}, {chart}});
  s.notes = {para({run("speak_er")})};
  s.comments = {{"Ann: <c>", ""}};
  show.slides = {s};
  VellithDocument doc = new_document("k");
  build_keynote_document(std::move(show), doc);

  auto* group = doc.nodes[1].get<node::Group>();
  ASSERT_NE(group, nullptr);
  const auto& kids = group->children;
  // Eight items, one note and one comment make ten children. The nested list item stays a flat
  // sibling here; nesting appears only in the tree.
  ASSERT_EQ(kids.size(), 10u);
  auto* placed = kids[0].get<node::PagePlaced>();
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->box, grid_location({500, 250, 600, 100}, 1000, 500));
  EXPECT_EQ(placed->inner->get<node::Heading>()->text, "Title\\_");
  // A framed list item keeps its place in its own field.
  auto* l0 = kids[1].get<node::ListItem>();
  ASSERT_NE(l0, nullptr);
  EXPECT_TRUE(l0->position.present);
  EXPECT_EQ(kids[5].get<node::ListItem>()->number, 1u);
  EXPECT_TRUE(kids[5].get<node::ListItem>()->starts_new_list);
  EXPECT_EQ(text_of(kids[6]), "a **b**");
  EXPECT_NE(kids[7].get<node::PagePlaced>()->inner->get<node::ChartPicture>(), nullptr);
  auto* notes = kids[8].get<node::NotesNode>();
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->mode, 1);
  // Notes have no frame, so their placement is the zero box.
  EXPECT_EQ(notes->inner->get<node::PagePlaced>()->box, 0u);
  EXPECT_EQ(text_of(unwrap(kids[8])), "speak\\_er");
  EXPECT_EQ(text_of(unwrap(kids[9])), "Ann: &lt;c&gt;");

  // The tree holds raw texts where the nodes hold escaped ones: "Title_" against "Title\_". It
  // also splits a mixed paragraph into one text per run under an inline group.
  const ItemTree& tree = *doc.tree;
  auto label = [&](size_t i) {
    const auto& it = tree.nodes[i].item;
    if (auto* t = std::get_if<item::Text>(&it)) return "text:" + t->label + ":" + t->text;
    if (auto* g = std::get_if<item::Group>(&it)) return "group:" + g->label;
    if (std::get_if<item::Picture>(&it)) return std::string("picture");
    return std::string("other");
  };
  std::vector<std::string> seen;
  for (size_t i = 0; i < tree.nodes.size(); ++i) seen.push_back(label(i));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"group:chapter", "text:title:Title_", "group:list", "text:list_item:l0",
                                      "group:list", "text:list_item:l1", "text:list_item:l0b", "picture", "group:list",
                                      "text:list_item:after", "group:inline", "text:text:a ", "text:text:b",
                                      "text:caption:Sales", "picture", "text:text:speak_er", "text:text:Ann: <c>"}));
  // The second level's group hangs under the first; the third level-0 item goes back to it.
  EXPECT_EQ(tree.nodes[4].parent, 2u);
  EXPECT_EQ(tree.nodes[6].parent, 2u);
  // The list opened after the picture hangs under the slide's group and not under the earlier
  // list.
  EXPECT_EQ(tree.nodes[8].parent, 0u);
  const auto& title_prov = *tree.nodes[1].provenance;
  EXPECT_EQ(title_prov.page_no, 1u);
  // Provenance keeps slide units without capping: 500 + 600 = 1100 goes past the slide's width of
  // 1000, while the grid box of the same item stops at 511.
  EXPECT_EQ(title_prov.bbox.r, 1100.0);
  EXPECT_EQ(title_prov.bbox.b, 350.0);
  EXPECT_EQ(title_prov.charspan_end, 6u);
  EXPECT_EQ(tree.nodes[12].provenance->charspan_end, 1u);  // each inline run its own span
  EXPECT_EQ(tree.nodes[15].content_layer, ContentLayer::Notes);
  EXPECT_EQ(tree.nodes[16].content_layer, ContentLayer::Notes);
  EXPECT_FALSE(tree.nodes[16].provenance);
  const auto& chart_item = std::get<item::Picture>(tree.nodes[14].item);
  // The caption is its own text node, added before the picture, so the picture can refer to it by
  // index.
  EXPECT_EQ(chart_item.captions, (std::vector<NodeIndex>{13}));
  EXPECT_EQ(chart_item.class_name, "bar_chart");
  ASSERT_TRUE(chart_item.chart);
}

// ---- Numbers builder

NumbersTable table_at(double x, double y, std::string name = "") {
  NumbersTable t;
  t.frame = FrameRect{x, y, 100, 20};
  if (!name.empty()) t.name = name;
  t.rows = 1;
  t.columns = 1;
  t.cells = {{"v", std::nullopt, 0, 0, 1}};
  return t;
}

TEST(IworkNumbersBuilder, EmptyWorkbook) {
  VellithDocument doc = new_document("n");
  numbers_build_document({}, {}, doc);
  EXPECT_TRUE(doc.nodes.empty());
  ASSERT_TRUE(doc.tree);
  EXPECT_TRUE(doc.tree->nodes.empty());
}

TEST(IworkNumbersBuilder, SelectionNumberingAndBreaksBetweenSheets) {
  std::vector<NumbersSheet> book(4);
  for (size_t i = 0; i < 4; ++i) book[i].name = "S" + std::to_string(i + 1);
  VellithDocument doc = new_document("n");
  // The selection counts from 1 and includes both ends. Selected sheets keep their number in the
  // workbook, so the first page is 2, and no break comes before it even though a sheet was
  // skipped.
  numbers_build_document(book, PageSelection{true, 2, 3}, doc);
  std::vector<std::string> kinds;
  for (const auto& n : doc.nodes) {
    if (auto* p = n.get<node::PageInfo>())
      kinds.push_back("page " + std::to_string(p->page_no));
    else if (auto* g = n.get<node::Group>())
      kinds.push_back(*g->name);
    else if (n.get<node::PageBreak>())
      kinds.push_back("break");
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"page 2", "S2", "break", "page 3", "S3"}));
}

TEST(IworkNumbersBuilder, ExtentOrderAndLocations) {
  NumbersSheet sheet;
  NumbersTable only;
  only.frame = FrameRect{100, 50, 200, 100};
  only.rows = only.columns = 1;
  sheet.tables = {only};
  VellithDocument doc = new_document("n");
  numbers_build_document({sheet}, {}, doc);
  auto* page = doc.nodes[0].get<node::PageInfo>();
  // A sheet has no size of its own, so the page reaches from the origin to the farthest edges of
  // its content: 100 + 200 = 300 wide and 50 + 100 = 150 high. The empty margin at the left and
  // top counts too.
  EXPECT_EQ(page->width, 300.0f);
  EXPECT_EQ(page->height, 150.0f);
  auto* placed = doc.nodes[1].get<node::Group>()->children[0].get<node::PagePlaced>();
  ASSERT_NE(placed, nullptr);
  // Left is 100 / 300 * 512 = 170.7, cut to 170, and top gives the same with 50 / 150. Right and
  // bottom reach 512 and are capped at 511.
  EXPECT_EQ(placed->box, 170ull | (170ull << 16) | (511ull << 32) | (511ull << 48));

  // Equal tops sort by left; a chart at a table's place follows it; unframed counts as (0, 0).
  NumbersSheet s2;
  s2.tables = {table_at(300, 10, "right"), table_at(0, 10, "left")};
  IworkChart chart;
  chart.frame = FrameRect{0, 10, 5, 5};
  chart.title = "c";
  s2.charts = {chart};
  s2.pictures = {NumbersPicture{"p.png", std::nullopt, std::nullopt}};
  VellithDocument d2 = new_document("n");
  numbers_build_document({s2}, {}, d2);
  const auto& kids = d2.nodes[1].get<node::Group>()->children;
  ASSERT_EQ(kids.size(), 4u);
  // The unframed picture sorts first because it counts as (0, 0), yet it is not wrapped in a
  // placement, so it is read without unwrap.
  EXPECT_NE(kids[0].get<node::Picture>(), nullptr);
  EXPECT_EQ(*unwrap(kids[1]).get<node::Table>()->table.caption, "left");
  EXPECT_NE(unwrap(kids[2]).get<node::ChartPicture>(), nullptr);
  EXPECT_EQ(*unwrap(kids[3]).get<node::Table>()->table.caption, "right");
}

TEST(IworkNumbersBuilder, CellsSpansHeadersAndImageCells) {
  NumbersSheet sheet;
  NumbersTable t;
  t.rows = 3;
  t.columns = 5;
  t.header_rows = 1;
  t.header_columns = 1;
  // "wide" asks for three columns from column 3 of five, so its span is cut to 2. "r" has span 0,
  // which is raised to 1. "out" names row 9 of a three-row table.
  t.cells = {{"h", std::nullopt, 0, 0, 1},
             {"wide", std::nullopt, 1, 3, 3},
             {"r", std::nullopt, 2, 0, 0},
             {"", CellImage{"Data/x.png", std::nullopt}, 2, 1, 1},
             {"cap", CellImage{"Data/y.png", std::nullopt}, 2, 2, 1},
             {"out", std::nullopt, 9, 0, 1}};
  sheet.tables = {t};
  VellithDocument doc = new_document("n");
  numbers_build_document({sheet}, {}, doc);
  const auto& table = doc.nodes[1].get<node::Group>()->children[0].get<node::Table>()->table;
  // The text of a spanning cell is repeated in every column it covers, while the cell list keeps
  // it once with its span.
  EXPECT_EQ(table.rows[1], (std::vector<std::string>{"", "", "", "wide", "wide"}));
  EXPECT_EQ(table.rows[2][1], "<!-- image -->");
  EXPECT_EQ(table.rows[2][2], "cap  <!-- image -->");
  ASSERT_TRUE(table.explicit_cells);
  const auto& cells = *table.explicit_cells;
  ASSERT_EQ(cells.size(), 5u);  // the cell outside the grid is left out
  EXPECT_EQ(cells[1].col_span, 2u);
  EXPECT_TRUE(cells[0].column_header);
  // The cell lies in both the header row and the header column; the column header wins, so the two
  // flags are not set together.
  EXPECT_FALSE(cells[0].row_header);
  EXPECT_TRUE(cells[2].row_header);
  EXPECT_EQ(cells[2].col_span, 1u);
  // The placeholder is written only into the grid; the cell in the list keeps its own text, which
  // is empty here.
  EXPECT_EQ(cells[3].text, "");
  EXPECT_FALSE(cells[3].row_header);
  ASSERT_TRUE(table.rich_cells);
  EXPECT_EQ((*table.rich_cells)[2][1].size(), 1u);  // only the picture
  EXPECT_EQ((*table.rich_cells)[2][2].size(), 2u);  // text, then picture

  const ItemTree& tree = *doc.tree;
  std::vector<std::string> groups;
  for (const auto& n : tree.nodes)
    if (auto* g = std::get_if<item::Group>(&n.item)) groups.push_back(g->label + ":" + g->name);
  // The numbers in a group's name are table, column, row: the cell at row 2, column 1 of the first
  // table gives 1_1_2. A sheet without a name is called by its position.
  EXPECT_EQ(groups, (std::vector<std::string>{"sheet:Sheet 1", "unspecified:rich_cell_group_1_1_2",
                                              "unspecified:rich_cell_group_1_2_2"}));
  const item::Table* ti = nullptr;
  for (const auto& n : tree.nodes)
    if (auto* x = std::get_if<item::Table>(&n.item)) ti = x;
  ASSERT_NE(ti, nullptr);
  ASSERT_EQ(ti->rich_cells.size(), 2u);
  EXPECT_EQ(ti->rich_cells[0].row, 2u);
  EXPECT_EQ(ti->rich_cells[0].col, 1u);
}

// The table counter goes on from one sheet to the next. If it restarted, the first tables of both
// sheets would share the name rich_cell_group_1_0_0.
TEST(IworkNumbersBuilder, TableNumbersRunAcrossSheets) {
  NumbersTable t = table_at(0, 0);
  t.cells[0].image = CellImage{"a.png", std::nullopt};
  std::vector<NumbersSheet> book(2);
  book[0].tables = {t, t};
  book[1].tables = {t};
  VellithDocument doc = new_document("n");
  numbers_build_document(book, {}, doc);
  std::vector<std::string> names;
  for (const auto& n : doc.tree->nodes)
    if (auto* g = std::get_if<item::Group>(&n.item); g && g->label == "unspecified") names.push_back(g->name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"rich_cell_group_1_0_0", "rich_cell_group_2_0_0", "rich_cell_group_3_0_0"}));
}

TEST(IworkNumbersBuilder, Comments) {
  struct Case {
    NumbersComment c;
    const char* text;
  };
  // The bracketed prefix lists only what is known, author before time, and vanishes with its colon
  // when both are missing.
  for (const auto& c : std::vector<Case>{{{std::nullopt, "hi", "Ann", std::nullopt}, "[author: Ann]: hi"},
                                         {{std::nullopt, "hi", "", std::nullopt}, "hi"},
                                         {{std::nullopt, "hi", "", "2024-01-01"}, "[time: 2024-01-01]: hi"},
                                         {{std::nullopt, "hi", "Bo", "t"}, "[author: Bo, time: t]: hi"}})
    EXPECT_EQ(numbers_comment_text(c.c), c.text);

  std::vector<NumbersSheet> book(3);
  book[0].name = "A";
  book[2].comments = {{std::nullopt, "x_y", "", std::nullopt}};
  VellithDocument doc = new_document("n");
  numbers_build_document(book, {}, doc);
  const auto* comment = doc.nodes.back().get<node::Comment>();
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->name, "comment--1");
  EXPECT_EQ(comment->text, "x\\_y");
  EXPECT_TRUE(comment->register_text && comment->grouped);
  // Comments follow all sheets in the node list, so the last sheet's group stands directly before
  // the only comment.
  const auto& last_sheet = doc.nodes[doc.nodes.size() - 2].get<node::Group>();
  ASSERT_NE(last_sheet, nullptr);
  EXPECT_EQ(*last_sheet->name, "Sheet 3");
  bool notes_group = false;
  for (const auto& n : doc.tree->nodes)
    if (auto* g = std::get_if<item::Group>(&n.item); g && g->label == "comment_section")
      notes_group = n.content_layer == ContentLayer::Notes && !n.parent;
  EXPECT_TRUE(notes_group);
}

}  // namespace
