// The layout clean-ups before recognition: duplicate pictures and texts thinned to one, and wide
// page footers under a section header given back to the body.
#include <gtest/gtest.h>

#include <vector>

#include "vellith-pdf/assembly/cluster_cleanup.h"

namespace as = vellith::pdf::assembly;
using vellith::pdf::pipeline::LayoutCluster;

namespace {

LayoutCluster cl(std::string label, float conf, float l, float t, float r, float b) {
  return {std::move(label), conf, l, t, r, b};
}

TEST(DuplicateClusters, PicturesKeepOneBySizeAndConfidence) {
  // Nested pictures: the larger stays unless the smaller is more than 0.3 more confident.
  std::vector<LayoutCluster> c = {cl("picture", 0.6f, 10, 10, 90, 90), cl("picture", 0.8f, 0, 0, 100, 100)};
  as::dedupe_picture_clusters(c);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FLOAT_EQ(c[0].right, 100);
  // Small 0.9 listed first inside one three times its area at 0.5: the small one stays; at 0.7 the
  // large one does.
  for (auto [conf, small_stays] : {std::pair{0.9f, true}, std::pair{0.7f, false}}) {
    std::vector<LayoutCluster> p = {cl("picture", conf, 0, 0, 100, 100), cl("picture", 0.5f, 0, 0, 300, 100),
                                    cl("text", 0.9f, 0, 0, 300, 100)};
    as::dedupe_picture_clusters(p);
    ASSERT_EQ(p.size(), 2u) << conf;
    EXPECT_FLOAT_EQ(p[0].right, small_stays ? 100 : 300) << conf;
    EXPECT_EQ(p[1].label, "text");  // other labels take no part
  }
  std::vector<LayoutCluster> one = {cl("picture", 0.5f, 0, 0, 10, 10)};
  as::dedupe_picture_clusters(one);
  EXPECT_EQ(one.size(), 1u);
}

TEST(DuplicateClusters, TextsGroupThroughAChainAndTakeTheUnion) {
  // A and C barely touch, but each overlaps B by more than 80% of the smaller: one group.
  std::vector<LayoutCluster> c = {cl("text", 0.9f, 0, 0, 100, 20), cl("text", 0.8f, 10, 0, 110, 20),
                                  cl("text", 0.7f, 20, 0, 120, 20), cl("table", 0.9f, 0, 0, 120, 20)};
  as::dedupe_text_clusters(c);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_FLOAT_EQ(c[0].left, 0);
  EXPECT_FLOAT_EQ(c[0].right, 120);
  EXPECT_EQ(c[1].label, "table");
  // A list item beside a text of nearly its size stays, however sure the text is.
  std::vector<LayoutCluster> li = {cl("list_item", 0.5f, 0, 0, 100, 20), cl("text", 0.95f, 1, 0, 101, 20)};
  as::dedupe_text_clusters(li);
  ASSERT_EQ(li.size(), 1u);
  EXPECT_EQ(li[0].label, "list_item");
  EXPECT_FLOAT_EQ(li[0].right, 101);
  // A code block holding a smaller, surer text is not beaten by it.
  std::vector<LayoutCluster> code = {cl("code", 0.5f, 0, 0, 100, 100), cl("text", 0.95f, 0, 0, 95, 95)};
  as::dedupe_text_clusters(code);
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0].label, "code");
}

TEST(WideFooters, UnderASectionHeaderTheyAreText) {
  // Header bottom 100; the footer 20 high starts 40 (2 heights) below it: text; at 60 (3): footer.
  for (auto [top, text] : {std::pair{140.0f, true}, std::pair{160.0f, false}}) {
    std::vector<LayoutCluster> c = {cl("section_header", 0.9f, 50, 80, 300, 100),
                                    cl("page_footer", 0.9f, 50, top, 400, top + 20),
                                    cl("page_header", 0.9f, 50, 700, 400, 720)};
    as::relabel_wide_page_footers(c, 600);
    EXPECT_EQ(c[1].label, text ? "text" : "page_footer") << top;
  }
  // Too narrow; another cluster below in those columns; a header beside it instead of above.
  std::vector<LayoutCluster> narrow = {cl("section_header", 0.9f, 50, 80, 300, 100),
                                       cl("page_footer", 0.9f, 50, 140, 280, 160)};
  as::relabel_wide_page_footers(narrow, 600);
  EXPECT_EQ(narrow[1].label, "page_footer");
  std::vector<LayoutCluster> blocked = {cl("section_header", 0.9f, 50, 80, 300, 100),
                                        cl("page_footer", 0.9f, 50, 140, 400, 160),
                                        cl("text", 0.9f, 350, 500, 500, 520)};
  as::relabel_wide_page_footers(blocked, 600);
  EXPECT_EQ(blocked[1].label, "page_footer");
  std::vector<LayoutCluster> beside = {cl("section_header", 0.9f, 50, 140, 300, 155),
                                       cl("page_footer", 0.9f, 50, 140, 400, 160)};
  as::relabel_wide_page_footers(beside, 600);
  EXPECT_EQ(beside[1].label, "page_footer");
}

}  // namespace
