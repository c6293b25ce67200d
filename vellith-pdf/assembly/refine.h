// The layout clusters of a page set against where its text really is, as the last step before
// assembly: a large "text" box predicted around smaller ones is cut into its paragraphs, then every
// text-holding cluster is fitted to its text cells, empty ones go, and the text clusters made for
// uncovered cells that lie inside a model cluster are folded into it.
#pragma once

#include <span>
#include <vector>

#include "vellith-pdf/assembly/cluster_text.h"

namespace vellith::pdf::assembly {

void refine_clusters_with_cells(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells);

}  // namespace vellith::pdf::assembly
