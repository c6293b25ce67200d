// The rules that choose what a page reads, and the join of picture text.
#include <gtest/gtest.h>

#include "vellith-pdf/ocr/page_ocr.h"

namespace {

using namespace vellith::pdf::ocr;
using vellith::pdf::TextCell;

// Coordinates go in the order left, top, right, bottom, with top smaller than bottom, as the cases
// below write them; swapping two would still compile, since all four are floats.
TextCell cell(std::string t, float l, float tp, float r, float b) { return {std::move(t), l, tp, r, b}; }

// Coverage is the share of non-blank cells that lie under a cluster by more than a fifth of their
// own area. Cell "a" has 2 x 10 = 20 of its 100 units under the first cluster, which is 0.2 and
// misses; "b" lies wholly inside and counts, so 1 of 2 gives 0.5.
TEST(RegionRules, CoverageCountsOnlyRealCellsAndNeedsMoreThanAFifth) {
  // The second cluster spans every cell, so the result would be 1 if it counted; a confidence of
  // 0.3 is too low to cover anything.
  const std::vector<LayoutCluster> clusters = {{"text", 0.9f, 0, 0, 2, 10}, {"text", 0.3f, 0, 0, 100, 100}};
  // The first cell is covered exactly 0.2 (not more), the blank cell does not count.
  const std::vector<TextCell> cells = {cell("a", 0, 0, 10, 10), cell("  ", 0, 0, 10, 10), cell("b", 0, 0, 1, 10)};
  EXPECT_FLOAT_EQ(text_cell_coverage(cells, clusters), 0.5f);
  // With no cells there is nothing left uncovered, so the answer is full coverage and not a
  // division by zero.
  EXPECT_FLOAT_EQ(text_cell_coverage({}, clusters), 1.0f);
}

// Of the four clusters, the first is returned because its cell starts at x = 10, where the region
// ends, and a shared edge has no area. The header is returned under the label "text", the picture
// is left out by its label, and the last one is left out because "y" lies inside it.
TEST(RegionRules, TextLessRegionsNeedPositiveOverlapAndRelabelHeaders) {
  const std::vector<LayoutCluster> clusters = {{"text", 1, 0, 0, 10, 10},
                                               {"page_header", 1, 20, 0, 30, 10},
                                               {"picture", 1, 40, 0, 50, 10},
                                               {"text", 1, 60, 0, 70, 10}};
  const std::vector<TextCell> cells = {cell("x", 10, 0, 15, 10), cell("y", 62, 2, 65, 5)};  // the first only touches
  auto r = text_less_regions(clusters, cells);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].left, 0);
  EXPECT_EQ(r[1].label, "text");
  EXPECT_EQ(r[1].left, 20);
}

// A picture qualifies by its share of the page area. Here 50 x 10 = 500 of 10000 is 5% and passes,
// while 10 x 10 = 100 is 1% and does not.
TEST(RegionRules, PicturesLargeEnoughWithoutTextOrCaption) {
  const float A = 100 * 100;
  std::vector<LayoutCluster> clusters = {{"picture", 0.8f, 0, 0, 50, 10}, {"picture", 0.8f, 0, 20, 10, 30}};
  EXPECT_EQ(picture_ocr_regions(clusters, {}, A, true).size(), 1u);  // 5% is read, 1% is not
  clusters.push_back({"caption", 0.9f, 0, 35, 50, 40});              // 25 below the first picture
  EXPECT_EQ(picture_ocr_regions(clusters, {}, A, true).size(), 0u);
  // The last argument turns the caption rule on: with true, a caption close to the picture rules
  // it out; with false, the same captioned picture is read.
  EXPECT_EQ(picture_ocr_regions(clusters, {}, A, false).size(), 1u);
  // The areas are 0.95 and 0.9 of the page. The list is changed in place, and a picture has to
  // exceed 0.9 to be dropped.
  std::vector<LayoutCluster> big = {{"picture", 0.8f, 0, 0, 100, 95}, {"picture", 0.8f, 0, 0, 90, 100}};
  drop_full_page_pictures(big, A);
  ASSERT_EQ(big.size(), 1u);  // exactly 0.9 stays
}

TEST(RegionRules, DetectorPadsAndMissedLines) {
  // Heights of 10, 100 and 2 get pads of 5, 24 and 4 page units, which fits half the height held
  // between 4 and 24. Padding comes before scaling: the first box grows to 5..25 and then doubles
  // to 10..50.
  const LayoutCluster regions[] = {{"text", 1, 10, 10, 20, 20}, {"text", 1, 0, 0, 10, 100}, {"text", 1, 0, 0, 10, 2}};
  auto b = detector_crop_boxes(regions, 2.0f);
  EXPECT_EQ(b[0], (PixelBox{10, 10, 50, 50}));  // pad 5 x 2
  EXPECT_EQ(b[1].y1, 248u);                     // pad 24 x 2
  EXPECT_EQ(b[2].y1, 12u);                      // pad 4 x 2
  // Sets the upright box and the score and leaves the corner points as constructed; the box is in
  // image pixels, not page units.
  auto line = [](float x0, float y0, float x1, float y1) {
    TextLineBox l;
    l.x0 = x0, l.y0 = y0, l.x1 = x1, l.y1 = y1, l.score = 0.8f;
    return l;
  };
  const std::vector<LayoutCluster> clusters = {{"text", 1, 0, 0, 60, 20}, {"picture", 1, 0, 50, 100, 100}};
  // Inside a text cluster; inside a picture (missed); a duplicate of the missed one.
  const std::vector<TextLineBox> lines = {line(0, 0, 100, 20), line(0, 120, 100, 140), line(0, 122, 100, 142)};
  // Pixel boxes are divided by the scale before they meet the clusters. The first line becomes
  // 0..50 by 0..10 and falls in the text cluster; the second becomes y 60..70 inside the picture;
  // the third, y 61..71, shares 9 of its 10 units of height with the second and is not reported
  // again.
  auto missed = missed_detector_lines(lines, 2.0f, clusters, {});
  ASSERT_EQ(missed.size(), 1u);
  // The result is in page units, 120 / 2 = 60, and takes the detector's score as its confidence.
  EXPECT_EQ(missed[0].top, 60);
  EXPECT_EQ(missed[0].confidence, 0.8f);
}

// Here a shared edge is enough: line "a" ends at x = 10, where the cell begins, and goes. That is
// the opposite of text_less_regions, where touching does not count. The cell's text is empty and
// still drops the line, so the box decides and not the content.
TEST(RegionRules, OcrLinesTouchingTheTextLayerGo) {
  std::vector<OcrLine> lines = {{"a", 0, 0, 10, 10, 1}, {"b", 20, 0, 30, 10, 1}};
  drop_lines_on_text_layer(lines, std::vector<TextCell>{cell("", 10, 0, 15, 10)});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "b");
}

// "Hello" and "world" have different tops, 10 and 12, but the same vertical centre, 20, so they
// share a row and are ordered by their left edges. "Next" has its centre at 50 and starts a new
// row. The blank cell adds neither a row nor a space.
TEST(PictureText, RowsByCentreThenLeftToRight) {
  const std::vector<TextCell> cells = {cell("Next", 50, 40, 90, 60), cell("world", 120, 12, 160, 28),
                                       cell("Hello", 50, 10, 100, 30), cell("   ", 0, 0, 5, 5)};
  EXPECT_EQ(join_picture_ocr_text(cells), "Hello world\nNext");
}

// A picture goes when its confidence is low, it is not large, it holds no word, and at least two
// text clusters on the page hold words. Clusters without words do not count towards the two, which
// is why the same layout keeps its pictures with one cell and loses them with two.
TEST(RegionRules, UnsureTextlessPicturesGoOnlyBesideTwoTextClusters) {
  const float W = 100, H = 100;
  // Two pictures of confidence 0.4, 10% of the page each, nothing inside.
  const std::vector<LayoutCluster> base = {{"picture", 0.4f, 0, 0, 10, 100},
                                           {"picture", 0.4f, 20, 0, 30, 100},
                                           {"text", 0.9f, 40, 0, 60, 10},
                                           {"text", 0.9f, 40, 20, 60, 30}};
  const std::vector<TextCell> one = {cell("alpha", 41, 1, 59, 9)};
  // Pruning edits its argument, so each run starts from a copy of the base list.
  auto c = base;
  prune_textless_pictures(c, one, W, H);
  EXPECT_EQ(c.size(), 4u);  // one text-bearing cluster: nothing goes
  const std::vector<TextCell> two = {cell("alpha", 41, 1, 59, 9), cell("beta", 41, 21, 59, 29)};
  c = base;
  prune_textless_pictures(c, two, W, H);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].label, "text");
  // A sure picture, a large one, or one holding a word stays.
  struct Case {
    // Each case changes one property of a picture that would otherwise go: confidence 0.5 instead
    // of 0.4, 25% of the page instead of 10%, or the word "in" inside it.
    LayoutCluster pic;
    std::vector<TextCell> extra;
  } stays[] = {{{"picture", 0.5f, 0, 0, 10, 100}, {}},
               {{"picture", 0.4f, 0, 0, 25, 100}, {}},
               {{"picture", 0.4f, 0, 0, 10, 100}, {cell("in", 1, 1, 5, 5)}}};
  for (const auto& k : stays) {
    std::vector<LayoutCluster> v = {k.pic, base[2], base[3]};
    auto cells = two;
    cells.insert(cells.end(), k.extra.begin(), k.extra.end());
    prune_textless_pictures(v, cells, W, H);
    EXPECT_EQ(v.size(), 3u) << k.pic.confidence << " " << k.pic.right;
  }
  // The text comes from the cells inside the cluster's box; "beta" starts at y = 21, below this
  // cluster's bottom of 10.
  EXPECT_EQ(cluster_text(base[2], two), "alpha");
}

TEST(RegionRules, TablesWithoutAModelBecomeTextAndTablesInPicturesAreRead) {
  std::vector<LayoutCluster> c = {{"table", 0.9f, 0, 0, 50, 50}, {"text", 0.9f, 60, 0, 90, 10}};
  const std::vector<TextCell> cells = {cell("cell", 5, 5, 20, 10), cell("para", 61, 1, 89, 9)};
  dissolve_tables_without_model(c, cells);
  // The count is still 2, but the list has changed: the table is gone, the paragraph cluster has
  // moved up to index 0, and a new text cluster around "cell" stands at the end.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].label, "text");
  EXPECT_EQ(c[1].label, "text");
  EXPECT_FLOAT_EQ(c[1].left, 5);  // the table's word has a text cluster of its own
  // With its table kept, a table's words are its own: the last pass gives them no text clusters,
  // while a word inside a picture or a form still gets one.
  std::vector<LayoutCluster> kept = {{"table", 0.9f, 0, 0, 50, 50},
                                     {"document_index", 0.9f, 0, 60, 50, 90},
                                     {"picture", 0.9f, 100, 0, 150, 50},
                                     {"form", 0.9f, 100, 60, 150, 90}};
  // Words in the table and the document index belong to those clusters. "axis" and "Name" each get
  // a new text cluster, appended behind the four existing ones in the order of the cells, hence
  // indexes 4 and 5.
  add_clusters_for_uncovered_cells(
      kept, std::vector<TextCell>{cell("Menai", 5, 5, 20, 10), cell("i", 5, 65, 9, 70), cell("axis", 105, 5, 120, 10),
                                  cell("Name", 105, 65, 120, 70)});
  ASSERT_EQ(kept.size(), 6u);
  EXPECT_FLOAT_EQ(kept[4].left, 105);
  EXPECT_FLOAT_EQ(kept[4].top, 5);
  EXPECT_FLOAT_EQ(kept[5].top, 65);
  // A table more than half inside a picture and holding no word is read; one with a word is not.
  const std::vector<LayoutCluster> p = {{"picture", 0.9f, 0, 0, 100, 100},
                                        {"table", 0.9f, 10, 10, 60, 60},
                                        {"document_index", 0.9f, 10, 70, 60, 90},
                                        {"table", 0.9f, 90, 90, 200, 200}};
  const std::vector<TextCell> word = {cell("word", 12, 72, 30, 80)};
  // The first table lies fully inside the picture and is empty, so it is returned. The document
  // index holds "word". The last table shares 10 x 10 = 100 of its 12100 units with the picture,
  // far below half.
  auto t = tables_in_pictures(p, word);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FLOAT_EQ(t[0].top, 10);
}

TEST(PictureText, EachPictureTakesItsOwnPiecesAndKeepsTextItHas) {
  const std::vector<TextCell> pieces = {cell("Hello", 50, 10, 100, 30), cell("Next", 50, 40, 90, 60),
                                        cell("world", 120, 12, 160, 28), cell("other", 0, 0, 10, 10)};
  // Runs parallel to the pieces: entry i gives the number of the picture that piece i belongs to.
  // Three pieces go to picture 0 and "other" goes to picture 1.
  const std::vector<std::optional<size_t>> to = {0, 0, 0, 1};
  size_t counter = 0;
  vellith::HeapOptional<vellith::PictureText> first, second, third;
  second = vellith::PictureText{std::string("kept"), "alt_text"};
  // The counter is the picture's number, so the calls must follow the order used for the
  // assignments. It moves on even for a picture that keeps its text; otherwise the third picture
  // would take "other", which is meant for the second.
  attach_picture_ocr_text(pieces, to, counter, "ppocr", first);
  attach_picture_ocr_text(pieces, to, counter, "ppocr", second);
  attach_picture_ocr_text(pieces, to, counter, "ppocr", third);
  EXPECT_EQ(counter, 3u);
  ASSERT_TRUE(first && first->text);
  EXPECT_EQ(*first->text, "Hello world\nNext");
  EXPECT_EQ(first->source, "ppocr");
  EXPECT_EQ(*second->text, "kept");
  EXPECT_FALSE(third);  // nothing assigned to the third picture
}

TEST(PictureText, AssembledPictureItemsTakeTheRecordsInsideThem) {
  namespace node = vellith::node;
  // Wraps a picture in a node that carries its box; the records are matched to pictures through
  // that box.
  auto placed = [](node::Picture pic, float l, float t, float r, float b) {
    node::Placed p;
    p.inner = vellith::DocNode(std::move(pic));
    p.l = l, p.t = t, p.r = r, p.b = b;
    return vellith::DocNode(std::move(p));
  };
  node::Picture kept;
  kept.text_slot = vellith::PictureText{std::string("kept"), "ppocr"};
  node::Group g;
  g.children.push_back(placed(kept, 400, 100, 500, 200));
  std::vector<vellith::DocNode> nodes = {placed({}, 100, 100, 300, 300), vellith::DocNode(node::Paragraph{"text"}),
                                         vellith::DocNode(std::move(g)), placed({}, 100, 400, 200, 500)};
  // The first picture encloses "Hello" and "world", which share the vertical centre 160 and join
  // with a space. "inside" lies in the picture that already has text, and "far" lies in no
  // picture, so neither shows up in a result.
  const std::vector<vellith::pdf::pipeline::OcrTextRecord> pieces = {{"Hello", 150, 150, 200, 170, 0.9f},
                                                                     {"inside", 420, 120, 480, 140, 0.9f},
                                                                     {"world", 250, 152, 290, 168, 0.9f},
                                                                     {"far", 1000, 1000, 1010, 1010, 0.9f}};
  attach_picture_texts(pieces, nodes, 612, 792, "tesseract");
  const auto* first = nodes[0].get<node::Placed>()->inner.get()->get<node::Picture>();
  ASSERT_TRUE(first->text_slot && first->text_slot->text);
  EXPECT_EQ(*first->text_slot->text, "Hello world");
  EXPECT_EQ(first->text_slot->source, "tesseract");
  const auto* second = nodes[2].get<node::Group>()->children[0].get<node::Placed>()->inner.get()->get<node::Picture>();
  EXPECT_EQ(*second->text_slot->text, "kept");
  EXPECT_FALSE(nodes[3].get<node::Placed>()->inner.get()->get<node::Picture>()->text_slot);
}

TEST(OcrScale, RescaleOnlyWhenTheScaleDiffersAndReuseTheSlot) {
  PageImage img;
  img.width = 100, img.height = 50;
  img.rgb.assign(100 * 50 * 3, 200);
  std::optional<PageImage> slot;
  // A difference of 0.0005 counts as the same scale. The input image itself comes back with its
  // own scale, 2.0, not the requested one, and the slot stays empty.
  auto [same, f0] = rescale_for_ocr(slot, img, 2.0f, 2.0005f);
  EXPECT_EQ(same, &img);
  EXPECT_FLOAT_EQ(f0, 2.0f);
  EXPECT_EQ(rescale_for_ocr(slot, img, 2.0f, std::nullopt).first, &img);
  // The factor is 3 / 2, so 100 x 50 becomes 150 x 75. The returned pointer points into the slot,
  // which therefore has to outlive its use.
  auto [big, f1] = rescale_for_ocr(slot, img, 2.0f, 3.0f);
  ASSERT_TRUE(slot);
  EXPECT_EQ(big, &*slot);
  EXPECT_EQ(big->width, 150u);
  EXPECT_EQ(big->height, 75u);
  EXPECT_FLOAT_EQ(f1, 3.0f);
  // A filled slot is returned without looking at the requested scale: 4.0 would need a width of
  // 200. A slot must therefore serve one image at one scale.
  EXPECT_EQ(rescale_for_ocr(slot, img, 2.0f, 4.0f).first->width, 150u);  // a filled slot is reused
}

// Each pair is a character count and a score; the candidates stand for 90, 180 and 270 degrees in
// that order. The result is 0 unless a candidate has enough characters and clearly beats the
// upright reading. In the third case 27 / 25.5 is about 1.06, short of 1.2.
TEST(Orientation, TheVoteNeedsClearlyBetterReading) {
  using S = std::pair<size_t, float>;
  auto vote = [](S up, S a, S b, S c) {
    const std::array<S, 3> cand = {a, b, c};
    return orientation_vote(up, cand);
  };
  EXPECT_EQ(vote({10, 3}, {0, 0}, {40, 36}, {0, 0}), 180);
  EXPECT_EQ(vote({0, 0}, {7, 6.93f}, {0, 0}, {0, 0}), 0);     // fewer than 8 characters
  EXPECT_EQ(vote({30, 25.5f}, {30, 27}, {0, 0}, {0, 0}), 0);  // not 1.2 times better
  EXPECT_EQ(vote({0, 0}, {0, 0}, {0, 0}, {10, 6}), 270);
  EXPECT_EQ(vote({0, 0}, {10, 6}, {10, 6}, {0, 0}), 90);  // a tie keeps the earlier
}

TEST(Orientation, TurnsAreCounterClockwise) {
  PageImage img;
  img.width = 3, img.height = 2;
  img.rgb.assign(18, 0);
  img.rgb[0] = 7;  // top-left
  auto t = turn_image(img, 90);
  EXPECT_EQ(t.width, 2u);
  EXPECT_EQ(t.height, 3u);
  // Row 2, column 0 in an image now 2 pixels wide is pixel 4, or byte 12. A clockwise turn would
  // have put the marked pixel at the top right.
  EXPECT_EQ(t.rgb[(2 * 2 + 0) * 3], 7);  // top-left goes to bottom-left
  EXPECT_EQ(turn_image(turn_image(img, 90), 270).rgb, img.rgb);
}

}  // namespace
