// Text cells given to the picture whose box holds their centre, the smallest first.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "vellith-pdf/order/picture_membership.h"

namespace od = vellith::pdf::order;
using vellith::pdf::TextCell;
using vellith::pdf::pipeline::LayoutCluster;

namespace {

LayoutCluster pic(float l, float t, float r, float b) { return {"picture", 0.9f, l, t, r, b}; }
TextCell at(float cx, float cy) { return {"w", cx - 2, cy - 1, cx + 2, cy + 1}; }

TEST(CellsInPictures, SmallestPictureHoldingTheCentre) {
  const std::vector<LayoutCluster> pics = {pic(0, 0, 200, 200), pic(50, 50, 100, 100), pic(300, 0, 400, 100),
                                           pic(350, 0, 450, 100), pic(600, 0, 500, 100)};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    TextCell cell;
    std::optional<size_t> picture;
  } cases[] = {
      {at(75, 75), 1},    // inside the inner picture
      {at(20, 20), 0},    // only in the outer one
      {at(100, 75), 1},   // on the inner picture's edge
      {at(375, 50), 2},   // two of equal area: the earlier
      {at(425, 50), 3},   //
      {at(550, 50), {}},  // a picture whose left lies right of its right holds nothing
      {at(202, 50), {}},  // overlaps the outer picture, centre outside
      {{"w", nan, 0, 10, 10}, {}},
  };
  auto got = [&] {
    std::vector<TextCell> cells;
    for (const auto& c : cases) cells.push_back(c.cell);
    return od::assign_cells_to_pictures(cells, pics);
  }();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], cases[k].picture) << k;
  EXPECT_EQ(od::assign_cells_to_pictures(std::vector<TextCell>{at(1, 1)}, {}).front(), std::nullopt);
}

}  // namespace
