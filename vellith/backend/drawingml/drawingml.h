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

// ----- Geometries

// One outline command in pixels from the box's top-left corner, y downwards.
struct PathCommand {
  enum class Kind : uint8_t { move, line, cubic, quadratic, arc, close } kind = Kind::move;
  Point p1, p2, p3;  // move/line: p1; quadratic: p1 control, p2 end; cubic: p1, p2 controls, p3 end; arc: p1 end
  double rx = 0, ry = 0;
  bool large_arc = false, sweep = false;
};

using AdjustValues = std::map<std::string, double>;

struct Geometry {
  std::vector<PathCommand> commands;  // empty: unsupported, drawn as the box with a warning
  bool line_like = false;             // its line may carry line-end markers
  bool open = false;                  // an open line: no style fill, round caps and joins
};

std::vector<PathCommand> polygon_path(const std::vector<Point>& points);
std::vector<PathCommand> rounded_rect_path(double w, double h, double r);
// The `gd` children of an avLst whose formula is "val N".
AdjustValues collect_adjust_values(const detail::XmlDocument& d, std::optional<uint32_t> av_lst);
// A preset by its exact name; no commands for a name the table does not hold.
Geometry preset_geometry(std::string_view name, double w, double h, const AdjustValues& adjust);
// The paths of a custGeom element scaled into the w x h pixel box. Coordinates saturate at
// the SVG number limit, so extents near the integer limits stay finite.
Geometry custom_geometry(const detail::XmlDocument& d, uint32_t cust_geom, double w, double h);
// SVG path data of the commands, every point moved by (left, top).
std::string path_data(const std::vector<PathCommand>& commands, double left, double top);
// The stroke-dasharray of a prstDash value for a line of that width in pixels.
std::string dash_array(std::string_view preset_dash, double stroke_width);

}  // namespace vellith::drawingml
