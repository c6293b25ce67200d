// Reusing a PDF pipeline between conversions. A pipeline owns its lanes' loaded model sessions,
// so a caller that converts many files names a `PipelineCell` in its options: conversions whose
// construction switches match keep the cell's pipeline (and its models); a conversion with other
// switches replaces it. Without a cell every conversion builds and drops its own pipeline.
//   options.pipeline_cell = std::make_shared<vellith::PipelineCell>();
//   auto lease = configure_pdf_conversion(options, &reporter);   // holds the cell until ended
//   ... pdf_convert(lease->pipeline(), ...) ...
//   lease->end();                                                 // the OCR note reaches `reporter`
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "vellith-pdf/pipeline/options.h"
#include "vellith/options.h"

namespace vellith::pdf::pipeline {

// The eight switches fixed when a pipeline is built, which no setter changes: text-layer-only
// "on", no OCR, then the six pipeline switches in their order. Equal keys share a pipeline.
struct PipelineKey {
  std::array<uint8_t, 8> switches{};
  bool operator==(const PipelineKey&) const = default;
};

PipelineKey pipeline_key(const vellith::ConvertOptions& options);
// A pipeline from the environment with the key's switches written into its construction fields.
PdfPipeline build_keyed_pipeline(const PipelineKey& key);

}  // namespace vellith::pdf::pipeline

namespace vellith {

// A pipeline kept between conversions, with the key it was built for (both present or both
// absent). Shared by reference; conversions through one cell run one after another.
struct PipelineCell {
  std::mutex mu;
  // Set when a conversion failed by an exception while it held the cell: its pipeline is not
  // trusted and the next conversion builds a new one. Guarded by `mu`.
  bool poisoned = false;
  std::optional<pdf::pipeline::PipelineKey> key;
  std::unique_ptr<pdf::pipeline::PdfPipeline> pipeline;
};

}  // namespace vellith

namespace vellith::pdf::pipeline {

// One conversion's pipeline: its own, or the cell's under the cell's lock until the lease ends.
class PipelineLease {
 public:
  // An owned pipeline.
  PipelineLease(vellith::ProgressReporter* progress, std::unique_ptr<PdfPipeline> owned);
  // The cell's pipeline; `lock` holds `cell->mu`, taken when `uncaught_at_take` exceptions were
  // in flight on this thread.
  PipelineLease(vellith::ProgressReporter* progress, std::shared_ptr<vellith::PipelineCell> cell,
                std::unique_lock<std::mutex> lock, int uncaught_at_take);
  PipelineLease(PipelineLease&&) noexcept = default;
  PipelineLease& operator=(PipelineLease&&) = delete;
  PipelineLease(const PipelineLease&) = delete;
  ~PipelineLease();

  PdfPipeline& pipeline();
  bool holds_cell() const { return cell_ != nullptr; }
  // Hands this conversion's "OCR unavailable" note to the reporter, then drops the owned
  // pipeline or releases the cell (its pipeline stays for the next conversion).
  void end();

 private:
  void release();

  vellith::ProgressReporter* progress_ = nullptr;
  std::unique_ptr<PdfPipeline> owned_;
  std::shared_ptr<vellith::PipelineCell> cell_;
  std::unique_lock<std::mutex> lock_;
  int uncaught_at_take_ = 0;
  bool ended_ = false;
};

// The pipeline for a conversion with these options: the cell's when its key matches, else a new
// one (kept in the cell when the options name one).
PipelineLease lease_pipeline(const vellith::ConvertOptions& options, vellith::ProgressReporter* progress);

}  // namespace vellith::pdf::pipeline
