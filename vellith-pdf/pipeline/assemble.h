// The built-in page assembly: until page assembly and reading order have their own stage, a
// page becomes its page node and one block per layout cluster (text-only pages: one block per run
// of lines that read as one paragraph), in the order the clusters come.
#pragma once

#include <span>
#include <vector>

#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::pipeline {

AssembledPage builtin_assemble_page(const AssembleInput& in);
// One "text" cluster per text cell, confidence 1.
std::vector<LayoutCluster> builtin_text_clusters(std::span<const TextCell> cells);

}  // namespace vellith::pdf::pipeline
