// A slide's drawn shapes (connectors, preset and custom geometries, the groups holding them) as
// one SVG picture after the slide's other content, and glued connectors also as a mermaid graph.
// Placeholders, pictures, tables and charts are not drawn: the slide gives them as items of their
// own.
#include "vellith/backend/drawingml/drawingml.h"
#include "vellith/backend/pptx/model.h"

namespace vellith::pptx {

namespace {

std::optional<uint32_t> non_visual(const XmlDocument& d, uint32_t shape) {
  for (std::string_view name : {"nvSpPr", "nvCxnSpPr", "nvGrpSpPr"})
    if (auto nv = first_child(d, shape, name)) return nv;
  return std::nullopt;
}

bool is_hidden(const XmlDocument& d, uint32_t shape) {
  auto nv = non_visual(d, shape);
  auto c = nv ? first_child(d, *nv, "cNvPr") : std::nullopt;
  const detail::XmlAttrValue* h = c ? attr(d, *c, "hidden") : nullptr;
  return h && (*h == "1" || *h == "true");
}

bool is_placeholder(const XmlDocument& d, uint32_t shape) {
  auto nv = non_visual(d, shape);
  auto pr = nv ? first_child(d, *nv, "nvPr") : std::nullopt;
  return pr && first_child(d, *pr, "ph");
}

// Shapes the picture holds: what the slide reader gives no item of its own for, besides the text
// of text shapes.
bool is_drawable(const XmlDocument& d, uint32_t e) {
  if (is_hidden(d, e)) return false;
  if (is_element(d, e, "cxnSp") || is_element(d, e, "grpSp")) return true;
  if (!is_element(d, e, "sp") || is_placeholder(d, e)) return false;
  auto sp_pr = first_child(d, e, "spPr");
  return !(sp_pr && first_child(d, *sp_pr, "blipFill"));
}

// Whether a shape is a drawing rather than a frame for text: a connector, a geometry other than
// a rectangle, or a rectangle with a fill, an outline or a theme style. A slide whose shapes are
// all plain text frames gets no picture.
bool is_drawing(const XmlDocument& d, uint32_t e) {
  if (!is_drawable(d, e)) return false;
  if (is_element(d, e, "cxnSp")) return true;
  if (is_element(d, e, "grpSp")) {
    for (uint32_t c = e + 1; c < d.nodes[e].subtree_end; c = d.nodes[c].subtree_end)
      if (is_drawing(d, c)) return true;
    return false;
  }
  auto nv = non_visual(d, e);
  if (auto c = nv ? first_child(d, *nv, "cNvSpPr") : std::nullopt)
    if (const detail::XmlAttrValue* tb = attr(d, *c, "txBox"); tb && (*tb == "1" || *tb == "true")) return false;
  auto sp_pr = first_child(d, e, "spPr");
  if (!sp_pr) return false;
  if (first_child(d, *sp_pr, "custGeom")) return true;
  if (auto g = first_child(d, *sp_pr, "prstGeom")) {
    const detail::XmlAttrValue* prst = attr(d, *g, "prst");
    if (prst && *prst != "rect") return true;
  }
  for (std::string_view fill : {"solidFill", "gradFill", "pattFill"})
    if (first_child(d, *sp_pr, fill)) return true;
  if (auto ln = first_child(d, *sp_pr, "ln");
      ln && !first_child(d, *ln, "noFill") && d.nodes[*ln].subtree_end > *ln + 1)
    return true;
  return first_child(d, e, "style").has_value();
}

// The union of the drawn shapes' rectangles on the slide.
Rect drawing_rect(const SlideShapeContext& ctx, const std::vector<uint32_t>& shapes) {
  Rect u{0, 0, 0, 0};
  bool first = true;
  for (uint32_t e : shapes) {
    Rect r = shape_rect(*ctx.doc, e, ctx.slide_width, ctx.slide_height, *ctx.styles);
    const double x0 = std::min(r.x0, r.x1), x1 = std::max(r.x0, r.x1);
    const double y0 = std::min(r.y0, r.y1), y1 = std::max(r.y0, r.y1);
    if (first) {
      u = {x0, y0, x1, y1};
      first = false;
    } else {
      u = {std::min(u.x0, x0), std::min(u.y0, y0), std::max(u.x1, x1), std::max(u.y1, y1)};
    }
  }
  return u;
}

}  // namespace

void add_slide_drawing(const SlideShapeContext& ctx, uint32_t sp_tree, SlideOutput& out) {
  const XmlDocument& d = *ctx.doc;
  std::vector<uint32_t> shapes;
  bool drawing = false;
  for (uint32_t c = sp_tree + 1; c < d.nodes[sp_tree].subtree_end; c = d.nodes[c].subtree_end) {
    if (!is_drawable(d, c)) continue;
    shapes.push_back(c);
    drawing = drawing || is_drawing(d, c);
  }
  if (!drawing) return;
  auto picture = drawingml::render_slide_shapes_svg(d, shapes, ctx.styles->theme);
  if (!picture) return;

  const Rect r = drawing_rect(ctx, shapes);
  ProvenanceItem prov;
  prov.page_no = ctx.page_no;
  prov.bbox = {r.x0, r.y0, r.x1, r.y1, CoordOrigin::TopLeft};
  const PackedBox box = location_box(r, ctx.slide_width, ctx.slide_height);

  PictureImage image;
  image.mimetype = picture->mimetype;
  image.data.assign(picture->data.begin(), picture->data.end());
  image.width = picture->width_px;
  image.height = picture->height_px;
  image.dpi = picture->dpi;
  image.display_size = picture->size;
  item::Picture p;
  p.image = image;
  p.dpi = image.dpi;
  add_tree_node_with_prov(out.tree, out.parent, ContentLayer::Body, std::move(p), prov);
  node::Picture n;
  n.image = std::move(image);
  node::PagePlaced placed;
  placed.inner = DocNode(std::move(n));
  placed.box = box;
  push_node(out.slide, std::move(placed));

  auto code = drawingml::connectors_to_mermaid(*picture, false);
  if (!code) return;
  item::Code c;
  c.text = code->text;
  c.language = code->language;
  add_tree_node_with_prov(out.tree, out.parent, ContentLayer::Body, std::move(c), prov);
  node::CodeBlock cb;
  cb.text = std::move(code->text);
  cb.language = std::move(code->language);
  node::PagePlaced placed_code;
  placed_code.inner = DocNode(std::move(cb));
  placed_code.box = box;
  push_node(out.slide, std::move(placed_code));
}

}  // namespace vellith::pptx
