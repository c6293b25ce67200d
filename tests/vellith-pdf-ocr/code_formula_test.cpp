// The code and formula model: the tile grid, the prompt, the cleaning, the byte-level tokenizer,
// the part files, and whole recognitions through the real runtime with a small model whose
// decoder writes a scripted text (make_code_formula_model.py, python3-onnx).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "../support/model_fixture.h"
#include "../vellith-pdf/pdf_builder.h"
#include "vellith-pdf/ocr/code_formula_model.h"
#include "vellith-pdf/pipeline/convert.h"
#include "vellith-pdf/pipeline/enrichment.h"

namespace fs = std::filesystem;
namespace ocr = vellith::pdf::ocr;

namespace {

const bool g_env = vellith::test::prepare_model_environment();

// Writes the model of `mode` into its own folder once per process; the error text or "".
std::string model_folder(const std::string& mode, fs::path& folder) {
  folder = vellith::test::model_test_root() / ("code-formula-" + mode);
  // A folder that already holds the decoder is reused, so tests sharing a mode run the script once
  // between them.
  if (fs::exists(folder / "decoder_kv.onnx")) return "";
  base::ProcessOptions o;
  // The system interpreter comes first because a distribution's python3-onnx package installs for
  // that one; a python3 found through PATH may not see it.
  o.argv = {fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
            ZELTO_SOURCE_DIR "/tests/vellith-pdf-ocr/make_code_formula_model.py", folder.string(), mode};
  auto r = base::run_process(o);
  // Failing to start the script and a non-zero exit both come back as text, and callers skip on it
  // instead of failing.
  if (!r) return r.error();
  if (!r->status.success()) return "make_code_formula_model.py failed (python3-onnx missing?): " + r->err;
  return "";
}

vellith::pdf::render::PageImage grey(uint32_t w, uint32_t h, uint8_t v = 200) {
  vellith::pdf::render::PageImage img;
  img.width = w, img.height = h;
  img.rgb.assign(size_t(w) * h * 3, v);
  return img;
}

struct ScopedEnv {
  std::string name;
  ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) { setenv(name.c_str(), value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name.c_str()); }
};

// The folder variable is set only while loading, so the recognitions that follow show that the
// model no longer needs it. A failed load is recorded here and returned as null, which callers
// assert on.
std::unique_ptr<vellith::pdf::pipeline::CodeFormulaModel> load(const fs::path& folder) {
  ScopedEnv dir("VELLITH_CODE_FORMULA_DIR", folder.string());
  auto m = ocr::load_code_formula_model(1);
  EXPECT_TRUE(m) << m.error();
  return m ? std::move(*m) : nullptr;
}

TEST(CodeFormulaGrid, TheLongerSideBecomes2048ThenTilesOf512) {
  // 100 x 40 scales to 2048 x 819.2, which ends as the even 820; 300 x 900 gives a width of
  // 682.67, which ends as 682. A side that would shrink to nothing stays 1, as for 4000 x 1. The
  // second pair rounds up to multiples of 512, so 820 becomes 1024, and rows and columns are that
  // pair divided by 512: 1024 / 512 = 2 rows, 2048 / 512 = 4 columns.
  struct Case {
    uint32_t w, h, w1, h1, w2, h2, rows, cols;
  } cases[] = {
      {100, 40, 2048, 820, 2048, 1024, 2, 4},     {300, 900, 682, 2048, 1024, 2048, 4, 2},
      {640, 640, 2048, 2048, 2048, 2048, 4, 4},   {4000, 1, 2048, 1, 2048, 512, 1, 4},
      {2047, 2048, 2048, 2048, 2048, 2048, 4, 4},
  };
  for (const auto& c : cases) {
    auto g = ocr::code_formula_grid(c.w, c.h);
    EXPECT_EQ(g.w1, c.w1) << c.w << "x" << c.h;
    EXPECT_EQ(g.h1, c.h1) << c.w << "x" << c.h;
    EXPECT_EQ(g.w2, c.w2) << c.w << "x" << c.h;
    EXPECT_EQ(g.h2, c.h2) << c.w << "x" << c.h;
    EXPECT_EQ(g.rows, c.rows) << c.w << "x" << c.h;
    EXPECT_EQ(g.cols, c.cols) << c.w << "x" << c.h;
    // One more than the tiles, for the global view: 2 x 4 + 1 = 9.
    EXPECT_EQ(g.images(), size_t(c.rows) * c.cols + 1);
  }
}

TEST(CodeFormulaInput, PlanarBlocksTilesFirstThenTheGlobalView) {
  // Left half black, right half white: the first tile (top left) is black, the last tile of the
  // row white; every block is one plane after another in [-1, 1].
  auto img = grey(200, 100, 0);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 100; x < 200; ++x)
      for (int c = 0; c < 3; ++c) img.rgb[(size_t(y) * 200 + x) * 3 + size_t(c)] = 255;
  auto g = ocr::code_formula_grid(200, 100);
  ASSERT_EQ(g.rows, 2u);
  ASSERT_EQ(g.cols, 4u);
  auto px = ocr::code_formula_pixels(img, g);
  // A block is one 512 x 512 picture with its three planes. The grid has 2 x 4 tiles, so blocks 0
  // to 7 are tiles, row by row, and block 8 is the global view.
  constexpr size_t plane = 512 * 512, block = 3 * plane;
  ASSERT_EQ(px.size(), 9 * block);
  EXPECT_FLOAT_EQ(px[0], -1.0f);
  EXPECT_FLOAT_EQ(px[2 * plane + 100], -1.0f);
  // Block 3 is the fourth tile of the first row, from the white half, read here in its second
  // plane.
  EXPECT_FLOAT_EQ(px[3 * block + plane + 5], 1.0f);
  // The global view: black on the left, white on the right.
  EXPECT_FLOAT_EQ(px[8 * block + 256 * 512 + 10], -1.0f);
  // Row 256, column 500 of the global view, in its third plane.
  EXPECT_FLOAT_EQ(px[8 * block + 2 * plane + 256 * 512 + 500], 1.0f);
  // Lanczos keeps a flat picture flat at any size.
  auto flat = ocr::lanczos3_resize(grey(37, 11, 77), 300, 5);
  for (uint8_t v : flat.rgb) ASSERT_EQ(v, 77);
}

TEST(CodeFormulaPrompt, OneRunOfImagesPerTileAndTheGlobalView) {
  std::string images;
  // Each picture block stands as 64 image tokens in the prompt, so one row of two tiles plus the
  // global view needs 3 x 64 = 192.
  for (int k = 0; k < 64; ++k) images += "<image>";
  const std::string want = "<|start_of_role|>user:<fake_token_around_image><row_1_col_1>" + images +
                           "<fake_token_around_image><row_1_col_2>" + images +
                           "\n\n<fake_token_around_image><global-img>" + images +
                           "<fake_token_around_image><formula><end_of_utterance>\nassistant:";
  EXPECT_EQ(ocr::code_formula_prompt(1, 2, true), want);
  EXPECT_NE(ocr::code_formula_prompt(2, 1, false).find("<row_2_col_1>"), std::string::npos);
  EXPECT_NE(ocr::code_formula_prompt(2, 1, false).find("<code><end_of_utterance>"), std::string::npos);
}

TEST(CodeFormulaOutput, CleaningAndTheLanguageTag) {
  // Text from the first end mark on is dropped, location and closing tags are taken out, and
  // blanks are trimmed at the front only. In the third case removing the tag leaves two spaces
  // between a and b, and the tab at the end stays.
  struct Case {
    const char* raw;
    const char* clean;
  } cases[] = {
      {"<loc_0><loc_0><loc_500><loc_500>x^2</formula><end_of_utterance> and more", "x^2"},
      {"<end_of_utterance>x", ""},
      {"  a </code> b\t", "a  b\t"},
      {"no end at all", "no end at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(ocr::clean_code_formula_output(c.raw), c.clean) << c.raw;
  auto [code, lang] = vellith::pdf::pipeline::code_language_tag("<_sql_>SELECT 1");
  EXPECT_EQ(code, "SELECT 1");
  EXPECT_EQ(lang, std::optional<std::string>("sql"));
}

TEST(BpeTokenizer, AddedTokensMergesAndBytes) {
  fs::path folder;
  if (auto e = model_folder("ends", folder); !e.empty()) GTEST_SKIP() << e;
  auto t = ocr::BpeTokenizer::load(folder / "tokenizer.json");
  ASSERT_TRUE(t) << t.error();
  auto user = t->token_id("user");
  ASSERT_TRUE(user);
  // Added tokens are matched whole before the merges run, so the role mark is one id at position 0
  // and the image token one id at position 3, after "user" and the colon.
  auto ids = t->encode("<|start_of_role|>user:<image>\nx^2 1");
  ASSERT_TRUE(ids) << ids.error();
  ASSERT_GE(ids->size(), 5u);
  EXPECT_EQ((*ids)[0], 1000u);
  EXPECT_EQ((*ids)[1], *user) << "u s, us e, use r merge into one token";
  EXPECT_EQ((*ids)[3], 100270u);
  auto back = t->decode(*ids);
  ASSERT_TRUE(back) << back.error();
  // Decoding must give back the exact input, added tokens, line break and spaces included.
  EXPECT_EQ(*back, "<|start_of_role|>user:<image>\nx^2 1");
  auto missing = t->encode("z");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("not in the vocabulary"), std::string::npos);
  // An id outside the vocabulary is an error, not text silently left out.
  const uint32_t unknown[] = {77777};
  EXPECT_FALSE(t->decode(unknown));
  // Files the tokenizer cannot read say what they lack.
  EXPECT_EQ(ocr::BpeTokenizer::parse(R"({"model": {"type": "Unigram", "vocab": {}}})").error(),
            "model type Unigram is not BPE");
  EXPECT_EQ(ocr::BpeTokenizer::parse(R"({"model": {"type": "BPE"}})").error(), "no vocab");
  EXPECT_EQ(ocr::BpeTokenizer::parse(R"({"model": {"vocab": {}}, "pre_tokenizer": {"type": "Metaspace"}})").error(),
            "pre-tokenizer Metaspace is not supported");
  // A split pattern of the file's own: digits one by one.
  auto digits = ocr::BpeTokenizer::parse(
      R"({"model": {"vocab": {"1": 0, "2": 1, "12": 2}, "merges": ["1 2"]},
          "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": "\\d"}, "behavior": "Isolated"},
            {"type": "ByteLevel", "use_regex": false}]}})");
  ASSERT_TRUE(digits) << digits.error();
  // The vocabulary has "12" and a merge leading to it, but the split puts each digit in a piece of
  // its own and merges do not cross pieces, so the result is 0, 1 and not 2.
  EXPECT_EQ(digits->encode("12").value(), (std::vector<uint32_t>{0, 1}));
}

TEST(CodeFormulaModel, PartFilesAndTheirMessages) {
  const fs::path dir = vellith::test::model_test_root() / "code-formula-parts";
  fs::create_directories(dir);
  // Only the presence of these files matters for choosing a path, so their content is a single
  // letter.
  for (const char* f : {"vision.onnx", "vision_int8.onnx", "embed.onnx"}) std::ofstream(dir / f) << "x";
  // The int8 file is preferred where there is one; embed has none, so its plain file is used. The
  // fp32 switch below turns the preference round for vision.
  EXPECT_EQ(ocr::code_formula_part_path(dir.string(), "vision"), dir.string() + "/vision_int8.onnx");
  EXPECT_EQ(ocr::code_formula_part_path(dir.string(), "embed"), dir.string() + "/embed.onnx");
  {
    ScopedEnv fp32("VELLITH_FP32", "1");
    EXPECT_EQ(ocr::code_formula_part_path(dir.string(), "vision"), dir.string() + "/vision.onnx");
  }
  ScopedEnv folder("VELLITH_CODE_FORMULA_DIR", dir.string());
  EXPECT_EQ(ocr::code_formula_model_dir(), dir.string());
  // The decoder is still absent, and the message must name exactly that file, since it is what a
  // user sees when enrichment is skipped.
  auto m = ocr::load_code_formula_model(1);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "CodeFormula model not found (" + dir.string() +
                           "/decoder_kv.onnx); code/formula enrichment skipped. Run "
                           "scripts/install/download_dependencies.sh.");
  // Now the files exist but the tokenizer is cut short. The tokenizer error is the one reported
  // although the model files are no real models either, so the tokenizer is read ahead of them.
  std::ofstream(dir / "decoder_kv.onnx") << "x";
  std::ofstream(dir / "tokenizer.json") << "{";
  m = ocr::load_code_formula_model(1);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().starts_with("CodeFormula tokenizer: ")) << m.error();
  {
    ScopedEnv cap("VELLITH_CODE_FORMULA_MAX_TOKENS", "12");
    // The cap is read from the environment at the call, so it returns to the default as soon as
    // the guard is gone.
    EXPECT_EQ(ocr::code_formula_token_cap(), 12u);
  }
  EXPECT_EQ(ocr::code_formula_token_cap(), ocr::kDefaultCodeFormulaTokens);
}

TEST(CodeFormulaModel, FormulasAndCodeReadFromTheirPictures) {
  ASSERT_TRUE(g_env);
  fs::path folder;
  if (auto e = model_folder("ends", folder); !e.empty()) GTEST_SKIP() << e;
  auto model = load(folder);
  ASSERT_TRUE(model);
  const fs::path dumps = vellith::test::model_test_root() / "crops";
  fs::create_directories(dumps);
  ScopedEnv debug("VELLITH_ENRICH_DEBUG", dumps.string());
  // The two shapes give a wide grid of 2 x 4 tiles and a tall one of 4 x 2, so the answer must not
  // depend on which side is the longer.
  for (auto [w, h] : {std::pair{100u, 40u}, std::pair{300u, 900u}}) {
    auto formula = model->recognize(grey(w, h), true);
    ASSERT_TRUE(formula) << formula.error();
    EXPECT_EQ(*formula, "x^2") << w << "x" << h;
  }
  auto code = model->recognize(grey(120, 60), false);
  ASSERT_TRUE(code) << code.error();
  // The model returns the language tag as part of the text; splitting it off is left to the
  // pipeline.
  EXPECT_EQ(*code, "<_sql_> 1");
  // One crop file per region, numbered in order.
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(fs::exists(dumps / ("lib_crop_" + std::to_string(n) + ".png"))) << n;
}

TEST(CodeFormulaModel, AModelThatNeverEndsStopsAtTheTokenCap) {
  ASSERT_TRUE(g_env);
  fs::path folder;
  if (auto e = model_folder("loops", folder); !e.empty()) GTEST_SKIP() << e;
  auto model = load(folder);
  ASSERT_TRUE(model);
  // Set after loading, so the cap has to be looked up during the recognition. The decoder never
  // writes an end mark, and the seven characters expected below match the cap of 7.
  ScopedEnv cap("VELLITH_CODE_FORMULA_MAX_TOKENS", "7");
  auto text = model->recognize(grey(64, 64), true);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "x^x^x^x");
}

TEST(CodeFormulaModel, ATokenizerWithoutTheImageIdFailsThatRegion) {
  ASSERT_TRUE(g_env);
  fs::path folder;
  if (auto e = model_folder("bad_image_id", folder); !e.empty()) GTEST_SKIP() << e;
  auto model = load(folder);
  ASSERT_TRUE(model);
  auto text = model->recognize(grey(100, 40), true);
  ASSERT_FALSE(text);
  // 100 x 40 makes 8 tiles and the global view, the 9 in the message. None of the prompt's ids is
  // the image id the model expects, so the region fails with an error before there is any text.
  EXPECT_EQ(text.error(), "code-formula: 0 image tokens for 9 tiles");
}

// A scanned page (no text layer, no OCR stage) whose layout finds a formula and a code region:
// what the model reads from the page picture becomes the page's formula and code items.
TEST(CodeFormulaModel, AScannedPageGetsItsFormulaAndCodeFromTheModel) {
  ASSERT_TRUE(g_env);
  fs::path folder;
  if (auto e = model_folder("ends", folder); !e.empty()) GTEST_SKIP() << e;
  struct Layout : vellith::pdf::pipeline::LayoutModel {
    std::expected<std::vector<std::vector<vellith::pdf::pipeline::LayoutCluster>>, std::string> predict_batch(
        std::span<const vellith::pdf::pipeline::LayoutInput> pages) override {
      std::vector<std::vector<vellith::pdf::pipeline::LayoutCluster>> out;
      for (size_t i = 0; i < pages.size(); ++i)
        out.push_back({{"formula", 0.9f, 100, 100, 400, 160}, {"code", 0.9f, 100, 300, 400, 420}});
      return out;
    }
  };
  pdftest::PdfBuilder b;
  // 16 x 16 samples at 8 bits of grey are 256 bytes, matching the width and height declared for
  // the image. The page content stretches it over all of 612 x 792 and draws no text, so any words
  // in the result must come from the model.
  std::string pixels(16 * 16, '\x80');
  int img = b.add_stream(
      "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8", pixels);
  b.add_page("q 612 0 0 792 0 0 cm /Im1 Do Q", "<< /XObject << /Im1 " + std::to_string(img) + " 0 R >> >>");
  // Has to live until the conversion is over, because the pipeline calls the loader from inside
  // it.
  ScopedEnv dir("VELLITH_CODE_FORMULA_DIR", folder.string());
  namespace pl = vellith::pdf::pipeline;
  pl::PdfPipeline p = pl::pdf_pipeline_from_env();
  p.workers = 1;
  p.code_enrichment = p.formula_enrichment = true;
  // Without an OCR engine the scanned page yields no text cells that could fill the two regions.
  p.stages.setup_ocr_engine = nullptr;
  p.stages.load_layout_model = [](int) -> std::expected<std::unique_ptr<pl::LayoutModel>, std::string> {
    return std::make_unique<Layout>();
  };
  p.stages.load_code_formula_model = ocr::load_code_formula_model;
  auto r = pl::pdf_convert(p, b.build(), std::nullopt, "scan.pdf");
  ASSERT_TRUE(r) << pl::fmt_pdf_error(r.error());
  const vellith::node::Formula* formula = nullptr;
  const vellith::node::CodeBlock* code = nullptr;
  for (const auto& n : r->document.nodes) {
    const vellith::DocNode* k = &n;
    // An item may be wrapped in a node that carries its position, so that one is opened first. The
    // pointers kept here lead into the document and are valid as long as r is.
    if (auto* pl = n.get<vellith::node::Placed>()) k = pl->inner.get();
    if (auto* f = k->get<vellith::node::Formula>()) formula = f;
    if (auto* c = k->get<vellith::node::CodeBlock>()) code = c;
  }
  ASSERT_NE(formula, nullptr);
  EXPECT_EQ(formula->text, "x^2");
  ASSERT_NE(code, nullptr);
  // The raw answer was "<_sql_> 1": the tag has moved to the language field and the blank after it
  // is gone.
  EXPECT_EQ(code->text, "1");
  EXPECT_EQ(code->language, std::optional<std::string>("sql"));
}

}  // namespace
