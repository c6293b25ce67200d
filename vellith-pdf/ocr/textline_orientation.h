// The 180-degree check of line crops: a small classifier says for each crop whether it is upside
// down, and the crops it flags are turned before recognition. The model is optional: without it
// crops are recognised as they are, after one warning per process.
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
#include "vellith-pdf/render/render.h"

namespace vellith::pdf::ocr {

using render::PageImage;

struct TextlineOrientationModel {
  onnx::Session session;
  std::string input_name;
};

// An engine's slot: not loaded until the first crops need it, then loaded or unavailable for good.
struct TextlineOrientationSlot {
  std::mutex mu;
  bool tried = false;
  std::optional<TextlineOrientationModel> model;
};

// VELLITH_OCR_TEXTLINE_ORI_ONNX, else .models/ocr_textline_ori.onnx under the models folder.
std::expected<TextlineOrientationModel, std::string> load_textline_orientation();

// Crop indices by ascending aspect ratio (stable), in batches of six.
std::vector<std::vector<size_t>> orientation_batches(std::span<const PageImage> crops);
// 3 x 80 x 160 planar B, G, R values v / 127.5 - 1; the crop sits at the left, zeros beyond it.
std::vector<float> prepare_orientation_input(const PageImage& crop);
// One flag per crop: true when the model scores "turned" above "upright" and above 0.9.
std::expected<std::vector<bool>, std::string> classify_textline_orientation(const TextlineOrientationModel& model,
                                                                            std::span<const PageImage> crops);
// Loads the slot's model on first need and turns the flagged crops by 180 degrees in place.
std::expected<void, std::string> check_textline_orientation(TextlineOrientationSlot& slot,
                                                            std::vector<PageImage>& crops);

// Turns an image by 180 degrees in place.
void turn_half(PageImage& image);

}  // namespace vellith::pdf::ocr
