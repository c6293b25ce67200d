// The session layer against the real ONNX Runtime from .deps: small models written by
// python3-onnx at test time, and the real PP-OCR detection model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "vellith-onnx/models_dir.h"
#include "vellith-onnx/providers.h"
#include "vellith-onnx/session.h"

namespace fs = std::filesystem;
namespace onnx = vellith::onnx;

namespace {

// The process id in the name keeps test processes that run side by side apart: id 4711 without
// ZELTO_TEST_TMP gives /tmp/vellith-onnx-4711. The path is built anew on each call and nothing is
// created here, so callers make the folders they need.
fs::path test_root() {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  fs::path root = fs::path(t ? t : "/tmp") / ("vellith-onnx-" + std::to_string(::getpid()));
  return root;
}

// The runtime, the debug switch and the cache folder are read once per process: set them first.
const bool g_env = [] {
  // This runs during static initialization, before main and so before the first test. The graphs
  // folder is named below but not created, so the 0700 check in the cache test sees the mode the
  // library gave it.
  fs::create_directories(test_root());
  setenv("ORT_DYLIB_PATH", ZELTO_DEPS_DIR "/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1", 1);
  setenv("VELLITH_DEBUG", "1", 1);
  setenv("VELLITH_GRAPH_CACHE_DIR", (test_root() / "graphs").c_str(), 1);
  // Values inherited from the caller's shell would turn the cache off or pick another provider,
  // and the tests below count on the defaults.
  unsetenv("VELLITH_NO_GRAPH_CACHE");
  unsetenv("VELLITH_EP");
  // Each test runs in a process of its own; its folder goes with it.
  std::atexit([] {
    // With the error_code overload a file that cannot be removed is passed over; an exception
    // leaving an atexit handler would end the process. test_root() uses no static object, so it
    // still works this late.
    std::error_code ec;
    fs::remove_all(test_root(), ec);
  });
  return true;
}();

// Replaces the file's whole content. The temporary stream closes at the end of its statement, so
// the bytes are on file before the path is returned and a caller may open it at once. Binary mode
// keeps byte strings as they are.
std::string write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}

// Writes the small models once for the suite, then checks before each test that they and the
// runtime are there. A failed script is remembered as text and not raised, because the suite
// set-up has no single test to report it on.
class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = test_root() / "models";
    fs::create_directories(models_);
    std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    base::ProcessOptions opts;
    opts.argv = {python, ZELTO_SOURCE_DIR "/tests/vellith-onnx/make_models.py", models_.string()};
    auto r = base::run_process(opts);
    // An empty result means the script could not be run and carries its own error; a script that
    // ran and failed is explained by its error output.
    if (!r || !r->status.success())
      models_error_ = "make_models.py failed (python3-onnx missing?): " + (r ? r->err : r.error());
  }
  void SetUp() override {
    // The skip returns from SetUp and the test body is not run. Missing models only skip a test,
    // while a runtime that does not load fails it.
    if (!models_error_.empty()) GTEST_SKIP() << models_error_;
    ASSERT_TRUE(onnx::runtime_environment()) << onnx::runtime_environment().error();
  }
  static fs::path model(const std::string& name) { return models_ / name; }

  // Static because SetUpTestSuite has no fixture object, and GoogleTest makes a fresh one for each
  // test.
  static inline fs::path models_;
  static inline std::string models_error_;
};

// Runs a model with input x and output y and returns the output values, expecting the output shape
// to equal the input shape. The tensor borrows the by-value input, which lives until the function
// returns and so covers the run. A failed run gives an empty vector, which then also fails the
// caller's comparison.
std::vector<float> run_scale(const onnx::Session& s, std::vector<float> input, std::vector<int64_t> shape) {
  auto x = onnx::borrowed_tensor(input.data(), input.size(), shape, &s);
  EXPECT_TRUE(x) << x.error();
  std::vector<onnx::NamedInput> in{{"x", &*x}};
  std::vector<std::string> out{"y"};
  auto r = onnx::run_session(s, in, out);
  EXPECT_TRUE(r) << r.error();
  if (!r) return {};
  auto f = (*r)[0].floats();
  EXPECT_EQ((*r)[0].shape(), shape);
  // Copied out, since floats() is a view into the result tensor and that tensor ends with this
  // function.
  return {f.begin(), f.end()};
}

TEST_F(SessionTest, RuntimeLoadsFromTheConfiguredPathWithTable24) {
  auto lib = onnx::default_ort_library_path();
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_TRUE(lib->ends_with("libonnxruntime.so.1"));
  auto v = onnx::ort_version();
  ASSERT_TRUE(v);
  // Compares major before minor: 1.24 and 2.0 pass, 1.23 does not.
  EXPECT_TRUE(v->first > 1 || (v->first == 1 && v->second >= 24));
}

// Three ways to fail: no file, a file that is no library, and a library that lacks the entry
// point. Each comes back as an error value, and the first and last are told apart by their text.
TEST_F(SessionTest, LoadingRefusesFilesThatAreNoRuntime) {
  auto missing = onnx::load_onnx_runtime((test_root() / "nope.so").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot load"), std::string::npos);
  auto not_lib = onnx::load_onnx_runtime(write_text(test_root() / "fake.so", "not an ELF file"));
  ASSERT_FALSE(not_lib);
  // A real shared library without the runtime's entry point.
  auto other = onnx::load_onnx_runtime("/lib/x86_64-linux-gnu/libz.so.1");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("does not export OrtGetApiBase"), std::string::npos);
}

TEST(OrtVersion, ParsesTheFirstTwoParts) {
  struct Case {
    const char* text;
    std::optional<std::pair<uint32_t, uint32_t>> want;
  } cases[] = {
      {"1.27.1", std::make_pair(1u, 27u)},
      {"1.28.3", std::make_pair(1u, 28u)},
      {"2.0.0", std::make_pair(2u, 0u)},
      {"+1.+29", std::make_pair(1u, 29u)},
      {"1", std::nullopt},
      {"1.x", std::nullopt},
      {"1.", std::nullopt},
      {"-1.2", std::nullopt},
      {"1.99999999999", std::nullopt},
  };
  // Comparing optionals checks refusals and parsed pairs alike. In the last case 99999999999
  // exceeds 4294967295, the largest uint32_t, so the text is refused and not wrapped to a smaller
  // number.
  for (const auto& c : cases) EXPECT_EQ(onnx::parse_ort_version(c.text), c.want) << c.text;
}

TEST_F(SessionTest, BorrowedTensorChecksTheBufferLength) {
  // The shape needs 1 * 3 * 448 * 448 = 602112 elements, so this buffer is exactly one short.
  std::vector<float> buf(602111);
  std::vector<int64_t> shape{1, 3, 448, 448};
  auto short_one = onnx::borrowed_tensor(buf.data(), buf.size(), shape);
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "borrowed tensor [1, 3, 448, 448] needs 602112 elements, the buffer holds 602111");
  // Now 88 elements too long, which is allowed: the tensor covers the first 602112. The resize may
  // move the buffer, so the pointer is taken again afterwards.
  buf.resize(602200);
  auto ok = onnx::borrowed_tensor(buf.data(), buf.size(), shape);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->element_count(), 602112u);
  EXPECT_EQ(ok->shape(), shape);
  // The value reads the caller's memory itself.
  EXPECT_EQ(ok->floats().data(), buf.data());
}

TEST_F(SessionTest, RunsADynamicShapeModel) {
  auto s = onnx::load_model_session(model("twice.onnx"), "t", 1, false);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->input_names(), std::vector<std::string>{"x"});
  EXPECT_EQ(s->output_names(), std::vector<std::string>{"y"});
  std::vector<float> x{1, 2, 3, 4, 5, 6};
  std::vector<int64_t> shape{2, 3};
  // The tensor points into x, so x must stay alive and unresized through both runs below.
  auto v = onnx::borrowed_tensor(x.data(), x.size(), shape, &*s);
  ASSERT_TRUE(v);
  std::vector<onnx::NamedInput> in{{"x", &*v}};
  std::vector<std::string> out{"y"};
  auto r = onnx::run_session(*s, in, out);
  ASSERT_TRUE(r) << r.error();
  auto f = (*r)[0].floats();
  EXPECT_EQ(std::vector<float>(f.begin(), f.end()), (std::vector<float>{2, 4, 6, 8, 10, 12}));
  // A wrong input name is the runtime's error, not a crash.
  std::vector<onnx::NamedInput> bad{{"nope", &*v}};
  EXPECT_FALSE(onnx::run_session(*s, bad, out));
}

TEST_F(SessionTest, MissingModelFileIsTheBindingsText) {
  auto s = onnx::load_model_session(model("absent.onnx"), "t", 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "File at `" + model("absent.onnx").string() + "` does not exist");
}

// Four loads of one model under one tag, each building on the folder the previous one left: write,
// hit, rebuild after damage, replace a link. The order matters, and the messages on stderr show
// which path a load took.
TEST_F(SessionTest, GraphCacheWritesThenHitsAndRebuildsADamagedEntry) {
  const auto& dir = onnx::graph_cache_dir();
  ASSERT_TRUE(dir);
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::path m = model("scale.onnx");
  // Computes the path the loads below will use, so model and tag must match theirs.
  auto entry = onnx::graph_cache_entry(*dir, m, "batch=1");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->filename().string().starts_with("scale-"));
  std::vector<float> input(4 * 4 * 8);
  // Inputs are 0, 0.5, 1 up to 63.5, and the wanted outputs 1, 2, 3 up to 128. These are exact in
  // float, so the results can be compared for equality.
  for (size_t i = 0; i < input.size(); ++i) input[i] = float(i) * 0.5f;
  std::vector<float> want(input.size());
  for (size_t i = 0; i < input.size(); ++i) want[i] = input[i] * 2 + 1;

  // One capture per load keeps the messages of different loads apart. The text is fetched before
  // the ASSERT, which could otherwise leave the test with stderr still captured.
  testing::internal::CaptureStderr();
  auto first = onnx::load_model_session(m, "batch=1", 1);
  std::string err1 = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error();
  EXPECT_NE(err1.find("vellith-onnx: graph cache wrote " + entry->string()), std::string::npos) << err1;
  EXPECT_EQ(first->source(), m);  // a miss returns the session built from the model itself
  EXPECT_TRUE(fs::exists(*entry));
  // replace_extension changes the path it is called on, so a copy is used and entry stays intact.
  fs::path companion = fs::path(*entry).replace_extension(".data");
  EXPECT_TRUE(fs::exists(companion)) << "the 16 KiB initializer goes to the companion file";
  EXPECT_TRUE(fs::exists(fs::path(*entry).replace_extension(".sha256")));
  EXPECT_EQ(run_scale(*first, input, {1, 4, 4, 8}), want);
  // No private folder is left behind.
  for (const auto& e : fs::directory_iterator(*dir))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();

  testing::internal::CaptureStderr();
  auto second = onnx::load_model_session(m, "batch=1", 1);
  std::string err2 = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(err2.find("vellith-onnx: graph cache hit " + entry->string()), std::string::npos) << err2;
  // A hit reports the cached file as its source, where the miss above reported the model.
  EXPECT_EQ(second->source(), *entry);
  EXPECT_EQ(run_scale(*second, input, {1, 4, 4, 8}), want);

  // A companion changed behind our back: the entry is not loaded but rebuilt.
  {
    // Opening for both reading and writing keeps the content; writing alone would empty the file.
    // One byte is overwritten and the length stays the same, so a check of the size would not
    // notice. The block closes the file before the next load.
    std::fstream f(companion, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.put('\x7f');
  }
  testing::internal::CaptureStderr();
  auto third = onnx::load_model_session(m, "batch=1", 1);
  std::string err3 = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(third) << third.error();
  EXPECT_NE(err3.find("unusable (its recorded digest does not match); rebuilding"), std::string::npos) << err3;
  EXPECT_NE(err3.find("graph cache wrote"), std::string::npos) << err3;
  EXPECT_EQ(run_scale(*third, input, {1, 4, 4, 8}), want);

  // A link in place of the entry is never followed.
  fs::remove(*entry);
  // The link leads to a valid model, so following it would load and run without complaint. The
  // missing hit message and the vanished link are what show that it was not used.
  fs::create_symlink(m, *entry);
  testing::internal::CaptureStderr();
  auto fourth = onnx::load_model_session(m, "batch=1", 1);
  std::string err4 = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(err4.find("graph cache hit"), std::string::npos) << err4;
  EXPECT_FALSE(fs::is_symlink(*entry));
}

TEST_F(SessionTest, CacheKeyFollowsTagAndExternalDataFiles) {
  const auto& dir = onnx::graph_cache_dir();
  ASSERT_TRUE(dir);
  fs::path m = model("twice.onnx");
  auto a = onnx::graph_cache_entry(*dir, m, "batch=1");
  auto b = onnx::graph_cache_entry(*dir, m, "batch=dyn");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*a, *onnx::graph_cache_entry(*dir, m, "batch=1"));
  // Compares the key without this file, with one byte in it and with two. The file lies beside the
  // models that other tests use.
  write_text(models_ / "weights.data", "x");
  auto c = onnx::graph_cache_entry(*dir, m, "batch=1");
  write_text(models_ / "weights.data", "xy");
  auto d = onnx::graph_cache_entry(*dir, m, "batch=1");
  // Removed before the ASSERT, so that a failed check cannot leave it behind to change later keys.
  fs::remove(models_ / "weights.data");
  ASSERT_TRUE(c && d);
  EXPECT_NE(*a, *c);
  EXPECT_NE(*c, *d);
}

// The off words 0, no, off and false, in upper or lower case, leave the cache on; 1 and yes turn
// it off. The variable changes between loads in one process, so the switch has to be read at each
// load.
TEST_F(SessionTest, NoGraphCacheSwitchBuildsFromTheModel) {
  struct Case {
    const char* value;
    bool cache_on;
  } cases[] = {{"0", true}, {"No", true}, {"OFF", true}, {"false", true}, {"1", false}, {"yes", false}};
  fs::path m = model("twice.onnx");
  for (const auto& c : cases) {
    setenv("VELLITH_NO_GRAPH_CACHE", c.value, 1);
    // Every case has a tag of its own, so an entry found afterwards cannot stem from an earlier
    // case.
    auto s = onnx::load_model_session(m, std::string("switch-") + c.value, 1);
    ASSERT_TRUE(s) << s.error();
    auto entry = onnx::graph_cache_entry(*onnx::graph_cache_dir(), m, std::string("switch-") + c.value);
    EXPECT_EQ(fs::exists(*entry), c.cache_on) << c.value;
  }
  unsetenv("VELLITH_NO_GRAPH_CACHE");
}

TEST(GraphCacheDir, IsOursAloneAndRefusesLinks) {
  fs::path root = test_root() / "dirs";
  fs::remove_all(root);
  fs::create_directories(root);
  // Neither a nor graphs exists yet, so missing parents must be created too.
  auto made = onnx::prepare_cache_dir(root / "a" / "graphs");
  ASSERT_TRUE(made);
  struct stat st {};
  ::lstat(made->c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An existing folder that others could write to is narrowed to 0700.
  fs::create_directories(root / "open");
  ::chmod((root / "open").c_str(), 0777);
  ASSERT_TRUE(onnx::prepare_cache_dir(root / "open"));
  ::lstat((root / "open").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The target was accepted just above, so the refusal is due to the link itself.
  fs::create_directory_symlink(root / "open", root / "link");
  EXPECT_FALSE(onnx::prepare_cache_dir(root / "link"));
  // Giving a folder to another user normally takes root, so the foreign-owner case is left out for
  // other users.
  if (::geteuid() == 0) {
    fs::create_directories(root / "theirs");
    ASSERT_EQ(::chown((root / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(onnx::prepare_cache_dir(root / "theirs"));
  }
  write_text(root / "file", "x");
  EXPECT_FALSE(onnx::prepare_cache_dir(root / "file"));
}

TEST(ProtobufCheck, AcceptsWholeFieldSequencesOnly) {
  fs::path d = test_root() / "pb";
  fs::create_directories(d);
  // The lengths given with the byte strings count the bytes exactly. A payload announced as 5
  // bytes with 3 present is incomplete, and so is an empty file. In the ten-byte varints, nine
  // bytes of 7 bits fill bits 0 to 62, leaving room for bit 63 alone: a tenth byte of 1 fits,
  // while 2 or a further continuation does not.
  struct Case {
    const char* name;
    std::string bytes;
    bool complete;
  } cases[] = {
      {"empty", "", false},
      {"varint field", std::string("\x08\x96\x01", 3), true},
      {"length field",
       std::string("\x12\x03"
                   "abc",
                   5),
       true},
      {"fixed64 and fixed32",
       std::string("\x09"
                   "12345678"
                   "\x15"
                   "1234",
                   14),
       true},
      {"truncated payload",
       std::string("\x12\x05"
                   "abc",
                   5),
       false},
      {"truncated varint", std::string("\x08\x96", 2), false},
      {"wire type 3", std::string("\x0b", 1), false},
      {"ten-byte varint up to bit 63", std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11), true},
      {"tenth varint byte continues", std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x81\x01", 12), false},
      {"tenth varint byte past bit 63", std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", 11), false},
  };
  for (const auto& c : cases) {
    fs::path p = d / (std::string(c.name) + ".pb");
    write_text(p, c.bytes);
    EXPECT_EQ(onnx::protobuf_file_complete(p), c.complete) << c.name;
  }
  // A file that cannot be found counts as incomplete, with no separate error.
  EXPECT_FALSE(onnx::protobuf_file_complete(d / "missing.pb"));
}

TEST(ExecutionProviders, WordsAndWarnings) {
  using EP = onnx::ExecutionProvider;
  // Words are trimmed and matched without regard to case. An empty word means the CPU, while an
  // unknown one gives no value, which leaves the fallback to execution_provider_for.
  EXPECT_EQ(onnx::parse_execution_provider(" CUDA "), EP::Cuda);
  EXPECT_EQ(onnx::parse_execution_provider("trt"), EP::TensorRt);
  EXPECT_EQ(onnx::parse_execution_provider("dml"), EP::DirectMl);
  EXPECT_EQ(onnx::parse_execution_provider(""), EP::Cpu);
  EXPECT_EQ(onnx::parse_execution_provider("gpu"), std::nullopt);
  std::string w;
  // A known provider can still end up as the CPU; the warning then names the provider asked for.
  // An unknown word gets a different text, checked in full below.
  EXPECT_EQ(onnx::execution_provider_for(" CUDA ", &w), EP::Cpu);
  EXPECT_NE(w.find("cuda"), std::string::npos);
  EXPECT_NE(w.find("using CPU"), std::string::npos);
  // Emptied so that the next check sees the text of one call alone.
  w.clear();
  EXPECT_EQ(onnx::execution_provider_for("gpu", &w), EP::Cpu);
  EXPECT_EQ(
      w,
      "VELLITH_EP=gpu names no known execution provider (cpu|cuda|tensorrt|directml|coreml|xnnpack|auto); using CPU");
  w.clear();
  EXPECT_EQ(onnx::execution_provider_for("auto", &w), EP::Auto);
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(onnx::execution_provider_for(std::nullopt, &w), EP::Cpu);
  // These two take no word: they answer for the process itself, where g_env removed VELLITH_EP.
  EXPECT_FALSE(onnx::cuda_in_use());
  EXPECT_FALSE(onnx::execution_provider_prefers_fp32());
}

TEST(ExecutionProviders, CudaSettings) {
  // A leading plus sign is accepted, and a limit of 0 means no limit. Neither is worth a warning,
  // hence the empty stderr.
  setenv("VELLITH_CUDA_DEVICE", "+2", 1);
  setenv("VELLITH_CUDA_MEM_LIMIT_MB", "0", 1);
  testing::internal::CaptureStderr();
  auto o = onnx::read_cuda_options();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(o.device_id, 2);
  EXPECT_FALSE(o.mem_limit_mib);
  setenv("VELLITH_CUDA_DEVICE", "-1", 1);
  // The number must fill the whole value: 5MB is refused outright and not read as 5.
  setenv("VELLITH_CUDA_MEM_LIMIT_MB", "5MB", 1);
  testing::internal::CaptureStderr();
  o = onnx::read_cuda_options();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(o.device_id, 0);
  EXPECT_NE(err.find("vellith-lib: VELLITH_CUDA_DEVICE=-1 is not a device index; using 0"), std::string::npos);
  EXPECT_NE(err.find("vellith-lib: VELLITH_CUDA_MEM_LIMIT_MB=5MB is not a number of MiB; leaving the arena unbounded"),
            std::string::npos);
  unsetenv("VELLITH_CUDA_DEVICE");
  unsetenv("VELLITH_CUDA_MEM_LIMIT_MB");
  // This switch is not trimmed, unlike the provider words: with the leading space the value is not
  // recognized and shrinking stays on. Upper case is still accepted.
  setenv("VELLITH_CUDA_ARENA_SHRINK", " off", 1);
  EXPECT_TRUE(onnx::cuda_arena_shrink_enabled());
  setenv("VELLITH_CUDA_ARENA_SHRINK", "OFF", 1);
  EXPECT_FALSE(onnx::cuda_arena_shrink_enabled());
  unsetenv("VELLITH_CUDA_ARENA_SHRINK");
}

TEST_F(SessionTest, OptimizationCapDependsOnTheRuntimeVersion) {
  auto b = onnx::new_session_builder();
  ASSERT_TRUE(b);
  testing::internal::CaptureStderr();
  auto capped = onnx::ort_optimization_cap(std::move(*b));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(capped) << capped.error();
  auto v = onnx::ort_version();
  // An unknown version counts as old. 1.28 is old; 1.29 and 2.0 are not.
  bool old = !v || (v->first == 1 && v->second < 29);
  // Equality checks both directions: the message must appear on an old runtime and must be absent
  // on a newer one.
  EXPECT_EQ(err.find("predates 1.29") != std::string::npos, old) << err;
}

TEST_F(SessionTest, RealTextDetectionModelLoadsThroughTheCacheAndRuns) {
  fs::path det = ZELTO_DEPS_DIR "/ocr-models/assets/ch_PP-OCRv4_det_infer.onnx";
  if (!fs::exists(det)) GTEST_SKIP() << "PP-OCR models not fetched (scripts/setup)";
  auto s = onnx::load_model_session(det, "det", 2);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->input_names().size(), 1u);
  std::vector<float> img(1 * 3 * 64 * 96, 0.5f);
  std::vector<int64_t> shape{1, 3, 64, 96};
  auto x = onnx::borrowed_tensor(img.data(), img.size(), shape, &*s);
  ASSERT_TRUE(x);
  // The input name is asked of the session, so the test does not depend on what the model calls
  // it.
  std::vector<onnx::NamedInput> in{{s->input_names()[0], &*x}};
  auto r = onnx::run_session(*s, in, s->output_names());
  ASSERT_TRUE(r) << r.error();
  // The three input channels become one, at the same height and width.
  EXPECT_EQ((*r)[0].shape(), (std::vector<int64_t>{1, 1, 64, 96}));
  // The second load is a hit on the entry the first one wrote.
  testing::internal::CaptureStderr();
  // Model and tag must equal those of the first load, or this would look for a different entry.
  auto again = onnx::load_model_session(det, "det", 2);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(err.find("graph cache hit"), std::string::npos) << err;
}

TEST(ModelsDir, ModelsFolderVariableAndTheWorkingFolder) {
  fs::path root = test_root() / "models-dir";
  fs::create_directories(root / "pack");
  write_text(root / "pack" / "layout.onnx", "x");
  // The variable stands in for the .models folder: the part of the path after it is looked up in
  // pack.
  setenv("VELLITH_MODELS_DIR", (root / "pack").c_str(), 1);
  EXPECT_EQ(vellith::models_dir_path(".models/layout.onnx"), (root / "pack" / "layout.onnx").string());
  EXPECT_EQ(vellith::models_dir_path_installed(".models/layout.onnx"), (root / "pack" / "layout.onnx").string());
  // When the file is in neither place, one function hands the path back unchanged and the other
  // gives no value.
  EXPECT_EQ(vellith::models_dir_path(".models/none.onnx"), ".models/none.onnx");
  EXPECT_EQ(vellith::models_dir_path_installed(".models/none.onnx"), std::nullopt);
  // A file of that name in the working folder wins for models, never for loaded libraries.
  fs::path cwd = fs::current_path();
  fs::create_directories(root / "cwd" / ".models");
  write_text(root / "cwd" / ".models" / "layout.onnx", "y");
  // The working folder belongs to the whole process, so it is put back below before the test ends.
  fs::current_path(root / "cwd");
  EXPECT_EQ(vellith::models_dir_path(".models/layout.onnx"), ".models/layout.onnx");
  EXPECT_EQ(vellith::models_dir_path_installed(".models/layout.onnx"), (root / "pack" / "layout.onnx").string());
  fs::current_path(cwd);
  unsetenv("VELLITH_MODELS_DIR");
}

}  // namespace
