// Slide shapes: rectangles through groups, reading order, the location grid, paragraph text,
// bullets and numbering with their inheritance, tables with merges, pictures, links and charts.
#include <gtest/gtest.h>

#include "support.h"
#include "vellith/backend/pptx/model.h"

using namespace vellith;
using ptx::Deck;
using ptx::para;
using ptx::shape;
using ptx::Slide;

namespace {

// Wraps the fragment in a root that declares the namespace prefixes, so a case can hold just the
// elements it needs, even several siblings. On a parse failure it records the failure and returns
// an empty document, and the caller carries on.
detail::XmlDocument parse(const std::string& inner) {
  auto d = detail::parse_xml_document(std::string("<p:sld ") + ptx::kNs + ">" + inner + "</p:sld>");
  EXPECT_TRUE(d) << inner;
  return d ? std::move(*d) : detail::XmlDocument{};
}

// Finds the nth match in node order, counting from zero. The decrement sits behind &&, so only
// matching elements use it up: with nth = 1 the first match lowers it to 0 and the second is
// returned. Without a match the test is marked failed, but 0 is still returned because the helper
// cannot stop its caller.
uint32_t element_named(const detail::XmlDocument& d, std::string_view name, int nth = 0) {
  for (uint32_t i = 0; i < d.nodes.size(); ++i)
    if (pptx::is_element(d, i, name) && nth-- == 0) return i;
  ADD_FAILURE() << "no " << name;
  return 0;
}

// The transform may be passed incomplete on purpose, since some cases leave out chOff. Inside the
// body the parameter hides the function grp_xfrm.
std::string group(const std::string& grp_xfrm, const std::string& members) {
  return "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"9\" name=\"g\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr>" +
         grp_xfrm + "</p:grpSpPr>" + members + "</p:grpSp>";
}

// attrs is pasted straight after the tag name, so it has to begin with a space, as in "
// flipH=\"1\"".
std::string grp_xfrm(const std::string& attrs, const std::string& inner) {
  return "<a:xfrm" + attrs + ">" + inner + "</a:xfrm>";
}

// Child space of 400 by 400 is drawn into 200 by 200 at (1000, 1000). A child coordinate v
// therefore lands at 1000 + v / 2, for example 100 at 1050.
const std::string kOffExt1000 =
    "<a:off x=\"1000\" y=\"1000\"/><a:ext cx=\"200\" cy=\"200\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"400\" "
    "cy=\"400\"/>";

// The deck is taken by value and only its slides are replaced, so a caller can reuse one deck with
// its layout and master for many cases.
std::string slide_outline(const std::string& shapes, Deck deck = {}) {
  deck.slides = {Slide{shapes}};
  return ptx::outline(ptx::convert(deck));
}

const std::string kHead = "<chapter slide-0>\n";

}  // namespace

// A shape's rectangle is carried outward through each enclosing group. Child x 100 to 400 becomes
// 1050 to 1200. The horizontal flip mirrors that within 1000 to 1200, giving 1000 to 1150 with the
// smaller edge still first. A child extent of 0 would mean a division by zero, so the scale stays
// 1. A group without chOff is passed over, yet its parent still counts, and an unreadable offset
// gives the whole slide.
TEST(PptxGeometry, ShapeRectangles) {
  // The helper takes position and size, while Rect holds two corners: 100 + 300 = 400 and 200 +
  // 400 = 600.
  const std::string own = shape(para("x"), "", ptx::xfrm(100, 200, 300, 400));
  struct Case {
    const char* what;
    std::string xml;
    pptx::Rect expect;
  } cases[] = {
      {"own transform", own, {100, 200, 400, 600}},
      {"in a group", group(grp_xfrm("", kOffExt1000), own), {1050, 1100, 1200, 1300}},
      {"group flipped", group(grp_xfrm(" flipH=\"1\"", kOffExt1000), own), {1000, 1100, 1150, 1300}},
      {"chExt cx 0 keeps scale 1",
       group(grp_xfrm("",
                      "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"5\" cy=\"5\"/><a:chOff x=\"0\" y=\"0\"/>"
                      "<a:chExt cx=\"0\" cy=\"0\"/>"),
             own),
       {100, 200, 400, 600}},
      {"group without chOff skipped, outer still applies",
       group(
           grp_xfrm("", kOffExt1000),
           group(grp_xfrm("", "<a:off x=\"7\" y=\"7\"/><a:ext cx=\"1\" cy=\"1\"/><a:chExt cx=\"9\" cy=\"9\"/>"), own)),
       {1050, 1100, 1200, 1300}},
      {"fraction in off: whole slide",
       shape(para("x"), "", "<a:xfrm><a:off x=\"1.5\" y=\"0\"/><a:ext cx=\"1\" cy=\"1\"/></a:xfrm>"),
       {0, 0, 9144000, 6858000}},
  };
  // Left empty, so no rectangle can come from a layout or master.
  pptx::SlideStyleContext styles;
  for (const auto& c : cases) {
    auto d = parse(c.xml);
    uint32_t sp = element_named(d, "sp");
    pptx::Rect r = pptx::shape_rect(d, sp, 9144000, 6858000, styles);
    EXPECT_DOUBLE_EQ(r.x0, c.expect.x0) << c.what;
    EXPECT_DOUBLE_EQ(r.y0, c.expect.y0) << c.what;
    EXPECT_DOUBLE_EQ(r.x1, c.expect.x1) << c.what;
    EXPECT_DOUBLE_EQ(r.y1, c.expect.y1) << c.what;
  }
}

// Boxes are collected under idx and under type, and an entry that exists already is not replaced.
// That is why the order of the two calls matters: layout first, then master.
TEST(PptxGeometry, PlaceholderBoxesFromLayoutThenMaster) {
  pptx::SlideStyleContext styles;
  auto tree = [](const std::string& shapes) {
    return std::string("<p:sldLayout ") + ptx::kNs + ">" + ptx::sp_tree(shapes) + "</p:sldLayout>";
  };
  pptx::add_placeholder_boxes(styles, tree(shape(para(""), "<p:ph type=\"title\"/>", ptx::xfrm(1, 2, 3, 4)) +
                                           shape(para(""), "<p:ph idx=\"1\"/>", ptx::xfrm(10, 20, 30, 40))));
  // This stands for the master. Its title box at 9 must lose to the layout's at 1, while idx 3 is
  // new and is added.
  pptx::add_placeholder_boxes(styles, tree(shape(para(""), "<p:ph type=\"title\"/>", ptx::xfrm(9, 9, 9, 9)) +
                                           shape(para(""), "<p:ph idx=\"3\"/>", ptx::xfrm(5, 6, 7, 8))));
  // A lookup tries idx before type: idx 3 with type title gives 5 and not the title's 1, and the
  // unknown idx 4 falls back to the title. The idx is compared as written, so "01" does not match
  // "1".
  struct Case {
    const char* what;
    std::string ph;
    std::optional<int64_t> x;
  } cases[] = {
      {"type from the layout wins", "<p:ph type=\"title\"/>", 1},
      {"idx from the layout", "<p:ph idx=\"1\"/>", 10},
      {"idx from the master", "<p:ph idx=\"3\" type=\"title\"/>", 5},
      {"idx missing falls back to type", "<p:ph idx=\"4\" type=\"title\"/>", 1},
      {"idx written differently", "<p:ph idx=\"01\"/>", std::nullopt},
      {"no type stands for nothing", "<p:ph/>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = parse(shape(para("x"), c.ph));
    auto box = pptx::placeholder_rect(d, element_named(d, "sp"), styles);
    // Presence is settled first, so *c.x is read only when the case expects a box.
    ASSERT_EQ(box.has_value(), c.x.has_value()) << c.what;
    if (box) {
      EXPECT_EQ(box->x, *c.x) << c.what;
    }
  }
}

TEST(PptxGeometry, DropXmlCharacterData) {
  // Markup stays and everything between tags goes, white space included. Quotes have to be
  // tracked, or the > in v="x>y" would end the tag early. An unfinished tag or comment is kept
  // from where it starts. A document type declaration switches the removal off for the entire
  // input, so the entity reference after it survives too.
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"text between tags", "<a><t>long text</t> <b/></a>", "<a><t></t><b/></a>"},
      {"a quoted > stays in its tag", "<a v=\"x>y\" w='1>2'>t</a>", "<a v=\"x>y\" w='1>2'></a>"},
      {"comments and CDATA go", "<a><!-- <b> -->x<![CDATA[<c>]]></a>", "<a></a>"},
      {"declaration and instruction stay", "<?xml version=\"1.0\"?>\n<a><?pi x > y?></a>",
       "<?xml version=\"1.0\"?><a><?pi x > y?></a>"},
      {"an unclosed tag is kept", "<a>x<b v=\"1", "<a><b v=\"1"},
      {"an unclosed comment is kept", "<a>x<!-- y", "<a><!-- y"},
      {"a document type declaration is kept whole", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
       "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"},
      {"nothing", "", ""},
  };
  for (auto& c : cases) {
    // The function edits its argument in place, so it works on a copy.
    std::string x = c.in;
    pptx::drop_xml_character_data(x);
    EXPECT_EQ(x, c.out) << c.what;
  }
}

TEST(PptxGeometry, ReadingOrderRows) {
  // Every shape has the same small size and a one-letter text, so the letters joined together
  // spell the reading order.
  auto at = [](const std::string& t, long x, long y) { return shape(para(t), "", ptx::xfrm(x, y, 10, 10)); };
  // A shape joins the row when its top is at most 45720 (a twentieth of an inch) below the
  // previous shape's, and a row is then read left to right. The step is measured from the
  // neighbour, not from the start of the row: tops 0, 45720 and 91440 form one row, "cba", though
  // the last lies twice the step below the first. One unit more, 45721, starts a new row.
  struct Case {
    const char* what;
    std::string shapes;
    std::string expect;
  } cases[] = {
      {"two rows", at("a", 500, 0) + at("b", 100, 30000) + at("c", 0, 80000), "bac"},
      {"slowly descending run is one row", at("a", 300, 0) + at("b", 200, 45720) + at("c", 100, 91440), "cba"},
      {"just past the step", at("a", 300, 0) + at("b", 200, 45721), "ab"},
      {"unpositioned last", shape(para("u")) + at("a", 5, 5), "au"},
      {"connectors are not read", "<p:cxnSp/>" + at("a", 1, 1), "a"},
  };
  for (const auto& c : cases) {
    auto d = parse(ptx::sp_tree(c.shapes));
    std::string got;
    pptx::SlideStyleContext styles;
    // The first paragraph of each returned shape is dereferenced, so a readable shape in a new
    // case needs at least one.
    for (uint32_t e : pptx::reading_order(d, element_named(d, "spTree"), styles))
      got += pptx::pptx_paragraph_text(d, *pptx::first_descendant(d, e, "p"));
    EXPECT_EQ(got, c.expect) << c.what;
  }
}

TEST(PptxGeometry, LocationGrid) {
  // Coordinates are scaled to 512 steps and limited to 0 through 511. The middle, 6096000 of
  // 12192000, gives 256, and the right edge would give 512 but is capped. A slide width of 0 puts
  // both horizontal values at 0 instead of dividing. In the last case the left edge is 59531.25,
  // exactly 2.5 steps, and rounds to the even 2, where rounding half up would give 3.
  struct Case {
    const char* what;
    pptx::Rect r;
    int64_t w, h;
    std::array<uint64_t, 4> expect;  // left, top, right, bottom
  } cases[] = {
      {"right half, capped at 511", {6096000, 0, 12192000, 6858000}, 12192000, 6858000, {256, 0, 511, 511}},
      {"left of the slide", {-500000, 0, 100, 100}, 12192000, 6858000, {0, 0, 0, 0}},
      {"zero width", {10, 10, 20, 6858000}, 0, 6858000, {0, 0, 0, 511}},
      {"tie to even", {0.5 * 12192000 / 512 * 5, 0, 12192000, 1}, 12192000, 6858000, {2, 0, 511, 0}},
  };
  for (const auto& c : cases) {
    // The box packs four 16-bit fields, lowest bits first: left, top, right, bottom.
    PackedBox b = pptx::location_box(c.r, c.w, c.h);
    EXPECT_EQ(b & 0xFFFF, c.expect[0]) << c.what;
    EXPECT_EQ((b >> 16) & 0xFFFF, c.expect[1]) << c.what;
    EXPECT_EQ((b >> 32) & 0xFFFF, c.expect[2]) << c.what;
    EXPECT_EQ((b >> 48) & 0xFFFF, c.expect[3]) << c.what;
  }
}

TEST(PptxParagraphs, TextOfRunsBreaksAndFormulas) {
  const std::string omath = "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>";
  // A break reads as one space here. A formula is wrapped in dollar signs and set apart by spaces
  // even though the neighbouring runs contain none, hence "Area $x$ cm".
  struct Case {
    const char* what;
    std::string p;
    std::string expect;
  } cases[] = {
      {"break between runs", "<a:p><a:r><a:t>x</a:t></a:r><a:br/><a:r><a:t>y</a:t></a:r></a:p>", "x y"},
      {"field", "<a:p><a:fld type=\"slidenum\"><a:t>4</a:t></a:fld></a:p>", "4"},
      {"formula between runs",
       "<a:p><a:r><a:t>Area</a:t></a:r><a14:m><m:oMathPara>" + omath +
           "</m:oMathPara></a14:m><a:r><a:t>cm</a:t></a:r></a:p>",
       "Area $x$ cm"},
      {"two formulas", "<a:p><a14:m>" + omath + omath + "</a14:m></a:p>", "$x$ $x$"},
      {"properties ignored", "<a:p><a:pPr lvl=\"1\"/><a:r><a:t>a</a:t></a:r><a:endParaRPr/></a:p>", "a"},
  };
  for (const auto& c : cases) {
    // The paragraph sits directly under the root; reading its text needs no shape around it.
    auto d = parse(c.p);
    EXPECT_EQ(pptx::pptx_paragraph_text(d, element_named(d, "p")), c.expect) << c.what;
  }
}

// A paragraph of nothing but formulas becomes one formula item for each, without dollar signs. A
// title has to remain a single item, so there the same paragraph is written as inline text.
TEST(PptxParagraphs, FormulaParagraphsAndTitles) {
  const std::string omath = "<m:oMath><m:r><m:t>y</m:t></m:r></m:oMath>";
  const std::string p = "<a:p><a14:m>" + omath + omath + "</a14:m></a:p>";
  EXPECT_EQ(slide_outline(shape(p)), kHead + "  formula y\n  formula y\n");
  EXPECT_EQ(slide_outline(shape(p, "<p:ph type=\"title\"/>")), kHead + "  title $y$ $y$\n");
}

TEST(PptxLists, BulletsNumberingAndNesting) {
  // Level 0 is expressed by leaving the lvl attribute out.
  auto bu = [](const std::string& t, int lvl) {
    return para(t, "<a:buChar char=\"-\"/>", lvl ? " lvl=\"" + std::to_string(lvl) + "\"" : "");
  };
  // start is a string so that values outside the permitted range can be written; empty means no
  // startAt at all.
  auto num = [](const std::string& t, const std::string& type, const std::string& start = {}) {
    return para(t, "<a:buAutoNum type=\"" + type + "\"" + (start.empty() ? "" : " startAt=\"" + start + "\"") + "/>");
  };
  // The first item sets the base of a list, so an item at level 2 followed by one at level 0 gives
  // two siblings. startAt counts from the first item, and later ones continue: 5, 6, 7. DrawingML
  // allows 1 to 32767, so 0 and 40000 both fall back to 1; the plain paragraph between them closes
  // the first list, otherwise the second item would simply be number 2. A level above 0 makes a
  // list item even without bullet information, unless buNone says otherwise.
  struct Case {
    const char* what;
    std::string paragraphs;
    std::string expect;
  } cases[] = {
      {"levels 0 1 0", bu("a", 0) + bu("b", 1) + bu("c", 0),
       "  <list list>\n    list_item a\n      <list list>\n        list_item b\n    list_item c\n"},
      {"first at level 2, then 0: one list", bu("a", 2) + bu("b", 0),
       "  <list list>\n    list_item a\n    list_item b\n"},
      {"arabic from 5", num("a", "arabicPeriod", "5") + num("b", "arabicPeriod") + num("c", "arabicPeriod"),
       "  <list list>\n    list_item [5.] a\n    list_item [6.] b\n    list_item [7.] c\n"},
      {"start 0 and 40000 give 1", num("a", "arabicPeriod", "0") + para("x") + num("b", "arabicPeriod", "40000"),
       "  <list list>\n    list_item [1.] a\n  paragraph x\n  <list list>\n    list_item [1.] b\n"},
      {"roman with paren", num("a", "romanLcParenR") + num("b", "romanLcParenR"),
       "  <list list>\n    list_item [i)] a\n    list_item [ii)] b\n"},
      {"letters in both parens", num("a", "alphaLcParenBoth") + num("b", "alphaLcParenBoth"),
       "  <list list>\n    list_item [(a)] a\n    list_item [(b)] b\n"},
      {"upper roman period", num("a", "romanUcPeriod", "4"), "  <list list>\n    list_item [IV.] a\n"},
      {"arabic in both parens has no scheme", num("a", "arabicParenBoth") + num("b", "arabicParenBoth"),
       "  <list list>\n    list_item [1.] a\n    list_item [2.] b\n"},
      {"plain paragraph closes the list", bu("a", 0) + para("x") + bu("b", 0),
       "  <list list>\n    list_item a\n  paragraph x\n  <list list>\n    list_item b\n"},
      {"level 1 without bullet information", para("deep", "", " lvl=\"1\"") + para("flat"),
       "  <list list>\n    list_item deep\n  paragraph flat\n"},
      {"buNone wins over level", para("n", "<a:buNone/>", " lvl=\"2\""), "  paragraph n\n"},
      {"empty paragraph among text", para("a") + para("") + para("b"), "  paragraph a\n  paragraph \n  paragraph b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(slide_outline(shape(c.paragraphs)), kHead + c.expect) << c.what;
}

// The flat form has no nested groups: the three items are siblings and the depth is only in level.
// The first item decides the kind of the list, so "c" is numbered 2 although it has a bullet
// character, and the nested "b" between them does not use up a number.
TEST(PptxLists, FlatListItemsCarryNumbersAndDepth) {
  Deck deck;
  deck.slides = {Slide{shape(para("a", "<a:buAutoNum type=\"arabicPeriod\"/>") +
                             para("b", "<a:buChar char=\"-\"/>", " lvl=\"1\"") + para("c", "<a:buChar char=\"-\"/>"))}};
  auto d = ptx::convert(deck);
  const auto* g = d.nodes[1].get<node::Group>();
  ASSERT_TRUE(g) << d.name;
  ASSERT_EQ(g->children.size(), 3u);
  // opens is true for the first item alone; going one level deeper does not count as starting a
  // new list.
  struct Want {
    std::string text;
    bool enumerated;
    uint64_t number;
    bool opens;
    uint8_t level;
  } want[] = {{"a", true, 1, true, 0}, {"b", false, 0, false, 1}, {"c", true, 2, false, 0}};
  for (size_t k = 0; k < 3; ++k) {
    const auto* li = g->children[k].get<node::ListItem>();
    ASSERT_TRUE(li) << k;
    EXPECT_EQ(li->text, want[k].text);
    EXPECT_EQ(li->enumerated, want[k].enumerated) << k;
    EXPECT_EQ(li->number, want[k].number) << k;
    EXPECT_EQ(li->starts_new_list, want[k].opens) << k;
    EXPECT_EQ(li->level, want[k].level) << k;
  }
}

// Bullet information is looked up from the nearest source outward: the paragraph, the list style
// of its text body, the layout placeholder with the same idx, then the master style. The master is
// reached only through a matching layout placeholder, so idx 5 stays a plain paragraph.
TEST(PptxLists, InheritedFromListStyleLayoutAndMaster) {
  Deck deck;
  deck.layout_shapes =
      shape(para(""), "<p:ph type=\"body\" idx=\"1\"/>", "", "", "<a:lvl1pPr><a:buNone/></a:lvl1pPr>") +
      shape(para(""), "<p:ph type=\"body\" idx=\"2\"/>");
  // The title and other styles say buNone while the body style has bullets, so a bullet in the
  // output proves that the body style was chosen. The attribute lvl counts from 0 and the style
  // names from 1, so lvl="1" reads lvl2pPr and gives "A.".
  deck.master_styles =
      "<p:titleStyle><a:lvl1pPr><a:buNone/></a:lvl1pPr></p:titleStyle>"
      "<p:bodyStyle><a:lvl1pPr><a:buChar char=\"x\"/></a:lvl1pPr><a:lvl2pPr><a:buAutoNum type=\"alphaUcPeriod\"/>"
      "</a:lvl2pPr></p:bodyStyle><p:otherStyle><a:lvl1pPr><a:buNone/></a:lvl1pPr></p:otherStyle>";
  struct Case {
    const char* what;
    std::string shape;
    std::string expect;
  } cases[] = {
      {"layout placeholder says no bullet", shape(para("a"), "<p:ph type=\"body\" idx=\"1\"/>"), "  paragraph a\n"},
      {"master body style bullets", shape(para("a"), "<p:ph type=\"body\" idx=\"2\"/>"),
       "  <list list>\n    list_item a\n"},
      {"master body level 2 numbers", shape(para("a", "", " lvl=\"1\""), "<p:ph idx=\"2\"/>"),
       "  <list list>\n    list_item [A.] a\n"},
      {"text body list style first",
       shape(para("a"), "<p:ph type=\"body\" idx=\"2\"/>", "", "", "<a:lvl1pPr><a:buNone/></a:lvl1pPr>"),
       "  paragraph a\n"},
      {"own properties first", shape(para("a", "<a:buNone/>"), "<p:ph type=\"body\" idx=\"2\"/>"), "  paragraph a\n"},
      {"no layout placeholder of that key", shape(para("a"), "<p:ph type=\"body\" idx=\"5\"/>"), "  paragraph a\n"},
      {"not a placeholder", shape(para("a")), "  paragraph a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(slide_outline(c.shape, deck), kHead + c.expect) << c.what;
}

TEST(PptxLevelStyles, ChildrenAndDescendants) {
  auto d =
      parse("<a:lstStyle><a:lvl1pPr><a:buNone/></a:lvl1pPr><a:x><a:lvl3pPr><a:buChar/></a:lvl3pPr></a:x></a:lstStyle>");
  uint32_t lst = element_named(d, "lstStyle");
  // Slot n holds lvl(n+1)pPr. With false only direct children count, so the lvl3pPr nested in
  // another element is missed; with true it is found in slot 2.
  auto children = pptx::read_level_styles(d, lst, false);
  ASSERT_TRUE(children[0]);
  EXPECT_EQ(children[0]->kind, pptx::BulletKind::NoBullet);
  EXPECT_FALSE(children[2]);
  auto deep = pptx::read_level_styles(d, lst, true);
  ASSERT_TRUE(deep[2]);
  EXPECT_EQ(deep[2]->kind, pptx::BulletKind::Bullet);
  EXPECT_FALSE(deep[1]);

  // The key is an unsigned 32-bit number. 4294967295 is the largest that fits, and one more gives
  // 0 instead of wrapping. A minus sign, a leading space and an empty value give 0 as well, but a
  // plus sign is accepted.
  struct Key {
    std::string idx;
    uint32_t key;
  } keys[] = {{"4294967295", 4294967295u}, {"4294967296", 0}, {"-1", 0}, {" 7", 0}, {"+7", 7}, {"", 0}};
  for (const auto& k : keys) {
    auto e = parse("<p:ph idx=\"" + k.idx + "\"/>");
    EXPECT_EQ(pptx::placeholder_key(e, element_named(e, "ph")), k.key) << k.idx;
  }
}

namespace {

// tbl_pr is placed before the rows, where DrawingML expects the table properties.
std::string table_frame(const std::string& tbl_inner, const std::string& tbl_pr = {}) {
  return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"4\" name=\"t\"/><p:cNvGraphicFramePr/><p:nvPr/>"
         "</p:nvGraphicFramePr><p:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"100\" cy=\"100\"/></p:xfrm><a:graphic>"
         "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\"><a:tbl>" +
         tbl_pr + tbl_inner + "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
}

// An empty text writes a paragraph without runs, so the cell still has a text body.
std::string tc(const std::string& text, const std::string& attrs = {}) {
  return "<a:tc" + attrs + "><a:txBody><a:bodyPr/>" + (text.empty() ? "<a:p/>" : para(text)) + "</a:txBody></a:tc>";
}

std::string tr(const std::string& cells) { return "<a:tr h=\"10\">" + cells + "</a:tr>"; }

// Both pointers refer into the document they were taken from, which must stay alive while they are
// used. Null means that the form has no table.
struct TableView {
  const TableRecord* flat = nullptr;
  const item::Table* tree = nullptr;
};

// The flat table is looked for only in nodes[1], the group that follows the first slide's page
// node. If there are several tables the last one is returned, so a test should use one table on
// one slide.
TableView tables_of(const VellithDocument& d) {
  TableView v;
  if (d.tree)
    for (const auto& n : d.tree->nodes)
      if (const auto* t = std::get_if<item::Table>(&n.item)) v.tree = t;
  if (d.nodes.size() > 1)
    if (const auto* g = d.nodes[1].get<node::Group>())
      for (const auto& c : g->children)
        if (const auto* p = c.get<node::PagePlaced>())
          if (const auto* t = p->inner->get<node::Table>()) v.flat = &t->table;
  return v;
}

}  // namespace

// The grid and the cell records describe a merge differently. The grid repeats "A" in both columns
// it covers, with continues_left marking the second. The records leave the hMerge cell out, so
// there are 2 + 3 = 5 of them and "e" is the last.
TEST(PptxTables, GridMergesAndRecords) {
  Deck deck;
  deck.slides = {Slide{table_frame(tr(tc("A", " gridSpan=\"2\"") + tc("", " hMerge=\"1\"") + tc("B")) +
                                       tr(tc("c") + tc("d") + tc("e", " rowSpan=\"3\"")),
                                   "<a:tblPr firstRow=\"1\"/>")}};
  auto d = ptx::convert(deck);
  auto v = tables_of(d);
  ASSERT_TRUE(v.flat && v.tree) << d.name;
  EXPECT_EQ(v.flat->rows, (std::vector<std::vector<std::string>>{{"A", "A", "B"}, {"c", "d", "e"}}));
  ASSERT_TRUE(v.flat->spans);
  // firstRow="1" in the table properties flags row 0, which also makes its cells column headers.
  EXPECT_EQ(v.flat->spans->row_flags, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(v.flat->spans->continues_left[0], (std::vector<uint8_t>{0, 1, 0}));
  ASSERT_TRUE(v.tree->table.explicit_cells);
  const auto& cells = *v.tree->table.explicit_cells;
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[0].col_span, 2u);
  EXPECT_TRUE(cells[0].column_header);
  EXPECT_EQ(cells[4].text, "e");
  EXPECT_EQ(cells[4].row_span, 1u);  // capped by the rows left
  EXPECT_FALSE(cells[4].column_header);
}

// The grid and the records read gridSpan by different rules, and the cases pin both. " 2 " counts
// as 1 in the grid but 2 in the record, and "+2" the other way round. A span of 0 leaves "X" out
// of the grid while its record says 1. A span of 5000 stops at the three columns of the row.
TEST(PptxTables, SpanValues) {
  struct Case {
    const char* what;
    std::string attrs;
    std::vector<std::string> first_row;  // grid row 0 of a 1 x 3 table whose first cell has attrs
    uint64_t record_col_span;
  } cases[] = {
      {"gridSpan with spaces: grid 1, record 2", " gridSpan=\" 2 \"", {"X", "", ""}, 2},
      {"gridSpan 0 writes nowhere", " gridSpan=\"0\"", {"", "", ""}, 1},
      {"gridSpan past the row", " gridSpan=\"5000\"", {"X", "X", "X"}, 3},
      {"plus sign: grid 2, record 1", " gridSpan=\"+2\"", {"X", "X", ""}, 1},
  };
  for (const auto& c : cases) {
    Deck deck;
    deck.slides = {Slide{table_frame(tr(tc("X", c.attrs) + tc("", " hMerge=\"1\"") + tc("", " hMerge=\"1\"")))}};
    auto d = ptx::convert(deck);
    auto v = tables_of(d);
    ASSERT_TRUE(v.flat) << c.what << d.name;
    EXPECT_EQ(v.flat->rows[0], c.first_row) << c.what;
    ASSERT_TRUE(v.tree && v.tree->table.explicit_cells) << c.what;
    EXPECT_EQ((*v.tree->table.explicit_cells)[0].col_span, c.record_col_span) << c.what;
  }
}

TEST(PptxTables, EmptyAndRaggedTables) {
  // A table with no text at all keeps its flat node but gets no item in the tree.
  Deck empty;
  empty.slides = {Slide{table_frame(tr(tc("") + tc("")))}};
  auto d = ptx::convert(empty);
  auto v = tables_of(d);
  EXPECT_TRUE(v.flat) << d.name;
  EXPECT_FALSE(v.tree);

  // The widest row sets the width, so the one-cell row is filled up with empty strings to three
  // columns.
  Deck ragged;
  ragged.slides = {Slide{table_frame(tr(tc("a")) + tr(tc("b") + tc("c") + tc("d")))}};
  auto r = ptx::convert(ragged);
  auto rv = tables_of(r);
  ASSERT_TRUE(rv.flat) << r.name;
  EXPECT_EQ(rv.flat->rows, (std::vector<std::vector<std::string>>{{"a", "", ""}, {"b", "c", "d"}}));
}

TEST(PptxShapes, ClickHyperlinks) {
  // action is pasted after the r:id attribute and needs its own leading space.
  auto linked = [](const std::string& action, const std::string& rid) {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"><a:hlinkClick r:id=\"" + rid + "\"" + action +
           "/></p:cNvPr><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>" + para("Go") +
           "</p:txBody></p:sp>";
  };
  // An action turns the link off even when its target is a web address, as rH1 shows in three
  // cases. File addresses, drive paths and ids without a relationship also leave bare text.
  struct Case {
    const char* what;
    std::string shape;
    std::optional<std::string> link;
  } cases[] = {
      {"web link", linked("", "rH1"), "https://example.org/"},
      {"slide jump", linked(" action=\"ppaction://hlinksldjump\"", "rH1"), std::nullopt},
      {"link to file stays text", linked(" action=\"ppaction://hlinkfile\"", "rH1"), std::nullopt},
      {"file target stays text", linked("", "rH2"), std::nullopt},
      {"drive letter stays text", linked("", "rH3"), std::nullopt},
      {"unknown id", linked("", "rNone"), std::nullopt},
  };
  for (const auto& c : cases) {
    Deck deck;
    Slide s{c.shape};
    s.rels = {{"rH1", "hyperlink", "https://example.org/", true},
              {"rH2", "hyperlink", "file:///etc/passwd", true},
              {"rH3", "hyperlink", "C:\\secret.txt", true}};
    deck.slides = {s};
    auto d = ptx::convert(deck);
    ASSERT_TRUE(d.tree && d.tree->nodes.size() >= 2) << c.what << d.name;
    // Node 0 is the slide's chapter, so the shape's paragraph is node 1.
    const auto* t = std::get_if<item::Text>(&d.tree->nodes[1].item);
    ASSERT_TRUE(t) << c.what;
    EXPECT_EQ(t->hyperlink, c.link) << c.what;
    const auto* g = d.nodes[1].get<node::Group>();
    // The flat form has the link inside the text, in Markdown notation, where the tree keeps it in
    // a separate field.
    const auto* para_node = g->children[0].get<node::PagePlaced>()->inner->get<node::Paragraph>();
    ASSERT_TRUE(para_node);
    EXPECT_EQ(para_node->text, c.link ? "[Go](" + *c.link + ")" : "Go") << c.what;
  }
}

namespace {

// A 2 x 3 PNG with a pHYs chunk stating `ppm` pixels per metre (none when 0).
std::string tiny_png(uint32_t ppm) {
  // PNG stores its integers with the most significant byte first.
  auto be32 = [](uint32_t v) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) s[static_cast<size_t>(k)] = static_cast<char>(v >> (24 - 8 * k));
    return s;
  };
  // The length counts the data alone, while the checksum covers the type and the data.
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(ptest::crc32_of(type + data));
  };
  // Width 2, height 3, then five single-byte fields beginning with a bit depth of 8. The explicit
  // length is needed because the literal contains zero bytes.
  std::string ihdr = be32(2) + be32(3) + std::string("\x08\x00\x00\x00\x00", 5);
  std::string raw;
  // Each row is one filter byte and two one-byte pixels, which makes 9 bytes for the image.
  for (int y = 0; y < 3; ++y) raw += std::string(3, '\0');
  // A zlib stream around a stored deflate block.
  std::string z = "\x78\x01";
  z += '\x01';
  // A stored block gives its length with the low byte first and then the complement: for 9 bytes
  // that is 09 00 F6 FF.
  z += static_cast<char>(raw.size() & 0xFF);
  z += static_cast<char>(raw.size() >> 8);
  z += static_cast<char>(~raw.size() & 0xFF);
  z += static_cast<char>((~raw.size() >> 8) & 0xFF);
  z += raw;
  // The Adler-32 checksum that ends a zlib stream, taken over the uncompressed bytes. For nine
  // zeros a stays 1 and b reaches 9.
  uint32_t a = 1, b = 0;
  for (char ch : raw) {
    a = (a + static_cast<unsigned char>(ch)) % 65521;
    b = (b + a) % 65521;
  }
  z += be32((b << 16) | a);
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
  // The final byte 1 sets the unit to the metre. The chunk has to come before IDAT.
  if (ppm) png += chunk("pHYs", be32(ppm) + be32(ppm) + std::string("\x01", 1));
  return png + chunk("IDAT", z) + chunk("IEND", "");
}

// media goes inside nvPr, which is where a video reference turns the picture into a clip.
std::string pic(const std::string& rid, const std::string& descr, const std::string& media = {}) {
  return "<p:pic><p:nvPicPr><p:cNvPr id=\"5\" name=\"p\" descr=\"" + descr + "\"/><p:cNvPicPr/><p:nvPr>" + media +
         "</p:nvPr></p:nvPicPr><p:blipFill><a:blip r:embed=\"" + rid + "\"/></p:blipFill><p:spPr>" +
         ptx::xfrm(0, 0, 914400, 914400) + "</p:spPr></p:pic>";
}

}  // namespace

TEST(PptxPictures, ImagesResolutionAndClips) {
  // Pixels per metre times 0.0254 gives dots per inch: 11811 becomes 299.9994 and rounds to 300.
  // Without the chunk the value is 72, and 200000, which would be 5080, is rejected in favour of
  // 72 as well.
  struct Case {
    const char* what;
    uint32_t ppm;
    uint32_t dpi;
  } cases[] = {{"300 dpi", 11811, 300}, {"no resolution", 0, 72}, {"absurd resolution", 200000, 72}};
  for (const auto& c : cases) {
    Deck deck;
    Slide s{pic("rI", "A chart of things")};
    s.rels = {{"rI", "image", "../media/image1.png"}};
    deck.slides = {s};
    deck.members = {{"ppt/media/image1.png", tiny_png(c.ppm)}};
    auto d = ptx::convert(deck);
    ASSERT_TRUE(d.tree && d.tree->nodes.size() == 2) << c.what << d.name << ptx::outline(d);
    const auto* p = std::get_if<item::Picture>(&d.tree->nodes[1].item);
    ASSERT_TRUE(p && p->image) << c.what;
    EXPECT_EQ(p->image->width, 2u);
    EXPECT_EQ(p->image->height, 3u);
    EXPECT_EQ(p->dpi, c.dpi) << c.what;
    ASSERT_TRUE(p->description);
    EXPECT_EQ(p->description->text, "A chart of things");
    ASSERT_TRUE(d.tree->nodes[1].provenance);
    EXPECT_EQ(d.tree->nodes[1].provenance->bbox.r, 914400);
  }

  Deck clip;
  // With a video reference the picture becomes a track and its image is kept as the still. No
  // movie is in the package, so the type video/mp4 has to come from the name in the relationship.
  Slide s{pic("rI", "", "<a:videoFile r:link=\"rV\"/>")};
  s.rels = {{"rI", "image", "../media/image1.png"}, {"rV", "video", "movie.mp4", true}};
  clip.slides = {s};
  clip.members = {{"ppt/media/image1.png", tiny_png(0)}};
  auto d = ptx::convert(clip);
  ASSERT_TRUE(d.tree && d.tree->nodes.size() == 2) << d.name;
  const auto* t = std::get_if<item::Track>(&d.tree->nodes[1].item);
  ASSERT_TRUE(t) << ptx::outline(d);
  ASSERT_TRUE(t->video);
  EXPECT_EQ(t->video->mimetype, "video/mp4");
  EXPECT_TRUE(t->image);
}

TEST(PptxPictures, UndecodableMetafileKeepsItsPlaceAndText) {
  Deck deck;
  Slide s{pic("rI", "Logo")};
  s.rels = {{"rI", "image", "../media/image1.emf"}};
  deck.slides = {s};
  // Only the signature at offset 40 is filled in, enough to look like an enhanced metafile but
  // with nothing to draw. The picture item must survive without an image, so that its description
  // is not lost.
  std::string emf(60, '\0');
  emf.replace(40, 4, " EMF");
  deck.members = {{"ppt/media/image1.emf", emf}};
  auto d = ptx::convert(deck);
  ASSERT_TRUE(d.tree && d.tree->nodes.size() == 2) << d.name;
  const auto* p = std::get_if<item::Picture>(&d.tree->nodes[1].item);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->image);
  ASSERT_TRUE(p->description);
  EXPECT_EQ(p->description->text, "Logo");
}

TEST(PptxCharts, ChartPartsAndMissingParts) {
  const std::string frame_c =
      "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"6\" name=\"c\"/><p:cNvGraphicFramePr/><p:nvPr/>"
      "</p:nvGraphicFramePr><p:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"10\" cy=\"10\"/></p:xfrm><a:graphic>"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart "
      "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"rC1\"/></a:graphicData></a:graphic>"
      "</p:graphicFrame>";
  const std::string frame_cx =
      "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"7\" name=\"x\"/><p:cNvGraphicFramePr/><p:nvPr/>"
      "</p:nvGraphicFramePr><p:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"10\" cy=\"10\"/></p:xfrm><a:graphic>"
      "<a:graphicData uri=\"http://schemas.microsoft.com/office/drawing/2014/chartex\"><cx:chart "
      "xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\" r:id=\"rX1\"/></a:graphicData>"
      "</a:graphic></p:graphicFrame>";
  // One series named 2024 with the values 1 and 2 for the categories A and B, under the title
  // "Sales".
  const std::string chart_part =
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title><c:tx><c:rich><a:p><a:r>"
      "<a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:ser><c:idx val=\"0\"/><c:order "
      "val=\"0\"/><c:tx><c:strRef>"
      "<c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>2024</c:v></c:pt></c:strCache></c:strRef></c:tx><c:cat>"
      "<c:strRef><c:strCache><c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>A</c:v></c:pt><c:pt idx=\"1\"><c:v>B</c:v>"
      "</c:pt></c:strCache></c:strRef></c:cat><c:val><c:numRef><c:numCache><c:ptCount val=\"2\"/><c:pt idx=\"0\">"
      "<c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser></c:barChart>"
      "</c:plotArea></c:chart></c:chartSpace>";

  Deck deck;
  Slide s{frame_c + frame_cx};
  s.rels = {{"rC1", "chart", "../charts/chart1.xml"}, {"rX1", "chartEx", "../charts/chartEx1.xml"}};
  // The type ends in "/chartEx" after the Office 2014 relationships namespace as well.
  deck.slides = {s};
  // Only the first chart's part is supplied; the chartEx target is left out so that its warning
  // can be checked.
  deck.members = {{"ppt/charts/chart1.xml", chart_part}};
  testing::internal::CaptureStderr();
  auto d = ptx::convert(deck);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vellith: Could not read an Office 2016 chart: ppt/charts/chartEx1.xml"), std::string::npos)
      << err;
  EXPECT_EQ(ptx::outline(d), kHead + "  caption Sales\n  picture\n  picture\n");
  ASSERT_TRUE(d.tree);
  // The order is chapter, caption, bar chart, other chart. The title comes before its picture as a
  // separate item, and the picture refers to it through captions.
  const auto* bar = std::get_if<item::Picture>(&d.tree->nodes[2].item);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->class_name, "bar_chart");
  ASSERT_TRUE(bar->chart);
  // One row with the series name and one for each of the two categories.
  EXPECT_EQ(bar->chart->rows.size(), 3u);
  EXPECT_EQ(bar->captions.size(), 1u);
  // An unreadable chartEx still keeps its place as a picture, unlike the missing DrawingML chart
  // below.
  const auto* other = std::get_if<item::Picture>(&d.tree->nodes[3].item);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->class_name, "other_chart");

  // A DrawingML chart whose part is missing yields nothing and says nothing.
  Deck missing;
  Slide m{frame_c};
  m.rels = {{"rC1", "chart", "../charts/none.xml"}};
  missing.slides = {m};
  // Reading the captured text ended the first capture, so this conversion needs its own.
  testing::internal::CaptureStderr();
  auto md = ptx::convert(missing);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ptx::outline(md), kHead);
}
