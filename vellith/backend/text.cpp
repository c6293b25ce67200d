// Plain text and source files: a known source-language name gives one code item, anything else
// paragraphs separated by blank lines.
#include <string>
#include <vector>

#include "base/unicode_space.h"
#include "vellith/backend/code_language.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/registry.h"
#include "vellith/backend/text.h"
#include "vellith/detail/utf8.h"
#include "vellith/env.h"

namespace vellith {

namespace {
struct LanguageKeys {
  std::string_view language;
  std::vector<std::string_view> keys;
};

// Keys are lower-case and mix extensions with whole file names, such as "dockerfile" and
// "makefile". A key must stand in one row only, since the lookup returns the first match.
const std::vector<LanguageKeys>& extension_table() {
  static const std::vector<LanguageKeys> t = {
      {"bash", {"sh", "zsh", "bash"}},
      {"batch", {"bat", "cmd"}},
      {"c", {"c", "h"}},
      {"clojure", {"clj"}},
      {"cmake", {"cmake"}},
      {"cpp", {"cc", "hh", "cpp", "cxx", "hpp"}},
      {"csharp", {"cs"}},
      {"css", {"css"}},
      {"dart", {"dart"}},
      {"diff", {"diff", "patch"}},
      {"dockerfile", {"dockerfile"}},
      {"elixir", {"ex", "exs"}},
      {"erlang", {"erl"}},
      {"fish", {"fish"}},
      {"go", {"go"}},
      {"graphql", {"gql", "graphql"}},
      {"groovy", {"gradle", "groovy"}},
      {"haskell", {"hs"}},
      {"ini", {"cfg", "env", "ini", "conf", "properties"}},
      {"java", {"java"}},
      {"javascript", {"js", "cjs", "mjs"}},
      {"json", {"json", "jsonl", "ndjson"}},
      {"jsx", {"jsx"}},
      {"julia", {"jl"}},
      {"kotlin", {"kt", "kts"}},
      {"less", {"less"}},
      {"lua", {"lua"}},
      {"makefile", {"mk", "makefile"}},
      {"objectivec", {"m", "mm"}},
      {"perl", {"pl", "pm"}},
      {"php", {"php"}},
      {"powershell", {"ps1"}},
      {"protobuf", {"proto"}},
      {"python", {"py", "pyi"}},
      {"r", {"r"}},
      {"ruby", {"rb"}},
      {"rust", {"rs"}},
      {"scala", {"scala"}},
      {"scss", {"scss"}},
      {"sql", {"sql"}},
      {"swift", {"swift"}},
      {"toml", {"toml"}},
      {"tsx", {"tsx"}},
      {"typescript", {"ts"}},
      {"xml", {"xml"}},
      {"yaml", {"yml", "yaml"}},
  };
  return t;
}

bool blank(std::string_view line) { return base::trim_unicode_space(line).empty(); }

// Trailing white space only; indentation stays.
std::string_view rtrim(std::string_view line) {
  // The trimmed view must point into line: its offset plus its length marks the end of the last
  // visible character. For two spaces, "ab" and two more spaces, start is 2 and the size 2, so the
  // first 4 characters stay.
  std::string_view t = base::trim_unicode_space(line);
  if (t.empty()) return t;
  size_t start = static_cast<size_t>(t.data() - line.data());
  return line.substr(0, start + t.size());
}
}  // namespace

// The result is a view of a string literal in the static table, so it stays valid after the call.
std::optional<std::string_view> code_language_for_extension(std::string_view key) {
  for (const auto& row : extension_table())
    for (auto k : row.keys)
      if (k == key) return row.language;
  return std::nullopt;
}

// Gathers neighbouring lines that are not blank into one paragraph, joined by line feeds, and
// hands it over at a blank line or the end of the text. "a", "b", two blank lines and "c" give the
// paragraphs "a\nb" and "c"; empty text gives no nodes.
VellithDocument text_paragraph_document(std::string_view name, std::string_view text) {
  VellithDocument doc = new_document(name);
  std::string para;
  bool open = false;
  auto close = [&] {
    // Without this check a run of blank lines, or blank lines at the start, would push empty
    // paragraphs.
    if (!open) return;
    // Node text is stored Markdown-escaped, as every reader stores it, so that the JSON
    // writer's unescaping gives back exactly the file's characters.
    push_node(doc, node::Paragraph{escape_markdown_text(para)});
    para.clear();
    open = false;
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    // A last line without a line feed sets next to the text's size, which ends the loop.
    size_t next = j == std::string_view::npos ? text.size() : j + 1;
    std::string_view line = text.substr(i, (j == std::string_view::npos ? text.size() : j) - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (blank(line)) {
      close();
    } else {
      if (open) para.push_back('\n');
      para.append(rtrim(line));
      open = true;
    }
    i = next;
  }
  // The last paragraph may have no blank line after it, so it is still open here.
  close();
  return doc;
}

ReaderOutcome text_convert(const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::optional<std::string_view> lang;
  if (source.extension) lang = code_language_for_extension(*source.extension);
  // The whole name is tried only when the extension gives no language. It is lowered first because
  // the lookup is case-sensitive: "Makefile" becomes "makefile" and matches.
  if (!lang) lang = code_language_for_extension(detail::ascii_lower(source.name));
  if (lang) {
    // The model's own name where it has one ("python" -> "Python", "cpp" -> "C++").
    std::string name = normalize_language_name(*lang).value_or(std::string(*lang));
    // Source text goes out whole as one code block; the paragraph splitting, which trims line ends
    // and drops blank lines, would alter it.
    return code_block_document(source.name, name, decoded->text());
  }
  return text_paragraph_document(source.name, decoded->text());
}

ReaderOutcome route_text(ReaderContext& c) { return text_convert(c.source); }

}  // namespace vellith
