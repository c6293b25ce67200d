// Recognition pieces: batches, the dictionary, greedy CTC, crops and inputs; then the engine on
// small models with exact behaviour (written by make_ocr_models.py): a recogniser that reads
// colour bands as letters and a detector whose map is its first colour plane.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../support/model_fixture.h"
#include "vellith-pdf/ocr/detect.h"
#include "vellith-pdf/ocr/recognize.h"

namespace {

using namespace vellith::pdf::ocr;

// All-zero values for 3 channels of 48 rows; grouping into batches is tested on the width, so the
// content does not matter.
RecognizerInput of_width(uint32_t w) { return {w, std::vector<float>(3 * 48 * w, 0.0f)}; }

// The recogniser's files by language: the v6 pair for any language, else the language's own,
// "en" falling back to the multilingual pair with a warning, overrides applied after the choice.
TEST(RecognizerFiles, ChosenByLanguageFromTheFilesThere) {
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("ZELTO_TEST_TMP");
  // The process id keeps two runs at the same time from emptying each other's folder.
  const fs::path dir = fs::path(tmp ? tmp : "/tmp") / ("vellith-rec-choice-" + std::to_string(getpid()));
  // Overrides left in the environment would replace the choice this test is about. The small-model
  // tests further down need these two variables, which models() sets once, so this test has to run
  // before them.
  unsetenv("VELLITH_OCR_REC_ONNX");
  unsetenv("VELLITH_OCR_DICT");
  setenv("VELLITH_MODELS_DIR", dir.c_str(), 1);
  auto warning = [](const std::string& english) {
    return "vellith-pdf: English OCR model not found (" + english +
           "); falling back to the multilingual ch_ model — expect weak Latin word spacing. Fetch it with "
           "scripts/install/download_dependencies.sh\n";
  };
  // A pair counts when both its files are there. In the third case the v6 model lacks its
  // dictionary and the English pair is taken; in the fifth the English model lacks its dictionary
  // and the multilingual pair is taken with a warning. With no usable pair the relative default
  // for the language comes back, without a warning, and "ch" does not take the English files.
  struct Case {
    std::vector<std::string> files;
    const char* language;
    const char* model;  // a file of the folder, or (unresolved) the relative default
    const char* dictionary;
    bool warns;
  } cases[] = {
      {{"ocr_rec_v6.onnx", "ocr_rec_v6_dict.txt", "ocr_rec_en.onnx", "en_dict.txt"},
       "en",
       "ocr_rec_v6.onnx",
       "ocr_rec_v6_dict.txt",
       false},
      {{"ocr_rec_v6.onnx", "ocr_rec_v6_dict.txt"}, "ch", "ocr_rec_v6.onnx", "ocr_rec_v6_dict.txt", false},
      {{"ocr_rec_v6.onnx", "ocr_rec_en.onnx", "en_dict.txt"}, "en", "ocr_rec_en.onnx", "en_dict.txt", false},
      {{"ocr_rec.onnx", "ppocr_keys_v1.txt"}, "en", "ocr_rec.onnx", "ppocr_keys_v1.txt", true},
      {{"ocr_rec.onnx", "ppocr_keys_v1.txt", "ocr_rec_en.onnx"}, "en", "ocr_rec.onnx", "ppocr_keys_v1.txt", true},
      {{}, "en", ".models/ocr_rec_en.onnx", ".models/en_dict.txt", false},
      {{}, "ch", ".models/ocr_rec.onnx", ".models/ppocr_keys_v1.txt", false},
      {{"ocr_rec_en.onnx", "en_dict.txt"}, "ch", ".models/ocr_rec.onnx", ".models/ppocr_keys_v1.txt", false},
  };
  for (const auto& c : cases) {
    // The folder is emptied for each case, or files of the case before would take part in the
    // choice.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // One byte is enough, because the choice looks at which files exist and loads no model.
    for (const auto& f : c.files) std::ofstream(dir / f) << "x";
    // Relative defaults are compared as they stand; other names are expected inside the test
    // folder.
    auto in_dir = [&](const std::string& f) { return f.starts_with(".models/") ? f : (dir / f).string(); };
    testing::internal::CaptureStderr();
    const RecognizerFiles got = load_text_recognizer(c.language);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.model, in_dir(c.model)) << c.language << " " << c.files.size();
    EXPECT_EQ(got.dictionary, in_dir(c.dictionary)) << c.language << " " << c.files.size();
    // The warning names the English model where the models folder would have it.
    const bool english_there = std::find(c.files.begin(), c.files.end(), "ocr_rec_en.onnx") != c.files.end();
    // In the fourth case the warning names .models/ocr_rec_en.onnx, in the fifth the file in the
    // test folder, which exists but has no dictionary beside it.
    const std::string english = english_there ? (dir / "ocr_rec_en.onnx").string() : ".models/ocr_rec_en.onnx";
    EXPECT_EQ(err, c.warns ? warning(english) : "") << c.language << " " << c.files.size();
  }
  // The overrides replace the choice; the fallback's warning is still written.
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* f : {"ocr_rec.onnx", "ppocr_keys_v1.txt"}) std::ofstream(dir / f) << "x";
  // Neither path exists, so the overrides are returned without a check that the files are there.
  setenv("VELLITH_OCR_REC_ONNX", "/x/rec.onnx", 1);
  setenv("VELLITH_OCR_DICT", "/x/dict.txt", 1);
  testing::internal::CaptureStderr();
  const RecognizerFiles over = load_text_recognizer("en");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warning(".models/ocr_rec_en.onnx"));
  EXPECT_EQ(over.model, "/x/rec.onnx");
  EXPECT_EQ(over.dictionary, "/x/dict.txt");
  unsetenv("VELLITH_OCR_REC_ONNX");
  unsetenv("VELLITH_OCR_DICT");
  unsetenv("VELLITH_MODELS_DIR");
  fs::remove_all(dir);
}

TEST(RecognizerBatches, GroupByWidthNarrowFirstWithinTheColumnBudget) {
  std::vector<RecognizerInput> in;
  for (int i = 0; i < 10; ++i) in.push_back(of_width(100));
  for (int i = 0; i < 3; ++i) in.push_back(of_width(50));
  auto b = group_recognizer_batches(in);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].width, 50u);
  // The narrow inputs were added last, as numbers 10 to 12, yet form the first batch; the indices
  // lead back to the caller's order.
  EXPECT_EQ(b[0].indices, (std::vector<size_t>{10, 11, 12}));
  EXPECT_EQ(b[1].indices.size(), 10u);
  // The figures fit a limit of 16 lines and 16384 columns a batch. Width 8 stops at 16 lines, 16
  // lines of 1024 fill the columns exactly, 2000 allows 8 (16000 columns), and 10000 leaves room
  // for one.
  struct Case {
    uint32_t width;
    size_t count, first_batch;
  } cases[] = {{8, 20, 16}, {1024, 16, 16}, {2000, 9, 8}, {10000, 2, 1}};
  for (const auto& c : cases) {
    std::vector<RecognizerInput> v(c.count, of_width(c.width));
    auto bb = group_recognizer_batches(v);
    EXPECT_EQ(bb[0].indices.size(), c.first_batch) << c.width;
  }
}

TEST(RecognizerDictionary, LinesBetweenTheBlankAndTheSpace) {
  EXPECT_EQ(build_recognizer_dictionary("a\r\nb\n"), (std::vector<std::string>{"", "a", "b", " "}));
  // An empty line keeps its place. The position in the list is the class number, so dropping the
  // line would shift each later character by one class.
  EXPECT_EQ(build_recognizer_dictionary("a\n\nb"), (std::vector<std::string>{"", "a", "", "b", " "}));
}

TEST(CtcDecode, RepeatsCollapseUnlessABlankSeparatesThem) {
  const std::vector<std::string> dict = {"", "a", "b", "c", "d", "e", " "};
  // Read step by step: c, c again (collapsed), blank, c (new after the blank), e, e again
  // (collapsed), which leaves "cce".
  const std::vector<size_t> classes = {3, 3, 0, 3, 5, 5};
  const float wins[] = {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f};
  std::vector<float> steps;
  for (size_t t = 0; t < classes.size(); ++t) {
    std::vector<float> row(7, 0.0f);
    row[classes[t]] = wins[t];
    steps.insert(steps.end(), row.begin(), row.end());
  }
  auto d = ctc_greedy_decode(dict, steps, 7);
  EXPECT_EQ(d.text, "cce");
  // The confidence is the mean over the steps that emitted a letter, here the first, fourth and
  // fifth: 2.0 / 3. The repeats' 0.8 and 0.4 and the blank's 0.7 stay out.
  EXPECT_FLOAT_EQ(d.confidence, (0.9f + 0.6f + 0.5f) / 3);
  // A class past the dictionary is not emitted but still counts as the previous class.
  std::vector<float> beyond = {0, 0, 1, /**/ 0, 1, 0, /**/ 0, 1, 0};
  // The winning classes are 2, 1, 1 and the dictionary ends at class 1: the 2 gives no text, the
  // first 1 gives "x" and the second collapses into it.
  EXPECT_EQ(ctc_greedy_decode(std::vector<std::string>{"", "x"}, beyond, 3).text, "x");
  // Two steps of zeros emit nothing, and the mean over no letters must come out as 0 rather than a
  // division by zero.
  auto blank = ctc_greedy_decode(dict, std::vector<float>(14, 0.0f), 7);
  EXPECT_EQ(blank.text, "");
  EXPECT_EQ(blank.confidence, 0.0f);
}

TEST(LineCrops, AxisAlignedCropsCopyPixelsAndTallCropsTurn) {
  PageImage page;
  page.width = 200, page.height = 100;
  page.rgb.resize(200 * 100 * 3);
  // A pattern in which a shift by one pixel or one row changes the values, so a crop that is
  // slightly off cannot match.
  for (size_t i = 0; i < page.rgb.size(); ++i) page.rgb[i] = uint8_t((i * 7) % 251);
  auto c = crop_text_line(page, {Point{10, 20}, Point{110, 20}, Point{110, 40}, Point{10, 40}});
  ASSERT_TRUE(c);
  ASSERT_EQ(c->width, 100u);
  ASSERT_EQ(c->height, 20u);
  for (uint32_t y = 0; y < 20; y += 7)
    for (uint32_t x = 0; x < 100; x += 13)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(c->rgb[(size_t(y) * 100 + x) * 3 + k], page.rgb[(size_t(y + 20) * 200 + x + 10) * 3 + k]);
  // Height over width is 30 / 20 = 1.5 here, which turns the crop on its side; 29 / 20 = 1.45 just
  // below leaves it upright.
  auto tall = crop_text_line(page, {Point{0, 0}, Point{20, 0}, Point{20, 30}, Point{0, 30}});
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->width, 30u);
  EXPECT_EQ(tall->height, 20u);
  auto not_turned = crop_text_line(page, {Point{0, 0}, Point{20, 0}, Point{20, 29}, Point{0, 29}});
  EXPECT_EQ(not_turned->width, 20u);
  // Four equal corners span no area, and the result is no crop instead of an empty image.
  EXPECT_FALSE(crop_text_line(page, {Point{5, 5}, Point{5, 5}, Point{5, 5}, Point{5, 5}}));
}

TEST(RecognizerInputs, HeightFortyEightWidthRoundedAndBounded) {
  // The width follows the scale to 48 rows: 10 x 48 / 100 = 4.8 becomes 8, 2000 x 48 / 10 is 9600
  // exactly, and 10000 x 48 / 20 = 24000 is cut to 16384.
  struct Case {
    uint32_t w, h, want;
  } cases[] = {{10, 100, 8}, {2000, 10, 9600}, {10000, 20, 16384}};
  for (const auto& c : cases) {
    PageImage img;
    img.width = c.w, img.height = c.h;
    img.rgb.assign(size_t(c.w) * c.h * 3, 128);
    auto in = prepare_recognizer_input(img);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->width, c.want);
    EXPECT_EQ(in->values.size(), size_t(3) * 48 * c.want);
  }
  PageImage empty;
  empty.width = 0;
  EXPECT_FALSE(prepare_recognizer_input(empty));
}

TEST(LinesInRegion, TheLeftAndTopEdgesAreInsideTheRightAndBottomAreNot) {
  auto line = [](float cx, float cy) {
    TextLineBox b;
    b.x0 = cx - 2, b.x1 = cx + 2, b.y0 = cy - 2, b.y1 = cy + 2;
    return b;
  };
  // The centre decides, not the overlap: the second box reaches from 48 to 52 across the region's
  // right edge, but its centre lies on x = 50 and is outside. The third is out in the same way at
  // the bottom edge.
  std::vector<TextLineBox> lines = {line(10, 10), line(50, 20), line(20, 50), line(30, 30)};
  auto in = lines_in_region(lines, {10, 10, 50, 50}, 100, 100);
  ASSERT_EQ(in.size(), 2u);
  // The first member of each result is the line's number in the input list.
  EXPECT_EQ(in[0].first, 0u);
  EXPECT_EQ(in[1].first, 3u);
}

TEST(Collectors, ALineInTwoOverlappingRegionsIsReadOnce) {
  PageImage page;
  page.width = 200, page.height = 100;
  page.rgb.assign(size_t(200) * 100 * 3, 255);
  TextLineBox l;
  l.p = {Point{20, 40}, Point{120, 40}, Point{120, 60}, Point{20, 60}};
  l.x0 = 20, l.y0 = 40, l.x1 = 120, l.y1 = 60;
  // The line's centre, (70, 50), lies in both regions, so the place of the centre alone would pick
  // the line twice.
  const std::vector<LayoutCluster> regions = {{"text", 1, 0, 0, 150, 100}, {"caption", 1, 10, 30, 200, 80}};
  const std::vector<TextLineBox> lines = {l};
  EXPECT_EQ(collect_region_line_inputs(page, regions, 1.0f, lines).inputs.size(), 1u);
  EXPECT_EQ(collect_region_box_inputs(page, regions, 1.0f, lines).inputs.size(), 1u);
}

// --- the small models ---

struct Models {
  std::filesystem::path dir;
  // Empty when the models were made. The tests assert on this first, so a missing Python package
  // shows as one clear message.
  std::string error;
};
const Models& models() {
  // Runs once for the process: the script writes the models, then the variables point the loaders
  // at them. They stay set, so a test has to call models() before it sets up an engine or a
  // detector.
  static Models m = [] {
    Models r;
    vellith::test::prepare_model_environment();
    r.dir = vellith::test::model_test_root() / "ocr";
    std::filesystem::create_directories(r.dir);
    base::ProcessOptions o;
    o.argv = {std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
              ZELTO_SOURCE_DIR "/tests/vellith-pdf-ocr/make_ocr_models.py", r.dir.string()};
    auto run = base::run_process(o);
    if (!run || !run->status.success()) r.error = "make_ocr_models.py failed (python3-onnx missing?)";
    setenv("VELLITH_OCR_REC_ONNX", (r.dir / "rec.onnx").c_str(), 1);
    setenv("VELLITH_OCR_DICT", (r.dir / "dict.txt").c_str(), 1);
    setenv("VELLITH_OCR_DET_ONNX", (r.dir / "det.onnx").c_str(), 1);
    return r;
  }();
  return m;
}

// A line image 48 px tall of 8-column bands: 'r' red, 'g' green, 'b' blue.
PageImage bands(std::string_view spec) {
  PageImage img;
  img.width = uint32_t(spec.size() * 8), img.height = 48;
  img.rgb.assign(size_t(img.width) * 48 * 3, 0);
  for (uint32_t y = 0; y < 48; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      // Each character covers 8 columns, so "rrrr" is 32 px wide. A character other than 'r' or
      // 'g' is painted blue.
      const char c = spec[x / 8];
      img.rgb[(size_t(y) * img.width + x) * 3 + (c == 'r' ? 0 : c == 'g' ? 1 : 2)] = 255;
    }
  return img;
}

TEST(RecognizerModel, BandsReadAsLettersAcrossBatchesAndLanes) {
  ASSERT_EQ(models().error, "");
  // Read during set-up, so it is removed right after; later engines then get their usual number of
  // sessions.
  setenv("VELLITH_OCR_SESSIONS", "3", 1);
  auto e = setup_ppocr_engine("en", 1);
  unsetenv("VELLITH_OCR_SESSIONS");
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->sessions.size(), 3u);
  // Red is the blank: "ggrgbb" is a, a (after the blank), b once.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ggrgbb", "aab"}, {"rrrr", ""}, {"gbgb", "abab"}, {"bbbbbbbbbg", "ba"}, {"grg", "aa"}};
  std::vector<RecognizerInput> inputs;
  for (const auto& [spec, _] : cases) inputs.push_back(*prepare_recognizer_input(bands(spec)));
  // More inputs than one batch holds at one width: 20 of width 32 make two batches.
  for (int i = 0; i < 20; ++i) inputs.push_back(*prepare_recognizer_input(bands("gbrg")));
  auto out = recognize_in_lanes(*e, inputs);
  ASSERT_TRUE(out.has_value()) << out.error();
  ASSERT_EQ(out->size(), inputs.size());
  std::vector<std::string> text(inputs.size());
  // Batches are formed by width and shared among lanes, so results are put back by their index and
  // not by their order of arrival.
  for (const auto& l : *out) text[l.index] = l.text;
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(text[i], cases[i].second) << cases[i].first;
  // Green, blue, red, green reads as a, b, blank, a.
  for (size_t i = cases.size(); i < inputs.size(); ++i) EXPECT_EQ(text[i], "aba");
}

TEST(RecognizerModel, LinesBelowTheScoreOrEmptyAreDropped) {
  const LineBox box = {0, 0, 10, 10};
  const std::vector<LineBox> boxes(4, box);
  // The limit is inclusive: 0.5 stays and 0.49 goes. The spaces around "ab" are trimmed, and a
  // line of spaces is dropped even at 0.9.
  const std::vector<DecodedLine> res = {{" ab ", 0.5f}, {"cd", 0.6f}, {"ef", 0.49f}, {"   ", 0.9f}};
  auto lines = assemble_ocr_lines(boxes, res, 0.5f);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "ab");
  EXPECT_EQ(lines[1].text, "cd");
}

TEST(RecognizerModel, AMissingDictionaryFailsSetUp) {
  ASSERT_EQ(models().error, "");
  setenv("VELLITH_OCR_DICT", (models().dir / "missing.txt").c_str(), 1);
  auto e = setup_ppocr_engine("en", 1);
  // Restored before the assertion, because a failing ASSERT leaves the test at once and the tests
  // after it would look for the missing dictionary.
  setenv("VELLITH_OCR_DICT", (models().dir / "dict.txt").c_str(), 1);
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(e.error().starts_with("ocr: read dict ")) << e.error();
}

TEST(DetectorModel, TheMapComesFromTheBluePlane) {
  ASSERT_EQ(models().error, "");
  auto d = load_text_detector(1);
  ASSERT_TRUE(d.has_value()) << d.error();
  auto page = [](int channel) {
    PageImage img;
    img.width = 320, img.height = 160;
    img.rgb.assign(size_t(320) * 160 * 3, 0);
    // The bar fills columns 40 to 279 and rows 60 to 89 of the chosen channel.
    for (uint32_t y = 60; y < 90; ++y)
      for (uint32_t x = 40; x < 280; ++x) img.rgb[(size_t(y) * 320 + x) * 3 + size_t(channel)] = 255;
    return img;
  };
  auto blue = run_text_detector(*d, page(2), 320, 160);
  ASSERT_TRUE(blue.has_value()) << blue.error();
  ASSERT_EQ(blue->size(), 1u);
  // The box is a little larger than the bar on both sides, as the detector's boxes are grown
  // beyond the marked pixels.
  EXPECT_LT((*blue)[0].x0, 40.0f);
  EXPECT_GT((*blue)[0].x1, 279.0f);
  // The same bar in the red channel finds nothing, so the channel order survives the way into the
  // model.
  auto red = run_text_detector(*d, page(0), 320, 160);
  ASSERT_TRUE(red.has_value());
  EXPECT_TRUE(red->empty());
}

}  // namespace

namespace {

// A page record at `scale` px per point with a blue bar (the small detector's text).
vellith::pdf::render::PipelinePage bar_page(uint32_t w, uint32_t h, float scale) {
  vellith::pdf::render::PipelinePage p;
  p.page_image.width = w, p.page_image.height = h;
  p.page_image.rgb.assign(size_t(w) * h * 3, 0);
  // For a 600 by 300 page the bar covers rows 120 to 179 and columns 75 to 524.
  for (uint32_t y = h * 2 / 5; y < h * 3 / 5; ++y)
    for (uint32_t x = w / 8; x < w * 7 / 8; ++x) p.page_image.rgb[(size_t(y) * w + x) * 3 + 2] = 255;
  p.render_scale = scale;
  p.width = float(w) / scale, p.height = float(h) / scale;
  return p;
}

TEST(DetectorModel, PagesOfABatchAreDetectedAtTheOcrScaleInForce) {
  ASSERT_EQ(models().error, "");
  auto d = load_text_detector(1);
  ASSERT_TRUE(d.has_value()) << d.error();
  // At 1 px per point a 600-point page is read at 2000 / 600 (more than 3: 3); at 2 px per point
  // without an OCR scale it is read as drawn; an explicit scale wins.
  const auto one = bar_page(600, 300, 1.0f), two = bar_page(640, 320, 2.0f);
  const std::vector<std::pair<uint32_t, const vellith::pdf::render::PipelinePage*>> pages = {{1, &one}, {2, &two}};
  auto found = detect_pages_text_lines(pages, std::nullopt, *d);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, 1u);
  ASSERT_TRUE(found[0].second.has_value() && found[0].second->size() == 1u);
  // The bar ends at column 525 of the drawn page, and 525 x 3 = 1575.
  EXPECT_GT((*found[0].second)[0].x1, 1575.0f);  // only in the tripled image (1800 wide)
  ASSERT_TRUE(found[1].second.has_value() && found[1].second->size() == 1u);
  EXPECT_GT((*found[1].second)[0].x1, 559.0f);
  EXPECT_LE((*found[1].second)[0].x1, 640.0f);  // the page image itself
  // Four px per point on a page drawn at two doubles it to 1280 px, and the bar's end moves from
  // 560 to 1120.
  auto fixed = detect_pages_text_lines(pages, 4.0f, *d);
  ASSERT_TRUE(fixed[1].second.has_value() && fixed[1].second->size() == 1u);
  EXPECT_GT((*fixed[1].second)[0].x1, 1119.0f);  // twice the drawn image
}

TEST(DetectorInput, TheSlowSwitchUsesThePlainBilinearResizer) {
  setenv("VELLITH_SLOW_RESIZE", "1", 1);
  PageImage img;
  img.width = 2, img.height = 1;
  // The blue values 0 and 50 give 12.5 and 37.5 between the two pixels, expected below as 13 and
  // 38, so halves round up.
  img.rgb = {0, 0, 0, 200, 100, 50};
  const PageImage r = resize_for_detector(img, 4, 1);
  EXPECT_EQ(r.rgb, plain_bilinear_resize(img, 4, 1).rgb);
  // Centres at 0.25 and 0.75 of the source pixels: 0, 50, 150, 200 in the first channel.
  EXPECT_EQ(r.rgb, (std::vector<uint8_t>{0, 0, 0, 50, 25, 13, 150, 75, 38, 200, 100, 50}));
  unsetenv("VELLITH_SLOW_RESIZE");
}

}  // namespace
