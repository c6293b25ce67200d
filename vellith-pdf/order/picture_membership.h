// Which picture a text cell of the page belongs to: the smallest picture box holding its centre.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::order {

// One entry per cell, in cell order: the index into `pictures`, or none. Edges count as inside;
// among pictures of equal area the earlier one wins.
std::vector<std::optional<size_t>> assign_cells_to_pictures(std::span<const TextCell> cells,
                                                            std::span<const pipeline::LayoutCluster> pictures);

}  // namespace vellith::pdf::order
