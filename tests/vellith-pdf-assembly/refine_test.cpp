// Layout clusters set against the page's text: containers cut into paragraphs, clusters fitted to
// their cells, loose text folded into the model cluster it lies in.
#include <gtest/gtest.h>

#include <vector>

#include "vellith-pdf/assembly/refine.h"

namespace as = vellith::pdf::assembly;
using vellith::pdf::TextCell;
using vellith::pdf::pipeline::LayoutCluster;

namespace {

LayoutCluster cl(std::string label, float conf, float l, float t, float r, float b) {
  return {std::move(label), conf, l, t, r, b};
}
// One line of 10 pt text from x 50 to `right`.
TextCell text_line(const char* text, float top, float right = 300) { return {text, 50, top, right, top + 10}; }

std::vector<std::string> labels(const std::vector<LayoutCluster>& c) {
  std::vector<std::string> out;
  for (const auto& x : c) out.push_back(x.label);
  return out;
}

TEST(RefineClusters, BlankPagesKeepTheirClusters) {
  std::vector<LayoutCluster> c = {cl("caption", 0.9f, 1, 2, 3, 4), cl("text", 0.8f, 0, 0, 100, 100)};
  auto before = c;
  as::refine_clusters_with_cells(c, std::vector<TextCell>{{"  ", 0, 0, 10, 10}});
  ASSERT_EQ(c.size(), 2u);
  EXPECT_FLOAT_EQ(c[0].right, 3);
  as::refine_clusters_with_cells(c, {});
  EXPECT_EQ(c.size(), 2u);
}

TEST(RefineClusters, AContainerAroundTwoParagraphsIsCutIntoThem) {
  // The first paragraph ends short with a full stop and a gap: two clusters, the first made new
  // with the container's confidence, the predicted one fitted to the second paragraph.
  std::vector<TextCell> cells = {text_line("The first paragraph runs", 100), text_line("over a few lines", 112),
                                 text_line("and ends here.", 124, 200), text_line("second paragraph words", 150),
                                 text_line("more of the second", 162)};
  std::vector<LayoutCluster> c = {cl("text", 0.9f, 50, 148, 300, 174), cl("text", 0.8f, 50, 98, 300, 174)};
  as::refine_clusters_with_cells(c, cells);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_FLOAT_EQ(c[0].top, 150);
  EXPECT_FLOAT_EQ(c[0].confidence, 0.9f);
  EXPECT_FLOAT_EQ(c[1].top, 100);
  EXPECT_FLOAT_EQ(c[1].bottom, 134);
  EXPECT_FLOAT_EQ(c[1].confidence, 0.8f);

  // A full last line without a closing stop and a small gap: the paragraphs are one, the predicted
  // cluster grows over both.
  cells = {text_line("The first paragraph runs", 100), text_line("over a few lines", 112),
           text_line("and goes on to the", 124), text_line("second part of it", 136), text_line("and ends.", 148)};
  c = {cl("text", 0.9f, 50, 134, 300, 160), cl("text", 0.8f, 50, 98, 300, 160)};
  as::refine_clusters_with_cells(c, cells);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FLOAT_EQ(c[0].top, 100);
  EXPECT_FLOAT_EQ(c[0].bottom, 158);
  EXPECT_FLOAT_EQ(c[0].confidence, 0.9f);

  // The same with a colon at the end of the full line: never continued.
  cells[2].text = "and goes on to the:";
  c = {cl("text", 0.9f, 50, 134, 300, 160), cl("text", 0.8f, 50, 98, 300, 160)};
  as::refine_clusters_with_cells(c, cells);
  EXPECT_EQ(c.size(), 2u);
}

TEST(RefineClusters, AHeaderInsideStaysAndColumnsAreLeftAlone) {
  std::vector<TextCell> cells = {text_line("Text above the heading", 100), text_line("that runs on and on", 112),
                                 text_line("2 Methods", 124, 150), text_line("text below the heading", 136),
                                 text_line("and more of it", 148)};
  std::vector<LayoutCluster> c = {cl("section_header", 0.9f, 50, 122, 150, 134), cl("text", 0.8f, 50, 98, 300, 160)};
  as::refine_clusters_with_cells(c, cells);
  EXPECT_EQ(labels(c), (std::vector<std::string>{"section_header", "text", "text"}));
  ASSERT_EQ(c.size(), 3u);
  EXPECT_FLOAT_EQ(c[1].bottom, 122);
  EXPECT_FLOAT_EQ(c[2].top, 136);

  // A contained box beside the container's lines (a second column): the container stays.
  std::vector<TextCell> cols = {{"left column line one", 50, 100, 250, 110},
                                {"left column line two", 50, 112, 250, 122},
                                {"left column line three", 50, 124, 250, 134},
                                {"right column line", 300, 112, 500, 122}};
  c = {cl("text", 0.9f, 300, 110, 500, 124), cl("text", 0.8f, 50, 98, 500, 136)};
  as::refine_clusters_with_cells(c, cols);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_FLOAT_EQ(c[1].confidence, 0.8f);
  EXPECT_FLOAT_EQ(c[1].right, 250);  // fitted to its own cells, still one cluster

  // A narrow one-line cluster flush left under a full-width line is the paragraph's last line; moved
  // to the right half it leaves the container alone.
  for (auto [left, merged] : {std::pair{50.0f, true}, std::pair{200.0f, false}}) {
    std::vector<TextCell> p = {text_line("a full line of the paragraph", 100),
                               text_line("another full line runs", 112),
                               {"end", left, 124, left + 40, 134}};
    c = {cl("text", 0.9f, left, 122, left + 40, 136), cl("text", 0.8f, 50, 98, 300, 136)};
    as::refine_clusters_with_cells(c, p);
    ASSERT_EQ(c.size(), merged ? 1u : 2u) << left;
    if (merged) {
      EXPECT_FLOAT_EQ(c[0].top, 100);
    }
  }
}

TEST(RefineClusters, FittingDropsEmptyClustersWithItsExceptions) {
  std::vector<TextCell> cells = {{"word", 20, 20, 60, 30}, {"in table", 120, 20, 160, 30}};
  std::vector<LayoutCluster> c = {cl("text", 0.9f, 10, 10, 100, 100),       cl("caption", 0.9f, 300, 300, 400, 310),
                                  cl("page_header", 0.9f, 0, 500, 10, 510), cl("formula", 0.9f, 300, 400, 400, 420),
                                  cl("table", 0.9f, 110, 10, 200, 100),     cl("picture", 0.9f, 500, 10, 600, 100)};
  as::refine_clusters_with_cells(c, cells);
  EXPECT_EQ(labels(c), (std::vector<std::string>{"text", "formula", "table", "picture"}));
  EXPECT_FLOAT_EQ(c[0].left, 20);
  EXPECT_FLOAT_EQ(c[0].bottom, 30);
  EXPECT_FLOAT_EQ(c[2].left, 110);  // tables keep their boxes
}

TEST(RefineClusters, LooseTextFoldsIntoTheModelClusterAroundIt) {
  std::vector<TextCell> cells = {
      {"host line one", 10, 10, 90, 20}, {"host line two", 10, 50, 90, 60}, {"loose", 20, 30, 80, 40}};
  // (A "text" host would first be cut into paragraphs; a list item is no container.)
  std::vector<LayoutCluster> c = {cl("list_item", 0.7f, 0, 0, 100, 100), cl("text", 0.0f, 20, 30, 80, 40)};
  as::refine_clusters_with_cells(c, cells);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].label, "list_item");
  EXPECT_FLOAT_EQ(c[0].confidence, 0.7f);
  EXPECT_FLOAT_EQ(c[0].bottom, 60);

  // Three quarters inside the host's fitted box: it stays.
  cells[2] = {"loose", 20, 45, 80, 65};
  c = {cl("list_item", 0.7f, 0, 0, 100, 100), cl("text", 0.0f, 20, 45, 80, 65)};
  as::refine_clusters_with_cells(c, cells);
  EXPECT_EQ(c.size(), 2u);

  // A cluster of confidence 0 never takes another in, nor does a picture.
  cells[2] = {"loose", 20, 30, 80, 40};
  for (const char* host : {"text", "picture"}) {
    c = {cl("text", 0.0f, 20, 30, 80, 40), cl(host, std::string(host) == "text" ? 0.0f : 0.9f, 0, 0, 100, 100)};
    as::refine_clusters_with_cells(c, cells);
    EXPECT_EQ(c.size(), 2u) << host;
  }
}

}  // namespace
