// Whether a page's text layer is garbage that full-page OCR should replace, and a 0..1 score
// of any extracted text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellith::pdf {

bool text_layer_is_broken(std::string_view text);
double text_quality_score(std::string_view text);
std::string strip_leading_marker(std::string_view line);
std::vector<uint32_t> latin_letters(std::string_view text);

}  // namespace vellith::pdf
