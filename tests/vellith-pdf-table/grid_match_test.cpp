/*
 * Checks how text cells are assigned to predicted grid cells. match_cells_to_grid scores overlaps,
 * drops a column that largely duplicates another, moves a poorly classed cell into its column, and
 * places text that overlaps no cell by the row and column bands. It returns the final cells and a
 * map from text cell id to matches; the tests look cells up by id because cells can be removed,
 * added or repeated on the way. overlap_matches, the scoring step, is also tested alone.
 */
#include "vellith-pdf/table/grid_match.h"

#include <gtest/gtest.h>

namespace vellith::pdf::table {
namespace {

// The defaults describe an ordinary cell: class 2, and span values of 0 where nothing is spanned.
GridCell cell(uint64_t id, uint64_t row, uint64_t col, Bbox box, int64_t cls = 2, uint64_t colspan = 0,
              uint64_t rowspan = 0) {
  GridCell c;
  c.bbox = box;
  c.cell_id = id;
  c.row_id = row;
  c.column_id = col;
  c.cell_class = cls;
  c.colspan_val = colspan;
  c.rowspan_val = rowspan;
  return c;
}

PdfCell text(uint64_t id, Bbox box) { return PdfCell{"t" + std::to_string(id), id, box}; }

// Returns a pointer into the given vector, valid only while that vector lives unchanged, or null
// when the id is gone, which is how a removed cell shows.
const GridCell* find_cell(const std::vector<GridCell>& cells, uint64_t id) {
  for (const auto& c : cells)
    if (c.cell_id == id) return &c;
  return nullptr;
}

TEST(GridMatch, OverlapShareOfTheTextCell) {
  // Text cell 1 has half its area inside, hence 0.5. Text cell 2 lies outside, and text cell 3 has
  // zero width, so no share can be formed for it; neither gets an entry.
  auto m = overlap_matches({cell(0, 0, 0, {0, 0, 10, 10}), cell(0, 0, 0, {0, 0, 10, 10})},
                           {text(1, {5, 0, 15, 10}), text(2, {20, 0, 30, 10}), text(3, {1, 1, 1, 5})});
  ASSERT_EQ(m.size(), 1u);
  ASSERT_EQ(m[1].size(), 1u);  // the repeated grid cell adds one entry
  EXPECT_DOUBLE_EQ(m[1][0].score, 0.5);
}

TEST(GridMatch, NoTextCellsGiveNothing) {
  auto [cells, matches] = match_cells_to_grid({cell(0, 0, 0, {0, 0, 10, 10})}, {});
  EXPECT_TRUE(cells.empty());
  EXPECT_TRUE(matches.empty());
}

TEST(GridMatch, UnmatchedCellsMoveToTheColumnMedian) {
  std::vector<GridCell> cells;
  std::vector<PdfCell> pdf;
  // The four good cells have left edges 10, 20, 30 and 40, so the median is 25.
  for (uint64_t i = 0; i < 4; ++i) {
    double l = 10.0 * (i + 1), t = 20.0 * i;
    cells.push_back(cell(i, i, 0, {l, t, l + 10, t + 10}));
    pdf.push_back(text(i, {l + 1, t + 1, l + 9, t + 9}));
  }
  // A low-class cell far to the right; only after moving to left = 25 does it hold text cell 4.
  cells.push_back(cell(4, 4, 0, {100, 80, 105, 90}, 1));
  pdf.push_back(text(4, {26, 81, 29, 89}));
  auto [out, matches] = match_cells_to_grid(cells, pdf);
  ASSERT_EQ(matches.size(), 5u);
  EXPECT_EQ(matches[4].front().cell_id, 4u);
  EXPECT_DOUBLE_EQ(matches[4].front().score, 1.0);
  const GridCell* moved = find_cell(out, 4);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->bbox, (Bbox{26, 81, 29, 89}));  // fitted to its text
}

struct DuplicateCase {
  Bbox pdf2;
  bool column0_removed;
};

TEST(GridMatch, DuplicateColumns) {
  // Column 1 holds text cells 2..5 of column 0's five (0.8): column 0 has the lower score and goes.
  // With text cell 2 outside column 1 the share is exactly 0.6 and nothing is removed.
  for (DuplicateCase c : {DuplicateCase{{45, 30, 55, 40}, true}, DuplicateCase{{5, 30, 15, 40}, false}}) {
    // Text cells 3 to 5 lie wholly in column 1 but only half in column 0 (x 50 to 60 of 50 to 70).
    // With text cell 2 in both, column 0 has shares 1, 1, 0.5, 0.5, 0.5 against four full shares
    // for column 1.
    std::vector<GridCell> cells = {cell(0, 0, 0, {0, 0, 60, 100}), cell(1, 0, 1, {40, 0, 100, 100})};
    std::vector<PdfCell> pdf = {text(1, {5, 30, 15, 40}), text(2, c.pdf2), text(3, {50, 30, 70, 40}),
                                text(4, {50, 50, 70, 60}), text(5, {50, 70, 70, 80})};
    auto [out, m] = match_cells_to_grid(cells, pdf);
    ASSERT_EQ(m.size(), 5u);
    for (uint64_t id = 3; id <= 5; ++id) EXPECT_EQ(m[id].front().cell_id, 1u);
    if (c.column0_removed) {
      EXPECT_EQ(find_cell(out, 0), nullptr);
      EXPECT_EQ(m[2].front().cell_id, 1u);
      // Text cell 1 touches the row band only and joins the nearest column (centre 57.5, 47.5 -> 48).
      EXPECT_EQ(m[1].front().cell_id, 1u);
      // The text touches no column band, and the score is the negated rounded distance less one:
      // 48 gives -49.
      EXPECT_DOUBLE_EQ(m[1].front().score, -49);
    } else {
      EXPECT_EQ(m[1].front().cell_id, 0u);
      EXPECT_EQ(m[2].front().cell_id, 0u);
      ASSERT_NE(find_cell(out, 0), nullptr);
    }
  }
}

TEST(GridMatch, BoxesFitTheirTextUpTo300Cells) {
  for (size_t n : {size_t{300}, size_t{301}}) {
    std::vector<PdfCell> pdf;
    for (size_t i = 0; i < n; ++i) {
      // Rows of 20: text cell 299 starts at x 200, y 150 and is 5 units wide and high, so the
      // fitted box ends at 205, 155.
      double x = 10 + (i % 20) * 10, y = 10 + (i / 20) * 10;
      pdf.push_back(text(i, {x, y, x + 5, y + 5}));
    }
    auto [out, m] = match_cells_to_grid({cell(0, 0, 0, {0, 0, 1000, 1000})}, pdf);
    EXPECT_EQ(m.size(), n);
    if (n == 300) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].bbox, (Bbox{10, 10, 205, 155}));
    } else {
      // The predicted box stays, repeated once per text cell that chose it.
      ASSERT_EQ(out.size(), n);
      EXPECT_EQ(out[0].bbox, (Bbox{0, 0, 1000, 1000}));
    }
  }
}

TEST(GridMatch, EqualScoresKeepTheLowerCell) {
  // Both cells contain the text completely and tie at 1. They share column 0, so removal of
  // duplicate columns plays no part.
  auto [out, m] =
      match_cells_to_grid({cell(0, 0, 0, {0, 0, 50, 50}), cell(1, 0, 0, {0, 0, 50, 50})}, {text(7, {10, 10, 20, 20})});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[7].front().cell_id, 0u);
}

// Row 0 holds cell 0 (column 0), row 1 cell 1 (column 1); their fitted boxes make the bands:
// rows [2, 8] and [22, 28], columns [10, 20] and [70, 80].
std::vector<GridCell> two_band_cells() { return {cell(0, 0, 0, {0, 0, 50, 10}), cell(1, 1, 1, {60, 20, 100, 30})}; }
std::vector<PdfCell> two_band_text() { return {text(0, {10, 2, 20, 8}), text(1, {70, 22, 80, 28})}; }

TEST(GridMatch, LeftOverCellsPlacedByBands) {
  struct Case {
    Bbox box;
    uint64_t row, column;
    double score;
  } cases[] = {
      {{12.5, 22, 22.5, 28}, 1, 0, 2},  // column distance 2.5 -> 2
      {{14.5, 22, 22.5, 28}, 1, 0, 4},  // 3.5 -> 4
      {{200, 5, 210, 25}, 0, 1, -131},  // equal row distances keep row 0; nearest column centre 75
  };
  // The first two boxes touch a row band and a column band, and their score is the rounded
  // distance between centres: 17.5 to 15 is 2.5, giving 2. The last touches no column band: centre
  // 205 is 130 from 75, giving -131.
  for (const Case& c : cases) {
    auto pdf = two_band_text();
    pdf.push_back(text(2, c.box));
    auto [out, m] = match_cells_to_grid(two_band_cells(), pdf);
    ASSERT_EQ(m.count(2), 1u);
    const GridCell* placed = find_cell(out, m[2].front().cell_id);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->row_id, c.row);
    EXPECT_EQ(placed->column_id, c.column);
    EXPECT_DOUBLE_EQ(m[2].front().score, c.score);
    EXPECT_EQ(m[2].front().cell_id, 2u);  // a new cell after the largest id
    EXPECT_EQ(placed->cell_class, 2);
  }
}

// Both texts fall in row 0 nearest to column 1, a slot without a cell. The first creates cell 2
// and the second must reuse it, so the box is the union of the two and only one cell is added.
TEST(GridMatch, TwoLeftOversShareOneNewCell) {
  auto pdf = two_band_text();
  pdf.push_back(text(2, {200, 3, 210, 7}));
  pdf.push_back(text(3, {220, 4, 230, 6}));
  auto [out, m] = match_cells_to_grid(two_band_cells(), pdf);
  EXPECT_EQ(m[2].front().cell_id, 2u);
  EXPECT_EQ(m[3].front().cell_id, 2u);
  const GridCell* c = find_cell(out, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->bbox, (Bbox{200, 3, 230, 7}));
  EXPECT_EQ(out.size(), 3u);
}

TEST(GridMatch, EquidistantColumnCentresPickTheLowerColumn) {
  std::vector<GridCell> cells = {cell(0, 0, 0, {93, 0, 98.5, 10}), cell(1, 0, 1, {101.5, 0, 107, 10})};
  // Text cell 2 fits in the gap between the predicted boxes, 98.5 to 101.5. Its centre 100 is
  // 4.375 from both fitted column centres, 95.625 and 104.375, which rounds to 4 and scores -5.
  std::vector<PdfCell> pdf = {text(0, {93.25, 2, 98, 8}), text(1, {102, 2, 106.75, 8}), text(2, {99, 3, 101, 7})};
  auto [out, m] = match_cells_to_grid(cells, pdf);
  EXPECT_EQ(m[2].front().cell_id, 0u);
  EXPECT_DOUBLE_EQ(m[2].front().score, -5);
  // Slot (0, 0) already has a cell, so the text joins it and widens its box to 101.
  EXPECT_EQ(find_cell(out, 0)->bbox, (Bbox{93.25, 2, 101, 8}));
}

TEST(GridMatch, SlotUnderARowSpanGetsItsOwnCell) {
  // Cell 0 spans rows 0 and 1, but its box ends at y 20, so text cell 3 at y 35 overlaps nothing
  // and is placed by bands in row 1, column 0. The span does not count as holding that slot: a new
  // cell 3 is made, and cell 0 keeps its span and its own text box.
  std::vector<GridCell> cells = {cell(0, 0, 0, {0, 0, 50, 20}, 2, 0, 2), cell(1, 0, 1, {60, 0, 100, 20}),
                                 cell(2, 1, 1, {60, 30, 100, 50})};
  std::vector<PdfCell> pdf = {text(0, {10, 5, 20, 15}), text(1, {70, 5, 90, 15}), text(2, {70, 35, 90, 45}),
                              text(3, {10, 35, 20, 45})};
  auto [out, m] = match_cells_to_grid(cells, pdf);
  ASSERT_EQ(m.count(3), 1u);
  EXPECT_EQ(m[3].front().cell_id, 3u);
  const GridCell* c = find_cell(out, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->row_id, 1u);
  EXPECT_EQ(c->column_id, 0u);
  EXPECT_EQ(find_cell(out, 0)->rowspan_val, 2u);
  EXPECT_EQ(find_cell(out, 0)->bbox, (Bbox{10, 5, 20, 15}));
}

}  // namespace
}  // namespace vellith::pdf::table
