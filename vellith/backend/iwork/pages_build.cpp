// The Pages builder: body blocks in reading order with their comments attached, then the header,
// footer and footnote paragraphs as furniture, then the comments themselves.
#include <map>

#include "vellith/backend/images.h"
#include "vellith/backend/iwork/model.h"

namespace vellith::iwork {

namespace {

// A picture without bytes still gives a node, with its image left at the default, so the block
// keeps its place in the reading order.
DocNode picture_node(const IworkPicture& p) {
  node::Picture pic;
  if (p.data) pic.image = normalize_embedded_image(p.name, *p.data);
  return pic;
}

DocNode chart_node(const IworkChart& chart) {
  node::ChartPicture c;
  c.class_name = chart.kind;
  if (auto t = chart_to_table(chart)) c.chart = std::move(*t);
  c.caption = chart.title;
  return c;
}

}  // namespace

// The caller passes one ListState through calls made in reading order. A list paragraph hands it
// to list_item_node; a plain paragraph, picture, table or chart resets it first, so list items on
// either side of such a block do not continue one another.
DocNode block_node(const IworkBlock& block, ListState& lists) {
  if (const auto* p = std::get_if<IworkParagraph>(&block.value)) {
    if (p->list) return list_item_node(lists, *p, *p->list);
    lists.reset();
    return paragraph_node(*p);
  }
  lists.reset();
  if (const auto* p = std::get_if<IworkPicture>(&block.value)) return picture_node(*p);
  if (const auto* t = std::get_if<TableRecord>(&block.value)) return node::Table{*t};
  // What is left must be a chart: std::get throws std::bad_variant_access if the variant gains an
  // alternative that is not tested above.
  return chart_node(std::get<IworkChart>(block.value));
}

void build_pages_document(PagesModel model, VellithDocument& doc) {
  std::map<std::string, size_t> anchor_owner;
  // emplace leaves an existing key alone, so an anchor found in blocks 2 and 5 belongs to block 2.
  for (size_t n = 0; n < model.body.size(); ++n)
    if (const auto* p = std::get_if<IworkParagraph>(&model.body[n].value))
      for (const auto& a : p->anchors) anchor_owner.emplace(a, n);
  std::map<size_t, std::vector<uint64_t>> block_comments;
  for (size_t i = 0; i < model.annotations.size(); ++i)
    if (auto it = anchor_owner.find(model.annotations[i].anchor); it != anchor_owner.end())
      block_comments[it->second].push_back(i);

  ListState lists;
  for (size_t n = 0; n < model.body.size(); ++n) {
    DocNode node = block_node(model.body[n], lists);
    if (auto it = block_comments.find(n); it != block_comments.end()) {
      // The wrapper is complete before the assignment runs, so node can be moved into its own
      // replacement.
      node = node::Commented{std::move(it->second), Box<DocNode>(std::move(node))};
      block_comments.erase(it);
    }
    push_node(doc, std::move(node));
  }
  for (const auto* list : {&model.headers, &model.footers, &model.footnotes})
    for (const auto& p : *list) push_node(doc, node::NotesNode{Box<DocNode>(paragraph_node(p)), 0});
  // Commented nodes refer to comments by position in model.annotations, so this loop pushes one
  // Comment for each entry in that same order, including those whose anchor matched no block.
  for (const auto& c : model.annotations) push_node(doc, node::Comment{"", escape_text(c.text), true, false});
}

}  // namespace vellith::iwork
