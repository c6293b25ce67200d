// The stages a pipeline starts with before the linked ones register theirs: page assembly and
// one text cluster per text cell where no layout stage resolves overlaps.
#pragma once

#include <span>
#include <vector>

#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::pipeline {

// "text" clusters (confidence 0) over the cells with text, one per run of neighbouring cells on a line.
std::vector<LayoutCluster> builtin_text_clusters(std::span<const TextCell> cells);

}  // namespace vellith::pdf::pipeline
