// The page step's code and formula enrichment: the CodeFormula model over "code" and "formula"
// clusters through the pipeline's shared slot (loaded on the first page that needs it, held for a
// whole page), writing the clusters' enrichment entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vellith-pdf/pipeline/options.h"
#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::pipeline {

// Recognised code split into the code and the language of a leading "<_name_>" tag.
std::pair<std::string, std::optional<std::string>> code_language_tag(std::string_view text);

// The text of each "formula" (formula on) and "code" (code on) cluster, from crops at 1.67
// pixels per point around the word cells inside it (else its box) with 18% margins.
void run_code_formula_stage(const PipelineStages& stages, CodeFormulaSlot& slot,
                            std::span<const LayoutCluster> clusters, bool code, bool formula, const PipelinePage& page,
                            std::span<ClusterEnrichment> enrichment, uint32_t page_index);

// Whether the stage has work on the page: a wanted cluster label among the clusters.
bool wants_code_formula(const PageModels& lane, std::span<const LayoutCluster> clusters);

}  // namespace vellith::pdf::pipeline
