// The layout model through the real runtime, on small models written at test time.
#include "vellith-pdf/layout/model.h"

#include <gtest/gtest.h>

#include "tests/support/model_fixture.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::layout {
namespace {

namespace fs = std::filesystem;

// Initialized before the suites run, so the environment is ready by the time the runtime is first
// asked for; the suite setup asserts the result.
const bool g_env = vellith::test::prepare_model_environment();

// Sets a variable for one scope, or removes it when the value is null, which is how the tables
// below express "unset". The destructor clears the variable and does not bring back an earlier
// value, so guards for one name are not meant to be nested.
struct EnvGuard {
  std::string name;
  EnvGuard(std::string n, const char* value) : name(std::move(n)) {
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }
  ~EnvGuard() { unsetenv(name.c_str()); }
};

render::PageImage uniform(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  render::PageImage img;
  img.width = w, img.height = h;
  img.rgb.resize(size_t{w} * h * 3);
  for (size_t p = 0; p < size_t{w} * h; ++p) img.rgb[p * 3] = r, img.rgb[p * 3 + 1] = g, img.rgb[p * 3 + 2] = b;
  return img;
}

// The model files are written once for the suite. A failure to write them is kept as text instead
// of asserted, so that the tests skip with the reason on a machine that cannot build the models.
class LayoutModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(g_env);
    models_ = vellith::test::model_test_root() / "models";
    // The table cluster's box: centre (0.5, 0.3), 0.6 x 0.2 of the page.
    error_ = vellith::test::write_models(models_, R"({"table_box": [0.5, 0.3, 0.6, 0.2]})");
  }
  void SetUp() override {
    if (!error_.empty()) GTEST_SKIP() << error_;
    auto env = onnx::runtime_environment();
    ASSERT_TRUE(env) << env.error();
  }
  static std::string model(const std::string& name) { return (models_ / name).string(); }
  static inline fs::path models_;
  static inline std::string error_;
};

TEST_F(LayoutModelTest, ScriptedClustersInPageUnits) {
  EnvGuard env("VELLITH_LAYOUT_ONNX", model("layout.onnx").c_str());
  auto m = load_layout_model(1);
  ASSERT_TRUE(m) << m.error();
  // A model named by its own variable has no second file to fall back on.
  EXPECT_FALSE((*m)->fp32_path);
  // R = 204 (0.8), G = 102 (0.4), B = 51 (0.2): the text box sits at the red and green means,
  // the picture box at the blue mean, so swapped planes or unscaled bytes move them.
  auto page = uniform(300, 400, 204, 102, 51);
  for (bool page_image : {true, false}) {
    // Both values of the flag must give the same clusters: the page has one flat colour, so the
    // way it is resized cannot change the channel means.
    pipeline::LayoutInput in{&page, page_image, 612, 792};
    auto r = (*m)->predict_batch(std::span<const pipeline::LayoutInput>(&in, 1));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const auto& c = r->front();
    ASSERT_EQ(c.size(), 3u);  // the fourth query scores exactly 0.3 and is dropped
    EXPECT_EQ(c[0].label, "table");
    EXPECT_NEAR(c[0].confidence, 0.9f, 1e-5);
    // Left is 0.5 - 0.6 / 2 = 0.2 and right 0.8 of the width; top is 0.3 - 0.2 / 2 = 0.2 and
    // bottom 0.4 of the height.
    EXPECT_NEAR(c[0].left, 0.2f * 612, 1e-3);
    EXPECT_NEAR(c[0].top, 0.2f * 792, 1e-3);
    EXPECT_NEAR(c[0].right, 0.8f * 612, 1e-3);
    EXPECT_NEAR(c[0].bottom, 0.4f * 792, 1e-3);
    EXPECT_EQ(c[1].label, "text");
    // This box follows a mean of byte values, so the tolerance is one byte step: 612 / 255 = 2.4
    // units across the page.
    EXPECT_NEAR(c[1].left, (0.8f - 0.1f) * 612, 612.0f / 255);
    EXPECT_NEAR(c[1].top, (0.4f - 0.1f) * 792, 792.0f / 255);
    EXPECT_EQ(c[2].label, "picture");
    EXPECT_NEAR(c[2].left, (0.2f - 0.05f) * 612, 612.0f / 255);
  }
}

// The colours put the text box of each page somewhere else, for example at the right edge for red
// and at the bottom for green, so results returned in the wrong page order would not compare
// equal. The sizes differ too, which a batch has to even out.
std::vector<render::PageImage> four_pages() {
  return {uniform(100, 120, 255, 0, 0), uniform(80, 100, 0, 255, 0), uniform(90, 90, 0, 0, 255),
          uniform(50, 70, 128, 128, 128)};
}

// The inputs hold pointers into the pages, so the vector passed in must outlive them and must not
// be resized meanwhile.
std::vector<LayoutPageInput> inputs_of(const std::vector<render::PageImage>& pages) {
  std::vector<LayoutPageInput> in;
  for (const auto& p : pages) in.push_back(LayoutPageInput{false, &p, 612, 792});
  return in;
}

// Page-by-page results from the flexible model are the reference. The same four pages then go
// through that model as a batch, and through a model that refuses batches, where the fallback has
// to give the same clusters.
TEST_F(LayoutModelTest, BatchEqualsPageByPageAndARefusedBatchWarnsOnce) {
  auto pages = four_pages();
  auto inputs = inputs_of(pages);
  std::vector<std::vector<LayoutCluster>> singles;
  {
    EnvGuard env("VELLITH_LAYOUT_ONNX", model("layout.onnx").c_str());
    auto m = load_layout_model(1);
    ASSERT_TRUE(m) << m.error();
    for (const auto& in : inputs) singles.push_back(*predict_layout_page(**m, in));
  }
  // An assertion that fails in here leaves only the lambda, so the comparisons after it still run.
  auto same = [](const std::vector<std::vector<LayoutCluster>>& a, const std::vector<std::vector<LayoutCluster>>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].size(), b[i].size());
      for (size_t k = 0; k < a[i].size(); ++k) {
        EXPECT_EQ(a[i][k].label, b[i][k].label);
        EXPECT_FLOAT_EQ(a[i][k].left, b[i][k].left);
        EXPECT_FLOAT_EQ(a[i][k].top, b[i][k].top);
      }
    }
  };
  // Stays set to the end of the test, so the four inputs go to both models as a single batch of 4.
  EnvGuard batch("VELLITH_PDF_LAYOUT_BATCH", "4");
  {
    EnvGuard env("VELLITH_LAYOUT_ONNX", model("layout.onnx").c_str());
    auto m = load_layout_model(1);
    ASSERT_TRUE(m) << m.error();
    testing::internal::CaptureStderr();
    auto all = predict_layout_batch(**m, inputs);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(all) << all.error();
    same(*all, singles);
    EXPECT_FALSE((*m)->batch_rejected);
  }
  EnvGuard env("VELLITH_LAYOUT_ONNX", model("layout_fixed.onnx").c_str());
  auto m = load_layout_model(1);
  ASSERT_TRUE(m) << m.error();
  // One capture spans three runs: two on the same model and one on a freshly loaded one. The
  // refusal flag belongs to a model, while the warning is expected once for the whole process, so
  // the third run must add no line of its own.
  testing::internal::CaptureStderr();
  auto first = predict_layout_batch(**m, inputs);
  auto second = predict_layout_batch(**m, inputs);
  auto other = load_layout_model(1);
  ASSERT_TRUE(other);
  auto third = predict_layout_batch(**other, inputs);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first && second && third);
  same(*first, singles);
  same(*second, singles);
  same(*third, singles);
  EXPECT_TRUE((*m)->batch_rejected);
  EXPECT_EQ(err.find("vellith-pdf: layout model rejected a 4-page batch ("), 0u) << err;
  EXPECT_NE(err.find("); falling back to per-page inference (same output, lower throughput)"), std::string::npos);
  // The first "rejected" starts at offset 26, so a search from 30 steps over it and can only find
  // a second warning.
  EXPECT_EQ(err.find("rejected", 30), std::string::npos) << "one line per process: " << err;
}

TEST_F(LayoutModelTest, NoInputsRunNothing) {
  EnvGuard env("VELLITH_LAYOUT_ONNX", model("layout_fixed.onnx").c_str());
  auto m = load_layout_model(1);
  ASSERT_TRUE(m);
  // Uses the model that refuses batches: an empty input must come back as an empty success.
  auto r = predict_layout_batch(**m, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

// Both candidate files are copies of one model, so the clusters cannot tell them apart and the
// chosen path is what gets checked.
TEST_F(LayoutModelTest, ModelFileChoice) {
  fs::path dir = vellith::test::model_test_root() / "choice";
  fs::create_directories(dir);
  EnvGuard models_dir("VELLITH_MODELS_DIR", dir.c_str());
  const std::string fp32 = (dir / "layout_vantle.onnx").string(), int8 = (dir / "layout_vantle_int8.onnx").string();
  fs::copy_file(model("layout.onnx"), fp32, fs::copy_options::overwrite_existing);
  fs::copy_file(model("layout.onnx"), int8, fs::copy_options::overwrite_existing);
  // Unset, empty, "0", "no", "off" and "false" all choose the int8 file and keep the fp32 path as
  // a fallback. "1", "yes" and "on" choose fp32 directly, which leaves nothing to fall back on.
  struct Case {
    const char* fp32_switch;
    std::string chosen;
    bool has_fp32_path;
  } cases[] = {{nullptr, int8, true}, {"1", fp32, false},    {"yes", fp32, false},
               {"on", fp32, false},   {"0", int8, true},     {"no", int8, true},
               {"off", int8, true},   {"false", int8, true}, {"", int8, true}};
  for (const auto& c : cases) {
    EnvGuard sw("VELLITH_FP32", c.fp32_switch);
    auto m = load_layout_model(1);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ((*m)->path, c.chosen) << (c.fp32_switch ? c.fp32_switch : "unset");
    EXPECT_EQ((*m)->fp32_path.has_value(), c.has_fp32_path);
    if (c.has_fp32_path) {
      EXPECT_EQ(*(*m)->fp32_path, fp32);
      auto page = uniform(20, 20, 255, 255, 255);
      auto again = predict_layout_with_fallback(**m, LayoutPageInput{true, &page, 612, 792});
      ASSERT_TRUE(again) << again.error();
      ASSERT_TRUE(again->has_value());
      EXPECT_EQ((*again)->size(), 3u);
      // After the fallback run the model holds the fp32 session next to its first one.
      EXPECT_TRUE((*m)->fp32_session.has_value());
    }
  }
  // With the int8 file gone, fp32 is chosen without the switch.
  fs::remove(int8);
  auto only = load_layout_model(1);
  ASSERT_TRUE(only);
  EXPECT_EQ((*only)->path, fp32);
  EXPECT_FALSE((*only)->fp32_path);
  auto page = uniform(20, 20, 0, 0, 0);
  // Having no fallback is a success without a value, which callers must tell apart from a failed
  // run.
  auto none = predict_layout_with_fallback(**only, LayoutPageInput{true, &page, 612, 792});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(LayoutModelTest, MissingExplicitModelIsNotFound) {
  const std::string missing = (vellith::test::model_test_root() / "nowhere" / "layout.onnx").string();
  EnvGuard env("VELLITH_LAYOUT_ONNX", missing.c_str());
  // An explicit path comes back as given even though no file is there; the two default names are
  // not tried in its place, so the load error names the path the user set.
  EXPECT_EQ(resolve_model_path("VELLITH_LAYOUT_ONNX", ".models/layout_vantle.onnx", ".models/layout_vantle_int8.onnx"),
            missing);
  auto m = load_layout_model(1);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().find("layout: model not found at " + missing + " — PDF/image conversion needs the ONNX models"),
            0u)
      << m.error();
  EXPECT_NE(m.error().find("or set VELLITH_LAYOUT_ONNX"), std::string::npos);
}

TEST_F(LayoutModelTest, TimingNamesTheChosenFile) {
  set_stage_timing_for_testing(true);
  EnvGuard env("VELLITH_LAYOUT_ONNX", model("layout.onnx").c_str());
  testing::internal::CaptureStderr();
  auto m = load_layout_model(1);
  std::string err = testing::internal::GetCapturedStderr();
  // Switched off before the assertions, since a failing one would return early and leave timing on
  // for later tests.
  set_stage_timing_for_testing(false);
  ASSERT_TRUE(m);
  EXPECT_EQ(err, "vellith-pdf: layout model: " + model("layout.onnx") + "\n");
}

// Zero, empty and non-numeric text fall back to a batch of 1, and a leading plus sign is accepted.
TEST_F(LayoutModelTest, BatchSizeRule) {
  struct Case {
    const char* value;
    size_t batch;
  } cases[] = {{nullptr, 1}, {"0", 1}, {"", 1}, {"x", 1}, {"1", 1}, {"8", 8}, {"+4", 4}};
  for (const auto& c : cases) {
    EnvGuard env("VELLITH_PDF_LAYOUT_BATCH", c.value);
    EXPECT_EQ(layout_batch_size(), c.batch) << (c.value ? c.value : "unset");
  }
}

}  // namespace
}  // namespace vellith::pdf::layout
