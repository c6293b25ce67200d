#include "vellith-pdf/assembly/assemble.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-pdf/assembly/captions.h"
#include "vellith-pdf/assembly/cluster_text.h"
#include "vellith-pdf/assembly/code_blocks.h"
#include "vellith-pdf/assembly/element_texts.h"
#include "vellith-pdf/assembly/forms.h"
#include "vellith-pdf/assembly/links.h"
#include "vellith-pdf/assembly/pictures.h"
#include "vellith-pdf/assembly/tables.h"
#include "vellith-pdf/assembly/text_blocks.h"
#include "vellith-pdf/order/continuation.h"
#include "vellith-pdf/order/reading_order.h"
#include "vellith-pdf/order/separators.h"
#include "vellith-pdf/render/stage_timing.h"
#include "vellith/env.h"

namespace vellith::pdf::assembly {

using pipeline::AssembledPage;
using pipeline::AssembleInput;
using pipeline::ClusterEnrichment;
using pipeline::LayoutCluster;
using pipeline::PipelinePage;
using pipeline::TableStructure;

namespace {

DocNode placed(DocNode inner, uint64_t page_no, const TextBlock& b) {
  node::Placed p;
  p.inner = std::move(inner);
  p.page_no = page_no;
  p.l = b.left, p.t = b.top, p.r = b.right, p.b = b.bottom;
  p.coord_origin = 0;
  return p;
}

DocNode table_node(const TableStructure& t) {
  node::Table n;
  n.table.rows.assign(t.rows, std::vector<std::string>(t.cols));
  for (const auto& c : t.cells)
    if (c.row < t.rows && c.col < t.cols) n.table.rows[c.row][c.col] = escape_markdown_text(c.text);
  return n;
}

bool is_float(const DocNode& n) {
  const DocNode* k = &n;
  if (auto* p = n.get<node::Placed>()) k = p->inner.get();
  return k && (k->get<node::CodeBlock>() || k->get<node::Table>() || k->get<node::Picture>() ||
               k->get<node::PictureChildren>());
}

}  // namespace

void defer_floats_in_list_runs(std::vector<DocNode>& nodes, const std::vector<bool>* in_region) {
  std::vector<DocNode> out, deferred;
  out.reserve(nodes.size());
  bool in_run = false;
  for (size_t i = 0; i < nodes.size(); ++i) {
    DocNode& n = nodes[i];
    bool held = in_region && i < in_region->size() && (*in_region)[i];
    if (is_float(n) && !held) {
      (in_run ? deferred : out).push_back(std::move(n));
    } else if (n.get<node::ListItem>()) {
      out.push_back(std::move(n));
      in_run = true;
    } else {
      for (auto& d : deferred) out.push_back(std::move(d));
      deferred.clear();
      out.push_back(std::move(n));
      in_run = false;
    }
  }
  for (auto& d : deferred) out.push_back(std::move(d));
  nodes = std::move(out);
}

namespace {

DocNode placed_box(DocNode inner, uint64_t page_no, const LayoutCluster& c) {
  node::Placed p;
  p.inner = std::move(inner);
  p.page_no = page_no;
  p.l = c.left, p.t = c.top, p.r = c.right, p.b = c.bottom;
  p.coord_origin = 0;
  return p;
}

bool is_checkbox_char(char32_t c, bool& selected) {
  static constexpr char32_t kOff[] = {0x25A1, 0x25A2, 0x25FB, 0x2610, 0x274F, 0x2750, 0x2751, 0x2752};
  static constexpr char32_t kOn[] = {0x22A0, 0x2327, 0x25A3, 0x2611, 0x2612, 0x1F5F5, 0x1F5F7, 0x1F5F9};
  for (char32_t x : kOff)
    if (c == x) return !(selected = false);
  for (char32_t x : kOn)
    if (c == x) return selected = true;
  return false;
}

// A check box's own text: its leading box character, when it has one, is the box itself.
std::string checkbox_text(std::string_view text) {
  text = base::trim_unicode_space_start(text);
  if (!text.empty()) {
    auto d = base::utf8::decode(text, 0);
    bool sel = false;
    if (d.valid && is_checkbox_char(d.code_point, sel)) text = base::trim_unicode_space_start(text.substr(d.length));
  }
  return std::string(text);
}

// The debug line of one cluster: "MRG  3 text text=true skip=false [54,80,300,120] "...""
void print_merge_line(size_t i, const LayoutCluster& c, bool eligible, bool passover, std::string_view text) {
  size_t cut = 0, chars = 0;
  while (cut < text.size() && chars < 40) cut += base::utf8::decode(text, cut).length, ++chars;
  std::string line = fmt::format("MRG {:>2} {} text={} skip={} [{:.0f},{:.0f},{:.0f},{:.0f}] {:?}\n", i, c.label,
                                 eligible, passover, c.left, c.top, c.right, c.bottom, text.substr(0, cut));
  std::fputs(line.c_str(), stderr);
}

// One quarter turn of a box in page points on a page `w` wide and `h` high (the turned page is
// `h` wide): the same map as (l, t, r, b) -> (511 - b, l, 511 - t, r) on the compact grid.
void turn_points(float& l, float& t, float& r, float& b, float h) {
  float nl = h - b, nt = l, nr = h - t, nb = r;
  l = nl, t = nt, r = nr, b = nb;
}
PackedBox turn_packed(PackedBox box) {
  if (box == 0) return 0;
  uint64_t l = box & 0xFFFF, t = (box >> 16) & 0xFFFF, r = (box >> 32) & 0xFFFF, b = (box >> 48) & 0xFFFF;
  auto flip = [](uint64_t v) { return v > 511 ? 0 : 511 - v; };
  return flip(b) | (l << 16) | (flip(t) << 32) | (r << 48);
}

void rotate_node(DocNode& n, int quarter_turns, float w, float h) {
  for (int k = 0; k < quarter_turns; ++k) {
    float th = k % 2 == 0 ? h : w;  // the page's height before this turn
    if (auto* p = n.get<node::Placed>()) {
      turn_points(p->l, p->t, p->r, p->b, th);
    } else if (auto* f = n.get<node::PageHeaderFooter>()) {
      f->box = turn_packed(f->box);
    } else if (auto* li = n.get<node::ListItem>()) {
      li->position.box = turn_packed(li->position.box);
    } else if (auto* fo = n.get<node::Formula>()) {
      fo->position.box = turn_packed(fo->position.box);
    }
  }
  if (auto* p = n.get<node::Placed>()) {
    if (auto* t = p->inner.get() ? p->inner->get<node::Table>() : nullptr)
      for (int k = 0; k < quarter_turns; ++k) t->table.position.box = turn_packed(t->table.position.box);
  }
  if (auto* g = n.get<node::Group>())
    for (auto& c : g->children) rotate_node(c, quarter_turns, w, h);
  if (auto* pc = n.get<node::PictureChildren>())
    for (auto& c : pc->nodes) rotate_node(c, quarter_turns, w, h);
}

}  // namespace

void rotate_node_boxes(std::vector<DocNode>& nodes, uint16_t rotation, float width, float height) {
  int n = (rotation / 90) % 4;
  if (n == 0) return;
  for (auto& node : nodes) {
    if (auto* pi = node.get<node::PageInfo>()) {
      if (n % 2) std::swap(pi->width, pi->height);
      continue;
    }
    rotate_node(node, n, width, height);
  }
}

AssembledPage assemble_cluster_page(const AssembleInput& in) {
  const PipelinePage& page = *in.page;
  KeepTypography keep(page.keep_typography != 0);
  AssembledPage out;
  const uint64_t page_no = in.page_index + 1;
  const float W = page.width, H = page.height;
  out.nodes.push_back(node::PageInfo{page_no, W, H});
  // Word cells are what the clusters are measured against; a record without them has its lines.
  std::span<const TextCell> cells =
      page.word_cells.empty() ? std::span<const TextCell>(page.text_cells) : std::span<const TextCell>(page.word_cells);
  // Link anchors read whole lines where the page has them.
  out.links =
      page_link_anchors(page.links, page.text_cells.empty() ? cells : std::span<const TextCell>(page.text_cells));
  if (in.clusters.empty()) {
    rotate_node_boxes(out.nodes, page.rotation, W, H);
    return out;
  }
  // Check boxes drawn or typed at the start of lines become clusters of their own; clusters added
  // here come after the others and have no table or enrichment.
  std::vector<LayoutCluster> work(in.clusters.begin(), in.clusters.end());
  detect_page_checkboxes(work, cells, page.checkbox_marks);
  const size_t n = work.size();

  // Text inside a figure leaves the body and goes with its picture, in text-layer order.
  auto picture_of = picture_of_clusters(work);
  std::vector<std::vector<LayoutCluster>> children(n);
  std::vector<size_t> body;
  std::vector<LayoutCluster> body_clusters;
  for (size_t i = 0; i < n; ++i) {
    if (picture_of[i]) {
      children[*picture_of[i]].push_back(work[i]);
    } else {
      body.push_back(i);
      body_clusters.push_back(work[i]);
    }
  }
  for (auto& kids : children) {
    if (kids.size() < 2) continue;
    auto r = cluster_text_order(kids, cells);
    std::vector<size_t> at(kids.size());
    for (size_t k = 0; k < kids.size(); ++k) at[k] = k;
    std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) { return r[a] < r[b]; });
    std::vector<LayoutCluster> sorted;
    for (size_t k : at) sorted.push_back(kids[k]);
    kids = std::move(sorted);
  }

  // Reading order: the text layer's order of the clusters as the hint, geometry for the rest.
  std::vector<uint64_t> ranks(n, order::kNoRank);
  {
    auto r = cluster_text_order(body_clusters, cells);
    for (size_t k = 0; k < body.size(); ++k) ranks[body[k]] = r[k];
  }
  auto blocks = block_flags(work);
  std::vector<order::ItemBox> boxes(n);
  for (size_t i = 0; i < n; ++i) boxes[i] = {work[i].left, work[i].top, work[i].right, work[i].bottom};
  // Drawn rules split columns and rows of the body; members of a form region are read without them.
  std::vector<order::OrderSeparator> separators;
  if (order::order_separators_enabled() && (!page.path_boxes.empty() || !page.merged_path_boxes.empty())) {
    auto items = separator_items(body_clusters, separator_cluster_texts(body_clusters, cells), H);
    auto flip = [H](const std::vector<render::Box>& boxes) {
      std::vector<order::FlipBox> out;
      out.reserve(boxes.size());
      for (const auto& b : boxes) out.push_back({b[0], H - b[3], b[2], H - b[1]});
      return out;
    };
    separators = order::find_order_separators(W, H, items, flip(page.path_boxes), flip(page.merged_path_boxes));
  }
  auto order_of = [&](const std::vector<size_t>& which, std::span<const order::ItemBox> box,
                      std::span<const order::OrderSeparator> seps) {
    std::vector<order::OrderItem> items;
    for (size_t k = 0; k < which.size(); ++k) {
      const auto& c = work[which[k]];
      items.push_back({box[k], ranks[which[k]], c.label == "page_header", c.label == "page_footer", blocks[which[k]]});
    }
    std::vector<size_t> out_order;
    for (size_t k : order::order_page_items(items, W, H, seps)) out_order.push_back(which[k]);
    return out_order;
  };
  std::vector<size_t> ord;
  auto region_of = region_of_clusters(work);
  bool regions = std::any_of(work.begin(), work.end(), [](const auto& c) { return is_form_region(c.label); });
  if (!regions) {
    std::vector<order::ItemBox> body_boxes;
    for (size_t i : body) body_boxes.push_back(boxes[i]);
    ord = order_of(body, body_boxes, separators);
  } else {
    // A region takes part with the union of its members' boxes; its members follow it, read in
    // their own order.
    std::vector<size_t> top;
    std::vector<order::ItemBox> top_boxes;
    for (size_t i : body) {
      if (region_of[i]) continue;
      order::ItemBox b = boxes[i];
      if (is_form_region(work[i].label)) {
        bool any = false;
        for (size_t k : body) {
          if (region_of[k] != i) continue;
          if (!any)
            b = boxes[k];
          else
            b = {std::fmin(b.left, boxes[k].left), std::fmin(b.top, boxes[k].top), std::fmax(b.right, boxes[k].right),
                 std::fmax(b.bottom, boxes[k].bottom)};
          any = true;
        }
      }
      top.push_back(i);
      top_boxes.push_back(b);
    }
    for (size_t i : order_of(top, top_boxes, separators)) {
      ord.push_back(i);
      if (!is_form_region(work[i].label)) continue;
      std::vector<size_t> members;
      std::vector<order::ItemBox> member_boxes;
      for (size_t k : body)
        if (region_of[k] == i) members.push_back(k), member_boxes.push_back(boxes[k]);
      for (size_t k : order_of(members, member_boxes, {})) ord.push_back(k);
    }
  }
  // Page numbers lead, whatever their place.
  std::vector<bool> number_like(n);
  for (size_t i = 0; i < n; ++i) number_like[i] = is_page_number_like(work[i], cells, H);
  std::stable_partition(ord.begin(), ord.end(), [&](size_t i) { return number_like[i]; });

  std::vector<LayoutCluster> cl;
  std::vector<const TableStructure*> tables;
  std::vector<const ClusterEnrichment*> enrich;
  std::vector<order::ItemBox> ob;
  std::vector<std::vector<LayoutCluster>> kids;
  for (size_t i : ord) {
    cl.push_back(work[i]);
    kids.push_back(std::move(children[i]));
    const bool given = i < in.clusters.size();  // not one the check-box step added
    tables.push_back(given && i < in.tables.size() && in.tables[i] ? &*in.tables[i] : nullptr);
    enrich.push_back(given && i < in.enrichment.size() ? &in.enrichment[i] : nullptr);
    ob.push_back(boxes[i]);
  }

  // Captions: texts that read like a float's label beside one become captions, each caption is
  // paired with its float and leaves the flow; language labels above code blocks go too.
  relabel_captions(cl, cells);
  auto caption_of = match_captions(cl);
  std::vector<bool> consumed(cl.size());
  for (const auto& c : caption_of)
    if (c) consumed[*c] = true;
  // A logo or icon inside a table cell goes with that cell.
  auto cell_pictures = pictures_in_table_cells(cl, tables, caption_of, consumed);
  consume_code_labels(cl, cells, consumed);

  // The texts of the body and of the pictures' children at once, so that each cell goes to one.
  std::vector<LayoutCluster> flat = cl;
  for (const auto& k : kids) flat.insert(flat.end(), k.begin(), k.end());
  auto lists = assign_cells_to_clusters(flat, cells);
  auto texts = cluster_texts(flat, lists, cells);
  auto soft = strip_soft_hyphens(texts);
  std::vector<std::vector<std::string>> kid_texts(cl.size());
  for (size_t i = 0, at = cl.size(); i < cl.size(); ++i)
    for (size_t k = 0; k < kids[i].size() && at < texts.size(); ++k) kid_texts[i].push_back(texts[at++]);
  texts.resize(cl.size());
  soft.resize(cl.size());
  auto eligible = continuation_eligible(cl, consumed), passover = continuation_passover(cl, consumed);
  if (env_flag("VELLITH_DEBUG_MERGES"))
    for (size_t i = 0; i < cl.size(); ++i) print_merge_line(i, cl[i], eligible[i], passover[i], texts[i]);

  // A paragraph cut at the foot of a column goes on at the head of the next one.
  std::vector<std::string> extra(cl.size());
  auto chains = order::find_continuation_chains(ob, texts, eligible, passover, true);
  for (size_t i = 0; i < chains.size(); ++i) {
    for (size_t f : chains[i]) {
      std::string_view t = trim_unicode_space(texts[f]);
      if (!t.empty()) extra[i] += " " + std::string(t);
      consumed[f] = true;
    }
  }

  // Emission, in reading order. The nodes of a form or key-value region's members are wrapped
  // into one group; each node keeps whether its cluster lies inside a region, which holds it in
  // place when floats move behind a list.
  auto member_of = region_of_clusters(cl);
  auto in_region = inside_region_flags(cl);
  std::vector<bool> node_in_region(out.nodes.size(), false);
  std::optional<size_t> group_region;
  size_t group_start = 0;
  auto close_group = [&] {
    wrap_region_group(out.nodes, cl[*group_region].label, group_start);
    node_in_region.resize(group_start);
    node_in_region.push_back(false);
    group_region.reset();
  };
  bool prev_list = false;
  auto emit = [&](size_t i) {
    const LayoutCluster& c = cl[i];
    const std::string& label = c.label;
    const PackedBox box = pack_box(c.left, c.top, c.right, c.bottom, W, H);
    const bool is_list = label == "list_item";
    if (label == "page_header" || label == "page_footer") {
      if (!texts[i].empty())
        out.nodes.push_back(node::PageHeaderFooter{escape_markdown_text(texts[i]), box, label == "page_footer"});
      prev_list = false;
      return;
    }
    // The caption text and box of a float, when one was matched to it.
    std::string caption;
    PagePosition caption_box;
    if (caption_of[i]) {
      const LayoutCluster& k = cl[*caption_of[i]];
      caption = escape_markdown_text(texts[*caption_of[i]]);
      caption_box = {true, pack_box(k.left, k.top, k.right, k.bottom, W, H)};
    }
    if (label == "picture") {
      node::Picture pic;
      if (!caption.empty()) {
        pic.caption = caption;
        pic.position = caption_box;
      }
      pic.caption_placement = CaptionPlacement::Child;
      if (enrich[i] && !enrich[i]->classes.empty()) {
        std::vector<ClassPrediction> classes;
        for (const auto& [name, score] : enrich[i]->classes) classes.push_back({name, score});
        pic.classes = std::move(classes);
      }
      pic.image = time_stage("crop_region", [&] {
        return crop_picture_image(page, c.left, c.top, c.right, c.bottom, in.page_image_scale);
      });
      out.nodes.push_back(placed_box(std::move(pic), page_no, c));
      auto inside = picture_child_nodes(kids[i], kid_texts[i], page_no, W, H);
      if (!inside.empty()) out.nodes.push_back(node::PictureChildren{std::move(inside)});
      prev_list = false;
      return;
    }
    const std::string text = texts[i] + extra[i];
    const bool table = label == "table" || label == "document_index";
    // Code or a formula the model read from the picture stands even where the page has no text
    // under it (a scanned page, a listing drawn as an image).
    const bool recognised =
        enrich[i] && ((label == "code" && enrich[i]->code && !trim_unicode_space(*enrich[i]->code).empty()) ||
                      (label == "formula" && enrich[i]->formula && !trim_unicode_space(*enrich[i]->formula).empty()));
    if (text.empty() && !table && !recognised) return;
    if (label == "title" || label == "section_header") {
      // Both are section headers here; the heading pass gives them their levels.
      out.nodes.push_back(placed_box(node::Heading{escape_markdown_text(text), 2}, page_no, c));
    } else if (table) {
      node::Table t;
      t.table = table_record(tables[i], c, text, cells);
      t.table.is_document_index = label == "document_index";
      if (!caption.empty()) t.table.caption = caption;
      t.table.caption_position = {CaptionPlacement::Child, caption.empty() ? PagePosition{} : caption_box};
      if (tables[i] && t.table.explicit_cells)
        attach_cell_pictures(t.table, *tables[i], cell_pictures[i], [&](size_t p) {
          const LayoutCluster& pc = cl[p];
          node::Picture in_cell;
          in_cell.image = crop_picture_image(page, pc.left, pc.top, pc.right, pc.bottom, in.page_image_scale);
          if (enrich[p] && !enrich[p]->classes.empty()) {
            std::vector<ClassPrediction> classes;
            for (const auto& [name, score] : enrich[p]->classes) classes.push_back({name, score});
            in_cell.classes = std::move(classes);
          }
          return placed_box(std::move(in_cell), page_no, pc);
        });
      out.nodes.push_back(placed_box(std::move(t), page_no, c));
    } else if (label == "code") {
      std::string lines = rebuild_code_text(c, text, page.text_cells);
      std::optional<std::string> recognised, language;
      if (enrich[i] && enrich[i]->code) recognised = enrich[i]->code, language = enrich[i]->code_language;
      out.nodes.push_back(placed_box(code_block_node(lines, recognised, language), page_no, c));
      if (!caption.empty()) out.nodes.push_back(placed_box(node::Paragraph{caption}, page_no, cl[*caption_of[i]]));
    } else if (label == "formula") {
      node::Formula f;
      if (enrich[i] && enrich[i]->formula) f.text = *enrich[i]->formula;
      f.orig = text;
      f.position = {true, box};
      out.nodes.push_back(std::move(f));
    } else if (label == "caption") {
      out.nodes.push_back(placed_box(node::Caption{escape_markdown_text(text), std::nullopt}, page_no, c));
    } else if (is_list) {
      out.nodes.push_back(list_item_from_text(text, box, !prev_list));
    } else if (label == "checkbox_selected" || label == "checkbox_unselected") {
      out.nodes.push_back(placed_box(
          node::Checkbox{escape_markdown_text(checkbox_text(text)), label == "checkbox_selected"}, page_no, c));
    } else if (label == "footnote") {
      auto link = footnote_hyperlink(c.left, c.top, c.right, c.bottom, page.links);
      if (link) drop_used_link_anchors(out.links, *link, text);
      out.nodes.push_back(placed_box(node::LabeledText{"footnote", escape_markdown_text(text), link}, page_no, c));
    } else {
      std::string t = escape_markdown_text(text);
      if (soft[i]) t += "\xC2\xAD";
      out.nodes.push_back(placed_box(node::Paragraph{std::move(t)}, page_no, c));
    }
    prev_list = is_list;
  };
  for (size_t i = 0; i < cl.size(); ++i) {
    if (group_region && member_of[i] != group_region) close_group();
    if (consumed[i]) continue;
    if (is_form_region(cl[i].label)) {
      group_region = i;
      group_start = out.nodes.size();
      continue;
    }
    emit(i);
    node_in_region.resize(out.nodes.size(), in_region[i]);
  }
  if (group_region) close_group();
  defer_floats_in_list_runs(out.nodes, &node_in_region);
  rotate_node_boxes(out.nodes, page.rotation, W, H);
  return out;
}

AssembledPage assemble_text_layer_page(const AssembleInput& in) {
  AssembledPage out;
  const uint64_t page_no = in.page_index + 1;
  const float W = in.page->width, H = in.page->height;
  out.nodes.push_back(node::PageInfo{page_no, W, H});
  const auto& page = *in.page;
  out.links = page_link_anchors(page.links, page.text_cells.empty() ? std::span<const TextCell>(page.word_cells)
                                                                    : std::span<const TextCell>(page.text_cells));
  std::vector<TextBlock> blocks = text_layer_blocks(in.page->text_cells, W, H, in.page_index == 0);
  find_text_layer_floats(blocks, in.page->text_cells, W);
  std::span<const TextCell> words =
      page.word_cells.empty() ? std::span<const TextCell>(page.text_cells) : std::span<const TextCell>(page.word_cells);
  bool prev_list = false;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const TextBlock& b = blocks[i];
    const std::string& label = b.label;
    const std::string text = escape_markdown_text(b.text);
    const PackedBox box = pack_box(b.left, b.top, b.right, b.bottom, W, H);
    const bool is_list = label == "list_item";
    if (label == "page_header" || label == "page_footer") {
      if (!text.empty()) out.nodes.push_back(node::PageHeaderFooter{text, box, label == "page_footer"});
    } else if (label == "picture") {
      out.nodes.push_back(placed(node::Picture{}, page_no, b));
    } else if (label == "table" || label == "document_index") {
      if (!in.text_only && i < in.tables.size() && in.tables[i]) {
        out.nodes.push_back(placed(table_node(*in.tables[i]), page_no, b));
      } else {
        // Laid out from the word cells by geometry, its caption inside.
        node::Table t;
        LayoutCluster box{label, 0, b.left, b.top, b.right, b.bottom};
        std::vector<TextCell> inside;
        for (const TextCell* w : cells_in_cluster(box, words)) inside.push_back(*w);
        t.table = table_record(nullptr, box, b.text, join_words_into_phrases(inside));
        t.table.is_document_index = label == "document_index";
        if (!b.caption.empty()) {
          t.table.caption = escape_markdown_text(b.caption);
          t.table.caption_position = {
              CaptionPlacement::Child,
              {true, pack_box(b.caption_box[0], b.caption_box[1], b.caption_box[2], b.caption_box[3], W, H)}};
        }
        out.nodes.push_back(placed(std::move(t), page_no, b));
      }
    } else if (label == "form" || label == "key_value_region") {
      // Region groups are not built yet; their members come out as their own
      // items.
    } else if (text.empty()) {
      continue;
    } else if (label == "title" || label == "section_header") {
      // Both are section headers here; the heading pass gives them their
      // levels.
      out.nodes.push_back(placed(node::Heading{text, 2}, page_no, b));
    } else if (label == "caption") {
      out.nodes.push_back(placed(node::Caption{text, std::nullopt}, page_no, b));
    } else if (label == "footnote") {
      out.nodes.push_back(placed(node::LabeledText{"footnote", text, std::nullopt}, page_no, b));
    } else if (is_list) {
      out.nodes.push_back(list_item_from_text(b.text, box, !prev_list));
    } else if (label == "formula") {
      node::Formula f;
      if (i < in.enrichment.size() && in.enrichment[i].formula) f.text = *in.enrichment[i].formula;
      f.orig = b.text;
      f.position = {true, box};
      out.nodes.push_back(std::move(f));
    } else if (label == "code") {
      node::CodeBlock c;
      c.text = i < in.enrichment.size() && in.enrichment[i].code ? *in.enrichment[i].code : b.text;
      if (i < in.enrichment.size()) c.language = in.enrichment[i].code_language;
      out.nodes.push_back(placed(std::move(c), page_no, b));
    } else if (label == "checkbox_selected" || label == "checkbox_unselected") {
      out.nodes.push_back(placed(node::Checkbox{text, label == "checkbox_selected"}, page_no, b));
    } else {
      out.nodes.push_back(placed(node::Paragraph{text}, page_no, b));
    }
    prev_list = is_list;
  }
  defer_floats_in_list_runs(out.nodes);
  return out;
}

AssembledPage assemble_page(const AssembleInput& in) {
  // A page with form fields has no layout model to mark its form, but its widgets do: its line
  // clusters and a form area around the fields go the cluster road, which builds the check boxes
  // and the form group.
  if (in.text_only && !in.page->form_field_boxes.empty()) {
    std::vector<LayoutCluster> clusters(in.clusters.begin(), in.clusters.end());
    if (auto area = form_area_cluster(in.page->form_field_boxes, clusters)) clusters.push_back(*area);
    AssembleInput form = in;
    form.clusters = clusters;
    form.text_only = false;
    return assemble_cluster_page(form);
  }
  return in.text_only ? assemble_text_layer_page(in) : assemble_cluster_page(in);
}

}  // namespace vellith::pdf::assembly
