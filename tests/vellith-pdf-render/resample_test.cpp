// The model resamplers' fixed arithmetic on small images.
#include <gtest/gtest.h>

#include <cmath>

#include "vellith-pdf/render/resample.h"

using namespace vellith::pdf::render;

namespace {
// Repeats each grey value in all three channels, so pixel k of a result can be read at rgb[3 * k].
PageImage make(uint32_t w, uint32_t h, std::vector<uint8_t> grey) {
  PageImage img;
  img.width = w;
  img.height = h;
  img.rgb.clear();
  for (uint8_t g : grey) img.rgb.insert(img.rgb.end(), {g, g, g});
  return img;
}
}  // namespace

TEST(Resample, TriangleDownscaleOfAnAlternatingRow) {
  auto out = resample_rgb(make(4, 1, {0, 255, 0, 255}), 2, 1, false);
  ASSERT_EQ(out.rgb.size(), 6u);
  // The first output pixel weighs the first three source pixels 3/7, 3/7 and 1/7, and 255 * 3/7 is
  // 109.3. The weights are fixed point with 4194304, or 2 to the 22nd, as one.
  EXPECT_EQ(out.rgb[0], 109);
  auto w = resample_weights(4, 2, false);
  ASSERT_EQ(w[0].fixed.size(), 3u);
  EXPECT_EQ(w[0].first, 0u);
  EXPECT_EQ(w[0].fixed[0], static_cast<int32_t>(std::lround(3.0 / 7 * 4194304)));
}

TEST(Resample, SameSizeIsACopyAndUpscaleIsClamped) {
  auto src = make(3, 2, {10, 20, 30, 40, 50, 60});
  EXPECT_EQ(resample_rgb(src, 3, 2, true).rgb, src.rgb);
  auto up = resample_rgb(make(4, 1, {0, 255, 0, 255}), 16, 3, true);
  EXPECT_EQ(up.width, 16u);
  EXPECT_EQ(up.height, 3u);
  EXPECT_EQ(up.rgb.size(), 16u * 3 * 3);
}

TEST(Resample, InterAreaAveragesBlocksAndRoundsHalfAway) {
  // The four 2 x 2 blocks average 0.25, 0.5, 9 and 2. The second tells the rounding apart: half to
  // even would give 0.
  auto out = resize_inter_area(make(4, 4,
                                    {0, 1, 1, 1,  //
                                     0, 0, 0, 0,  //
                                     9, 9, 2, 2,  //
                                     9, 9, 2, 2}),
                               2, 2);
  EXPECT_EQ(out.rgb[0], 0);  // 0.25
  EXPECT_EQ(out.rgb[3], 1);  // 0.5
  EXPECT_EQ(out.rgb[6], 9);
  EXPECT_EQ(out.rgb[9], 2);
  // Three pixels onto two is 1.5 source pixels each: the first takes pixel 0 and half of pixel 1,
  // the second starts with the other half.
  auto w = area_weights(3, 2);
  ASSERT_EQ(w[0].real.size(), 2u);
  EXPECT_DOUBLE_EQ(w[0].real[0], 1 / 1.5);
  EXPECT_DOUBLE_EQ(w[0].real[1], 0.5 / 1.5);
  EXPECT_EQ(w[1].first, 1u);
  EXPECT_DOUBLE_EQ(w[1].real[0], 0.5 / 1.5);
}
