// DrawingML colours (bases, presets, scheme names, modifiers) and line-end markers, with the
// number form of the SVG they are written into.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vellith/backend/drawingml/drawingml.h"

using namespace vellith;
using namespace vellith::drawingml;

namespace {

// Wraps the fragment in a solidFill root, so each case writes only the colour child. The default
// scheme holds just dk1 and lt1, one with a hash and one without, so any other scheme name tests
// the missing entry.
std::optional<std::string> colour(const std::string& inner, std::optional<std::string> placeholder = std::nullopt,
                                  const std::map<std::string, std::string>& scheme = {{"dk1", "000000"},
                                                                                      {"lt1", "#FFFFFF"}}) {
  auto d = detail::parse_xml_document(
      "<a:solidFill xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" + inner + "</a:solidFill>");
  // A gtest ASSERT cannot be used in a function that returns a value, so a parse failure is
  // recorded here and the next line returns before the empty result is dereferenced.
  EXPECT_TRUE(d) << inner;
  if (!d) return std::nullopt;
  return resolve_drawing_colour(scheme, *d, 0, std::move(placeholder));
}

}  // namespace

// Both sides of the comparison are optionals, so a row with nullopt demands that no colour comes
// back; an empty string or a default black would fail it.
TEST(DrawingColours, BasesPresetsAndSchemeNames) {
  struct Case {
    const char* what;
    std::string inner;
    // An empty value here is passed on explicitly as no placeholder, which makes phClr resolve to
    // nothing.
    std::optional<std::string> placeholder;
    std::optional<std::string> expect;
  } cases[] = {
      {"rgb lower case", "<a:srgbClr val=\"ff8000\"/>", {}, "FF8000"},
      {"leading hashes", "<a:srgbClr val=\"##FF8000\"/>", {}, "FF8000"},
      {"five digits", "<a:srgbClr val=\"FF800\"/>", {}, std::nullopt},
      {"not hexadecimal", "<a:srgbClr val=\"GG8000\"/>", {}, std::nullopt},
      {"preset names are case-sensitive", "<a:prstClr val=\"Red\"/>", {}, std::nullopt},
      {"grey", "<a:prstClr val=\"grey\"/>", {}, "808080"},
      {"gray", "<a:prstClr val=\"gray\"/>", {}, "808080"},
      {"dark grey", "<a:prstClr val=\"darkGray\"/>", {}, "A9A9A9"},
      {"tx1 is dk1", "<a:schemeClr val=\"tx1\"/>", {}, "000000"},
      {"bg1 is lt1, its hash dropped", "<a:schemeClr val=\"bg1\"/>", {}, "FFFFFF"},
      {"missing scheme colour", "<a:schemeClr val=\"accent1\"/>", {}, std::nullopt},
      {"placeholder", "<a:schemeClr val=\"phClr\"/>", "4472C4", "4472C4"},
      {"placeholder missing", "<a:schemeClr val=\"phClr\"/>", {}, std::nullopt},
      {"system colour takes lastClr", "<a:sysClr val=\"windowText\" lastClr=\"000000\"/>", {}, "000000"},
      {"system colour without lastClr", "<a:sysClr val=\"windowText\"/>", {}, std::nullopt},
      {"scRGB first wins and gives nothing",
       "<a:scrgbClr r=\"0\" g=\"0\" b=\"0\"/><a:srgbClr val=\"FF0000\"/>",
       {},
       std::nullopt},
      {"HSL skipped", "<a:hslClr hue=\"0\" sat=\"0\" lum=\"0\"/><a:srgbClr val=\"00FF00\"/>", {}, "00FF00"},
      {"no colour child", "<a:alpha val=\"5\"/>", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(colour(c.inner, c.placeholder), c.expect) << c.what;
}

// Modifiers are nested inside the base colour, and their order matters. 4472C4 has a lightness of
// (196 + 68) / 2 / 255 = 0.518; lumMod 20% gives 0.104 and lumOff 80% then gives 0.904, which is
// DAE3F3. Adding first would reach the limit at white and end at 0.2.
TEST(DrawingColours, Modifiers) {
  struct Case {
    const char* what;
    // The modifier values are in thousandths of a percent, so 75000 is 75%. Tint 40% keeps 40% of
    // the colour and fills up with white: black becomes 255 * 0.6 = 153, or 99 in hexadecimal.
    // Shade 50% takes 255 to 127.5, rounded up to 128, or 80.
    std::string base, modifiers;
    std::string expect;
  } cases[] = {
      {"lumMod 75%", "4472C4", "<a:lumMod val=\"75000\"/>", "2F5597"},
      {"lumMod 20% then lumOff 80%", "4472C4", "<a:lumMod val=\"20000\"/><a:lumOff val=\"80000\"/>", "DAE3F3"},
      {"lumMod 60% then lumOff 40%", "4472C4", "<a:lumMod val=\"60000\"/><a:lumOff val=\"40000\"/>", "8FAADC"},
      {"tint 40% on black", "000000", "<a:tint val=\"40000\"/>", "999999"},
      {"shade 50% on white rounds up", "FFFFFF", "<a:shade val=\"50000\"/>", "808080"},
      {"grey lighter by a tenth", "808080", "<a:lumOff val=\"10000\"/>", "9A9A9A"},
      {"alpha changes nothing", "123456", "<a:alpha val=\"50000\"/>", "123456"},
      {"unreadable val ignored", "123456", "<a:shade val=\" 5\"/><a:shade val=\"abc\"/>", "123456"},
      {"light limited at white", "EEEEEE", "<a:lumOff val=\"90000\"/>", "FFFFFF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(colour("<a:srgbClr val=\"" + c.base + "\">" + c.modifiers + "</a:srgbClr>"), c.expect) << c.what;
}

// Numbers are rounded to two decimals and lose trailing zeros and a bare point. A small negative
// such as -0.004 must come out as 0 without a sign, and finite values are limited to 1e12 in
// either direction.
TEST(DrawingSvg, NumberForm) {
  struct Case {
    double v;
    const char* expect;
  } cases[] = {{0, "0"},
               {0.004, "0"},
               {-0.004, "0"},
               {1.5, "1.5"},
               {2.25, "2.25"},
               {3.0, "3"},
               {-2.7, "-2.7"},
               {100, "100"},
               {1.999, "2"},
               {1e300, "1000000000000"},
               {-1e300, "-1000000000000"}};
  for (const auto& c : cases) EXPECT_EQ(format_svg_number(c.v), c.expect) << c.v;
  // Infinity is not treated like a very large number: 1e300 is cut to the limit, while infinity
  // and NaN become 0.
  EXPECT_EQ(format_svg_number(std::numeric_limits<double>::infinity()), "0");
  EXPECT_EQ(format_svg_number(std::nan("")), "0");
}

TEST(DrawingSvg, LineEndMarkers) {
  struct Case {
    const char* what;
    LineEndKind kind;
    // The marker sits at the tip, and the other point only gives its direction, so swapping the
    // two turns the arrow round and also reverses the order of its two base corners.
    Point from, tip;
    // The length along the line. An arrow of 6 runs from 100 back to 94 and is 0.45 * 6 = 2.7 wide
    // on each side. An oval of 10 has radius 3.5 and its centre at 96.5, so its edge touches the
    // tip. A diamond of 10 is widest at 95, with 0.3 * 10 = 3 on each side.
    double size;
    std::string expect;
  } cases[] = {
      {"tail arrow",
       LineEndKind::arrow,
       {0, 0},
       {100, 0},
       6,
       "    <path d=\"M100 0 L94 2.7 L94 -2.7 Z\" fill=\"#FF0000\" stroke=\"none\"/>\n"},
      {"head arrow",
       LineEndKind::arrow,
       {100, 0},
       {0, 0},
       6,
       "    <path d=\"M0 0 L6 -2.7 L6 2.7 Z\" fill=\"#FF0000\" stroke=\"none\"/>\n"},
      {"tail oval",
       LineEndKind::oval,
       {0, 0},
       {100, 0},
       10,
       "    <circle cx=\"96.5\" cy=\"0\" r=\"3.5\" fill=\"#FF0000\" stroke=\"none\"/>\n"},
      {"tail diamond",
       LineEndKind::diamond,
       {0, 0},
       {100, 0},
       10,
       "    <path d=\"M100 0 L95 3 L90 0 L95 -3 Z\" fill=\"#FF0000\" stroke=\"none\"/>\n"},
      {"zero length", LineEndKind::arrow, {5, 5}, {5, 5}, 6, ""},
  };
  for (const auto& c : cases) {
    // Markers are appended to the body, so each row needs a fresh canvas for an exact comparison.
    // When both points coincide there is no direction and the body stays empty.
    DrawingCanvas canvas;
    draw_line_end_marker(canvas, c.kind, c.from, c.tip, c.size, "FF0000");
    EXPECT_EQ(canvas.body, c.expect) << c.what;
  }
  // A stealth end is drawn as the ordinary arrow, and a missing type counts the same as an
  // explicit none.
  std::string t = "stealth", o = "oval", n = "none";
  EXPECT_EQ(line_end_kind(t), LineEndKind::arrow);
  EXPECT_EQ(line_end_kind(o), LineEndKind::oval);
  EXPECT_EQ(line_end_kind(n), LineEndKind::none);
  EXPECT_EQ(line_end_kind(std::nullopt), LineEndKind::none);
}
