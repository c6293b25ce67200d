// DrawingML drawn as SVG: the number form every SVG value is written in, colours resolved
// through the theme, presets and modifiers, and the small filled shapes at decorated line ends.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vellith/backend/ooxml/drawing_theme.h"
#include "vellith/detail/xml_tree.h"

namespace vellith::drawingml {

// Two decimals, trailing zeros and a trailing point dropped, magnitudes under 0.005 written as 0.
// A value that is not finite is written as 0 and magnitudes saturate at 10^12 user units, so a
// hostile extent gives a number of bounded length, never NaN or infinity.
inline constexpr double kSvgNumberLimit = 1e12;
std::string format_svg_number(double v);
// The same appended to `out`, without a text of its own.
void append_svg_number(std::string& out, double v);

// An attribute or text read as a number: Unicode white space trimmed from both ends, then
// ordinary decimal notation (sign, fraction, exponent); hexadecimal, infinity, NaN and values
// that overflow to infinity are unreadable.
std::optional<double> read_drawing_number(std::string_view text);
// An unsigned 32-bit decimal with an optional leading "+", untrimmed; nothing otherwise.
std::optional<uint32_t> read_drawing_u32(std::string_view text);
// The value of the first attribute with that local name, in any namespace.
const detail::XmlAttrValue* drawing_attr(const detail::XmlDocument& d, uint32_t element, std::string_view local_name);
// Six upper-case hexadecimal digits (no "#") for the colour child of `element` (a solidFill,
// lnRef, gradient stop ...): srgbClr, sysClr's lastClr, a preset name or a scheme colour through
// `scheme_colours` (phClr is the placeholder), then shade, tint, lumMod and lumOff in order.
std::optional<std::string> resolve_drawing_colour(const std::map<std::string, std::string>& scheme_colours,
                                                  const detail::XmlDocument& d, uint32_t element,
                                                  std::optional<std::string> placeholder);

// What a line's headEnd or tailEnd carries.
enum class LineEndKind : uint8_t { none = 0, arrow = 1, oval = 2, diamond = 3 };
// From the `type` of headEnd/tailEnd: triangle, arrow and stealth are arrows.
LineEndKind line_end_kind(std::optional<std::string_view> type);

struct Point {
  double x = 0, y = 0;
};

// One drawn shape as the connector graph sees it.
struct ShapeRecord {
  std::string geometry;            // preset name, "custGeom" or "rect"
  std::vector<std::string> texts;  // one per kept paragraph of the shape's text
  std::optional<std::string> name;
  std::optional<uint32_t> id;
  std::optional<uint32_t> start_connection, end_connection;
  bool is_connector = false;
  LineEndKind head_end = LineEndKind::none, tail_end = LineEndKind::none;
};

// What a drawing accumulates while its shapes are drawn.
struct DrawingCanvas {
  std::string body;
  std::vector<std::string> warnings;
  std::vector<ShapeRecord> shapes;
  const DrawingTheme* theme = nullptr;  // none: an empty theme
  // Slides draw an outline of width 0 as the thinnest line, one pixel; Word draws none.
  bool zero_width_hairline = false;
};

// A group's child space in picture EMU: a point p lands at offset + scale * p.
struct DrawingTransform {
  Point offset{0, 0};
  Point scale{1, 1};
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
// What drawing a custGeom needs before its outline is written: whether any command reads, and
// whether it stays open (no close).
struct CustomOutline {
  bool drawn = false;
  bool open = true;
};
CustomOutline check_custom_geometry(const detail::XmlDocument& d, uint32_t cust_geom, double w, double h);
// The outline of `custom_geometry` written straight into `out` as path data (every point moved
// by left, top), without a list of commands: a long outline costs only its text.
void append_custom_geometry_path(std::string& out, const detail::XmlDocument& d, uint32_t cust_geom, double w, double h,
                                 double left, double top);
// SVG path data of the commands, every point moved by (left, top).
std::string path_data(const std::vector<PathCommand>& commands, double left, double top);
// The same appended to `out`, so a long outline is written once into the document.
void append_path_data(std::string& out, const std::vector<PathCommand>& commands, double left, double top);
// One command of path data; a space before it unless it is the first.
void append_path_command(std::string& out, const PathCommand& c, double left, double top, bool first);
// The stroke-dasharray of a prstDash value for a line of that width in pixels.
std::string dash_array(std::string_view preset_dash, double stroke_width);

// ----- Shapes

// A child of a shape's `style` (fillRef, lnRef, fontRef).
struct StyleReference {
  uint32_t idx = 0;
  std::optional<std::string> colour;
};
// Absent without a `style` or without that child; `idx` 0 when unreadable.
std::optional<StyleReference> read_style_reference(const std::map<std::string, std::string>& scheme_colours,
                                                   const detail::XmlDocument& d, std::optional<uint32_t> style,
                                                   std::string_view name);
// The kind of the first headEnd or tailEnd child of a line's `ln`.
LineEndKind read_line_end_kind(const detail::XmlDocument& d, uint32_t ln, std::string_view name);
// The first child `name`, its attributes a and b read as numbers; nothing when either fails.
std::optional<Point> child_number_pair(const detail::XmlDocument& d, uint32_t element, std::string_view name,
                                       std::string_view a, std::string_view b);

// Draws one `wsp` shape: a group with its outline path, line-end markers and text, then its record.
void render_preset_geometry(DrawingCanvas& canvas, const detail::XmlDocument& d, uint32_t shape,
                            const DrawingTransform& transform);

// ----- Shape text

struct ShapeParagraph {
  std::vector<std::string> lines;  // never empty
  std::string alignment = "left";
  std::optional<std::string> colour;
  double size = 10;  // points
  bool bold = false, italic = false;
};

struct ShapeBox {
  double left = 0, top = 0, w = 0, h = 0;
};

std::vector<std::string> normalise_text_lines(const std::vector<std::string>& lines);
// Width from a fixed table of em fractions per character, no font measurement.
double estimate_text_width(std::string_view text, double font_px, bool bold);
// b or i of run properties: on unless every deciding child says false, off or 0.
bool run_flag_is_on(const detail::XmlDocument& d, uint32_t rpr, std::string_view letter);
// The paragraphs of a Word text box (`txbx`), else of a DrawingML text body (`txBody`, as slides
// keep it).
std::vector<ShapeParagraph> gather_shape_paragraphs(const detail::XmlDocument& d, uint32_t shape,
                                                    const DrawingTheme& theme);
std::vector<std::string> paragraph_texts(const std::vector<ShapeParagraph>& paragraphs);
// One `text` element per wrapped line inside the box; nothing for no paragraphs.
void write_shape_text(DrawingCanvas& canvas, const std::vector<ShapeParagraph>& paragraphs,
                      const detail::XmlDocument& d, uint32_t shape, const ShapeBox& box, bool flip_h, bool flip_v,
                      const std::optional<StyleReference>& font_ref);

// ----- The picture of a block's drawings

struct DrawingAnchor {
  bool has_position = false;
  double x = 0, y = 0;  // EMU
  std::string h_relative_from, v_relative_from;
  uint32_t element = 0;          // the inline or anchor element
  double width = 0, height = 0;  // EMU, never 0
  double inset_x = 0, inset_y = 0;
};

std::optional<DrawingAnchor> read_drawing_anchor(const detail::XmlDocument& d, uint32_t drawing);

struct DrawingPicture {
  std::string mimetype = "image/svg+xml";
  std::string data;                    // the SVG document
  std::pair<float, float> size{0, 0};  // inches
  uint32_t width_px = 1, height_px = 1;
  uint32_t dpi = 96;
  std::vector<ShapeRecord> shapes;
  std::vector<std::string> warnings;
};

// All the drawing elements of one block as one SVG picture; nothing when none has a usable
// extent or no shape was drawn. Warnings go to standard error only with VELLITH_DEBUG.
std::optional<DrawingPicture> render_drawing_svg(const detail::XmlDocument& d, const std::vector<uint32_t>& drawings,
                                                 const DrawingTheme& theme);

// The drawn shapes of one slide (`sp`, `cxnSp` and `grpSp` elements of its shape tree, in
// drawing order) as one SVG picture framed by the union of their boxes; nothing when none has a
// box or no shape was drawn. Warnings go to standard error only with VELLITH_DEBUG.
std::optional<DrawingPicture> render_slide_shapes_svg(const detail::XmlDocument& d, const std::vector<uint32_t>& shapes,
                                                      const DrawingTheme& theme);

// ----- Connector diagrams

struct DiagramCode {
  std::string language = "mermaid";
  std::string text;
};

// A drawing with more connectors and labelled shapes than this gives no graph.
inline constexpr size_t kMaxMermaidShapes = 1000;

bool is_connector_shape(const ShapeRecord& r);
bool is_labelled_shape(const ShapeRecord& r);
std::string mermaid_id_base(std::string_view name);
// The graph, or why there is none.
struct MermaidResult {
  std::optional<DiagramCode> code;
  std::string failure;
};
MermaidResult connectors_to_mermaid_result(const DrawingPicture& picture);
// The graph when every connector joins two labelled shapes; the reason is printed with
// VELLITH_DEBUG otherwise. Nothing at once when `keep_connector_pictures` is set.
std::optional<DiagramCode> connectors_to_mermaid(const DrawingPicture& picture, bool keep_connector_pictures);

}  // namespace vellith::drawingml
