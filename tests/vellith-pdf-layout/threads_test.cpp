// Layout beside text detection: the real PP-OCR detector from .deps runs on the extra thread while
// a small layout model written at test time runs on the calling thread.
#include "vellith-pdf/layout/threads.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include "tests/support/latex_page.h"
#include "tests/support/model_fixture.h"
#include "vellith-onnx/session.h"
#include "vellith-pdf/render/resample.h"

namespace vellith::pdf::layout {
namespace {

namespace fs = std::filesystem;

const bool g_env = vellith::test::prepare_model_environment();

using Boxes = std::vector<std::array<float, 4>>;

render::PageImage text_like_page(uint32_t w, uint32_t h) {
  render::PageImage img;
  img.width = w, img.height = h;
  img.rgb.assign(size_t{w} * h * 3, 255);
  // Three dark bars the shape of text lines.
  for (uint32_t line = 0; line < 3; ++line)
    for (uint32_t y = 40 + line * 60; y < 56 + line * 60; ++y)
      for (uint32_t x = 30; x < w - 30; ++x)
        if ((x / 9) % 4 != 3)
          for (int c = 0; c < 3; ++c) img.rgb[(size_t{y} * w + x) * 3 + c] = 0;
  return img;
}

// The PP-OCR detector on one page: its probability map thresholded at 0.3, as one bounding box.
DetectionResult<Boxes> detect_page(const onnx::Session& det, const render::PageImage& page) {
  const uint32_t w = page.width, h = page.height;
  // Planar layout, one whole colour plane after another, while the page stores its three bytes
  // side by side; hence the index c * w * h + p.
  std::vector<float> x(size_t{3} * w * h);
  // The usual ImageNet channel means and deviations. White in the red plane becomes (1 - 0.485) /
  // 0.229, about 2.25.
  const float mean[3] = {0.485f, 0.456f, 0.406f}, sd[3] = {0.229f, 0.224f, 0.225f};
  for (size_t p = 0; p < size_t{w} * h; ++p)
    for (int c = 0; c < 3; ++c) x[c * size_t{w} * h + p] = (page.rgb[p * 3 + c] / 255.0f - mean[c]) / sd[c];
  const int64_t shape[] = {1, 3, h, w};
  // The tensor is built on the pointer to x, so x has to stay alive and unchanged until the run
  // has finished.
  auto t = onnx::borrowed_tensor(x.data(), x.size(), shape, &det);
  if (!t) return std::unexpected(t.error());
  const onnx::NamedInput in[] = {{det.input_names().front(), &*t}};
  auto out = onnx::run_session(det, in, det.output_names());
  if (!out) return std::unexpected("ocr-det: " + out.error());
  auto prob = (*out)[0].floats();
  // The loops below index one probability per input pixel, so a map of another size must be turned
  // away first.
  if (prob.size() != size_t{w} * h) return std::unexpected(std::string("ocr-det: unexpected map size"));

  // Starts inside out, with the minima huge and the maxima at -1, so the first pixel above the
  // threshold sets all four sides. If none passes, the right side stays negative and the result is
  // an empty list.
  std::array<float, 4> box{1e9f, 1e9f, -1, -1};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t xx = 0; xx < w; ++xx)
      if (prob[size_t{y} * w + xx] > 0.3f) {
        // Right and bottom are exclusive: a lone pixel at x 5, y 7 gives the box 5, 7, 6, 8.
        box[0] = std::min<float>(box[0], xx), box[1] = std::min<float>(box[1], y);
        box[2] = std::max<float>(box[2], xx + 1), box[3] = std::max<float>(box[3], y + 1);
      }
  return box[2] < 0 ? Boxes{} : Boxes{box};
}

// Each test loads its own layout model from files written once for the suite. The model path goes
// in through the environment and stays set after the test, because no guard removes it.
class LayoutThreadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(g_env);
    error_ = vellith::test::write_models(vellith::test::model_test_root() / "models");
  }
  void SetUp() override {
    if (!error_.empty()) GTEST_SKIP() << error_;
    auto env = onnx::runtime_environment();
    ASSERT_TRUE(env) << env.error();
    setenv("VELLITH_LAYOUT_ONNX", (vellith::test::model_test_root() / "models" / "layout.onnx").c_str(), 1);
    auto m = load_layout_model(1);
    ASSERT_TRUE(m) << m.error();
    model_ = std::move(*m);
  }
  static inline std::string error_;
  std::unique_ptr<LayoutModel> model_;
};

TEST_F(LayoutThreadsTest, RealDetectorBesideLayout) {
  const fs::path det_path = fs::path(ZELTO_DEPS_DIR) / "ocr-models" / "assets" / "ch_PP-OCRv4_det_infer.onnx";
  if (!fs::exists(det_path)) GTEST_SKIP() << "PP-OCR models not fetched";
  auto det = onnx::load_model_session(det_path, "det", 1);
  ASSERT_TRUE(det) << det.error();
  vellith::test::TypesetPage typeset;
  const std::string latex =
      "\\documentclass{article}\\pagestyle{empty}\\begin{document}\\Large Text lines for the detector.\\par "
      "A second line of words.\\end{document}";
  if (std::string e = vellith::test::typeset_page(vellith::test::model_test_root() / "latex", latex, 1.0, typeset);
      !e.empty())
    GTEST_SKIP() << e;
  // The detector's input sides are multiples of 32.
  std::vector<render::PageImage> pages = {render::resample_rgb(typeset.image, 608, 800, false),
                                          text_like_page(256, 224)};
  std::vector<LayoutPageInput> inputs;
  for (const auto& p : pages) inputs.push_back(LayoutPageInput{true, &p, 612, 792});
  std::map<uint32_t, DetectionResult<Boxes>> cache;
  // A leftover error under page 4. The results have to overwrite it, which a plain map insert
  // would not do for a key that exists.
  cache.emplace(4, std::unexpected(std::string("stale")));
  // Runs on the extra thread and reads the detector and the pages by reference; both are declared
  // before the call and outlive it.
  std::function<PageDetections<Boxes>()> detect = [&] {
    PageDetections<Boxes> out;
    out.emplace_back(4, detect_page(*det, pages[0]));
    out.emplace_back(5, detect_page(*det, pages[1]));
    return out;
  };
  // The numbers 4 and 5 are page keys for the cache, whereas the layout results come back by
  // position in the inputs.
  auto r = layout_and_detection_threads<Boxes>({4, 5}, detect, *model_, inputs, cache);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].front().label, "table");
  ASSERT_EQ(cache.size(), 2u);
  ASSERT_TRUE(cache.at(4)) << cache.at(4).error();  // the stale entry was replaced
  ASSERT_TRUE(cache.at(5)) << cache.at(5).error();
  ASSERT_EQ(cache.at(4)->size(), 1u);
  // The two lines of text sit in the top fifth of the page, where the text layer has them.
  float text_bottom = 0;
  for (const auto& w : typeset.words) text_bottom = std::max(text_bottom, w.bottom);
  const auto& found = (*cache.at(4))[0];
  // Word positions are in the typeset page's own height and the detector saw 800 rows, so they are
  // scaled by 800 / height. The box must start above the end of the text and end at most 20 rows
  // below it.
  EXPECT_LT(found[1], text_bottom * 800 / typeset.height);
  EXPECT_LT(found[3], text_bottom * 800 / typeset.height + 20);
  EXPECT_GT(found[2] - found[0], 100.0f);
}

// The cache begins with a good entry for page 1. When the detection throws, that entry has to turn
// into the error too, and pages 0 and 2, which had none, must get one, so no later reader takes an
// old or absent result for a finished one. The layout result is unaffected.
TEST_F(LayoutThreadsTest, ADetectionExceptionMarksEveryListedPage) {
  auto page = text_like_page(64, 64);
  std::map<uint32_t, DetectionResult<Boxes>> cache;
  cache.emplace(1, Boxes{});
  std::function<PageDetections<Boxes>()> detect = []() -> PageDetections<Boxes> { throw std::runtime_error("boom"); };
  std::vector<LayoutPageInput> inputs(3, LayoutPageInput{true, &page, 612, 792});
  auto r = layout_and_detection_threads<Boxes>({0, 1, 2}, detect, *model_, inputs, cache);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 3u);
  ASSERT_EQ(cache.size(), 3u);
  for (uint32_t p : {0u, 1u, 2u}) {
    ASSERT_FALSE(cache.at(p));
    EXPECT_EQ(cache.at(p).error(), "ocr-det: detection thread panicked");
  }
}

TEST_F(LayoutThreadsTest, ALayoutErrorStillStoresTheDetections) {
  auto page = text_like_page(64, 64);
  LayoutModel empty;  // no session: the run fails
  std::map<uint32_t, DetectionResult<Boxes>> cache;
  // The detection itself succeeds with one box for page 7, so only the layout side can fail here.
  std::function<PageDetections<Boxes>()> detect = [] { return PageDetections<Boxes>{{7, Boxes{{1, 2, 3, 4}}}}; };
  auto r =
      layout_and_detection_threads_sequential<Boxes>(7, detect, empty, LayoutPageInput{true, &page, 612, 792}, cache);
  ASSERT_FALSE(r);
  // The layout error is what the caller gets back, yet the detection's box must already be in the
  // cache, so that work is not lost.
  EXPECT_EQ(r.error().find("layout: inference: "), 0u) << r.error();
  ASSERT_TRUE(cache.at(7));
  EXPECT_EQ(cache.at(7)->front()[3], 4.0f);
}

TEST_F(LayoutThreadsTest, ALayoutExceptionJoinsTheDetectionAndDropsItsResults) {
  std::map<uint32_t, DetectionResult<Boxes>> cache;
  // A plain bool is enough: the thread writes it and the test reads it after the join, which
  // orders the two.
  bool detection_done = false;
  std::function<PageDetections<Boxes>()> detect = [&] {
    // The pause lets the layout callback throw while the detection is still running. Without it
    // the thread might be done anyway, and the check for the join would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    detection_done = true;
    return PageDetections<Boxes>{{3, Boxes{}}};
  };
  EXPECT_THROW(
      with_detection_thread<Boxes>({3}, detect, cache, []() -> int { throw std::runtime_error("layout failed"); }),
      std::runtime_error);
  EXPECT_TRUE(detection_done);  // joined before the exception left the call
  // Page 3 did get a result, but once the layout side throws nothing is stored, unlike the case
  // where it returns an error.
  EXPECT_TRUE(cache.empty());
}

}  // namespace
}  // namespace vellith::pdf::layout
