// Filling one table's predicted cells with the page's text: which text cells belong to the table,
// which predicted cell each goes to (grid matching in doubled page units, or the simple
// largest-overlap matching), and the table's cells and text grid. VELLITH_TF_MATCH_DUMP appends
// the matcher's input, one line a table, to "tf_match_dump.jsonl" in that folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vellith-pdf/table/grid_match.h"
#include "vellith-pdf/table/structure.h"
#include "vellith-pdf/text/words.h"

namespace vellith::pdf::table {

struct MatchedCell {
  std::string text;
  uint64_t start_row = 0, start_column = 0, row_span = 1, column_span = 1;
  float left = 0, top = 0, right = 0, bottom = 0;  // page units
  bool column_header = false, row_header = false, row_section = false;
};

struct MatchedTable {
  uint64_t rows = 0, columns = 0;
  std::vector<std::vector<std::string>> grid;  // rows x columns; "" where no cell covers
  std::vector<MatchedCell> cells;
};

using TableBox = std::array<float, 4>;  // l, t, r, b in page units

std::optional<MatchedTable> match_table_cells(const TableStructure& structure, const TableBox& table_box,
                                              const std::vector<TextCell>& text_cells);

// The dump line of one table (without the line feed).
std::string match_dump_line(const std::vector<GridCell>& cells, const std::vector<PdfCell>& pdf);

}  // namespace vellith::pdf::table
