// The text detector: a segmentation model that gives one text probability per pixel, turned into
// line boxes by lines.h. One detector per pipeline, shared by its lanes behind one lock.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vellith-onnx/session.h"
#include "vellith-pdf/ocr/lines.h"
#include "vellith-pdf/render/page_record.h"

namespace vellith::pdf::ocr {

struct TextDetector {
  onnx::Session session;
};

// The pipeline's one detector: not tried, loaded, or unavailable for good.
struct TextDetectorSlot {
  std::mutex mu;
  bool tried = false;
  std::optional<TextDetector> detector;
};

// VELLITH_OCR_DET_ONNX, else .models/ocr_det.onnx under the models folder.
std::expected<TextDetector, std::string> load_text_detector(int intra_threads);
// Loads the slot's detector once (caller holds the lock); the detector or null.
TextDetector* text_detector_session(TextDetectorSlot& slot);

// Options, each read once per process.
enum class OcrLines { Detector, Projection };
OcrLines ocr_lines_from_env();
bool ocr_det_budget_from_env();  // false only for exactly "full"
float ocr_text_score_from_env();
uint32_t ocr_det_max_side_from_env();

// Bilinear resize to exactly w x h: the resampler of the page images, or with VELLITH_SLOW_RESIZE
// (read once) the plain one, which is also the fallback when the first gives no pixels.
PageImage resize_for_detector(const PageImage& image, uint32_t w, uint32_t h);
PageImage plain_bilinear_resize(const PageImage& image, uint32_t w, uint32_t h);
// The planar B, G, R values v / 127.5 - 1 of the image resized to w x h.
std::vector<float> prepare_detector_input(const PageImage& image, uint32_t w, uint32_t h);

// One run at input size w x h (multiples of 32); boxes in pixels of `image`.
std::expected<std::vector<TextLineBox>, std::string> run_text_detector(TextDetector& d, const PageImage& image,
                                                                       uint32_t w, uint32_t h);
// Input sizes of the sizing rules (0 x 0: nothing to detect). `cap` 0 means no cap.
std::pair<uint32_t, uint32_t> plain_detector_size(uint32_t w, uint32_t h, uint32_t cap);
std::pair<uint32_t, uint32_t> orientation_detector_size(uint32_t w, uint32_t h);
// The budgeted cap for an image with these sorted projection line heights.
uint32_t detector_budget_cap(uint32_t w, uint32_t h, std::span<const uint32_t> heights, uint32_t max_side);

std::expected<std::vector<TextLineBox>, std::string> run_text_detector_sized(TextDetector& d, const PageImage& image);
std::expected<std::vector<TextLineBox>, std::string> text_detector_budget(TextDetector& d, const PageImage& image,
                                                                          bool use_budget);
// Detection inside page-image regions, merged: a box cut by an inner region side loses to its
// neighbour from the next region.
std::expected<std::vector<TextLineBox>, std::string> detect_page_text_lines(TextDetector& d, const PageImage& image,
                                                                            std::span<const PixelBox> regions);
// The merge step alone: (region, its boxes) in region order.
std::vector<TextLineBox> merge_region_boxes(const std::vector<std::pair<PixelBox, std::vector<TextLineBox>>>& found,
                                            uint32_t image_w, uint32_t image_h);

// Detection of a batch of pages beside layout (the caller holds the detector's lock): each page
// at the OCR scale in force, its lines in pixels of the image detected (page number, outcome).
std::vector<std::pair<uint32_t, std::expected<std::vector<TextLineBox>, std::string>>> detect_pages_text_lines(
    std::span<const std::pair<uint32_t, const render::PipelinePage*>> pages, std::optional<float> ocr_scale,
    TextDetector& detector);

// The stage entries, taking the slot's lock; none when the detector is unavailable.
std::optional<std::expected<std::vector<TextLineBox>, std::string>> detect_page_lines_stage(
    TextDetectorSlot& slot, const PageImage& image, std::span<const PixelBox> regions);

}  // namespace vellith::pdf::ocr
