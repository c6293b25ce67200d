// Picture OCR for the converter's other formats: the pictures a reader brought (word processing,
// slides, web pages, e-books) are read with the pipeline's OCR engine and their text stored in
// each picture's text slot; afterwards their image data goes unless the options keep it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/order/picture_classifier.h"
#include "vellith-pdf/pipeline/options.h"
#include "vellith-pdf/pipeline/stages.h"
#include "vellith/options.h"
#include "vellith/progress.h"
#include "vellith/source.h"
#include "vellith/stages.h"

namespace vellith::pdf::pipeline {

using PictureOcrResult = std::optional<std::pair<std::string, std::string>>;  // text, source word

struct PictureOcrContext {
  std::unique_ptr<OcrEngine> engine;  // none when this program carries no OCR stage
  OcrSwitches switches;               // the OCR scale and the line check
  std::optional<float> picture_ocr_scale;
  std::vector<std::string> class_filter;                     // empty: every picture
  std::shared_ptr<order::PictureClassifierSlot> classifier;  // for the class filter
  std::map<uint64_t, PictureOcrResult> cache;                // by image digest
  uint32_t min_side = 32;
};

// The options' picture_ocr_min_side, else VELLITH_PICTURE_OCR_MIN_SIDE, else 32.
uint32_t picture_ocr_min_side(const ConvertOptions& options);

// One picture's text: from the cache by digest; none for a picture smaller than the minimum side
// (stated or decoded), one that does not decode, or one the engine reads nothing in or fails on.
PictureOcrResult ocr_one_picture(PictureOcrContext& context, const PictureImage& image);

// The OCR engine of a private pipeline made as the picture OCR pass makes it; an error when this
// program has no OCR stage or the stage cannot make one.
std::expected<std::unique_ptr<OcrEngine>, std::string> private_ocr_engine(const PdfPipeline& pipeline);

// The redaction pass's OCR: a private pipeline like the picture OCR pass's (without its picture
// scale) and its engine, which boxes out one picture at a time.
std::expected<vellith::RedactionBoxer, std::string> redaction_ocr(const ConvertOptions& options);

// The converter's pass: never fails a conversion. A picture whose reading gives nothing keeps
// the alternative text it had.
void picture_ocr_pass(const ConvertOptions& options, const ConvertSource& source, ProgressReporter& progress,
                      VellithDocument& document);

}  // namespace vellith::pdf::pipeline
