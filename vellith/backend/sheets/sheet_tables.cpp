/*
 * Turns the values of one sheet into tables. Loose cells are packed into a dense row-major range,
 * merged regions are trimmed against allowances, and a grid is laid over both, with its origin
 * moved up or left when a merge begins before the values. The table finder then grows regions of
 * touching cells on that grid, charges very sparse ones to a budget of empty cells, and splits
 * those the budget cannot carry. Grid positions are relative to the grid origin while values,
 * formats and images are looked up by sheet position, so the origin must be added back on each
 * lookup.
 */
#include "vellith/backend/sheets/sheet_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "base/unicode_space.h"

namespace vellith::sheets {

// Takes sheet coordinates. The bounds are tested before the subtractions, which would otherwise
// wrap, and the index is tested again in case the cell vector is shorter than the bounds promise.
// Null means outside the range, while an empty cell inside it still returns a pointer.
const CellValue* ValueRange::at(uint64_t row, uint64_t col) const {
  if (cells.empty() || row < first_row || col < first_col || row > last_row || col > last_col) return nullptr;
  uint64_t i = (row - first_row) * width() + (col - first_col);
  return i < cells.size() ? &cells[i] : nullptr;
}

// Null when there is no format list, the cell has no style, the style index is past the list, or
// that style carries no code. The pointer leads into the format list and lives only as long as it
// does.
const std::string* SheetCellLookup::format_code(uint64_t row, uint64_t col) const {
  if (!formats) return nullptr;
  auto it = styles.find(cell_key(row, col));
  if (it == styles.end() || it->second >= formats->size()) return nullptr;
  const auto& code = (*formats)[it->second];
  return code ? &*code : nullptr;
}

// Two results hold no cells and must be told apart: an empty range means the sheet has no values,
// while nullopt means its used area was over the limit and the sheet was skipped.
std::optional<ValueRange> loose_value_range(std::vector<LooseCell> cells, std::string_view sheet_name) {
  ValueRange range;
  // Empty cells go first so that they cannot stretch the bounds measured below.
  std::erase_if(cells, [](const LooseCell& c) { return is_empty(c.value); });
  if (cells.empty()) return range;
  uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
  for (const auto& c : cells) {
    r0 = std::min(r0, c.row);
    r1 = std::max(r1, c.row);
    c0 = std::min(c0, c.col);
    c1 = std::max(c1, c.col);
  }
  // Widened to 64 bits before the arithmetic, since a span of all 32-bit rows plus one would wrap
  // to 0. Two cells at opposite corners of 1,000,000 rows by 1,000 columns already ask for
  // 1,000,000,000 slots, so the area is checked before the assign.
  uint64_t rows = uint64_t{r1} - r0 + 1, cols = uint64_t{c1} - c0 + 1, area = 0;
  const uint64_t limit = sheet_max_cells();
  if (__builtin_mul_overflow(rows, cols, &area) || area > limit) {
    std::fputs(fmt::format("vellith: sheet {}: used area {}\u00d7{} cells ({}) exceeds VELLITH_SHEET_MAX_CELLS ({}); "
                           "sheet skipped\n",
                           sheet_name, rows, cols, area, limit)
                   .c_str(),
               stderr);
    return std::nullopt;
  }
  range.first_row = r0;
  range.first_col = c0;
  range.last_row = r1;
  range.last_col = c1;
  range.cells.assign(area, CellEmpty{});
  // When two loose cells share a position, the later one in the vector wins.
  for (auto& c : cells) range.cells[(uint64_t{c.row} - r0) * cols + (c.col - c0)] = std::move(c.value);
  return range;
}

// Scales cell edges to a 0..511 grid and packs them in 16-bit steps from the low end: left, top,
// right, bottom. Column edge 1 of 4 gives 1 * 512 / 4 = 128; edge 4 of 4 gives 512 and is held at
// 511. A zero width or height yields 0 instead of dividing by it.
PackedBox sheet_grid_box(uint64_t c0, uint64_t r0, uint64_t c1, uint64_t r1, uint64_t width, uint64_t height) {
  auto g = [](uint64_t x, uint64_t d) -> PackedBox {
    if (d == 0) return 0;
    double v = std::round(static_cast<double>(x) * 512.0 / static_cast<double>(d));
    if (v < 1) return 0;
    if (v > 510) return 511;
    return static_cast<PackedBox>(v);
  };
  return g(c0, width) | (g(r0, height) << 16) | (g(c1, width) << 32) | (g(r1, height) << 48);
}

namespace {

// Positions a merge adds beyond its first cell: 2 rows by 3 columns cost 5, a single cell costs 0.
// Bounds are inclusive, and last must not lie before first.
uint64_t region_cost(const MergedRegion& m) {
  return (uint64_t{m.last_row} - m.first_row + 1) * (uint64_t{m.last_col} - m.first_col + 1) - 1;
}

// Largest row and largest column holding a non-empty cell.
std::optional<std::pair<uint32_t, uint32_t>> used_corner(const ValueRange& range) {
  std::optional<std::pair<uint32_t, uint32_t>> out;
  uint64_t w = range.width();
  for (uint64_t i = 0; i < range.cells.size(); ++i) {
    if (is_empty(range.cells[i])) continue;
    // Undoes the row-major index: with width 4, index 6 is row 1, column 2 of the range.
    auto r = static_cast<uint32_t>(range.first_row + i / w), c = static_cast<uint32_t>(range.first_col + i % w);
    if (!out) out = std::pair{r, c};
    out->first = std::max(out->first, r);
    out->second = std::max(out->second, c);
  }
  return out;
}

void cut_back(MergedRegion& m, uint32_t row, uint32_t col) {
  m.last_row = std::max(m.first_row, std::min(row, m.last_row));
  m.last_col = std::max(m.first_col, std::min(col, m.last_col));
}

// Read-only lookups by grid position for the table finder. It holds references, so the range, grid
// and lookup must outlive it.
struct Finder {
  const ValueRange& range;
  const SheetGrid& grid;
  const SheetCellLookup& lookup;
  bool date1904;

  const CellValue* value(uint64_t gr, uint64_t gc) const {
    return range.at(gr + grid.origin_row, gc + grid.origin_col);
  }
  bool non_empty(uint64_t gr, uint64_t gc) const {
    const CellValue* v = value(gr, gc);
    return v && !is_empty(*v);
  }
  // A position outside any merge is its own anchor, so callers can compare anchors without asking
  // first whether a merge exists.
  GridPos anchor(GridPos p) const {
    if (grid.merge.empty()) return p;
    auto it = grid.merge.find(p);
    return it == grid.merge.end() ? p : it->second;
  }
  // The in-cell picture of an anchor: an error-valued cell whose position has an image.
  const RichImage* image_at(GridPos a) const {
    if (lookup.images.empty()) return nullptr;
    const CellValue* v = value(a.first, a.second);
    if (!v || !std::holds_alternative<CellErrorValue>(*v)) return nullptr;
    auto it = lookup.images.find(cell_key(a.first + grid.origin_row, a.second + grid.origin_col));
    return it == lookup.images.end() ? nullptr : it->second.get();
  }
  // Each position of a merge yields the anchor's text, so merged text repeats across the cells it
  // covers. A cell with a picture yields no text here, which keeps its error value out of the
  // table.
  std::string text(GridPos p) const {
    GridPos a = anchor(p);
    const CellValue* v = value(a.first, a.second);
    if (!v || image_at(a)) return {};
    return cell_value_text(*v, lookup.format_code(a.first + grid.origin_row, a.second + grid.origin_col), date1904);
  }
};

// Marks on grid positions: one flag per cell of the value range, and a hash set for positions
// outside it (merged cells that reach past the values).
class PositionMarks {
 public:
  // The flags are laid out like the range's cells, shifted by the offset between grid and range,
  // so a mark inside the values costs one array access and only the positions outside need
  // hashing.
  PositionMarks(const ValueRange& range, const SheetGrid& grid)
      : row0_(grid.offset_row),
        col0_(grid.offset_col),
        rows_(range.height()),
        cols_(range.width()),
        flags_(range.cells.size(), 0) {}
  bool contains(GridPos p) const {
    const uint64_t i = index(p);
    return i != kOutside ? flags_[i] != 0 : outside_.contains(p);
  }
  void insert(GridPos p) {
    if (const uint64_t i = index(p); i != kOutside)
      flags_[i] = 1;
    else
      outside_.insert(p);
  }
  void erase(GridPos p) {
    if (const uint64_t i = index(p); i != kOutside)
      flags_[i] = 0;
    else
      outside_.erase(p);
  }

 private:
  static constexpr uint64_t kOutside = UINT64_MAX;
  uint64_t index(GridPos p) const {
    if (p.first < row0_ || p.second < col0_) return kOutside;
    const uint64_t r = p.first - row0_, c = p.second - col0_;
    return r < rows_ && c < cols_ && r * cols_ + c < flags_.size() ? r * cols_ + c : kOutside;
  }
  uint64_t row0_, col0_, rows_, cols_;
  std::vector<uint8_t> flags_;
  std::unordered_set<GridPos, SheetPosHash> outside_;
};

}  // namespace

// The allowance is taken by reference and runs down across regions, so their order matters. A
// region that does not fit is first cut to the last used row and column, then reduced to its first
// cell. With 5 left, a 3 by 3 region (cost 8) cut to 2 by 3 costs 5 and fits; after that, any
// region of two cells or more that the cut leaves larger than one cell collapses.
void limit_merged_regions(uint64_t& allowance, std::vector<MergedRegion>& regions, const ValueRange& range) {
  auto corner = used_corner(range);
  for (auto& m : regions) {
    uint64_t cost = region_cost(m);
    if (allowance < cost) {
      if (corner) {
        cut_back(m, corner->first, corner->second);
        cost = region_cost(m);
      }
      if (allowance < cost) {
        m.last_row = m.first_row;
        m.last_col = m.first_col;
        cost = 0;
      }
    }
    allowance -= cost;
  }
}

// Regions are taken by value because they may be trimmed here before their positions are entered
// in the merge map. That map holds an entry for each covered position, the anchor included, so its
// size follows the merged area.
SheetGrid build_sheet_grid(const ValueRange& range, std::vector<MergedRegion> regions) {
  SheetGrid g;
  std::optional<MergedRegion> used;
  uint64_t w = range.width();
  for (uint64_t i = 0; i < range.cells.size(); ++i) {
    if (is_empty(range.cells[i])) continue;
    auto r = static_cast<uint32_t>(range.first_row + i / w), c = static_cast<uint32_t>(range.first_col + i % w);
    if (!used) used = MergedRegion{r, c, r, c};
    used->first_row = std::min(used->first_row, r);
    used->first_col = std::min(used->first_col, c);
    used->last_row = std::max(used->last_row, r);
    used->last_col = std::max(used->last_col, c);
  }
  // Shared by the sheet's regions: positions outside the used rectangle they may cover in total
  // before being cut back. A 1 by 1,500 merge with 5 cells inside has 1,495 outside and is cut,
  // while one with 400 outside passes and leaves 600. Without used cells, nothing is cut here.
  uint64_t outside_allowance = 1000;
  if (used)
    for (auto& m : regions) {
      uint64_t cells = region_cost(m) + 1;
      uint64_t orows = 0, ocols = 0;
      uint32_t r0 = std::max(m.first_row, used->first_row), r1 = std::min(m.last_row, used->last_row);
      uint32_t c0 = std::max(m.first_col, used->first_col), c1 = std::min(m.last_col, used->last_col);
      if (r0 <= r1 && c0 <= c1) {
        orows = uint64_t{r1} - r0 + 1;
        ocols = uint64_t{c1} - c0 + 1;
      }
      uint64_t outside = cells - orows * ocols;
      if (outside_allowance < outside) {
        cut_back(m, used->last_row, used->last_col);
      } else {
        outside_allowance -= outside;
      }
    }
  uint64_t origin_row = range.first_row, origin_col = range.first_col;
  for (const auto& m : regions) {
    origin_row = std::min<uint64_t>(origin_row, m.first_row);
    origin_col = std::min<uint64_t>(origin_col, m.first_col);
  }
  g.origin_row = origin_row;
  g.origin_col = origin_col;
  g.offset_row = range.first_row - origin_row;
  g.offset_col = range.first_col - origin_col;
  uint64_t max_row = 0, max_col = 0;
  for (const auto& m : regions) {
    GridPos a{m.first_row - origin_row, m.first_col - origin_col};
    // 64-bit counters, so the loop still ends when last_row is the largest 32-bit value. Where
    // regions overlap, the later one takes the position.
    for (uint64_t r = m.first_row; r <= m.last_row; ++r)
      for (uint64_t c = m.first_col; c <= m.last_col; ++c) g.merge[{r - origin_row, c - origin_col}] = a;
    max_row = std::max<uint64_t>(max_row, m.last_row - origin_row + 1);
    max_col = std::max<uint64_t>(max_col, m.last_col - origin_col + 1);
  }
  // Counted from the grid origin, not from the range's first row, so rows added above by a merge
  // are included.
  uint64_t range_rows = range.cells.empty() ? 0 : uint64_t{range.last_row} + 1 - origin_row;
  uint64_t range_cols = range.cells.empty() ? 0 : uint64_t{range.last_col} + 1 - origin_col;
  g.height = std::max(range_rows, max_row);
  g.width = std::max(range_cols, max_col);
  return g;
}

// Tables come out in the row-major order of the cells that start them. The budget is both read and
// updated, so earlier tables leave less room for later sparse ones.
std::vector<SheetTable> xlsx_sheet_tables(const ValueRange& range, const SheetGrid& grid, const SheetCellLookup& lookup,
                                          bool date1904, EmptyCellBudget& budget) {
  std::vector<SheetTable> out;
  Finder f{range, grid, lookup, date1904};
  // Occupied cells per row of the value range, columns ascending, in grid positions: row r's
  // columns are occupied_cols[occupied_begin[r] .. occupied_begin[r + 1]).
  const uint64_t w = range.width(), h = range.height();
  std::vector<std::size_t> occupied_begin;
  std::vector<uint64_t> occupied_cols;
  occupied_begin.reserve(h + 1);
  occupied_cols.reserve(range.cells.size());
  for (uint64_t r = 0; r < h; ++r) {
    occupied_begin.push_back(occupied_cols.size());
    const CellValue* row_cells = range.cells.data() + r * w;
    for (uint64_t c = 0; c < w; ++c)
      if (!is_empty(row_cells[c])) occupied_cols.push_back(grid.offset_col + c);
  }
  // A closing entry, so that the last row's end can be read as occupied_begin[r + 1] like the
  // others.
  occupied_begin.push_back(occupied_cols.size());
  // used lasts for the whole sheet; region is emptied after each search, so its flag array is
  // allocated only once.
  PositionMarks used(range, grid), region(range, grid);
  std::vector<GridPos> members;  // the region being found, in the order it was reached

  auto make_table = [&](const TableRect& rect) {
    // A merge can carry the rectangle above or below the value range, but the occupied lists exist
    // only for the range's own rows. Every occupied cell inside the rectangle is marked, other
    // regions' cells too, so none of them starts a table again.
    uint64_t first = std::max<uint64_t>(rect.first_row, grid.offset_row);
    for (uint64_t row = first; row <= rect.last_row && row - grid.offset_row < h; ++row) {
      auto cols_begin = occupied_cols.begin() + static_cast<std::ptrdiff_t>(occupied_begin[row - grid.offset_row]);
      auto cols_end = occupied_cols.begin() + static_cast<std::ptrdiff_t>(occupied_begin[row - grid.offset_row + 1]);
      for (auto lo = std::lower_bound(cols_begin, cols_end, rect.first_col); lo != cols_end && *lo <= rect.last_col;
           ++lo)
        used.insert({row, *lo});
    }
    SheetTable t;
    t.rect = rect;
    uint64_t cols = rect.last_col - rect.first_col + 1;
    // A merged first row may be lifted out as the title. With A1:C1 merged over "Sales" and "Q1",
    // "Q2", "Q3" in row 2, the title becomes "Sales" and the table starts at row 2. This needs a
    // second row to remain and at least two columns.
    if (rect.last_row > rect.first_row && cols >= 2 && !grid.merge.empty()) {
      std::vector<GridPos> anchors;
      uint64_t to_anchor = 0;
      for (uint64_t c = rect.first_col; c <= rect.last_col; ++c) {
        GridPos a = f.anchor({rect.first_row, c});
        if (!base::has_non_space(f.text(a)) && !f.image_at(a)) continue;
        if (std::find(anchors.begin(), anchors.end(), a) == anchors.end()) anchors.push_back(a);
      }
      // The row's only content must come from the top-left cell; a second text or picture, or a
      // merge reaching in from above, keeps the row in the table.
      if (anchors.size() == 1 && anchors[0] == GridPos{rect.first_row, rect.first_col}) {
        GridPos a = anchors[0];
        for (uint64_t c = rect.first_col; c <= rect.last_col; ++c) {
          auto it = grid.merge.find({rect.first_row, c});
          if (it != grid.merge.end() && it->second == a) ++to_anchor;
        }
        // A merge that continues into the second row cannot be taken out without cutting it in
        // half.
        auto below = grid.merge.find({rect.first_row + 1, a.second});
        bool below_joins = below != grid.merge.end() && below->second == a;
        uint64_t second_texts = 0;
        for (uint64_t c = rect.first_col; c <= rect.last_col; ++c)
          if (!grid.merge.contains({rect.first_row + 1, c}) && base::has_non_space(f.text({rect.first_row + 1, c})))
            ++second_texts;
        if (to_anchor >= 2 && !below_joins && second_texts >= 2) {
          t.title = f.text(a);
          ++t.rect.first_row;
        }
      }
    }
    // Bound after the title step, so the body already starts below a lifted title row.
    const TableRect& body = t.rect;
    bool any_merge = false, any_image = false;
    SpanRecord spans;
    std::vector<std::vector<std::vector<DocNode>>> pictures;
    // Span marks and picture slots are only kept when the sheet has merges or pictures at all.
    const bool may_merge = !grid.merge.empty(), may_picture = !lookup.images.empty();
    t.table.rows.reserve(body.last_row - body.first_row + 1);
    for (uint64_t r = body.first_row; r <= body.last_row; ++r) {
      std::vector<std::string> row;
      std::vector<uint8_t> left(may_merge ? cols : 0, 0), up(may_merge ? cols : 0, 0);
      std::vector<std::vector<DocNode>> slots(may_picture ? cols : 0);
      row.reserve(cols);
      for (uint64_t c = body.first_col; c <= body.last_col; ++c) {
        GridPos a = f.anchor({r, c});
        if (const RichImage* image = f.image_at(a)) {
          any_image = true;
          row.push_back(image->text ? "<!-- image -->  " + *image->text : "<!-- image -->");
          // The picture goes once, into the image's top-left cell within this table, placed
          // over the cells of this table that belong to the same anchor.
          if (r == std::max(a.first, body.first_row) && c == std::max(a.second, body.first_col)) {
            // Counts how far the anchor reaches from this cell, stopping at the table's edge, so a
            // picture whose merge is cut by the table covers only the part shown.
            uint64_t col_span = 0, row_span = 0;
            while (c + col_span <= body.last_col && f.anchor({r, c + col_span}) == a) ++col_span;
            while (r + row_span <= body.last_row && f.anchor({r + row_span, c}) == a) ++row_span;
            col_span = std::max<uint64_t>(col_span, 1);
            row_span = std::max<uint64_t>(row_span, 1);
            node::Picture pic;
            pic.image = image->picture;
            node::Placed placed;
            placed.inner = Box<DocNode>(DocNode(std::move(pic)));
            placed.page_no = 0;
            // Sheet columns and rows serve as coordinates, with exclusive right and bottom edges:
            // a picture over B2:C3 gets l 1, t 1, r 3, b 3.
            placed.l = static_cast<float>(c + grid.origin_col);
            placed.t = static_cast<float>(r + grid.origin_row);
            placed.r = static_cast<float>(c + grid.origin_col + col_span);
            placed.b = static_cast<float>(r + grid.origin_row + row_span);
            slots[c - body.first_col].push_back(DocNode(std::move(placed)));
          }
        } else {
          row.push_back(f.text({r, c}));
        }
        auto it = may_merge ? grid.merge.find({r, c}) : grid.merge.end();
        // The anchor itself gets no mark. For a merge B2:C3, C2 continues left, B3 continues up,
        // and C3 does both.
        if (it != grid.merge.end() && it->second != GridPos{r, c}) {
          any_merge = true;
          left[c - body.first_col] = c > it->second.second;
          up[c - body.first_col] = r > it->second.first;
        }
      }
      t.table.rows.push_back(std::move(row));
      if (may_picture) pictures.push_back(std::move(slots));
      if (may_merge) {
        spans.continues_left.push_back(std::move(left));
        spans.continues_up.push_back(std::move(up));
      }
    }
    // Spans are attached only if some cell is covered by a merge; the first body row is the only
    // one flagged.
    if (any_merge) {
      spans.row_flags.assign(t.table.rows.size(), 0);
      spans.row_flags[0] = 1;
      t.table.spans = std::move(spans);
    }
    if (any_image) t.table.rich_cells = std::move(pictures);
    out.push_back(std::move(t));
  };

  // Searches start only from cells with a value, so a merge without any value near it produces no
  // table of its own.
  for (uint64_t ri = 0; ri < h; ++ri)
    for (std::size_t k = occupied_begin[ri]; k < occupied_begin[ri + 1]; ++k) {
      const uint64_t row = grid.offset_row + ri, col = occupied_cols[k];
      GridPos start{row, col};
      if (used.contains(start)) continue;
      members.assign(1, start);
      region.insert(start);
      uint64_t r0 = row, r1 = row, c0 = col, c1 = col;
      // members is both result and queue: visit appends while the loop walks it. The position is
      // copied because an append may move the vector's storage.
      for (std::size_t next = 0; next < members.size(); ++next) {
        const GridPos p = members[next];
        r0 = std::min(r0, p.first);
        r1 = std::max(r1, p.first);
        c0 = std::min(c0, p.second);
        c1 = std::max(c1, p.second);
        auto visit = [&](bool ok, uint64_t r, uint64_t c) {
          if (!ok || r >= grid.height || c >= grid.width) return;
          GridPos n{r, c};
          if (region.contains(n)) return;
          // Merged positions connect even when they hold no value, so a merge can join the cells
          // on either side of it.
          if (!grid.merge.contains(n) && !f.non_empty(r, c)) return;
          region.insert(n);
          members.push_back(n);
        };
        visit(p.first > 0, p.first - 1, p.second);
        visit(true, p.first + 1, p.second);
        visit(p.second > 0, p.first, p.second - 1);
        visit(true, p.first, p.second + 1);
      }
      // Clearing just the members keeps the cost in line with the region instead of the whole
      // sheet.
      for (const GridPos& p : members) region.erase(p);
      uint64_t filled = members.size();
      uint64_t box = (r1 - r0 + 1) * (c1 - c0 + 1);
      uint64_t empty = box - filled;
      bool split = false;
      // Four empty cells per member are free, and only the excess is charged. Ten members in a box
      // of 100 leave 90 empty, so 50 are charged. Members include merged positions without a
      // value.
      if (empty > 4 * filled) {
        uint64_t excess = empty - 4 * filled;
        if (excess > budget.remaining) {
          split = true;
        } else if (budget.shared) {
          uint64_t cur = budget.shared->load();
          for (;;) {
            if (cur < excess) {
              split = true;
              break;
            }
            // On failure, cur is reloaded with the present value and the test above runs again, so
            // threads drawing on the same counter cannot together take more than it holds.
            if (budget.shared->compare_exchange_weak(cur, cur - excess)) break;
          }
        }
        if (!split) {
          // Charged only once the shared counter has also agreed, so a refused region leaves the
          // budget's counts unchanged.
          budget.remaining -= excess;
          budget.used += excess;
        }
      }
      if (!split) {
        make_table({r0, r1, c0, c1});
        continue;
      }
      budget.split = true;
      // Rows come out ascending from the map, and the columns are sorted because the bands below
      // read front and back as the row's extent and look for adjacent neighbours.
      std::map<uint64_t, std::vector<uint64_t>> rows;
      for (const auto& p : members) rows[p.first].push_back(p.second);
      for (auto& [r, cs] : rows) std::sort(cs.begin(), cs.end());
      std::vector<TableRect> rects;
      struct Band {
        uint64_t first_row, last_row, count, c0, c1;
        std::vector<uint64_t> first_cols;
      };
      // A band of several rows has already passed the same density test, so only a single-row band
      // can fail here, and first_cols then holds all its columns. Columns 0, 1 and 20 span 21
      // cells with 18 empty, more than 4 * 3, and become two rectangles: 0..1 and 20..20.
      auto close = [&](const Band& b) {
        uint64_t area = (b.last_row - b.first_row + 1) * (b.c1 - b.c0 + 1);
        if (area - b.count > 4 * b.count) {
          std::size_t i = 0;
          while (i < b.first_cols.size()) {
            std::size_t j = i;
            while (j + 1 < b.first_cols.size() && b.first_cols[j + 1] <= b.first_cols[j] + 1) ++j;
            rects.push_back({b.first_row, b.last_row, b.first_cols[i], b.first_cols[j]});
            i = j + 1;
          }
        } else {
          rects.push_back({b.first_row, b.last_row, b.c0, b.c1});
        }
      };
      std::optional<Band> band;
      for (const auto& [r, cs] : rows) {
        if (!band) {
          band = Band{r, r, cs.size(), cs.front(), cs.back(), cs};
          continue;
        }
        uint64_t count = band->count + cs.size();
        uint64_t nc0 = std::min(band->c0, cs.front()), nc1 = std::max(band->c1, cs.back());
        uint64_t area = (r - band->first_row + 1) * (nc1 - nc0 + 1);
        // The next row joins only if the widened rectangle stays within four empty cells per
        // member; otherwise the band is closed and this row opens a new one.
        if (area - count <= 4 * count) {
          band->last_row = r;
          band->count = count;
          band->c0 = nc0;
          band->c1 = nc1;
        } else {
          close(*band);
          band = Band{r, r, cs.size(), cs.front(), cs.back(), cs};
        }
      }
      if (band) close(*band);
      if (!budget.quiet)
        std::fputs(fmt::format("vellith: split a table region of {} x {} cells into {} tables: the tables of the "
                               "workbook hold more than {} empty cells\n",
                               r1 - r0 + 1, c1 - c0 + 1, rects.size(), kEmptyCellAllowance)
                       .c_str(),
                   stderr);
      // The rectangles together cover every member, so each value of the region lands in a table
      // and is marked used.
      for (const auto& rect : rects) make_table(rect);
    }
  return out;
}

}  // namespace vellith::sheets
