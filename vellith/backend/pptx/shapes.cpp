// One slide shape into items and flat nodes: pictures and clips, titles, paragraphs, lists
// with the bullets a paragraph inherits, formulas, tables and charts.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith-core/hyperlink.h"
#include "vellith-core/image_dpi.h"
#include "vellith/backend/charts/drawing_anchors.h"
#include "vellith/backend/docx/model.h"
#include "vellith/backend/href.h"
#include "vellith/backend/ooxml/markup_compat.h"
#include "vellith/backend/pptx/model.h"
#include "vellith/backend/size_guards.h"
#include "vellith/media.h"

namespace vellith::pptx {

namespace {

constexpr std::string_view kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kP14Ns = "http://schemas.microsoft.com/office/powerpoint/2010/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

DocNode located(DocNode inner, PackedBox box) {
  node::PagePlaced p;
  p.inner = std::move(inner);
  p.box = box;
  return p;
}

// NotesNode serves here as a plain wrapper that gives a layer to a node with no layer field of its
// own.
DocNode layered(DocNode inner, ContentLayer layer) {
  node::NotesNode n;
  n.inner = std::move(inner);
  n.mode = static_cast<uint8_t>(layer);
  return n;
}

bool in(ContentLayer l, std::initializer_list<ContentLayer> set) {
  return std::find(set.begin(), set.end(), l) != set.end();
}

// A resolution a file states, as a picture takes it: rounded, 1 to 2048, else 72.
uint32_t picture_dpi(const Bytes& data) {
  auto dpi = read_image_dpi(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!dpi) return 72;
  const double r = std::nearbyint(dpi->first);
  // The range test comes before the cast because converting an out-of-range double to an integer
  // is undefined. A NaN fails both comparisons and gives 72.
  return r >= 1 && r <= 2048 ? static_cast<uint32_t>(r) : 72;
}

}  // namespace

item::Text text_item(std::string label, std::string text, std::optional<std::string> hyperlink) {
  item::Text t;
  t.label = std::move(label);
  t.text = std::move(text);
  t.hyperlink = std::move(hyperlink);
  return t;
}

// A flipped shape may have its corners swapped, so the box is put in order: x0 = 300 and x1 = 100
// become 100 and 300. The character span runs from 0 to chars; shapes without text pass 0.
ProvenanceItem shape_provenance(const SlideShapeContext& ctx, uint32_t shape, uint64_t chars) {
  Rect r = shape_rect(*ctx.doc, shape, ctx.slide_width, ctx.slide_height, *ctx.styles);
  ProvenanceItem p;
  p.page_no = ctx.page_no;
  p.bbox = {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1),
            CoordOrigin::TopLeft};
  p.charspan_start = 0;
  p.charspan_end = chars;
  return p;
}

// Moves what was written since the two marks to another layer, in the tree and the flat nodes
// alike. Callers take both sizes before they convert a shape. Entries whose present layer is not
// in the replaced set keep it.
void set_content_layer(SlideOutput& out, size_t first_tree, size_t first_node, ContentLayer layer,
                       std::initializer_list<ContentLayer> replaced) {
  for (size_t i = first_tree; i < out.tree.nodes.size(); ++i)
    if (in(out.tree.nodes[i].content_layer, replaced)) out.tree.nodes[i].content_layer = layer;
  auto& nodes = out.slide.nodes;
  for (size_t i = first_node; i < nodes.size(); ++i) {
    DocNode& n = nodes[i];
    if (auto* w = n.get<node::NotesNode>()) {
      if (in(static_cast<ContentLayer>(w->mode), replaced)) w->mode = static_cast<uint8_t>(layer);
    } else if (auto* li = n.get<node::ListItem>()) {
      if (in(static_cast<ContentLayer>(li->mode_override), replaced)) li->mode_override = static_cast<uint8_t>(layer);
    } else if (auto* g = n.get<node::Group>()) {
      if (in(static_cast<ContentLayer>(g->content_layer), replaced)) g->content_layer = static_cast<uint8_t>(layer);
    } else if (in(ContentLayer::Body, replaced)) {
      // A flat node without a layer of its own counts as Body, so it is wrapped. A later call then
      // finds the wrapper and changes its mode instead of wrapping twice. The node is moved into
      // the by-value parameter before the assignment, so writing back to the same slot works.
      n = layered(std::move(n), layer);
    }
  }
}

void visit_shape(uint32_t element, const SlideShapeContext& ctx, SlideOutput& out) {
  const XmlDocument& d = *ctx.doc;
  bool hidden = false;
  // The shape's own cNvPr is a grandchild, as in sp, nvSpPr, cNvPr. Going no deeper matters for a
  // group: a hidden member has its cNvPr one level further down and does not hide the whole group.
  for (uint32_t c : d.child_elements(element)) {
    for (uint32_t g : d.child_elements(c))
      if (is_element(d, g, "cNvPr"))
        if (const detail::XmlAttrValue* h = attr(d, g, "hidden"); h && (*h == "1" || *h == "true")) hidden = true;
  }
  if (!hidden) {
    read_pptx_shape_tree(element, ctx, out);
    return;
  }
  const size_t t = out.tree.nodes.size(), n = out.slide.nodes.size();
  read_pptx_shape_tree(element, ctx, out);
  // Replaces Body alone, so a footer inside a hidden group stays Furniture. All that a hidden
  // group's members wrote lies after the marks and turns invisible with it.
  set_content_layer(out, t, n, ContentLayer::Invisible, {ContentLayer::Body});
}

// ----- Pictures and clips

namespace {

// Looks for the clip's target in a fixed order: the p14 media elements under the shape first, then
// the media file element itself, with embed before link each time. An id missing from the targets
// does not end the search; the next candidate is tried.
std::optional<std::string> find_media_relationship(const XmlDocument& d, uint32_t element, uint32_t media_file,
                                                   const std::map<std::string, std::string>& targets) {
  auto known = [&](uint32_t e, std::string_view name) -> std::optional<std::string> {
    const auto* a = d.nodes[e].attr(kRelNs, name);
    if (!a) return std::nullopt;
    auto it = targets.find(a->value);
    if (it == targets.end()) return std::nullopt;
    return it->second;
  };
  // Nodes lie in document order, so the descendants of an element are the indices from element + 1
  // up to, but not including, subtree_end.
  for (uint32_t i = element + 1; i < d.nodes[element].subtree_end; ++i)
    if (d.nodes[i].is(kP14Ns, "media")) {
      if (auto t = known(i, "embed")) return t;
      if (auto t = known(i, "link")) return t;
    }
  if (auto t = known(media_file, "embed")) return t;
  return known(media_file, "link");
}

}  // namespace

void read_slide_picture(uint32_t shape, const std::string& rel_id, PackedBox box, const SlideShapeContext& ctx,
                        SlideOutput& out) {
  const XmlDocument& d = *ctx.doc;
  // What is found decides the output: an image with a clip gives a track, an image alone a
  // picture. Without image data, a metafile still gets an empty picture in the tree, and other ids
  // leave just a flat picture node.
  const PictureImage* image = nullptr;
  if (auto it = ctx.images.find(rel_id); it != ctx.images.end()) image = &it->second;
  std::optional<PictureDescription> description;
  if (auto nv = first_descendant(d, shape, "cNvPr"))
    if (auto alt = drawing_alt_text(d, *nv)) description = PictureDescription{*alt, "alt_text"};

  std::optional<MediaRef> media;
  bool audio = false;
  if (auto nvpic = first_child(d, shape, "nvPicPr"))
    if (auto nvpr = first_child(d, *nvpic, "nvPr"))
      for (uint32_t c : d.child_elements(*nvpr)) {
        const XmlNode& n = d.nodes[c];
        if (n.ns != kDrawingNs) continue;
        const bool video = n.local == "videoFile" || n.local == "quickTimeFile";
        // Set anew for each candidate, so after the loop it belongs to the element that ended it
        // and picks the audio or video field below.
        audio = n.local == "audioFile" || n.local == "wavAudioFile";
        if (!video && !audio) continue;
        if (auto target = find_media_relationship(d, shape, c, ctx.part_targets))
          media = media_item_for_path(audio, *target);
        // The first media element settles the matter, even when its target is unknown; the shape
        // is then treated as an ordinary picture.
        break;
      }

  ProvenanceItem prov = shape_provenance(ctx, shape, 0);
  if (image) {
    // Measured once from the image bytes and written both to the image and to the item, so the two
    // agree.
    const uint32_t dpi = picture_dpi(image->data);
    if (media) {
      item::Track t;
      t.image = *image;
      t.image->dpi = dpi;
      t.image_dpi = dpi;
      (audio ? t.audio : t.video) = *media;
      add_tree_node_with_prov(out.tree, out.parent, ContentLayer::Body, std::move(t), prov);
      node::Track n;
      n.image = *image;
      n.image->dpi = dpi;
      (audio ? n.audio : n.video) = *media;
      push_node(out.slide, located(std::move(n), box));
      return;
    }
    item::Picture p;
    p.image = *image;
    p.image->dpi = dpi;
    p.dpi = dpi;
    p.description = description;
    add_tree_node_with_prov(out.tree, out.parent, ContentLayer::Body, std::move(p), prov);
    node::Picture n;
    n.image = *image;
    n.image->dpi = dpi;
    n.description = description;
    push_node(out.slide, located(std::move(n), box));
    return;
  }
  if (ctx.metafile_rel_ids.contains(rel_id)) {
    item::Picture p;
    p.description = description;
    add_tree_node_with_prov(out.tree, out.parent, ContentLayer::Body, std::move(p), prov);
  }
  node::Picture n;
  n.description = description;
  push_node(out.slide, located(std::move(n), box));
}

// ----- Paragraphs and lists

namespace {

// Gives one LaTeX string per outermost oMath below m, without dollar signs. Formulas that are
// blank after trimming are left out, so the result can be empty.
std::vector<std::string> paragraph_latex(const XmlDocument& d, uint32_t m) {
  std::vector<std::string> out;
  for (uint32_t i = m + 1; i < d.nodes[m].subtree_end; ++i) {
    if (!is_element(d, i, "oMath")) continue;
    std::string latex = docx::omml_to_latex_children(d, i);
    std::string squeezed;
    for (size_t k = 0; k < latex.size(); ++k) {
      // Each pair of spaces becomes one in a single pass from left to right: two spaces give one,
      // three give two.
      if (latex[k] == ' ' && k + 1 < latex.size() && latex[k + 1] == ' ') {
        squeezed += ' ';
        ++k;
        continue;
      }
      squeezed += latex[k];
    }
    std::string t = trim_white(squeezed);
    if (!t.empty()) out.push_back(std::move(t));
    // The loop's own increment then lands on the first node after this formula: with a subtree_end
    // of 20, i is set to 19 and goes on at 20.
    i = d.nodes[i].subtree_end - 1;  // nested oMath are part of this one's LaTeX
  }
  return out;
}

bool begins_white(std::string_view s) { return !s.empty() && base::trim_unicode_space_start(s).size() != s.size(); }

bool ends_white(std::string_view s) { return !s.empty() && base::trim_unicode_space_end(s).size() != s.size(); }

}  // namespace

// Joins the paragraph's direct children: runs and fields give their text, a line break gives a
// space, and formulas are set between dollar signs. A space is added beside a formula where the
// text has none, so the run "Area", the formula x^2 and the run "is" give "Area $x^2$ is".
std::string pptx_paragraph_text(const XmlDocument& d, uint32_t p) {
  std::string out;
  bool after_formula = false;
  for (uint32_t c : d.child_elements(p)) {
    const std::string& n = d.nodes[c].local;
    if (n == "r" || n == "fld") {
      auto t = first_child(d, c, "t");
      if (!t) continue;
      std::string_view text = first_text(d, *t);
      // An empty run leaves after_formula set, so the space is still added before the next run
      // that has text.
      if (text.empty()) continue;
      if (after_formula && !begins_white(text)) out += ' ';
      out += text;
      after_formula = false;
    } else if (n == "br") {
      out += ' ';
      after_formula = false;
    } else if (n == "m") {
      bool any = false;
      for (const auto& f : paragraph_latex(d, c)) {
        // Also parts neighbouring formulas, as the text then ends in a dollar sign: a and b give
        // "$a$ $b$".
        if (!out.empty() && !ends_white(out)) out += ' ';
        out += '$';
        out += f;
        out += '$';
        any = true;
      }
      if (any) after_formula = true;
    }
  }
  return out;
}

// Returns formulas when the paragraph holds nothing else to show. One run or field with visible
// text gives nullopt, and the caller then uses the mixed text of pptx_paragraph_text; blank runs
// and line breaks do not count.
std::optional<std::vector<std::string>> pptx_paragraph_formulas(const XmlDocument& d, uint32_t p) {
  std::vector<std::string> out;
  for (uint32_t c : d.child_elements(p)) {
    const std::string& n = d.nodes[c].local;
    if (n == "m") {
      for (auto& f : paragraph_latex(d, c)) out.push_back(std::move(f));
    } else if (n == "r" || n == "fld") {
      if (auto t = first_child(d, c, "t"); t && has_visible_text(first_text(d, *t))) return std::nullopt;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Counts from 0, which also stands for a missing or malformed lvl. The value has no upper bound
// here, so code that indexes with it has to check the range first.
uint64_t pptx_paragraph_level(const XmlDocument& d, uint32_t p) {
  auto ppr = first_child(d, p, "pPr");
  if (!ppr) return 0;
  const detail::XmlAttrValue* lvl = attr(d, *ppr, "lvl");
  if (!lvl) return 0;
  return parse_u64(*lvl).value_or(0);
}

namespace {

// One open list level. The stack in convert_text_body runs from the outermost list to the
// innermost, and a frame's counters go away when it is popped, so a list opened later starts
// afresh.
struct ListFrame {
  uint64_t level = 0;
  NodeIndex group = 0;
  // Tree index of the newest item, under which a deeper list is hung.
  std::optional<NodeIndex> last_item;
  // The last number given out; 0 means no numbered item yet, which is when startAt is looked at.
  uint64_t counter = 0;
  // Counts bulleted and numbered items together, unlike counter.
  uint64_t items = 0;
  // Fixed by the list's first item and not changed by later ones.
  std::optional<bool> ordered;
};

item::Group new_list_group() { return item::Group{"list", "list"}; }

// The first source that states a bullet wins: the paragraph, the body's lstStyle, the layout
// placeholder with the same key, then the level styles. An unspecified kind falls through to the
// next source, while an explicit "no bullet" ends the search.
BulletProps resolve_bullet(const TextBodyInput& in, const SlideShapeContext& ctx, uint32_t p, uint64_t level) {
  const XmlDocument& d = *ctx.doc;
  if (auto ppr = first_child(d, p, "pPr")) {
    BulletProps b = read_bullet_props(d, *ppr);
    if (b.kind != BulletKind::Unspecified) return b;
  }
  // Levels count from 0 but the element names from 1, so level 0 reads lvl1pPr.
  if (auto lst = first_child(d, in.tx_body, "lstStyle"))
    if (level < 64)
      if (auto lvl = first_child(d, *lst, fmt::format("lvl{}pPr", level + 1))) {
        BulletProps b = read_bullet_props(d, *lvl);
        if (b.kind != BulletKind::Unspecified) return b;
      }
  if (in.ph) {
    const uint32_t key = placeholder_key(d, *in.ph);
    const SlideStyleContext& s = *ctx.styles;
    auto lp = std::find_if(s.layout_placeholders.begin(), s.layout_placeholders.end(),
                           [&](const LayoutPlaceholder& x) { return x.key == key; });
    if (lp != s.layout_placeholders.end()) {
      // Each placeholder is read for nine levels, 0 to 8; a deeper level from the file would index
      // past them.
      if (level <= 8)
        if (const auto& b = lp->levels[level]; b && b->kind != BulletKind::Unspecified) return *b;
      const detail::XmlAttrValue* type = attr(d, *in.ph, "type");
      // Picks one of three style blocks of nine levels each: title is 0; body, obj or no type is
      // 1; other types are 2. A body paragraph at level 2 therefore reads entry 1 * 9 + 2 = 11.
      size_t style = 2;
      if (type && *type == "title")
        style = 0;
      else if (!type || *type == "body" || *type == "obj")
        style = 1;
      if (level <= 8)
        if (const auto& b = s.level_styles[style * 9 + level]; b && b->kind != BulletKind::Unspecified) return *b;
    }
  }
  // With no source to go by, an indented paragraph is taken as a bullet and one at level 0 as
  // plain text.
  return BulletProps{level > 0 ? BulletKind::Bullet : BulletKind::NoBullet, std::nullopt};
}

// Flat nodes have the link written into their text as Markdown, while tree items keep the plain
// text and the link apart. Empty text stays empty rather than becoming a link with no label.
std::string link_form(const std::string& text, const std::optional<std::string>& hyperlink) {
  if (!hyperlink || text.empty()) return text;
  return markdown_link(text, hyperlink);
}

}  // namespace

// Writes each paragraph twice, as a tree item and as a flat node, in the same order. Paragraphs
// with a bullet or number go into nested list groups tracked by the stack; the rest become titles,
// formulas or plain paragraphs.
void convert_text_body(const TextBodyInput& in, const SlideShapeContext& ctx, SlideOutput& out) {
  const XmlDocument& d = *ctx.doc;
  std::vector<ListFrame> stack;
  for (uint32_t p : in.paragraphs) {
    std::string text = pptx_paragraph_text(d, p);
    ProvenanceItem prov = shape_provenance(ctx, in.shape, char_count(text));
    const uint64_t level = pptx_paragraph_level(d, p);
    BulletProps bullet = resolve_bullet(in, ctx, p, level);
    if (bullet.kind != BulletKind::Bullet && bullet.kind != BulletKind::Numbered) {
      // A paragraph outside a list closes all open lists, even when it is blank. The next bullet
      // opens a new group, and numbering starts again.
      stack.clear();
      // A title skips this test, so one made up of formulas alone stays a title with its dollar
      // signs.
      if (!in.title)
        if (auto formulas = pptx_paragraph_formulas(d, p)) {
          for (const auto& f : *formulas) {
            ProvenanceItem fp = prov;
            // The paragraph's span counts the dollar signs and any other formulas; this item holds
            // just the one formula, so it gets that length.
            fp.charspan_end = char_count(f);
            add_tree_node_with_prov(out.tree, out.parent, ContentLayer::Body, text_item("formula", f, in.hyperlink),
                                    fp);
            node::Formula n;
            n.text = f;
            n.position = PagePosition{true, in.box};
            push_node(out.slide, std::move(n));
          }
          continue;
        }
      add_tree_node_with_prov(out.tree, out.parent, ContentLayer::Body,
                              text_item(in.title ? "title" : "paragraph", text, in.hyperlink), prov);
      if (in.title)
        push_node(out.slide, located(node::Heading{link_form(text, in.hyperlink), 1}, in.box));
      else
        push_node(out.slide, located(node::Paragraph{link_form(text, in.hyperlink)}, in.box));
      continue;
    }

    bool opens = false;
    // For levels 0, 1, 1, 0 the first item opens a list, the second opens one below it, the third
    // joins that, and the fourth pops back to the first list. Only the first of the four has opens
    // set.
    if (stack.empty()) {
      NodeIndex g = add_tree_node(out.tree, out.parent, ContentLayer::Body, new_list_group());
      stack.push_back(ListFrame{level, g});
      opens = true;
    } else {
      while (stack.size() > 1 && stack.back().level > level) stack.pop_back();
      if (stack.back().level < level) {
        const ListFrame& top = stack.back();
        // Copied as an index before the push_back below, which may move the frames and leave top
        // dangling.
        NodeIndex under = top.last_item ? *top.last_item : top.group;
        NodeIndex g = add_tree_node(out.tree, under, ContentLayer::Body, new_list_group());
        stack.push_back(ListFrame{level, g});
      }
    }
    // Taken after the stack has settled, since an earlier reference would not survive a push_back.
    ListFrame& f = stack.back();
    const bool numbered = bullet.kind == BulletKind::Numbered;
    uint64_t number = 0;
    if (numbered) {
      // A start value counts for the first numbered item of a frame: startAt 5 sets the counter to
      // 4, so this item gets 5 and the next one 6. Values outside 1 to 32767 fall back to 1.
      // Bullets in between leave the counter alone.
      if (f.counter == 0) {
        uint64_t start = 1;
        if (auto ppr = first_child(d, p, "pPr"))
          if (auto an = first_child(d, *ppr, "buAutoNum"))
            if (const detail::XmlAttrValue* s = attr(d, *an, "startAt"))
              if (auto v = parse_u64(trim_white(*s)); v && *v >= 1 && *v <= 32767) start = *v;
        f.counter = start - 1;
      }
      number = ++f.counter;
    }
    ++f.items;
    if (!f.ordered) f.ordered = numbered;
    std::optional<std::string> marker;
    if (numbered) marker = list_marker_text(number, bullet.scheme);
    item::Text t = text_item("list_item", text, in.hyperlink);
    t.marker = ListMarker{marker.value_or(""), numbered};
    f.last_item = add_tree_node_with_prov(out.tree, f.group, ContentLayer::Body, std::move(t), prov);

    node::ListItem li;
    li.text = link_form(text, in.hyperlink);
    li.marker = marker;
    li.enumerated = numbered;
    li.number = number;
    // A bullet in a list that began with a number is shown as numbered in the flat node, by its
    // place in the list: after two numbered items it gets 3. The tree item keeps its bullet
    // marker.
    if (!numbered && f.ordered == true) {
      li.enumerated = true;
      li.number = f.items;
    }
    li.starts_new_list = opens;
    // This is the depth of open lists, not the file's lvl: going from level 0 straight to level 3
    // gives 1. The cap keeps the value within a byte.
    li.level = static_cast<uint8_t>(std::min<size_t>(stack.size() - 1, 255));
    li.position = PagePosition{true, in.box};
    push_node(out.slide, std::move(li));
  }
}

// ----- Tables

std::string pptx_cell_text(const XmlDocument& d, uint32_t tc) {
  auto body = first_descendant(d, tc, "txBody");
  if (!body) return {};
  std::string out;
  bool first = true;
  for (uint32_t p : children_named(d, *body, "p")) {
    // Goes between paragraphs, so a blank one in the middle keeps its line; blank lines at either
    // end are trimmed on return.
    if (!first) out += '\n';
    first = false;
    out += pptx_paragraph_text(d, p);
  }
  return trim_white(out);
}

namespace {

uint64_t grid_span_value(const detail::XmlAttrValue* v) {
  if (!v) return 1;
  return parse_u64(*v).value_or(1);
}

// Reads a span for the explicit cell records, with a result from 1 to cap. Missing, zero or
// non-digit values such as "+3" give 1, and 7 with a cap of 3 gives 3.
uint64_t record_span(const detail::XmlAttrValue* v, uint64_t cap) {
  if (!v) return 1;
  std::string t = trim_white(*v);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return 1;
  auto n = parse_u64(t);
  // The text is all digits by now, so a failed parse means the number is too large, and the cap
  // stands in for it.
  uint64_t value = n ? *n : cap;
  if (value == 0) return 1;
  return std::min(value, cap);
}

}  // namespace

// Builds two views of the table. The grid is dense and repeats a merged cell's text over the area
// it covers; the records hold one entry per cell with text, along with its spans. The tree item
// gets both, the flat node gets the grid with its merge flags.
void convert_table(uint32_t tbl, uint32_t frame, PackedBox box, const SlideShapeContext& ctx, SlideOutput& out) {
  const XmlDocument& d = *ctx.doc;
  std::vector<uint32_t> rows = children_named(d, tbl, "tr");
  std::vector<std::vector<uint32_t>> cells;
  size_t columns = 0;
  for (uint32_t tr : rows) {
    cells.push_back(children_named(d, tr, "tc"));
    columns = std::max(columns, cells.back().size());
  }
  const size_t R = rows.size(), C = columns;
  // A table without rows or cells writes nothing at all.
  if (R == 0 || C == 0) return;
  // The grid is rows times the widest row, whatever the rows hold: charge that before filling it.
  TableCellBudget budget = table_cell_budget();
  if (auto ok = charge_table_cells(budget, "pptx table", R, C); !ok) {
    std::fputs(fmt::format("vellith: {}; table skipped\n", limit_exceeded_text(ok.error())).c_str(), stderr);
    return;
  }
  bool header = false;
  for (uint32_t i = tbl; i < d.nodes[frame].subtree_end; ++i)
    if (is_element(d, i, "tblPr")) {
      const detail::XmlAttrValue* fr = attr(d, i, "firstRow");
      header = fr && (*fr == "1" || *fr == "true");
      break;
    }

  TableRecord grid;
  // Rows shorter than the widest one are padded with empty strings, so that all rows have C
  // entries.
  grid.rows.assign(R, std::vector<std::string>(C));
  SpanRecord spans;
  spans.continues_left.assign(R, std::vector<uint8_t>(C, 0));
  spans.continues_up.assign(R, std::vector<uint8_t>(C, 0));
  std::vector<std::vector<std::string>> texts(R);
  // Each cell's text is built once here, as both passes below need it.
  for (size_t r = 0; r < R; ++r) {
    texts[r].resize(cells[r].size());
    for (size_t c = 0; c < cells[r].size(); ++c) texts[r][c] = pptx_cell_text(d, cells[r][c]);
  }
  for (size_t r = 0; r < R; ++r)
    for (size_t c = 0; c < cells[r].size() && c < C; ++c) {
      const uint32_t tc = cells[r][c];
      const bool h = attr(d, tc, "hMerge") != nullptr, v = attr(d, tc, "vMerge") != nullptr;
      spans.continues_left[r][c] = h;
      spans.continues_up[r][c] = v;
      // A continuation cell is flagged but writes no text, or it would overwrite what the merged
      // cell spread into this place. A first cell "A" with gridSpan 2 followed by an hMerge cell
      // gives the row A, A.
      if (h || v) continue;
      const uint64_t rs = grid_span_value(attr(d, tc, "rowSpan"));
      const uint64_t cs = grid_span_value(attr(d, tc, "gridSpan"));
      // The inner minimum keeps a huge span from overflowing the sum, and the outer one stops at
      // the table's edge: with R = 4, r = 3 and a span of 2, the end is 4.
      const size_t r_end = static_cast<size_t>(std::min<uint64_t>(r + std::min<uint64_t>(rs, R), R));
      const size_t c_end = static_cast<size_t>(std::min<uint64_t>(c + std::min<uint64_t>(cs, C), C));
      for (size_t rr = r; rr < r_end; ++rr)
        for (size_t cc = c; cc < c_end; ++cc) grid.rows[rr][cc] = texts[r][c];
    }
  spans.row_flags.assign(R, 0);
  // Row 0 exists, because an empty table has already returned.
  if (header) spans.row_flags[0] = 1;

  std::vector<ExplicitCell> records;
  for (size_t r = 0; r < R; ++r)
    for (size_t c = 0; c < cells[r].size(); ++c) {
      if (texts[r][c].empty()) continue;
      const uint32_t tc = cells[r][c];
      ExplicitCell cell;
      cell.text = texts[r][c];
      cell.start_row = r;
      cell.start_col = c;
      // The cap is the number of rows left, so a span cannot leave the table: row 3 of 4 allows 1.
      cell.row_span = record_span(attr(d, tc, "rowSpan"), std::min<uint64_t>(std::max<uint64_t>(R - r, 1), 65534));
      cell.col_span =
          record_span(attr(d, tc, "gridSpan"), std::min<uint64_t>(std::max<uint64_t>(C > c ? C - c : 0, 1), 1000));
      // Row 0 counts as the header here whatever firstRow says; that attribute affects the row
      // flags alone.
      cell.column_header = r == 0;
      records.push_back(std::move(cell));
    }
  // A table whose cells are all blank gets no tree item, though the flat node below is still
  // written.
  if (!records.empty()) {
    item::Table t;
    // Copied, not moved, because the flat node still needs the rows.
    t.table.rows = grid.rows;
    t.table.explicit_cells = std::move(records);
    add_tree_node_with_prov(out.tree, out.parent, ContentLayer::Body, std::move(t), shape_provenance(ctx, frame, 0));
  }
  grid.spans = std::move(spans);
  grid.position = PagePosition{true, box};
  push_node(out.slide, located(node::Table{std::move(grid)}, box));
}

// ----- The shape tree

namespace {

// Finds the shape's click target by way of the slide's relationships. Each failed step, such as an
// unknown id, an empty target or an address that does not normalize, gives nullopt, and the text
// is then written without a link.
std::optional<std::string> click_hyperlink(const XmlDocument& d, uint32_t shape, const SlideShapeContext& ctx) {
  std::optional<uint32_t> click;
  for (uint32_t c : d.child_elements(shape)) {
    for (uint32_t g : d.child_elements(c))
      if (is_element(d, g, "cNvPr"))
        if (auto h = first_child(d, g, "hlinkClick")) {
          click = h;
          break;
        }
    if (click) break;
  }
  if (!click) return std::nullopt;
  // Any click action (a slide jump, a macro, a program) carries no link; the link-to-file
  // action would point into the reader's own disk, so it stays text as well.
  if (attr(d, *click, "action")) return std::nullopt;
  const detail::XmlAttrValue* id = any_ns_attr(d, *click, "id");
  if (!id || id->empty() || ctx.rel_targets.empty()) return std::nullopt;
  auto it = ctx.rel_targets.find(*id);
  if (it == ctx.rel_targets.end() || it->second.empty()) return std::nullopt;
  auto href = normalize_href(it->second);
  if (!href) return std::nullopt;
  // A click target that names a local file stays text: a link into the reader's own disk
  // is not something a converted slide should carry.
  std::string_view h = *href;
  // Matches a letter followed by a colon, as in "C:/notes.txt". The tests run on the normalized
  // address, the same form that is returned.
  const bool drive = h.size() >= 2 && h[1] == ':' && ((h[0] >= 'A' && h[0] <= 'Z') || (h[0] >= 'a' && h[0] <= 'z'));
  // Five characters are enough to compare with "file:", and lowering them catches "FILE:" as well.
  std::string lower(h.substr(0, std::min<size_t>(5, h.size())));
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (drive || lower == "file:") return std::nullopt;
  return href;
}

// A table takes precedence over a chart; a frame with neither writes nothing.
void graphic_frame(uint32_t frame, PackedBox box, const SlideShapeContext& ctx, SlideOutput& out) {
  const XmlDocument& d = *ctx.doc;
  if (auto tbl = first_descendant(d, frame, "tbl")) {
    convert_table(*tbl, frame, box, ctx, out);
    return;
  }
  auto chart = first_descendant(d, frame, "chart");
  if (!chart) return;
  ChartRecord fallback_record{{"other_chart"}, std::nullopt, std::nullopt};
  const ChartRecord* record = nullptr;
  if (const detail::XmlAttrValue* id = any_ns_attr(d, *chart, "id"))
    if (auto it = ctx.charts.find(*id); it != ctx.charts.end()) record = &it->second;
  if (!record) {
    // A chart without a record is dropped, unless it is of the chartex kind, which is reported on
    // stderr and kept as a picture classed other_chart.
    if (d.nodes[*chart].ns != kChartexNs) return;
    std::fputs("vellith: Could not read an Office 2016 chart: no part\n", stderr);
    record = &fallback_record;
  }
  const PictureImage* image = nullptr;
  // This attribute holds the relationship id of an image to show for the chart; without a match
  // the picture has no image.
  if (const detail::XmlAttrValue* fb = attr(d, frame, "vellith-chartex-fallback"))
    if (auto it = ctx.images.find(*fb); it != ctx.images.end()) image = &it->second;
  item::Picture pic;
  if (record->title && !record->title->empty()) {
    // The caption goes into the tree first, because the picture refers to it by node index.
    NodeIndex cap = add_tree_node_with_prov(out.tree, out.parent, ContentLayer::Body,
                                            text_item("caption", *record->title, std::nullopt),
                                            shape_provenance(ctx, frame, char_count(*record->title)));
    pic.captions.push_back(cap);
  }
  // Relies on the record having at least one class; the first is the main one and the rest go to
  // more_classes.
  pic.class_name = record->classes.front();
  pic.more_classes.assign(record->classes.begin() + 1, record->classes.end());
  pic.chart = record->table;
  if (image) {
    pic.image = *image;
    pic.dpi = picture_dpi(image->data);
    pic.image->dpi = *pic.dpi;
  }
  add_tree_node_with_prov(out.tree, out.parent, ContentLayer::Body, std::move(pic), shape_provenance(ctx, frame, 0));
  node::ChartPicture n;
  n.class_name = record->classes.front();
  if (record->table) n.chart = *record->table;
  n.caption = record->title;
  n.position = PagePosition{true, box};
  push_node(out.slide, std::move(n));
}

}  // namespace

// Dispatches on the element's local name; names not listed here write nothing. Groups come back
// through visit_shape, so the hidden flag is checked for each member at each depth.
void read_pptx_shape_tree(uint32_t shape, const SlideShapeContext& ctx, SlideOutput& out) {
  const XmlDocument& d = *ctx.doc;
  if (shape >= d.nodes.size() || d.nodes[shape].kind != XmlNodeKind::element) return;
  const PackedBox box = location_box(shape_rect(d, shape, ctx.slide_width, ctx.slide_height, *ctx.styles),
                                     ctx.slide_width, ctx.slide_height);
  const std::string& name = d.nodes[shape].local;
  if (name == "sp") {
    // A shape filled with an image gives a picture first and then its text, so one sp can write
    // both.
    if (auto sppr = first_child(d, shape, "spPr"))
      if (auto fill = first_child(d, *sppr, "blipFill"))
        if (auto blip = first_child(d, *fill, "blip"))
          if (const detail::XmlAttrValue* embed = any_ns_attr(d, *blip, "embed");
              embed && !embed->empty() && ctx.image_rel_ids.contains(*embed))
            read_slide_picture(shape, *embed, box, ctx, out);
    auto body = first_in_subtree(d, shape, "txBody");
    if (!body) return;
    TextBodyInput in;
    in.ph = first_descendant(d, shape, "ph");
    const detail::XmlAttrValue* type = in.ph ? attr(d, *in.ph, "type") : nullptr;
    in.title = type && (*type == "title" || *type == "ctrTitle");
    in.paragraphs = children_named(d, *body, "p");
    // A body with no visible text is skipped as a whole. As soon as one paragraph has some, they
    // are all converted, blank ones included.
    if (std::none_of(in.paragraphs.begin(), in.paragraphs.end(),
                     [&](uint32_t p) { return has_visible_text(pptx_paragraph_text(d, p)); }))
      return;
    const bool furniture = type && (*type == "sldNum" || *type == "ftr" || *type == "dt");
    // Taken after the fill picture is written, so in a footer, date or slide number shape the text
    // moves to Furniture while the picture stays in Body.
    const size_t t0 = out.tree.nodes.size(), n0 = out.slide.nodes.size();
    in.hyperlink = click_hyperlink(d, shape, ctx);
    in.tx_body = *body;
    in.box = box;
    in.shape = shape;
    convert_text_body(in, ctx, out);
    if (furniture) set_content_layer(out, t0, n0, ContentLayer::Furniture, {ContentLayer::Body});
  } else if (name == "pic") {
    auto blip = first_descendant(d, shape, "blip");
    if (!blip) return;
    const detail::XmlAttrValue* embed = any_ns_attr(d, *blip, "embed");
    if (embed && ctx.image_rel_ids.contains(*embed)) read_slide_picture(shape, *embed, box, ctx, out);
  } else if (name == "grpSp") {
    // Members are visited in reading order, which may differ from their order in the file.
    for (uint32_t member : reading_order(d, shape, *ctx.styles)) visit_shape(member, ctx, out);
  } else if (name == "graphicFrame") {
    graphic_frame(shape, box, ctx, out);
  }
}

}  // namespace vellith::pptx
