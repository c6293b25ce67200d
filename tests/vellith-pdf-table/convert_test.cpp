// The converter program end to end on a page typeset at test time, with VELLITH_MODELS_DIR on a
// model folder of small models written at test time (the trained ones are not bundled).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "tests/support/latex_page.h"
#include "tests/support/model_fixture.h"

namespace {

namespace fs = std::filesystem;

const bool g_env = vellith::test::prepare_model_environment();

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

constexpr const char* kLatex = R"(\documentclass{article}
\pagestyle{empty}
\begin{document}
Results.

\begin{tabular}{|l|r|}
\hline
Name & Score \\
\hline
Alpha & 12 \\
\hline
\end{tabular}
\newpage 2 \newpage 3 \newpage 4 \newpage 5 \newpage 6 \newpage 7 \newpage 8 \newpage 9 \newpage 10
\newpage 11 \newpage 12
\end{document}
)";

struct ProgramRun {
  int code = -1;
  std::string out, err;
};

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_env);
    root_ = vellith::test::model_test_root();
    vellith::test::TypesetPage page;
    if (std::string e = vellith::test::typeset_page(root_ / "latex", kLatex, 1.0, page); !e.empty()) GTEST_SKIP() << e;
    pdf_ = root_ / "latex" / "page.pdf";
    // The layout model's table region: around the table's words on the first page.
    float l = 1e9f, t = 1e9f, r = 0, b = 0;
    for (const auto& w : page.words)
      if (w.text == "Name" || w.text == "Score" || w.text == "Alpha" || w.text == "12")
        l = std::min(l, w.left), t = std::min(t, w.top), r = std::max(r, w.right), b = std::max(b, w.bottom);
    ASSERT_LT(l, r);
    const std::string box = "[" + std::to_string((l + r) / 2 / page.width) + "," +
                            std::to_string((t + b) / 2 / page.height) + "," + std::to_string((r - l + 8) / page.width) +
                            "," + std::to_string((b - t + 8) / page.height) + "]";
    if (std::string e = vellith::test::write_models(
            root_ / "gen", R"({"rows": [{"tags": [5, 5, 9, 5, 5, 9]}], "table_boxes": [)" + box + "]}");
        !e.empty())
      GTEST_SKIP() << e;
    // The model folder in the pack's own file names.
    pack_ = root_ / "pack";
    fs::create_directories(pack_ / "tableformer");
    auto copy = [&](const std::string& from, const std::string& to) {
      fs::copy_file(root_ / "gen" / from, pack_ / to, fs::copy_options::overwrite_existing);
    };
    copy("layout.onnx", "layout_vantle.onnx");
    copy("tableformer/encoder.onnx", "tableformer/encoder.onnx");
    copy("tableformer/decoder_k3.onnx", "tableformer/decoder_kv_layers.onnx");
    copy("tableformer/bbox.onnx", "tableformer/bbox.onnx");
    copy("tableformer/bbox.onnx.data", "tableformer/bbox.onnx.data");
  }
  ProgramRun convert(std::vector<std::pair<std::string, std::string>> env) {
    base::ProcessOptions opts;
    opts.argv = {ZELTO_BINARY_DIR "/tools/vellith_probe/vellith_probe", "convert", pdf_.string(), "--json",
                 (root_ / "out.json").string()};
    env.emplace_back("ORT_DYLIB_PATH", ZELTO_DEPS_DIR "/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1");
    env.emplace_back("VELLITH_GRAPH_CACHE_DIR", (root_ / "graphs").string());
    opts.env_set = env;
    opts.env_unset = {"VELLITH_LAYOUT_ONNX",
                      "VELLITH_TABLEFORMER_ENCODER",
                      "VELLITH_TABLEFORMER_DECODER",
                      "VELLITH_TABLEFORMER_BBOX",
                      "VELLITH_FP32",
                      "VELLITH_DEBUG"};
    auto r = base::run_process(opts);
    ProgramRun out;
    if (!r) return out;
    out.code = r->status.success() ? 0 : 1;
    out.out = r->out;
    out.err = r->err;
    return out;
  }
  fs::path root_, pdf_, pack_;
};

TEST_F(ConvertTest, ModelLinesAndAMatchedTable) {
  auto r = convert({{"VELLITH_MODELS_DIR", pack_.string()}, {"VELLITH_TIMING", "1"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("vellith-pdf: layout model: " + (pack_ / "layout_vantle.onnx").string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("vellith-pdf: tableformer decoder: " +
                       (pack_ / "tableformer" / "decoder_kv_layers.onnx").string() + "\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("vellith-pdf: tableformer decoder batches a page's tables per step\n"), std::string::npos);
  EXPECT_NE(r.err.find("layout.predict"), std::string::npos);  // the timing table
  auto doc = base::json::parse(read_file(root_ / "out.json"));
  ASSERT_TRUE(doc);
  const auto* tables = doc->find("tables");
  ASSERT_TRUE(tables && tables->is_array());
  EXPECT_GE(tables->as_array().size(), 1u);
}

TEST_F(ConvertTest, RefusedLayoutBatchWarnsOncePerProcess) {
  fs::copy_file(root_ / "gen" / "layout_fixed.onnx", pack_ / "layout_vantle.onnx",
                fs::copy_options::overwrite_existing);
  // Two page workers, each with a layout model of its own that refuses batches of four pages.
  auto r = convert(
      {{"VELLITH_MODELS_DIR", pack_.string()}, {"VELLITH_PDF_LAYOUT_BATCH", "4"}, {"VELLITH_PDF_WORKERS", "2"}});
  ASSERT_EQ(r.code, 0) << r.err;
  // The batch holds the pages ready when the worker asks (up to four), so its size depends on how
  // fast the pages were drawn: any refused batch of two or more says so once.
  size_t first = r.err.find("vellith-pdf: layout model rejected a ");
  ASSERT_NE(first, std::string::npos) << r.err;
  const std::string_view rest = std::string_view(r.err).substr(first + 37);
  EXPECT_TRUE(rest.starts_with("2-page batch (") || rest.starts_with("3-page batch (") ||
              rest.starts_with("4-page batch ("))
      << r.err;
  EXPECT_EQ(r.err.find("vellith-pdf: layout model rejected a ", first + 1), std::string::npos) << r.err;
}

TEST_F(ConvertTest, MissingLayoutModelIsNamed) {
  const std::string missing = (root_ / "nowhere.onnx").string();
  auto r = convert({{"VELLITH_MODELS_DIR", pack_.string()}, {"VELLITH_LAYOUT_ONNX", missing}});
  EXPECT_NE(r.err.find("layout: model not found at " + missing + " — PDF/image conversion needs the ONNX models"),
            std::string::npos)
      << r.err;
}

}  // namespace
