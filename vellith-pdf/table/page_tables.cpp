/*
 * Runs the table stage for a page: regions are cropped, decoded in chunks or singly, and each
 * non-empty structure is matched with the page's text. A region whose crop, decode or structure
 * yields nothing leaves its slot empty, so results stay aligned with the input regions. The stage
 * class owns the models, lends them to each call and converts between the pipeline's types and
 * this module's.
 */
#include "vellith-pdf/table/page_tables.h"

#include <cstdio>

#include <fmt/format.h>

#include "vellith-pdf/render/stage_timing.h"
#include "vellith-pdf/table/crop.h"
#include "vellith-pdf/table/decode.h"
#include "vellith/env.h"

namespace vellith::pdf::table {

namespace {
// The scale the page image has when the caller does not say: the pipeline draws 2 px per point.
constexpr float kDefaultRenderScale = 2.0f;

// The index is the region's position in the input, which differs from the job's own position once
// a crop is missing: if region 1 of three gives no crop, jobs[1].index is 2.
struct Job {
  size_t index;
  render::PageImage crop;
};
}  // namespace

std::vector<std::optional<MatchedTable>> predict_page_tables(TableFormerModels& models, uint32_t source_height,
                                                             float render_scale, const render::PageImage& image,
                                                             std::span<const TableBox> tables,
                                                             const std::vector<TextCell>& text_cells) {
  std::vector<std::optional<MatchedTable>> results(tables.size());
  std::vector<Job> jobs;
  for (size_t i = 0; i < tables.size(); ++i)
    if (auto crop = crop_table_region(source_height, render_scale, image, tables[i]))
      jobs.push_back({i, std::move(*crop)});

  auto keep = [&](const Job& job, const TableStructure& structure) {
    if (!structure.empty()) results[job.index] = match_table_cells(structure, tables[job.index], text_cells);
  };
  auto one_by_one = [&](std::span<const Job> chunk) {
    for (const Job& job : chunk) {
      // A failed decode loses this table alone; the loop goes on with the next.
      auto s = time_stage("tableformer.structure", [&] { return decode_one_table(models, job.crop); });
      if (s) keep(job, *s);
    }
  };
  for (size_t at = 0; at < jobs.size(); at += kMaxTablesPerStep) {
    // With 17 jobs the chunks hold 8, 8 and 1; the last, having a single table, skips the batched
    // path.
    std::span<const Job> chunk(jobs.data() + at, std::min(kMaxTablesPerStep, jobs.size() - at));
    if (!models.batched || chunk.size() < 2) {
      one_by_one(chunk);
      continue;
    }
    std::vector<render::PageImage> crops;
    crops.reserve(chunk.size());
    // The crops are copied, not moved, because the jobs must still hold theirs if the batched
    // decode fails and the chunk is decoded again one by one.
    for (const Job& job : chunk) crops.push_back(job.crop);
    auto structures = time_stage("tableformer.structure", [&] { return decode_table_structure(models, crops); });
    if (structures) {
      // Relies on the decoder returning one structure per crop, in crop order.
      for (size_t k = 0; k < chunk.size(); ++k) keep(chunk[k], (*structures)[k]);
      continue;
    }
    // A batched failure costs only speed for this chunk. Nothing has been stored for it yet, and
    // the next chunk tries batching again while models.batched is set.
    if (vellith::debug_enabled()) {
      std::string line = fmt::format(
          "vellith-pdf: tableformer batched decode failed ({}); decoding tables one by one\n", structures.error());
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    one_by_one(chunk);
  }
  return results;
}

// Cells keep their order, and positions and spans are cast to the pipeline's 32-bit counts.
pipeline::TableStructure to_pipeline_table(const MatchedTable& t) {
  pipeline::TableStructure out;
  out.rows = static_cast<uint32_t>(t.rows);
  out.cols = static_cast<uint32_t>(t.columns);
  for (const MatchedCell& c : t.cells) {
    pipeline::TableCellStructure p;
    p.row = static_cast<uint32_t>(c.start_row);
    p.col = static_cast<uint32_t>(c.start_column);
    p.row_span = static_cast<uint32_t>(c.row_span);
    p.col_span = static_cast<uint32_t>(c.column_span);
    p.column_header = c.column_header;
    p.row_header = c.row_header;
    p.row_section = c.row_section;
    p.text = c.text;
    p.left = c.left, p.top = c.top, p.right = c.right, p.bottom = c.bottom;
    out.cells.push_back(std::move(p));
  }
  return out;
}

std::vector<std::optional<pipeline::TableStructure>> TableFormerStage::predict_page_tables(
    uint32_t height_before, const render::PageImage& image, std::span<const std::array<float, 4>> boxes,
    std::span<const TextCell> word_cells) {
  // Right only for pages drawn at 2 pixels per point; a caller with another scale must use the
  // scaled call, since the scale feeds the cropping.
  return predict_page_tables_scaled(height_before, kDefaultRenderScale, image, boxes, word_cells);
}

std::vector<std::optional<pipeline::TableStructure>> TableFormerStage::predict_page_tables_scaled(
    uint32_t height_before, float render_scale, const render::PageImage& image,
    std::span<const std::array<float, 4>> boxes, std::span<const TextCell> word_cells) {
  std::vector<TextCell> cells(word_cells.begin(), word_cells.end());
  // The namespace qualifier is needed: inside the class the bare name finds the member function,
  // which hides the free one.
  auto matched = table::predict_page_tables(models, height_before, render_scale, image, boxes, cells);
  std::vector<std::optional<pipeline::TableStructure>> out(matched.size());
  for (size_t i = 0; i < matched.size(); ++i)
    if (matched[i]) out[i] = to_pipeline_table(*matched[i]);
  return out;
}

std::expected<std::unique_ptr<pipeline::TableModel>, std::string> load_table_stage(int intra_threads) {
  auto models = build_tableformer_decoder(intra_threads);
  if (!models) return std::unexpected(std::string("tableformer: no table model"));
  return std::make_unique<TableFormerStage>(std::move(*models));
}

}  // namespace vellith::pdf::table
