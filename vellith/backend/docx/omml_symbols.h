// The LaTeX of one character of math text, with the spaces that keep commands apart.
#pragma once
#include <optional>
#include <string_view>

namespace vellith::docx {

std::optional<std::string_view> math_symbol_latex(char32_t cp);

}  // namespace vellith::docx
