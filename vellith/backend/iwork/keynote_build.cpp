// The Keynote builder: per slide a page, a group in the item tree with provenance on every item,
// and in the flat list a slide group whose children carry their place on the 0..511 grid;
// speaker notes and comments go to the notes layer.
#include <fmt/format.h>

#include "base/utf8.h"
#include "vellith/backend/images.h"
#include "vellith/backend/iwork/model.h"

namespace vellith::iwork {

namespace {

constexpr ContentLayer kBody = ContentLayer::Body;
constexpr ContentLayer kNotes = ContentLayer::Notes;

uint64_t chars(std::string_view s) { return base::utf8::count_code_points(s); }

ProvenanceItem provenance(uint64_t page, const std::optional<FrameRect>& frame, uint64_t span) {
  ProvenanceItem p;
  p.page_no = page;
  if (frame) p.bbox = {frame->x, frame->y, frame->x + frame->width, frame->y + frame->height, CoordOrigin::TopLeft};
  p.charspan_end = span;
  return p;
}

struct SlideBuilder {
  ItemTree& tree;
  NodeIndex slide_group;
  uint64_t page;
  double width, height;
  std::vector<DocNode> nodes;
  ListState lists;
  std::vector<NodeIndex> list_groups;

  void reset() {
    lists.reset();
    list_groups.clear();
  }

  void collect(DocNode node, const std::optional<FrameRect>& frame) {
    if (frame)
      nodes.push_back(node::PagePlaced{Box<DocNode>(std::move(node)), grid_location(*frame, width, height)});
    else
      nodes.push_back(std::move(node));
  }

  void item(const SlideItem& it) {
    const auto& frame = it.frame;
    if (const auto* pic = std::get_if<IworkPicture>(&it.block.value)) {
      reset();
      std::optional<PictureImage> image;
      if (pic->data) image = normalize_embedded_image(pic->name, *pic->data);
      item::Picture p;
      p.image = image;
      add_tree_node_with_prov(tree, slide_group, kBody, std::move(p), provenance(page, frame, 0));
      node::Picture n;
      n.image = std::move(image);
      collect(std::move(n), frame);
    } else if (const auto* table = std::get_if<TableRecord>(&it.block.value)) {
      reset();
      item::Table t;
      t.table = *table;
      add_tree_node_with_prov(tree, slide_group, kBody, std::move(t), provenance(page, frame, 0));
      collect(node::Table{*table}, frame);
    } else if (const auto* chart = std::get_if<IworkChart>(&it.block.value)) {
      reset();
      item::Picture p;
      if (chart->title)
        p.captions.push_back(add_tree_node_with_prov(tree, slide_group, kBody, text_item("caption", *chart->title),
                                                     provenance(page, frame, chars(*chart->title))));
      p.class_name = chart->kind;
      auto data = chart_to_table(*chart);
      p.chart = data;
      add_tree_node_with_prov(tree, slide_group, kBody, std::move(p), provenance(page, frame, 0));
      node::ChartPicture c;
      c.class_name = chart->kind;
      if (data) c.chart = std::move(*data);
      c.caption = chart->title;
      collect(std::move(c), frame);
    } else {
      paragraph(std::get<IworkParagraph>(it.block.value), frame);
    }
  }

  void paragraph(const IworkParagraph& p, const std::optional<FrameRect>& frame) {
    std::string raw = paragraph_text(p);
    auto prov = provenance(page, frame, chars(raw));
    if (!p.list) {
      reset();
      if (p.heading_kind == 1) {
        add_tree_node_with_prov(tree, slide_group, kBody, text_item("title", raw), prov);
      } else if (p.heading_kind != 0) {
        add_tree_node_with_prov(tree, slide_group, kBody, text_item("section_header", raw, {}, {}, p.heading_level),
                                prov);
      } else {
        add_runs_text(tree, p.runs, kBody, slide_group, prov);
      }
      collect(paragraph_node(p), frame);
      return;
    }
    const uint64_t level = p.list->level;
    if (list_groups.size() > level + 1) list_groups.resize(level + 1);
    while (list_groups.size() <= level) {
      NodeIndex parent = list_groups.empty() ? slide_group : list_groups.back();
      list_groups.push_back(add_tree_node(tree, parent, kBody, item::Group{"list", "list"}));
    }
    auto [rep, uniform] = uniform_run_format(p.runs);
    item::Text t;
    t.label = "list_item";
    t.text = raw;
    if (rep && rep->format) t.formatting = text_formatting(*rep->format);
    if (rep) t.hyperlink = linkable(rep->link);
    t.marker = vellith::ListMarker{p.list->marker, p.list->ordered};
    add_tree_node_with_prov(tree, list_groups[level], kBody, std::move(t), prov);
    DocNode node = list_item_node(lists, p, *p.list);
    if (frame) {
      auto* li = node.get<node::ListItem>();
      li->position.present = true;
      li->position.box = grid_location(*frame, width, height);
    }
    nodes.push_back(std::move(node));
  }
};

}  // namespace

NodeItem text_item(std::string label, std::string text, std::optional<TextFormatting> format,
                   std::optional<std::string> hyperlink, std::optional<uint8_t> level) {
  item::Text t;
  t.label = std::move(label);
  t.text = std::move(text);
  t.formatting = format;
  t.hyperlink = std::move(hyperlink);
  t.level = level;
  return t;
}

void add_runs_text(ItemTree& tree, const std::vector<IworkRun>& runs, ContentLayer layer, NodeIndex parent,
                   const std::optional<ProvenanceItem>& prov) {
  auto [rep, uniform] = uniform_run_format(runs);
  if (uniform) {
    std::string raw;
    for (const auto& r : runs) raw += r.text;
    std::optional<TextFormatting> format;
    std::optional<std::string> link;
    if (rep && rep->format) format = text_formatting(*rep->format);
    if (rep) link = linkable(rep->link);
    add_tree_node_with_prov(tree, parent, layer, text_item("text", std::move(raw), format, link), prov);
    return;
  }
  NodeIndex group = add_tree_node(tree, parent, layer, item::Group{"inline", "group"});
  for (const auto& r : runs) {
    if (r.text.empty()) continue;
    std::optional<ProvenanceItem> own = prov;
    if (own) {
      own->charspan_start = 0;
      own->charspan_end = chars(r.text);
    }
    std::optional<TextFormatting> format;
    if (r.format) format = text_formatting(*r.format);
    add_tree_node_with_prov(tree, group, layer, text_item("text", r.text, format, linkable(r.link)), own);
  }
}

void build_keynote_document(KeynoteShow show, VellithDocument& doc) {
  ItemTree tree;
  for (size_t i = 0; i < show.slides.size(); ++i) {
    const auto& slide = show.slides[i];
    const uint64_t page = i + 1;
    // Breaks go between slides: none before the first, none after the last.
    if (i > 0) push_node(doc, node::PageBreak{});
    push_node(doc, node::PageInfo{page, static_cast<float>(show.width), static_cast<float>(show.height)});
    const std::string name = fmt::format("slide-{}", i);
    NodeIndex group = add_tree_node(tree, std::nullopt, kBody, item::Group{"chapter", name});
    SlideBuilder b{tree, group, page, show.width, show.height, {}, {}, {}};
    for (const auto& it : slide.items) b.item(it);
    for (const auto& note : slide.notes) {
      add_runs_text(tree, note.runs, kNotes, group, provenance(page, std::nullopt, chars(paragraph_text(note))));
      DocNode placed = node::PagePlaced{Box<DocNode>(paragraph_node(note)), 0};
      b.nodes.push_back(node::NotesNode{Box<DocNode>(std::move(placed)), 1});
    }
    for (const auto& c : slide.comments) {
      add_tree_node(tree, group, kNotes, text_item("text", c.text));
      b.nodes.push_back(node::NotesNode{Box<DocNode>(node::Paragraph{escape_text(c.text)}), 1});
    }
    node::Group g;
    g.label = "chapter";
    g.name = name;
    g.children = std::move(b.nodes);
    push_node(doc, std::move(g));
  }
  doc.tree = std::move(tree);
}

}  // namespace vellith::iwork
