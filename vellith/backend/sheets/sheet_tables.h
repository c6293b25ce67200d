// Finding the tables of a worksheet: non-empty cells grouped into connected regions, a dense
// region kept as one table, a sparse one split into bands while the workbook's allowance of
// empty table cells lasts, merged title rows taken off, cell texts by their number formats and
// the continuation flags of merged cells. The XLSX and XLS readers share it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/sheets/numfmt.h"
#include "vellith/backend/sheets/sheet_cells.h"

namespace vellith::sheets {

// The used rectangle of a sheet (inclusive, sheet coordinates) and its cells row by row.
struct ValueRange {
  uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
  std::vector<CellValue> cells;
  uint64_t width() const { return cells.empty() ? 0 : uint64_t{last_col} - first_col + 1; }
  uint64_t height() const { return cells.empty() ? 0 : uint64_t{last_row} - first_row + 1; }
  const CellValue* at(uint64_t row, uint64_t col) const;  // sheet coordinates; null outside
};

struct MergedRegion {
  uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
};

inline uint64_t cell_key(uint64_t row, uint64_t col) { return (row << 32) | (col & 0xFFFFFFFFULL); }

// A picture that sits inside a cell, with its alternative text; shared by the workbook's map
// and every sheet that shows it.
struct RichImage {
  std::optional<PictureImage> picture;
  std::optional<std::string> text;
};

// Per sheet cell its style index and its in-cell picture; per style its format code.
struct SheetCellLookup {
  std::unordered_map<uint64_t, uint32_t> styles;  // cell_key(row, col) -> style index
  std::shared_ptr<const StyleFormats> formats;
  std::unordered_map<uint64_t, std::shared_ptr<const RichImage>> images;  // cell_key(row, col)
  const std::string* format_code(uint64_t row, uint64_t col) const;
};

using GridPos = std::pair<uint64_t, uint64_t>;

struct SheetGrid {
  std::unordered_map<GridPos, GridPos, SheetPosHash> merge;  // covered cell -> its region's anchor
  uint64_t offset_row = 0, offset_col = 0;
  uint64_t origin_row = 0, origin_col = 0;
  uint64_t height = 0, width = 0;
};

struct TableRect {
  uint64_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;  // grid, inclusive
};

struct SheetTable {
  TableRecord table;
  std::optional<std::string> title;
  TableRect rect;
};

inline constexpr uint64_t kEmptyCellAllowance = 100'000;

struct EmptyCellBudget {
  uint64_t remaining = kEmptyCellAllowance;
  uint64_t used = 0;
  std::atomic<uint64_t>* shared = nullptr;
  bool split = false;
  // A trial run on the pool whose splits are always run again in sheet order: no warning.
  bool quiet = false;
};

// One loose cell of a sheet as the binary readers collect them before the used area is known.
struct LooseCell {
  uint32_t row = 0, col = 0;
  CellValue value;
};

// The value range of loose cells (empty values dropped, a later cell replacing an earlier one);
// none, with a warning line naming the sheet, when the used area is over VELLITH_SHEET_MAX_CELLS:
// the area is counted before anything is allocated.
std::optional<ValueRange> loose_value_range(std::vector<LooseCell> cells, std::string_view sheet_name);

// A grid box of an item on a sheet page: x * 512 / d rounded half away from zero, clamped to
// 0..511 (below 1 gives 0); 0 when the page has no extent.
PackedBox sheet_grid_box(uint64_t c0, uint64_t r0, uint64_t c1, uint64_t r1, uint64_t width, uint64_t height);

void limit_merged_regions(uint64_t& allowance, std::vector<MergedRegion>& regions, const ValueRange& range);
SheetGrid build_sheet_grid(const ValueRange& range, std::vector<MergedRegion> regions);
std::vector<SheetTable> xlsx_sheet_tables(const ValueRange& range, const SheetGrid& grid, const SheetCellLookup& lookup,
                                          bool date1904, EmptyCellBudget& budget);

}  // namespace vellith::sheets
