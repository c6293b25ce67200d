/*
 * Cuts a sparse map of cells into table nodes by flood fill. Positions are taken in row-major
 * order, and each one not yet reached grows a region through its horizontal and vertical
 * neighbours. The region's bounding rectangle is measured against the limit before rows are
 * allocated, then filled by looking up each position. An oversized region costs one warning line,
 * and the regions after it are still built.
 */
#include "vellith/backend/sheets/sheet_cells.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <unordered_set>
#include <vector>

#include "vellith/env.h"

namespace vellith {

uint64_t sheet_max_cells() { return env_usize("VELLITH_SHEET_MAX_CELLS").value_or(10'000'000); }

void build_sheet_table(const SheetCells& cells, VellithDocument& document) {
  if (cells.empty()) return;
  using Pos = std::pair<uint64_t, uint64_t>;
  // The map has no defined order; sorting makes the output repeatable and each start its region's
  // first cell.
  std::vector<Pos> order;
  order.reserve(cells.size());
  for (const auto& [pos, text] : cells) order.push_back(pos);
  std::sort(order.begin(), order.end());
  constexpr uint64_t kTop = uint64_t{1} << 63;
  const uint64_t limit = sheet_max_cells();
  std::unordered_set<Pos, SheetPosHash> visited;
  for (const Pos& start : order) {
    if (visited.contains(start)) continue;
    std::unordered_set<Pos, SheetPosHash> region{start};
    std::deque<Pos> queue{start};
    uint64_t r0 = start.first, r1 = start.first, c0 = start.second, c1 = start.second;
    while (!queue.empty()) {
      Pos p = queue.front();
      queue.pop_front();
      r0 = std::min(r0, p.first);
      r1 = std::max(r1, p.first);
      c0 = std::min(c0, p.second);
      c1 = std::max(c1, p.second);
      // At row or column 0 the subtraction has already wrapped when this runs, so ok must be
      // tested first.
      auto visit = [&](bool ok, uint64_t r, uint64_t c) {
        if (!ok || r >= kTop || c >= kTop) return;
        Pos n{r, c};
        if (region.contains(n) || !cells.contains(n)) return;
        region.insert(n);
        queue.push_back(n);
      };
      visit(p.second + 1 != 0, p.first, p.second + 1);
      visit(p.second > 0, p.first, p.second - 1);
      visit(p.first + 1 != 0, p.first + 1, p.second);
      visit(p.first > 0, p.first - 1, p.second);
    }
    // Only the region's own cells are marked, so a cell merely enclosed by this rectangle still
    // starts its own table.
    for (const Pos& p : region) visited.insert(p);
    // Count before allocating: a snaking region's rectangle can dwarf its cells.
    uint64_t rows = r1 - r0 + 1, cols = c1 - c0 + 1;
    uint64_t area = 0;
    // An L of 10,000 rows and 10,000 columns has 19,999 cells but a rectangle of 100,000,000.
    if (rows == 0 || cols == 0 || __builtin_mul_overflow(rows, cols, &area) || area > limit) {
      std::fputs(fmt::format("vellith: table region {}\u00d7{} cells exceeds VELLITH_SHEET_MAX_CELLS ({}); region "
                             "skipped\n",
                             rows, cols, limit)
                     .c_str(),
                 stderr);
      continue;
    }
    node::Table table;
    table.table.rows.resize(rows);
    for (uint64_t r = 0; r < rows; ++r) {
      auto& row = table.table.rows[r];
      row.resize(cols);
      for (uint64_t c = 0; c < cols; ++c)
        if (auto it = cells.find(Pos{r0 + r, c0 + c}); it != cells.end()) row[c] = it->second;
    }
    push_node(document, DocNode(std::move(table)));
  }
}

}  // namespace vellith
