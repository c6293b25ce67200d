// The step the converter runs on every document after its passes: the caller's output switches
// copied onto the document, and a cell list for every top-level table a reader gave only rows of
// texts, so the writers see the cells (spans, header flags) the rows and their marks stand for.
#pragma once

#include <vector>

#include "vellith-core/document.h"
#include "vellith/options.h"

namespace vellith::pdf::pipeline {

void apply_document_settings(const vellith::ConvertOptions& options, vellith::VellithDocument& document);

// The cells of a table's rows, row by row and left to right. Without a span record every text is
// a one-by-one cell and the first row is the column header; with one, a cell marked as continuing
// its left or upper neighbour is not a cell of its own and the others span the marked cells after
// and below them.
std::vector<vellith::ExplicitCell> table_cells_from_rows(const vellith::TableRecord& table);

}  // namespace vellith::pdf::pipeline
