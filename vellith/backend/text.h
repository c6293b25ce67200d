// Plain text and source files.
#pragma once
#include <optional>
#include <string_view>

#include "vellith/converter.h"

namespace vellith {

// Exact, case-sensitive: a lower-case extension or a whole lower-case file name.
std::optional<std::string_view> code_language_for_extension(std::string_view key);
VellithDocument text_paragraph_document(std::string_view name, std::string_view text);
ReaderOutcome text_convert(const ConvertSource& source);

}  // namespace vellith
