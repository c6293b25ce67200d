// JSON inputs: Jupyter notebooks (written out as Markdown and read by the Markdown reader) and
// JSON lines (the whole text as one "json" code block).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "vellith/backend/registry.h"

namespace vellith {

// A textual test: a "{" first (after byte-order marks and blanks), and both "nbformat" and
// "cells" quoted somewhere in the text.
bool is_notebook(std::string_view text);
// The notebook as one Markdown text: the title, Markdown cells as written, code and raw cells
// fenced, and (when asked) the outputs of code cells.
std::string notebook_to_markdown(const base::json::Value& notebook, bool include_outputs);
std::string cell_source(const base::json::Value& cell);
std::string fenced_code(std::string_view code, std::optional<std::string_view> language);

ReaderOutcome ipynb_convert(const ConvertSource& source, const ConvertOptions& options);
ReaderOutcome jsonl_convert(const ConvertSource& source);

ReaderOutcome route_ipynb(ReaderContext& context);
ReaderOutcome route_jsonl(ReaderContext& context);
// Notebooks given as the stored-document format go to the notebook reader.
ReaderOutcome route_json_vellith(ReaderContext& context);

}  // namespace vellith
