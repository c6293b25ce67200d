// The cells of one sheet as readers that see no tables in their input collect them (Lotus,
// Quattro Pro, DIF, SYLK, OpenDocument spreadsheets), and the builder that cuts them into
// tables: each block of cells touching horizontally or vertically becomes one table node.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "vellith-core/document.h"

namespace vellith {

struct SheetPosHash {
  std::size_t operator()(const std::pair<uint64_t, uint64_t>& p) const noexcept {
    return std::hash<uint64_t>()(p.first * 0x9E3779B97F4A7C15ULL ^ (p.second + 0x632BE59BD9B4E019ULL));
  }
};

// (row, column) -> text; presence, not content, makes a cell (an empty text still connects).
using SheetCells = std::unordered_map<std::pair<uint64_t, uint64_t>, std::string, SheetPosHash>;

// VELLITH_SHEET_MAX_CELLS (default 10,000,000), read at every call.
uint64_t sheet_max_cells();

// Appends one table node per 4-connected region, in the row-major order of the regions'
// first cells; a region's table is its whole bounding rectangle (other regions' cells inside
// it included). A rectangle over VELLITH_SHEET_MAX_CELLS is skipped with a warning line.
void build_sheet_table(const SheetCells& cells, VellithDocument& document);

}  // namespace vellith
