#pragma once
// Worker mode of the desktop program: a second copy of the executable that converts one
// paper and writes the reader files, so a cancel or a converter crash stays out of the app.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paper_engine/emit/emit.h"
#include "paper_engine/paper.h"

namespace zelto::paper_engine {

// Called by start-up with the full argument list (program path first) before anything else.
// Returns nullopt when the process was not started in worker mode; otherwise the exit code
// the process must end with at once.
std::optional<int> paper_worker_main(std::span<const std::string> args);

// "P <done> <total>" on standard output, one whole line, flushed.
void print_worker_progress(uint64_t done, uint64_t total);

// Counts CJK ideographs against ASCII letters.
std::string detect_paper_language(const VellithDoc& doc);

struct EmitterRun {
  EmitterOutput output;
  std::string language;
};
std::expected<EmitterRun, std::string> run_paper_emitter(std::string_view document_json,
                                                         const std::optional<std::string>& pdf);

std::expected<void, std::string> write_worker_outputs(const std::filesystem::path& folder, const EmitterOutput& output,
                                                      const PaperMeta& meta, std::string_view document_json);

struct CropBox {
  double left, top, right, bottom;
};
CropBox bbox_to_top_left(const CropRequest& box, double page_height);

// The pixel region to cut out of a page rendered at W x H, or none when the box is empty,
// inverted or covers more than a quarter of the page.
struct PixelRegion {
  uint32_t x, y, width, height;
};
std::optional<PixelRegion> crop_region(const CropRequest& request, uint32_t W, uint32_t H);

struct RgbImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // 3 bytes per pixel, rows top to bottom
};
// Renders page `index` (from 0) at `scale` pixels per page unit; none when it cannot.
using PageRenderer = std::function<std::optional<RgbImage>(uint32_t index, double scale)>;

// The crop context of one emitter run: each page rendered at most once.
struct PageCropCache {
  PageRenderer render;  // empty when there is no PDF to render
  std::map<uint32_t, RgbImage> pages;
  size_t renders = 0;
};
std::optional<CropResult> crop_page_figure(PageCropCache& cache, const CropRequest& request);
std::optional<std::string> encode_png(const RgbImage& image);

}  // namespace zelto::paper_engine
