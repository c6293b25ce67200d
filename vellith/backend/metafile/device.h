// The device context a WMF or EMF is replayed against: the graphics state its records set, the
// object table, saved states, the open path bracket and the SVG body being written, with the
// shape, text and bitmap operations that append one element each to that body.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vellith-core/matrix.h"

namespace vellith::metafile {

struct GdiColor {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const GdiColor&) const = default;
};
// A COLORREF: red in bits 0-7, green 8-15, blue 16-23; the top byte is ignored.
constexpr GdiColor colorref(std::uint32_t v) {
  return {std::uint8_t(v & 0xFF), std::uint8_t((v >> 8) & 0xFF), std::uint8_t((v >> 16) & 0xFF)};
}
inline constexpr GdiColor kPatternGrey{0xA0, 0xA0, 0xA0};

struct GdiPen {
  double width = 0;
  GdiColor color;
  bool null = false;
};
struct GdiBrush {
  bool solid = true;  // false: the brush fills nothing
  GdiColor color{255, 255, 255};
};
struct GdiFont {
  std::string face;  // UTF-8
  double height = -12;
  double escapement = 0;  // tenths of a degree, counter-clockwise
  std::uint32_t weight = 400;
  bool italic = false;
};
// An object the renderer does not model but that must hold its slot (palettes, regions).
struct GdiPlaceholder {};
using GdiObject = std::variant<std::monostate, GdiPen, GdiBrush, GdiFont, GdiPlaceholder>;

using Matrix = BasicMatrix<double>;
struct Point {
  double x = 0, y = 0;
};

// What a save pushes and a restore brings back.
struct GraphicsState {
  GdiFont font;
  GdiPen pen;
  Point window_origin{0, 0}, window_extent{1, 1};
  Point viewport_origin{0, 0}, viewport_extent{1, 1};
  Matrix world{1, 0, 0, 1, 0, 0};
  Point position{0, 0};
  GdiBrush brush;
  std::uint32_t text_align = 0;
  std::uint32_t map_mode = 1;
  bool nonzero_fill = false;
  GdiColor text_color;
};

inline constexpr std::size_t kMaxWmfObjects = 65'535;
inline constexpr std::uint32_t kMaxEmfObjectIndex = 65'535;
inline constexpr std::size_t kMaxSavedStates = 1'024;
// Both walks stop after this many records.
inline constexpr std::uint64_t kMaxRecordNumber = 2'000'000;
// The pixels of all the bitmaps of one metafile together: many large bitmaps stay bounded in time.
inline constexpr std::uint64_t kMaxMetafileImagePixels = std::uint64_t(1) << 27;

struct DeviceContext {
  GraphicsState s;
  std::vector<GraphicsState> saved;
  std::vector<GdiObject> objects;
  std::string body;
  std::uint64_t elements = 0;
  std::optional<std::string> open_path, closed_path;
  Point px_per_mm{96.0 / 25.4, 96.0 / 25.4};
  bool wmf = false;
  std::uint64_t image_pixels_left = kMaxMetafileImagePixels;

  void store_object_first_free(GdiObject object);
  void store_object_at(std::uint32_t index, GdiObject object);
  void delete_object(std::uint32_t index);
  void select_object(std::uint32_t index);
  void save_context();
  void restore_context(std::int32_t n);
  void set_fill_mode(std::uint32_t mode) { s.nonzero_fill = mode == 2; }
  void modify_world_transform(const Matrix& m, std::uint32_t mode);
  // From logical coordinates to SVG user units, worked out from the current state.
  Matrix logical_to_output() const;
  Point map_point(double x, double y) const;
  Point map_point(Point p) const { return map_point(p.x, p.y); }
  // Appends one complete element and its newline to the body.
  void append_element(std::string_view element);
};

// Numbers in the SVG: fixed point with three decimals, no exponent, no "-0.000".
void put_number(std::string& out, double v, int decimals = 3);
std::string number_text(double v, int decimals = 3);
std::string color_text(GdiColor c);

// Shapes and paths.
std::string points_to_path_data(const DeviceContext& dc, std::span<const Point> points, bool close);
void emit_path(DeviceContext& dc, std::string_view data, bool fill, bool stroke);
void draw_polygon(DeviceContext& dc, std::span<const Point> points);
void draw_polyline(DeviceContext& dc, std::span<const Point> points);
void draw_poly_polygon(DeviceContext& dc, const std::vector<std::vector<Point>>& lists);
void draw_poly_polyline(DeviceContext& dc, const std::vector<std::vector<Point>>& lists);
void draw_rectangle(DeviceContext& dc, double left, double top, double right, double bottom);
void draw_round_rect(DeviceContext& dc, double left, double top, double right, double bottom, double corner_w,
                     double corner_h);
void draw_ellipse(DeviceContext& dc, double left, double top, double right, double bottom);
enum class ArcKind : std::uint8_t { arc, chord, pie };
void draw_arc(DeviceContext& dc, double left, double top, double right, double bottom, Point start, Point end,
              ArcKind kind);
void draw_bezier(DeviceContext& dc, Point start, std::span<const Point> points, bool continue_figure);
void line_to(DeviceContext& dc, double x, double y);
void move_to(DeviceContext& dc, double x, double y);
void rop_fill_rect(DeviceContext& dc, double x, double y, double width, double height, std::uint32_t rop);
void begin_path(DeviceContext& dc);
void end_path(DeviceContext& dc);
void close_figure(DeviceContext& dc);
void abort_path(DeviceContext& dc);
void paint_path(DeviceContext& dc, bool fill, bool stroke);

// Text: one `text` element at the logical reference point.
void emit_text(DeviceContext& dc, double x, double y, std::u32string_view text);
// The CSS font-family list for a metafile face name.
std::string font_family(std::string_view face);

// Bitmaps: a DIB drawn into the logical destination rectangle as an inline PNG. An empty `bits`
// block means a packed DIB (header, colour table and bits in `header`).
struct SourceRect {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};
struct DestRect {
  double x = 0, y = 0, width = 0, height = 0;
};
void emit_dib_image(DeviceContext& dc, DestRect dest, std::span<const std::uint8_t> header,
                    std::span<const std::uint8_t> bits, std::optional<SourceRect> source);

// Text decoders the record walks share.
void append_utf16le(std::span<const std::uint8_t> bytes, std::u32string& out, bool stop_at_zero);
std::u32string decode_wmf_text(std::span<const std::uint8_t> bytes);
std::string utf8_of(std::u32string_view text);

// The record walks. `first_window_extent` is set to the first window extent a WMF declares.
void walk_wmf(DeviceContext& dc, std::span<const std::uint8_t> bytes, std::size_t base,
              std::optional<Point>& first_window_extent);
void walk_emf(DeviceContext& dc, std::span<const std::uint8_t> bytes);

}  // namespace vellith::metafile
