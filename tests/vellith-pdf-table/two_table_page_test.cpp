// A page with two tables, typeset by pdflatex at test time: its real text layer and rendered
// image go through the layout model and the table stage; the models are small ones written at
// test time whose layout queries and decoder script stand in for trained weights.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "tests/support/latex_page.h"
#include "tests/support/model_fixture.h"
#include "vellith-pdf/layout/model.h"
#include "vellith-pdf/render/resample.h"
#include "vellith-pdf/table/page_tables.h"

namespace vellith::pdf::table {
namespace {

namespace fs = std::filesystem;

const bool g_env = vellith::test::prepare_model_environment();

constexpr const char* kLatex = R"(\documentclass{article}
\pagestyle{empty}
\begin{document}
Results of the first experiment.

\begin{tabular}{|l|r|}
\hline
Name & Score \\
\hline
Alpha & 12 \\
Beta & 34 \\
\hline
\end{tabular}

\vspace{2cm}
Second table.

\begin{tabular}{|l|l|l|}
\hline
City & Country & Year \\
\hline
Lima & Peru & 1535 \\
\hline
\end{tabular}
\end{document}
)";

using Grid = std::vector<std::vector<std::string>>;

const TextCell* word(const std::vector<TextCell>& words, const std::string& text) {
  for (const auto& w : words)
    if (w.text == text) return &w;
  return nullptr;
}

// The table region around the grid's words (4 points of margin), in page units.
TableBox region_of(const std::vector<TextCell>& words, const Grid& grid) {
  TableBox b{1e9f, 1e9f, -1e9f, -1e9f};
  for (const auto& row : grid)
    for (const auto& text : row) {
      const TextCell* w = word(words, text);
      if (!w) continue;
      b = {std::min(b[0], w->left), std::min(b[1], w->top), std::max(b[2], w->right), std::max(b[3], w->bottom)};
    }
  return {b[0] - 4, b[1] - 4, b[2] + 4, b[3] + 4};
}

// The decoder script of one table: fcel cells row by row, and at each step whose hidden state the
// decoder keeps, the box of the next cell (its word's box as a fraction of the table region).
std::string script_row(const std::vector<TextCell>& words, const Grid& grid, const TableBox& box) {
  std::vector<uint64_t> tags;
  std::vector<std::array<float, 4>> cell_boxes;
  for (const auto& row : grid) {
    for (const auto& text : row) {
      tags.push_back(otsl::kFcel);
      const TextCell* w = word(words, text);
      float bw = box[2] - box[0], bh = box[3] - box[1];
      cell_boxes.push_back({((w->left + w->right) / 2 - box[0]) / bw, ((w->top + w->bottom) / 2 - box[1]) / bh,
                            (w->right - w->left + 6) / bw, (w->bottom - w->top + 4) / bh});
    }
    tags.push_back(otsl::kNl);
  }
  TableDecodeState s;
  std::vector<size_t> kept;  // the steps whose hidden vectors are retained
  for (size_t i = 0; i < tags.size(); ++i) {
    size_t before = s.cell_count;
    push_table_tag(s, tags[i], std::vector<float>(kHiddenWidth));
    if (s.cell_count > before) kept.push_back(i);
  }
  std::vector<std::array<float, 4>> step_boxes(tags.size(), {0, 0, 0, 0});
  for (size_t k = 0; k < kept.size() && k < cell_boxes.size(); ++k) step_boxes[kept[k]] = cell_boxes[k];
  std::string out = "{\"tags\": [";
  for (size_t i = 0; i < tags.size(); ++i) out += (i ? "," : "") + std::to_string(tags[i]);
  out += "], \"boxes\": [";
  for (size_t i = 0; i < step_boxes.size(); ++i)
    out += fmt::format("{}[{},{},{},{}]", i ? "," : "", step_boxes[i][0], step_boxes[i][1], step_boxes[i][2],
                       step_boxes[i][3]);
  return out + "]}";
}

std::string fraction_box(const TableBox& b, float w, float h) {
  return fmt::format("[{},{},{},{}]", (b[0] + b[2]) / 2 / w, (b[1] + b[3]) / 2 / h, (b[2] - b[0]) / w,
                     (b[3] - b[1]) / h);
}

TEST(TwoTablePage, TypesetTablesComeBackMatched) {
  ASSERT_TRUE(g_env);
  const fs::path root = vellith::test::model_test_root();
  vellith::test::TypesetPage page;
  if (std::string e = vellith::test::typeset_page(root / "latex", kLatex, 2.0, page); !e.empty()) GTEST_SKIP() << e;
  const Grid first = {{"Name", "Score"}, {"Alpha", "12"}, {"Beta", "34"}};
  const Grid second = {{"City", "Country", "Year"}, {"Lima", "Peru", "1535"}};
  for (const Grid* g : {&first, &second})
    for (const auto& row : *g)
      for (const auto& t : row) ASSERT_NE(word(page.words, t), nullptr) << t;
  const TableBox box1 = region_of(page.words, first), box2 = region_of(page.words, second);

  const std::string script = "{\"rows\": [" + script_row(page.words, first, box1) + "," +
                             script_row(page.words, second, box2) + "], \"table_boxes\": [" +
                             fraction_box(box1, page.width, page.height) + "," +
                             fraction_box(box2, page.width, page.height) + "]}";
  if (std::string e = vellith::test::write_models(root / "models", script); !e.empty()) GTEST_SKIP() << e;
  ASSERT_TRUE(onnx::runtime_environment());

  // Layout: the two table regions come back as clusters in page units.
  setenv("VELLITH_LAYOUT_ONNX", (root / "models" / "layout.onnx").c_str(), 1);
  auto layout = layout::load_layout_model(1);
  ASSERT_TRUE(layout) << layout.error();
  pipeline::LayoutInput in{&page.image, true, page.width, page.height};
  auto clusters = (*layout)->predict_batch(std::span<const pipeline::LayoutInput>(&in, 1));
  ASSERT_TRUE(clusters) << clusters.error();
  std::vector<TableBox> tables;
  for (const auto& c : clusters->front())
    if (c.label == "table") tables.push_back({c.left, c.top, c.right, c.bottom});
  ASSERT_EQ(tables.size(), 2u);
  if (tables[0][1] > tables[1][1]) std::swap(tables[0], tables[1]);
  EXPECT_NEAR(tables[0][0], box1[0], 0.05);
  EXPECT_NEAR(tables[1][3], box2[3], 0.05);

  // The table stage on the page image brought to 1024 rows, with the dump on.
  const fs::path dump = root / "dump";
  fs::create_directories(dump);
  setenv("VELLITH_TF_MATCH_DUMP", dump.c_str(), 1);
  setenv("VELLITH_TABLEFORMER_ENCODER", (root / "models" / "tableformer" / "encoder.onnx").c_str(), 1);
  setenv("VELLITH_TABLEFORMER_DECODER", (root / "models" / "tableformer" / "decoder_k3.onnx").c_str(), 1);
  setenv("VELLITH_TABLEFORMER_BBOX", (root / "models" / "tableformer" / "bbox.onnx").c_str(), 1);
  auto models = build_tableformer_decoder(1);
  ASSERT_TRUE(models && models->batched);
  const uint32_t w = page.image.width * 1024 / page.image.height;
  auto small = render::resize_inter_area(page.image, w, 1024);
  auto matched = predict_page_tables(*models, page.image.height, 2.0f, small, tables, page.words);
  unsetenv("VELLITH_TF_MATCH_DUMP");
  ASSERT_EQ(matched.size(), 2u);
  ASSERT_TRUE(matched[0] && matched[1]);
  EXPECT_EQ(matched[0]->grid, first);
  EXPECT_EQ(matched[1]->grid, second);
  std::ifstream lines(dump / "tf_match_dump.jsonl");
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(line.rfind("{\"table_cells\":[{\"bbox\":[", 0), 0u);
  }
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace vellith::pdf::table
