/*
 * Runs a recognition model over the code and formula clusters of a page and stores the text beside
 * each cluster. The stage locks the shared slot, has the model loaded if this is the first use,
 * crops each wanted cluster out of the page and passes the crop to the model. Code text is then
 * split from its language tag. Without a model the stage returns and leaves the entries as they
 * were.
 */
#include "vellith-pdf/pipeline/enrichment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith-pdf/assembly/pictures.h"
#include "vellith/env.h"

namespace vellith::pdf::pipeline {

namespace {

void page_error(uint32_t page_index, const std::string& why) {
  std::fputs(fmt::format("vellith-pdf: page {}: {}\n", page_index + 1, why).c_str(), stderr);
}

int enrichment_threads() {
  // Unset or 0 means the processor count. A larger value is cut to 1024 before it is narrowed to
  // int.
  if (auto t = vellith::env_usize("VELLITH_PDF_THREADS"); t && *t) return int(std::min<uint64_t>(*t, 1024));
  return int(std::max<uint64_t>(available_processors(), 1));
}

// Loads the slot's model on first use; a failure (reported once, here) is never retried.
template <class Model, class Loader>
Model* slot_model(ModelSlot<Model>& slot, const Loader& load, std::string_view missing) {
  // The caller must hold the slot's mutex, since the flags and the model are read and written here
  // without a lock.
  if (!slot.tried) {
    slot.tried = true;
    if (!load) {
      std::fputs(fmt::format("vellith-pdf: {}\n", missing).c_str(), stderr);
    } else if (auto m = load(enrichment_threads())) {
      slot.model = std::move(*m);
    } else if (!m.error().empty()) {  // an empty text: the loader has said why itself
      std::fputs(fmt::format("vellith-pdf: {}\n", m.error()).c_str(), stderr);
    }
    if (!slot.model) slot.unavailable = true;
  }
  return slot.unavailable ? nullptr : slot.model.get();
}

// Each side is clamped at 0 because the two negative sides of boxes that lie apart would otherwise
// multiply into a positive area.
float clamped_area(float l, float t, float r, float b) { return std::max(r - l, 0.0f) * std::max(b - t, 0.0f); }

}  // namespace

std::pair<std::string, std::optional<std::string>> code_language_tag(std::string_view text) {
  // "<_python_> x = 1" gives "x = 1" and "python". A name that is empty or holds '_' or '>' is not
  // taken as a tag, and the text comes back whole.
  if (text.starts_with("<_")) {
    const size_t end = text.find("_>", 2);
    if (end != std::string_view::npos) {
      const std::string_view name = text.substr(2, end - 2);
      if (!name.empty() && name.find('>') == std::string_view::npos && name.find('_') == std::string_view::npos)
        return {std::string(base::trim_unicode_space_start(text.substr(end + 2))), std::string(name)};
    }
  }
  return {std::string(text), std::nullopt};
}

// Each label counts only with its own switch on, so a page with formulas alone gives false when
// just code enrichment is enabled.
bool wants_code_formula(const PageModels& lane, std::span<const LayoutCluster> clusters) {
  return lane.code_formula_slot && std::any_of(clusters.begin(), clusters.end(), [&](const LayoutCluster& c) {
           return (c.label == "code" && lane.code_enrichment) || (c.label == "formula" && lane.formula_enrichment);
         });
}

void run_code_formula_stage(const PipelineStages& stages, CodeFormulaSlot& slot,
                            std::span<const LayoutCluster> clusters, bool code, bool formula, const PipelinePage& page,
                            std::span<ClusterEnrichment> enrichment, uint32_t page_index) {
  // Held from the load to the last cluster: pages sharing the slot take turns with the model, and
  // only one of them can load it.
  std::lock_guard hold(slot.mu);
  CodeFormulaModel* model = slot_model(slot, stages.load_code_formula_model,
                                       "CodeFormula model not in this build; code/formula enrichment skipped");
  if (!model) return;
  for (size_t i = 0; i < clusters.size() && i < enrichment.size(); ++i) {
    const auto& c = clusters[i];
    const bool is_formula = c.label == "formula";
    if (!((is_formula && formula) || (c.label == "code" && code))) continue;
    // The word cells more than half inside the cluster give the region; else the cluster's box.
    float l = 0, t = 0, r = 0, b = 0;
    bool any = false;
    for (const auto& cell : page.word_cells) {
      const float inter = clamped_area(std::max(c.left, cell.left), std::max(c.top, cell.top),
                                       std::min(c.right, cell.right), std::min(c.bottom, cell.bottom));
      // The share is taken of the cell's area, not the cluster's: 60 of 100 counts, exactly half
      // does not. The floor of 1 avoids a division by zero for an empty cell.
      if (inter / std::max(clamped_area(cell.left, cell.top, cell.right, cell.bottom), 1.0f) <= 0.5f) continue;
      if (!any) {
        l = cell.left, t = cell.top, r = cell.right, b = cell.bottom, any = true;
      } else {
        l = std::min(l, cell.left), t = std::min(t, cell.top), r = std::max(r, cell.right),
        b = std::max(b, cell.bottom);
      }
    }
    if (!any) l = c.left, t = c.top, r = c.right, b = c.bottom;
    // A region 100 wide and 20 high grows by 18 on the left and right and by 3.6 above and below.
    const float mx = 0.18f * (r - l), my = 0.18f * (b - t);
    auto crop = assembly::crop_page_region(page, l - mx, t - my, r + mx, b + my, 1.67f);
    if (!crop) continue;
    auto text = model->recognize(*crop, is_formula);
    // A failed recognition is reported and leaves this entry unset; the remaining clusters are
    // still tried.
    if (!text) {
      page_error(page_index, text.error());
      continue;
    }
    if (is_formula) {
      enrichment[i].formula = std::move(*text);
    } else {
      auto [body, language] = code_language_tag(*text);
      enrichment[i].code = std::move(body);
      enrichment[i].code_language = std::move(language);
    }
  }
}

}  // namespace vellith::pdf::pipeline
