// Drawn rules that the reading order takes as separators: which strokes and thin fills qualify,
// how collinear pieces merge, and which survive the length, crossing, block and both-sides tests.
#include <gtest/gtest.h>

#include <vector>

#include "vellith-pdf/assembly/element_texts.h"
#include "vellith-pdf/order/separators.h"

namespace as = vellith::pdf::assembly;
namespace od = vellith::pdf::order;
namespace pl = vellith::pdf::pipeline;

namespace {

constexpr float kW = 600, kH = 800;

od::SeparatorItem text_item(float x0, float y0, float x1, float y1) { return {x0, y0, x1, y1, 1, 0}; }
od::SeparatorItem block_item(float x0, float y0, float x1, float y1) { return {x0, y0, x1, y1, 0, 1}; }

// A paragraph above y = 400 and one below it, both across most of the page.
std::vector<od::SeparatorItem> above_and_below() {
  return {text_item(50, 420, 550, 500), text_item(50, 300, 550, 380)};
}

std::vector<od::OrderSeparator> run(std::vector<od::SeparatorItem> items, std::vector<od::FlipBox> segments,
                                    std::vector<od::FlipBox> paths = {}) {
  return od::find_order_separators(kW, kH, items, segments, paths);
}

TEST(OrderSeparators, RulesAndThinFillsBetweenParagraphs) {
  // A stroked rule over 60% of the width between two paragraphs.
  auto s = run(above_and_below(), {{120, 400, 480, 400}});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].horizontal);
  EXPECT_FLOAT_EQ(s[0].y0, 400);
  EXPECT_FLOAT_EQ(s[0].y1, 400);
  EXPECT_FLOAT_EQ(s[0].x0, 120);
  EXPECT_FLOAT_EQ(s[0].x1, 480);
  // A filled rectangle 3.5 thick is a rule at its centre; 3.6 thick is not; a square never.
  s = run(above_and_below(), {}, {{100, 398, 400, 401.5f}});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_FLOAT_EQ(s[0].y0, 399.75f);
  EXPECT_TRUE(run(above_and_below(), {}, {{100, 398, 400, 401.6f}}).empty());
  EXPECT_TRUE(run(above_and_below(), {}, {{390, 390, 391, 391}}).empty());
  // A stroked segment is held to a far finer thickness than a path box.
  EXPECT_TRUE(run(above_and_below(), {{100, 399, 400, 401}}).empty());
}

TEST(OrderSeparators, LengthLimits) {
  // Horizontal: at least 8% of the width (48 of 600); vertical: 5% of the height (40 of 800).
  EXPECT_TRUE(run(above_and_below(), {{100, 400, 147, 400}}).empty());
  EXPECT_EQ(run(above_and_below(), {{100, 400, 149, 400}}).size(), 1u);
  std::vector<od::SeparatorItem> sides = {text_item(50, 300, 290, 500), text_item(310, 300, 550, 500)};
  EXPECT_TRUE(run(sides, {{300, 380, 300, 419}}).empty());
  auto v = run(sides, {{300, 380, 300, 421}});
  ASSERT_EQ(v.size(), 1u);
  EXPECT_FALSE(v[0].horizontal);
  EXPECT_FLOAT_EQ(v[0].x0, 300);
}

TEST(OrderSeparators, CollinearDashesMergeWithinOneUnit) {
  // Heights 100.0 and 100.8, gap 0.9: one rule at 100.4 over both; gap 1.5: two.
  std::vector<od::SeparatorItem> items = {text_item(0, 120, 600, 200), text_item(0, 20, 600, 80)};
  auto s = run(items, {{100, 100, 200, 100}, {200.9f, 100.8f, 300, 100.8f}});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_FLOAT_EQ(s[0].y0, 100.4f);
  EXPECT_FLOAT_EQ(s[0].x0, 100);
  EXPECT_FLOAT_EQ(s[0].x1, 300);
  EXPECT_EQ(run(items, {{100, 100, 200, 100}, {201.5f, 100.8f, 300, 100.8f}}).size(), 2u);
  // A segment beyond both page edges is clamped to the page.
  s = run(items, {{-20, 100, 700, 100}});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_FLOAT_EQ(s[0].x0, 0);
  EXPECT_FLOAT_EQ(s[0].x1, kW);
}

TEST(OrderSeparators, CrossingBlocksAndOneSidedRulesAreDropped) {
  // Through the middle of a paragraph: dropped. Just under its upper edge (0.0005): kept.
  std::vector<od::SeparatorItem> items = above_and_below();
  items.push_back(text_item(50, 200, 550, 260));
  items.push_back(text_item(50, 100, 550, 150));
  EXPECT_TRUE(run(items, {{60, 230, 540, 230}}).empty());
  EXPECT_EQ(run(items, {{60, 259.9995f, 540, 259.9995f}}).size(), 1u);
  // A rule on a table's lower edge is the table's own ruling; on a paragraph's edge it separates.
  std::vector<od::SeparatorItem> table = {block_item(50, 100, 550, 500), text_item(50, 20, 550, 80)};
  EXPECT_TRUE(run(table, {{60, 100, 540, 100}}).empty());
  table[0] = text_item(50, 100, 550, 500);
  EXPECT_EQ(run(table, {{60, 100, 540, 100}}).size(), 1u);
  // Text only above: no separator. No items: none.
  EXPECT_TRUE(run({text_item(50, 420, 550, 500)}, {{120, 400, 480, 400}}).empty());
  EXPECT_TRUE(run({}, {{120, 400, 480, 400}}).empty());
  // A form region carries no text for this test, so it neither blocks nor counts as a side.
  std::vector<od::SeparatorItem> region = {text_item(50, 420, 550, 500), {0, 0, 600, 800, 0, 0}};
  EXPECT_TRUE(run(region, {{120, 400, 480, 400}}).empty());
}

TEST(OrderSeparators, TooManyCandidatesGiveNone) {
  std::vector<od::FlipBox> many;
  for (int i = 0; i < 5001; ++i) many.push_back({100, 390.0f + float(i % 3), 400, 390.0f + float(i % 3)});
  std::vector<od::SeparatorItem> items = {text_item(50, 420, 550, 500), text_item(50, 300, 550, 380)};
  EXPECT_TRUE(run(items, many).empty());
  many.pop_back();
  EXPECT_FALSE(run(items, many).empty());
}

TEST(OrderSeparators, ItemsFromClusters) {
  std::vector<pl::LayoutCluster> clusters = {{"text", 1, 10, 20, 110, 40},        {"text", 1, 10, 50, 110, 60},
                                             {"picture", 1, 10, 70, 110, 90},     {"code", 1, 0, 0, 1, 1},
                                             {"key_value_region", 1, 0, 0, 5, 5}, {"table", 1, 0, 0, 2, 2}};
  std::vector<std::string> texts = {"words", " \n ", "caption inside", "x = 1", "Name: A", "a | b"};
  auto items = as::separator_items(clusters, texts, 100);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_FLOAT_EQ(items[0].y0, 60);  // H - bottom
  EXPECT_FLOAT_EQ(items[0].y1, 80);  // H - top
  EXPECT_EQ(items[0].has_text, 1);
  EXPECT_EQ(items[1].has_text, 0);  // blank text
  EXPECT_EQ(items[2].has_text, 0);
  EXPECT_EQ(items[2].is_block, 1);
  EXPECT_EQ(items[3].is_block, 1);
  EXPECT_EQ(items[4].has_text + items[4].is_block, 0);
  EXPECT_EQ(items[5].is_block, 1);
}

}  // namespace
