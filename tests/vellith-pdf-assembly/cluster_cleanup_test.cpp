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

namespace {

using vellith::pdf::TextCell;

// `n` lines of text 10 pt tall, 14 pt apart, starting at `top`, from x 20 to `right`.
std::vector<TextCell> text_rows(int n, float top, float right = 180, float gap_after = -1, int gap_row = -1) {
  std::vector<TextCell> out;
  float y = top;
  for (int k = 0; k < n; ++k) {
    out.push_back({"words on a line", 20, y, right, y + 10});
    y += 14;
    if (k == gap_row) y += gap_after;
  }
  return out;
}

TEST(TextPictures, AFramedBlockOfTextBecomesTextClusters) {
  // Five regular lines filling the picture: one text cluster at the end, with the picture's
  // confidence; the model's text cluster inside the picture goes, the one outside stays.
  std::vector<LayoutCluster> c = {cl("picture", 0.7f, 10, 10, 200, 90), cl("text", 0.9f, 20, 10, 180, 40),
                                  cl("text", 0.9f, 10, 300, 200, 340)};
  as::text_pictures_to_clusters(c, text_rows(5, 12));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_FLOAT_EQ(c[0].top, 300);
  EXPECT_EQ(c[1].label, "text");
  EXPECT_FLOAT_EQ(c[1].confidence, 0.7f);
  EXPECT_FLOAT_EQ(c[1].top, 12);
  EXPECT_FLOAT_EQ(c[1].bottom, 12 + 4 * 14 + 10);

  // A wide gap in the middle: two clusters, the top block first.
  std::vector<LayoutCluster> g = {cl("picture", 0.7f, 10, 10, 200, 160)};
  as::text_pictures_to_clusters(g, text_rows(6, 12, 180, 40, 2));
  ASSERT_EQ(g.size(), 2u);
  EXPECT_LT(g[0].top, g[1].top);
  EXPECT_FLOAT_EQ(g[0].bottom, 12 + 2 * 14 + 10);
}

TEST(TextPictures, PicturesThatAreNotTextStay) {
  struct Case {
    const char* what;
    std::vector<LayoutCluster> clusters;
    std::vector<TextCell> cells;
  } cases[] = {
      {"two lines", {cl("picture", 0.7f, 10, 10, 200, 40)}, text_rows(2, 12)},
      {"short labels", {cl("picture", 0.7f, 10, 10, 200, 90)}, text_rows(5, 12, 60)},
      {"caption 25 below",
       {cl("picture", 0.7f, 10, 10, 200, 90), cl("caption", 0.9f, 10, 115, 200, 125)},
       text_rows(5, 12)},
      {"caption 20 above",
       {cl("caption", 0.9f, 10, 0, 200, 5), cl("picture", 0.7f, 10, 25, 200, 105)},
       text_rows(5, 27)},
      {"sparse text", {cl("picture", 0.7f, 10, 10, 400, 400)}, text_rows(4, 12)},
  };
  for (auto& c : cases) {
    auto before = c.clusters;
    as::text_pictures_to_clusters(c.clusters, c.cells);
    ASSERT_EQ(c.clusters.size(), before.size()) << c.what;
    for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(c.clusters[k].label, before[k].label) << c.what;
  }
  // Rows of very different heights (a chart's labels).
  std::vector<TextCell> mixed = {{"tick label values", 20, 12, 180, 16},
                                 {"axis title text", 20, 30, 180, 60},
                                 {"another tick label", 20, 64, 180, 76},
                                 {"legend entry text", 20, 80, 180, 100}};
  std::vector<LayoutCluster> chart = {cl("picture", 0.7f, 10, 10, 200, 130)};
  as::text_pictures_to_clusters(chart, mixed);
  ASSERT_EQ(chart.size(), 1u);
  EXPECT_EQ(chart[0].label, "picture");
  // A caption 26 below does not protect; blank cells are ignored.
  std::vector<LayoutCluster> far = {cl("picture", 0.7f, 10, 10, 200, 90), cl("caption", 0.9f, 10, 116, 200, 126)};
  auto cells = text_rows(5, 12);
  cells.push_back({"   ", 20, 14, 180, 90});
  as::text_pictures_to_clusters(far, cells);
  ASSERT_EQ(far.size(), 2u);
  EXPECT_EQ(far[0].label, "caption");
  EXPECT_EQ(far[1].label, "text");
}

TEST(TextPictures, ANewTextInsideATableIsDropped) {
  std::vector<LayoutCluster> c = {cl("table", 0.9f, 0, 0, 300, 300), cl("picture", 0.7f, 10, 10, 200, 90)};
  as::text_pictures_to_clusters(c, text_rows(5, 12));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].label, "table");
}

}  // namespace

namespace {

std::vector<std::string> label_list(const std::vector<LayoutCluster>& c) {
  std::vector<std::string> out;
  for (const auto& x : c) out.push_back(x.label);
  return out;
}

TEST(LayoutCleanUp, FormGroupsKeepTheirKeeper) {
  const LayoutCluster large = cl("form", 0.9f, 0, 0, 10, 10);          // area 100
  const LayoutCluster small60 = cl("form", 0.9f, 4.9f, 0, 10.9f, 10);  // area 60, 85% inside
  const LayoutCluster small40 = cl("form", 0.8f, 6.6f, 0, 10.6f, 10);  // area 40, 85% inside
  for (bool large_first : {true, false}) {
    auto in = large_first ? std::vector{large, small60} : std::vector{small60, large};
    auto out = as::clean_layout_clusters(in);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].left, 0) << large_first;  // equal confidence: the larger
  }
  LayoutCluster weak = large;
  weak.confidence = 0.5f;
  LayoutCluster sure60 = small60;
  sure60.confidence = 0.8f;
  auto out = as::clean_layout_clusters({weak, sure60});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].left, 4.9f);  // the larger is outvoted
  // More than twice the size: nobody is outvoted and the first keeps its place.
  for (bool large_first : {true, false}) {
    auto o = as::clean_layout_clusters(large_first ? std::vector{weak, small40} : std::vector{small40, weak});
    ASSERT_EQ(o.size(), 1u);
    EXPECT_FLOAT_EQ(o[0].left, large_first ? 0 : 6.6f) << large_first;
  }
}

TEST(LayoutCleanUp, CrossLabelDuplicatesAndSuppression) {
  // A table and an index over the same region: the table goes unless 0.1 more confident, and the
  // table family's suppression then keeps the more confident one.
  auto t = as::clean_layout_clusters({cl("table", 0.85f, 0, 0, 100, 100), cl("document_index", 0.8f, 0, 0, 100, 90)});
  EXPECT_EQ(label_list(t), std::vector<std::string>{"document_index"});
  t = as::clean_layout_clusters({cl("table", 0.95f, 0, 0, 100, 100), cl("document_index", 0.8f, 0, 0, 100, 90)});
  EXPECT_EQ(label_list(t), std::vector<std::string>{"table"});
  // A picture over a table of nearly the same box goes unless 0.1 more confident; one that only
  // holds a small table stays.
  t = as::clean_layout_clusters({cl("picture", 0.85f, 0, 0, 100, 100), cl("table", 0.8f, 0, 0, 100, 85)});
  EXPECT_EQ(label_list(t), std::vector<std::string>{"table"});
  t = as::clean_layout_clusters({cl("picture", 0.95f, 0, 0, 100, 100), cl("table", 0.8f, 0, 0, 100, 85)});
  EXPECT_EQ(label_list(t), (std::vector<std::string>{"picture", "table"}));
  t = as::clean_layout_clusters({cl("picture", 0.5f, 0, 0, 100, 100), cl("table", 0.8f, 10, 10, 40, 40)});
  EXPECT_EQ(label_list(t), (std::vector<std::string>{"picture", "table"}));
  // A text 75% inside a more confident list item goes; at 65% (union overlap under a half) it stays.
  t = as::clean_layout_clusters({cl("list_item", 0.9f, 0, 0, 100, 20), cl("text", 0.6f, 25, 0, 125, 20)});
  EXPECT_EQ(label_list(t), std::vector<std::string>{"list_item"});
  t = as::clean_layout_clusters({cl("list_item", 0.9f, 0, 0, 100, 20), cl("text", 0.6f, 35, 0, 135, 20)});
  EXPECT_EQ(label_list(t), (std::vector<std::string>{"list_item", "text"}));
}

TEST(LayoutCleanUp, NestedCodeAndFamilyOrder) {
  // The small code block is 80% inside the larger one; the larger is the less confident, so the
  // rest family's suppression alone would keep both.
  auto t = as::clean_layout_clusters({cl("code", 0.9f, 0, 0, 50, 20), cl("code", 0.5f, 10, 0, 200, 100)});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FLOAT_EQ(t[0].right, 200);
  t = as::clean_layout_clusters({cl("code", 0.9f, 0, 0, 50, 20), cl("code", 0.5f, 0, 30, 50, 50)});
  EXPECT_EQ(t.size(), 2u);
  // Survivors come as the rest (by confidence), pictures, tables, forms.
  t = as::clean_layout_clusters({cl("form", 0.9f, 0, 500, 100, 600), cl("picture", 0.9f, 0, 0, 100, 100),
                                 cl("table", 0.9f, 0, 200, 100, 300), cl("text", 0.5f, 0, 400, 100, 420),
                                 cl("title", 0.7f, 0, 440, 100, 460)});
  EXPECT_EQ(label_list(t), (std::vector<std::string>{"title", "text", "picture", "table", "form"}));
  EXPECT_TRUE(as::clean_layout_clusters({}).empty());
  EXPECT_EQ(as::clean_layout_clusters({cl("text", 0.5f, 0, 0, 1, 1)}).size(), 1u);
}

}  // namespace
