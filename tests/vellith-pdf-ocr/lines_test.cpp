// Projection lines and the detector map's boxes: exact cases on drawn images.
#include <gtest/gtest.h>

#include "vellith-pdf/ocr/detect.h"
#include "vellith-pdf/ocr/lines.h"

namespace {

using namespace vellith::pdf::ocr;

PageImage white(uint32_t w, uint32_t h) {
  PageImage img;
  img.width = w, img.height = h;
  img.rgb.assign(size_t(w) * h * 3, 255);
  return img;
}
void ink(PageImage& img, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) std::fill_n(&img.rgb[(size_t(y) * img.width + x) * 3], 3, uint8_t(0));
}

TEST(ProjectionLines, EmptyAndUniformImagesGiveNothing) {
  PageImage none;
  none.width = 0, none.height = 0, none.rgb.clear();
  EXPECT_TRUE(find_lines_by_projection(none).empty());
  EXPECT_TRUE(split_line_segments(none).empty());
  EXPECT_TRUE(find_lines_by_projection(white(50, 50)).empty());
  PageImage black = white(50, 50);
  ink(black, 0, 0, 50, 50);
  EXPECT_TRUE(find_lines_by_projection(black).empty());
}

TEST(ProjectionLines, RunsShorterThanFourRowsAreDroppedAndTheBottomEdgeCloses) {
  PageImage img = white(200, 100);
  ink(img, 10, 10, 150, 13);  // 3 rows: dropped
  ink(img, 20, 30, 120, 34);  // 4 rows: kept
  ink(img, 5, 94, 60, 100);   // reaches the bottom
  auto lines = find_lines_by_projection(img);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (PixelBox{20, 30, 120, 34}));
  EXPECT_EQ(lines[1], (PixelBox{5, 94, 60, 100}));
}

TEST(ProjectionLines, RegularThinBandsAreHatchingNotText) {
  struct Case {
    int bands;
    uint32_t height;
    size_t lines;
  } cases[] = {{6, 5, 0}, {5, 5, 5}, {6, 7, 6}};
  for (const auto& c : cases) {
    PageImage img = white(100, 200);
    uint32_t y = 10;
    for (int i = 0; i < c.bands; ++i, y += c.height + 2) ink(img, 10, y, 90, y + c.height);
    EXPECT_EQ(find_lines_by_projection(img).size(), c.lines) << c.bands << " bands of " << c.height;
  }
}

TEST(ProjectionLines, AFullHeightRuleIsLeftOutOfRowsButCountsForTheExtent) {
  PageImage img = white(200, 100);
  ink(img, 190, 0, 191, 100);  // the rule
  ink(img, 20, 40, 100, 50);
  auto lines = find_lines_by_projection(img);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (PixelBox{20, 40, 191, 50}));
}

TEST(ProjectionLines, SegmentsSplitAtAGapOfGColumns) {
  // Height 10: G = 6.
  PageImage two = white(100, 10);
  ink(two, 10, 2, 20, 8);
  ink(two, 26, 2, 40, 8);  // 6 free columns between
  EXPECT_EQ(split_line_segments(two), (std::vector<PixelBox>{{10, 0, 20, 10}, {26, 0, 40, 10}}));
  PageImage one = white(100, 10);
  ink(one, 10, 2, 20, 8);
  ink(one, 25, 2, 40, 8);  // 5 free columns
  EXPECT_EQ(split_line_segments(one), (std::vector<PixelBox>{{10, 0, 40, 10}}));
  // Height 5: 0.6 x 5 = 3 is raised to 4.
  PageImage low = white(60, 5);
  ink(low, 10, 0, 20, 5);
  ink(low, 24, 0, 30, 5);
  EXPECT_EQ(split_line_segments(low).size(), 2u);
}

TEST(DetectorMap, OneBlobBecomesOneExpandedBoxInImagePixels) {
  const uint32_t W = 64, H = 32;
  std::vector<float> map(W * H, 0.0f);
  for (uint32_t y = 10; y < 20; ++y)
    for (uint32_t x = 8; x < 50; ++x) map[y * W + x] = 0.9f;
  auto boxes = detector_boxes_from_map(map, W, H, 128, 64);
  ASSERT_EQ(boxes.size(), 1u);
  const auto& b = boxes[0];
  // The 2 x 2 dilation adds one empty row and column to the rectangle the score averages.
  EXPECT_NEAR(b.score, 0.9f * 420 / 473, 1e-3f);
  // The map covers the core; the box grows outwards and doubles with the image.
  EXPECT_LT(b.x0, 16.0f);
  EXPECT_GT(b.x1, 100.0f);
  EXPECT_LT(b.y0, 20.0f);
  EXPECT_GT(b.y1, 40.0f);
  EXPECT_LE(b.x1, 128.0f);
  EXPECT_EQ(b.p[0].x, b.x0);
  EXPECT_EQ(b.p[0].y, b.y0);
}

TEST(DetectorMap, WeakThinAndShortInputsGiveNoBox) {
  const uint32_t W = 40, H = 20;
  std::vector<float> weak(W * H, 0.0f), thin(W * H, 0.0f);
  for (uint32_t y = 5; y < 15; ++y)
    for (uint32_t x = 5; x < 35; ++x) weak[y * W + x] = 0.4f;  // above 0.3, mean below 0.5
  for (uint32_t x = 5; x < 35; ++x) thin[10 * W + x] = 0.9f;   // shorter side below 3
  EXPECT_TRUE(detector_boxes_from_map(weak, W, H, W, H).empty());
  EXPECT_TRUE(detector_boxes_from_map(thin, W, H, W, H).empty());
  EXPECT_TRUE(detector_boxes_from_map(std::vector<float>(10, 1.0f), W, H, W, H).empty());
  EXPECT_TRUE(detector_boxes_from_map({}, 0, 0, W, H).empty());
}

TEST(DetectorMap, BoxesOfOneRowAreOrderedLeftToRight) {
  auto box = [](float x0, float y0) {
    TextLineBox b;
    b.x0 = x0, b.y0 = y0, b.x1 = x0 + 10, b.y1 = y0 + 5;
    return b;
  };
  std::vector<TextLineBox> v = {box(100, 12), box(10, 15), box(50, 40), box(5, 30)};
  sort_text_line_boxes(v);
  // 12 and 15 are one row (less than 10 apart): left first.
  EXPECT_EQ(v[0].x0, 10);
  EXPECT_EQ(v[1].x0, 100);
  EXPECT_EQ(v[2].x0, 5);
  EXPECT_EQ(v[3].x0, 50);
}

TEST(DetectorSizing, PlainBudgetAndOrientationRules) {
  EXPECT_EQ(plain_detector_size(500, 400, 2000), (std::pair<uint32_t, uint32_t>{928, 736}));
  EXPECT_EQ(plain_detector_size(1654, 2339, 2000), (std::pair<uint32_t, uint32_t>{1408, 1984}));
  EXPECT_EQ(plain_detector_size(0, 400, 2000), (std::pair<uint32_t, uint32_t>{0, 0}));
  // Budget: typical lines 40 px tall on an A4 page at 300 dpi are brought to 20 px.
  std::vector<uint32_t> h(8, 40);
  EXPECT_EQ(detector_budget_cap(2480, 3508, h, 2000), 1754u);
  EXPECT_EQ(plain_detector_size(2480, 3508, 1754), (std::pair<uint32_t, uint32_t>{1248, 1760}));
  // p25 of exactly 20, or a shorter side of 735, gets no budget.
  EXPECT_EQ(detector_budget_cap(2480, 3508, std::vector<uint32_t>(8, 20), 2000), 2000u);
  EXPECT_EQ(detector_budget_cap(735, 3508, h, 2000), 2000u);
  // A budget below 960 is raised to 960 unless the cap is smaller.
  EXPECT_EQ(detector_budget_cap(1000, 1000, std::vector<uint32_t>(8, 200), 2000), 960u);
  EXPECT_EQ(detector_budget_cap(1000, 1000, std::vector<uint32_t>(8, 200), 500), 500u);
  EXPECT_EQ(orientation_detector_size(2480, 3508), (std::pair<uint32_t, uint32_t>{672, 960}));
}

TEST(RegionMerge, ABoxCutByAnInnerRegionSideLosesToItsNeighbour) {
  auto box = [](float x0, float x1) {
    TextLineBox b;
    b.x0 = x0, b.x1 = x1, b.y0 = 10, b.y1 = 30;
    return b;
  };
  // Region A ends at x = 100 inside the page; its box touches that side and is larger.
  std::vector<std::pair<PixelBox, std::vector<TextLineBox>>> found = {{{0, 0, 100, 50}, {box(20, 99.5f)}},
                                                                      {{60, 0, 300, 50}, {box(62, 110)}}};
  auto merged = merge_region_boxes(found, 300, 50);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].x0, 62);
  // Two boxes of one region never suppress each other.
  std::vector<std::pair<PixelBox, std::vector<TextLineBox>>> same = {{{0, 0, 300, 50}, {box(20, 100), box(22, 100)}}};
  EXPECT_EQ(merge_region_boxes(same, 300, 50).size(), 2u);
}

}  // namespace
