// The paper worker's parse mode with a model pack of our own (small layout and table models,
// the real PP-OCR models, a manifest with their digests): a born-digital PDF becomes reader HTML
// through the built-in converter in the worker process itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../vellith-pdf/pdf_builder.h"
#include "base/process.h"

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened yields an empty string and no error, so a lost output
// file shows up in the tests as a search that finds nothing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds n pages that share one font object. The page number is part of the first line's text, so
// the tests can tell whether a given page came through.
std::string text_pdf(int n) {
  pdftest::PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (int i = 1; i <= n; ++i) {
    // The second Td is relative to the start of the first line, so the baselines lie at 700 and
    // 700 - 14 = 686.
    std::string content =
        "BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i) + " opens here) Tj 0 -14 Td (and goes on below) Tj ET";
    // The font's object number, returned by add, has to go into each page's resources, or the name
    // F1 in the content would refer to nothing.
    b.add_page(content, "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>");
  }
  return b.build();
}

class WorkerParse : public ::testing::Test {
 protected:
  // By default the pack has no layout model: the born-digital papers take the text-layer road.
  void SetUp() override {
    const char* t = std::getenv("ZELTO_TEST_TMP");
    // The process id keeps test processes running at the same time apart. Tests within one process
    // get the same path, so leftovers are removed before the directory is made.
    dir_ = fs::path(t ? t : "/tmp") / ("pipeline-worker-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    make_pack(true);
  }
  // GTEST_SKIP returns from this function only. After SetUp the framework itself leaves out the
  // test body, but a test that calls this directly has to check IsSkipped before going on.
  void make_pack(bool without_layout) {
    const fs::path ocr = ZELTO_DEPS_DIR "/ocr-models/assets";
    if (!fs::exists(ocr / "ch_PP-OCRv4_det_infer.onnx")) GTEST_SKIP() << "PP-OCR models not fetched (scripts/setup)";
    base::ProcessOptions o;
    std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    o.argv = {python, ZELTO_SOURCE_DIR "/tests/vellith-pdf-pipeline/make_pack.py", (dir_ / "root").string(),
              ocr.string(), "models-v1-4bf6ab59c6bf"};
    if (without_layout) o.argv.push_back("--no-layout");
    auto r = base::run_process(o);
    if (!r || !r->status.success())
      GTEST_SKIP() << "make_pack.py failed (python3-onnx missing?): " << (r ? r->err : r.error());
    // Only the first output line is the manifest. Without a newline, find gives npos and the whole
    // output is kept.
    manifest_ = r->out.substr(0, r->out.find('\n'));
  }
  // The error_code overload keeps a failed clean-up from throwing out of the fixture.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the worker on the pack built last. If the process cannot be run, the test is marked as
  // failed and the caller gets a default result, so it can still read the fields.
  base::RunResult parse(const fs::path& pdf, const fs::path& out, bool timing = false) {
    base::ProcessOptions o;
    o.argv = {PIPELINE_WORKER_HOST,
              "--paper-engine-worker",
              "parse",
              pdf.string(),
              out.string(),
              (dir_ / "root").string(),
              "2",
              "en",
              ZELTO_DEPS_DIR "/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1"};
    // The cache and home directories lie under dir_, so what is written there goes away with
    // TearDown and cannot carry over into another test.
    o.env_set = {{"ZELTO_MODEL_PACK_MANIFEST", manifest_},
                 {"VELLITH_GRAPH_CACHE_DIR", (dir_ / "graphs").string()},
                 {"HOME", (dir_ / "home").string()}};
    if (timing) o.env_set.emplace_back("VELLITH_TIMING", "1");
    auto r = base::run_process(o, {}, nullptr, std::chrono::milliseconds(120000));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : base::RunResult{};
  }

  fs::path dir_;
  std::string manifest_;
};

TEST_F(WorkerParse, BornDigitalPaperReachesReaderHtml) {
  { std::ofstream(dir_ / "paper.pdf", std::ios::binary) << text_pdf(3); }
  // The temporary stream above ends with its statement, so the PDF is flushed and closed before
  // the worker opens it.
  auto r = parse(dir_ / "paper.pdf", dir_ / "out");
  ASSERT_TRUE(r.status.success()) << r.err;
  EXPECT_TRUE(r.out.ends_with("D\n")) << r.out;
  EXPECT_NE(r.out.find("P 3 3\n"), std::string::npos) << r.out;
  std::string html = slurp(dir_ / "out" / "source.html");
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(html.find("Page " + std::to_string(i) + " opens here"), std::string::npos) << html;
  std::string meta = slurp(dir_ / "out" / "meta.json");
  EXPECT_NE(meta.find("\"pages\":3"), std::string::npos) << meta;
  EXPECT_NE(meta.find("\"engine\":\"builtin\""), std::string::npos) << meta;
  for (const char* f : {"structure.json", "blocks.json", "vellith.json"})
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / f)) << f;
  EXPECT_NE(slurp(dir_ / "out" / "blocks.json").find("opens here"), std::string::npos);
}

// A pack without the layout model gives a born-digital paper its document through the text layer
// instead of failing with the layout model's "not found"; a pack with one (the synthetic model of
// the test support) takes the full road through the layout stage.
TEST_F(WorkerParse, TheLayoutModelOfThePackChoosesTheRoad) {
  const fs::path layout = dir_ / "root" / "models" / "models-v1-4bf6ab59c6bf" / "layout_vantle_int8.onnx";
  ASSERT_FALSE(fs::exists(layout));
  { std::ofstream(dir_ / "paper.pdf", std::ios::binary) << text_pdf(2); }
  auto text = parse(dir_ / "paper.pdf", dir_ / "out", true);
  ASSERT_TRUE(text.status.success()) << text.err;
  EXPECT_EQ(text.err.find("layout: model not found"), std::string::npos) << text.err;
  // The absence of this stage name means something only because timing is switched on for the run;
  // the second run shows that the name does appear when the stage runs.
  EXPECT_EQ(text.err.find("layout.predict"), std::string::npos) << text.err;
  // The old pack goes first, so the layout file found below can only come from the second build.
  fs::remove_all(dir_ / "root");
  make_pack(false);
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(fs::exists(layout));
  // A fresh output directory keeps the first run's meta.json from satisfying the last check.
  auto full = parse(dir_ / "paper.pdf", dir_ / "out2", true);
  ASSERT_TRUE(full.status.success()) << full.err;
  EXPECT_NE(full.err.find("layout.predict"), std::string::npos) << full.err;
  EXPECT_NE(full.out.find("P 2 2\n"), std::string::npos) << full.out;
  EXPECT_NE(slurp(dir_ / "out2" / "meta.json").find("\"pages\":2"), std::string::npos);
}

TEST_F(WorkerParse, NotAPdfIsAClearFailure) {
  { std::ofstream(dir_ / "bad.pdf", std::ios::binary) << "these are not the bytes of a PDF"; }
  auto r = parse(dir_ / "bad.pdf", dir_ / "out");
  EXPECT_FALSE(r.status.success());
  // The message sets a rejected PDF apart from other failures, such as an unusable pack, which
  // would also end without success.
  EXPECT_NE(r.err.find("not a readable PDF: the file is damaged or not a PDF"), std::string::npos) << r.err;
}

}  // namespace

namespace {

TEST(ProbeTiming, BannerAndOneLinePerStage) {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  fs::path dir = fs::path(t ? t : "/tmp") / ("pipeline-timing-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "paper.pdf", std::ios::binary) << text_pdf(2); }
  base::ProcessOptions o;
  o.argv = {VELLITH_PROBE_PATH, "convert", (dir / "paper.pdf").string(), "--opt", "text_layer_only=on"};
  o.env_set = {{"VELLITH_TIMING", "1"}};
  auto r = base::run_process(o);
  // The output is already held in r, so the directory can go before the assertions, and a failing
  // ASSERT leaves nothing behind.
  fs::remove_all(dir);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->status.success()) << r->err;
  EXPECT_NE(r->err.find("=== VELLITH timing (per stage, wall-clock) ===\n"), std::string::npos) << r->err;
  // "  textparse" padded to 22 characters, the time, the share and the count of its two pages.
  EXPECT_NE(r->err.find("  textparse              "), std::string::npos) << r->err;
  EXPECT_NE(r->err.find("(2 calls)\n"), std::string::npos) << r->err;
  // The same padding applies here: 14 characters of label, 8 spaces to reach 22, then one space
  // before the time.
  EXPECT_NE(r->err.find("  TOTAL (summed)         "), std::string::npos) << r->err;
}

}  // namespace
