// Table content: the predicted structure when the table step gave one (with its span and header
// flags), else a grid laid out from the cluster's word cells by geometry alone.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/assembly/cluster_text.h"

namespace vellith::pdf::assembly {

using pipeline::TableStructure;

// A cell's line height, measured by its characters when its box is much taller than they are
// wide (a box around several lines, a tall stray glyph).
float effective_line_height(const TextCell& cell);
// Rows by vertical centre, columns by left edges more than 1.5 median line heights apart; every
// row has the same number of columns. Empty when no cell lies in the cluster.
std::vector<std::vector<std::string>> cluster_text_grid(const LayoutCluster& cluster, std::span<const TextCell> cells);

// Per grid position: continues the cell to its left, continues the one above, row header, column
// header. The grids are rows x cols, cols being the longest row, so no reader of the flags looks
// past them.
SpanRecord table_grid_flags(const TableStructure& t, size_t rows, size_t cols);

// The table record of a "table" or "document_index" cluster: from the structure (texts
// normalised, unescaped cells kept), else from the cell grid of a cluster with text (one cell
// holding the text when no row has two entries), else empty. Grid texts are escaped.
TableRecord table_record(const TableStructure* structure, const LayoutCluster& cluster, std::string_view text,
                         std::span<const TextCell> cells);

}  // namespace vellith::pdf::assembly
