// Preset and custom geometries as SVG path data, adjust values, and dash patterns.
#include <gtest/gtest.h>

#include <cmath>

#include "vellith/backend/drawingml/drawingml.h"

using namespace vellith;
using namespace vellith::drawingml;

namespace {

// Declares the prefix used in the fragments; each helper puts it on its root element so the cases
// can leave it out.
const char* kA = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";

// Reads guide entries the way a shape's own avLst would supply them, starting at the root node.
AdjustValues adjust(const std::string& gds) {
  auto d = detail::parse_xml_document(std::string("<a:avLst ") + kA + ">" + gds + "</a:avLst>");
  EXPECT_TRUE(d);
  // After a failed parse the empty values let the caller carry on with the preset's defaults; the
  // test has already been marked as failed above.
  return d ? collect_adjust_values(*d, 0u) : AdjustValues{};
}

// Writes the outline at offset (0, 0), so expected strings hold the shape's own coordinates. The
// line_like and open flags are lost here and have to be checked on the geometry itself.
std::string preset(const std::string& name, double w, double h, const AdjustValues& av = {}) {
  return path_data(preset_geometry(name, w, h, av).commands, 0, 0);
}

}  // namespace

// Most boxes are not square, which shows the side a default is measured from. The roundRect radius
// is a sixth of the shorter side, 50 / 6 = 8.33; the parallelogram's slant is a quarter of it, 40
// / 4 = 10; the chevron's point is half of it, 20. Names are case-sensitive, and an unsupported
// one gives an empty path, not a rectangle.
TEST(DrawingGeometry, PresetOutlines) {
  struct Case {
    const char* name;
    double w, h;
    std::string expect;
  } cases[] = {
      {"rect", 100, 50, "M0 0 L100 0 L100 50 L0 50 Z"},
      {"borderCallout2", 10, 10, "M0 0 L10 0 L10 10 L0 10 Z"},
      {"line", 30, 40, "M0 0 L30 40"},
      {"bentConnector2", 30, 40, "M0 0 L30 0 L30 40"},
      {"bentConnector3", 30, 40, "M0 0 L15 0 L15 40 L30 40"},
      {"curvedConnector3", 30, 40, "M0 0 C30 0 0 40 30 40"},
      {"ellipse", 100, 50, "M0 25 A50 25 0 0 1 100 25 A50 25 0 0 1 0 25 Z"},
      {"flowChartDecision", 100, 50, "M50 0 L100 25 L50 50 L0 25 Z"},
      {"triangle", 100, 50, "M50 0 L100 50 L0 50 Z"},
      {"rtTriangle", 10, 20, "M0 0 L10 20 L0 20 Z"},
      {"flowChartMerge", 10, 20, "M0 0 L10 0 L5 20 Z"},
      {"pentagon", 100, 100, "M50 0 L100 38 L81 100 L19 100 L0 38 Z"},
      {"flowChartOffpageConnector", 100, 100, "M0 0 L100 0 L100 80 L50 100 L0 80 Z"},
      {"flowChartManualInput", 100, 100, "M0 20 L100 0 L100 100 L0 100 Z"},
      {"parallelogram", 100, 40, "M10 0 L100 0 L90 40 L0 40 Z"},
      {"trapezoid", 100, 40, "M10 0 L90 0 L100 40 L0 40 Z"},
      {"hexagon", 100, 40, "M10 0 L90 0 L100 20 L90 40 L10 40 L0 20 Z"},
      {"octagon", 100, 100, "M29.29 0 L70.71 0 L100 29.29 L100 70.71 L70.71 100 L29.29 100 L0 70.71 L0 29.29 Z"},
      {"chevron", 100, 40, "M0 0 L80 0 L100 20 L80 40 L0 40 L20 20 Z"},
      {"homePlate", 100, 40, "M0 0 L80 0 L100 20 L80 40 L0 40 Z"},
      {"rightArrow", 100, 40, "M0 10 L80 10 L80 0 L100 20 L80 40 L80 30 L0 30 Z"},
      {"leftArrow", 100, 40, "M100 10 L20 10 L20 0 L0 20 L20 40 L20 30 L100 30 Z"},
      {"upArrow", 40, 100, "M10 100 L10 20 L0 20 L20 0 L40 20 L30 20 L30 100 Z"},
      {"downArrow", 40, 100, "M10 0 L10 80 L0 80 L20 100 L40 80 L30 80 L30 0 Z"},
      {"roundRect", 100, 50,
       "M8.33 0 L91.67 0 A8.33 8.33 0 0 1 100 8.33 L100 41.67 A8.33 8.33 0 0 1 91.67 50 L8.33 50 A8.33 8.33 0 0 1 0 "
       "41.67 L0 8.33 A8.33 8.33 0 0 1 8.33 0 Z"},
      {"flowChartTerminator", 40, 100,
       "M20 0 L20 0 A20 20 0 0 1 40 20 L40 80 A20 20 0 0 1 20 100 L20 100 A20 20 0 0 1 0 80 L0 20 A20 20 0 0 1 20 0 Z"},
      {"flowChartDelay", 100, 40, "M0 0 L80 0 A20 20 0 0 1 80 40 L0 40 Z"},
      {"can", 40, 100,
       "M0 12.5 L0 87.5 A20 12.5 0 0 0 40 87.5 L40 12.5 A20 12.5 0 0 0 0 12.5 Z M0 12.5 A20 12.5 0 0 1 40 12.5 A20 "
       "12.5 0 0 1 0 12.5 Z"},
      {"bevel", 80, 80,
       "M0 0 L80 0 L80 80 L0 80 Z M10 10 L70 10 L70 70 L10 70 Z M0 0 L10 10 M80 0 L70 10 M80 80 L70 70 M0 80 L10 70"},
      {"foldedCorner", 60, 60, "M0 0 L60 0 L60 50 L50 60 L0 60 Z M50 60 L51.5 51.5 L60 50"},
      {"flowChartDocument", 100, 100, "M0 0 L100 0 L100 80 C75 60 25 110 0 85 Z"},
      {"flowChartPredefinedProcess", 100, 10, "M0 0 L100 0 L100 10 L0 10 Z M12 0 L12 10 M88 0 L88 10"},
      {"Rect", 10, 10, ""},
      {"accentCallout2", 10, 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(preset(c.name, c.w, c.h), c.expect) << c.name;
  // This outline is pinned only by its number of commands, so a change in its coordinates would
  // not fail here.
  EXPECT_EQ(preset_geometry("flowChartMultidocument", 100, 100, {}).commands.size(), 15u);
  // Connectors carry both flags, while a closed box carries neither.
  auto line = preset_geometry("straightConnector1", 1, 1, {});
  EXPECT_TRUE(line.line_like && line.open);
  auto box = preset_geometry("rect", 1, 1, {});
  EXPECT_FALSE(box.line_like || box.open);
}

// Adjust values are hundred-thousandths of a reference length. For roundRect that is the shorter
// side: 50000 gives 50 * 0.5 = 25, so the arcs meet halfway down the sides and the straight pieces
// there have no length but are still written.
TEST(DrawingGeometry, AdjustValues) {
  EXPECT_EQ(preset("roundRect", 100, 50, adjust("<a:gd name=\"adj\" fmla=\"val 50000\"/>")),
            "M25 0 L75 0 A25 25 0 0 1 100 25 L100 25 A25 25 0 0 1 75 50 L25 50 A25 25 0 0 1 0 25 L0 25 A25 25 0 0 1 "
            "25 0 Z");
  // With a radius of 0 the arcs are left out altogether, which leaves the same path as rect.
  EXPECT_EQ(preset("roundRect", 100, 50, adjust("<a:gd name=\"adj\" fmla=\"val 0\"/>")), "M0 0 L100 0 L100 50 L0 50 Z");
  // The triangle's value moves its apex along the width: 0 puts it on the left corner, the default
  // 50000 in the middle and 100000 on the right corner.
  EXPECT_EQ(preset("triangle", 100, 50, adjust("<a:gd name=\"adj\" fmla=\"val 0\"/>")), "M0 0 L100 50 L0 50 Z");
  // A formula other than "val N" is ignored; a later gd of the same name wins.
  EXPECT_EQ(preset("triangle", 100, 50, adjust("<a:gd name=\"adj\" fmla=\"pin 0 adj 50000\"/>")),
            "M50 0 L100 50 L0 50 Z");
  EXPECT_EQ(preset("triangle", 100, 50,
                   adjust("<a:gd name=\"adj\" fmla=\"val 0\"/><a:gd name=\"adj\" fmla=\"val 100000\"/>")),
            "M100 0 L100 50 L0 50 Z");
  // Extra spaces around the number are accepted. The bend moves from the middle to 100 * 0.25 =
  // 25, and the guide is called adj1 here, not adj.
  EXPECT_EQ(preset("bentConnector3", 100, 10, adjust("<a:gd name=\"adj1\" fmla=\"val  25000 \"/>")),
            "M0 0 L25 0 L25 10 L100 10");
}

namespace {

// Builds a complete custGeom around the paths; w and h are the size of the shape in pixels, onto
// which each path's own extent is scaled.
Geometry custom(const std::string& paths, double w, double h) {
  auto d = detail::parse_xml_document(std::string("<a:custGeom ") + kA + "><a:pathLst>" + paths +
                                      "</a:pathLst></a:custGeom>");
  EXPECT_TRUE(d);
  return d ? custom_geometry(*d, 0, w, h) : Geometry{};
}

// Takes text, not numbers, so that cases can write unreadable coordinates or values beyond the
// integer and double ranges.
std::string pt(const std::string& x, const std::string& y) { return "<a:pt x=\"" + x + "\" y=\"" + y + "\"/>"; }

}  // namespace

TEST(DrawingGeometry, CustomPaths) {
  // The axes scale separately: 50 / 100 = 0.5 for x and 20 / 100 = 0.2 for y. The point (100, 50)
  // therefore lands on (50, 10), and the control points are scaled in the same way.
  auto g =
      custom("<a:path w=\"100\" h=\"100\"><a:moveTo>" + pt("0", "0") + "</a:moveTo><a:lnTo>" + pt("100", "50") +
                 "</a:lnTo><a:cubicBezTo>" + pt("10", "10") + pt("20", "20") + pt("30", "30") +
                 "</a:cubicBezTo><a:quadBezTo>" + pt("5", "5") + pt("6", "6") + "</a:quadBezTo><a:close/></a:path>",
             50, 20);
  EXPECT_EQ(path_data(g.commands, 0, 0), "M0 0 L50 10 C5 2 10 4 15 6 Q2.5 1 3 1.2 Z");
  EXPECT_FALSE(g.open);

  // No extent on the path: the shape's own extent in EMU, so EMU points map to pixels.
  auto emu = custom("<a:path w=\"0\"><a:moveTo>" + pt("9525", "19050") + "</a:moveTo></a:path>", 10, 10);
  // Ten pixels are 95250 EMU, so 9525 becomes 9525 / 95250 * 10 = 1 and 19050 becomes 2. A width
  // of 0 and a missing height both count as no extent.
  EXPECT_EQ(path_data(emu.commands, 0, 0), "M1 2");
  EXPECT_TRUE(emu.open);

  // The arcTo here adds no command, yet the commands around it are kept.
  auto other = custom("<a:path w=\"10\" h=\"10\"><a:moveTo>" + pt("1", "1") +
                          "</a:moveTo><a:arcTo wR=\"1\"/>"
                          "<a:close/></a:path>",
                      10, 10);
  EXPECT_EQ(path_data(other.commands, 0, 0), "M1 1 Z");
  // A command with the wrong number of points is dropped whole; neither of the two points is used.
  // One unreadable coordinate has the same effect below.
  auto two_points =
      custom("<a:path w=\"10\" h=\"10\"><a:lnTo>" + pt("1", "1") + pt("2", "2") + "</a:lnTo></a:path>", 10, 10);
  EXPECT_TRUE(two_points.commands.empty());
  auto bad_point = custom("<a:path w=\"10\" h=\"10\"><a:moveTo>" + pt("x", "1") + "</a:moveTo></a:path>", 10, 10);
  EXPECT_TRUE(bad_point.commands.empty());
}

// The outline written straight from the XML is the list's path data, and the check before it
// agrees with the list on whether anything is drawn and whether it stays open.
TEST(DrawingGeometry, CustomPathWrittenInPlaceMatchesTheList) {
  // Besides the ordinary paths, the rows cover a dropped first command, two paths with different
  // extents in one list, a close that follows a dropped line, and a path with no commands at all.
  const std::string cases[] = {
      "<a:path w=\"100\" h=\"100\"><a:moveTo>" + pt("0", "0") + "</a:moveTo><a:lnTo>" + pt("100", "50") +
          "</a:lnTo><a:cubicBezTo>" + pt("10", "10") + pt("20", "20") + pt("30", "30") +
          "</a:cubicBezTo><a:quadBezTo>" + pt("5", "5") + pt("6", "6") + "</a:quadBezTo><a:close/></a:path>",
      "<a:path w=\"0\"><a:moveTo>" + pt("9525", "19050") + "</a:moveTo></a:path>",
      "<a:path w=\"10\" h=\"10\"><a:moveTo>" + pt("x", "1") + "</a:moveTo><a:lnTo>" + pt("3", "4") +
          "</a:lnTo></a:path><a:path w=\"20\" h=\"20\"><a:close/><a:lnTo>" + pt("1", "2") + "</a:lnTo></a:path>",
      "<a:path w=\"10\" h=\"10\"><a:lnTo>" + pt("1", "1") + pt("2", "2") + "</a:lnTo><a:close/></a:path>",
      "<a:path w=\"10\" h=\"10\"/>",
  };
  for (const auto& c : cases) {
    auto d =
        detail::parse_xml_document(std::string("<a:custGeom ") + kA + "><a:pathLst>" + c + "</a:pathLst></a:custGeom>");
    ASSERT_TRUE(d) << c;
    const Geometry g = custom_geometry(*d, 0, 50, 20);
    const CustomOutline o = check_custom_geometry(*d, 0, 50, 20);
    EXPECT_EQ(o.drawn, !g.commands.empty()) << c;
    EXPECT_EQ(o.open, g.open) << c;
    // The text already in the buffer must survive, which shows that the writer appends and does
    // not start afresh.
    std::string out = "d=\"";
    // An offset other than zero makes sure that both writers add it in the same way, to x and y
    // separately.
    append_custom_geometry_path(out, *d, 0, 50, 20, 3, 4);
    EXPECT_EQ(out, "d=\"" + path_data(g.commands, 3, 4)) << c;
  }
}

// The scaled y would be about 1e300 / 0.000001 * 9.7e14, beyond the largest double, and x would be
// around 9e33. The coordinates must therefore be limited when the commands are built, before any
// text is written.
TEST(DrawingGeometry, HostileExtentsStayFinite) {
  std::string cmds;
  for (int k = 0; k < 20'000; ++k)
    cmds += "<a:lnTo>" + pt(k % 2 ? "9223372036854775807" : "-9223372036854775808", "1e300") + "</a:lnTo>";
  auto g = custom("<a:path w=\"1\" h=\"0.000001\">" + cmds + "</a:path>", 9.7e14, 9.7e14);
  // Extreme points are limited, not dropped, so the number of commands stays the same.
  ASSERT_EQ(g.commands.size(), 20'000u);
  for (const auto& c : g.commands) {
    ASSERT_TRUE(std::isfinite(c.p1.x) && std::isfinite(c.p1.y));
    ASSERT_LE(std::fabs(c.p1.x), kSvgNumberLimit);
  }
  const std::string data = path_data(g.commands, 0, 0);
  EXPECT_EQ(data.find("inf"), std::string::npos);
  EXPECT_EQ(data.find("nan"), std::string::npos);
}

// Patterns are multiples of the line width: at width 2 the base 8 3 1 3 1 3 doubles. Very thin
// lines use a minimum factor, as 0.25 gives 4 1.5 0.5, which is the base times 0.5. An unknown
// name falls back to plain dashes.
TEST(DrawingGeometry, DashPatterns) {
  struct Case {
    const char* dash;
    double width;
    const char* expect;
  } cases[] = {
      {"sysDashDotDot", 2, "16 6 2 6 2 6"},
      {"sysDashDotDot", 0.25, "4 1.5 0.5 1.5 0.5 1.5"},
      {"dot", 1, "1 3"},
      {"lgDash", 1, "8 3"},
      {"dashDot", 1, "4 3 1 3"},
      {"lgDashDot", 1, "8 3 1 3"},
      {"unknown", 1, "4 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(dash_array(c.dash, c.width), c.expect) << c.dash;
}
