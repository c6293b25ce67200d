// Per-cluster values page assembly derives between the layout clusters and the nodes: the
// cluster texts, the preliminary order from the text layer, and the flags the reading order and
// the column continuation read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/assembly/cluster_text.h"
#include "vellith-pdf/order/separators.h"

namespace vellith::pdf::assembly {

// One text per cluster: containers (regions and pictures) gather every cell more than half
// inside them; the others join the cells assigned to them.
std::vector<std::string> cluster_texts(std::span<const LayoutCluster> clusters,
                                       std::span<const std::vector<size_t>> cell_lists,
                                       std::span<const TextCell> cells);
// Removes one trailing soft hyphen from each text; true where one was removed.
std::vector<bool> strip_soft_hyphens(std::vector<std::string>& texts);

// The texts the separator search weighs: each cell to one cluster, one trailing soft hyphen off.
std::vector<std::string> separator_cluster_texts(std::span<const LayoutCluster> clusters,
                                                 std::span<const TextCell> cells);
// One item per cluster, box turned to the bottom-left origin: blocks (code, table, picture) and
// texts cut no rule; regions take no part.
std::vector<order::SeparatorItem> separator_items(std::span<const LayoutCluster> clusters,
                                                  std::span<const std::string> texts, float page_height);

// A cluster may start or continue a column continuation: an unconsumed "text".
std::vector<bool> continuation_eligible(std::span<const LayoutCluster> clusters, const std::vector<bool>& consumed);
// The continuation looks past it: consumed, or a float, caption, footnote or page furniture.
std::vector<bool> continuation_passover(std::span<const LayoutCluster> clusters, const std::vector<bool>& consumed);
// "code", "picture" and "table" stand as blocks in the reading order.
std::vector<bool> block_flags(std::span<const LayoutCluster> clusters);
// Only digits, under 30 pt tall, in the top or bottom 12% of the page.
bool is_page_number_like(const LayoutCluster& cluster, std::span<const TextCell> cells, float page_height);
// The lines of a text, trimmed, blank ones left out.
std::vector<std::string_view> nonblank_lines(std::string_view text);

// A rank per cluster from the text layer: by the first cell the cluster holds (a region or
// picture by the first cell or text cluster well inside it), then top, then left.
std::vector<uint64_t> cluster_text_order(std::span<const LayoutCluster> clusters, std::span<const TextCell> cells);

}  // namespace vellith::pdf::assembly
