// Preset and custom geometries as outline commands, with the program's own simplified preset
// formulas (a few read one adjust value, nothing is clamped), and the dash patterns.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith/backend/drawingml/drawingml.h"

namespace vellith::drawingml {

namespace {

using detail::XmlDocument;
using detail::XmlNodeKind;
using K = PathCommand::Kind;

// The smaller of two values, a NaN operand ignored.
double min_ignoring_nan(double a, double b) {
  // A comparison with NaN is false, so std::min alone would return whichever operand came first.
  // When both are NaN the result is still NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

std::optional<double> decimal(std::string_view text) { return read_drawing_number(text); }

PathCommand move(double x, double y) { return {K::move, {x, y}}; }
PathCommand line(double x, double y) { return {K::line, {x, y}}; }
PathCommand cubic(Point a, Point b, Point c) { return {K::cubic, a, b, c}; }
// The arc ends at x, y and starts where the previous command left the pen, so it needs a command
// before it. With y growing downwards, sweep true turns clockwise: from the left edge to the right
// edge it passes over the top.
PathCommand arc(double rx, double ry, bool large, bool sweep, double x, double y) {
  PathCommand c{K::arc, {x, y}};
  c.rx = rx;
  c.ry = ry;
  c.large_arc = large;
  c.sweep = sweep;
  return c;
}
PathCommand close() { return {K::close}; }

void append(std::vector<PathCommand>& to, const std::vector<PathCommand>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Appends one closed page with a wavy bottom, so several pages can share one list. For h = 100 the
// right side ends at y 80, the curve runs back to y 85 on the left with control points at 60 and
// 110, and the close draws the left side.
void document_page(std::vector<PathCommand>& out, Point o, double w, double h) {
  out.push_back(move(o.x, o.y));
  out.push_back(line(o.x + w, o.y));
  out.push_back(line(o.x + w, o.y + 0.8 * h));
  out.push_back(cubic({o.x + 0.75 * w, o.y + 0.6 * h}, {o.x + 0.25 * w, o.y + 1.1 * h}, {o.x, o.y + 0.85 * h}));
  out.push_back(close());
}

// NaN needs its own test because std::clamp would pass it through; an infinity becomes the limit
// of its sign.
double saturate(double v) {
  if (std::isnan(v)) return 0;
  return std::clamp(v, -kSvgNumberLimit, kSvgNumberLimit);
}

// The readable points of one command; a command takes at most three, so a fourth only marks the
// command as malformed.
struct CommandPoints {
  Point at[4];
  size_t n = 0;
  size_t size() const { return n; }
  const Point& operator[](size_t k) const { return at[k]; }
  void push_back(Point p) {
    // The point is stored before n grows. From the fifth point on both tests fail, so n rests at
    // 4, a count that matches no command in the walk below.
    if (n < 4) at[n] = p;
    if (n < 4) ++n;
  }
};

// Jumping from subtree_end to subtree_end visits the direct children only. A pt with a missing or
// unreadable coordinate is left out rather than read as zero, so a cubicBezTo with two readable
// points out of three comes up short and is not drawn.
CommandPoints collect_path_points(const XmlDocument& d, uint32_t command, double sx, double sy) {
  CommandPoints out;
  for (uint32_t c = command + 1; c < d.nodes[command].subtree_end; c = d.nodes[c].subtree_end) {
    const auto& n = d.nodes[c];
    if (n.kind != XmlNodeKind::element || n.local != "pt") continue;
    const auto* xa = n.attr("x");
    const auto* ya = n.attr("y");
    if (!xa || !ya) continue;
    auto x = decimal(xa->value), y = decimal(ya->value);
    if (!x || !y) continue;
    // Scaling comes before saturating, so a product that overflows to infinity also ends at the
    // limit.
    out.push_back({saturate(*x * sx), saturate(*y * sy)});
  }
  return out;
}

}  // namespace

// The close draws the last edge back to the first point, so callers list each corner once and
// never repeat the first. An empty list gives a lone close.
std::vector<PathCommand> polygon_path(const std::vector<Point>& points) {
  std::vector<PathCommand> out;
  for (size_t k = 0; k < points.size(); ++k) out.push_back({k == 0 ? K::move : K::line, points[k]});
  out.push_back(close());
  return out;
}

std::vector<PathCommand> rounded_rect_path(double w, double h, double r) {
  // The radius is held to half of each side, so the straight pieces between the corners cannot run
  // backwards. With w = 100, h = 40 and r = 30 it becomes min(30, 50) = 30, then min(30, 20) = 20.
  // Negative values end at 0, and so does NaN, because std::max keeps its first argument then.
  const double e = std::max(0.0, min_ignoring_nan(min_ignoring_nan(r, w / 2), h / 2));
  // Without a radius the corners are plain points, so no arc of zero size is written.
  if (!(e > 0)) return polygon_path({{0, 0}, {w, 0}, {w, h}, {0, h}});
  return {move(e, 0),
          line(w - e, 0),
          arc(e, e, false, true, w, e),
          line(w, h - e),
          arc(e, e, false, true, w - e, h),
          line(e, h),
          arc(e, e, false, true, 0, h - e),
          line(0, e),
          arc(e, e, false, true, e, 0),
          close()};
}

// Reads only literal values from the direct gd children. Any other formula is passed over, and
// preset_geometry then uses its own fallback for that name.
AdjustValues collect_adjust_values(const XmlDocument& d, std::optional<uint32_t> av_lst) {
  AdjustValues out;
  if (!av_lst) return out;
  for (uint32_t c = *av_lst + 1; c < d.nodes[*av_lst].subtree_end; c = d.nodes[c].subtree_end) {
    const auto& n = d.nodes[c];
    if (n.kind != XmlNodeKind::element || n.local != "gd") continue;
    const auto* name = n.attr("name");
    const auto* fmla = n.attr("fmla");
    if (!name || !fmla || !fmla->value.starts_with("val ")) continue;
    // "val 25000" leaves "25000" after the four characters of the prefix. A later gd with the same
    // name replaces the earlier value.
    if (auto v = decimal(std::string_view(fmla->value).substr(4))) out[name->value] = *v;
  }
  return out;
}

// Builds the outline in the unit of w and h, with the origin at the top left and y downwards. A
// name that matches no branch returns with an empty command list, so callers have to expect a
// geometry without commands.
Geometry preset_geometry(std::string_view n, double w, double h, const AdjustValues& adjust) {
  // Insets taken from the shorter side are equally long on both axes: in a 200 by 100 box an
  // adjust value of 25000 gives 25, whatever the direction.
  const double ss = min_ignoring_nan(w, h);
  // Adjust values count in 1/100000, and the fallbacks are written in the same scale, so 50000
  // becomes 0.5 whether it was read or defaulted.
  auto a = [&](const char* name, double fallback) {
    auto it = adjust.find(name);
    return (it == adjust.end() ? fallback : it->second) / 100000;
  };
  auto is = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  Geometry g;
  auto& c = g.commands;
  if (is({"rect", "textNoShape", "flowChartProcess", "wedgeRectCallout", "borderCallout1", "borderCallout2",
          "borderCallout3", "accentCallout1"})) {
    // The callout names get their rectangular body only, without a pointer.
    c = polygon_path({{0, 0}, {w, 0}, {w, h}, {0, h}});
  } else if (is({"line", "straightConnector1"})) {
    c = {move(0, 0), line(w, h)};
    g.line_like = g.open = true;
  } else if (n == "bentConnector2") {
    c = {move(0, 0), line(w, 0), line(w, h)};
    g.line_like = g.open = true;
  } else if (n == "bentConnector3") {
    // adj1 places the upright leg along the width: for w = 200 a value of 25000 puts it at x = 50,
    // the fallback at x = 100.
    const double x = w * a("adj1", 50000);
    c = {move(0, 0), line(x, 0), line(x, h), line(w, h)};
    g.line_like = g.open = true;
  } else if (is({"bentConnector4", "bentConnector5", "curvedConnector2", "curvedConnector3", "curvedConnector4",
                 "curvedConnector5"})) {
    // One S-curve serves all these names and reads no adjust value. The control points (w, 0) and
    // (0, h) make it leave the start and reach the end horizontally.
    c = {move(0, 0), cubic({w, 0}, {0, h}, {w, h})};
    g.line_like = g.open = true;
  } else if (is({"ellipse", "flowChartConnector", "flowChartOr", "flowChartSummingJunction", "wedgeEllipseCallout"})) {
    // SVG draws nothing for an arc whose end equals its start, so the ellipse takes two halves:
    // left to right over the top, then back along the bottom.
    c = {move(0, h / 2), arc(w / 2, h / 2, false, true, w, h / 2), arc(w / 2, h / 2, false, true, 0, h / 2), close()};
  } else if (is({"diamond", "flowChartDecision"})) {
    c = polygon_path({{w / 2, 0}, {w, h / 2}, {w / 2, h}, {0, h / 2}});
  } else if (is({"triangle", "flowChartExtract"})) {
    // The adjust value slides the apex along the top edge: 0 puts it above the left corner, 50000
    // in the middle, 100000 above the right corner.
    c = polygon_path({{w * a("adj", 50000), 0}, {w, h}, {0, h}});
  } else if (n == "rtTriangle") {
    c = polygon_path({{0, 0}, {w, h}, {0, h}});
  } else if (n == "flowChartMerge") {
    c = polygon_path({{0, 0}, {w, 0}, {w / 2, h}});
  } else if (n == "pentagon") {
    c = polygon_path({{0.5 * w, 0}, {w, 0.38 * h}, {0.81 * w, h}, {0.19 * w, h}, {0, 0.38 * h}});
  } else if (n == "flowChartOffpageConnector") {
    c = polygon_path({{0, 0}, {w, 0}, {w, 0.8 * h}, {0.5 * w, h}, {0, 0.8 * h}});
  } else if (n == "flowChartManualInput") {
    c = polygon_path({{0, 0.2 * h}, {w, 0}, {w, h}, {0, h}});
  } else if (is({"parallelogram", "flowChartData", "flowChartInputOutput"})) {
    const double x1 = ss * a("adj", 25000);
    // The top edge starts x1 in from the left and the bottom edge stops x1 short of the right. In
    // a 200 by 100 box with the fallback, x1 is 25, so the top runs from 25 to 200 and the bottom
    // from 0 to 175.
    c = polygon_path({{x1, 0}, {w, 0}, {w - x1, h}, {0, h}});
  } else if (is({"trapezoid", "flowChartManualOperation"})) {
    const double x1 = ss * a("adj", 25000);
    c = polygon_path({{x1, 0}, {w - x1, 0}, {w, h}, {0, h}});
  } else if (is({"hexagon", "flowChartPreparation"})) {
    const double x1 = ss * a("adj", 25000);
    c = polygon_path({{x1, 0}, {w - x1, 0}, {w, h / 2}, {w - x1, h}, {x1, h}, {0, h / 2}});
  } else if (n == "octagon") {
    const double x1 = ss * a("adj", 29289);
    c = polygon_path({{x1, 0}, {w - x1, 0}, {w, x1}, {w, h - x1}, {w - x1, h}, {x1, h}, {0, h - x1}, {0, x1}});
  } else if (n == "chevron") {
    // The same length serves as the point on the right and the notch on the left, which keeps the
    // two slanted ends parallel.
    const double x1 = ss * a("adj", 50000);
    c = polygon_path({{0, 0}, {w - x1, 0}, {w, h / 2}, {w - x1, h}, {0, h}, {x1, h / 2}});
  } else if (n == "homePlate") {
    // Here x1 is measured back from the right edge, so a larger adjust value makes a longer point:
    // 200 - 100 * 0.5 = 150 in a 200 by 100 box.
    const double x1 = w - ss * a("adj", 50000);
    c = polygon_path({{0, 0}, {x1, 0}, {w, h / 2}, {x1, h}, {0, h}});
  } else if (is({"rightArrow", "leftArrow", "upArrow", "downArrow"})) {
    // a1 is the shaft's share of the box across the arrow, while d is the length of the head along
    // it, taken from the shorter side.
    const double a1 = a("adj1", 50000), d = ss * a("adj2", 50000);
    if (n == "rightArrow" || n == "leftArrow") {
      // The shaft is centred: h = 100 and a1 = 0.5 give y1 = 25 and y2 = 75.
      const double y1 = h * (1 - a1) / 2, y2 = h * (1 + a1) / 2;
      if (n == "rightArrow") {
        const double x2 = w - d;
        c = polygon_path({{0, y1}, {x2, y1}, {x2, 0}, {w, h / 2}, {x2, h}, {x2, y2}, {0, y2}});
      } else {
        c = polygon_path({{w, y1}, {d, y1}, {d, 0}, {0, h / 2}, {d, h}, {d, y2}, {w, y2}});
      }
    } else {
      const double x1 = w * (1 - a1) / 2, x2 = w * (1 + a1) / 2;
      if (n == "upArrow") {
        c = polygon_path({{x1, h}, {x1, d}, {0, d}, {w / 2, 0}, {w, d}, {x2, d}, {x2, h}});
      } else {
        // The head of a down arrow is measured from the bottom, so its base lies at h - d, where
        // the up arrow uses d itself.
        const double y = h - d;
        c = polygon_path({{x1, 0}, {x1, y}, {0, y}, {w / 2, h}, {w, y}, {x2, y}, {x2, 0}});
      }
    }
  } else if (is({"roundRect", "round1Rect", "snipRoundRect", "round2SameRect", "round2DiagRect",
                 "wedgeRoundRectCallout", "flowChartAlternateProcess"})) {
    // All these names get four equal round corners from "adj". rounded_rect_path limits the
    // radius, so a large adjust value ends in half-round sides.
    c = rounded_rect_path(w, h, ss * a("adj", 16667));
  } else if (n == "flowChartTerminator") {
    // Half the height makes the left and right ends semicircles; in a box taller than wide,
    // rounded_rect_path cuts the radius to w / 2.
    c = rounded_rect_path(w, h, h / 2);
  } else if (n == "flowChartDelay") {
    const double r = h / 2;
    c = {move(0, 0), line(w - r, 0), arc(r, r, false, true, w - r, h), line(0, h), close()};
  } else if (is({"can", "flowChartMagneticDisk"})) {
    // ry is half the height of the lid: h = 100 with the fallback gives 100 * 0.25 / 2 = 12.5.
    // Holding it to h / 2 keeps the upper rim from passing the lower one.
    const double rx = w / 2, ry = min_ignoring_nan(h * a("adj", 25000) / 2, h / 2);
    // The first subpath is the body: down the left side, along the lower rim, up the right side
    // and back over the rear of the lid. The second is the whole lid ellipse, which adds the front
    // rim.
    c = {move(0, ry),
         line(0, h - ry),
         arc(rx, ry, false, false, w, h - ry),
         line(w, ry),
         arc(rx, ry, false, false, 0, ry),
         close(),
         move(0, ry),
         arc(rx, ry, false, true, w, ry),
         arc(rx, ry, false, true, 0, ry),
         close()};
  } else if (n == "bevel") {
    const double x1 = ss * a("adj", 12500);
    // Outer and inner rectangle are closed subpaths; the four strokes joining their corners come
    // last, each with its own move, and stay open.
    c = {move(0, 0),           line(w, 0),       line(w, h),           line(0, h),       close(),
         move(x1, x1),         line(w - x1, x1), line(w - x1, h - x1), line(x1, h - x1), close(),
         move(0, 0),           line(x1, x1),     move(w, 0),           line(w - x1, x1), move(w, h),
         line(w - x1, h - x1), move(0, h),       line(x1, h - x1)};
  } else if (n == "foldedCorner") {
    const double d = ss * a("adj", 16667);
    // The page is closed with its lower right corner cut off. The open subpath after it draws the
    // turned flap, whose tip lies 0.85 d in from the corner: for w = h = 100 and d = 20 that is
    // (83, 83).
    c = {move(0, 0),    line(w, 0), line(w, h - d), line(w - d, h),
         line(0, h),    close(),    move(w - d, h), line(w - 0.85 * d, h - 0.85 * d),
         line(w, h - d)};
  } else if (n == "flowChartDocument") {
    document_page(c, {0, 0}, w, h);
  } else if (n == "flowChartMultidocument") {
    const double pw = 0.84 * w, ph = 0.84 * h;
    // The pages step from the upper right to the lower left. Each is 0.84 of the box, and 0.16 +
    // 0.84 = 1, so the first one reaches the right edge and the last one the bottom limit of its
    // page box.
    document_page(c, {0.16 * w, 0}, pw, ph);
    document_page(c, {0.08 * w, 0.08 * h}, pw, ph);
    document_page(c, {0, 0.16 * h}, pw, ph);
  } else if (n == "flowChartPredefinedProcess") {
    c = {move(0, 0), line(w, 0), line(w, h), line(0, h), close()};
    append(c, {move(0.12 * w, 0), line(0.12 * w, h), move(w - 0.12 * w, 0), line(w - 0.12 * w, h)});
  }
  return g;
}

namespace {

// The commands of a custGeom's paths in order, each handed to `sink`, which answers whether to go
// on; `on_close` hears of each close. The one walk behind the list, the check and the writer below.
template <typename Sink>
void walk_custom_geometry(const XmlDocument& d, uint32_t cust_geom, double w, double h, Sink&& sink) {
  // This loop goes node by node, so paths are found at any depth below the element, whereas the
  // commands further down are read from a path's direct children only.
  for (uint32_t p = cust_geom + 1; p < d.nodes[cust_geom].subtree_end; ++p) {
    const auto& path = d.nodes[p];
    if (path.kind != XmlNodeKind::element || path.local != "path") continue;
    // Without a usable positive size the path's coordinates are taken as EMU, 9525 to the pixel.
    // For a box 100 wide pw becomes 952500, so a point at x = 476250 lands on 50.
    auto extent = [&](const char* name, double own) {
      const auto* v = path.attr(name);
      auto x = v ? decimal(v->value) : std::nullopt;
      return x && *x > 0 ? *x : own * 9525;
    };
    const double pw = extent("w", w), ph = extent("h", h);
    // A box without width or height, or a quotient that overflows, gives scale 0. The points then
    // collapse onto 0 on that axis instead of turning into NaN or infinity.
    const double sx = pw > 0 && std::isfinite(w / pw) ? w / pw : 0, sy = ph > 0 && std::isfinite(h / ph) ? h / ph : 0;
    for (uint32_t c = p + 1; c < path.subtree_end; c = d.nodes[c].subtree_end) {
      const auto& cmd = d.nodes[c];
      if (cmd.kind != XmlNodeKind::element) continue;
      if (cmd.local == "close") {
        if (!sink(close())) return;
        continue;
      }
      // The number of points must match the command exactly. Any other element or count sends
      // nothing to the sink, and the walk goes on with the next command.
      auto pts = collect_path_points(d, c, sx, sy);
      bool go_on = true;
      if (cmd.local == "moveTo" && pts.size() == 1)
        go_on = sink(PathCommand{K::move, pts[0]});
      else if (cmd.local == "lnTo" && pts.size() == 1)
        go_on = sink(PathCommand{K::line, pts[0]});
      else if (cmd.local == "quadBezTo" && pts.size() == 2)
        go_on = sink(PathCommand{K::quadratic, pts[0], pts[1]});
      else if (cmd.local == "cubicBezTo" && pts.size() == 3)
        go_on = sink(PathCommand{K::cubic, pts[0], pts[1], pts[2]});
      if (!go_on) return;
    }
    // The loop's own ++p then moves to the first node after this path.
    p = path.subtree_end - 1;  // a path inside a path is part of it
  }
}

}  // namespace

// The outline counts as open until the first close, so one closed path among several makes the
// whole geometry closed.
Geometry custom_geometry(const XmlDocument& d, uint32_t cust_geom, double w, double h) {
  Geometry g;
  g.open = true;
  // At most one command per child of a path: counted first, the list is made once rather than
  // doubled again and again for a long outline.
  size_t elements = 0;
  for (uint32_t p = cust_geom + 1; p < d.nodes[cust_geom].subtree_end; ++p)
    if (d.nodes[p].kind == XmlNodeKind::element && d.nodes[p].local == "path") {
      // Text nodes and unreadable commands are counted too, so the number is an upper bound and
      // the list does not grow past its reserve.
      for (uint32_t c = p + 1; c < d.nodes[p].subtree_end; c = d.nodes[c].subtree_end) ++elements;
      p = d.nodes[p].subtree_end - 1;
    }
  g.commands.reserve(elements);
  walk_custom_geometry(d, cust_geom, w, h, [&](const PathCommand& c) {
    if (c.kind == K::close) g.open = false;
    g.commands.push_back(c);
    return true;
  });
  return g;
}

// Answers the same open question as custom_geometry, plus whether anything reads at all, without
// building a command list.
CustomOutline check_custom_geometry(const XmlDocument& d, uint32_t cust_geom, double w, double h) {
  CustomOutline o;
  // Closes are found by name alone; the walk stops at the first command that reads.
  for (uint32_t p = cust_geom + 1; p < d.nodes[cust_geom].subtree_end && o.open; ++p)
    if (d.nodes[p].kind == XmlNodeKind::element && d.nodes[p].local == "path") {
      for (uint32_t c = p + 1; c < d.nodes[p].subtree_end; c = d.nodes[c].subtree_end)
        if (d.nodes[c].kind == XmlNodeKind::element && d.nodes[c].local == "close") {
          // Clearing the flag also ends the outer loop through its condition, since one close
          // settles the answer.
          o.open = false;
          break;
        }
      p = d.nodes[p].subtree_end - 1;
    }
  // Returning false stops the walk at once. A close reaches the sink as well, so a path with
  // nothing but a close counts as drawn.
  walk_custom_geometry(d, cust_geom, w, h, [&](const PathCommand&) {
    o.drawn = true;
    return false;
  });
  return o;
}

void append_custom_geometry_path(std::string& out, const XmlDocument& d, uint32_t cust_geom, double w, double h,
                                 double left, double top) {
  // The string may already hold text, so the first command is recognised by the length not having
  // grown, not by an empty string.
  const size_t start = out.size();
  walk_custom_geometry(d, cust_geom, w, h, [&](const PathCommand& c) {
    append_path_command(out, c, left, top, out.size() == start);
    return true;
  });
}

// The patterns alternate dash and gap in multiples of the stroke width; a name without a branch
// gets 4, 3. "dashDot" with a width of 2 gives 8 6 2 6.
std::string dash_array(std::string_view v, double stroke_width) {
  std::vector<double> pattern;
  if (v == "dot" || v == "sysDot")
    pattern = {1, 3};
  else if (v == "lgDash")
    pattern = {8, 3};
  else if (v == "dashDot" || v == "sysDashDot")
    pattern = {4, 3, 1, 3};
  else if (v == "lgDashDot")
    pattern = {8, 3, 1, 3};
  else if (v == "lgDashDotDot" || v == "sysDashDotDot")
    pattern = {8, 3, 1, 3, 1, 3};
  else
    pattern = {4, 3};
  // The floor keeps a zero width from making every entry 0, which SVG draws as a solid line. NaN
  // is replaced first because std::max would return it.
  const double unit = std::max(std::isnan(stroke_width) ? 0.0 : stroke_width, 0.5);
  std::string out;
  for (double x : pattern) {
    if (!out.empty()) out += ' ';
    out += format_svg_number(x * unit);
  }
  return out;
}

}  // namespace vellith::drawingml
