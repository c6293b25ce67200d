// The code language of a code block: a declared name when it resolves, else textual tests.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vellith {

// "Language-Python " -> "Python", "lang-golang" -> "Go"; none for names nobody knows.
std::optional<std::string> normalize_language_name(std::string_view name);
std::optional<std::string> guess_code_language(std::string_view text, std::optional<std::string_view> declared);
bool sql_statement_test(std::string_view text);

}  // namespace vellith
