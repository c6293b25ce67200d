// Check boxes among a page's painted marks: which squares count, when one is ticked, and the
// duplicates, curves and line limits that change the answer.
#include <gtest/gtest.h>

#include <vector>

#include "vellith-pdf/order/checkboxes.h"

namespace od = vellith::pdf::order;
using vellith::pdf::PaintedShape;

namespace {

constexpr float kH = 800;

PaintedShape rect(double x0, double y0, double x1, double y1) { return {1, {x0, y0}, {x1, y1}}; }
PaintedShape seg(double x0, double y0, double x1, double y1) { return {0, {x0, y0}, {x1, y1}}; }
PaintedShape curve(double x0, double y0, double x1, double y1) { return {2, {x0, y0}, {x1, y1}}; }
// The four sides of a square drawn as strokes.
void sides(std::vector<PaintedShape>& m, double x0, double y0, double x1, double y1) {
  m.push_back(seg(x0, y0, x1, y0));
  m.push_back(seg(x0, y1, x1, y1));
  m.push_back(seg(x0, y0, x0, y1));
  m.push_back(seg(x1, y0, x1, y1));
}

TEST(DrawnCheckboxes, EmptyTickedAndFilledSquares) {
  auto r = od::detect_checkboxes(std::vector<PaintedShape>{rect(100, 500, 110, 510)}, kH);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FLOAT_EQ(r[0].left, 100);
  EXPECT_FLOAT_EQ(r[0].top, kH - 510);
  EXPECT_FLOAT_EQ(r[0].right, 110);
  EXPECT_FLOAT_EQ(r[0].bottom, kH - 500);
  EXPECT_EQ(r[0].selected, 0);
  // An X inside: ticked.
  r = od::detect_checkboxes(
      std::vector<PaintedShape>{rect(100, 500, 110, 510), seg(102, 502, 108, 508), seg(102, 508, 108, 502)}, kH);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].selected, 1);
  // A 4 x 4 filled square centred inside: the outer box is ticked, the inner one is no box.
  r = od::detect_checkboxes(std::vector<PaintedShape>{rect(100, 500, 110, 510), rect(103, 503, 107, 507)}, kH);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].selected, 1);
  // A mark near the edge (centre within a fifth of the width of it) does not tick.
  r = od::detect_checkboxes(std::vector<PaintedShape>{rect(100, 500, 110, 510), seg(100.5, 501, 101.5, 509)}, kH);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].selected, 0);
}

TEST(DrawnCheckboxes, SizeTest) {
  struct Case {
    double w, h;
    bool box;
  } cases[] = {{10, 10, true}, {30, 30, false}, {10, 12, false}, {10, 11.5, true}, {4.9, 4.9, false}, {24, 24, true}};
  for (const auto& c : cases)
    EXPECT_EQ(od::detect_checkboxes(std::vector<PaintedShape>{rect(0, 0, c.w, c.h)}, kH).size(), c.box ? 1u : 0u)
        << c.w << " x " << c.h;
}

TEST(DrawnCheckboxes, StrokedSquaresDuplicatesAndCurves) {
  std::vector<PaintedShape> m;
  sides(m, 200, 300, 212, 312);
  auto r = od::detect_checkboxes(m, kH);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].selected, 0);
  // The same square also as a rectangle path: once, and its strokes are not its contents.
  m.push_back(rect(200.3, 300.2, 212.1, 311.8));
  r = od::detect_checkboxes(m, kH);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].selected, 0);
  // A curve with the rectangle's box on it: a rounded shape, no check box.
  EXPECT_TRUE(
      od::detect_checkboxes(std::vector<PaintedShape>{rect(100, 500, 110, 510), curve(99, 499, 111, 511)}, kH).empty());
  // Squares from strokes are not looked for among more than 4000 lines; rectangle paths still are.
  std::vector<PaintedShape> ruled;
  sides(ruled, 200, 300, 212, 312);
  for (int i = 0; i < 4000; ++i) ruled.push_back(seg(0, 600 + 0.01 * i, 10, 600 + 0.01 * i));
  EXPECT_TRUE(od::detect_checkboxes(ruled, kH).empty());
  ruled.push_back(rect(100, 500, 110, 510));
  EXPECT_EQ(od::detect_checkboxes(ruled, kH).size(), 1u);
}

}  // namespace
