// Matching a page's text cells into one table's predicted cells: overlap matching, a column-wise
// repair of the predicted boxes, removal of duplicated columns, one best cell per text cell,
// boxes fitted to their text, and left-over text cells placed by row and column bands.
// Plain geometry in one coordinate space with y growing downwards.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vellith::pdf::table {

using Bbox = std::array<double, 4>;  // left, top, right, bottom

struct GridCell {
  Bbox bbox{0, 0, 0, 0};
  uint64_t cell_id = 0;
  uint64_t row_id = 0, column_id = 0;
  int64_t cell_class = 2;    // below 2: never a good cell, never shapes a median, band or centre
  uint64_t colspan_val = 0;  // 0: no span
  uint64_t rowspan_val = 0;
};

struct PdfCell {
  std::string text;
  uint64_t id = 0;
  Bbox bbox{0, 0, 0, 0};
};

struct CellMatch {
  uint64_t cell_id = 0;
  double score = 0;
};
using CellMatches = std::map<uint64_t, std::vector<CellMatch>>;  // pdf cell id -> matches

// Tables with more text cells than this keep the repaired predicted boxes.
inline constexpr size_t kFitBoxesMaxCells = 300;

CellMatches overlap_matches(const std::vector<GridCell>& cells, const std::vector<PdfCell>& pdf);

uint64_t place_orphan_cell(std::vector<GridCell>& cells, CellMatches& matches, uint64_t max_cell_id, uint64_t pdf_id,
                           uint64_t row, uint64_t column, double score, const Bbox& box);

// Every returned map entry holds exactly one match naming a cell of the returned list.
std::pair<std::vector<GridCell>, CellMatches> match_cells_to_grid(std::vector<GridCell> cells,
                                                                  const std::vector<PdfCell>& pdf);

}  // namespace vellith::pdf::table
