// Text no text-bearing cluster covers gets clusters of its own: one "text" cluster (confidence 0)
// per run of neighbouring cells on a line, superscript marks kept with the word they follow. A
// page without clusters becomes text clusters this way.
#pragma once

#include <span>
#include <vector>

#include "vellith-pdf/assembly/cluster_text.h"

namespace vellith::pdf::assembly {

// A cell with text that no cluster other than a picture or region holds more than a fifth of.
bool is_uncovered_cell(const TextCell& cell, std::span<const LayoutCluster> clusters);
// A footnote sign, superscript number or bracketed reference written right after `anchor`.
bool is_attached_mark(const TextCell& mark, const TextCell& anchor);
// Appends the new clusters to `clusters`; the clusters present are left as they are.
void add_uncovered_cell_clusters(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells);

}  // namespace vellith::pdf::assembly
