// Text detection on one extra thread while the layout model runs on the calling thread. The
// thread is a jthread, so an exception out of the layout still joins it before going on; when no
// thread can be started, the detection runs on the calling thread after the layout.
#pragma once

#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace vellith::pdf::layout {

inline constexpr const char* kDetectionThreadPanicked = "ocr-det: detection thread panicked";

// `failed` tells, after the call, whether the detection threw.
template <class Layout>
auto beside_detection_thread(const std::function<void()>& detect, bool& failed, Layout&& layout) {
  failed = false;
  auto run_detection = [&] {
    try {
      detect();
    } catch (...) {
      failed = true;
    }
  };
  std::optional<std::jthread> detection;
  try {
    detection.emplace(run_detection);
  } catch (const std::system_error&) {
    // No thread to be had: the detection runs here after the layout.
  }
  auto result = std::forward<Layout>(layout)();  // an exception here joins the thread on the way out
  if (detection)
    detection->join();
  else
    run_detection();
  return result;
}

}  // namespace vellith::pdf::layout
