// Text cells no cluster covers become "text" clusters, one per run of cells on a line, with
// superscript marks kept beside the word they follow.
#include <gtest/gtest.h>

#include <vector>

#include "vellith-pdf/assembly/uncovered.h"

namespace as = vellith::pdf::assembly;
using vellith::pdf::TextCell;
using vellith::pdf::pipeline::LayoutCluster;

namespace {

TextCell cell(std::string text, float l, float t, float r, float b) { return {std::move(text), l, t, r, b}; }

TEST(UncoveredCells, CoverageByTextClustersOnly) {
  TextCell c = cell("word", 0, 0, 10, 10);
  // 30% inside a text cluster covers it; the same inside a table or a picture does not.
  for (auto [label, covered] : {std::pair{"text", true}, std::pair{"table", false}, std::pair{"picture", false},
                                std::pair{"key_value_region", false}}) {
    std::vector<LayoutCluster> cl = {{label, 0.9f, 7, 0, 50, 10}};
    EXPECT_EQ(as::is_uncovered_cell(c, cl), !covered) << label;
  }
  // 20% exactly is not enough; blank cells are never uncovered.
  std::vector<LayoutCluster> edge = {{"text", 0.9f, 8, 0, 50, 10}};
  EXPECT_TRUE(as::is_uncovered_cell(c, edge));
  EXPECT_FALSE(as::is_uncovered_cell(cell("  ", 0, 0, 10, 10), {}));
}

TEST(UncoveredCells, MarkShapesAndPlaces) {
  const TextCell word = cell("word", 100, 100, 130, 112);
  struct Case {
    const char* text;
    bool mark;
  } shapes[] = {{"1", true},    {"(12)", true},         {"[3]", true},
                {"1,2", true},  {"\xE2\x80\xA0", true},  // dagger
                {"12a", false}, {",,", false},          {"12345678901234567", false}};
  for (const auto& s : shapes) EXPECT_EQ(as::is_attached_mark(cell(s.text, 131, 98, 135, 106), word), s.mark) << s.text;
  // Too tall, too far right, or not overlapping the word's line: no mark.
  EXPECT_FALSE(as::is_attached_mark(cell("1", 131, 100, 135, 111), word));
  EXPECT_FALSE(as::is_attached_mark(cell("1", 144, 98, 148, 106), word));
  EXPECT_FALSE(as::is_attached_mark(cell("1", 131, 86, 135, 94), word));
}

TEST(UncoveredCells, LinesBecomeClustersWithTheirMarks) {
  std::vector<LayoutCluster> clusters;
  std::vector<TextCell> cells = {cell("First", 100, 101, 130, 113), cell("line", 133, 101, 150, 113),
                                 // A superscript drawn a little higher than the word it follows: sorted before it,
                                 // held, then placed behind it, so it joins the line.
                                 cell("1", 151, 99, 155, 106), cell("goes", 158, 101, 180, 113),
                                 cell("far", 400, 101, 420, 113),  // a gap wider than the line height: its own cluster
                                 cell("Second", 100, 121, 140, 133), cell(" ", 0, 0, 5, 5)};
  as::add_uncovered_cell_clusters(clusters, cells);
  ASSERT_EQ(clusters.size(), 3u);
  EXPECT_EQ(clusters[0].label, "text");
  EXPECT_EQ(clusters[0].confidence, 0.0f);
  EXPECT_FLOAT_EQ(clusters[0].left, 100);
  EXPECT_FLOAT_EQ(clusters[0].top, 99);
  EXPECT_FLOAT_EQ(clusters[0].right, 180);
  EXPECT_FLOAT_EQ(clusters[1].left, 400);
  EXPECT_FLOAT_EQ(clusters[2].top, 121);
  // Cells already covered add nothing; the clusters present stay first and unchanged.
  std::vector<LayoutCluster> have = {{"text", 0.9f, 90, 95, 200, 115}};
  std::vector<TextCell> inside = {cell("covered", 100, 101, 130, 113)};
  as::add_uncovered_cell_clusters(have, inside);
  ASSERT_EQ(have.size(), 1u);
  EXPECT_FLOAT_EQ(have[0].confidence, 0.9f);
  // Interleaved columns: only the last new cluster grows, so the second word of the left line,
  // sorted after the right column's word, starts a cluster of its own.
  std::vector<LayoutCluster> none;
  as::add_uncovered_cell_clusters(
      none, std::vector<TextCell>{cell("a1", 100, 100, 110, 112), cell("b1", 300, 100.2f, 310, 112.2f),
                                  cell("a2", 113, 100.4f, 125, 112.4f)});
  EXPECT_EQ(none.size(), 3u);
}

}  // namespace
