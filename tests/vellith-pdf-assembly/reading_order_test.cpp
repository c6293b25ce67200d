// The reading order of a page's items and the column continuation, on hand-made pages
// (612 x 792 points, boxes top-left).
#include <gtest/gtest.h>

#include "vellith-pdf/order/continuation.h"
#include "vellith-pdf/order/reading_order.h"

namespace od = vellith::pdf::order;

namespace {

constexpr float W = 612, H = 792;

struct Item {
  float l, t, r, b;
  uint64_t rank = od::kNoRank;
  bool header = false, footer = false, block = false;
};

std::vector<size_t> order(const std::vector<Item>& items, std::vector<od::OrderSeparator> seps = {}) {
  std::vector<od::OrderItem> in;
  for (const auto& i : items) in.push_back({{i.l, i.t, i.r, i.b}, i.rank, i.header, i.footer, i.block});
  return od::order_page_items(in, W, H, seps);
}

using V = std::vector<size_t>;

TEST(ReadingOrder, TwoColumnsLeftBeforeRight) {
  // Given right column first in the input, ranks down the left column and then the right.
  std::vector<Item> items = {
      {320, 100, 560, 200, 3}, {320, 210, 560, 300, 4}, {50, 100, 290, 200, 0},
      {50, 210, 290, 300, 1},  {50, 310, 290, 400, 2},
  };
  EXPECT_EQ(order(items), (V{2, 3, 4, 0, 1}));
  // The ranks are only a hint: without them the columns still come left first.
  for (auto& i : items) i.rank = od::kNoRank;
  EXPECT_EQ(order(items), (V{2, 3, 4, 0, 1}));
}

TEST(ReadingOrder, TitleOverTwoColumnsLeadsThenLeftThenRight) {
  std::vector<Item> items = {
      {320, 150, 560, 300, 3}, {50, 150, 290, 300, 1},  {50, 60, 560, 100, 0},
      {50, 310, 290, 400, 2},  {320, 310, 560, 400, 4},
  };
  EXPECT_EQ(order(items), (V{2, 1, 3, 0, 4}));
}

TEST(ReadingOrder, OneLineReadLeftToRightThenBelow) {
  std::vector<Item> items = {{50, 100, 200, 120, 0}, {220, 101, 400, 121, 1}, {50, 200, 400, 220, 2}};
  EXPECT_EQ(order(items), (V{0, 1, 2}));
}

TEST(ReadingOrder, LeftRightLinkNeedsOverlapNoRuleAndNothingInTheGap) {
  // Without a link the right item is a head of its own and the item below both comes before
  // it (left first by position).
  std::vector<Item> pair = {{50, 100, 200, 120, 0}, {300, 100, 450, 120, 1}, {50, 200, 450, 220, 2}};
  EXPECT_EQ(order(pair), (V{0, 1, 2}));
  // A vertical rule between them cuts the link.
  od::OrderSeparator rule{250, H - 130, 250, H - 90, false};
  auto cut = order(pair, {rule});
  EXPECT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0], 0u);
  // Vertical overlap of only 80% of the joint height: no link.
  std::vector<Item> low = {{50, 100, 200, 120, 0}, {300, 102, 450, 122, 1}};
  std::vector<Item> high = low;
  high[1].t = 101, high[1].b = 121;  // 90%
  EXPECT_EQ(order(high), (V{0, 1}));
  EXPECT_EQ(order(low).size(), 2u);
}

TEST(ReadingOrder, HeadersFirstFootersLastWhateverTheirPlace) {
  std::vector<Item> items = {
      {50, 760, 560, 780, 0, false, true},  // footer
      {50, 100, 560, 200, 1},               // body
      {50, 20, 560, 40, 2, true, false},    // header
      {50, 500, 560, 520, 3, true, true},   // flagged both: a header
  };
  // Each group is read on its own: the higher header first.
  EXPECT_EQ(order(items), (V{2, 3, 1, 0}));
}

TEST(ReadingOrder, StackedContinuationJustBelowWithTheSameLeftEdge) {
  // q's top lies 0.2% of the page height above p's bottom; both share the left edge.
  float overlap = 0.002f * H;
  std::vector<Item> items = {{50, 100, 290, 200, 0}, {50, 200 - overlap, 290, 300, 1}, {320, 100, 560, 300, 2}};
  EXPECT_EQ(order(items), (V{0, 1, 2}));
}

TEST(ReadingOrder, HorizontalRuleBetweenTitleAndBodyIsNeverInTheResult) {
  std::vector<Item> items = {{50, 60, 560, 100, 0}, {50, 150, 290, 300, 1}, {320, 150, 560, 300, 2}};
  od::OrderSeparator rule{40, H - 120, 570, H - 120, true};
  EXPECT_EQ(order(items, {rule}), (V{0, 1, 2}));
  // A body with separators and no items gives nothing for the body.
  EXPECT_TRUE(order({}, {rule}).empty());
}

TEST(ReadingOrder, EveryItemOnceWhateverTheBoxes) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Item> items = {
      {nan, 10, 20, 30, 0}, {10, nan, 20, 30, 1}, {50, 50, 60, 60, 2}, {50, 50, 60, 60, 3}, {0, 0, 612, 792}};
  auto o = order(items);
  std::sort(o.begin(), o.end());
  EXPECT_EQ(o, (V{0, 1, 2, 3, 4}));
}

TEST(ReadingOrder, SortByPositionLeftColumnsFirstHigherFirst) {
  std::vector<od::FlipBox> boxes = {{320, 500, 560, 600}, {50, 300, 290, 400}, {50, 500, 290, 600}};
  std::vector<size_t> v = {0, 1, 2};
  od::sort_by_position(v, boxes);
  EXPECT_EQ(v, (V{2, 1, 0}));
  // A spanning element between two columns connects the upper left to the lower right.
  std::vector<od::FlipBox> spans = {{50, 600, 290, 700}, {320, 300, 560, 400}, {50, 450, 560, 500}};
  EXPECT_TRUE(od::horizontally_connected(spans, 0, 1));
  EXPECT_FALSE(od::horizontally_connected(spans, 1, 0));
}

struct Piece {
  float l, r;
  std::string text;
  bool eligible = true, passover = false;
};

std::vector<std::vector<size_t>> chains(const std::vector<Piece>& p, bool compare_with_last = true) {
  std::vector<od::ItemBox> boxes;
  std::vector<std::string> texts;
  std::vector<bool> e, s;
  for (const auto& x : p) {
    boxes.push_back({x.l, 0, x.r, 10});
    texts.push_back(x.text);
    e.push_back(x.eligible);
    s.push_back(x.passover);
  }
  return od::find_continuation_chains(boxes, texts, e, s, compare_with_last);
}

TEST(ColumnContinuation, MidSentenceEndThenALetterInTheNextColumn) {
  using C = std::vector<std::vector<size_t>>;
  EXPECT_EQ(chains({{50, 290, "ends with the"}, {320, 560, "experiment goes on"}}), (C{{1}, {}}));
  for (const char* end : {"ends.", "ends A", "x"})
    EXPECT_EQ(chains({{50, 290, end}, {320, 560, "experiment"}}), (C{{}, {}})) << end;
  for (const char* end : {"ends-", "ends,", "ends\xC2\xAD"})
    EXPECT_EQ(chains({{50, 290, end}, {320, 560, "experiment"}}), (C{{1}, {}})) << end;
  for (const char* start : {"1 more", "\"quoted", "\xCE\xA9mega", "a"})
    EXPECT_EQ(chains({{50, 290, "the"}, {320, 560, start}}), (C{{}, {}})) << start;
  EXPECT_EQ(chains({{50, 290, "the"}, {320, 560, "\xC3\x89t\xC3\xA9"}}), (C{{1}, {}}));
  // Directly below (same column): no chain.
  EXPECT_EQ(chains({{50, 290, "the"}, {50, 290, "experiment"}}), (C{{}, {}}));
}

TEST(ColumnContinuation, FloatsArePassedOverHeadersAreNot) {
  using C = std::vector<std::vector<size_t>>;
  EXPECT_EQ(chains({{50, 290, "the"}, {60, 280, "Figure", false, true}, {320, 560, "experiment"}}), (C{{2}, {}, {}}));
  EXPECT_EQ(chains({{50, 290, "the"}, {60, 280, "2 Methods", false, false}, {320, 560, "experiment"}}),
            (C{{}, {}, {}}));
}

TEST(ColumnContinuation, ThreeColumnsAgainstTheLastOrTheFirstPiece) {
  using C = std::vector<std::vector<size_t>>;
  // The third piece lies right of the first but left of the second.
  std::vector<Piece> p = {{50, 150, "runs through the"}, {400, 500, "three columns of"}, {200, 300, "the page"}};
  EXPECT_EQ(chains(p, true), (C{{1}, {}, {}}));
  EXPECT_EQ(chains(p, false), (C{{1, 2}, {}, {}}));
}

}  // namespace
