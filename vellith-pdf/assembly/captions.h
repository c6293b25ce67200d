// Captions of a page's floats: "text" clusters that read like a numbered table, figure or
// listing label beside a float become captions; captions are paired with their tables,
// pictures and code blocks; short language labels just above a code block are dropped.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/assembly/cluster_text.h"

namespace vellith::pdf::assembly {

bool is_caption_target_label(std::string_view label);  // "code", "table", "picture", "document_index"
// The positions from..to (end excluded) outside forms, key-value regions and page furniture.
std::vector<size_t> body_cluster_indices(std::span<const LayoutCluster> clusters, size_t from, size_t to);

// Relabels as "caption" every "text" cluster that starts "Table 1:", "Figure 2a.", "Fig.3:" or
// "Listing 4." and stands within 25 pt above or below the float next to it in reading order.
void relabel_captions(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells);
// Marks consumed the one-word language names ("Python", "C++") just above a code block.
void consume_code_labels(std::span<const LayoutCluster> clusters, std::span<const TextCell> cells,
                         std::vector<bool>& consumed);

// For each cluster (the target), the caption cluster that belongs to it: a maximum matching
// over each caption's neighbouring floats (nearest first), then a geometric search for the
// captions left over.
std::vector<std::optional<size_t>> match_captions(std::span<const LayoutCluster> clusters);

}  // namespace vellith::pdf::assembly
