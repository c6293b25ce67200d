// Table content: the predicted structure when the table step gave one (with its span and header
// flags), else a grid laid out from the cluster's word cells by geometry alone.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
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

// Words of one line that stand a normal space apart joined into one cell, so that a table laid
// out from them has a column per gap wider than a space rather than one per word.
std::vector<TextCell> join_words_into_phrases(std::span<const TextCell> words);

// Per grid position: continues the cell to its left, continues the one above, row header, column
// header. The grids are rows x cols, cols being the longest row, so no reader of the flags looks
// past them.
SpanRecord table_grid_flags(const TableStructure& t, size_t rows, size_t cols);

// The table record of a "table" or "document_index" cluster: from the structure (texts
// normalised, unescaped cells kept), else from the cell grid of a cluster with text (one cell
// holding the text when no row has two entries), else empty. Grid texts are escaped.
TableRecord table_record(const TableStructure* structure, const LayoutCluster& cluster, std::string_view text,
                         std::span<const TextCell> cells);

// (share of the box inside the cell, cell index) for every structure cell with a box holding at
// least 80% of the box (l, t, r, b); `box_area` is the box's own area, at least 1.
std::vector<std::pair<float, size_t>> table_cells_holding_box(const TableStructure& t, float l, float tp, float r,
                                                              float b, float box_area);
// The pairs whose cell spans both the row and the column; none when either is absent.
std::vector<std::pair<float, size_t>> cells_at_row_column(std::span<const std::pair<float, size_t>> pairs,
                                                          const TableStructure& t, std::optional<size_t> row,
                                                          std::optional<size_t> col);
// The band whose median centre lies nearest the value; the lowest band on ties.
std::optional<size_t> nearest_band(const std::map<size_t, std::vector<float>>& bands, float value);
// The pair with the greatest share; equal shares go to the greater cell index.
std::pair<size_t, float> best_cell_by_overlap(std::span<const std::pair<float, size_t>> pairs);

// Pictures a table holds in one of its cells, per table position: (cell index, picture positions).
using CellPictures = std::vector<std::pair<size_t, std::vector<size_t>>>;
// Each uncaptioned picture at least 80% inside a table with text goes to the table cell that holds
// most of it (the cell at the picture's row and column band when there is one), and is consumed.
std::vector<CellPictures> pictures_in_table_cells(std::span<const LayoutCluster> clusters,
                                                  std::span<const TableStructure* const> tables,
                                                  std::span<const std::optional<size_t>> caption_of,
                                                  std::vector<bool>& consumed);
// The cell contents of a structure table that holds pictures: the cell's own text and one
// "<!-- image -->" per picture in every grid position the cell spans, and the cell's nodes (its
// text, then each picture) at its first position. `picture_node` makes the node of one picture.
void attach_cell_pictures(TableRecord& rec, const TableStructure& t, const CellPictures& entries,
                          const std::function<DocNode(size_t picture)>& picture_node);

}  // namespace vellith::pdf::assembly
