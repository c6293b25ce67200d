#include "vellith-pdf/assembly/pictures.h"

#include <algorithm>
#include <cmath>

#include "vellith-pdf/assembly/assemble.h"

namespace vellith::pdf::assembly {

namespace {

float area_of(const LayoutCluster& c) {
  float w = c.right - c.left, h = c.bottom - c.top;
  return (w > 0 ? w : 0) * (h > 0 ? h : 0);
}

}  // namespace

std::vector<std::optional<size_t>> picture_of_clusters(std::span<const LayoutCluster> clusters) {
  std::vector<std::optional<size_t>> out(clusters.size());
  for (size_t i = 0; i < clusters.size(); ++i) {
    const auto& c = clusters[i];
    if (c.label == "picture" || is_region_label(c.label) || c.label == "key_value_region") continue;
    float own = std::fmax(area_of(c), 1.0f);
    for (size_t p = 0; p < clusters.size(); ++p) {
      const auto& P = clusters[p];
      if (P.label != "picture") continue;
      float iw = std::fmax(std::fmin(c.right, P.right) - std::fmax(c.left, P.left), 0.0f);
      float ih = std::fmax(std::fmin(c.bottom, P.bottom) - std::fmax(c.top, P.top), 0.0f);
      if (!(iw * ih / own > 0.8f)) continue;
      if (!out[i] || area_of(P) < area_of(clusters[*out[i]])) out[i] = p;
    }
  }
  return out;
}

std::vector<DocNode> picture_child_nodes(std::span<const LayoutCluster> children, std::span<const std::string> texts,
                                         uint64_t page_no, float W, float H) {
  std::vector<DocNode> out;
  for (size_t i = 0; i < children.size() && i < texts.size(); ++i) {
    const LayoutCluster& c = children[i];
    if (texts[i].empty()) continue;
    const std::string text = escape_markdown_text(texts[i]);
    const PackedBox box = pack_box(c.left, c.top, c.right, c.bottom, W, H);
    auto placed = [&](DocNode inner) {
      node::Placed p;
      p.inner = std::move(inner);
      p.page_no = page_no;
      p.l = c.left, p.t = c.top, p.r = c.right, p.b = c.bottom;
      return DocNode(std::move(p));
    };
    if (c.label == "title" || c.label == "section_header") {
      out.push_back(placed(node::Heading{text, 2}));
    } else if (c.label == "caption") {
      out.push_back(placed(node::Caption{text, std::nullopt}));
    } else if (c.label == "list_item") {
      out.push_back(list_item_from_text(texts[i], box, true));
    } else if (c.label == "page_header" || c.label == "page_footer") {
      out.push_back(node::PageHeaderFooter{text, box, c.label == "page_footer"});
    } else {
      out.push_back(placed(node::Paragraph{text}));
    }
  }
  return out;
}

}  // namespace vellith::pdf::assembly
