// The page table stage: for the page's table regions, cut each crop from the page image
// downscaled to 1024 pixels high, decode the structures (a page's tables together, at most
// kMaxTablesPerStep per decode, or one by one) and match the page's text cells into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vellith-pdf/pipeline/stages.h"
#include "vellith-pdf/render/render.h"
#include "vellith-pdf/table/cell_match.h"
#include "vellith-pdf/table/models.h"

namespace vellith::pdf::table {

// Tables decoded together in one batched decode: every table adds a row to each decoder step and
// two 24 MiB host cache buffers, so a page with hundreds of table regions is decoded in chunks.
inline constexpr size_t kMaxTablesPerStep = 8;

// `source_height` and `render_scale`: the page image's height and pixels per page unit before the
// downscale to `image`. One entry per table region, in order.
std::vector<std::optional<MatchedTable>> predict_page_tables(TableFormerModels& models, uint32_t source_height,
                                                             float render_scale, const render::PageImage& image,
                                                             std::span<const TableBox> tables,
                                                             const std::vector<TextCell>& text_cells);

// The matched table in the pipeline's form.
pipeline::TableStructure to_pipeline_table(const MatchedTable& table);

class TableFormerStage final : public pipeline::TableModel {
 public:
  explicit TableFormerStage(TableFormerModels m) : models(std::move(m)) {}
  TableFormerModels models;

  std::vector<std::optional<pipeline::TableStructure>> predict_page_tables(
      uint32_t height_before, const render::PageImage& image, std::span<const std::array<float, 4>> boxes,
      std::span<const TextCell> word_cells) override;
  std::vector<std::optional<pipeline::TableStructure>> predict_page_tables_scaled(
      uint32_t height_before, float render_scale, const render::PageImage& image,
      std::span<const std::array<float, 4>> boxes, std::span<const TextCell> word_cells) override;
};

// The stage loader the pipeline calls once per slot; an error text when no model set loads (the
// reason has been written once per process).
std::expected<std::unique_ptr<pipeline::TableModel>, std::string> load_table_stage(int intra_threads);

}  // namespace vellith::pdf::table
