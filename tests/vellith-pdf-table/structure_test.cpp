/*
 * Checks how a sequence of table tags becomes cells, with no model involved. Some tests call the
 * pure steps directly: tags to grid positions, tag validation and the merging of spanned boxes.
 * The others push tags with hidden vectors into a TableDecodeState, then hand that state to
 * predict_table_cell_boxes with a lambda as the box head. The state has to be filled first, since
 * it decides whether the head runs and on how many rows.
 */
#include "vellith-pdf/table/structure.h"

#include <gtest/gtest.h>

namespace vellith::pdf::table {
namespace {

using namespace otsl;

struct CellPos {
  uint64_t row, column, colspan, rowspan, tag;
  bool operator==(const CellPos&) const = default;
};

std::vector<CellPos> positions(const TableStructure& s) {
  std::vector<CellPos> out;
  for (const auto& c : s) out.push_back({c.row, c.column, c.colspan, c.rowspan, c.tag});
  return out;
}

// A 9 ends a row and yields no cell. In the second case the 6 at (0,1) raises the first cell's
// colspan to 2 and the 7 at (1,0) raises its rowspan to 2. The 4 at (1,1) still gets a cell of its
// own, although it lies inside that 2 x 2 span.
TEST(TableStructure, CellsOnTheGrid) {
  struct Case {
    std::vector<uint64_t> tags;
    std::vector<CellPos> cells;
  } cases[] = {
      {{5, 5, 9, 5, 5, 9}, {{0, 0, 1, 1, 5}, {0, 1, 1, 1, 5}, {1, 0, 1, 1, 5}, {1, 1, 1, 1, 5}}},
      {{5, 6, 9, 7, 4, 9}, {{0, 0, 2, 2, 5}, {1, 1, 1, 1, 4}}},
      {{10, 10, 9, 11, 5, 9, 12, 6, 9},
       {{0, 0, 1, 1, 10}, {0, 1, 1, 1, 10}, {1, 0, 1, 1, 11}, {1, 1, 1, 1, 5}, {2, 0, 2, 1, 12}}},
      // xcel continues left and above: it makes a cell of its own and extends both neighbours.
      {{5, 5, 9, 5, 8, 9}, {{0, 0, 1, 1, 5}, {0, 1, 1, 2, 5}, {1, 0, 2, 1, 5}, {1, 1, 1, 1, 8}}},
  };
  for (const auto& c : cases) EXPECT_EQ(positions(build_table_cells(c.tags, {}, {})), c.cells);
}

TEST(TableStructure, BoxesAndClassesFollowTheCellIndex) {
  std::vector<CellBox> boxes = {{0.1f, 0.2f, 0.3f, 0.4f}};
  // Two cells but only one box and one class: the second cell falls back to a zero box and class 2
  // instead of failing.
  auto cells = build_table_cells(std::vector<uint64_t>{5, 5, 9}, boxes, {1});
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].box, boxes[0]);
  EXPECT_EQ(cells[0].cell_class, 1u);
  EXPECT_EQ(cells[1].box, (CellBox{0, 0, 0, 0}));
  EXPECT_EQ(cells[1].cell_class, 2u);
}

TEST(TableStructure, TagChecks) {
  std::vector<uint64_t> no_break(10, kFcel);
  // With a limit of 1024, 1022 tags already count as having hit it unless the last one is a row
  // break; 1021 do not. The break put at index 5 keeps the missing-break reason from answering
  // first.
  std::vector<uint64_t> at_limit(1022, kFcel), at_limit_nl(1022, kFcel), short_list(1021, kFcel);
  at_limit_nl.back() = kNl;
  at_limit[5] = kNl;
  short_list[5] = kNl;
  EXPECT_EQ(validate_table_tags({}, 1024), std::nullopt);
  EXPECT_EQ(validate_table_tags(no_break, 1024), "the predicted structure has no row break");
  EXPECT_EQ(validate_table_tags(at_limit, 1024), "the predicted structure hit the 1024-step decode limit");
  EXPECT_EQ(validate_table_tags(at_limit_nl, 1024), std::nullopt);
  EXPECT_EQ(validate_table_tags(short_list, 1024), std::nullopt);

  TableDecodeState s;
  // These tags contain a row break, so the rejection comes from row_tags alone.
  s.recorded_tags = {5, 9};
  s.row_tags = 256;
  EXPECT_EQ(structure_reject_reason(s), "no row break in 256 tags");
}

TEST(TableStructure, SpanBoxesMerge) {
  // Box 0 spans to box 2; box 2 is not emitted on its own.
  std::vector<CellBox> boxes = {{0.2f, 0.5f, 0.2f, 0.2f}, {0.5f, 0.5f, 0.1f, 0.1f}, {0.8f, 0.55f, 0.2f, 0.3f}};
  auto m = merge_span_boxes(boxes, {0, 1, 2}, {{0, 2}});
  ASSERT_EQ(m.boxes.size(), 2u);
  // left 0.1, right 0.9; top min(0.4, 0.4) = 0.4, bottom 0.7 - 0.4 measured from box 0's top.
  EXPECT_NEAR(m.boxes[0][0], 0.5f, 1e-6);
  EXPECT_NEAR(m.boxes[0][2], 0.8f, 1e-6);
  EXPECT_NEAR(m.boxes[0][1], 0.55f, 1e-6);
  EXPECT_NEAR(m.boxes[0][3], 0.3f, 1e-6);
  // The merged box keeps the class of the box that opens the span; class 2 disappears together
  // with box 2.
  EXPECT_EQ(m.classes, (std::vector<uint64_t>{0, 1}));

  // An open span (-1) merges with the last box, which is still emitted on its own.
  auto open = merge_span_boxes(boxes, {}, {{0, -1}});
  ASSERT_EQ(open.boxes.size(), 3u);
  EXPECT_EQ(open.boxes[2], boxes[2]);
  // No classes were passed, so each emitted box gets class 2.
  EXPECT_EQ(open.classes, (std::vector<uint64_t>{2, 2, 2}));
}

TEST(TableStructure, BoxHeadRunsInChunksOf256) {
  TableDecodeState s;
  std::vector<float> h(kHiddenWidth);
  push_table_tag(s, kFcel, h);  // the first cell keeps nothing
  for (int i = 0; i < 300; ++i) {
    push_table_tag(s, kFcel, h);
    if (i % 10 == 9) push_table_tag(s, kNl, h);
  }
  push_table_tag(s, kNl, h);
  const uint64_t kept = s.cell_count;
  // More than 256 retained vectors are needed, or the head would run once and the split would go
  // untested.
  ASSERT_GT(kept, 256u);
  std::vector<size_t> runs;
  BoxHeadRun head = [&](std::span<const float> tag_h, size_t rows) -> std::expected<BoxHeadOutput, std::string> {
    EXPECT_EQ(tag_h.size(), rows * kHiddenWidth);
    runs.push_back(rows);
    BoxHeadOutput out;
    for (size_t r = 0; r < rows; ++r) {
      out.boxes.insert(out.boxes.end(), {0.5f, 0.5f, 0.1f, 0.1f});
      out.classes.insert(out.classes.end(), {0.2f, 0.7f, 0.7f});
    }
    return out;
  };
  auto structure = predict_table_cell_boxes(s, head);
  ASSERT_TRUE(structure);
  EXPECT_EQ(runs, (std::vector<size_t>{256, static_cast<size_t>(kept - 256)}));
  ASSERT_FALSE(structure->empty());
  EXPECT_EQ(structure->front().cell_class, 2u);  // (0.2, 0.7, 0.7): the later index wins
}

// A rejected structure is a success holding no cells, whereas a failing head gives an error.
TEST(TableStructure, RejectedStructureIsEmptyAndSaysSo) {
  TableDecodeState s;
  std::vector<float> h(kHiddenWidth);
  for (int i = 0; i < 4; ++i) push_table_tag(s, kFcel, h);
  testing::internal::CaptureStderr();
  auto structure = predict_table_cell_boxes(s, [](auto, size_t) -> std::expected<BoxHeadOutput, std::string> {
    ADD_FAILURE() << "the head must not run";
    return BoxHeadOutput{};
  });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(structure);
  EXPECT_TRUE(structure->empty());
  EXPECT_EQ(err,
            "vellith-pdf: tableformer: discarding a predicted structure of 4 tags because the predicted structure has "
            "no row break; geometric table fallback\n");
}

TEST(TableStructure, HeadErrorIsReturned) {
  TableDecodeState s;
  std::vector<float> h(kHiddenWidth);
  // Two closed rows pass the tag checks, so the head is reached and its message comes back
  // unchanged.
  for (uint64_t t : {5, 5, 9, 5, 5, 9}) push_table_tag(s, t, h);
  auto r = predict_table_cell_boxes(s, [](auto, size_t) -> std::expected<BoxHeadOutput, std::string> {
    return std::unexpected("tableformer: bbox: x");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tableformer: bbox: x");
}

}  // namespace
}  // namespace vellith::pdf::table
