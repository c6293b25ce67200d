#include "vellith-pdf/assembly/assemble.h"

#include <algorithm>

#include "vellith-pdf/assembly/text_blocks.h"
#include "vellith/env.h"

namespace vellith::pdf::assembly {

using pipeline::AssembledPage;
using pipeline::AssembleInput;
using pipeline::LayoutCluster;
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

float overlap_area(const LayoutCluster& c, const TextCell& t) {
  float w = std::max(0.0f, std::min(c.right, t.right) - std::max(c.left, t.left));
  float h = std::max(0.0f, std::min(c.bottom, t.bottom) - std::max(c.top, t.top));
  return w * h;
}

// Model clusters: every line cell goes to the cluster it overlaps most; a
// cluster's text is its lines joined in text-layer order.
std::vector<TextBlock> cluster_blocks(const AssembleInput& in) {
  const auto& cells = in.page->text_cells;
  std::vector<std::vector<size_t>> owned(in.clusters.size());
  for (size_t k = 0; k < cells.size(); ++k) {
    float best = 0;
    size_t who = SIZE_MAX;
    for (size_t i = 0; i < in.clusters.size(); ++i) {
      float a = overlap_area(in.clusters[i], cells[k]);
      if (a > best) best = a, who = i;
    }
    if (who != SIZE_MAX) owned[who].push_back(k);
  }
  std::vector<TextBlock> out;
  for (size_t i = 0; i < in.clusters.size(); ++i) {
    const auto& c = in.clusters[i];
    TextBlock b{c.label, {}, c.left, c.top, c.right, c.bottom};
    for (size_t k : owned[i]) join_line(b.text, vellith::trim_unicode_space(cells[k].text));
    out.push_back(std::move(b));
  }
  return out;
}

DocNode table_node(const TableStructure& t) {
  node::Table n;
  n.table.rows.assign(t.rows, std::vector<std::string>(t.cols));
  for (const auto& c : t.cells)
    if (c.row < t.rows && c.col < t.cols) n.table.rows[c.row][c.col] = escape_markdown_text(c.text);
  return n;
}

bool is_bullet_start(std::string_view t, size_t& len) {
  for (std::string_view m :
       {"\xE2\x80\xA2", "\xE2\x80\xA3", "\xE2\x97\xA6", "\xE2\x81\x83", "\xE2\x88\x99", "\xE2\x96\xAA", "\xE2\x96\xAB",
        "\xE2\x97\x8F", "\xE2\x97\x8B", "-", "*", "+", "\xC2\xB7", "\xE2\x96\xBA", "\xE2\x80\x93", "\xE2\x88\x92"}) {
    if (t.starts_with(m)) {
      len = m.size();
      return true;
    }
  }
  return false;
}

bool is_float(const DocNode& n) {
  const DocNode* k = &n;
  if (auto* p = n.get<node::Placed>()) k = p->inner.get();
  return k && (k->get<node::CodeBlock>() || k->get<node::Table>() || k->get<node::Picture>() ||
               k->get<node::PictureChildren>());
}

}  // namespace

DocNode list_item_from_text(std::string_view text, PackedBox box, bool new_list) {
  node::ListItem li;
  li.position = {box != 0, box};
  li.starts_new_list = new_list;
  text = vellith::trim_unicode_space(text);
  ListItemOverride src;
  src.orig = std::string(text);
  auto split = [&](size_t marker_len) -> bool {
    if (marker_len >= text.size() || text[marker_len] != ' ') return false;
    std::string_view rest = text.substr(marker_len + 1);
    if (rest.empty()) return false;
    src.marker = std::string(text.substr(0, marker_len));
    src.text = std::string(rest);
    return true;
  };
  size_t blen = 0;
  if (is_bullet_start(text, blen) && split(blen)) {
    li.marker = src.marker;
    li.text = escape_markdown_text(src.text);
    src.enumerated = false;
  } else {
    // "12.", "12)", "(12)", "[12]", "a)", "iv." and the like.
    size_t i = 0;
    std::string_view open = text.starts_with("(") ? "(" : text.starts_with("[") ? "[" : "";
    i = open.size();
    size_t s = i;
    while (i < text.size() && i - s < 9 && std::isalnum(static_cast<unsigned char>(text[i]))) ++i;
    bool digits = i > s && std::all_of(text.begin() + s, text.begin() + i, [](char c) { return c >= '0' && c <= '9'; });
    bool ok = false;
    if (i > s && i < text.size()) {
      char close = text[i];
      if (open == "(")
        ok = close == ')';
      else if (open == "[")
        ok = close == ']';
      else
        ok = close == '.' || close == ')';
      if (!digits && (i - s) > 4) ok = false;  // a word, not a letter or a roman number
      if (ok) ok = split(i + 1);
    }
    if (ok) {
      src.enumerated = true;
      li.text = escape_markdown_text(src.text);
      if (digits && open.empty() && text[i] == '.') {
        li.enumerated = true;
        li.marker = src.marker;
        try {
          li.number = std::stoull(std::string(text.substr(s, i - s)));
        } catch (...) {
          li.number = 0;
        }
      }
    } else {
      src.marker.clear();
      src.text = src.orig;
      src.enumerated = false;
      li.marker = "\xC2\xB7";
      li.text = escape_markdown_text(src.orig);
    }
  }
  li.override_ = std::move(src);
  return li;
}

void defer_floats_in_list_runs(std::vector<DocNode>& nodes) {
  std::vector<DocNode> out, deferred;
  out.reserve(nodes.size());
  bool in_run = false;
  for (auto& n : nodes) {
    if (is_float(n)) {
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

AssembledPage assemble_page(const AssembleInput& in) {
  AssembledPage out;
  const uint64_t page_no = in.page_index + 1;
  const float W = in.page->width, H = in.page->height;
  out.nodes.push_back(node::PageInfo{page_no, W, H});
  std::vector<TextBlock> blocks =
      in.text_only ? text_layer_blocks(in.page->text_cells, W, H, in.page_index == 0) : cluster_blocks(in);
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
      if (!in.text_only && i < in.tables.size() && in.tables[i])
        out.nodes.push_back(placed(table_node(*in.tables[i]), page_no, b));
      else if (!text.empty())
        out.nodes.push_back(placed(node::Paragraph{text}, page_no, b));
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

}  // namespace vellith::pdf::assembly
