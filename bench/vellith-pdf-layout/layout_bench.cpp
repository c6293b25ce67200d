// The layout stage (resize to 640 x 640, planar input, one run, detections) and the table stage
// (crops, encoder, batched decoding of two tables, box head, grid matching) of one page, with the
// runtime's own time beside each: the layout model's bare run on a ready input, and the table
// models' runs as the stage table records them (tf.encoder, tf.decode_step, tf.bbox).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>

#include "tests/support/model_fixture.h"
#include "vellith-pdf/layout/model.h"
#include "vellith-pdf/render/resample.h"
#include "vellith-pdf/render/stage_timing.h"
#include "vellith-pdf/table/page_tables.h"

namespace {

using namespace vellith::pdf;
namespace fs = std::filesystem;

struct Fixture {
  std::string error;
  std::unique_ptr<layout::LayoutModel> layout;
  std::optional<table::TableFormerModels> tables;
  render::PageImage page, small;
  std::vector<TextCell> words;
};

render::PageImage white(uint32_t w, uint32_t h) {
  render::PageImage img;
  img.width = w, img.height = h;
  img.rgb.assign(size_t{w} * h * 3, 255);
  return img;
}

Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    vellith::test::prepare_model_environment();
    fs::path dir = vellith::test::model_test_root() / "models";
    // Two tables of 3 x 3 cells, each cell's box at its ninth of the crop.
    std::string row = R"({"tags": [5,5,5,9,5,5,5,9,5,5,5,9]})";
    f.error = vellith::test::write_models(dir, "{\"rows\": [" + row + "," + row + "]}");
    if (!f.error.empty()) return f;
    setenv("VELLITH_LAYOUT_ONNX", (dir / "layout.onnx").c_str(), 1);
    auto l = layout::load_layout_model(1);
    if (!l) {
      f.error = l.error();
      return f;
    }
    f.layout = std::move(*l);
    setenv("VELLITH_TABLEFORMER_ENCODER", (dir / "tableformer" / "encoder.onnx").c_str(), 1);
    setenv("VELLITH_TABLEFORMER_DECODER", (dir / "tableformer" / "decoder_k3.onnx").c_str(), 1);
    setenv("VELLITH_TABLEFORMER_BBOX", (dir / "tableformer" / "bbox.onnx").c_str(), 1);
    f.tables = table::build_tableformer_decoder(1);
    if (!f.tables) f.error = "no table models";
    f.page = white(1224, 1584);  // a letter page at 2 px per point
    f.small = render::resize_inter_area(f.page, 1224 * 1024 / 1584, 1024);
    for (int t = 0; t < 2; ++t)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          float x = 100 + c * 120, y = 100 + t * 300 + r * 40;
          f.words.push_back(TextCell{"w" + std::to_string(t * 9 + r * 3 + c), x, y, x + 60, y + 12});
        }
    return f;
  }();
  return f;
}

void BM_LayoutStage(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  layout::LayoutPageInput in{true, &f.page, 612, 792};
  for (auto _ : state) benchmark::DoNotOptimize(layout::predict_layout_page(*f.layout, in));
  state.SetLabel("per page");
}

// The pipeline's usual input: the layout image at 1 px per point, resized by resample_rgb.
void BM_LayoutStageLayoutImage(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  static const render::PageImage layout_image = white(612, 792);
  layout::LayoutPageInput in{false, &layout_image, 612, 792};
  for (auto _ : state) benchmark::DoNotOptimize(layout::predict_layout_page(*f.layout, in));
  state.SetLabel("per page");
}

void BM_LayoutRuntimeOnly(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  std::vector<float> input(layout::kLayoutInputValues, 1.0f);
  const int64_t shape[] = {1, 3, 640, 640};
  auto x = vellith::onnx::borrowed_tensor(input.data(), input.size(), shape, &f.layout->session);
  const vellith::onnx::NamedInput in[] = {{"pixel_values", &*x}};
  const std::string out[] = {"logits", "pred_boxes"};
  for (auto _ : state) benchmark::DoNotOptimize(vellith::onnx::run_session(f.layout->session, in, out));
}

void BM_TableStage(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const table::TableBox boxes[] = {{90, 90, 470, 230}, {90, 390, 470, 530}};
  set_stage_timing_for_testing(true);
  auto runtime_ns = [] {
    double ns = 0;
    for (const auto& t : stage_timings_snapshot())
      if (t.key == "tf.encoder" || t.key == "tf.decode_step" || t.key == "tf.bbox")
        ns += static_cast<double>(t.nanoseconds);
    return ns;
  };
  const double before = runtime_ns();
  for (auto _ : state) {
    auto r = table::predict_page_tables(*f.tables, f.page.height, 2.0f, f.small, boxes, f.words);
    benchmark::DoNotOptimize(r);
  }
  const double runtime = runtime_ns() - before;
  set_stage_timing_for_testing(false);
  state.counters["runtime_ms_per_page"] = benchmark::Counter(runtime / 1e6 / static_cast<double>(state.iterations()));
  state.SetLabel("2 tables of 3 x 3");
}

BENCHMARK(BM_LayoutStage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutStageLayoutImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutRuntimeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableStage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
