// VELLITH_DEBUG is read once per process, so these cases run in a binary of their own with it on.
#include <cstdlib>

#include <gtest/gtest.h>

#include "vellith-pdf/table/grid_match.h"

namespace {
const bool kDebugOn = (setenv("VELLITH_DEBUG", "1", 1), true);
}

namespace vellith::pdf::table {
namespace {

TEST(GridMatchDebug, EmptyGridDropsEveryTextCellWithOneLine) {
  ASSERT_TRUE(kDebugOn);
  std::vector<PdfCell> pdf = {{"a", 0, {0, 0, 5, 5}}, {"b", 1, {10, 0, 15, 5}}, {"c", 2, {20, 0, 25, 5}}};
  testing::internal::CaptureStderr();
  auto [cells, matches] = match_cells_to_grid({}, pdf);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(cells.empty());
  EXPECT_TRUE(matches.empty());
  EXPECT_EQ(err,
            "vellith-pdf: tableformer: 3 of 3 pdf cells matched neither a row nor a column band of the 2x2 grid and "
            "were dropped from the table\n");
}

TEST(GridMatchDebug, NothingDroppedNothingWritten) {
  GridCell c;
  c.bbox = {0, 0, 50, 50};
  testing::internal::CaptureStderr();
  match_cells_to_grid({c}, {{"a", 0, {10, 10, 20, 20}}});
  match_cells_to_grid({c}, {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vellith::pdf::table
