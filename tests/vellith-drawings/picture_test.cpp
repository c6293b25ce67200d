// The drawings of one block as one SVG picture (boxes from extents, layout by frames, group
// transforms) and connector diagrams as mermaid flowcharts.
#include <gtest/gtest.h>

#include "vellith/backend/drawingml/drawingml.h"

using namespace vellith;
using namespace vellith::drawingml;

namespace {

// All prefixes are bound once on the paragraph that render() builds, so the fragments below do not
// parse on their own. The pic prefix is not among them and must be declared where it is used.
constexpr const char* kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\"";

// A number as the tests write it into attributes.
std::string fmt_num(double v) {
  // The fixed form has six decimals and no exponent, so even -9.2e18 is written out in digits.
  std::string s = std::to_string(v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point stops the loop above, which keeps the zeros of the whole part: 100.000000 becomes
  // 100. and then 100, not 1.
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// A filled rectangle with position and size in EMU, where 9525 EMU are one pixel. Inside a group
// the numbers belong to the group's child space.
std::string rect_shape(double x, double y, double cx, double cy) {
  return "<wps:wsp><wps:spPr><a:xfrm><a:off x=\"" + fmt_num(x) + "\" y=\"" + fmt_num(y) + "\"/><a:ext cx=\"" +
         fmt_num(cx) + "\" cy=\"" + fmt_num(cy) +
         "\"/></a:xfrm><a:prstGeom prst=\"rect\"/><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></wps:spPr>"
         "</wps:wsp>";
}

// The parts of one drawing that the cases vary. By default it is an inline drawing of 914400 EMU,
// or 96 pixels, on each side.
struct Anchor {
  // Used as the element name itself, so it must be inline or anchor.
  std::string kind = "inline";
  // Kept as raw attribute text so that a case can give negative, padded or unreadable sizes.
  std::string extent = "cx=\"914400\" cy=\"914400\"";
  std::string extra;    // effectExtent, positions
  std::string content;  // inside graphicData
};

std::string drawing(const Anchor& a) {
  return "<w:drawing><wp:" + a.kind + "><wp:extent " + a.extent + "/>" + a.extra + "<a:graphic><a:graphicData>" +
         a.content + "</a:graphicData></a:graphic></wp:" + a.kind + "></w:drawing>";
}

// Gives an offset in EMU for both axes. The relativeFrom names matter as much as the offsets,
// since drawings keep their relative places only when their frames agree.
std::string position(const std::string& h_from, double x, const std::string& v_from, double y) {
  return "<wp:positionH relativeFrom=\"" + h_from + "\"><wp:posOffset>" + fmt_num(x) +
         "</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"" + v_from + "\"><wp:posOffset>" + fmt_num(y) +
         "</wp:posOffset></wp:positionV>";
}

// The anchors list holds only drawings whose anchor could be read, so it can be shorter than the
// input and its indexes need not match.
struct Rendered {
  std::optional<DrawingPicture> picture;
  std::vector<DrawingAnchor> anchors;
};

// Puts each drawing in a run of its own within one paragraph, then takes the same route as a
// caller would: parse, collect the drawing nodes, read their anchors and render them together as
// one picture.
Rendered render(const std::vector<Anchor>& anchors) {
  std::string xml = std::string("<w:p ") + kNs + ">";
  for (const auto& a : anchors) xml += "<w:r>" + drawing(a) + "</w:r>";
  xml += "</w:p>";
  auto d = detail::parse_xml_document(xml);
  EXPECT_TRUE(d) << xml;
  if (!d) return {};
  std::vector<uint32_t> drawings;
  // Nodes are visited by rising index, and the renderer receives the drawings in that order. Text
  // nodes are ruled out by kind before the name is compared.
  for (uint32_t i = 0; i < d->nodes.size(); ++i)
    if (d->nodes[i].kind == detail::XmlNodeKind::element && d->nodes[i].local == "drawing") drawings.push_back(i);
  Rendered r;
  for (uint32_t e : drawings)
    if (auto a = read_drawing_anchor(*d, e)) r.anchors.push_back(*a);
  // A default theme, built once and shared by all calls; the shapes here use plain RGB colours and
  // need nothing from it.
  static const DrawingTheme theme;
  r.picture = render_drawing_svg(*d, drawings, theme);
  return r;
}

}  // namespace

// A drawing with one side of zero is still shown. Its width comes from the effect extents, 6350 +
// 6350 = 12700, or else is one pixel, 9525. The inset is the room to the left of the content: 6350
// in the first case and half a pixel, 4762.5, in the second.
TEST(DrawingPicture, ExtentsAndInsets) {
  struct Case {
    const char* what;
    std::string extent, extra;
    // When false, both the anchor and the picture must be missing, and the two numbers after it
    // are not looked at.
    bool drawn;
    double width, inset_x;
  } cases[] = {
      {"plain extent", "cx=\"914400\" cy=\"914400\"", "", true, 914400, 0},
      {"zero width with effect extents", "cx=\"0\" cy=\"914400\"",
       "<wp:effectExtent l=\"6350\" t=\"0\" r=\"6350\" b=\"0\"/>", true, 12700, 6350},
      {"zero width without effect extents", "cx=\"0\" cy=\"914400\"", "", true, 9525, 4762.5},
      {"negative effect extents count as 0", "cx=\"0\" cy=\"914400\"", "<wp:effectExtent l=\"-5\" r=\"-5\"/>", true,
       9525, 4762.5},
      {"both zero", "cx=\"0\" cy=\"0\"", "", false, 0, 0},
      {"negative", "cx=\"-1\" cy=\"-1\"", "", false, 0, 0},
      {"unreadable", "cx=\"wide\" cy=\"1\"", "", false, 0, 0},
      {"spaces trimmed", "cx=\" 914400 \" cy=\"914400\"", "", true, 914400, 0},
  };
  for (const auto& c : cases) {
    Anchor a;
    a.extent = c.extent;
    a.extra = c.extra;
    a.content = rect_shape(0, 0, 9525, 9525);
    auto r = render({a});
    // This must stop the test on a mismatch, because the first anchor is accessed by index further
    // down.
    ASSERT_EQ(r.anchors.size(), c.drawn ? 1u : 0u) << c.what;
    if (!c.drawn) {
      EXPECT_FALSE(r.picture) << c.what;
      continue;
    }
    EXPECT_DOUBLE_EQ(r.anchors[0].width, c.width) << c.what;
    EXPECT_DOUBLE_EQ(r.anchors[0].inset_x, c.inset_x) << c.what;
  }
}

// One inch is 914400 EMU, which gives 96 pixels at 96 dpi. The size pair is therefore in inches,
// while width_px and the viewBox are in pixels.
TEST(DrawingPicture, DocumentFrameAndSizes) {
  Anchor a;
  a.content = rect_shape(0, 0, 914400, 914400);
  auto r = render({a});
  ASSERT_TRUE(r.picture);
  const auto& p = *r.picture;
  EXPECT_TRUE(p.data.starts_with(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"96\" height=\"96\" viewBox=\"0 0 96 96\">\n  <g>\n"))
      << p.data;
  EXPECT_TRUE(p.data.ends_with("  </g>\n</svg>\n"));
  EXPECT_EQ(p.mimetype, "image/svg+xml");
  EXPECT_FLOAT_EQ(p.size.first, 1.0f);
  EXPECT_FLOAT_EQ(p.size.second, 1.0f);
  EXPECT_EQ(p.width_px, 96u);
  EXPECT_EQ(p.dpi, 96u);
  ASSERT_EQ(p.shapes.size(), 1u);

  // 100 EMU are 100 / 9525 = 0.0105 pixels. The SVG keeps 0.01, but the whole-pixel width is
  // raised to 1 so that it does not become 0.
  Anchor tiny = a;
  tiny.extent = "cx=\"100\" cy=\"100\"";
  auto t = render({tiny});
  ASSERT_TRUE(t.picture);
  EXPECT_NE(t.picture->data.find("width=\"0.01\""), std::string::npos);
  EXPECT_EQ(t.picture->width_px, 1u);

  // The anchor has a valid size, yet with no shape to draw there is no picture, not an empty SVG.
  Anchor picture_only = a;
  picture_only.content = "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"/>";
  EXPECT_FALSE(render({picture_only}).picture);
}

// Layout depends on whether the frames match. With equal frames the offsets hold: the second box
// starts at 50 pixels and is 20 wide, giving 70. With different frames the boxes are stacked: the
// widest, 20, by 10 + 20 = 30. In the column case the boxes lie at (10, 20), (20, 10) and (0, 0),
// together 30 by 30.
TEST(DrawingPicture, LayoutOfSeveralDrawings) {
  auto anchored = [](const std::string& extent, const std::string& extra) {
    Anchor a;
    a.kind = "anchor";
    a.extent = extent;
    a.extra = extra;
    a.content = rect_shape(0, 0, 9525, 9525);
    return a;
  };
  struct Case {
    const char* what;
    std::vector<Anchor> anchors;
    // The expected size of the whole picture. An aligned drawing counts as unpositioned, so two
    // boxes of 10 by 10 stack to 10 by 20.
    double w, h;  // pixels
  } cases[] = {
      {"one drawing: its own box whatever its position",
       {anchored("cx=\"952500\" cy=\"952500\"", position("page", 5000000, "page", 5000000))},
       100,
       100},
      {"same frames keep their offsets",
       {anchored("cx=\"95250\" cy=\"95250\"", position("column", 0, "paragraph", 0)),
        anchored("cx=\"190500\" cy=\"95250\"", position("column", 476250, "paragraph", 0))},
       70,
       10},
      {"different frames stack",
       {anchored("cx=\"95250\" cy=\"95250\"", position("column", 0, "paragraph", 0)),
        anchored("cx=\"190500\" cy=\"190500\"", position("page", 476250, "page", 0))},
       20,
       30},
      {"column flow: positioned keep offsets, the unpositioned one goes to (0, 0), all shifted",
       {anchored("cx=\"95250\" cy=\"95250\"", position("column", 95250, "paragraph", 190500)),
        anchored("cx=\"95250\" cy=\"95250\"", position("column", 190500, "paragraph", 95250)),
        anchored("cx=\"95250\" cy=\"95250\"", "")},
       30,
       30},
      {"an alignment is no position",
       {anchored("cx=\"95250\" cy=\"95250\"",
                 "<wp:positionH relativeFrom=\"column\"><wp:align>center</wp:align></wp:positionH><wp:positionV "
                 "relativeFrom=\"paragraph\"><wp:posOffset>0</wp:posOffset></wp:positionV>"),
        anchored("cx=\"95250\" cy=\"95250\"", "")},
       10,
       20},
  };
  for (const auto& c : cases) {
    auto r = render(c.anchors);
    ASSERT_TRUE(r.picture) << c.what;
    // The numbers go through the renderer's own formatter, and the closing quote is part of the
    // search, so a height of 30 does not match 300.
    EXPECT_NE(r.picture->data.find("viewBox=\"0 0 " + format_svg_number(c.w) + " " + format_svg_number(c.h) + "\""),
              std::string::npos)
        << c.what << "\n"
        << r.picture->data.substr(0, 120);
  }
}

// A child's position is taken relative to chOff and then scaled by ext / chExt, and the factors of
// nested groups multiply. A wrong order of these steps would move the first child away from x = 0.
TEST(DrawingPicture, GroupTransformsScaleAndNest) {
  // A group of 100 x 100 pixels whose child space is twice as large: children are halved.
  const std::string group =
      "<wpg:wgp><wpg:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"952500\" cy=\"952500\"/><a:chOff "
      "x=\"190500\" y=\"0\"/><a:chExt cx=\"1905000\" cy=\"1905000\"/></a:xfrm></wpg:grpSpPr>" +
      rect_shape(190500, 0, 1905000, 952500) +
      "<wpg:grpSp><wpg:grpSpPr><a:xfrm><a:off x=\"190500\" y=\"952500\"/><a:ext cx=\"952500\" cy=\"952500\"/><a:chOff "
      "x=\"0\" y=\"0\"/><a:chExt cx=\"1905000\" cy=\"0\"/></a:xfrm></wpg:grpSpPr>" +
      rect_shape(0, 0, 952500, 952500) + "</wpg:grpSp></wpg:wgp>";
  Anchor a;
  a.extent = "cx=\"952500\" cy=\"952500\"";
  a.content = group;
  auto r = render({a});
  ASSERT_TRUE(r.picture);
  // Groups add no records of their own; only the two rectangles inside them count.
  EXPECT_EQ(r.picture->shapes.size(), 2u);
  // First child: (190500 - 190500) * 0.5 = 0, width 1905000 * 0.5 = 100 px, height 50 px.
  EXPECT_NE(r.picture->data.find("d=\"M0 0 L100 0 L100 50 L0 50 Z\""), std::string::npos) << r.picture->data;
  // Nested: x scale 0.5 * 0.5, y keeps its parent's 0.5 (chExt cy 0): at (0, 50) px, size 25 x 50.
  EXPECT_NE(r.picture->data.find("d=\"M0 50 L25 50 L25 100 L0 100 Z\""), std::string::npos) << r.picture->data;
}

// Two identical drawings with offsets near the ends of the 64-bit range go through the
// shared-frame layout, where sums and differences of extreme values could otherwise spoil the
// output.
TEST(DrawingPicture, HugeExtentsStayBounded) {
  Anchor a;
  a.kind = "anchor";
  a.extent = "cx=\"9223372036854775807\" cy=\"9223372036854775807\"";
  a.extra = position("page", -9.2e18, "page", 9.2e18);
  a.content = rect_shape(-9.2e18, 9.2e18, 9.2e18, 9.2e18);
  auto r = render({a, a});
  ASSERT_TRUE(r.picture);
  for (const char* bad : {"nan", "inf"}) EXPECT_EQ(r.picture->data.find(bad), std::string::npos) << bad;
  // The pixel count stops at the largest 32-bit value and does not wrap. The SVG attribute has its
  // own limit of 1e12, well below the 9.7e14 pixels that the extent stands for.
  EXPECT_EQ(r.picture->width_px, 4294967295u);
  EXPECT_NE(r.picture->data.find("width=\"1000000000000\""), std::string::npos) << r.picture->data.substr(0, 200);
}

// ----- Mermaid

namespace {

// A shape that can become a graph node: the name supplies the node id, the number is what
// connectors refer to, and the texts form the label. Without texts it does not count as labelled.
ShapeRecord labelled(std::optional<std::string> name, std::optional<uint32_t> id, std::vector<std::string> texts) {
  ShapeRecord r;
  r.geometry = "rect";
  r.name = std::move(name);
  r.id = id;
  r.texts = std::move(texts);
  return r;
}

// By default the arrow sits at the tail, which is the end connection, so the edge points from the
// first id to the second. An end left empty is not glued to any shape.
ShapeRecord connector(std::optional<uint32_t> from, std::optional<uint32_t> to, LineEndKind head = LineEndKind::none,
                      LineEndKind tail = LineEndKind::arrow, std::optional<std::string> name = {},
                      std::optional<uint32_t> id = {}) {
  ShapeRecord r;
  r.geometry = "straightConnector1";
  r.is_connector = true;
  r.start_connection = from;
  r.end_connection = to;
  r.head_end = head;
  r.tail_end = tail;
  r.name = std::move(name);
  r.id = id;
  return r;
}

// Fills in only the shapes, since the conversion needs no rendered SVG.
MermaidResult mermaid(std::vector<ShapeRecord> shapes) {
  DrawingPicture p;
  p.shapes = std::move(shapes);
  return connectors_to_mermaid_result(p);
}

}  // namespace

// Shapes without an edge are listed after the edges. A repeated name builds on the id made just
// before it: A, then A_2, then A_2_3. Escaping is done in one pass, so the hash that begins #quot;
// is not itself turned into #35;.
TEST(DrawingMermaid, Graphs) {
  using L = LineEndKind;
  struct Case {
    const char* what;
    // Order counts here: when two shapes share an id, a connector goes to the earlier one, and the
    // later one is still listed as a node of its own.
    std::vector<ShapeRecord> shapes;
    std::string text;
  } cases[] = {
      {"the worked example",
       {labelled("Start", 2, {"Start"}), labelled("Decision 1", 3, {"Check stock"}), connector(2, 3),
        labelled({}, {}, {"Notes"})},
       "flowchart TD\n  Start[\"Start\"] --> Decision1[\"Check stock\"]\n  S2[\"Notes\"]"},
      {"head arrow only swaps the ends",
       {labelled("A", 1, {"a"}), labelled("B", 2, {"b"}), connector(1, 2, L::arrow, L::none)},
       "flowchart TD\n  B[\"b\"] --> A[\"a\"]"},
      {"arrows at both ends",
       {labelled("A", 1, {"a"}), labelled("B", 2, {"b"}), connector(1, 2, L::arrow, L::arrow)},
       "flowchart TD\n  A[\"a\"] <--> B[\"b\"]"},
      {"ovals and diamonds are plain ends",
       {labelled("A", 1, {"a"}), labelled("B", 2, {"b"}), connector(1, 2, L::oval, L::diamond)},
       "flowchart TD\n  A[\"a\"] --- B[\"b\"]"},
      {"a self-connection", {labelled("A", 1, {"a"}), connector(1, 1)}, "flowchart TD\n  A[\"a\"] --> A[\"a\"]"},
      {"names starting with a digit fall back to the id, non-ASCII letters drop",
       {labelled("1st step", 4, {"one"}), labelled("Gr\u00f6\u00dfe", 5, {"size"}), connector(4, 5)},
       "flowchart TD\n  S4[\"one\"] --> Gre[\"size\"]"},
      {"repeated names extend the extended id",
       {labelled("A", 1, {"x"}), labelled("A", 2, {"y"}), labelled("A", 3, {"z"}), connector(1, 3)},
       "flowchart TD\n  A[\"x\"] --> A_2_3[\"z\"]\n  A_2[\"y\"]"},
      {"labels escaped once, paragraphs joined",
       {labelled("Q", 1, {"Say \"#1\"", "now"}), labelled("R", 2, {"line\nfeed"}), connector(1, 2)},
       "flowchart TD\n  Q[\"Say #quot;#35;1#quot; now\"] --> R[\"line feed\"]"},
      {"duplicate ids resolve to the first",
       {labelled("A", 1, {"a"}), labelled("B", 1, {"b"}), labelled("C", 2, {"c"}), connector(1, 2)},
       "flowchart TD\n  A[\"a\"] --> C[\"c\"]\n  B[\"b\"]"},
  };
  for (const auto& c : cases) {
    auto r = mermaid(c.shapes);
    // Stops here on a refusal, since the code is dereferenced next; the message shows the reason
    // given.
    ASSERT_TRUE(r.code) << c.what << ": " << r.failure;
    EXPECT_EQ(r.code->language, "mermaid");
    EXPECT_EQ(r.code->text, c.text) << c.what;
  }
}

// One connector that cannot be attached at both ends refuses the whole graph. The reason names it
// by its name, else by # and its id, else as a line.
TEST(DrawingMermaid, Failures) {
  // The connector flag stays unset, so this record must be recognised as a connector by its
  // geometry alone.
  ShapeRecord plain_line;
  plain_line.geometry = "line";
  // Has an id that connectors can point to but no text, so an edge glued to it still counts as
  // unattached.
  ShapeRecord untexted = labelled("U", 9, {});
  struct Case {
    const char* what;
    std::vector<ShapeRecord> shapes;
    // The reasons have an order: missing labels are reported before unattached connectors, as the
    // row with connector 9 to 9 shows.
    std::string reason;
  } cases[] = {
      {"shapes without lines", {labelled("A", 1, {"a"}), labelled("B", 2, {"b"})}, "no connectors"},
      {"only connectors", {connector(1, 2)}, "no labelled shapes"},
      {"connectors and untexted shapes", {connector(9, 9), untexted}, "no labelled shapes"},
      {"glued at one end, named",
       {labelled("A", 1, {"a"}), connector(1, {}, LineEndKind::none, LineEndKind::arrow, "Elbow 3")},
       "connector `Elbow 3` has no connection sites to labelled shapes"},
      {"glued at one end, id only",
       {labelled("A", 1, {"a"}), connector(1, {}, LineEndKind::none, LineEndKind::arrow, {}, 7)},
       "connector `#7` has no connection sites to labelled shapes"},
      {"a plain line is a connector",
       {labelled("A", 1, {"a"}), plain_line},
       "connector `a line` has no connection sites to labelled shapes"},
      {"glued to an untexted shape",
       {labelled("A", 1, {"a"}), untexted, connector(1, 9)},
       "connector `a line` has no connection sites to labelled shapes"},
  };
  for (const auto& c : cases) {
    auto r = mermaid(c.shapes);
    EXPECT_FALSE(r.code) << c.what;
    EXPECT_EQ(r.failure, c.reason) << c.what;
  }
  DrawingPicture p;
  p.shapes = {labelled("A", 1, {"a"}), labelled("B", 2, {"b"}), connector(1, 2)};
  // The same valid graph gives a result with false and none with true, so the flag alone decides.
  EXPECT_TRUE(connectors_to_mermaid(p, false));
  EXPECT_FALSE(connectors_to_mermaid(p, true));
  // Letters, digits and underscores are kept, and other characters are dropped without a
  // substitute, so different names can give the same base.
  EXPECT_EQ(mermaid_id_base("a-b c_9!"), "abc_9");
}

// Half a million curves alternate with as many lines. At this height a y of 1e300 would scale to
// about 9.7e314, more than a double can hold, so the limits must hold all through a very long
// path.
TEST(DrawingPicture, MillionCommandCustomGeometry) {
  std::string path = "<a:path w=\"9223372036854775807\" h=\"1\"><a:moveTo><a:pt x=\"0\" y=\"0\"/></a:moveTo>";
  for (int k = 0; k < 1000000; ++k)
    path += k % 2 ? "<a:lnTo><a:pt x=\"9223372036854775807\" y=\"1\"/></a:lnTo>"
                  : "<a:cubicBezTo><a:pt x=\"-1e300\" y=\"0\"/><a:pt x=\"1\" y=\"1e300\"/><a:pt x=\"2\" "
                    "y=\"3\"/></a:cubicBezTo>";
  path += "<a:close/></a:path>";
  Anchor a;
  a.extent = "cx=\"9223372036854775807\" cy=\"9223372036854775807\"";
  a.content =
      "<wps:wsp><wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"9223372036854775807\" "
      "cy=\"9223372036854775807\"/></a:xfrm><a:custGeom><a:pathLst>" +
      path + "</a:pathLst></a:custGeom></wps:spPr></wps:wsp>";
  auto r = render({a});
  ASSERT_TRUE(r.picture);
  for (const char* bad : {"nan", "inf"}) EXPECT_EQ(r.picture->data.find(bad), std::string::npos) << bad;
  // The closing command comes last, so finding it right before the attributes shows that the path
  // was written to its end. The shape sets no fill, hence the none.
  EXPECT_NE(r.picture->data.find(" Z\" fill=\"none\""), std::string::npos);
}

// The connectors form a ring, so each labelled shape has an edge and none is listed separately.
TEST(DrawingMermaid, ManyShapes) {
  // Up to the limit every shape takes part; repeated names give the extended ids in order.
  std::vector<ShapeRecord> shapes;
  // Half of the records are shapes and half are connectors, which together reach the limit
  // exactly.
  const size_t pairs = kMaxMermaidShapes / 2;
  for (size_t k = 0; k < pairs; ++k) shapes.push_back(labelled("A", static_cast<uint32_t>(k + 1), {"a"}));
  // Ids start at 1, and the remainder leads the last connector back to the first shape: with 500
  // pairs, k = 499 gives 500 % 500 + 1 = 1.
  for (size_t k = 0; k < pairs; ++k)
    shapes.push_back(connector(static_cast<uint32_t>(k + 1), static_cast<uint32_t>((k + 1) % pairs + 1)));
  auto r = mermaid(shapes);
  ASSERT_TRUE(r.code) << r.failure;
  // The header is followed by one line for each connector and the text has no final line break, so
  // the line breaks equal the number of pairs.
  EXPECT_EQ(std::count(r.code->text.begin(), r.code->text.end(), '\n'), static_cast<std::ptrdiff_t>(pairs));
  EXPECT_NE(r.code->text.find("\n  A[\"a\"] --> A_2[\"a\"]\n  A_2[\"a\"] --> A_2_3[\"a\"]\n"), std::string::npos);
  // One more and the graph is refused before any id is made.
  shapes.push_back(labelled("B", 100000, {"b"}));
  // The added shape has a label and an unused id, so the count alone is the reason for the
  // refusal.
  auto over = mermaid(shapes);
  EXPECT_FALSE(over.code);
  EXPECT_EQ(over.failure, "more than 1000 connectors and labelled shapes");
}
