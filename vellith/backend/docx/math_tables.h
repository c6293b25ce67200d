// The fixed character tables of the Office Math reader: delimiters, accents, n-ary operators
// and function names. The characters of math text are in omml_symbols.h.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellith::docx {

// A delimiter or separator character of a `d` element: the default when the value is absent,
// the table's LaTeX when the whole value is one of its characters, the value itself otherwise.
std::string omml_delimiter_latex(const std::optional<std::string>& value, std::string_view fallback, bool separator);
// The template ("%s" for the base) of an accent or group character given as one whole character.
std::optional<std::string_view> omml_accent_template(std::string_view value);
// The command of an n-ary operator character.
std::optional<std::string_view> nary_operator_command(std::string_view value);
// The template ("{fe}" for the argument) of a function name, compared whole and case-sensitively.
std::optional<std::string_view> function_name_template(std::string_view name);

// Row counts, for the tables' own checks.
std::size_t delimiter_table_size();
std::size_t accent_table_size();
std::size_t nary_table_size();
std::size_t function_table_size();

}  // namespace vellith::docx
