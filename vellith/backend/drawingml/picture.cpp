// The drawings of one block laid out on one canvas and written as one SVG document: each
// drawing's box from its extent, positions kept only when they share frames, and the shape
// groups walked with their child-space transforms.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "vellith/backend/drawingml/drawingml.h"
#include "vellith/env.h"

namespace vellith::drawingml {

namespace {

using detail::XmlDocument;
using detail::XmlNodeKind;
using detail::xml::first_child;

const detail::XmlAttrValue* attr_of(const XmlDocument& d, uint32_t e, std::string_view name) {
  return drawing_attr(d, e, name);
}

std::optional<double> letter_attribute_number(const XmlDocument& d, uint32_t e, std::string_view letter) {
  const auto* v = attr_of(d, e, letter);
  return v ? read_drawing_number(*v) : std::nullopt;
}

// Gives the frame name and the offset of one axis. A position without a readable posOffset gives
// nothing, while a missing relativeFrom only leaves the frame name empty.
std::optional<std::pair<std::string, double>> read_anchor_position(const XmlDocument& d, uint32_t anchor,
                                                                   std::string_view name) {
  auto pos = first_child(d, anchor, name);
  if (!pos) return std::nullopt;
  const auto* rel = attr_of(d, *pos, "relativeFrom");
  auto off = first_child(d, *pos, "posOffset");
  if (!off) return std::nullopt;
  const uint32_t t = *off + 1;
  // The text is expected right after its element. The bound keeps an empty posOffset from reading
  // the node that follows it.
  if (t >= d.nodes[*off].subtree_end || d.nodes[t].kind != XmlNodeKind::text) return std::nullopt;
  auto v = read_drawing_number(d.nodes[t].text);
  if (!v) return std::nullopt;
  return std::make_pair(rel ? *rel : std::string(), *v);
}

// Draws a shape, or a group recursively, and returns how many shapes were drawn. Any other element
// counts 0 and is not searched further.
uint32_t draw_element(DrawingCanvas& canvas, const XmlDocument& d, uint32_t e, const DrawingTransform& parent) {
  const auto& n = d.nodes[e];
  if (n.kind != XmlNodeKind::element) return 0;
  if (n.local == "wsp" || n.local == "sp" || n.local == "cxnSp") {
    render_preset_geometry(canvas, d, e, parent);
    return 1;
  }
  if (n.local != "wgp" && n.local != "grpSp") return 0;
  // A group without an xfrm passes its parent's transform on unchanged.
  DrawingTransform child = parent;
  if (auto gp = first_child(d, e, "grpSpPr"))
    if (auto xfrm = first_child(d, *gp, "xfrm")) {
      const Point zero{0, 0};
      const Point off = child_number_pair(d, *xfrm, "off", "x", "y").value_or(zero);
      const Point ext = child_number_pair(d, *xfrm, "ext", "cx", "cy").value_or(zero);
      const Point ch_off = child_number_pair(d, *xfrm, "chOff", "x", "y").value_or(zero);
      const Point ch_ext = child_number_pair(d, *xfrm, "chExt", "cx", "cy").value_or(zero);
      // A missing or non-positive size on either side leaves the scale at 1, which also avoids
      // dividing by zero.
      const double sx = ch_ext.x > 0 && ext.x > 0 ? ext.x / ch_ext.x : 1;
      const double sy = ch_ext.y > 0 && ext.y > 0 ? ext.y / ch_ext.y : 1;
      // The child origin has to land on the group's own offset. With off 1000, chOff 200, ext 600
      // and chExt 300 the scale is 2 and the offset 1000 - 200 * 2 = 600, so a child at 200 comes
      // to 200 * 2 + 600 = 1000. The parent's scale and offset are applied on top.
      child.offset = {(off.x - ch_off.x * sx) * parent.scale.x + parent.offset.x,
                      (off.y - ch_off.y * sy) * parent.scale.y + parent.offset.y};
      child.scale = {sx * parent.scale.x, sy * parent.scale.y};
    }
  uint32_t count = 0;
  for (uint32_t c = e + 1; c < n.subtree_end; c = d.nodes[c].subtree_end) count += draw_element(canvas, d, c, child);
  return count;
}

// The negated test sends NaN to 1 along with everything that rounds below it. The upper bound
// comes before the cast because converting a double outside the integer's range is undefined.
uint32_t pixels(double v) {
  const double r = std::round(v);
  if (!(r >= 1)) return 1;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(r);
}

// The document while it is being drawn: open_frame writes the start tag into the canvas body, and
// close_frame adds the end tag and takes the contents away.
struct DrawingFrame {
  DrawingCanvas canvas;
  double width = 0, height = 0;  // EMU
};

// The canvas with the SVG start tag written: it is known before any shape is drawn, so the
// shapes append to the document itself and the body is never copied.
DrawingFrame open_frame(double width, double height, const DrawingTheme& theme) {
  // Extents near the integer limits stay finite and bounded all the way into the SVG.
  const double limit = kSvgNumberLimit * 9525;
  DrawingFrame f;
  // NaN and both infinities become the limit, as std::clamp would let NaN through; a negative size
  // becomes 0.
  f.width = std::isfinite(width) ? std::clamp(width, 0.0, limit) : limit;
  f.height = std::isfinite(height) ? std::clamp(height, 0.0, limit) : limit;
  const std::string ws = format_svg_number(f.width / 9525), hs = format_svg_number(f.height / 9525);
  // Only the address is kept, so the theme must outlive the frame.
  f.canvas.theme = &theme;
  // The viewBox repeats width and height, so one unit inside the document is one pixel.
  f.canvas.body = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\">\n", ws, hs, ws, hs);
  return f;
}

// The picture of a frame with `count` shapes drawn; nothing without any. The warnings go to
// standard error after `prefix` with VELLITH_DEBUG only.
std::optional<DrawingPicture> close_frame(DrawingFrame frame, uint32_t count, std::string_view prefix) {
  if (count == 0) return std::nullopt;
  DrawingCanvas& canvas = frame.canvas;
  if (debug_enabled())
    for (const auto& w : canvas.warnings)
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(prefix.size()), prefix.data(), w.c_str());
  DrawingPicture pic;
  canvas.body += "</svg>\n";
  pic.data = std::move(canvas.body);
  // 914400 EMU make an inch and 9525 a pixel at 96 per inch: a width of 1828800 is 2 inches and
  // 192 pixels.
  pic.size = {static_cast<float>(frame.width / 914400), static_cast<float>(frame.height / 914400)};
  pic.width_px = pixels(frame.width / 9525);
  pic.height_px = pixels(frame.height / 9525);
  // Shapes and warnings are moved out, so the debug output above has to read the warnings first.
  pic.shapes = std::move(canvas.shapes);
  pic.warnings = std::move(canvas.warnings);
  return pic;
}

}  // namespace

// Reads the box and position of a drawing from its first inline or anchor child. There is no
// result without a readable extent, but a missing position is only recorded.
std::optional<DrawingAnchor> read_drawing_anchor(const XmlDocument& d, uint32_t drawing) {
  if (drawing >= d.nodes.size()) return std::nullopt;
  std::optional<uint32_t> a;
  for (uint32_t c = drawing + 1; c < d.nodes[drawing].subtree_end; c = d.nodes[c].subtree_end)
    if (d.nodes[c].kind == XmlNodeKind::element && (d.nodes[c].local == "inline" || d.nodes[c].local == "anchor")) {
      a = c;
      break;
    }
  if (!a) return std::nullopt;
  auto extent = first_child(d, *a, "extent");
  if (!extent) return std::nullopt;
  const auto* cxa = attr_of(d, *extent, "cx");
  const auto* cya = attr_of(d, *extent, "cy");
  auto cx = cxa ? read_drawing_number(*cxa) : std::nullopt;
  auto cy = cya ? read_drawing_number(*cya) : std::nullopt;
  if (!cx || !cy) return std::nullopt;
  const double ex = *cx, ey = *cy;
  // One side may be zero, as for a horizontal line; only a drawing flat in both directions is
  // refused.
  if (ex <= 0 && ey <= 0) return std::nullopt;
  double l = 0, r = 0, t = 0, b = 0;
  if (auto ee = first_child(d, *a, "effectExtent")) {
    auto get = [&](std::string_view letter) {
      // Missing, unreadable and negative margins all count as 0.
      return std::max(letter_attribute_number(d, *ee, letter).value_or(0), 0.0);
    };
    l = get("l");
    r = get("r");
    t = get("t");
    b = get("b");
  }
  DrawingAnchor out;
  out.element = *a;
  auto side = [](double extent, double lo, double hi, double& size, double& inset) {
    if (extent > 0) {
      size = extent;
      inset = 0;
      return;
    }
    const double s = lo + hi;
    size = std::max(s, 9525.0);
    inset = s > 0 ? lo : 4762.5;
  };
  side(ex, l, r, out.width, out.inset_x);
  side(ey, t, b, out.height, out.inset_y);
  auto ph = read_anchor_position(d, *a, "positionH");
  auto pv = read_anchor_position(d, *a, "positionV");
  // Both axes are needed before the position is used, although a single one is still stored below.
  out.has_position = ph && pv;
  if (ph) {
    out.h_relative_from = ph->first;
    out.x = ph->second;
  }
  if (pv) {
    out.v_relative_from = pv->first;
    out.y = pv->second;
  }
  return out;
}

std::optional<DrawingPicture> render_drawing_svg(const XmlDocument& d, const std::vector<uint32_t>& drawings,
                                                 const DrawingTheme& theme) {
  std::vector<DrawingAnchor> anchors;
  for (uint32_t e : drawings)
    if (auto a = read_drawing_anchor(d, e)) anchors.push_back(std::move(*a));
  if (anchors.empty()) return std::nullopt;

  // The pointer stays valid because anchors gets no more elements from here on.
  const DrawingAnchor* first_positioned = nullptr;
  size_t positioned = 0;
  bool same_frames = true;
  for (const auto& a : anchors) {
    if (!a.has_position) continue;
    ++positioned;
    if (!first_positioned)
      first_positioned = &a;
    else if (a.h_relative_from != first_positioned->h_relative_from ||
             a.v_relative_from != first_positioned->v_relative_from)
      same_frames = false;
  }
  // Offsets can be compared only within one frame. When every drawing has a position they count if
  // the frames agree; a mix with unpositioned drawings keeps them only in a column relative to a
  // line or paragraph. Otherwise all drawings are stacked.
  bool use_positions = false, column_flow = false;
  if (anchors.size() == 1) {
    use_positions = true;
  } else if (positioned == anchors.size()) {
    use_positions = same_frames;
  } else {
    column_flow = same_frames && first_positioned && first_positioned->h_relative_from == "column" &&
                  (first_positioned->v_relative_from == "line" || first_positioned->v_relative_from == "paragraph");
  }

  std::vector<Point> offsets;
  offsets.reserve(anchors.size());
  double stack = 0;
  for (const auto& a : anchors) {
    if (a.has_position && (use_positions || column_flow)) {
      offsets.push_back({a.x, a.y});
    } else if (use_positions) {
      offsets.push_back({0, 0});
    } else {
      // Only stacked drawings advance the stack: heights of 100 and 50 start at 0 and 100. A
      // positioned drawing in a column keeps its own place and pushes nothing down.
      offsets.push_back({0, stack});
      stack += a.height;
    }
  }
  // The smallest offsets become the canvas origin, so x positions of 500 and 200 turn into 300 and
  // 0. NaN offsets are left out of the minimum.
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  for (const auto& o : offsets) {
    if (!std::isnan(o.x)) min_x = std::min(min_x, o.x);
    if (!std::isnan(o.y)) min_y = std::min(min_y, o.y);
  }
  double width = 0, height = 0;
  for (size_t k = 0; k < anchors.size(); ++k) {
    width = std::max(width, offsets[k].x - min_x + anchors[k].width);
    height = std::max(height, offsets[k].y - min_y + anchors[k].height);
  }

  DrawingFrame frame = open_frame(width, height, theme);
  uint32_t count = 0;
  for (size_t k = 0; k < anchors.size(); ++k) {
    const auto& a = anchors[k];
    DrawingTransform t;
    // The inset moves a flat line to its place inside the room made for it by read_drawing_anchor.
    t.offset = {a.inset_x + (offsets[k].x - min_x), a.inset_y + (offsets[k].y - min_y)};
    auto gd = d.nodes[a.element].local == "graphicData" ? std::optional<uint32_t>(a.element)
                                                        : detail::xml::first_descendant(d, a.element, "graphicData");
    // A drawing without graphicData draws nothing, but its box has already counted towards the
    // canvas size.
    if (!gd) continue;
    for (uint32_t c = *gd + 1; c < d.nodes[*gd].subtree_end; c = d.nodes[c].subtree_end)
      count += draw_element(frame.canvas, d, c, t);
  }
  return close_frame(std::move(frame), count, "docx drawingml");
}

std::optional<DrawingPicture> render_slide_shapes_svg(const XmlDocument& d, const std::vector<uint32_t>& shapes,
                                                      const DrawingTheme& theme) {
  // The picture is the union of the shapes' boxes on the slide, in slide EMU.
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  // The limits start inverted, so with no box found the minimum stays above the maximum and the
  // check after the loop returns nothing.
  double max_x = -min_x, max_y = -min_x;
  for (uint32_t e : shapes) {
    if (e >= d.nodes.size()) continue;
    // Shapes keep their transform under spPr, groups under grpSpPr. An element without one does
    // not widen the picture, but the last loop still draws it.
    auto props = first_child(d, e, "spPr");
    if (!props) props = first_child(d, e, "grpSpPr");
    auto xfrm = props ? first_child(d, *props, "xfrm") : std::nullopt;
    if (!xfrm) continue;
    const Point zero{0, 0};
    const Point off = child_number_pair(d, *xfrm, "off", "x", "y").value_or(zero);
    const Point ext = child_number_pair(d, *xfrm, "ext", "cx", "cy").value_or(zero);
    // Both ends of each box are compared, so a negative extent also widens the picture.
    min_x = std::min({min_x, off.x, off.x + ext.x});
    min_y = std::min({min_y, off.y, off.y + ext.y});
    max_x = std::max({max_x, off.x, off.x + ext.x});
    max_y = std::max({max_y, off.y, off.y + ext.y});
  }
  // Written as negations so that a NaN limit fails too.
  if (!(min_x <= max_x) || !(min_y <= max_y)) return std::nullopt;
  // A line has no width or no height; it still gets a pixel.
  const double width = std::max(max_x - min_x, 9525.0), height = std::max(max_y - min_y, 9525.0);
  DrawingFrame frame = open_frame(width, height, theme);
  frame.canvas.zero_width_hairline = true;
  DrawingTransform t;
  // Moves the upper left corner of the union to the origin: a shape at x = 5000 with min_x = 3000
  // is drawn at 2000.
  t.offset = {-min_x, -min_y};
  uint32_t count = 0;
  for (uint32_t e : shapes)
    if (e < d.nodes.size()) count += draw_element(frame.canvas, d, e, t);
  return close_frame(std::move(frame), count, "pptx drawingml");
}

}  // namespace vellith::drawingml
