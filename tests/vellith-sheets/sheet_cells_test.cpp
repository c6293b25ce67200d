// Cutting collected sheet cells into tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vellith/backend/sheets/sheet_cells.h"

namespace vellith {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::vector<Rows> tables_of(const SheetCells& cells) {
  VellithDocument doc = new_document("t");
  build_sheet_table(cells, doc);
  std::vector<Rows> out;
  for (const auto& n : doc.nodes)
    if (auto* t = n.get<node::Table>()) out.push_back(t->table.rows);
  return out;
}

TEST(SheetTableBuilder, Regions) {
  EXPECT_TRUE(tables_of({}).empty());
  EXPECT_EQ(tables_of({{{3, 4}, "x"}}), (std::vector<Rows>{{{"x"}}}));
  EXPECT_EQ(tables_of({{{1, 1}, "b"}, {{0, 0}, "a"}}), (std::vector<Rows>{{{"a"}}, {{"b"}}}));
  // Two blocks split by an empty column; the block starting on a lower row comes later.
  EXPECT_EQ(tables_of({{{1, 0}, "low"}, {{0, 2}, "r1"}, {{0, 3}, "r2"}}),
            (std::vector<Rows>{{{"r1", "r2"}}, {{"low"}}}));
  // An L shape with a lone cell inside its rectangle: copied into the L's table too.
  SheetCells l{{{0, 0}, "a"}, {{1, 0}, "b"}, {{2, 0}, "c"}, {{2, 1}, "d"}, {{2, 2}, "e"}, {{0, 2}, "lone"}};
  EXPECT_EQ(tables_of(l), (std::vector<Rows>{{{"a", "", "lone"}, {"b", "", ""}, {"c", "d", "e"}}, {{"lone"}}}));
  // An empty text still connects; a missing entry separates.
  EXPECT_EQ(tables_of({{{0, 0}, "a"}, {{0, 1}, ""}, {{0, 2}, "c"}}), (std::vector<Rows>{{{"a", "", "c"}}}));
  EXPECT_EQ(tables_of({{{0, 0}, "a"}, {{0, 2}, "c"}}).size(), 2u);
  // The last column of an unsigned row does not wrap to column 0.
  EXPECT_EQ(tables_of({{{0, UINT64_MAX}, "end"}, {{0, 0}, "start"}}).size(), 2u);
}

TEST(SheetTableBuilder, OversizedRectangleIsSkipped) {
  // A staircase whose rectangle holds far more cells than it has.
  SheetCells stairs;
  for (uint64_t i = 0; i < 2000; ++i) {
    stairs[{i, i}] = "s";
    stairs[{i, i + 1}] = "t";
  }
  stairs[{5000, 0}] = "alone";
  setenv("VELLITH_SHEET_MAX_CELLS", "1000000", 1);
  testing::internal::CaptureStderr();
  auto tables = tables_of(stairs);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VELLITH_SHEET_MAX_CELLS");
  EXPECT_NE(err.find("exceeds VELLITH_SHEET_MAX_CELLS (1000000); region skipped"), std::string::npos) << err;
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0], (Rows{{"alone"}}));
}

}  // namespace
}  // namespace vellith
