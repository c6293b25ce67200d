// The 180-degree line check on a classifier with exact behaviour (make_ocr_models.py: a crop that
// holds full blue scores "turned"), the engine a lane makes on first need with its warning, and the
// CodeFormula part sessions. Once-per-process warnings are why these live in a binary of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "../support/model_fixture.h"
#include "vellith-pdf/layout/detection_thread.h"
#include "vellith-pdf/ocr/code_formula.h"
#include "vellith-pdf/ocr/page_ocr.h"
#include "vellith-pdf/ocr/textline_orientation.h"
#include "vellith-pdf/pipeline/options.h"

namespace {

using namespace vellith::pdf::ocr;
namespace fs = std::filesystem;

struct Models {
  fs::path dir;
  std::string error;
};
const Models& models() {
  static Models m = [] {
    Models r;
    vellith::test::prepare_model_environment();
    r.dir = vellith::test::model_test_root() / "ocr";
    fs::create_directories(r.dir);
    base::ProcessOptions o;
    o.argv = {fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
              ZELTO_SOURCE_DIR "/tests/vellith-pdf-ocr/make_ocr_models.py", r.dir.string()};
    auto run = base::run_process(o);
    if (!run || !run->status.success()) r.error = "make_ocr_models.py failed (python3-onnx missing?)";
    setenv("VELLITH_OCR_REC_ONNX", (r.dir / "rec.onnx").c_str(), 1);
    setenv("VELLITH_OCR_DICT", (r.dir / "dict.txt").c_str(), 1);
    setenv("VELLITH_OCR_DET_ONNX", (r.dir / "missing-det.onnx").c_str(), 1);
    setenv("VELLITH_OCR_TEXTLINE_ORI_ONNX", (r.dir / "cls.onnx").c_str(), 1);
    return r;
  }();
  return m;
}

PageImage filled(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  PageImage img;
  img.width = w, img.height = h;
  img.rgb.resize(size_t(w) * h * 3);
  for (size_t i = 0; i < size_t(w) * h; ++i) img.rgb[i * 3] = r, img.rgb[i * 3 + 1] = g, img.rgb[i * 3 + 2] = b;
  return img;
}

TEST(TextlineOrientation, TheInputSitsLeftAtHeight80WithZerosBeyond) {
  struct Case {
    uint32_t w, h, columns;
  } cases[] = {{10, 40, 20}, {1000, 20, 160}, {3, 1000, 1}, {80, 80, 80}};
  for (const auto& c : cases) {
    const auto v = prepare_orientation_input(filled(c.w, c.h, 255, 255, 255));
    ASSERT_EQ(v.size(), 3u * 80 * 160);
    for (uint32_t x : {0u, c.columns - 1}) EXPECT_FLOAT_EQ(v[79 * 160 + x], 1.0f) << c.w << "x" << c.h;
    if (c.columns < 160) {
      EXPECT_FLOAT_EQ(v[2 * 12800 + 40 * 160 + c.columns], 0.0f) << c.w << "x" << c.h;
    }
  }
  // Planes in the order blue, green, red.
  const auto rgb = prepare_orientation_input(filled(80, 80, 255, 0, 0));
  EXPECT_FLOAT_EQ(rgb[0], -1.0f);
  EXPECT_FLOAT_EQ(rgb[2 * 12800], 1.0f);
  EXPECT_EQ(prepare_orientation_input(filled(0, 0, 0, 0, 0)), std::vector<float>(3 * 12800, 0.0f));
}

TEST(TextlineOrientation, BatchesOfSixByAspectRatio) {
  std::vector<PageImage> crops;
  for (uint32_t w : {130u, 10u, 120u, 20u, 110u, 30u, 100u, 40u, 90u, 50u, 80u, 60u, 70u})
    crops.push_back(filled(w, 10, 0, 0, 0));
  crops.push_back(filled(5, 0, 0, 0, 0));  // a height of 0 counts as 1: ratio 5
  const auto b = orientation_batches(crops);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0], (std::vector<size_t>{1, 3, 5, 7, 9, 13}));
  EXPECT_EQ(b[1], (std::vector<size_t>{11, 12, 10, 8, 6, 4}));
  EXPECT_EQ(b[2], (std::vector<size_t>{2, 0}));
}

TEST(TextlineOrientation, FlagsComeBackInCropOrderAcrossBatches) {
  ASSERT_EQ(models().error, "");
  auto m = load_textline_orientation();
  ASSERT_TRUE(m.has_value()) << m.error();
  // Scores (max green / 2, max blue): blue 255 gives (0, 1), turned; blue 240 gives 0.88, not above
  // 0.9; green and blue give (0.5, 1), turned; green alone gives (0.5, 0), upright.
  struct Case {
    uint8_t g, b;
    bool turned;
  } cases[] = {{0, 255, true}, {0, 240, false}, {255, 255, true}, {255, 0, false}, {0, 0, false}};
  std::vector<PageImage> crops;
  std::vector<bool> want;
  for (int k = 0; k < 3; ++k)  // fifteen crops, narrower each time: three batches in reverse order
    for (const auto& c : cases) {
      crops.push_back(filled(130 - uint32_t(crops.size()) * 7, 20, 0, c.g, c.b));
      want.push_back(c.turned);
    }
  auto flags = classify_textline_orientation(*m, crops);
  ASSERT_TRUE(flags.has_value()) << flags.error();
  EXPECT_EQ(*flags, want);
}

TEST(TextlineOrientation, FlaggedCropsAreTurnedAndAMissingModelOnlyWarnsOnce) {
  ASSERT_EQ(models().error, "");
  // Left half blue, right half black: flagged, so after the check the blue is on the right.
  PageImage crop = filled(40, 10, 0, 0, 0);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 20; ++x) crop.rgb[(size_t(y) * 40 + x) * 3 + 2] = 255;
  std::vector<PageImage> crops = {crop, filled(30, 10, 0, 255, 0)};
  TextlineOrientationSlot slot;
  ASSERT_TRUE(check_textline_orientation(slot, crops).has_value());
  EXPECT_EQ(crops[0].rgb[2], 0);
  EXPECT_EQ(crops[0].rgb[(9 * 40 + 39) * 3 + 2], 255);
  EXPECT_EQ(crops[1].rgb, filled(30, 10, 0, 255, 0).rgb);
  turn_half(crops[0]);
  EXPECT_EQ(crops[0].rgb, crop.rgb);  // turned twice: the crop it was

  setenv("VELLITH_OCR_TEXTLINE_ORI_ONNX", (models().dir / "nowhere.onnx").c_str(), 1);
  testing::internal::CaptureStderr();
  TextlineOrientationSlot a, b;
  std::vector<PageImage> more = {crop};
  EXPECT_TRUE(check_textline_orientation(a, more).has_value());
  EXPECT_TRUE(check_textline_orientation(a, more).has_value());
  EXPECT_TRUE(check_textline_orientation(b, more).has_value());
  const std::string err = testing::internal::GetCapturedStderr();
  setenv("VELLITH_OCR_TEXTLINE_ORI_ONNX", (models().dir / "cls.onnx").c_str(), 1);
  EXPECT_EQ(more[0].rgb, crop.rgb);
  EXPECT_TRUE(a.tried && !a.model && b.tried && !b.model);
  const std::string line = "warning: text-line orientation model not found at " +
                           (models().dir / "nowhere.onnx").string() +
                           "; text lines are cropped and turned upright but not checked for 180° (run "
                           "scripts/install/download_dependencies.sh)\n";
  EXPECT_EQ(err, line);
}

// A line of 8-column bands read by the small recogniser (green a, blue b, red the blank).
PageImage band_page(std::string_view spec) {
  PageImage img = filled(200, 100, 255, 0, 0);
  for (uint32_t y = 40; y < 88; ++y)
    for (uint32_t x = 0; x < spec.size() * 8; ++x) {
      uint8_t* px = &img.rgb[(size_t(y) * 200 + 20 + x) * 3];
      const char c = spec[x / 8];
      px[0] = c == 'r' ? 255 : 0, px[1] = c == 'g' ? 255 : 0, px[2] = c == 'b' ? 255 : 0;
    }
  return img;
}

TEST(TextlineOrientation, RecognitionReadsTheCheckedCropsOfDetectedLinesOnly) {
  ASSERT_EQ(models().error, "");
  auto e = setup_ppocr_engine("en", 1);
  ASSERT_TRUE(e.has_value()) << e.error();
  const PageImage page = band_page("ggggrrrrbbbb");
  TextLineBox l;
  l.p = {Point{20, 40}, Point{116, 40}, Point{116, 88}, Point{20, 88}};
  l.x0 = 20, l.y0 = 40, l.x1 = 116, l.y1 = 88, l.score = 0.9f;
  const std::vector<LayoutCluster> regions = {{"text", 1, 0, 0, 200, 100}};
  const std::optional<std::vector<TextLineBox>> lines = std::vector<TextLineBox>{l};
  auto read = [&](bool check, const std::optional<std::vector<TextLineBox>>& with) {
    e->textline_orientation = check;
    auto r = recognize_lines(*e, page, regions, 1.0f, with);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r && r->size() == 1 ? (*r)[0].text : std::string("?");
  };
  setenv("VELLITH_OCR_TEXT_SCORE", "0", 1);
  EXPECT_EQ(read(false, lines), "ab");
  EXPECT_EQ(read(true, lines), "ba");  // the crop holds blue: the classifier says turned
  EXPECT_TRUE(e->orientation->model.has_value());
}

TEST(LazyEngine, MadeOnFirstNeedAndAFailureWarnsOncePerProcess) {
  ASSERT_EQ(models().error, "");
  // A recogniser that cannot be opened: with every page to read the error comes back each time.
  setenv("VELLITH_OCR_REC_ONNX", (models().dir / "missing-rec.onnx").c_str(), 1);
  OcrModels m = lazy_ocr_models(EngineChoice::Ppocr, "en", std::nullopt, 1);
  EXPECT_EQ(m.name(), "ppocr");
  testing::internal::CaptureStderr();
  auto forced = ensure_ocr_engine(m, true);
  ASSERT_FALSE(forced.has_value());
  EXPECT_NE(forced.error().find("missing-rec.onnx"), std::string::npos) << forced.error();
  EXPECT_FALSE(ensure_ocr_engine(m, true).has_value());
  // Otherwise one warning for the whole process, and no retry.
  EXPECT_EQ(ensure_ocr_engine(m, false), false);
  EXPECT_EQ(ensure_ocr_engine(m, false), false);
  OcrModels other = lazy_ocr_models(EngineChoice::Ppocr, "en", std::nullopt, 1);
  EXPECT_EQ(ensure_ocr_engine(other, false), false);
  const std::string err = testing::internal::GetCapturedStderr();
  setenv("VELLITH_OCR_REC_ONNX", (models().dir / "rec.onnx").c_str(), 1);
  const std::string start = "warning: OCR model unavailable (ocr: load ";
  EXPECT_TRUE(err.starts_with(start)) << err;
  EXPECT_NE(err.find("; continuing without OCR — scanned pages and text inside images will come back empty (fetch the "
                     "OCR models with scripts/install/download_dependencies.sh"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find(start, 1), std::string::npos) << err;
  // A page without OCR keeps what it has: the stage reads nothing and does not fail.
  PipelinePage page;
  page.page_image = filled(100, 100, 255, 255, 255);
  page.width = page.height = 100;
  auto out = orchestrate_page_ocr(m, {}, 0, page, {{"text", 0.9f, 10, 10, 90, 90}});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_TRUE(out->records.empty());
  // With the files there, the engine comes up on first need.
  OcrModels good = lazy_ocr_models(EngineChoice::Ppocr, "en", std::nullopt, 1);
  EXPECT_FALSE(good.engine_ready);
  EXPECT_EQ(ensure_ocr_engine(good, false), true);
  EXPECT_TRUE(good.engine_ready);
  EXPECT_EQ(std::get<PpocrEngine>(good.engine).dictionary.size(), 4u);
}

// The "OCR unavailable" note: each lane keeps what making its engine found, the conversion takes
// the notes of all lanes once (the first reason wins, "" for a made engine gives way to a reason),
// and the next conversion starts without them.
TEST(OcrNote, TheLanesFindingsAreTakenOnceAndTheReasonWins) {
  namespace pl = vellith::pdf::pipeline;
  ASSERT_EQ(models().error, "");
  using Note = std::optional<std::string>;
  struct Case {
    Note into, note, want;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", ""},
      {"", "why", "why"},
      {"why", "", "why"},
      {"first", "second", "first"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Note into = c.into;
    pl::merge_ocr_note(into, c.note);
    EXPECT_EQ(into, c.want);
  }
  auto lane = [](bool broken) {
    setenv("VELLITH_OCR_REC_ONNX", (models().dir / (broken ? "missing-rec.onnx" : "rec.onnx")).c_str(), 1);
    auto l = std::make_unique<pl::PageModels>();
    auto e = std::make_unique<PageOcrEngine>(lazy_ocr_models(EngineChoice::Ppocr, "en", std::nullopt, 1));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ensure_ocr_engine(e->models(), false), !broken);
    testing::internal::GetCapturedStderr();
    l->ocr_engine = std::move(e);
    return l;
  };
  pl::PdfPipeline p;
  EXPECT_EQ(pl::take_page_models(p), std::nullopt);  // no lane, nothing tried
  p.model_set = lane(false);
  p.extra_model_sets.push_back(lane(true));
  p.extra_model_sets.push_back(lane(false));
  setenv("VELLITH_OCR_REC_ONNX", (models().dir / "rec.onnx").c_str(), 1);
  const Note note = pl::take_page_models(p);
  ASSERT_TRUE(note.has_value());
  EXPECT_NE(note->find("missing-rec.onnx"), std::string::npos) << *note;
  EXPECT_EQ(pl::take_page_models(p), std::nullopt);
  // The next conversion on the same lanes: the broken engine is not tried again, but its reason
  // is this conversion's finding too.
  for (auto* l : {p.model_set.get(), p.extra_model_sets[1].get()})
    EXPECT_EQ(ensure_ocr_engine(static_cast<PageOcrEngine*>(l->ocr_engine.get())->models(), false), true);
  EXPECT_EQ(pl::take_page_models(p), Note(""));
  auto& broken = static_cast<PageOcrEngine*>(p.extra_model_sets[0]->ocr_engine.get())->models();
  EXPECT_EQ(ensure_ocr_engine(broken, false), false);
  EXPECT_EQ(pl::take_page_models(p), note);
}

TEST(CodeFormulaSessions, APartOpensAndEachMissingPartIsOneLine) {
  ASSERT_EQ(models().error, "");
  EXPECT_TRUE(load_code_formula_session(1, models().dir / "rec.onnx").has_value());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_code_formula_session(2, models().dir / "vision.onnx").has_value());
  EXPECT_FALSE(load_code_formula_session(2, models().dir / "embed.onnx").has_value());
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string a = "vellith-pdf: CodeFormula load " + (models().dir / "vision.onnx").string() + ": ";
  const std::string b = "vellith-pdf: CodeFormula load " + (models().dir / "embed.onnx").string() + ": ";
  EXPECT_TRUE(err.starts_with(a)) << err;
  EXPECT_NE(err.find("\n" + b), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

}  // namespace

namespace {

using namespace vellith::pdf::ocr;

// A page at 2 px per point with a blue bar (the small detector's text).
PipelinePage blue_bar_page(uint32_t w, uint32_t h) {
  PipelinePage p;
  p.page_image.width = w, p.page_image.height = h;
  p.page_image.rgb.assign(size_t(w) * h * 3, 0);
  for (uint32_t y = h * 2 / 5; y < h * 3 / 5; ++y)
    for (uint32_t x = w / 8; x < w * 7 / 8; ++x) p.page_image.rgb[(size_t(y) * w + x) * 3 + 2] = 255;
  p.render_scale = 2.0f;
  p.width = float(w) / 2, p.height = float(h) / 2;
  return p;
}

// The detection the page step runs beside the layout: only pages without text, with a real
// image and no lines yet; found lines land in the line cache after the join, a detection that
// threw marks each listed page; the detector stays held until the step lets it go.
TEST(DetectionBesideLayout, TextlessPagesOnlyAndTheirLinesKept) {
  ASSERT_EQ(models().error, "");
  PageOcrEngine without(lazy_ocr_models(EngineChoice::Ppocr, "en", std::nullopt, 1));  // the detector is missing
  PipelinePage bare = blue_bar_page(640, 320), texty = blue_bar_page(640, 320), placeholder;
  texty.text_cells.push_back({"word", 10, 10, 40, 20});
  placeholder.page_image.width = placeholder.page_image.height = 1;
  placeholder.page_image.rgb.assign(3, 255);
  const std::vector<std::pair<uint32_t, const PipelinePage*>> pages = {{0, &bare}, {1, &texty}, {2, &placeholder}};
  const vellith::pdf::pipeline::OcrSwitches sw;
  auto none = without.detection_beside_layout(sw, pages);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(without.models().detector->mu.try_lock());
  without.models().detector->mu.unlock();

  setenv("VELLITH_OCR_DET_ONNX", (models().dir / "det.onnx").c_str(), 1);
  PageOcrEngine engine(lazy_ocr_models(EngineChoice::Ppocr, "en", std::nullopt, 1));

  auto d = engine.detection_beside_layout(sw, pages);
  ASSERT_TRUE(d.has_value()) << d.error();
  ASSERT_TRUE(d->has_value());
  EXPECT_FALSE(engine.models().detector->mu.try_lock());  // held for the step
  bool failed = true;
  int layout = vellith::pdf::layout::beside_detection_thread((*d)->detect, failed, [] { return 7; });
  EXPECT_EQ(layout, 7);
  EXPECT_FALSE(failed);
  (*d)->keep(failed);
  d->reset();
  ASSERT_TRUE(engine.models().detector->mu.try_lock());
  engine.models().detector->mu.unlock();
  auto& cache = engine.models().page_line_cache;
  ASSERT_EQ(cache.size(), 1u);
  ASSERT_TRUE(cache.contains(0));
  ASSERT_TRUE(cache.at(0).has_value()) << cache.at(0).error();
  EXPECT_EQ(cache.at(0)->size(), 1u);

  // Page 0 has its lines now: nothing left to detect.
  auto again = engine.detection_beside_layout(sw, pages);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());

  // A detection that threw: each listed page gets the error, replacing what it had.
  cache.erase(0);
  auto broken = engine.detection_beside_layout(sw, pages);
  ASSERT_TRUE(broken.has_value() && broken->has_value());
  (*broken)->keep(true);
  broken->reset();
  ASSERT_TRUE(cache.contains(0));
  ASSERT_FALSE(cache.at(0).has_value());
  EXPECT_EQ(cache.at(0).error(), "ocr-det: detection thread panicked");
  EXPECT_FALSE(cache.contains(1) || cache.contains(2));
  setenv("VELLITH_OCR_DET_ONNX", (models().dir / "missing-det.onnx").c_str(), 1);
}

}  // namespace
