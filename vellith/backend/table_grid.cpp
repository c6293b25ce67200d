/*
 * Computes column counts from column and row spans, paints positioned cells into a text grid,
 * squares ragged rows and derives merge flags from OTSL tokens. Positions and spans are summed
 * through one saturating add, so a huge span clamps at the top instead of wrapping round to a
 * small column. No function here keeps state between calls.
 */
#include "vellith/backend/table_grid.h"

#include <algorithm>

namespace vellith {

namespace {
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
}  // namespace

// The first pass ignores row spans: cells spanning 1 and 3 columns in one row give max_start 1,
// max_end 4 and an estimate of 2, so a trailing wide cell counts as one column. The second pass
// can only raise that.
uint64_t count_table_columns(const std::vector<std::vector<SpannedCell>>& rows) {
  bool any = false;
  uint64_t max_start = 0, max_end = 0;
  for (const auto& row : rows) {
    uint64_t pos = 0;
    for (const auto& c : row) {
      any = true;
      max_start = std::max(max_start, pos);
      pos = sat_add(pos, c.col_span);
    }
    max_end = std::max(max_end, pos);
  }
  if (!any) return 0;
  uint64_t estimate = std::min(max_end, sat_add(max_start, 1));
  // Columns stay busy below cells that span rows; a cell starts at the next free one.
  std::vector<uint64_t> free_at(static_cast<size_t>(std::min<uint64_t>(estimate, 1u << 20)), 0);
  uint64_t widest = 0;
  for (uint64_t r = 0; r < rows.size(); ++r) {
    uint64_t search = 0;
    for (const auto& c : rows[r]) {
      // With no free column the cell starts at estimate: two rows of one cell each, the first with
      // row_span 2, come to 2 columns.
      uint64_t start = estimate;
      for (uint64_t k = search; k < free_at.size(); ++k)
        if (free_at[k] <= r) {
          start = k;
          break;
        }
      uint64_t end = std::min<uint64_t>(sat_add(start, c.col_span), free_at.size());
      for (uint64_t k = start; k < end; ++k) free_at[k] = std::max(free_at[k], sat_add(r, c.row_span));
      search = sat_add(start, c.col_span);
      widest = std::max(widest, start);
    }
  }
  return std::max(estimate, sat_add(widest, 1));
}

TableRecord fill_table_grid(std::vector<ExplicitCell> cells, uint64_t rows, uint64_t columns) {
  TableRecord t;
  t.rows.assign(rows, std::vector<std::string>(columns));
  for (const auto& c : cells) {
    // Ends are clipped to the grid, so a cell that starts outside it writes nothing.
    uint64_t r_end = std::min(sat_add(c.start_row, c.row_span), rows);
    uint64_t c_end = std::min(sat_add(c.start_col, c.col_span), columns);
    for (uint64_t r = c.start_row; r < r_end; ++r)
      for (uint64_t k = c.start_col; k < c_end; ++k) t.rows[r][k] = c.text;
  }
  t.explicit_cells = std::move(cells);
  return t;
}

std::vector<std::vector<std::string>> pad_grid_rows(std::vector<std::vector<std::string>> grid, uint64_t columns) {
  for (auto& row : grid) row.resize(columns);
  return grid;
}

std::vector<bool> otsl_up_flags(const std::vector<std::string>& tokens) {
  std::vector<bool> out;
  for (const auto& t : tokens) out.push_back(t == "ucel" || t == "xcel");
  return out;
}

std::vector<bool> otsl_left_flags(const std::vector<std::string>& tokens) {
  std::vector<bool> out;
  for (const auto& t : tokens) out.push_back(t == "lcel" || t == "xcel");
  return out;
}

}  // namespace vellith
