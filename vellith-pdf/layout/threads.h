// Layout and text detection side by side for the pages of one step: the detector on one extra
// thread, the layout model on the calling thread; the detection results go into the lane's
// per-page map after the join (an exception out of the layout drops them).
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "vellith-pdf/layout/detection_thread.h"
#include "vellith-pdf/layout/model.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::layout {

// `Lines` is the detector's per-page result (its text lines); the map is the lane's page line
// cache, keyed by page number.
template <class Lines>
using DetectionResult = std::expected<Lines, std::string>;
template <class Lines>
using PageDetections = std::vector<std::pair<uint32_t, DetectionResult<Lines>>>;

template <class Lines, class Layout>
auto with_detection_thread(const std::vector<uint32_t>& pages, const std::function<PageDetections<Lines>()>& detect,
                           std::map<uint32_t, DetectionResult<Lines>>& line_cache, Layout&& layout) {
  PageDetections<Lines> found;
  bool failed = false;
  auto result = beside_detection_thread([&] { found = detect(); }, failed, std::forward<Layout>(layout));
  if (failed) {
    for (uint32_t page : pages)
      line_cache.insert_or_assign(page, std::unexpected(std::string(kDetectionThreadPanicked)));
  } else {
    for (auto& [page, lines] : found) line_cache.insert_or_assign(page, std::move(lines));
  }
  return result;
}

// Worker form: the batch of a page worker.
template <class Lines>
std::expected<std::vector<std::vector<LayoutCluster>>, std::string> layout_and_detection_threads(
    const std::vector<uint32_t>& pages, const std::function<PageDetections<Lines>()>& detect, LayoutModel& model,
    std::span<const LayoutPageInput> inputs, std::map<uint32_t, DetectionResult<Lines>>& line_cache) {
  return with_detection_thread<Lines>(pages, detect, line_cache, [&] {
    return time_stage("layout.predict", [&] { return predict_layout_batch(model, inputs); });
  });
}

// Sequential form: one page.
template <class Lines>
std::expected<std::vector<LayoutCluster>, std::string> layout_and_detection_threads_sequential(
    uint32_t page, const std::function<PageDetections<Lines>()>& detect, LayoutModel& model,
    const LayoutPageInput& input, std::map<uint32_t, DetectionResult<Lines>>& line_cache) {
  return with_detection_thread<Lines>({page}, detect, line_cache, [&] {
    return time_stage("layout.predict", [&] { return predict_layout_page(model, input); });
  });
}

}  // namespace vellith::pdf::layout
