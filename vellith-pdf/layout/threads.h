// Layout and text detection side by side for the pages of one step: the detector on one extra
// thread, the layout model on the calling thread; the detection results go into the lane's
// per-page map after the join. The detection thread is a jthread, so an exception out of the
// layout call still joins it (and its results are dropped) before the exception goes on.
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

#include "vellith-pdf/layout/model.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::layout {

inline constexpr const char* kDetectionThreadPanicked = "ocr-det: detection thread panicked";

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
  auto run_detection = [&] {
    try {
      found = detect();
    } catch (...) {
      failed = true;
    }
  };
  std::optional<std::jthread> detection;
  try {
    detection.emplace(run_detection);
  } catch (const std::system_error&) {
    // No thread to be had: the detection runs on this thread after the layout.
  }
  auto result = std::forward<Layout>(layout)();  // an exception here joins the thread on the way out
  if (detection)
    detection->join();
  else
    run_detection();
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
