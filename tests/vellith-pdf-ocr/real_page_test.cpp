// Real pages through the real models and the outside program: a born-digital texlive page drawn at
// 300 dpi and read back, against the outside program's reading of the same image.
#include <gtest/gtest.h>

#include <cstdio>

#include "../vellith-pdf/pdf_builder.h"
#include "ocr_fixture.h"
#include "vellith-core/json.h"
#include "vellith-pdf/ocr/page_ocr.h"
#include "vellith-pdf/pipeline/convert.h"
#include "vellith-pdf/pipeline/options.h"

namespace {

using namespace vellith::pdf::ocr;
namespace t = vellith::test;

// Runs during static initialisation, ahead of the test bodies, so the real models are already
// selected when the first engine is built.
const bool kEnv = [] {
  t::use_real_ocr_models();
  return true;
}();

std::filesystem::path tmp() {
  const auto d = t::model_test_root() / "pages";
  std::filesystem::create_directories(d);
  return d;
}

// The page as a scanned page record: the image at its scale, no text layer.
PipelinePage scanned_record(const PageImage& img, float scale) {
  PipelinePage p;
  p.page_image = img;
  p.render_scale = scale;
  // The record's size is in points: an image 2550 px wide at 300/72 px per point gives 612.
  p.width = float(img.width) / scale;
  p.height = float(img.height) / scale;
  return p;
}

std::string page_text(const vellith::pdf::pipeline::PageOcrOutcome& o) {
  std::string s;
  // The newline after each record keeps the last word of one record apart from the first word of
  // the next when the text is split into words.
  for (const auto& r : o.records) s += r.text + "\n";
  return s;
}

OcrModels& ppocr() {
  // Built on the first call and then shared by the tests here, because loading the models is the
  // costly part. A failed build is recorded with EXPECT, since ASSERT cannot be used in a lambda
  // that returns a value, and callers then get an empty OcrModels.
  static OcrModels m = [] {
    auto r = build_ocr_models(EngineChoice::Ppocr, "en", std::nullopt, 4);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? std::move(*r) : OcrModels{};
  }();
  return m;
}

TEST(RealPage, RasterisedTexlivePageReadsAtLeastAsWellAsTheOutsideProgram) {
  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  ASSERT_TRUE(std::filesystem::exists(t::kBornDigitalPdf));
  const PageImage img = t::rasterised_page(1, 300, tmp());
  // A page 8.5 inches wide has 2550 px at 300 dpi and 1275 at 150 dpi, so this bound catches an
  // image drawn at too low a resolution.
  ASSERT_GT(img.width, 2000u);
  const std::string truth = t::text_layer_of_page(1);
  // With an empty or very short text layer the recalls below would say little, so the test stops
  // here.
  ASSERT_GT(t::words_of(truth).size(), 200u);

  PipelinePage page = scanned_record(img, 300.0f / 72.0f);
  auto out = orchestrate_page_ocr(ppocr(), {}, 0, page, {});
  ASSERT_TRUE(out.has_value()) << out.error();
  const std::string ours = page_text(*out);
  const double our_recall = t::word_recall(truth, ours);
  const double peer_recall = t::word_recall(truth, t::tesseract_text(img));
  std::printf("word recall on the 300 dpi texlive page: ours %.1f%%, tesseract %.1f%%\n", our_recall * 100,
              peer_recall * 100);
  // The tiny allowance lets two equal recalls pass whatever the rounding of the doubles.
  EXPECT_GE(our_recall, peer_recall - 1e-9);
  // The comparison alone would also pass if both programs read badly, hence a fixed floor as well.
  EXPECT_GE(our_recall, 0.85);
  // The OCR text became the page's cells, each covered by a cluster that assembly places.
  EXPECT_FALSE(page.text_cells.empty());
  EXPECT_FALSE(out->clusters.empty());
}

// --- whole conversions through the pipeline, with a layout that finds nothing ---

namespace pl = vellith::pdf::pipeline;

struct NoClusters final : pl::LayoutModel {
  std::expected<std::vector<std::vector<pl::LayoutCluster>>, std::string> predict_batch(
      std::span<const pl::LayoutInput> pages) override {
    // One empty list for each input page, not an empty outer list, so the result still lines up
    // with the pages of the batch.
    return std::vector<std::vector<pl::LayoutCluster>>(pages.size());
  }
};

// Counts the pages the OCR stage was asked to read.
struct Counting final : pl::OcrEngine {
  PageOcrEngine inner;
  // Borrowed from the test, which declares the counter before the pipeline so that it outlives
  // this engine. The count is a plain int, and ocr_pipeline keeps to one worker.
  int* pages;
  Counting(OcrModels m, int* n) : inner(std::move(m)), pages(n) {}
  std::string_view name() const override { return inner.name(); }
  std::expected<void, std::string> orient_page_image(const pl::OcrSwitches& sw, uint32_t i,
                                                     PipelinePage& page) override {
    return inner.orient_page_image(sw, i, page);
  }
  std::expected<pl::PageOcrOutcome, std::string> orchestrate_page_ocr(const pl::OcrSwitches& sw, uint32_t i,
                                                                      PipelinePage& page,
                                                                      std::vector<LayoutCluster> clusters) override {
    // Judged before the inner call, which can change the page. A page that already has word cells
    // is still passed on but not counted, unless the switch asks for OCR on every page.
    if (page.word_cells.empty() || sw.ocr_every_page) ++*pages;
    return inner.orchestrate_page_ocr(sw, i, page, std::move(clusters));
  }
};

// Starts from the pipeline the environment describes and replaces two of its stages: layout finds
// nothing, and OCR runs through the counting wrapper. Whatever text a scanned page yields
// therefore comes from the OCR stage without help from layout regions.
pl::PdfPipeline ocr_pipeline(EngineChoice choice, int* ocr_pages) {
  pl::PdfPipeline p = pl::pdf_pipeline_from_env();
  p.workers = 1;
  p.stages.load_layout_model = [](int) -> std::expected<std::unique_ptr<pl::LayoutModel>, std::string> {
    return std::make_unique<NoClusters>();
  };
  p.stages.setup_ocr_engine =
      [choice, ocr_pages](const pl::OcrEngineRequest&) -> std::expected<std::unique_ptr<pl::OcrEngine>, std::string> {
    auto m = build_ocr_models(choice, "en", std::nullopt, 4);
    // A failed model build is handed on as the stage's own error, so the pipeline sees it as a
    // failed engine set-up.
    if (!m) return std::unexpected(m.error());
    return std::make_unique<Counting>(std::move(*m), ocr_pages);
  };
  return p;
}

std::string convert_text(pl::PdfPipeline& p, const std::filesystem::path& pdf) {
  auto r = pl::pdf_convert(p, t::read_file(pdf), std::nullopt, pdf.filename().string());
  EXPECT_TRUE(r.has_value()) << (r ? "" : pl::fmt_pdf_error(r.error()));
  // After a failed conversion the caller gets an empty string, so its recall and word checks fail
  // too instead of reading a missing result.
  return r ? vellith::document_to_json(r->document) : std::string();
}

TEST(RealConversion, AnImageOnlyPdfOfTheTexlivePageConvertsWithItsWords) {
  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  const auto pdf = t::image_only_pdf(1, 300, tmp());
  ASSERT_TRUE(std::filesystem::exists(pdf));
  int pages = 0;
  auto p = ocr_pipeline(EngineChoice::Ppocr, &pages);
  // The pipeline's page image is 2 px per point (144 dpi) whatever the scan's resolution; the OCR
  // scale brings it back to 300 dpi with the wide (Catmull-Rom) resampling kernel, without which the
  // multilingual model glues most words together (48% here instead of 92%).
  p.ocr_scale = 300.0f / 72.0f;
  const std::string doc = convert_text(p, pdf);
  EXPECT_EQ(pages, 1);
  const double recall = t::word_recall(t::text_layer_of_page(1), doc);
  std::printf("word recall of the converted image-only page: %.1f%%\n", recall * 100);
  // Setting OCR_DUMP to anything, even an empty value, prints the whole JSON for a look at what
  // was read.
  if (std::getenv("OCR_DUMP")) std::printf("%s\n", doc.c_str());
  EXPECT_GE(recall, 0.85);
  const auto words = t::words_of(doc);
  const std::set<std::string> seen(words.begin(), words.end());
  for (const char* w : {"bibtexing", "documentation", "version", "omissions"}) EXPECT_TRUE(seen.count(w)) << w;
}

TEST(RealConversion, TheOutsideProgramReadsTheSameWords) {
  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  const auto pdf = t::image_only_pdf(1, 300, tmp());
  int pages = 0;
  // Unlike the test above, this one leaves ocr_scale as the environment gave it.
  auto p = ocr_pipeline(EngineChoice::Tesseract, &pages);
  const std::string doc = convert_text(p, pdf);
  EXPECT_EQ(pages, 1);
  const double recall = t::word_recall(t::text_layer_of_page(1), doc);
  std::printf("word recall of the converted page through the outside program: %.1f%%\n", recall * 100);
  EXPECT_GE(recall, 0.85);
}

TEST(RealConversion, CcittFaxPagesConvertWithText) {
  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  ASSERT_TRUE(std::filesystem::exists(t::kFaxDir + "/ccitt1.jbg"))
      << "jbigkit-testdata is not installed (scripts/setup)";
  int pages = 0;
  auto p = ocr_pipeline(EngineChoice::Ppocr, &pages);
  // About 2.78 px per point, against 4.17 for the 300 dpi pages.
  p.ocr_scale = 200.0f / 72.0f;  // the fax's own resolution
  const std::string doc = convert_text(p, t::fax_pdf(1, tmp()));
  EXPECT_EQ(pages, 1);
  // The classic letter of the first chart.
  const auto words = t::words_of(doc);
  const std::set<std::string> seen(words.begin(), words.end());
  for (const char* w : {"slerexe", "company", "limited", "facsimile", "transmission", "raster", "sincerely"})
    EXPECT_TRUE(seen.count(w)) << w << " in " << doc;
  EXPECT_GT(words.size(), 150u);
}

TEST(RealConversion, ABornDigitalPageKeepsItsTextLayerAndRunsNoOcr) {
  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  int pages = 0;
  auto p = ocr_pipeline(EngineChoice::Ppocr, &pages);
  const auto pdf = tmp() / "born.pdf";
  // qpdf copies page 1 with its text layer intact, so this is the page of the scan tests in its
  // born-digital form.
  t::run_ok({"qpdf", t::kBornDigitalPdf, "--pages", t::kBornDigitalPdf, "1", "--", pdf.string()});
  const std::string doc = convert_text(p, pdf);
  // Zero means that no page without word cells reached the engine and that OCR of every page was
  // off; the engine may still have been called.
  EXPECT_EQ(pages, 0);
  // The bar is higher than for the scans, since the words come from the layer and not from reading
  // pixels.
  EXPECT_GE(t::word_recall(t::text_layer_of_page(1), doc), 0.9);
}

// A page whose text layer reads as garbage (its font maps every code to U+FFFD) while its glyphs
// draw real words: with the broken-layer switch the page is read again by OCR and its words come
// out; without it the layer is kept as it is.
TEST(RealConversion, ABrokenTextLayerIsReadAgainByOcr) {
  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  pdftest::PdfBuilder b;
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Garbage def 1 "
      "begincodespacerange <00> <FF> endcodespacerange 95 beginbfchar\n";
  // Codes 0x20 to 0x7E are 95 entries, which must agree with the "95 beginbfchar" written above.
  for (int c = 0x20; c <= 0x7E; ++c) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "<%02X> <FFFD>\n", c);
    cmap += buf;
  }
  cmap += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  // The objects are added in the order of their references: the font needs the number of the CMap
  // stream, and the page needs the number of the font.
  const int to_unicode = b.add_stream("", cmap);
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode " +
                         std::to_string(to_unicode) + " 0 R >>");
  b.add_page(
      "BT /F1 22 Tf 60 700 Td (Tidal currents run fast) Tj 0 -40 Td (through narrow straits) Tj 0 -40 Td "
      "(between rocky islands) Tj ET",
      "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  // The braces around the next write close the file before convert_text reads it back.
  const auto pdf = tmp() / "garbage-layer.pdf";
  { std::ofstream(pdf, std::ios::binary) << b.build(); }
  int pages = 0;
  auto kept = ocr_pipeline(EngineChoice::Ppocr, &pages);
  const std::string as_is = convert_text(kept, pdf);
  // These three bytes are U+FFFD in UTF-8, the character the CMap gives for each printable code.
  EXPECT_NE(as_is.find("\xEF\xBF\xBD"), std::string::npos) << as_is.substr(0, 400);
  EXPECT_EQ(as_is.find("straits"), std::string::npos);
  auto again = ocr_pipeline(EngineChoice::Ppocr, &pages);
  // The switch is set on a second pipeline, so the first conversion stays a fair picture of the
  // page without it.
  pl::set_broken_text_layer_ocr(again, true);
  const std::string read = convert_text(again, pdf);
  EXPECT_EQ(read.find("\xEF\xBF\xBD"), std::string::npos) << read.substr(0, 400);
  const auto words = t::words_of(read);
  const std::set<std::string> seen(words.begin(), words.end());
  for (const char* w : {"currents", "narrow", "straits", "islands"}) EXPECT_TRUE(seen.count(w)) << w << "\n" << read;
}

TEST(RealOrientation, UpsideDownAndSidewaysPagesAreTurnedBackByBothProbes) {
  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  const PageImage upright = t::rasterised_page(1, 150, tmp());
  auto tess = build_ocr_models(EngineChoice::Tesseract, "en", std::nullopt, 2);
  ASSERT_TRUE(tess.has_value()) << tess.error();
  // The content turned a quarter turn clockwise needs 90 counter-clockwise, and so on.
  for (uint16_t turned_ccw : {uint16_t(90), uint16_t(180), uint16_t(270)}) {
    const PageImage img = turn_image(upright, turned_ccw);
    // Content turned 90 counter-clockwise needs another 270 to stand upright; 180 is its own way
    // back.
    const uint16_t back = uint16_t((360 - turned_ccw) % 360);
    std::vector<TextLineBox> lines;
    {
      // The detector belongs to the shared models, so its session is used under its mutex. The
      // block ends before the probe gets the same models, because a std::mutex must not be locked
      // twice by one thread.
      std::lock_guard l(ppocr().detector->mu);
      auto* d = text_detector_session(*ppocr().detector);
      ASSERT_TRUE(d);
      auto [w, h] = orientation_detector_size(img.width, img.height);
      lines = run_text_detector(*d, img, w, h).value_or(std::vector<TextLineBox>{});
    }
    EXPECT_EQ(probe_page_orientation(img, ppocr(), 150.0f / 72.0f, lines), back) << "models, turned " << turned_ccw;
    // The outside program gets no line boxes, so it has to judge the turn from the image alone.
    EXPECT_EQ(probe_page_orientation(img, *tess, 150.0f / 72.0f, {}), back) << "outside program, turned " << turned_ccw;
  }
  // A scanned page stored upside down reads after the page step turns it (before layout).
  PipelinePage page = scanned_record(turn_image(t::rasterised_page(1, 300, tmp()), 180), 300.0f / 72.0f);
  // Has to come before the reading step: it turns the page record in place, and
  // orchestrate_page_ocr then reads the turned image.
  ASSERT_TRUE(orient_page_image(ppocr(), {}, 0, page).has_value());
  auto out = orchestrate_page_ocr(ppocr(), {}, 0, page, {});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(page.rotation, 180);
  EXPECT_GE(t::word_recall(t::text_layer_of_page(1), page_text(*out)), 0.9);
}

TEST(RealRedaction, MatchedWordsOfARealPageAreBlackedOut) {
  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  const PageImage img = t::rasterised_page(1, 150, tmp());
  auto png = encode_png(img);
  ASSERT_TRUE(png.has_value());
  auto r = ocr_redaction_boxes(&ppocr(), *png,
                               [](std::string_view t) { return t.find("Patashnik") != std::string_view::npos; }, {});
  ASSERT_TRUE(r.has_value()) << r.error();
  // The outer result holds an error and the inner optional is empty when nothing matched, so each
  // is checked before the double dereference below.
  ASSERT_TRUE(r->has_value()) << "the author's name was not found";
  auto out = decode_image_input(**r);
  ASSERT_TRUE(out.has_value());
  size_t changed = 0;
  // Counts differing bytes, not pixels: a white pixel painted black adds 3.
  for (size_t i = 0; i < img.rgb.size(); ++i) changed += img.rgb[i] != out->rgb[i];
  EXPECT_GT(changed, 1000u);
  // On a 1275 by 1650 px image, 6,311,250 bytes, the limit is 315,562 changed bytes.
  EXPECT_LT(changed, img.rgb.size() / 20);  // a box over one line, not the page
}

}  // namespace
