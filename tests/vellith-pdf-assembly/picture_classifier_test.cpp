// The picture classifier against the real ONNX Runtime with small models written by python3-onnx at
// test time: input layout and normalisation, the ranking, the labels past the table, and loading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "base/process.h"
#include "vellith-pdf/order/picture_classifier.h"

namespace fs = std::filesystem;
namespace od = vellith::pdf::order;
using vellith::pdf::render::PageImage;

namespace {

// The classifier is exercised in layers: ranking of plain scores, a loaded session, the slot that
// keeps a session between pictures, and the clusters of a page. Environment variables steer it, so
// each test sets the model path before the call that reads it. The models are generated once for
// the fixture into a folder named after the process id, which is removed at exit. If generation
// fails the fixture's tests skip, while the ranking and path tests still run because they need no
// model.
fs::path test_root() {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  return fs::path(t ? t : "/tmp") / ("vellith-classifier-" + std::to_string(::getpid()));
}

// This initialiser runs before main, so the runtime library path is in place before a test can
// load a session. Variables inherited from the caller are cleared because they could change the
// outcome; VELLITH_FP32, for one, changes which file the path lookup picks.
const bool g_env = [] {
  fs::create_directories(test_root());
  setenv("ORT_DYLIB_PATH", ZELTO_DEPS_DIR "/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1", 1);
  unsetenv("VELLITH_EP");
  unsetenv("VELLITH_FP32");
  std::atexit([] {
    // The error_code overload keeps a failed removal from throwing while the process exits.
    std::error_code ec;
    fs::remove_all(test_root(), ec);
  });
  return true;
}();

PageImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  PageImage img;
  img.width = w, img.height = h;
  img.rgb.clear();
  for (uint32_t k = 0; k < w * h; ++k) img.rgb.insert(img.rgb.end(), {r, g, b});
  return img;
}

TEST(PictureClassRanking, SoftmaxOrderAndLabels) {
  // The exponentials are 1, 7.389, 7.389 and 2.718, with sum 18.496, so the shares are about
  // 0.054, 0.399, 0.399 and 0.147. Positions therefore rank 1, 2, 3, 0, and logo, at position 0,
  // comes last.
  auto r = od::rank_picture_classes(std::vector<float>{0, 2, 2, 1});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].first, "photograph");  // equal scores keep table order
  EXPECT_EQ(r[1].first, "icon");
  EXPECT_EQ(r[3].first, "logo");
  float sum = 0;
  for (const auto& c : r) sum += c.second;
  EXPECT_NEAR(sum, 1.0f, 1e-6);
  const float sum_e = 1 + 2 * std::exp(2.0f) + std::exp(1.0f);
  EXPECT_NEAR(r[0].second, std::exp(2.0f) / sum_e, 1e-6);
  EXPECT_NEAR(r[3].second, 1 / sum_e, 1e-6);
  EXPECT_TRUE(od::rank_picture_classes({}).empty());
  EXPECT_EQ(od::picture_class_label(6), "other");
  EXPECT_EQ(od::picture_class_label(25), "box_plot");
  // Position 25 is the last one with a label of its own; 26 falls outside the table and gets the
  // fallback, the same word that position 6 holds as its regular label.
  EXPECT_EQ(od::picture_class_label(26), "other");
  // A NaN score takes no part in the maximum (the sum then carries it).
  EXPECT_EQ(od::rank_picture_classes(std::vector<float>{1, std::numeric_limits<float>::quiet_NaN(), 3}).size(), 3u);
}

class PictureClassifier : public ::testing::Test {
 protected:
  // A failure is stored instead of asserted, so that SetUp can skip each test with the script's
  // error text.
  static void SetUpTestSuite() {
    models_ = test_root() / "models";
    base::ProcessOptions opts;
    opts.argv = {fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                 ZELTO_SOURCE_DIR "/tests/vellith-pdf-assembly/make_classifier_models.py", models_.string()};
    auto r = base::run_process(opts);
    if (!r || !r->status.success())
      models_error_ = "make_classifier_models.py failed (python3-onnx missing?): " + (r ? r->err : r.error());
  }
  void SetUp() override {
    if (!models_error_.empty()) GTEST_SKIP() << models_error_;
  }
  // The loader takes its path from the environment, so the variable has to be set before the call.
  // It stays set afterwards, and later tests must set their own value.
  static std::unique_ptr<vellith::onnx::Session> load(const std::string& name) {
    setenv("VELLITH_PICTURE_CLASSIFIER_ONNX", (models_ / name).c_str(), 1);
    return od::load_picture_classifier(1);
  }
  static inline fs::path models_;
  static inline std::string models_error_;
};

TEST_F(PictureClassifier, RanksByTheModelsScores) {
  auto s = load("classes26.onnx");
  ASSERT_TRUE(s);
  // Any size is brought to 224 x 224: a single red pixel, a wide blue strip.
  auto red = od::classify_pictures(*s, solid(1, 1, 255, 0, 0));
  ASSERT_TRUE(red) << red.error();
  ASSERT_EQ(red->size(), 26u);
  EXPECT_EQ((*red)[0].first, "photograph");
  // Red's normalised value: (1 - 0.485) / 0.47853944; the top logit is four times that.
  const float v = (1.0f - 0.485f) / 0.47853944f;
  const float b0 = -0.406f / 0.47434163f;  // blue at 0
  // The denominator covers 26 classes: the red one, 24 with a logit of 0 that add 1 each, and the
  // blue one. With v about 1.076 this is 74.05 / (74.05 + 24 + 0.03), or about 0.755.
  EXPECT_NEAR((*red)[0].second, std::exp(4 * v) / (std::exp(4 * v) + 24 + std::exp(4 * b0)), 1e-3);
  float sum = 0;
  for (const auto& c : *red) sum += c.second;
  EXPECT_NEAR(sum, 1.0f, 1e-5);
  auto blue = od::classify_pictures(*s, solid(900, 3, 0, 0, 255));
  ASSERT_TRUE(blue) << blue.error();
  EXPECT_EQ((*blue)[0].first, "bar_chart");
  // The classes that score alike come in table order after the leader.
  EXPECT_EQ((*blue)[1].first, "logo");
}

TEST_F(PictureClassifier, PositionsPastTheTableAreOther) {
  auto s = load("classes30.onnx");
  ASSERT_TRUE(s);
  // Positions 26 to 29 have no label in the table. Equal scores would put logo, at position 0, in
  // second place, so finding "other" at ranks 1 to 4 means the extra positions outscored it.
  auto r = od::classify_pictures(*s, solid(224, 224, 255, 0, 0));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 30u);
  EXPECT_EQ((*r)[0].first, "photograph");
  for (size_t k = 1; k <= 4; ++k) EXPECT_EQ((*r)[k].first, "other") << k;
}

TEST_F(PictureClassifier, AMissingModelIsReportedOnceAndNotRetried) {
  setenv("VELLITH_PICTURE_CLASSIFIER_ONNX", (models_ / "absent.onnx").c_str(), 1);
  EXPECT_EQ(od::picture_classifier_path(), (models_ / "absent.onnx").string());
  // Both calls share this slot, which remembers the failed attempt. The exact comparison of stderr
  // below fails if the second call prints the message again.
  od::PictureClassifierSlot slot;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(od::classify_document_pictures(slot, solid(2, 2, 1, 2, 3)));
  EXPECT_FALSE(od::classify_document_pictures(slot, solid(2, 2, 1, 2, 3)));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "vellith-pdf: picture classifier model not found (" + (models_ / "absent.onnx").string() +
                     "); picture classification skipped. Run scripts/install/download_dependencies.sh.\n");
  // A model file that is not a model: the load message names it.
  const fs::path junk = models_ / "junk.onnx";
  {
    // The file is closed within this block so that its text is on disk before the loader opens it.
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a model", f);
    std::fclose(f);
  }
  setenv("VELLITH_PICTURE_CLASSIFIER_ONNX", junk.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(od::load_picture_classifier(1));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vellith-pdf: picture classifier load " + junk.string() + ": "),
            std::string::npos);
  // Loaded once, the slot serves every later picture.
  setenv("VELLITH_PICTURE_CLASSIFIER_ONNX", (models_ / "classes26.onnx").c_str(), 1);
  // A new slot is needed because the earlier one has already recorded its failed attempt and would
  // not load the valid model.
  od::PictureClassifierSlot good;
  auto first = od::classify_document_pictures(good, solid(5, 5, 0, 0, 255));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->front().first, "bar_chart");
  EXPECT_TRUE(good.tried && good.session);
}

TEST_F(PictureClassifier, APagesPictureClustersGetTheirClasses) {
  setenv("VELLITH_PICTURE_CLASSIFIER_ONNX", (models_ / "classes26.onnx").c_str(), 1);
  // A 100 x 100 point page drawn at 2 px per point: red on the left half, blue on the right.
  vellith::pdf::pipeline::PipelinePage page;
  // 100 points at scale 2 must equal the 200 pixel sides of the image below, or the cluster boxes
  // would be cut from the wrong place.
  page.width = page.height = 100;
  page.render_scale = 2;
  page.page_image = solid(200, 200, 0, 0, 255);
  // Pixels are three bytes each in row order, so x = 10, y = 1 starts at (200 + 10) * 3 = 630.
  // Setting byte 630 to 255 and byte 632 to 0 turns blue into red.
  for (uint32_t y = 0; y < 200; ++y)
    for (uint32_t x = 0; x < 100; ++x)
      page.page_image.rgb[(size_t{y} * 200 + x) * 3] = 255, page.page_image.rgb[(size_t{y} * 200 + x) * 3 + 2] = 0;
  using vellith::pdf::pipeline::LayoutCluster;
  // Boxes are in points. The first spans 60 to 90 across, pixels 120 to 180, inside the blue half;
  // the third spans 5 to 45, pixels 10 to 90, inside the red half. The last begins at pixel 300,
  // beyond the 200 pixel image.
  const std::vector<LayoutCluster> clusters = {{"picture", 0.9f, 60, 10, 90, 40},
                                               {"text", 0.9f, 0, 0, 40, 40},
                                               {"picture", 0.9f, 5, 50, 45, 90},
                                               {"picture", 0.9f, 150, 150, 160, 160}};  // off the page image
  // Results are matched to clusters by index, so this vector is sized to the clusters before the
  // call. Text and off-image clusters keep their empty class lists.
  std::vector<vellith::pdf::pipeline::ClusterEnrichment> enrich(clusters.size());
  od::PictureClassifierSlot slot;
  od::classify_page_pictures(slot, clusters, page, enrich, 0);
  ASSERT_EQ(enrich[0].classes.size(), 26u);
  EXPECT_EQ(enrich[0].classes.front().first, "bar_chart");
  EXPECT_TRUE(enrich[1].classes.empty());
  ASSERT_FALSE(enrich[2].classes.empty());
  EXPECT_EQ(enrich[2].classes.front().first, "photograph");
  EXPECT_TRUE(enrich[3].classes.empty());
}

TEST(PictureClassifierPath, FullPrecisionWhenAskedOrWhenNoSmallFile) {
  const fs::path dir = test_root() / "models-dir";
  fs::create_directories(dir / ".models");
  unsetenv("VELLITH_PICTURE_CLASSIFIER_ONNX");
  setenv("VELLITH_MODELS_DIR", dir.c_str(), 1);
  // The expected paths are relative, so the test moves into its own folder and restores the
  // working directory at the end for whatever runs next in this process.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  // With neither file present the full-precision name is still returned; the lookup does not
  // require that file to exist.
  EXPECT_EQ(od::picture_classifier_path(), ".models/picture_classifier.onnx");
  {
    // An empty file is enough, since the lookup picks by presence and does not load the model.
    std::FILE* f = std::fopen(".models/picture_classifier_int8.onnx", "wb");
    std::fclose(f);
  }
  EXPECT_EQ(od::picture_classifier_path(), ".models/picture_classifier_int8.onnx");
  // The int8 file is still there, so this shows that the variable overrides its presence.
  setenv("VELLITH_FP32", "1", 1);
  EXPECT_EQ(od::picture_classifier_path(), ".models/picture_classifier.onnx");
  unsetenv("VELLITH_FP32");
  unsetenv("VELLITH_MODELS_DIR");
  fs::current_path(cwd);
}

}  // namespace
