// The code language of a code block: a declared name when it resolves, else textual tests.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vellith {

// "Language-Python " -> "Python", "lang-golang" -> "Go"; none for names nobody knows.
std::optional<std::string> normalize_language_name(std::string_view name);
std::optional<std::string> guess_code_language(std::string_view text, std::optional<std::string_view> declared);
bool sql_statement_test(std::string_view text);

// While one lives on a thread, `guess_code_language` runs its textual tests once per distinct
// text there: a reader whose code blocks pass through two walks (the Markdown tree and its HTML
// page read back) asks twice about the same texts. Memos nest; the newest one answers.
class CodeLanguageMemo {
 public:
  CodeLanguageMemo();
  ~CodeLanguageMemo();
  CodeLanguageMemo(const CodeLanguageMemo&) = delete;
  CodeLanguageMemo& operator=(const CodeLanguageMemo&) = delete;

  // The language the textual tests give `text`.
  const std::optional<std::string>& tested(std::string_view text);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::optional<std::string>, Hash, std::equal_to<>> tested_;
  CodeLanguageMemo* outer_;
};

}  // namespace vellith
