// The layout clusters' checks before page OCR: the full-precision layout retry (asked only when 15
// or more real text cells exist and less than half are covered, kept only when it covers strictly
// more) and page assembly's clean-ups. The debug switch is read once per process, so this binary
// turns it on before anything reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vellith-pdf/ocr/page_ocr.h"

namespace {

using namespace vellith::pdf::ocr;
namespace pl = vellith::pdf::pipeline;
using vellith::pdf::TextCell;

const bool kDebugOn = (setenv("VELLITH_DEBUG", "1", 1), true);

// The lane's layout model, scripted: what the full-precision pass answers, and what it was asked.
struct ScriptedLayout final : pl::LayoutModel {
  std::expected<std::optional<std::vector<LayoutCluster>>, std::string> answer =
      std::optional<std::vector<LayoutCluster>>{};
  int calls = 0;
  pl::LayoutInput asked;
  std::expected<std::vector<std::vector<LayoutCluster>>, std::string> predict_batch(
      std::span<const pl::LayoutInput>) override {
    return std::unexpected(std::string("not used"));
  }
  std::expected<std::optional<std::vector<LayoutCluster>>, std::string> predict_full_precision(
      const pl::LayoutInput& page) override {
    ++calls;
    asked = page;
    return answer;
  }
};

// `n` word cells in a column down the left, 10 points high, 5 apart, plus one blank cell.
PipelinePage page_with_cells(size_t n) {
  PipelinePage page;
  page.width = 600, page.height = 800;
  page.page_image.width = page.page_image.height = 2;
  page.page_image.rgb.assign(12, 255);
  for (size_t i = 0; i < n; ++i) {
    const float top = 10.0f + 15.0f * float(i);
    page.word_cells.push_back(TextCell{"word" + std::to_string(i), 10, top, 60, top + 10});
  }
  page.word_cells.push_back(TextCell{"   ", 10, 700, 60, 710});
  page.text_cells = page.word_cells;
  return page;
}

// A "text" cluster over the first `k` cells of page_with_cells.
LayoutCluster over_first(size_t k, std::string label = "text") {
  return {std::move(label), 0.9f, 5, 5, 65, 10.0f + 15.0f * float(k) - 3.0f};
}

bool has_label(const std::vector<LayoutCluster>& clusters, std::string_view label) {
  for (const auto& c : clusters)
    if (c.label == label) return true;
  return false;
}

TEST(LayoutRetry, AskedOnlyForFifteenTextCellsMostlyUncoveredAndKeptOnlyWhenBetter) {
  ASSERT_TRUE(kDebugOn);
  using Clusters = std::vector<LayoutCluster>;
  struct Case {
    const char* name;
    size_t cells;
    Clusters first;
    std::optional<Clusters> retry;
    int calls;
    bool replaced;
    const char* message;  // the debug line, when the retry is taken
  } cases[] = {
      {"14 cells, nothing covered", 14, {}, Clusters{over_first(14, "list_item")}, 0, false, nullptr},
      {"15 cells, no full-precision model", 15, {}, std::nullopt, 1, false, nullptr},
      {"15 cells, the retry covers as little",
       15,
       {over_first(7)},
       Clusters{over_first(7, "list_item")},
       1,
       false,
       nullptr},
      {"15 cells, the retry covers all",
       15,
       {over_first(7)},
       Clusters{over_first(15, "list_item")},
       1,
       true,
       "vellith-pdf: page 3: int8 layout covered 47% of the text cells; the fp32 retry covers 100% — using it"},
      {"half covered is enough", 16, {over_first(8)}, Clusters{over_first(16, "list_item")}, 0, false, nullptr},
  };
  for (const auto& c : cases) {
    ScriptedLayout layout;
    layout.answer = c.retry;
    pl::OcrSwitches sw;
    sw.layout_model = &layout;
    OcrModels models;
    models.engine_ready = false;  // no engine: nothing here needs reading
    PipelinePage page = page_with_cells(c.cells);
    testing::internal::CaptureStderr();
    auto out = orchestrate_page_ocr(models, sw, 2, page, c.first);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error();
    EXPECT_EQ(layout.calls, c.calls) << c.name;
    EXPECT_EQ(has_label(out->clusters, "list_item"), c.replaced) << c.name;
    if (c.message)
      EXPECT_NE(err.find(std::string(c.message) + "\n"), std::string::npos) << c.name << ": " << err;
    else
      EXPECT_EQ(err.find("fp32 retry"), std::string::npos) << c.name << ": " << err;
  }
}

TEST(LayoutRetry, TheLayoutImageIsAskedWhenThereIsOneAndAnErrorFailsThePage) {
  ScriptedLayout layout;
  layout.answer = std::optional<std::vector<LayoutCluster>>{std::vector<LayoutCluster>{over_first(15, "list_item")}};
  pl::OcrSwitches sw;
  sw.layout_model = &layout;
  OcrModels models;
  models.engine_ready = false;
  PipelinePage page = page_with_cells(15);
  ASSERT_TRUE(orchestrate_page_ocr(models, sw, 0, page, {}).has_value());
  EXPECT_EQ(layout.asked.image, &page.page_image);
  EXPECT_TRUE(layout.asked.is_page_image);
  EXPECT_EQ(layout.asked.width, 600);
  EXPECT_EQ(layout.asked.height, 800);

  PipelinePage drawn = page_with_cells(15);
  drawn.layout_image = drawn.page_image;
  ASSERT_TRUE(orchestrate_page_ocr(models, sw, 0, drawn, {}).has_value());
  EXPECT_EQ(layout.asked.image, &*drawn.layout_image);
  EXPECT_FALSE(layout.asked.is_page_image);

  layout.answer = std::unexpected(std::string("layout: inference: refused"));
  PipelinePage failing = page_with_cells(15);
  auto out = orchestrate_page_ocr(models, sw, 4, failing, {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "page 5: layout: inference: refused");

  // Without the lane's layout model (a stage driven on its own) nothing is asked.
  PipelinePage alone = page_with_cells(15);
  ASSERT_TRUE(orchestrate_page_ocr(models, pl::OcrSwitches{}, 0, alone, {}).has_value());
}

// The clean-ups of page assembly run on the layout clusters before OCR: a picture reported twice
// keeps one cluster, and a wide footer right under a section header, with nothing else below in
// its columns, becomes text (the table and pictures stand in the other column).
TEST(PageOcrCleanups, DuplicatesNestedClustersAndWideFootersBeforeOcr) {
  PipelinePage page;
  page.width = 600, page.height = 800;
  page.page_image.width = page.page_image.height = 2;
  page.page_image.rgb.assign(12, 255);
  page.word_cells = {TextCell{"Introduction", 55, 102, 200, 113}, TextCell{"First", 55, 122, 120, 133},
                     TextCell{"paragraph", 125, 122, 390, 133}, TextCell{"cell", 430, 310, 470, 320}};
  page.text_cells = page.word_cells;
  const std::vector<LayoutCluster> clusters = {
      {"section_header", 0.9f, 50, 100, 300, 115}, {"page_footer", 0.9f, 50, 120, 400, 135},
      {"table", 0.9f, 420, 300, 590, 500},         {"text", 0.9f, 425, 305, 560, 330},
      {"picture", 0.9f, 420, 550, 590, 750},       {"picture", 0.85f, 422, 552, 590, 750}};
  OcrModels models;
  models.engine_ready = false;
  auto out = orchestrate_page_ocr(models, pl::OcrSwitches{}, 0, page, clusters);
  ASSERT_TRUE(out.has_value()) << out.error();
  size_t pictures = 0;
  bool footer_as_text = false;
  for (const auto& c : out->clusters) {
    pictures += c.label == "picture";
    if (c.label == "page_footer") ADD_FAILURE() << "the footer kept its label";
    if (c.label == "text" && c.top >= 119 && c.bottom <= 136) footer_as_text = true;
  }
  EXPECT_EQ(pictures, 1u);
  EXPECT_TRUE(footer_as_text);
}

TEST(PageOcrCleanups, ClustersMostlyInsideATableGo) {
  struct Case {
    LayoutCluster c;
    bool kept;
  } cases[] = {
      {{"text", 0.9f, 10, 10, 50, 50}, false},        // wholly inside
      {{"text", 0.9f, 10, 10, 110, 50}, true},        // 80 of 100 wide inside: 0.8 is not more
      {{"list_item", 0.9f, 10, 10, 100, 50}, false},  // 80 of 90 wide inside
      {{"picture", 0.9f, 10, 10, 50, 50}, true},      // pictures, forms, regions and tables stay
      {{"form", 0.9f, 10, 10, 50, 50}, true},           {{"key_value_region", 0.9f, 10, 10, 50, 50}, true},
      {{"document_index", 0.9f, 10, 10, 50, 50}, true},
  };
  for (const auto& c : cases) {
    std::vector<LayoutCluster> clusters = {{"table", 0.9f, 0, 4, 90, 100}, c.c};
    drop_clusters_inside_tables(clusters);
    EXPECT_EQ(clusters.size(), c.kept ? 2u : 1u) << c.c.label << " " << c.c.left << "," << c.c.top;
  }
  // Without a table nothing goes.
  std::vector<LayoutCluster> alone = {{"text", 0.9f, 10, 10, 50, 50}, {"text", 0.9f, 10, 10, 50, 50}};
  drop_clusters_inside_tables(alone);
  EXPECT_EQ(alone.size(), 2u);
}

}  // namespace
