// One WordprocessingML shape drawn into the canvas: box from its transform, outline from its
// geometry, fill and line from its properties or style references, then its text and record.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith-core/html_export.h"
#include "vellith/backend/drawingml/drawingml.h"

namespace vellith::drawingml {

namespace {

using detail::XmlDocument;
using detail::XmlNodeKind;
using detail::xml::first_child;
using detail::xml::first_descendant;

// Null means that the element lacks the attribute. The match is on the local name.
const detail::XmlAttrValue* attr_of(const XmlDocument& d, uint32_t e, std::string_view name) {
  return drawing_attr(d, e, name);
}

// Reads the `id` of one end of a connector. A missing child, a missing `id` and an `id` that is
// not a plain decimal fitting 32 bits all give nullopt, so that end is recorded as unconnected.
std::optional<uint32_t> connection_site_id(const XmlDocument& d, uint32_t element, std::string_view name) {
  auto c = first_child(d, element, name);
  if (!c) return std::nullopt;
  const auto* id = attr_of(d, *c, "id");
  return id ? read_drawing_u32(*id) : std::nullopt;
}

// The first child of `sp_pr` among the fill elements, in document order.
std::optional<uint32_t> first_fill(const XmlDocument& d, uint32_t sp_pr) {
  // Nodes lie in document order and `subtree_end` is one past an element's last descendant, so
  // this jump visits direct children alone. Stepping by one would also find the `solidFill` inside
  // `ln` and take the line's colour for the shape's fill.
  for (uint32_t c = sp_pr + 1; c < d.nodes[sp_pr].subtree_end; c = d.nodes[c].subtree_end) {
    const auto& n = d.nodes[c];
    if (n.kind != XmlNodeKind::element) continue;
    if (n.local == "noFill" || n.local == "solidFill" || n.local == "gradFill" || n.local == "pattFill" ||
        n.local == "blipFill")
      return c;
  }
  return std::nullopt;
}

// Where a shape keeps its cNvPr: the shape itself (Word) or its first nvSpPr / nvCxnSpPr child.
uint32_t non_visual_holder(const XmlDocument& d, uint32_t shape) {
  if (first_child(d, shape, "cNvPr")) return shape;
  if (auto nv = first_child(d, shape, "nvSpPr")) return *nv;
  if (auto nv = first_child(d, shape, "nvCxnSpPr")) return *nv;
  return shape;
}

}  // namespace

// Nullopt means that the style or the named entry is absent. An entry whose `idx` is missing or
// unreadable still gives a reference, with the default index of `StyleReference`. The colour is
// resolved with no reference colour passed in, because this result is what the fill and line
// lookups later pass in themselves.
std::optional<StyleReference> read_style_reference(const std::map<std::string, std::string>& scheme_colours,
                                                   const XmlDocument& d, std::optional<uint32_t> style,
                                                   std::string_view name) {
  if (!style) return std::nullopt;
  auto e = first_child(d, *style, name);
  if (!e) return std::nullopt;
  StyleReference r;
  if (const auto* idx = attr_of(d, *e, "idx"))
    if (auto v = read_drawing_u32(*idx)) r.idx = *v;
  r.colour = resolve_drawing_colour(scheme_colours, d, *e, std::nullopt);
  return r;
}

LineEndKind read_line_end_kind(const XmlDocument& d, uint32_t ln, std::string_view name) {
  auto e = first_child(d, ln, name);
  if (!e) return LineEndKind::none;
  const auto* type = attr_of(d, *e, "type");
  return line_end_kind(type ? std::optional<std::string_view>(*type) : std::nullopt);
}

// Both numbers must be readable or the pair is dropped as a whole. A good `x` beside a bad `y`
// therefore leaves the caller's default point untouched rather than half changed.
std::optional<Point> child_number_pair(const XmlDocument& d, uint32_t element, std::string_view name,
                                       std::string_view a, std::string_view b) {
  auto c = first_child(d, element, name);
  if (!c) return std::nullopt;
  const auto* va = attr_of(d, *c, a);
  const auto* vb = attr_of(d, *c, b);
  if (!va || !vb) return std::nullopt;
  auto x = read_drawing_number(*va), y = read_drawing_number(*vb);
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

void render_preset_geometry(DrawingCanvas& canvas, const XmlDocument& d, uint32_t shape,
                            const DrawingTransform& transform) {
  // Stands in when the canvas has no theme. It is static so that the references taken below stay
  // valid for the whole call.
  static const DrawingTheme empty_theme;
  const DrawingTheme& theme = canvas.theme ? *canvas.theme : empty_theme;
  const auto& scheme = theme.scheme_colours;
  auto f = [](double v) { return format_svg_number(v); };
  ShapeRecord rec;

  // Non-visual properties: children of a Word shape, inside nvSpPr or nvCxnSpPr on a slide.
  const auto nv_holder = non_visual_holder(d, shape);
  if (auto nv = first_child(d, nv_holder, "cNvPr")) {
    if (const auto* id = attr_of(d, *nv, "id")) rec.id = read_drawing_u32(*id);
    if (const auto* name = attr_of(d, *nv, "name")) {
      // A name of nothing but white space counts as no name, so the record, the warnings and
      // `data-name` all treat the shape as unnamed.
      auto t = base::trim_unicode_space(*name);
      if (!t.empty()) rec.name = std::string(t);
    }
  }
  auto cn = first_child(d, nv_holder, "cNvCnPr");
  if (!cn) cn = first_child(d, nv_holder, "cNvCxnSpPr");
  if (cn) {
    rec.is_connector = true;
    rec.start_connection = connection_site_id(d, *cn, "stCxn");
    rec.end_connection = connection_site_id(d, *cn, "endCxn");
  }
  // The label used in warnings: the name, else the id as in `#7`, else the word `shape`.
  const std::string display = rec.name ? *rec.name : rec.id ? "#" + std::to_string(*rec.id) : "shape";
  const auto sp_pr = first_child(d, shape, "spPr");
  const auto style = first_child(d, shape, "style");

  // Transform and box.
  Point off{0, 0}, ext{0, 0};
  double rotation = 0;
  bool flip_h = false, flip_v = false;
  if (sp_pr)
    if (auto xfrm = first_child(d, *sp_pr, "xfrm")) {
      if (auto p = child_number_pair(d, *xfrm, "off", "x", "y")) off = *p;
      if (auto p = child_number_pair(d, *xfrm, "ext", "cx", "cy")) ext = *p;
      // `rot` is in 60000ths of a degree: 5400000 becomes 90.
      if (const auto* rot = attr_of(d, *xfrm, "rot"))
        if (auto r = read_drawing_number(*rot)) rotation = *r / 60000;
      if (const auto* v = attr_of(d, *xfrm, "flipH")) flip_h = *v == "1";
      if (const auto* v = attr_of(d, *xfrm, "flipV")) flip_v = *v == "1";
    }
  // Both corners are mapped before the box is measured, because a negative scale swaps them; the
  // minimum and the absolute difference below then still give a proper box. Division by 9525 turns
  // EMU into pixels at 96 per inch. With scale 1 and offset 0, `off.x` 914400 and `ext.x` 1828800
  // give corners 914400 and 2743200, so left is 96 and width 192.
  const Point p0{off.x * transform.scale.x + transform.offset.x, off.y * transform.scale.y + transform.offset.y};
  const Point p1{(off.x + ext.x) * transform.scale.x + transform.offset.x,
                 (off.y + ext.y) * transform.scale.y + transform.offset.y};
  ShapeBox box;
  box.w = std::fabs(p1.x - p0.x) / 9525;
  box.h = std::fabs(p1.y - p0.y) / 9525;
  box.left = std::min(p0.x, p1.x) / 9525;
  box.top = std::min(p0.y, p1.y) / 9525;
  const double w = box.w, h = box.h, left = box.left, top = box.top;
  const double cx = left + w / 2, cy = top + h / 2;

  // Geometry.
  std::optional<std::string> prst;
  std::optional<uint32_t> cust, av_lst;
  if (sp_pr) {
    if (auto pg = first_child(d, *sp_pr, "prstGeom")) {
      if (const auto* v = attr_of(d, *pg, "prst")) prst = *v;
      av_lst = first_child(d, *pg, "avLst");
    }
    cust = first_child(d, *sp_pr, "custGeom");
  }
  rec.geometry = prst ? *prst : cust ? "custGeom" : "rect";
  // A custom outline is written straight from the XML when it is drawn (it may be very long);
  // only its flags are needed before then.
  Geometry g;
  bool stream_custom = false;
  if (cust) {
    // This call settles whether the outline can be drawn and whether it is open. `g.commands`
    // stays empty for a custom shape, so `stream_custom` has to be tested along with it below.
    const CustomOutline o = check_custom_geometry(d, *cust, w, h);
    stream_custom = o.drawn;
    g.open = o.open;
  } else {
    g = preset_geometry(prst ? *prst : "rect", w, h, collect_adjust_values(d, av_lst));
  }
  if (!stream_custom && g.commands.empty()) {
    // Starting from a fresh `Geometry` drops flags left by the outline that could not be drawn, so
    // that they do not steer the fill, line and markers of the substitute box.
    g = Geometry{};
    g.commands = polygon_path({{0, 0}, {w, 0}, {w, h}, {0, h}});
    canvas.warnings.push_back(
        fmt::format("{}: geometry `{}` is not supported, drawn as its bounding box", display, rec.geometry));
  }

  // Style references.
  const auto fill_ref = read_style_reference(scheme, d, style, "fillRef");
  const auto ln_ref = read_style_reference(scheme, d, style, "lnRef");
  const auto font_ref = read_style_reference(scheme, d, style, "fontRef");
  // Index 0 selects no style entry, so it supplies neither a fill nor a line by itself. Its colour
  // remains available through `ref_colour` to explicit properties that refer to it.
  const bool fill_ref_usable = fill_ref && fill_ref->idx != 0;
  const bool ln_ref_usable = ln_ref && ln_ref->idx != 0;
  auto ref_colour = [](const std::optional<StyleReference>& r) { return r ? r->colour : std::optional<std::string>{}; };

  // Fill.
  std::optional<std::string> fill;
  // An explicit fill element settles the matter even when it yields no colour: `noFill` matches no
  // branch below, leaves `fill` empty and keeps the style reference from being consulted.
  std::optional<uint32_t> fill_el = sp_pr ? first_fill(d, *sp_pr) : std::nullopt;
  if (fill_el) {
    const auto& kind = d.nodes[*fill_el].local;
    if (kind == "solidFill") {
      fill = resolve_drawing_colour(scheme, d, *fill_el, ref_colour(fill_ref));
    } else if (kind == "gradFill") {
      canvas.warnings.push_back(fmt::format("{}: gradient fill drawn as its first stop", display));
      if (auto gs = first_descendant(d, *fill_el, "gs"))
        fill = resolve_drawing_colour(scheme, d, *gs, ref_colour(fill_ref));
    } else if (kind == "pattFill" || kind == "blipFill") {
      canvas.warnings.push_back(fmt::format("{}: `{}` fill is not supported, drawn without a fill", display, kind));
    }
  } else if (fill_ref_usable && !g.open) {
    fill = fill_ref->colour;
  }

  // Line.
  std::optional<std::string> stroke;
  double width_emu = 0;
  std::optional<std::string> dash;
  LineEndKind head = LineEndKind::none, tail = LineEndKind::none;
  const auto ln = sp_pr ? first_child(d, *sp_pr, "ln") : std::nullopt;
  // Style indices count from 1, so index 2 reads `line_widths[1]`. The test for a usable reference
  // must come first, since index 0 minus 1 would wrap round as an unsigned number. An index past
  // the list gives 9525 EMU, one pixel.
  auto theme_width = [&]() -> double {
    if (ln_ref_usable && ln_ref->idx - 1 < theme.line_widths.size()) return theme.line_widths[ln_ref->idx - 1];
    return 9525;
  };
  if (ln) {
    if (first_child(d, *ln, "noFill")) {
      width_emu = 0;
    } else {
      if (auto sf = first_child(d, *ln, "solidFill")) {
        stroke = resolve_drawing_colour(scheme, d, *sf, ref_colour(ln_ref));
        if (!stroke) stroke = ref_colour(ln_ref);
      } else {
        stroke = ref_colour(ln_ref);
      }
      const auto* wa = attr_of(d, *ln, "w");
      auto wv = wa ? read_drawing_number(*wa) : std::nullopt;
      // A readable `w` wins over the theme's width: 19050 EMU becomes 2 pixels. An explicit 0
      // turns into one pixel when the canvas asks for hairlines; otherwise the outline is written
      // with `stroke="none"`.
      width_emu = wv ? *wv : theme_width();
      if (wv && *wv == 0 && canvas.zero_width_hairline) width_emu = 9525;
    }
    if (auto pd = first_child(d, *ln, "prstDash"))
      if (const auto* v = attr_of(d, *pd, "val")) dash = *v;
    head = read_line_end_kind(d, *ln, "headEnd");
    tail = read_line_end_kind(d, *ln, "tailEnd");
  } else if (ln_ref_usable) {
    stroke = ln_ref->colour;
    width_emu = theme_width();
  }
  double stroke_width = width_emu / 9525;
  // An open outline gets no fill from its style, so without a stroke colour it could vanish. The
  // reference colour is used here even at index 0, then black. A width already read is kept; 0.75
  // replaces a zero width.
  if (g.open && !stroke) {
    stroke = ref_colour(ln_ref) ? ref_colour(ln_ref) : std::optional<std::string>("000000");
    if (stroke_width == 0) stroke_width = 0.75;
  }
  // This comes before the record is filled, so a closed shape is recorded without line ends even
  // if its `ln` names some.
  if (!g.open) head = tail = LineEndKind::none;
  rec.head_end = head;
  rec.tail_end = tail;

  // Group start.
  std::string t;
  if (rotation != 0 || flip_h || flip_v) {
    // SVG applies the list from right to left: the centre moves to the origin, the flip comes
    // first, then the rotation, then the move back. Swapping flip and rotation would turn a singly
    // flipped shape the wrong way.
    t = fmt::format("translate({} {})", f(cx), f(cy));
    if (rotation != 0) t += fmt::format(" rotate({})", f(rotation));
    if (flip_h || flip_v) t += fmt::format(" scale({} {})", flip_h ? -1 : 1, flip_v ? -1 : 1);
    t += fmt::format(" translate({} {})", f(-cx), f(-cy));
  }
  std::string& out = canvas.body;
  out += "  <g";
  if (!t.empty()) out += fmt::format(" transform=\"{}\"", t);
  if (rec.name) out += fmt::format(" data-name=\"{}\"", escape_html(*rec.name, true));
  out += ">\n";

  // Outline.
  out += "    <path d=\"";
  // Outline coordinates run from 0 to `w` and `h`; `left` and `top` shift them into place as they
  // are written. `stream_custom` is set only where `cust` has a value, so the dereference holds.
  if (stream_custom)
    append_custom_geometry_path(out, d, *cust, w, h, left, top);
  else
    append_path_data(out, g.commands, left, top);
  out += "\" fill=\"";
  out += fill ? "#" + *fill : "none";
  out += "\"";
  if (stroke && stroke_width > 0) {
    out += fmt::format(" stroke=\"#{}\" stroke-width=\"{}\"", *stroke, f(stroke_width));
    if (dash && *dash != "solid") out += fmt::format(" stroke-dasharray=\"{}\"", dash_array(*dash, stroke_width));
    if (g.open) out += " stroke-linecap=\"round\" stroke-linejoin=\"round\"";
  } else {
    out += " stroke=\"none\"";
  }
  out += "/>\n";
  // Markers follow the diagonal of the unrotated box, head at the top left and tail at the bottom
  // right; the enclosing group turns and flips them with the line. Their size is four stroke
  // widths but at least 6: width 1 gives 6, width 2 gives 8.
  if (stroke && g.line_like) {
    const double size = std::max(4 * stroke_width, 6.0);
    if (head != LineEndKind::none) draw_line_end_marker(canvas, head, {left + w, top + h}, {left, top}, size, *stroke);
    if (tail != LineEndKind::none) draw_line_end_marker(canvas, tail, {left, top}, {left + w, top + h}, size, *stroke);
  }

  // Text, group end, record.
  auto paragraphs = gather_shape_paragraphs(d, shape, theme);
  rec.texts = paragraph_texts(paragraphs);
  // The text goes inside the group and so inherits its transform. The flips are passed on so that
  // the writer can undo the mirroring, which would make the letters unreadable.
  write_shape_text(canvas, paragraphs, d, shape, box, flip_h, flip_v, font_ref);
  canvas.body += "  </g>\n";
  canvas.shapes.push_back(std::move(rec));
}

}  // namespace vellith::drawingml
