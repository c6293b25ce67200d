// The page-layout model of one lane: the model-file choice rule (explicit variable, else the
// 8-bit file when allowed and present, else the full-precision file), the session set up for the
// layout batch size, batched inference that falls back to one page a run when the model refuses a
// batch, and the full-precision second pass.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vellith-onnx/session.h"
#include "vellith-pdf/layout/detections.h"
#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::layout {

std::string resolve_model_path(const char* env_name, const std::string& fp32_relative_path,
                               const std::string& int8_relative_path);

// VELLITH_PDF_LAYOUT_BATCH when a count other than 0; else 4 on CUDA, else 1.
size_t layout_batch_size();

std::expected<onnx::Session, std::string> build_layout_session(const std::string& path, int intra_threads);

class LayoutModel final : public pipeline::LayoutModel {
 public:
  onnx::Session session;
  std::string path;                      // the chosen file
  std::optional<std::string> fp32_path;  // for the full-precision pass
  std::optional<onnx::Session> fp32_session;
  int intra_threads = 1;
  bool batch_rejected = false;

  std::expected<std::vector<std::vector<LayoutCluster>>, std::string> predict_batch(
      std::span<const pipeline::LayoutInput> pages) override;
  std::expected<std::optional<std::vector<LayoutCluster>>, std::string> predict_full_precision(
      const pipeline::LayoutInput& page) override;
};

std::expected<std::unique_ptr<LayoutModel>, std::string> load_layout_model(int intra_threads);
// Whether the layout model's file is where load_layout_model would look (nothing is loaded).
bool layout_model_file_present();

std::expected<std::vector<std::vector<LayoutCluster>>, std::string> predict_layout_pages(
    const onnx::Session& session, std::span<const LayoutPageInput> inputs);
std::expected<std::vector<std::vector<LayoutCluster>>, std::string> predict_layout_batch(
    LayoutModel& model, std::span<const LayoutPageInput> inputs);
std::expected<std::vector<LayoutCluster>, std::string> predict_layout_page(LayoutModel& model,
                                                                           const LayoutPageInput& input);
std::expected<std::optional<std::vector<LayoutCluster>>, std::string> predict_layout_with_fallback(
    LayoutModel& model, const LayoutPageInput& input);

LayoutPageInput layout_page_input(const pipeline::LayoutInput& input);

}  // namespace vellith::pdf::layout
