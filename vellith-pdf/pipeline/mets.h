// Page-image packages: a gzip-compressed tar of scanned pages, a TIFF and an hOCR file of one
// base name per page, read within the archive limits and converted as page images whose text
// cells are the hOCR words.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/pipeline/error.h"
#include "vellith-pdf/pipeline/options.h"

namespace vellith::pdf::pipeline {

struct HocrWord {
  std::string text;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct HocrPage {
  std::optional<float> width, height;  // from the ocr_page box
  std::vector<HocrWord> words;
};
HocrPage parse_hocr(std::string_view html);

// Base names in natural order: runs of digits compare by their value, so "p2" comes before
// "p10"; names equal that way fall back to byte order.
bool natural_less(std::string_view a, std::string_view b);

std::expected<VellithDocument, PdfError> convert_mets_package(std::string_view bytes, const std::string& name,
                                                              PdfPipeline& pipeline);

}  // namespace vellith::pdf::pipeline
