// The converter program on a scanned page: `vellith_probe convert` with a model pack made at test
// time (a small layout model that finds next to nothing, the real OCR models in the pack's file
// names), so the OCR stage the program registers is what reads the page; the engine and the
// language come from the converter options.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "ocr_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace t = vellith::test;

const bool kEnv = t::prepare_model_environment();

class ProbeOcr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(t::model_test_root() / "probe");
    fs::create_directories(*root_);
    pack_ = new fs::path(*root_ / "pack");
    gen_error_ = new std::string(t::make_scan_pack(*root_, *pack_));
  }
  void SetUp() override {
    if (!gen_error_->empty()) GTEST_SKIP() << *gen_error_;
    if (!fs::exists(t::kBornDigitalPdf)) GTEST_SKIP() << "texlive-doc is not installed";
  }
  static t::ProbeRun convert(const fs::path& pdf, const fs::path& pack, std::vector<std::string> opts,
                             std::vector<std::pair<std::string, std::string>> env = {}) {
    return t::probe_convert(*root_, pdf, pack, opts, std::move(env));
  }
  static fs::path* root_;
  static fs::path* pack_;
  static std::string* gen_error_;
};
fs::path* ProbeOcr::root_ = nullptr;
fs::path* ProbeOcr::pack_ = nullptr;
std::string* ProbeOcr::gen_error_ = nullptr;

TEST_F(ProbeOcr, AScannedPageConvertsWithItsWordsThroughTheModels) {
  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  const auto pdf = t::image_only_pdf(1, 300, *root_);
  auto r = convert(pdf, *pack_, {"ocr_scale=" + std::to_string(300.0 / 72.0)});
  ASSERT_EQ(r.code, 0) << r.err;
  // The pack has no English recogniser: the multilingual one reads, with the fallback warning.
  EXPECT_NE(r.err.find("vellith-pdf: English OCR model not found ("), std::string::npos) << r.err;
  const double recall = t::word_recall(t::text_layer_of_page(1), r.json);
  std::printf("word recall of the scanned page through vellith_probe: %.1f%%\n", recall * 100);
  EXPECT_GE(recall, 0.85);
  const auto words = t::words_of(r.json);
  const std::set<std::string> seen(words.begin(), words.end());
  for (const char* w : {"bibtexing", "documentation", "version"}) EXPECT_TRUE(seen.count(w)) << w;
}

// The outside program, chosen by the options, with the options' language checked into its name.
TEST_F(ProbeOcr, TheEngineAndLanguageComeFromTheOptions) {
  const auto pdf = t::image_only_pdf(1, 100, *root_ / "low");
  const fs::path fake = *root_ / "tesseract", log = *root_ / "argv.log";
  {
    std::ofstream s(fake);
    s << "#!/bin/sh\n"
      << "printf '%s ' \"$@\" >> '" << log.string() << "'; echo >> '" << log.string() << "'\n"
      << "case \"$1\" in --version) echo 'tesseract 5.3.0'; exit 0;; --list-langs) printf 'List of available languages "
         "(2):\\neng\\nosd\\n'; exit 0;; esac\n"
      << "cat > /dev/null\n"
      << "printf "
         "'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n'"
         "\n"
      // A word well inside the crop (past its margin), so it belongs to the region read.
      << "printf '5\\t1\\t1\\t1\\t1\\t1\\t60\\t60\\t60\\t30\\t96.5\\tZanzibarian\\n'\n";
  }
  ::chmod(fake.c_str(), 0755);
  const fs::path no_models = *root_ / "layout-only";
  fs::create_directories(no_models);
  fs::copy_file(*pack_ / "layout_vantle.onnx", no_models / "layout_vantle.onnx", fs::copy_options::overwrite_existing);
  std::ofstream(log).close();
  auto r = convert(pdf, no_models, {"ocr_engine=tesseract", "ocr_lang=en"}, {{"VELLITH_TESSERACT", fake.string()}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.json.find("Zanzibarian"), std::string::npos) << r.json;
  const std::string calls = t::read_file(log);
  EXPECT_NE(calls.find("-l eng "), std::string::npos) << calls;  // read with the options' language
  EXPECT_EQ(r.err.find("warning: OCR model unavailable"), std::string::npos) << r.err;
  // A language the name check refuses never reaches the program.
  std::ofstream(log).close();
  r = convert(pdf, no_models, {"ocr_engine=tesseract", "ocr_lang=en;rm"}, {{"VELLITH_TESSERACT", fake.string()}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("; using Tesseract's default language"), std::string::npos) << r.err;
  EXPECT_EQ(t::read_file(log).find("rm"), std::string::npos) << t::read_file(log);
}

TEST_F(ProbeOcr, WithoutOcrModelsAScannedPageConvertsEmptyAfterOneWarning) {
  const auto pdf = t::image_only_pdf(1, 100, *root_ / "low");
  const fs::path no_models = *root_ / "layout-only";
  fs::create_directories(no_models);
  fs::copy_file(*pack_ / "layout_vantle.onnx", no_models / "layout_vantle.onnx", fs::copy_options::overwrite_existing);
  // Two pages, one warning.
  const fs::path two = *root_ / "two.pdf";
  t::run_ok({"qpdf", "--empty", "--pages", pdf.string(), "1", pdf.string(), "1", "--", two.string()});
  auto r = convert(two, no_models, {});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string w = "warning: OCR model unavailable (";
  const size_t at = r.err.find(w);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(w, at + 1), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("scanned pages and text inside images will come back empty"), std::string::npos) << r.err;
}

}  // namespace
