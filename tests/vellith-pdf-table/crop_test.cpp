/*
 * Checks the two steps that turn a table's region of a page into encoder input: crop_table_region
 * maps a box in page units to pixels of a 1024-high image and cuts it out, and
 * preprocess_table_image turns a crop into three normalised 448 x 448 planes. Synthetic images
 * whose bytes encode their own coordinates show which pixels were taken.
 */
#include "vellith-pdf/table/crop.h"

#include <gtest/gtest.h>

namespace vellith::pdf::table {
namespace {

// Red is x, green is y and blue their xor, each modulo 256, so a pixel names its origin only up to
// multiples of 256: column 300 reads as 44.
render::PageImage pattern(uint32_t w, uint32_t h) {
  render::PageImage img;
  img.width = w, img.height = h;
  img.rgb.resize(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.rgb[(size_t{y} * w + x) * 3];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x ^ y);
    }
  return img;
}

TEST(TableCrop, HalvesGoToTheEvenNeighbour) {
  // A page drawn at 2 px per unit, 2048 px high: one unit is one pixel of the 1024-high image.
  auto img = pattern(800, 1024);
  // Here 50.5 goes to 50 and 250.5 to 250. Rounding halves up would also give a height of 200, so
  // the green value of the first pixel is what tells the two apart.
  auto crop = crop_table_region(2048, 2.0f, img, {100.4f, 50.5f, 300.6f, 250.5f});
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->width, 201u);
  EXPECT_EQ(crop->height, 200u);
  EXPECT_EQ(crop->rgb[0], 100);
  EXPECT_EQ(crop->rgb[1], 50);
  // The last pixel is column 300, row 249: the rounded right and bottom edges, 301 and 250, are
  // exclusive.
  const uint8_t* last = &crop->rgb[(size_t{199} * 201 + 200) * 3];
  EXPECT_EQ(last[0], static_cast<uint8_t>(300));
  EXPECT_EQ(last[1], 249);
}

TEST(TableCrop, UsesThePagesRealRenderScale) {
  // A 612 x 792 page drawn at 1.5 px per unit is 1188 px high; mid-page (396) is row 512 of the
  // 1024-high image at any scale.
  auto img = pattern(791, 1024);
  auto crop = crop_table_region(1188, 1.5f, img, {0, 396, 306, 792});
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->rgb[1], static_cast<uint8_t>(512));
  EXPECT_EQ(crop->height, 512u);
  // 306 * 1.5 * 1024 / 1188 is 395.6, which rounds to 396.
  EXPECT_EQ(crop->width, 396u);
}

TEST(TableCrop, OutsideTheImageGivesNone) {
  auto img = pattern(100, 100);
  // In turn: a box starting beyond the 100 px width, a box of zero width, and a page height of
  // zero, which leaves no scale to compute.
  EXPECT_FALSE(crop_table_region(2048, 2.0f, img, {150, 10, 200, 50}));
  EXPECT_FALSE(crop_table_region(2048, 2.0f, img, {10, 10, 10, 50}));
  EXPECT_FALSE(crop_table_region(0, 2.0f, img, {10, 10, 50, 50}));
}

TEST(TableEncoderInput, Normalisation) {
  struct Case {
    uint8_t value;
    float r, g, b;
  } cases[] = {{255, 0.3212f, 0.3202f, 0.3183f}, {0, -5.262f, -5.254f, -5.258f}};
  for (const auto& c : cases) {
    render::PageImage one;
    one.width = one.height = 1;
    one.rgb = {c.value, c.value, c.value};
    auto v = preprocess_table_image(one);
    // The single pixel is stretched over the whole input, so any position in a plane must hold the
    // same value.
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), kEncoderInputValues);
    const size_t plane = 448 * 448;
    for (size_t i : {size_t{0}, size_t{12345}, plane - 1}) {
      EXPECT_NEAR((*v)[i], c.r, 1e-3);
      EXPECT_NEAR((*v)[plane + i], c.g, 1e-3);
      EXPECT_NEAR((*v)[2 * plane + i], c.b, 1e-3);
    }
  }
}

TEST(TableEncoderInput, FullSizeCropPassesThroughPlanar) {
  auto img = pattern(448, 448);
  auto v = preprocess_table_image(img);
  ASSERT_TRUE(v);
  const size_t plane = 448 * 448;
  for (uint32_t y : {0u, 7u, 447u})
    for (uint32_t x : {0u, 100u, 447u}) {
      const uint8_t* p = &img.rgb[(size_t{y} * 448 + x) * 3];
      // The tight tolerance shows that a crop already 448 x 448 is not blurred by resampling.
      EXPECT_NEAR((*v)[size_t{y} * 448 + x], (p[0] / 255.0f - 0.94247854f) / 0.17910956f, 1e-5);
      EXPECT_NEAR((*v)[plane + size_t{y} * 448 + x], (p[1] / 255.0f - 0.9425467f) / 0.17940404f, 1e-5);
      EXPECT_NEAR((*v)[2 * plane + size_t{y} * 448 + x], (p[2] / 255.0f - 0.9429261f) / 0.17931662f, 1e-5);
    }
}

TEST(TableEncoderInput, EmptyCropIsRefused) {
  render::PageImage empty;
  empty.width = 0, empty.height = 0, empty.rgb.clear();
  EXPECT_FALSE(preprocess_table_image(empty));
}

}  // namespace
}  // namespace vellith::pdf::table
