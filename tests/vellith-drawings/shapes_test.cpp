// Word drawing shapes as SVG: the box from the transform, fills, lines and dashes from the shape
// properties and style references, line ends, warnings and the shape records the connector
// graph reads.
#include <gtest/gtest.h>

#include "vellith/backend/drawingml/drawingml.h"

using namespace vellith;
using namespace vellith::drawingml;

namespace {

// The fragments built below use the wps: and a: prefixes without declaring them, so they parse
// only inside the root element that draw() wraps around them with these declarations.
constexpr const char* kNs =
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// A shape box of 100 x 50 pixels at the origin with `geometry`, `fill` and `ln` inside spPr.
std::string sp_pr(const std::string& inner, const std::string& xfrm_attrs = {}) {
  // At 9525 EMU to the pixel, 952500 is 100 px and 476250 is 50 px. The attributes are pasted
  // straight after the tag name, so xfrm_attrs must bring its own leading space.
  return "<wps:spPr><a:xfrm" + xfrm_attrs + "><a:off x=\"0\" y=\"0\"/><a:ext cx=\"952500\" cy=\"476250\"/></a:xfrm>" +
         inner + "</wps:spPr>";
}

std::string prst(const std::string& name) { return "<a:prstGeom prst=\"" + name + "\"><a:avLst/></a:prstGeom>"; }

// What one call left on the canvas, copied out so that a test can look at it after the canvas is
// gone.
struct Drawn {
  std::string body;
  std::vector<std::string> warnings;
  std::vector<ShapeRecord> shapes;
};

// Parses the fragment inside a wps:wsp root and renders it onto a fresh canvas, so nothing carries
// over between calls. The fragment may hold several siblings, such as cNvPr, spPr and style. The
// default transform leaves the box where it is.
Drawn draw(const std::string& shape_inner, const DrawingTheme& theme = {}, DrawingTransform t = {}) {
  auto d = detail::parse_xml_document(std::string("<wps:wsp ") + kNs + ">" + shape_inner + "</wps:wsp>");
  EXPECT_TRUE(d) << shape_inner;
  // EXPECT_TRUE records a failure and goes on, so this return is what keeps an unparsed document
  // from being dereferenced below.
  if (!d) return {};
  DrawingCanvas canvas;
  // The canvas holds a pointer to the caller's theme. A default or {} argument is a temporary that
  // lives until the end of the calling expression, which is long enough because the canvas ends
  // with this function.
  canvas.theme = &theme;
  render_preset_geometry(canvas, *d, 0, t);
  return {canvas.body, canvas.warnings, canvas.shapes};
}

std::string red_fill() { return "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>"; }

}  // namespace

TEST(DrawingShapes, RectangleGroupAndPath) {
  auto r = draw(sp_pr(prst("rect") + red_fill()));
  // The whole text is compared, so indentation and line breaks are pinned too. The outline starts
  // at the top left and goes right, with y growing downwards; with neither a:ln nor a style the
  // rectangle has no stroke.
  EXPECT_EQ(r.body,
            "  <g>\n"
            "    <path d=\"M0 0 L100 0 L100 50 L0 50 Z\" fill=\"#FF0000\" stroke=\"none\"/>\n"
            "  </g>\n");
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.shapes.size(), 1u);
  EXPECT_EQ(r.shapes[0].geometry, "rect");
  EXPECT_FALSE(r.shapes[0].is_connector);
}

// The rot attribute counts 60000ths of a degree, so 5400000 is 90 and 60000 is 1. SVG applies the
// list from right to left: the box centre (50, 25) goes to the origin, then come the flip, the
// turn and the way back. With a single flip, swapping flip and turn would change the picture. The
// word "true" is not read as a flip, and an unreadable rotation counts as none.
TEST(DrawingShapes, RotationAndFlipsMakeTheGroupTransform) {
  struct Case {
    const char* what;
    std::string xfrm;
    std::string group;
  } cases[] = {
      {"quarter turn", " rot=\"5400000\"", "  <g transform=\"translate(50 25) rotate(90) translate(-50 -25)\">\n"},
      {"horizontal flip", " flipH=\"1\"", "  <g transform=\"translate(50 25) scale(-1 1) translate(-50 -25)\">\n"},
      {"both flips and a turn", " rot=\"60000\" flipH=\"1\" flipV=\"1\"",
       "  <g transform=\"translate(50 25) rotate(1) scale(-1 -1) translate(-50 -25)\">\n"},
      {"flip written as a word", " flipH=\"true\"", "  <g>\n"},
      {"unreadable rotation", " rot=\"ninety\"", "  <g>\n"},
  };
  for (const auto& c : cases) {
    auto r = draw(sp_pr(prst("rect") + red_fill(), c.xfrm));
    EXPECT_TRUE(r.body.starts_with(c.group)) << c.what << "\n" << r.body;
  }
}

// A warning starts with the shape's name, else "#" and its id, else the word "shape". The cloud
// preset stands for a geometry the renderer does not draw.
TEST(DrawingShapes, DisplayNamesInWarnings) {
  struct Case {
    const char* what;
    std::string nv;
    std::string warning;
  } cases[] = {
      {"named", "<wps:cNvPr id=\"7\" name=\"S\"/>", "S: geometry `cloud` is not supported, drawn as its bounding box"},
      {"id only", "<wps:cNvPr id=\"7\"/>", "#7: geometry `cloud` is not supported, drawn as its bounding box"},
      {"neither", "", "shape: geometry `cloud` is not supported, drawn as its bounding box"},
  };
  for (const auto& c : cases) {
    auto r = draw(c.nv + sp_pr(prst("cloud") + red_fill()));
    ASSERT_EQ(r.warnings.size(), 1u) << c.what;
    EXPECT_EQ(r.warnings[0], c.warning) << c.what;
    EXPECT_NE(r.body.find("d=\"M0 0 L100 0 L100 50 L0 50 Z\""), std::string::npos) << c.what;
  }
}

// A fill on the shape wins over the style's fillRef, and kinds that cannot be drawn end as "none"
// with a warning. A phClr takes its colour from the reference: accent1 4472C4 with shade 50000 has
// its channels 68, 114 and 196 halved to 34, 57 and 98, which is 223962.
TEST(DrawingShapes, FillsAndTheirWarnings) {
  DrawingTheme theme;
  theme.scheme_colours = {{"accent1", "4472C4"}};
  // The green in lnRef sits beside the accent in fillRef, so taking the colour from the wrong
  // reference would fail the expected fill.
  const std::string style_fill1 =
      "<wps:style><a:lnRef idx=\"0\"><a:srgbClr val=\"00FF00\"/></a:lnRef><a:fillRef idx=\"1\"><a:schemeClr "
      "val=\"accent1\"/></a:fillRef></wps:style>";
  const std::string style_fill0 =
      "<wps:style><a:fillRef idx=\"0\"><a:schemeClr val=\"accent1\"/></a:fillRef></wps:style>";
  struct Case {
    const char* what;
    std::string shape;
    std::string fill;
    std::vector<std::string> warnings;
  } cases[] = {
      {"no fill", sp_pr(prst("rect") + "<a:noFill/>"), "fill=\"none\"", {}},
      {"pattern",
       sp_pr(prst("rect") + "<a:pattFill prst=\"pct5\"/>"),
       "fill=\"none\"",
       {"shape: `pattFill` fill is not supported, drawn without a fill"}},
      {"picture",
       sp_pr(prst("rect") + "<a:blipFill/>"),
       "fill=\"none\"",
       {"shape: `blipFill` fill is not supported, drawn without a fill"}},
      {"gradient takes its first stop",
       sp_pr(prst("rect") +
             "<a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"112233\"/></a:gs><a:gs pos=\"1\"><a:srgbClr "
             "val=\"445566\"/></a:gs></a:gsLst></a:gradFill>"),
       "fill=\"#112233\"",
       {"shape: gradient fill drawn as its first stop"}},
      {"fill reference idx 1", sp_pr(prst("rect")) + style_fill1, "fill=\"#4472C4\"", {}},
      {"fill reference idx 0", sp_pr(prst("rect")) + style_fill0, "fill=\"none\"", {}},
      {"connector takes no fill reference", sp_pr(prst("straightConnector1")) + style_fill1, "fill=\"none\"", {}},
      {"placeholder colour from the reference",
       sp_pr(prst("rect") +
             "<a:solidFill><a:schemeClr val=\"phClr\"><a:shade val=\"50000\"/></a:schemeClr></a:solidFill>") +
           style_fill1,
       "fill=\"#223962\"",
       {}},
      {"fill before other children is found past them",
       sp_pr(prst("rect") + "<a:effectLst/>" + red_fill()),
       "fill=\"#FF0000\"",
       {}},
  };
  for (const auto& c : cases) {
    auto r = draw(c.shape, theme);
    EXPECT_NE(r.body.find(c.fill), std::string::npos) << c.what << "\n" << r.body;
    // The lists are compared whole, so an empty list also demands that the case gives no warning.
    EXPECT_EQ(r.warnings, c.warnings) << c.what;
  }
}

// Widths are EMU over 9525: 19050 gives 2 and 25400 gives 2.67. A width on a:ln wins over the
// theme's, even when its colour cannot be resolved and comes from the reference. Dashes are
// multiples of the width, here 4 and 3 times 2 for "8 6". A line switched off vanishes from a
// rectangle, while the line preset falls back to the reference's colour and the 0.75 default,
// using neither the 12700 on a:ln nor the theme's width.
TEST(DrawingShapes, LinesDashesAndWidths) {
  DrawingTheme theme;
  theme.scheme_colours = {{"accent1", "4472C4"}};
  // The idx of lnRef counts from 1, so index 2 picks the second entry, 25400.
  theme.line_widths = {12700, 25400};
  const std::string ln_ref2 = "<wps:style><a:lnRef idx=\"2\"><a:schemeClr val=\"accent1\"/></a:lnRef></wps:style>";
  // The path field is a piece of the expected SVG. Where it closes the element right after the
  // width, it also shows that no dash or cap attribute follows.
  struct Case {
    const char* what;
    std::string shape;
    std::string path;
  } cases[] = {
      {"connector without line or style is a thin black line", sp_pr(prst("straightConnector1")),
       "<path d=\"M0 0 L100 50\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.75\" stroke-linecap=\"round\" "
       "stroke-linejoin=\"round\"/>"},
      {"rectangle without line", sp_pr(prst("rect") + red_fill()),
       "<path d=\"M0 0 L100 0 L100 50 L0 50 Z\" fill=\"#FF0000\" stroke=\"none\"/>"},
      {"rectangle line switched off", sp_pr(prst("rect") + "<a:ln w=\"12700\"><a:noFill/></a:ln>") + ln_ref2,
       "fill=\"none\" stroke=\"none\"/>"},
      {"line switched off still draws on a line preset",
       sp_pr(prst("line") + "<a:ln w=\"12700\"><a:noFill/></a:ln>") + ln_ref2,
       "<path d=\"M0 0 L100 50\" fill=\"none\" stroke=\"#4472C4\" stroke-width=\"0.75\" stroke-linecap=\"round\" "
       "stroke-linejoin=\"round\"/>"},
      {"explicit colour and width",
       sp_pr(prst("rect") + "<a:ln w=\"19050\"><a:solidFill><a:srgbClr val=\"0000FF\"/></a:solidFill></a:ln>"),
       "fill=\"none\" stroke=\"#0000FF\" stroke-width=\"2\"/>"},
      {"width from the theme's line styles", sp_pr(prst("rect")) + ln_ref2,
       "fill=\"none\" stroke=\"#4472C4\" stroke-width=\"2.67\"/>"},
      {"ln without width takes the theme's through its reference", sp_pr(prst("rect") + "<a:ln/>") + ln_ref2,
       "stroke=\"#4472C4\" stroke-width=\"2.67\"/>"},
      {"unresolvable line colour falls back to the reference",
       sp_pr(prst("rect") + "<a:ln w=\"9525\"><a:solidFill><a:schemeClr val=\"accent6\"/></a:solidFill></a:ln>") +
           ln_ref2,
       "stroke=\"#4472C4\" stroke-width=\"1\"/>"},
      {"dashed",
       sp_pr(prst("rect") + "<a:ln w=\"19050\"><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill><a:prstDash "
                            "val=\"dash\"/></a:ln>"),
       "stroke=\"#000000\" stroke-width=\"2\" stroke-dasharray=\"8 6\"/>"},
      {"width 0 draws no line in Word",
       sp_pr(prst("rect") + "<a:ln w=\"0\"><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill></a:ln>"),
       "<path d=\"M0 0 L100 0 L100 50 L0 50 Z\" fill=\"none\" stroke=\"none\"/>"},
      {"solid dash writes no pattern",
       sp_pr(prst("rect") + "<a:ln w=\"9525\"><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill><a:prstDash "
                            "val=\"solid\"/></a:ln>"),
       "stroke=\"#000000\" stroke-width=\"1\"/>"},
  };
  for (const auto& c : cases) {
    auto r = draw(c.shape, theme);
    EXPECT_NE(r.body.find(c.path), std::string::npos) << c.what << "\n" << r.body;
  }
}

// A headEnd belongs to the start of the path and a tailEnd to its end. On an open line they become
// extra filled shapes and are kept in the record; a rectangle with the same a:ln shows them in
// neither.
TEST(DrawingShapes, LineEndsOnLinesOnly) {
  const std::string ln =
      "<a:ln w=\"12700\"><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill><a:tailEnd "
      "type=\"triangle\"/></a:ln>";
  auto line = draw("<wps:cNvCnPr/>" + sp_pr(prst("straightConnector1") + ln));
  // One arrow of size 6 (4 x 1.33 is less) at the end point (100, 50).
  EXPECT_NE(line.body.find("    <path d=\"M100 50 L"), std::string::npos) << line.body;
  // The line's own path has no fill and a black stroke, so a filled element without a stroke must
  // be the arrow.
  EXPECT_NE(line.body.find("fill=\"#000000\" stroke=\"none\"/>"), std::string::npos);
  ASSERT_EQ(line.shapes.size(), 1u);
  EXPECT_EQ(line.shapes[0].tail_end, LineEndKind::arrow);
  EXPECT_EQ(line.shapes[0].head_end, LineEndKind::none);
  EXPECT_TRUE(line.shapes[0].is_connector);

  auto rect = draw(sp_pr(prst("rect") + ln));
  EXPECT_EQ(rect.body.find("stroke=\"none\"/>\n    <path"), std::string::npos);
  // Three line breaks are the group's opening tag, one path and the closing tag, so no mark was
  // added.
  EXPECT_EQ(std::count(rect.body.begin(), rect.body.end(), '\n'), 3) << rect.body;
  EXPECT_EQ(rect.shapes[0].tail_end, LineEndKind::none);
  EXPECT_EQ(rect.shapes[0].head_end, LineEndKind::none);

  // The two ends have different kinds, so swapping head and tail would fail in the records below.
  // The line is 38100 / 9525 = 4 px wide.
  auto both =
      draw(sp_pr(prst("line") + "<a:ln w=\"38100\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill><a:headEnd "
                                "type=\"oval\"/><a:tailEnd type=\"diamond\"/></a:ln>"));
  EXPECT_NE(both.body.find("<circle"), std::string::npos) << both.body;
  EXPECT_NE(both.body.find("fill=\"#FF0000\" stroke=\"none\"/>\n  </g>"), std::string::npos) << both.body;
  EXPECT_EQ(both.shapes[0].head_end, LineEndKind::oval);
  EXPECT_EQ(both.shapes[0].tail_end, LineEndKind::diamond);
}

// The record holds the trimmed, decoded name, and data-name holds the same name escaped again. A
// blank name counts as no name and writes no attribute. Ids are unsigned 32-bit numbers: "+5"
// reads as 5, while "-5", "x" and 4294967296, which is 2 to the power 32, leave the field empty
// without dropping the shape.
TEST(DrawingShapes, RecordsOfNamesIdsAndConnections) {
  struct Case {
    const char* what;
    std::string nv;
    std::optional<std::string> name;
    // Optional values keep a missing or unreadable id apart from an id of 0.
    std::optional<uint32_t> id, start, end;
    std::string name_attr;
  } cases[] = {
      {"name trimmed and escaped",
       "<wps:cNvPr id=\"3\" name=\"  A&amp;B  \"/>",
       "A&B",
       3,
       {},
       {},
       " data-name=\"A&amp;B\""},
      {"quotes, apostrophe and brackets as entities",
       "<wps:cNvPr id=\"5\" name=\"O'Neil &quot;&lt;x&gt;&quot;\"/>",
       "O'Neil \"<x>\"",
       5,
       {},
       {},
       " data-name=\"O&#x27;Neil &quot;&lt;x&gt;&quot;\""},
      {"blank name", "<wps:cNvPr id=\"4\" name=\" \"/>", {}, 4, {}, {}, ""},
      {"glued ends, plus sign read",
       "<wps:cNvPr id=\"9\"/><wps:cNvCnPr><a:stCxn id=\"+5\" idx=\"1\"/><a:endCxn id=\"6\"/></wps:cNvCnPr>",
       {},
       9,
       5,
       6,
       ""},
      {"negative and unreadable glue ids",
       "<wps:cNvCnPr><a:stCxn id=\"-5\"/><a:endCxn id=\"x\"/></wps:cNvCnPr>",
       {},
       {},
       {},
       {},
       ""},
      {"id past 32 bits", "<wps:cNvPr id=\"4294967296\"/>", {}, {}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    auto r = draw(c.nv + sp_pr(prst("rect") + red_fill()));
    ASSERT_EQ(r.shapes.size(), 1u) << c.what;
    EXPECT_EQ(r.shapes[0].name, c.name) << c.what;
    EXPECT_EQ(r.shapes[0].id, c.id) << c.what;
    EXPECT_EQ(r.shapes[0].start_connection, c.start) << c.what;
    EXPECT_EQ(r.shapes[0].end_connection, c.end) << c.what;
    EXPECT_TRUE(r.body.starts_with("  <g" + c.name_attr + ">\n")) << c.what << "\n" << r.body;
  }
}

TEST(DrawingShapes, MissingPiecesAndTransforms) {
  // No spPr: a zero-size rectangle with no fill and no line.
  auto bare = draw("");
  EXPECT_EQ(bare.body, "  <g>\n    <path d=\"M0 0 L0 0 L0 0 L0 0 Z\" fill=\"none\" stroke=\"none\"/>\n  </g>\n");
  EXPECT_EQ(bare.shapes[0].geometry, "rect");

  // The transform maps shape EMU into picture EMU before pixels are taken.
  DrawingTransform t;
  // The offset is 95250 / 9525 = 10 and 190500 / 9525 = 20, and the scale does not touch it. The
  // width 100 x 2 = 200 takes x from 10 to 210, and the height 50 x 0.5 = 25 takes y from 20 to
  // 45.
  t.offset = {95250, 190500};
  t.scale = {2, 0.5};
  auto moved = draw(sp_pr(prst("rect") + red_fill()), {}, t);
  EXPECT_NE(moved.body.find("d=\"M10 20 L210 20 L210 45 L10 45 Z\""), std::string::npos) << moved.body;

  // Custom geometry wins over a preset and is named custGeom only without one.
  const std::string cust =
      "<a:custGeom><a:pathLst><a:path w=\"2\" h=\"2\"><a:moveTo><a:pt x=\"0\" y=\"0\"/></a:moveTo><a:lnTo><a:pt "
      "x=\"2\" y=\"2\"/></a:lnTo></a:path></a:pathLst></a:custGeom>";
  // The path's own space is 2 x 2, so its point (2, 2) lands on the far corner (100, 50). Without
  // a:ln or a style it gets the same black 0.75 line as a bare connector, unlike a bare rectangle.
  auto c1 = draw(sp_pr(cust));
  EXPECT_EQ(c1.shapes[0].geometry, "custGeom");
  EXPECT_NE(c1.body.find("d=\"M0 0 L100 50\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.75\""),
            std::string::npos)
      << c1.body;
  auto c2 = draw(sp_pr(prst("ellipse") + cust));
  EXPECT_EQ(c2.shapes[0].geometry, "ellipse");
  EXPECT_NE(c2.body.find("d=\"M0 0 L100 50\""), std::string::npos);

  // A path list without paths gives no outline, so it ends with the same warning as an unknown
  // preset.
  auto empty = draw(sp_pr("<a:custGeom><a:pathLst/></a:custGeom>"));
  ASSERT_EQ(empty.warnings.size(), 1u);
  EXPECT_EQ(empty.warnings[0], "shape: geometry `custGeom` is not supported, drawn as its bounding box");
}

// The offset and size sit at the limits of a signed 64-bit integer, so adding y and height as
// integers would overflow. A rotation of 1e400 is past the range of a double; a width of 1e308
// still fits, but four times it does not. The transform is written out because sp_pr() fixes the
// box.
TEST(DrawingShapes, HostileNumbersStayFinite) {
  const std::string big =
      "<wps:spPr><a:xfrm rot=\"1e400\"><a:off x=\"-9223372036854775807\" y=\"9223372036854775807\"/><a:ext "
      "cx=\"9223372036854775807\" cy=\"9223372036854775807\"/></a:xfrm>" +
      prst("roundRect") + red_fill() +
      "<a:ln w=\"1e308\"><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill><a:prstDash "
      "val=\"dash\"/></a:ln></wps:spPr>";
  auto r = draw(big);
  // The "e+" catches numbers that are finite but printed in exponent form, such as 1e+15.
  for (const char* bad : {"nan", "inf", "e+"}) EXPECT_EQ(r.body.find(bad), std::string::npos) << bad << r.body;
}

TEST(DrawingShapes, NumbersAndIdsAsRead) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } numbers[] = {
      {"12", 12},    {" 12.5\t", 12.5}, {"+3", 3},    {"-2.25", -2.25}, {"1e3", 1000}, {".5", 0.5},
      {"1e-400", 0}, {"\u00a07", 7},    {"0x10", {}}, {"inf", {}},      {"nan", {}},   {"1e400", {}},
      {"+-5", {}},   {"5e", {}},        {"", {}},     {"1 2", {}},      {"12px", {}},  {"--1", {}},
  };
  for (const auto& c : numbers) EXPECT_EQ(read_drawing_number(c.text), c.value) << c.text;
  struct IdCase {
    const char* text;
    std::optional<uint32_t> value;
  } ids[] = {
      {"5", 5},           {"+5", 5},  {"-5", {}}, {" 5", {}}, {"4294967295", 4294967295u},
      {"4294967296", {}}, {"5x", {}}, {"", {}},
  };
  // Ids are stricter than numbers: a leading space is refused here, though the reader above trims
  // it. The largest id that fits is 4294967295.
  for (const auto& c : ids) EXPECT_EQ(read_drawing_u32(c.text), c.value) << c.text;
}
