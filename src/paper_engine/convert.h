#pragma once
// The built-in conversion of the worker's parse mode: the PDF through the converter front,
// out as document JSON.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vellith {
class Converter;
}

namespace zelto::paper_engine {

// The converter of the worker, made once with the stages this program links.
const vellith::Converter& paper_converter();

std::expected<std::string, std::string> convert_with_vellith(std::string_view pdf, const std::string& ocr_language,
                                                             const std::function<void(uint64_t, uint64_t)>& progress);

}  // namespace zelto::paper_engine
