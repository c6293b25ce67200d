// DrawingML drawn as SVG: the number form every SVG value is written in, colours resolved
// through the theme, presets and modifiers, and the small filled shapes at decorated line ends.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vellith/detail/xml_tree.h"

namespace vellith::drawingml {

// Two decimals, trailing zeros and a trailing point dropped, magnitudes under 0.005 written as 0.
// A value that is not finite is written as 0 and magnitudes saturate at 10^12 user units, so a
// hostile extent gives a number of bounded length, never NaN or infinity.
inline constexpr double kSvgNumberLimit = 1e12;
std::string format_svg_number(double v);

// Six upper-case hexadecimal digits (no "#") for the colour child of `element` (a solidFill,
// lnRef, gradient stop ...): srgbClr, sysClr's lastClr, a preset name or a scheme colour through
// `scheme_colours` (phClr is the placeholder), then shade, tint, lumMod and lumOff in order.
std::optional<std::string> resolve_drawing_colour(const std::map<std::string, std::string>& scheme_colours,
                                                  const detail::XmlDocument& d, uint32_t element,
                                                  std::optional<std::string> placeholder);

// What a line's headEnd or tailEnd carries.
enum class LineEndKind : uint8_t { none = 0, arrow = 1, oval = 2, diamond = 3 };
// From the `type` of headEnd/tailEnd: triangle, arrow and stealth are arrows.
LineEndKind line_end_kind(const std::string* type);

struct Point {
  double x = 0, y = 0;
};

// What a drawing accumulates while its shapes are drawn.
struct DrawingCanvas {
  std::string body;
  std::vector<std::string> warnings;
};

// One filled arrow, dot or diamond at `tip`, pointing away from `from`; nothing for a line of
// no length.
void draw_line_end_marker(DrawingCanvas& canvas, LineEndKind kind, Point from, Point tip, double size,
                          const std::string& colour);

}  // namespace vellith::drawingml
