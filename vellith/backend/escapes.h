// Text forms shared by the readers: escapes, inline markers (U+FDD0..U+FDD5) and code spans.
// `escape_markdown_text` itself lives with the document model, whose JSON writer reverses it.
#pragma once
#include <string>
#include <string_view>

namespace vellith {

std::string escape_underscores(std::string_view text);
// The HTML text form: & < > escaped, quotes kept (escape_html without quotes).
std::string escape_html_text(std::string_view text);
std::string markdown_code_span(std::string_view text);
// Identifier form of a heading ("2.1 Data Model!" -> "data-model"; nothing left -> "section").
std::string normalize_whitespace(std::string_view text);

// Per-thread switch set by the conversion entry while a reader runs; off elsewhere.
bool inline_markers_enabled();
void set_inline_markers_enabled(bool on);

std::string wrap_format_markers(std::string_view text, std::string_view open, std::string_view close);
std::string mark_underline(std::string_view text, bool flag);
// position: 0 baseline, 1 subscript, 2 superscript.
std::string mark_script(std::string_view text, int position);

}  // namespace vellith
