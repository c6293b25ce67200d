// Pipeline reuse between conversions through a pipeline cell, with the real layout stage (a small
// model python3-onnx writes at test time, run by the real runtime) wrapped to count its loads: the
// same construction switches keep the loaded model, other switches build a new pipeline.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/model_fixture.h"
#include "../vellith-pdf/pdf_builder.h"
#include "vellith-pdf/pipeline/backend.h"
#include "vellith-pdf/pipeline/lease.h"
#include "vellith-pdf/table/model_stages.h"

namespace pl = vellith::pdf::pipeline;
namespace fs = std::filesystem;

namespace {

// Process-wide and not reset between tests, so a test reads it first and checks the difference.
// Atomic because conversions may run on several threads at once.
std::atomic<int> g_layout_loads{0};
std::atomic<int> g_ocr_setups{0};
// Returned as the OCR set-up error below and compared word for word with the conversion's
// `ocr_notice` later, so both sides must use this one constant.
const char* const kNoOcr = "OCR unavailable: this test has no OCR models";

// The real layout and table stages, the layout loader counted; an OCR stage that cannot be made.
const bool g_stages = [] {
  vellith::test::prepare_model_environment();
  setenv("VELLITH_PDF_WORKERS", "1", 1);
  // Has to come before the wrapping step, which copies whatever layout loader is installed at that
  // moment and puts the counting one in its place.
  vellith::pdf::register_layout_and_table_stages();
  pl::register_pipeline_stages([](pl::PipelineStages& s) {
    auto real = s.load_layout_model;
    // `real` is captured by value, so the wrapper still holds the earlier loader after this
    // callback returns and does not end up calling itself.
    s.load_layout_model = [real](int intra) {
      ++g_layout_loads;
      return real(intra);
    };
    s.setup_ocr_engine = [](const pl::OcrEngineRequest&) -> std::expected<std::unique_ptr<pl::OcrEngine>, std::string> {
      ++g_ocr_setups;
      return std::unexpected(kNoOcr);
    };
  });
  return true;
}();

// Builds `n` pages that each carry real text. The number `add` returns for the font object is
// spliced into the page resources, so the font must be added before the pages.
std::string text_pdf(int n) {
  pdftest::PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (int i = 1; i <= n; ++i)
    b.add_page("BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i) + " opens here) Tj ET",
               "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>");
  return b.build();
}

std::string scanned_pdf() {
  pdftest::PdfBuilder b;
  // One byte per pixel: 16 x 16 at 8 bits of gray needs exactly 256 bytes, which must agree with
  // the width, height and bit depth in the image dictionary.
  std::string pixels(16 * 16, '\x80');
  int img = b.add_stream(
      "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8", pixels);
  // The matrix stretches the image over 612 x 792 points, and the page draws no text, so there is
  // no text layer to read and OCR is needed.
  b.add_page("q 612 0 0 792 0 0 cm /Im1 Do Q", "<< /XObject << /Im1 " + std::to_string(img) + " 0 R >> >>");
  return b.build();
}

// A new converter is made on each call, so a model load saved between two calls has to come from
// the cell carried in the options, not from the converter.
vellith::ConvertOutcome convert(const std::string& bytes, const vellith::ConvertOptions& o) {
  vellith::ConverterStages stages;
  pl::add_pdf_stages(stages);
  const vellith::Converter converter(std::move(stages));
  return vellith::convert_file(converter, vellith::file_bytes("paper.pdf", bytes, vellith::InputFormat::pdf), o);
}

size_t page_count(const vellith::VellithDocument& d) {
  size_t n = 0;
  // `get` yields null for a node of another kind, so the comparison adds 1 for a page node and 0
  // otherwise.
  for (const auto& x : d.nodes) n += x.get<vellith::node::PageInfo>() != nullptr;
  return n;
}

// The models are written once for the suite. If that fails, the reason is kept in `error_` and the
// tests here skip with it instead of failing. The key test above the lease tests uses no fixture
// and runs regardless.
class PipelineLeaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path models = vellith::test::model_test_root() / "lease-models";
    error_ = vellith::test::write_models(models);
    // `setenv` copies the value, so the temporary path may die at the end of the statement.
    if (error_.empty()) setenv("VELLITH_LAYOUT_ONNX", (models / "layout.onnx").c_str(), 1);
  }
  void SetUp() override {
    ASSERT_TRUE(g_stages);
    if (!error_.empty()) GTEST_SKIP() << error_;
  }
  // The full road (layout model) with one shared cell.
  vellith::ConvertOptions full(const std::shared_ptr<vellith::PipelineCell>& cell) const {
    auto o = vellith::default_convert_options();
    o.pipeline_cell = cell;
    return o;
  }
  static std::string error_;
};
std::string PipelineLeaseTest::error_;

TEST(PipelineKey, OnlyTheEightConstructionSwitchesCount) {
  auto base = vellith::default_convert_options();
  // Each change is applied to a fresh copy of `base`, so the switches are tested one at a time and
  // do not add up.
  auto with = [&](auto change) {
    auto o = base;
    change(o);
    return pl::pipeline_key(o);
  };
  const pl::PipelineKey k = pl::pipeline_key(base);
  EXPECT_EQ(with([](auto& o) { o.text_layer_only = 2; }), k) << "auto builds the same pipeline as off";
  EXPECT_EQ(with([](auto& o) { o.ocr_mode = "full_page"; }), k);
  EXPECT_EQ(with([](auto& o) { o.ocr_scale = 2.5f; }), k);
  EXPECT_EQ(with([](auto& o) { o.ocr_engine = "tesseract"; }), k);
  EXPECT_EQ(with([](auto& o) { o.force_ocr = true; }), k);
  // Value 1 changes the key while value 2 above does not, so the key cannot simply hold the raw
  // setting.
  EXPECT_NE(with([](auto& o) { o.text_layer_only = 1; }), k);
  EXPECT_NE(with([](auto& o) { o.no_ocr = true; }), k);
  EXPECT_NE(with([](auto& o) { o.pipeline_switches.no_tableformer = true; }), k);
  EXPECT_NE(with([](auto& o) { o.pipeline_switches.tableformer_per_lane = true; }), k);
  EXPECT_NE(with([](auto& o) { o.pipeline_switches.skip_ocr_line_cells = true; }), k);
  EXPECT_NE(with([](auto& o) { o.pipeline_switches.classify_pictures = true; }), k);
  EXPECT_NE(with([](auto& o) { o.pipeline_switches.code_enrichment = true; }), k);
  EXPECT_NE(with([](auto& o) { o.pipeline_switches.formula_enrichment = true; }), k);
  // The switches reach the construction fields of a pipeline built for the key.
  auto o = base;
  o.text_layer_only = 1;
  o.pipeline_switches.classify_pictures = true;
  o.pipeline_switches.formula_enrichment = true;
  auto p = pl::build_keyed_pipeline(pl::pipeline_key(o));
  EXPECT_TRUE(p.text_layer_only);
  EXPECT_TRUE(p.classify_pictures);
  EXPECT_TRUE(p.formula_enrichment);
  // Switches left alone must stay off, which catches a key field wired to the wrong pipeline
  // field.
  EXPECT_FALSE(p.no_ocr);
  EXPECT_FALSE(p.code_enrichment);
}

TEST_F(PipelineLeaseTest, SameSwitchesReuseTheModelsAndOtherSwitchesBuildANewPipeline) {
  auto cell = std::make_shared<vellith::PipelineCell>();
  const std::string pdf = text_pdf(2);
  const int start = g_layout_loads;
  // `loads` is the running total since `start`, not the count for this one conversion. A failed
  // ASSERT leaves only the lambda, so the test goes on with the next step.
  auto expect_loads = [&](const vellith::ConvertOptions& o, int loads, const char* what) {
    auto r = convert(pdf, o);
    ASSERT_TRUE(r) << what << ": " << vellith::display(r.error());
    EXPECT_EQ(page_count(r->document), 2u) << what;
    EXPECT_EQ(g_layout_loads - start, loads) << what;
  };
  // The first conversion reports progress; the kept pipeline keeps no hook into its reporter.
  int pages_seen = 0;
  auto first = vellith::add_progress_callback(full(cell), vellith::make_progress_callback([&](const auto& u) {
                                                pages_seen +=
                                                    std::holds_alternative<vellith::progress::PageCompleted>(u.event);
                                              }));
  expect_loads(first, 1, "first conversion");
  EXPECT_EQ(pages_seen, 2);
  {
    // The cell's fields are read under its mutex, and the block ends before the next conversion,
    // which needs the same cell.
    std::lock_guard l(cell->mu);
    ASSERT_TRUE(cell->pipeline);
    EXPECT_EQ(cell->pipeline->progress_hook, nullptr);
    EXPECT_TRUE(cell->key);
  }
  expect_loads(full(cell), 1, "same options");
  // Options the set-up applies to the kept pipeline do not rebuild it.
  auto o = full(cell);
  o.ocr_mode = "layout_regions";
  o.ocr_scale = 2.5f;
  o.ocr_lang = "ch";
  expect_loads(o, 1, "OCR mode, scale and language");
  o.ocr_engine = "tesseract";
  o.ocr_lang = "eng";
  expect_loads(o, 1, "the outside OCR program");
  o = full(cell);
  o.text_layer_only = 2;
  expect_loads(o, 1, "text_layer_only auto (the text layer carries the pages)");
  expect_loads(full(cell), 1, "back to the first options");
  // Each construction switch builds a new pipeline; the next conversion with the first options
  // builds again and loads the layout model again.
  struct Change {
    const char* what;
    void (*apply)(vellith::ConvertOptions&);
    int loads;  // by the changed conversion itself
  } changes[] = {
      {"no_ocr", [](vellith::ConvertOptions& x) { x.no_ocr = true; }, 1},
      {"classify_pictures", [](vellith::ConvertOptions& x) { x.pipeline_switches.classify_pictures = true; }, 1},
      {"text_layer_only on", [](vellith::ConvertOptions& x) { x.text_layer_only = 1; }, 0},
  };
  // Starts at 1 for the load already made. The expected totals run 2 then 3 for `no_ocr`, 4 then 5
  // for `classify_pictures`, and 5 then 6 for `text_layer_only`, which loads no layout model
  // itself.
  int loads = 1;
  for (const auto& c : changes) {
    auto changed = full(cell);
    c.apply(changed);
    loads += c.loads;
    expect_loads(changed, loads, c.what);
    expect_loads(changed, loads, c.what);  // and kept for the next one with it
    // Going back costs a load even after the text-only change, because the cell keeps one pipeline
    // and the changed one has replaced the first.
    loads += 1;
    expect_loads(full(cell), loads, c.what);
  }
}

TEST_F(PipelineLeaseTest, WithoutACellEveryConversionBuildsItsOwn) {
  const int start = g_layout_loads;
  for (int i = 0; i < 2; ++i) {
    auto r = convert(text_pdf(1), vellith::default_convert_options());
    ASSERT_TRUE(r) << vellith::display(r.error());
  }
  EXPECT_EQ(g_layout_loads - start, 2);
}

TEST_F(PipelineLeaseTest, PageRangeHoldsForOneConversionOnly) {
  auto cell = std::make_shared<vellith::PipelineCell>();
  auto o = full(cell);
  // Both ends count: 3 to 5 gives three pages. The second conversion sets no range and must see
  // six; a range left on the kept pipeline would give three again.
  o.page_range = std::make_pair(3, 5);
  auto a = convert(text_pdf(6), o);
  ASSERT_TRUE(a) << vellith::display(a.error());
  EXPECT_EQ(page_count(a->document), 3u);
  auto b = convert(text_pdf(6), full(cell));
  ASSERT_TRUE(b) << vellith::display(b.error());
  EXPECT_EQ(page_count(b->document), 6u);
}

TEST_F(PipelineLeaseTest, AnEarlierConversionsOcrNoteIsNotReportedAgain) {
  auto cell = std::make_shared<vellith::PipelineCell>();
  auto scanned = convert(scanned_pdf(), full(cell));
  ASSERT_TRUE(scanned) << vellith::display(scanned.error());
  EXPECT_EQ(scanned->ocr_notice, std::optional<std::string>(kNoOcr));
  auto digital = convert(text_pdf(1), full(cell));
  ASSERT_TRUE(digital) << vellith::display(digital.error());
  // An empty or different notice passes; only a repeat of the scanned file's message fails.
  EXPECT_NE(digital->ocr_notice, std::optional<std::string>(kNoOcr));
}

TEST_F(PipelineLeaseTest, AnExceptionWhileHoldingTheCellPoisonsItAndTheNextConversionRebuilds) {
  auto cell = std::make_shared<vellith::PipelineCell>();
  // Fills the cell first, so that the extra load checked further down can only mean a rebuild.
  ASSERT_TRUE(convert(text_pdf(1), full(cell)));
  const int loads = g_layout_loads;
  vellith::ProgressReporter reporter;
  try {
    auto lease = pl::configure_pdf_conversion(full(cell), &reporter);
    ASSERT_TRUE(lease) << lease.error();
    EXPECT_TRUE(lease->holds_cell());
    // Unwinding destroys `lease` before the handler runs. That marks the cell poisoned and gives
    // it up, so the lock below can be taken.
    throw std::runtime_error("a stage failed half-way");
  } catch (const std::runtime_error&) {}
  {
    std::lock_guard l(cell->mu);
    EXPECT_TRUE(cell->poisoned);
  }
  auto r = convert(text_pdf(1), full(cell));
  ASSERT_TRUE(r) << vellith::display(r.error());
  // One more load shows that the poisoned pipeline was not reused, although the options are the
  // same as before.
  EXPECT_EQ(g_layout_loads, loads + 1);
  std::lock_guard l(cell->mu);
  EXPECT_FALSE(cell->poisoned);
  EXPECT_TRUE(cell->pipeline);
}

TEST_F(PipelineLeaseTest, ConversionsSharingACellRunOneAfterAnother) {
  auto cell = std::make_shared<vellith::PipelineCell>();
  const int start = g_layout_loads;
  const std::string pdf = text_pdf(3);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      auto r = convert(pdf, full(cell));
      // `r &&` stops a failed result from being dereferenced. Threads only add to `ok`, and the
      // check waits until they are joined.
      ok += r && page_count(r->document) == 3;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 3);
  // Whichever thread gets the cell first loads the model; the other two wait their turn and reuse
  // it, so three conversions cost one load.
  EXPECT_EQ(g_layout_loads - start, 1);
}

}  // namespace
