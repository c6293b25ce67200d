#include "vellith-pdf/pipeline/assemble.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "vellith-pdf/assembly/assemble.h"
#include "vellith/env.h"

namespace vellith::pdf::pipeline {

namespace {

struct Block {
  std::string label;
  std::string text;
  float left, top, right, bottom;
  float line_height = 0;  // of the last line joined
};

DocNode placed(DocNode inner, uint64_t page_no, const Block& b) {
  node::Placed p;
  p.inner = std::move(inner);
  p.page_no = page_no;
  p.l = b.left, p.t = b.top, p.r = b.right, p.b = b.bottom;
  p.coord_origin = 0;
  return p;
}

void join_line(std::string& text, std::string_view next) {
  if (text.empty()) {
    text = next;
    return;
  }
  // A word broken at the line end by a hyphen continues on the next line.
  if (text.ends_with("-") && !next.empty() && next[0] >= 'a' && next[0] <= 'z' && text.size() > 1 &&
      std::isalpha(static_cast<unsigned char>(text[text.size() - 2]))) {
    text.pop_back();
    text += next;
    return;
  }
  text += ' ';
  text += next;
}

// Lines of the text layer joined into paragraphs: the next line continues the block when it
// starts just below it (a gap under 0.8 line heights), overlaps it horizontally and has about
// its height.
std::vector<Block> paragraphs(std::span<const LayoutCluster> lines, std::span<const TextCell> cells) {
  std::vector<Block> out;
  for (size_t i = 0; i < lines.size() && i < cells.size(); ++i) {
    const TextCell& c = cells[i];
    std::string_view t = vellith::trim_unicode_space(c.text);
    if (t.empty()) continue;
    if (!out.empty()) {
      Block& b = out.back();
      float h = c.bottom - c.top, prev_h = b.line_height;
      float gap = c.top - b.bottom;
      bool overlap = std::min(c.right, b.right) > std::max(c.left, b.left);
      bool similar = h > 0 && prev_h > 0 && std::fabs(h - prev_h) <= 0.35f * std::max(h, prev_h);
      if (overlap && similar && gap >= -0.3f * h && gap < 0.8f * h) {
        join_line(b.text, t);
        b.left = std::min(b.left, c.left), b.right = std::max(b.right, c.right);
        b.bottom = std::max(b.bottom, c.bottom);
        b.line_height = h;
        continue;
      }
    }
    out.push_back({"text", std::string(t), c.left, c.top, c.right, c.bottom, c.bottom - c.top});
  }
  return out;
}

float overlap_area(const LayoutCluster& c, const TextCell& t) {
  float w = std::max(0.0f, std::min(c.right, t.right) - std::max(c.left, t.left));
  float h = std::max(0.0f, std::min(c.bottom, t.bottom) - std::max(c.top, t.top));
  return w * h;
}

std::vector<Block> cluster_blocks(const AssembleInput& in) {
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
  std::vector<Block> out;
  // Text no cluster covers is kept as blocks of its own, after the clusters.
  std::vector<bool> taken(cells.size(), false);
  for (const auto& o : owned)
    for (size_t k : o) taken[k] = true;
  for (size_t i = 0; i < in.clusters.size(); ++i) {
    const auto& c = in.clusters[i];
    Block b{c.label, {}, c.left, c.top, c.right, c.bottom, c.bottom - c.top};
    for (size_t k : owned[i]) join_line(b.text, vellith::trim_unicode_space(cells[k].text));
    if (c.label == "table" && i < in.tables.size() && in.tables[i]) {
      b.text.clear();
    }
    out.push_back(std::move(b));
  }
  std::vector<LayoutCluster> rest;
  std::vector<TextCell> rest_cells;
  for (size_t k = 0; k < cells.size(); ++k)
    if (!taken[k]) {
      rest.push_back({"text", 1.0f, cells[k].left, cells[k].top, cells[k].right, cells[k].bottom});
      rest_cells.push_back(cells[k]);
    }
  for (auto& b : paragraphs(rest, rest_cells)) out.push_back(std::move(b));
  return out;
}

DocNode table_node(const TableStructure& t) {
  node::Table n;
  n.table.rows.assign(t.rows, std::vector<std::string>(t.cols));
  for (const auto& c : t.cells)
    if (c.row < t.rows && c.col < t.cols) n.table.rows[c.row][c.col] = escape_markdown_text(c.text);
  return n;
}

}  // namespace

std::vector<LayoutCluster> builtin_text_clusters(std::span<const TextCell> cells) {
  std::vector<LayoutCluster> out;
  out.reserve(cells.size());
  for (const auto& c : cells) out.push_back({"text", 1.0f, c.left, c.top, c.right, c.bottom});
  return out;
}

AssembledPage builtin_assemble_page(const AssembleInput& in) {
  AssembledPage out;
  const uint64_t page_no = in.page_index + 1;
  out.nodes.push_back(node::PageInfo{page_no, in.page->width, in.page->height});
  std::vector<Block> blocks = in.text_only ? paragraphs(in.clusters, in.page->text_cells) : cluster_blocks(in);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    const std::string text = escape_markdown_text(b.text);
    if (b.label == "page_header" || b.label == "page_footer") {
      if (text.empty()) continue;
      out.nodes.push_back(node::PageHeaderFooter{
          text, pack_box(b.left, b.top, b.right, b.bottom, in.page->width, in.page->height), b.label == "page_footer"});
    } else if (b.label == "title" || b.label == "section_header") {
      if (text.empty()) continue;
      out.nodes.push_back(placed(node::Heading{text, uint8_t(b.label == "title" ? 1 : 2)}, page_no, b));
    } else if (b.label == "picture") {
      node::Picture p;
      out.nodes.push_back(placed(std::move(p), page_no, b));
    } else if (b.label == "table" && !in.text_only && i < in.tables.size() && in.tables[i]) {
      out.nodes.push_back(placed(table_node(*in.tables[i]), page_no, b));
    } else {
      if (text.empty()) continue;
      out.nodes.push_back(placed(node::Paragraph{text}, page_no, b));
    }
  }
  return out;
}

namespace {
std::mutex& registry_mu() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void(PipelineStages&)>>& registry() {
  static std::vector<std::function<void(PipelineStages&)>> r;
  return r;
}
}  // namespace

PipelineStages default_pipeline_stages() {
  PipelineStages s;
  s.assemble_page = assembly::assemble_page;
  s.resolve_overlapping_clusters = builtin_text_clusters;
  std::lock_guard l(registry_mu());
  for (const auto& add : registry()) add(s);
  return s;
}

void register_pipeline_stages(const std::function<void(PipelineStages&)>& add) {
  std::lock_guard l(registry_mu());
  registry().push_back(add);
}

}  // namespace vellith::pdf::pipeline
