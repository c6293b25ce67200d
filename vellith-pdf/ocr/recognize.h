// Line recognition with the "ppocr" models: line crops (perspective and bicubic), the recogniser
// input (height 48, planar R, G, B values v / 127.5 - 1), batches of one width, greedy CTC over
// the character dictionary, and the engine with its lanes (one session per lane).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-onnx/session.h"
#include "vellith-pdf/ocr/lines.h"
#include "vellith-pdf/ocr/textline_orientation.h"
#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::ocr {

using pipeline::LayoutCluster;

struct RecognizerInput {
  uint32_t width = 0;
  std::vector<float> values;  // 3 x 48 x width
};

struct RecognizerBatch {
  size_t width = 0;
  std::vector<size_t> indices;
};

struct DecodedLine {
  std::string text;
  float confidence = 0;
};

// One recognised line: text trimmed and never empty, box in page units.
struct OcrLine {
  std::string text;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float confidence = 0;
};

using LineBox = std::array<float, 4>;

// The labels whose regions carry running text.
bool label_carries_text(std::string_view label);
bool is_table_label(std::string_view label);

std::optional<PageImage> crop_text_line(const PageImage& page, const std::array<Point, 4>& corners);
std::optional<RecognizerInput> prepare_recognizer_input(const PageImage& image);

// The region's pixel box at scale s; empty boxes come back with x1 <= x0.
PixelBox region_pixel_box(const LayoutCluster& c, float s, uint32_t w, uint32_t h);
// Lines whose centre lies in the region (left and top edges in, right and bottom out).
std::vector<std::pair<size_t, PixelBox>> lines_in_region(std::span<const TextLineBox> lines, const PixelBox& region,
                                                         uint32_t w, uint32_t h);

struct CollectedLines {
  std::vector<LineBox> boxes;  // page units
  std::vector<RecognizerInput> inputs;
};
// Text-carrying regions: detected lines, or projection lines where a region holds none.
CollectedLines collect_region_line_inputs(const PageImage& page, std::span<const LayoutCluster> regions, float s,
                                          std::span<const TextLineBox> lines);
// The same without any detected line: projection lines of every text-carrying region.
CollectedLines project_region_line_inputs(const PageImage& page, std::span<const LayoutCluster> regions, float s);
// Plain copies of the detected lines' boxes (the orientation vote).
CollectedLines collect_region_box_inputs(const PageImage& page, std::span<const LayoutCluster> regions, float s,
                                         std::span<const TextLineBox> lines);
// The same as crops, for the 180-degree check: a detected line's crop, or (a region without
// detected lines) its projection lines already prepared.
struct CollectedCrops {
  std::vector<LineBox> boxes;
  std::vector<std::optional<PageImage>> crops;  // none: `prepared` holds the input
  std::vector<RecognizerInput> prepared;
};
CollectedCrops collect_region_line_crops(const PageImage& page, std::span<const LayoutCluster> regions, float s,
                                         std::span<const TextLineBox> lines);
// Table regions: detected lines, or projection lines split into segments.
CollectedLines collect_table_line_inputs(const PageImage& page, std::span<const LayoutCluster> regions, float s,
                                         std::span<const TextLineBox> lines);
CollectedLines project_table_segment_inputs(const PageImage& page, std::span<const LayoutCluster> regions, float s);

std::vector<RecognizerBatch> group_recognizer_batches(std::span<const RecognizerInput> inputs);
std::vector<float> build_batch_tensor(size_t width, std::span<const size_t> indices,
                                      std::span<const RecognizerInput> inputs);
std::vector<std::string> build_recognizer_dictionary(std::string_view text);
DecodedLine ctc_greedy_decode(std::span<const std::string> dict, std::span<const float> steps, size_t classes);
std::vector<DecodedLine> decode_batch_output(std::span<const std::string> dict, std::span<const float> out, size_t T,
                                             size_t C, size_t first, size_t count);

// The built-in engine: one recogniser session per lane, the dictionary, and the 180-degree line
// check (its switch, and its model slot, loaded on the first crops it sees).
struct PpocrEngine {
  std::vector<onnx::Session> sessions;
  std::vector<std::string> dictionary;
  bool textline_orientation = false;
  std::shared_ptr<TextlineOrientationSlot> orientation = std::make_shared<TextlineOrientationSlot>();
  // The recogniser reads one crop per line the text detector finds.
  bool uses_text_detector() const { return true; }
};

struct RecognizerFiles {
  std::string model, dictionary;
};
// The model and dictionary for the language ("en" or "ch"), with the overrides applied.
RecognizerFiles load_text_recognizer(std::string_view language);
size_t ocr_lane_count(size_t default_lanes);
std::expected<PpocrEngine, std::string> setup_ppocr_engine(std::string_view language, size_t default_lanes);

std::expected<std::vector<DecodedLine>, std::string> run_text_recognizer(const onnx::Session& session,
                                                                         std::span<const std::string> dict,
                                                                         size_t width, std::span<const size_t> indices,
                                                                         std::span<const RecognizerInput> inputs);
struct IndexedLine {
  size_t index = 0;
  std::string text;
  float confidence = 0;
};
std::expected<std::vector<IndexedLine>, std::string> recognize_in_lanes(const PpocrEngine& engine,
                                                                        std::span<const RecognizerInput> inputs);

std::vector<OcrLine> assemble_ocr_lines(std::span<const LineBox> boxes, std::span<const DecodedLine> results,
                                        float threshold);
std::expected<std::vector<OcrLine>, std::string> recognize_lines(const PpocrEngine& engine, const PageImage& image,
                                                                 std::span<const LayoutCluster> regions, float s,
                                                                 const std::optional<std::vector<TextLineBox>>& lines);
std::expected<std::vector<OcrLine>, std::string> recognize_table_lines(
    const PpocrEngine& engine, const PageImage& image, std::span<const LayoutCluster> regions, float s,
    const std::optional<std::vector<TextLineBox>>& lines);
// (weighted sum, characters) of the recognised inputs.
std::expected<std::pair<float, size_t>, std::string> score_recognition(const PpocrEngine& engine,
                                                                       std::span<const RecognizerInput> inputs);

// Unicode white space trimmed at both ends.
std::string trim_text(std::string_view s);

}  // namespace vellith::pdf::ocr
