/*
 * Checks how raw detector scores and boxes become labelled clusters in page units, and how a page
 * picture becomes the model's float input. The decoding cases build flat arrays by hand, queries
 * times classes for the logits and four numbers per query for the boxes, then look at order,
 * floor, labels and corners. The input cases paint a small picture and read the planes or the
 * resized bytes back.
 */
#include "vellith-pdf/layout/detections.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace vellith::pdf::layout {
namespace {

// The logit whose single-precision sigmoid is exactly the given score, found by walking floats.
float logit_for(float score) {
  // The inverse sigmoid lands close to the answer, but rounding can miss the score by a last bit,
  // so the loop steps one float at a time towards it.
  float x = std::log(score / (1 - score));
  for (int i = 0; i < 1000; ++i) {
    float s = 1.0f / (std::exp(-x) + 1.0f);
    if (s == score) return x;
    x = std::nextafter(x, s < score ? INFINITY : -INFINITY);
  }
  // No float within 1000 steps gives the score. The caller asserts against NaN, so the floor case
  // cannot pass on a value that is merely near 0.3.
  return NAN;
}

TEST(LayoutDetections, AtMostOnePerQuerySortedAboveTheFloor) {
  const size_t Q = 300, C = 17;
  std::mt19937 rng(7);
  std::normal_distribution<float> dist(-1.0f, 1.5f);
  std::vector<float> logits(Q * C), boxes(Q * 4, 0.5f);
  for (float& v : logits) v = dist(rng);
  auto clusters = decode_layout_detections(logits, boxes, Q, C, 612, 792);
  ASSERT_FALSE(clusters.empty());
  EXPECT_LE(clusters.size(), Q);
  for (size_t i = 0; i < clusters.size(); ++i) {
    EXPECT_GT(clusters[i].confidence, 0.3f);
    if (i) {
      EXPECT_GE(clusters[i - 1].confidence, clusters[i].confidence);
    }
  }
}

TEST(LayoutDetections, LabelsBoxesAndTheFloor) {
  const size_t Q = 4, C = 19;
  std::vector<float> logits(Q * C, -10.0f);
  logits[0 * C + 8] = 3.0f;             // query 0: table
  logits[0 * C + 9] = 2.0f;             // query 0 again: text, same box
  logits[1 * C + 18] = 1.0f;            // query 1: class 18 reads as text
  logits[2 * C + 6] = logit_for(0.3f);  // exactly 0.3: dropped
  std::vector<float> boxes = {0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.1f, 0.2f, 0.4f,
                              0.5f, 0.5f, 0.2f, 0.2f, 0.5f, 0.5f, 0.1f, 0.1f};
  ASSERT_FALSE(std::isnan(logits[2 * C + 6]));
  auto c = decode_layout_detections(logits, boxes, Q, C, 612, 792);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].label, "table");
  EXPECT_EQ(c[1].label, "text");
  EXPECT_EQ(c[2].label, "text");
  // Boxes are centre x, centre y, width and height as page fractions: 0.5 - 1.0 / 2 = 0 and 0.5 +
  // 1.0 / 2 = 1, scaled by 612 and 792.
  EXPECT_FLOAT_EQ(c[0].left, 0);
  EXPECT_FLOAT_EQ(c[0].top, 0);
  EXPECT_FLOAT_EQ(c[0].right, 612);
  EXPECT_FLOAT_EQ(c[0].bottom, 792);
  EXPECT_EQ(c[1].right, c[0].right);
  // A box reaching past the left edge keeps its negative corner.
  EXPECT_FLOAT_EQ(c[2].left, -0.1f * 612);
  EXPECT_FLOAT_EQ(c[2].top, (0.1f - 0.2f) * 792);
}

TEST(LayoutDetections, KeepsAtMostQueriesPairs) {
  // Two queries, every pair scores high: only the two best pairs stay.
  const size_t Q = 2, C = 17;
  std::vector<float> logits(Q * C, 5.0f), boxes(Q * 4, 0.5f);
  // Class 4 of query 1 wins with 7, then class 3 of query 0 with 6. The other 32 pairs tie at 5
  // and fall past the limit of Q = 2.
  logits[3] = 6.0f;
  logits[C + 4] = 7.0f;
  auto c = decode_layout_detections(logits, boxes, Q, C, 100, 100);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].label, "page_footer");
  EXPECT_EQ(c[1].label, "list_item");
}

TEST(LayoutDetections, LabelNames) {
  EXPECT_EQ(layout_label_name(0), "caption");
  EXPECT_EQ(layout_label_name(11), "document_index");
  EXPECT_EQ(layout_label_name(16), "key_value_region");
  EXPECT_EQ(layout_label_name(17), "text");
}

TEST(LayoutInput, ChannelPlanesScaledTo255) {
  render::PageImage img;
  img.width = 320, img.height = 200;
  img.rgb.resize(size_t{320} * 200 * 3);
  for (size_t p = 0; p < size_t{320} * 200; ++p) img.rgb[p * 3] = 255, img.rgb[p * 3 + 1] = 0, img.rgb[p * 3 + 2] = 51;
  for (bool bilinear : {false, true}) {
    // Prefilled with -1, a value none of the three colours maps to, so a plane left unwritten
    // shows.
    std::vector<float> buf(kLayoutInputValues, -1);
    fill_layout_input(LayoutPageInput{bilinear, &img, 612, 792}, buf);
    for (size_t p : {size_t{0}, size_t{640 * 320 + 17}, kLayoutPlane - 1}) {
      EXPECT_FLOAT_EQ(buf[p], 1.0f);
      EXPECT_FLOAT_EQ(buf[kLayoutPlane + p], 0.0f);
      EXPECT_FLOAT_EQ(buf[2 * kLayoutPlane + p], 0.2f);
    }
  }
}

TEST(LayoutInput, BilinearResizeKeepsAGradientMonotone) {
  render::PageImage img;
  img.width = 1280, img.height = 10;
  img.rgb.resize(size_t{1280} * 10 * 3);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 1280; ++x) img.rgb[(size_t{y} * 1280 + x) * 3] = static_cast<uint8_t>(x / 5);
  auto out = resize_triangle(img, 640, 640);
  ASSERT_EQ(out.width, 640u);
  ASSERT_EQ(out.height, 640u);
  for (uint32_t x = 1; x < 640; ++x) EXPECT_LE(out.rgb[(x - 1) * 3], out.rgb[x * 3]);
  // Output column 320 is centred on source column 641, and 641 / 5 gives 128.
  EXPECT_NEAR(out.rgb[320 * 3], 128, 1);
}

}  // namespace
}  // namespace vellith::pdf::layout
