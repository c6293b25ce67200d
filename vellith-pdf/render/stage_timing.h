// Timed stages: while VELLITH_TIMING is on, a step's wall-clock nanoseconds are added to a
// process-wide table under a dotted key ("render.page", "raster.decode", ...). Off, a stage costs
// one read of the stored switch and no clock read. Self-contained so the pipeline driver can own it.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vellith::pdf {

// VELLITH_TIMING with the usual switch semantics, read once per process.
bool stage_timing_enabled();
// Test hook: turns timing on or off for the rest of the process.
void set_stage_timing_for_testing(bool on);

// Adds the duration (0 counts an event) and one call to the key. No-op while timing is off.
void record_stage_time(const char* key, unsigned __int128 nanoseconds);

struct StageTotal {
  std::string key;
  unsigned __int128 nanoseconds = 0;
  uint64_t count = 0;
};
// The table sorted by key.
std::vector<StageTotal> stage_timings_snapshot();
// The report of the table (banner, one line a stage by total, the summed line); empty when off.
std::string format_timing_report();
void print_timing_report();

// Runs the step and returns its result unchanged.
template <class F>
decltype(auto) time_stage(const char* key, F&& step) {
  if (!stage_timing_enabled()) return std::forward<F>(step)();
  // Records when the step returns, whatever its result; a step that throws records nothing.
  struct Guard {
    const char* key;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    int exceptions = std::uncaught_exceptions();
    ~Guard() {
      // More exceptions in flight than at the start: this step is unwinding. (Fewer can happen in
      // a program with its own C++ runtime, when a library's exception was caught inside the step.)
      if (std::uncaught_exceptions() > exceptions) return;
      auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      record_stage_time(key, static_cast<unsigned __int128>(d < 0 ? 0 : d));
    }
  } guard{key};
  return std::forward<F>(step)();
}

// Stage keys of the renderer.
namespace stage {
inline constexpr const char* kVparseRender = "vparse.render";
inline constexpr const char* kVparseRenderLayout = "vparse.render_layout";
inline constexpr const char* kRasterRender = "raster.render";
inline constexpr const char* kRasterDecode = "raster.decode";
inline constexpr const char* kRasterStretch = "raster.stretch";
inline constexpr const char* kRenderPage = "render.page";
inline constexpr const char* kRenderContent = "render.content";
inline constexpr const char* kRenderFinish = "render.finish";
inline constexpr const char* kRenderSkipped = "render.skipped";
inline constexpr const char* kRenderWait = "render.wait";
inline constexpr const char* kImageResize = "image.resize";
inline constexpr const char* kImageResizeLayout = "image.resize_layout";
inline constexpr const char* kRenderImage = "render.image";
inline constexpr const char* kRenderImageDecode = "render.image_decode";
inline constexpr const char* kRenderPatternFill = "render.pattern_fill";
inline constexpr const char* kRenderSh = "render.sh";
inline constexpr const char* kRenderPathFill = "render.path_fill";
inline constexpr const char* kRenderGlyphFill = "render.glyph_fill";
inline constexpr const char* kRenderStroke = "render.stroke";
inline constexpr const char* kRenderApplyClip = "render.apply_clip";
inline constexpr const char* kRenderClipMask = "render.clip_mask";
inline constexpr const char* kEmbeddedImages = "embedded_images";
}  // namespace stage

}  // namespace vellith::pdf
