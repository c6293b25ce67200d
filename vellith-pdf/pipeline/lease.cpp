/*
 * Picks the pipeline a conversion runs on and gives it back afterwards. The options are reduced to
 * a key; lease_pipeline then builds an owned pipeline, or locks the caller's cell and rebuilds its
 * pipeline when the key differs or the cell is poisoned. The lease carries that lock until end or
 * the destructor, and both finish in release, which acts once.
 */
#include "vellith-pdf/pipeline/lease.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace vellith::pdf::pipeline {

PipelineKey pipeline_key(const ConvertOptions& o) {
  const auto& s = o.pipeline_switches;
  // "auto" and "off" build the same pipeline: only "on" fixes the text-layer road.
  return PipelineKey{{uint8_t(o.text_layer_only == 1), uint8_t(o.no_ocr), uint8_t(s.no_tableformer),
                      uint8_t(s.tableformer_per_lane), uint8_t(s.skip_ocr_line_cells), uint8_t(s.classify_pictures),
                      uint8_t(s.code_enrichment), uint8_t(s.formula_enrichment)}};
}

// Reads the key by position, so the indices must follow the order pipeline_key writes them in;
// these eight fields override what the environment gave.
PdfPipeline build_keyed_pipeline(const PipelineKey& key) {
  PdfPipeline p = pdf_pipeline_from_env();
  const auto& k = key.switches;
  p.text_layer_only = k[0] != 0;
  p.no_ocr = k[1] != 0;
  p.no_tableformer = k[2] != 0;
  p.tableformer_per_lane = k[3] != 0;
  p.skip_ocr_line_cells = k[4] != 0;
  p.classify_pictures = k[5] != 0;
  p.code_enrichment = k[6] != 0;
  p.formula_enrichment = k[7] != 0;
  return p;
}

PipelineLease::PipelineLease(ProgressReporter* progress, std::unique_ptr<PdfPipeline> owned)
    : progress_(progress), owned_(std::move(owned)) {}

PipelineLease::PipelineLease(ProgressReporter* progress, std::shared_ptr<PipelineCell> cell,
                             std::unique_lock<std::mutex> lock, int uncaught_at_take)
    : progress_(progress), cell_(std::move(cell)), lock_(std::move(lock)), uncaught_at_take_(uncaught_at_take) {}

PipelineLease::~PipelineLease() { release(); }

// Usable until the lease ends: release drops both pointers, and a later call, or one on a
// moved-from lease, aborts.
PdfPipeline& PipelineLease::pipeline() {
  if (owned_) return *owned_;
  if (!cell_ || !cell_->pipeline) {
    std::fputs("vellith: internal error: a pipeline lease holds no pipeline\n", stderr);
    std::abort();
  }
  return *cell_->pipeline;
}

void PipelineLease::end() {
  if (ended_ || (!owned_ && !cell_)) return;
  // The reporter's lock is taken while the cell's is held, never the other way round.
  if (auto note = take_page_models(pipeline()); note && progress_) merge_ocr_notice(*progress_, note);
  release();
}

void PipelineLease::release() {
  if (ended_) return;
  ended_ = true;
  if (owned_) {
    owned_.reset();
    return;
  }
  if (!cell_) return;
  // The kept pipeline must not point at this conversion's reporter once it is gone.
  if (cell_->pipeline) set_progress_hook(*cell_->pipeline, nullptr);
  // More exceptions in flight than at the take means the stack is unwinding through this lease;
  // testing for above zero would misfire for a lease taken during an earlier unwinding.
  if (std::uncaught_exceptions() > uncaught_at_take_) cell_->poisoned = true;
  // Unlock comes before the reset, which may destroy the cell and its mutex with it.
  if (lock_.owns_lock()) lock_.unlock();
  cell_.reset();
}

PipelineLease lease_pipeline(const ConvertOptions& o, ProgressReporter* progress) {
  const PipelineKey key = pipeline_key(o);
  if (!o.pipeline_cell) return PipelineLease(progress, std::make_unique<PdfPipeline>(build_keyed_pipeline(key)));
  std::shared_ptr<PipelineCell> cell = o.pipeline_cell;
  std::unique_lock lock(cell->mu);
  const int uncaught = std::uncaught_exceptions();
  if (cell->poisoned) {
    cell->pipeline.reset();
    cell->key.reset();
    cell->poisoned = false;
  }
  if (!cell->pipeline || cell->key != key) {
    cell->pipeline.reset();
    cell->key.reset();
    // A build that fails by an exception leaves the cell empty, and poisoned, for the next one.
    struct PoisonOnThrow {
      PipelineCell& c;
      int at;
      // The guard is declared after the lock and so destroyed before it: the flag is written while
      // the mutex is still held.
      ~PoisonOnThrow() {
        if (std::uncaught_exceptions() > at) c.poisoned = true;
      }
    } guard{*cell, uncaught};
    cell->pipeline = std::make_unique<PdfPipeline>(build_keyed_pipeline(key));
    cell->key = key;
  }
  return PipelineLease(progress, std::move(cell), std::move(lock), uncaught);
}

}  // namespace vellith::pdf::pipeline
