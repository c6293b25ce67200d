#pragma once
// The built-in conversion of the worker's parse mode: the PDF through the converter front,
// out as document JSON.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zelto::paper_engine {

std::expected<std::string, std::string> convert_with_vellith(std::string_view pdf, const std::string& ocr_language,
                                                             const std::function<void(uint64_t, uint64_t)>& progress);

}  // namespace zelto::paper_engine
