// Lines, curves and filled areas as SVG path elements; inside an EMF path bracket the data is
// gathered into the open path instead of drawn.
#include <cmath>

#include "vellith/backend/metafile/device.h"

namespace vellith::metafile {

namespace {
// Builds SVG path data from logical points, mapping them to output coordinates as the text is
// written. The shape functions pass their data to emit_path, which either appends it to the open
// path or paints it at once with the current brush and pen. A bracketed path runs through
// begin_path, the drawing calls and end_path, and paint_path then paints what was gathered. Lines
// and curves also share the current position in the graphics state.
void put_command(std::string& d, char letter, std::initializer_list<Point> points) {
  d += letter;
  for (Point p : points) {
    put_number(d, p.x);
    d += ' ';
    put_number(d, p.y);
    d += ' ';
  }
}

void put_mapped(const DeviceContext& dc, std::string& d, char letter, Point p) {
  put_command(d, letter, {dc.map_point(p)});
}

void emit_polygon(DeviceContext& dc, std::span<const Point> points, bool fill) {
  emit_path(dc, points_to_path_data(dc, points, fill), fill, true);
}
}  // namespace

std::string points_to_path_data(const DeviceContext& dc, std::span<const Point> points, bool close) {
  std::string d;
  for (std::size_t i = 0; i < points.size(); ++i) put_mapped(dc, d, i == 0 ? 'M' : 'L', points[i]);
  if (close && !points.empty()) d += "Z ";
  return d;
}

void emit_path(DeviceContext& dc, std::string_view data, bool fill, bool stroke) {
  if (data.empty()) return;
  // Inside a path bracket the fill and stroke flags are ignored; paint_path chooses them later.
  if (dc.open_path) {
    *dc.open_path += data;
    return;
  }
  std::string attrs;
  bool want_stroke = false;
  // A solid brush fills, with an outline if asked. Without one the shape falls back to its
  // outline, and with a null pen as well nothing is drawn.
  if (fill && dc.s.brush.solid) {
    attrs = " fill=\"" + color_text(dc.s.brush.color) + "\" fill-rule=\"" +
            (dc.s.nonzero_fill ? "nonzero" : "evenodd") + "\"";
    want_stroke = stroke;
  } else if (stroke && !dc.s.pen.null) {
    attrs = " fill=\"none\"";
    want_stroke = true;
  } else {
    return;
  }
  if (want_stroke && !dc.s.pen.null) {
    Matrix m = dc.logical_to_output();
    // The pen width grows by the mean length of the two mapped axes: scales of 2 and 4 give 3, so
    // a pen of width 2 is drawn 6 wide. Thin pens are raised to 1.
    double scale = (std::sqrt(m[0] * m[0] + m[1] * m[1]) + std::sqrt(m[2] * m[2] + m[3] * m[3])) / 2;
    double w = std::max(1.0, dc.s.pen.width * scale);
    if (std::isnan(w)) w = 1;
    attrs += " stroke=\"" + color_text(dc.s.pen.color) + "\" stroke-width=\"";
    put_number(attrs, w);
    attrs += "\" stroke-linejoin=\"round\"";
  }
  std::string e;
  e.reserve(data.size() + attrs.size() + 16);
  e += "<path d=\"";
  e += data;
  e += '"';
  e += attrs;
  e += "/>";
  dc.append_element(e);
}

void draw_polygon(DeviceContext& dc, std::span<const Point> points) { emit_polygon(dc, points, true); }

void draw_polyline(DeviceContext& dc, std::span<const Point> points) {
  emit_path(dc, points_to_path_data(dc, points, false), false, true);
}

void draw_poly_polygon(DeviceContext& dc, const std::vector<std::vector<Point>>& lists) {
  std::string d;
  // The contours share one path, so the fill rule works across them and an inner contour can cut a
  // hole.
  for (const auto& l : lists) d += points_to_path_data(dc, l, true);
  emit_path(dc, d, true, true);
}

void draw_poly_polyline(DeviceContext& dc, const std::vector<std::vector<Point>>& lists) {
  for (const auto& l : lists) draw_polyline(dc, l);
}

void draw_rectangle(DeviceContext& dc, double l, double t, double r, double b) {
  const Point p[] = {{l, t}, {r, t}, {r, b}, {l, b}};
  draw_polygon(dc, p);
}

void draw_round_rect(DeviceContext& dc, double l, double t, double r, double b, double cw, double ch) {
  // The radii are held to half the box, so opposite corners cannot overlap.
  double rx = std::min(cw / 2, (r - l) / 2), ry = std::min(ch / 2, (b - t) / 2);
  if (std::isnan(rx) || std::isnan(ry)) {
    rx = cw / 2;
    ry = ch / 2;
  }
  // This is 1 minus the square root of one half, the inset of the arc's 45-degree point. With a
  // radius of 10 that point lies 2.93 from both edges, and each corner is drawn as two straight
  // segments through it.
  constexpr double kCorner = 0.2928932188134524;
  double mx = kCorner * rx, my = kCorner * ry;
  const Point p[] = {{l + rx, t}, {r - rx, t}, {r - mx, t + my}, {r, t + ry}, {r, b - ry}, {r - mx, b - my},
                     {r - rx, b}, {l + rx, b}, {l + mx, b - my}, {l, b - ry}, {l, t + ry}, {l + mx, t + my}};
  draw_polygon(dc, p);
}

void draw_ellipse(DeviceContext& dc, double l, double t, double r, double b) {
  double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  // The usual control distance for a quarter circle as a cubic curve, as a share of the radius.
  // Four such curves make the ellipse.
  constexpr double k = 0.55228475;
  auto m = [&](double x, double y) { return dc.map_point(x, y); };
  std::string d;
  put_command(d, 'M', {m(cx + rx, cy)});
  put_command(d, 'C', {m(cx + rx, cy + k * ry), m(cx + k * rx, cy + ry), m(cx, cy + ry)});
  put_command(d, 'C', {m(cx - k * rx, cy + ry), m(cx - rx, cy + k * ry), m(cx - rx, cy)});
  put_command(d, 'C', {m(cx - rx, cy - k * ry), m(cx - k * rx, cy - ry), m(cx, cy - ry)});
  put_command(d, 'C', {m(cx + k * rx, cy - ry), m(cx + rx, cy - k * ry), m(cx + rx, cy)});
  d += "Z ";
  emit_path(dc, d, true, true);
}

void draw_arc(DeviceContext& dc, double l, double t, double r, double b, Point start, Point end, ArcKind kind) {
  double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  // The y differences are negated because y is taken to grow downwards, so angles increase
  // counterclockwise.
  double a1 = std::atan2(-(start.y - cy), start.x - cx), a2 = std::atan2(-(end.y - cy), end.x - cx);
  // The end must lie ahead of the start: 0 to -90 degrees becomes 0 to 270, and equal angles give
  // a full turn.
  if (!(a2 > a1)) a2 += 6.283185307179586;
  std::vector<Point> p;
  // 32 steps need 33 points, and the pie's centre is the 34th.
  p.reserve(34);
  for (int i = 0; i <= 32; ++i) {
    double th = a1 + i * (a2 - a1) / 32;
    p.push_back({cx + rx * std::cos(th), cy - ry * std::sin(th)});
  }
  if (kind == ArcKind::arc) return draw_polyline(dc, p);
  // A pie closes through the centre, a chord straight from end to start.
  if (kind == ArcKind::pie) p.push_back({cx, cy});
  draw_polygon(dc, p);
}

void draw_bezier(DeviceContext& dc, Point start, std::span<const Point> points, bool continue_figure) {
  std::string d;
  // A curve that continues an open path leaves out the move, which would otherwise start a new
  // figure.
  if (!(continue_figure && dc.open_path)) put_mapped(dc, d, 'M', start);
  std::size_t groups = points.size() / 3;
  for (std::size_t g = 0; g < groups; ++g)
    put_command(d, 'C',
                {dc.map_point(points[3 * g]), dc.map_point(points[3 * g + 1]), dc.map_point(points[3 * g + 2])});
  // Points left over after the last group of three are ignored: with 7 points two curves are drawn
  // and the position becomes points[5].
  if (groups > 0) dc.s.position = points[3 * groups - 1];
  emit_path(dc, d, false, true);
}

void line_to(DeviceContext& dc, double x, double y) {
  if (dc.open_path) {
    // Path data must begin with a move, so the first line in an empty path starts from the current
    // position.
    if (dc.open_path->empty()) put_mapped(dc, *dc.open_path, 'M', dc.s.position);
    put_mapped(dc, *dc.open_path, 'L', {x, y});
  } else {
    const Point p[] = {dc.s.position, {x, y}};
    draw_polyline(dc, p);
  }
  // Set last, because the line above starts from the old position.
  dc.s.position = {x, y};
}

void move_to(DeviceContext& dc, double x, double y) {
  dc.s.position = {x, y};
  if (dc.open_path) put_mapped(dc, *dc.open_path, 'M', {x, y});
}

void rop_fill_rect(DeviceContext& dc, double x, double y, double w, double h, std::uint32_t rop) {
  GdiColor c;
  if (rop == 0x42)
    c = {0, 0, 0};
  else if (rop == 0xFF0062)
    c = {255, 255, 255};
  else if (rop == 0xF00021 && dc.s.brush.solid)
    c = dc.s.brush.color;
  else
    return;
  // The fill borrows draw_rectangle with a temporary brush and no outline, so the caller's brush
  // and pen are put back afterwards.
  GdiBrush brush = dc.s.brush;
  GdiPen pen = dc.s.pen;
  dc.s.brush = {true, c};
  dc.s.pen.null = true;
  draw_rectangle(dc, x, y, x + w, y + h);
  dc.s.brush = brush;
  dc.s.pen = pen;
}

void begin_path(DeviceContext& dc) {
  dc.open_path.emplace();
  dc.closed_path.reset();
}

void end_path(DeviceContext& dc) {
  dc.closed_path = std::move(dc.open_path);
  // Moving from an optional leaves it engaged. Without this reset emit_path would go on gathering
  // instead of drawing.
  dc.open_path.reset();
}

void close_figure(DeviceContext& dc) {
  if (dc.open_path) *dc.open_path += "Z ";
}

void abort_path(DeviceContext& dc) {
  dc.open_path.reset();
  dc.closed_path.reset();
}

void paint_path(DeviceContext& dc, bool fill, bool stroke) {
  std::string d;
  if (dc.closed_path) {
    d = std::move(*dc.closed_path);
    dc.closed_path.reset();
  } else if (dc.open_path) {
    // The path is taken out and reset before emit_path runs, which would otherwise append the data
    // to the open path. Painting uses the path up, so a second call draws nothing.
    d = std::move(*dc.open_path);
    dc.open_path.reset();
  }
  emit_path(dc, d, fill, stroke);
}

}  // namespace vellith::metafile
