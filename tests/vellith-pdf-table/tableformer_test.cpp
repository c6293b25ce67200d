// The table-structure models through the real runtime, on small models written at test time whose
// decoder plays a script of tags (one row per table) and whose hidden state carries the script's
// cell boxes, so the box head hands them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/model_fixture.h"
#include "vellith-pdf/render/stage_timing.h"
#include "vellith-pdf/table/decode.h"
#include "vellith-pdf/table/page_tables.h"

namespace vellith::pdf::table {
namespace {

namespace fs = std::filesystem;

// A namespace-scope initialiser, so the environment is prepared before a test body first touches
// the runtime; write() asserts the result.
const bool g_env = vellith::test::prepare_model_environment();

// Sets a variable for one scope, or clears it when given a null value. The destructor unsets it
// and does not restore an earlier value, so guards for the same name must not be nested.
struct EnvGuard {
  std::string name;
  EnvGuard(std::string n, const char* value) : name(std::move(n)) {
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }
  EnvGuard(std::string n, const std::string& value) : EnvGuard(std::move(n), value.c_str()) {}
  ~EnvGuard() { unsetenv(name.c_str()); }
};

render::PageImage uniform(uint32_t w, uint32_t h, uint8_t v) {
  render::PageImage img;
  img.width = w, img.height = h;
  // Three bytes per pixel; widening w first keeps the product out of 32-bit arithmetic.
  img.rgb.assign(size_t{w} * h * 3, v);
  return img;
}

// A 2 x 2 table: four cells at the quarters of the crop. The first tag of a row keeps no hidden
// state and a row break keeps one, so the retained vectors (steps 1, 2, 4, 5) carry the boxes.
constexpr const char* kTwoByTwo =
    R"({"tags": [5, 5, 9, 5, 5, 9], "boxes": [[0,0,0,0], [0.25, 0.25, 0.5, 0.5], [0.75, 0.25, 0.5, 0.5],)"
    R"( [0,0,0,0], [0.25, 0.75, 0.5, 0.5], [0.75, 0.75, 0.5, 0.5]]})";

// Each test calls write() first: it fills dir_, from which tf() and build() form their paths.
class TableFormerTest : public ::testing::Test {
 protected:
  void write(const std::string& script) {
    ASSERT_TRUE(g_env);
    dir_ = vellith::test::model_test_root() / "models";
    error_ = vellith::test::write_models(dir_, script);
    if (!error_.empty()) GTEST_SKIP() << error_;
    auto env = onnx::runtime_environment();
    ASSERT_TRUE(env) << env.error();
  }
  std::string tf(const std::string& name) { return (dir_ / "tableformer" / name).string(); }
  // The three path variables exist only while build_tableformer_decoder runs, so one test can
  // build several encoder and decoder pairs in turn without a setting leaking into the next build.
  std::optional<TableFormerModels> build(const std::string& decoder, const std::string& encoder = "encoder.onnx") {
    EnvGuard e("VELLITH_TABLEFORMER_ENCODER", tf(encoder));
    EnvGuard d("VELLITH_TABLEFORMER_DECODER", tf(decoder));
    EnvGuard b("VELLITH_TABLEFORMER_BBOX", tf("bbox.onnx"));
    return build_tableformer_decoder(1);
  }
  fs::path dir_;
  std::string error_;
};

TEST_F(TableFormerTest, DecoderKindsAndSwitches) {
  write(R"({"rows": [)" + std::string(kTwoByTwo) + "]}");
  struct Case {
    const char* file;
    int kind;
    bool batched;
  } cases[] = {{"decoder_k3.onnx", 3, true},
               {"decoder_k3_single.onnx", 3, false},
               {"decoder_k2.onnx", 2, true},
               {"decoder_k1.onnx", 1, false},
               {"decoder_k0.onnx", 0, false}};
  for (const auto& c : cases) {
    // Kinds 3 and 2 take per-layer cross tensors and kinds 1 and 0 stacked ones, so the encoder
    // file has to change with the kind. Batching is separate from the kind: two of the files are
    // kind 3 and only one of them is batched.
    auto m = build(c.file, c.kind >= 2 ? "encoder.onnx" : "encoder_stacked.onnx");
    ASSERT_TRUE(m) << c.file;
    EXPECT_EQ(m->decoder_kind, c.kind) << c.file;
    EXPECT_EQ(m->batched, c.batched) << c.file;
    EXPECT_FALSE(m->device_caches) << c.file;  // CPU, no VELLITH_TF_IOBINDING
  }
  // The earlier builds in this process saw the switch unset, so these two also show that it is
  // read again at each build. Kind 2 ignores it.
  EnvGuard io("VELLITH_TF_IOBINDING", "1");
  EXPECT_TRUE(build("decoder_k3.onnx")->device_caches);
  EXPECT_FALSE(build("decoder_k2.onnx")->device_caches);
}

TEST_F(TableFormerTest, PerLayerDecoderNeedsPerLayerEncoder) {
  write("{}");
  testing::internal::CaptureStderr();
  auto m = build("decoder_k3.onnx", "encoder_stacked.onnx");
  // The mismatch is reported on each build, unlike the not-found and load-failure notices, which
  // appear once; hence the line is expected twice.
  auto again = build("decoder_k3.onnx", "encoder_stacked.onnx");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(m);
  EXPECT_FALSE(again);
  const std::string line =
      "vellith-pdf: tableformer decoder needs per-layer cross tensors (cross_kt_*) the encoder doesn't emit — "
      "re-download or re-export the model set (scripts/install/export_tableformer.py); falling back to geometric "
      "tables\n";
  EXPECT_EQ(err, line + line);
}

TEST_F(TableFormerTest, FileChoiceAndTheNotFoundLineOncePerProcess) {
  write("{}");
  fs::path models = vellith::test::model_test_root() / "pack";
  fs::create_directories(models / "tableformer");
  EnvGuard root("VELLITH_MODELS_DIR", models.string());
  // The decoder names are all copies of one model, so only the order of preference among the file
  // names can decide the choice.
  for (const char* n :
       {"decoder_kv_layers.onnx", "decoder_kv.onnx", "decoder_int8.onnx", "decoder.onnx", "encoder.onnx"})
    fs::copy_file(tf(n == std::string("encoder.onnx") ? "encoder.onnx" : "decoder_k3.onnx"), models / "tableformer" / n,
                  fs::copy_options::overwrite_existing);
  auto p = load_tableformer_models();
  EXPECT_EQ(p.decoder, (models / "tableformer" / "decoder_kv_layers.onnx").string());
  EXPECT_EQ(p.encoder, (models / "tableformer" / "encoder.onnx").string());  // no fp16 file
  EXPECT_EQ(p.bbox, ".models/tableformer/bbox.onnx");                        // the unchecked last resort, found nowhere
  // Only decoder_int8.onnx is left. With VELLITH_FP32 set it is passed over, and the choice drops
  // to the relative last-resort path.
  for (const char* n : {"decoder_kv_layers.onnx", "decoder_kv.onnx", "decoder.onnx"})
    fs::remove(models / "tableformer" / n);
  EnvGuard fp32("VELLITH_FP32", "1");
  const std::string missing = ".models/tableformer/decoder.onnx";
  EXPECT_EQ(load_tableformer_models().decoder, missing);
  // The notice comes once per process, so capture has to begin before the first failing build. The
  // builds here bypass the fixture's build(), whose explicit paths would hide the file search.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(build_tableformer_decoder(1));
  EXPECT_FALSE(build_tableformer_decoder(1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "vellith.lib: TableFormer models not found (checked " + (models / "tableformer" / "encoder.onnx").string() +
                ", " + missing + ", .models/tableformer/bbox.onnx" +
                "); tables will use geometric reconstruction instead of ML table-structure recognition. Set "
                "VELLITH_TABLEFORMER_ENCODER / VELLITH_TABLEFORMER_DECODER / VELLITH_TABLEFORMER_BBOX to enable it "
                "(see README.md).\n");
}

TEST_F(TableFormerTest, AFileThatDoesNotLoadIsNamedOnce) {
  write("{}");
  // The file sits beside the tableformer directory, and tf() always adds that directory, which is
  // why the name passed to build() climbs out with "..".
  const std::string broken = (dir_ / "broken_decoder.onnx").string();
  std::ofstream(broken) << "not a model";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(build("../broken_decoder.onnx"));
  EXPECT_FALSE(build("../broken_decoder.onnx"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("vellith-pdf: tableformer load " + tf("../broken_decoder.onnx") + ": "), 0u) << err;
  EXPECT_NE(err.find("; tables will use geometric reconstruction instead of ML table-structure recognition\n"),
            std::string::npos);
  // Two failed builds, one line: the second attempt on the same path is silent.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(TableFormerTest, EncoderOutputsAndNormalisation) {
  write("{}");
  auto m = build("decoder_k3.onnx");
  ASSERT_TRUE(m);
  auto crop = uniform(120, 80, 255);
  auto e = run_tableformer_encoder(*m, crop);
  ASSERT_TRUE(e) << e.error();
  // Twelve tensors, the six keys first and then the six values, each group in layer order.
  ASSERT_EQ(e->cross_layers.size(), 12u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(e->cross_layers[i].first, "cross_kt_" + std::to_string(i));
    EXPECT_EQ(e->cross_layers[6 + i].first, "cross_v_" + std::to_string(i));
  }
  // The encoder's output is the per-channel mean of its input: a white crop normalises to these.
  auto f = e->enc_out.floats();
  ASSERT_EQ(f.size(), 3u);
  // White is 1.0 after scaling, so the first channel gives (1 - 0.94247854) / 0.17910956, about
  // 0.3212. The other two channels differ because each has its own mean and deviation.
  EXPECT_NEAR(f[0], 0.3212f, 1e-3);
  EXPECT_NEAR(f[1], 0.3202f, 1e-3);
  EXPECT_NEAR(f[2], 0.3183f, 1e-3);

  // The keys end at layer 2 while the values still run to layer 5, so each list is gathered on its
  // own. Neither the build nor the encoder run treats the short key list as an error.
  auto gap = build("decoder_k3.onnx", "encoder_no_kt3.onnx");
  ASSERT_TRUE(gap);
  auto g = run_tableformer_encoder(*gap, crop);
  ASSERT_TRUE(g) << g.error();
  std::vector<std::string> names;
  for (const auto& [n, v] : g->cross_layers) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"cross_kt_0", "cross_kt_1", "cross_kt_2", "cross_v_0", "cross_v_1",
                                             "cross_v_2", "cross_v_3", "cross_v_4", "cross_v_5"}));
}

// Grid position and box centre. Exact float comparison works here because 0.25, 0.5 and 0.75 have
// exact binary forms.
struct CellView {
  uint64_t row, column;
  float cx, cy;
  bool operator==(const CellView&) const = default;
};
std::vector<CellView> view(const TableStructure& s) {
  std::vector<CellView> out;
  for (const auto& c : s) out.push_back({c.row, c.column, c.box[0], c.box[1]});
  return out;
}

TEST_F(TableFormerTest, FourKindsAndIoBindingDecodeOneScriptAlike) {
  write(R"({"rows": [)" + std::string(kTwoByTwo) + "]}");
  const std::vector<CellView> want = {
      {0, 0, 0.25f, 0.25f}, {0, 1, 0.75f, 0.25f}, {1, 0, 0.25f, 0.75f}, {1, 1, 0.75f, 0.75f}};
  auto crop = uniform(100, 100, 200);
  for (const char* file : {"decoder_k3.onnx", "decoder_k2.onnx", "decoder_k1.onnx", "decoder_k0.onnx"}) {
    const bool stacked = file == std::string("decoder_k1.onnx") || file == std::string("decoder_k0.onnx");
    auto m = build(file, stacked ? "encoder_stacked.onnx" : "encoder.onnx");
    ASSERT_TRUE(m) << file;
    auto s = decode_one_table(*m, crop);
    ASSERT_TRUE(s) << file << ": " << s.error();
    EXPECT_EQ(view(*s), want) << file;
  }
  EnvGuard io("VELLITH_TF_IOBINDING", "1");
  auto m = build("decoder_k3.onnx");
  ASSERT_TRUE(m && m->device_caches);
  // A fallback to host caches would print a notice and clear device_caches. Empty stderr and the
  // flag still being set afterwards show that the whole table was decoded with bound caches, not
  // merely that the cells came out right.
  testing::internal::CaptureStderr();
  auto s = decode_one_table(*m, crop);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(view(*s), want);
  EXPECT_TRUE(m->device_caches);
}

// Kinds 1 and 0 attend to the stacked cross tensors: an encoder without one is named, and an
// encoding that lacks one never reaches the decoder.
TEST_F(TableFormerTest, StackedKindsNeedBothStackedCrossTensors) {
  write(R"({"rows": [)" + std::string(kTwoByTwo) + "]}");
  auto crop = uniform(50, 50, 128);
  for (const char* file : {"decoder_k1.onnx", "decoder_k0.onnx"}) {
    const int kind = file == std::string("decoder_k1.onnx") ? 1 : 0;
    // The build accepts this encoder; the absent output is noticed only when the encoder runs.
    auto no_v = build(file, "encoder_stacked_no_v.onnx");
    ASSERT_TRUE(no_v) << file;
    auto e = run_tableformer_encoder(*no_v, crop);
    ASSERT_FALSE(e) << file;
    EXPECT_EQ(e.error(), "tableformer: encoder output cross_v missing") << file;

    auto m = build(file, "encoder_stacked.onnx");
    ASSERT_TRUE(m) << file;
    auto whole = run_tableformer_encoder(*m, crop);
    ASSERT_TRUE(whole) << file << ": " << whole.error();
    auto empty = make_empty_caches(m->decoder, kind, 1);
    ASSERT_TRUE(empty) << empty.error();
    // Tag 2 is what the first step is fed; the step then answers with the script's first tag, 5.
    const uint64_t start[] = {2};
    for (bool drop_key : {true, false}) {
      // Carries the encoder output and just one of the two stacked tensors, so each pass isolates
      // one missing half.
      TableEncoding partial;
      partial.enc_out = whole->enc_out;
      (drop_key ? partial.cross_v : partial.cross_k) = drop_key ? whole->cross_v : whole->cross_k;
      DecoderCaches caches;
      auto r = decode_one_table_step(*m, start, partial, caches, *empty);
      ASSERT_FALSE(r) << file;
      EXPECT_EQ(r.error(), "tableformer: stacked cross K/V missing") << file;
      // The check comes before the caches are filled, so a refused step leaves them untouched.
      EXPECT_FALSE(caches.stacked_k) << file;
    }
    // The same start tag and empty caches succeed with the whole encoding, which pins the failures
    // above on the dropped tensor.
    DecoderCaches caches;
    auto ok = decode_one_table_step(*m, start, *whole, caches, *empty);
    ASSERT_TRUE(ok) << file << ": " << ok.error();
    EXPECT_EQ(ok->first, 5u) << file;
  }
}

// Caches kept bound in the runtime between steps (on the CPU the bound outputs are host memory):
// a failure after the first completed step is the step's error and keeps the mode; a failure
// before it prints one notice, switches the mode off for good and retries the step on host caches.
TEST_F(TableFormerTest, DeviceCachesAndTheirFallback) {
  write(R"({"rows": [)" + std::string(kTwoByTwo) + "]}");
  EnvGuard io("VELLITH_TF_IOBINDING", "1");
  auto m = build("decoder_k3.onnx");
  ASSERT_TRUE(m && m->device_caches);
  auto crop = uniform(100, 100, 200);
  auto enc = run_tableformer_encoder(*m, crop);
  ASSERT_TRUE(enc) << enc.error();
  auto empty = make_empty_caches(m->decoder, 3, 1);
  ASSERT_TRUE(empty) << empty.error();

  const uint64_t start[] = {2};
  {
    DecoderCaches caches;
    // Capture spans both steps, because neither the successful one nor the one failing after it
    // may print the fallback notice.
    testing::internal::CaptureStderr();
    auto first = decode_table_structure_step(*m, start, enc->cross_layers, caches, *empty);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->tags, (std::vector<uint64_t>{5}));
    ASSERT_TRUE(caches.device);
    EXPECT_FALSE(caches.host);
    EXPECT_EQ(caches.device->tokens, 1u);
    // Two tags against caches made for one row is an easy way to fail a step once one has
    // completed. The refusal must leave the token count at 1 and create no host caches.
    const uint64_t two[] = {5, 5};
    auto wrong = decode_table_structure_step(*m, two, enc->cross_layers, caches, *empty);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "tableformer: kv cache for 1 rows at 1 tokens, asked for 2 rows one more");
    EXPECT_TRUE(m->device_caches);
    EXPECT_EQ(caches.device->tokens, 1u);
    EXPECT_FALSE(caches.host);
  }

  // A tensor the decoder has no input for fails the binding at the first step; the host step then
  // fails on its own (the same input), and that error is the step's.
  CrossTensors cross = enc->cross_layers;
  // The tensor itself is a valid one; only its name has no matching decoder input.
  cross.emplace_back("cross_unknown", enc->cross_layers.front().second);
  // Fresh caches make the next call a first step again, which is the condition for falling back.
  DecoderCaches caches;
  testing::internal::CaptureStderr();
  auto failed = decode_table_structure_step(*m, start, cross, caches, *empty);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("tableformer: decode: ")) << failed.error();
  EXPECT_TRUE(err.starts_with("vellith-pdf: tableformer: device-resident decode unavailable (tableformer: ")) << err;
  EXPECT_TRUE(err.ends_with("); decoding with host caches\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // The switch lives on the models and not on the caches, so it outlasts this decode. The host
  // caches exist although the retry failed, still at 0 tokens because no step completed.
  EXPECT_FALSE(m->device_caches);
  EXPECT_FALSE(caches.device);
  ASSERT_TRUE(caches.host);
  EXPECT_EQ(caches.host->tokens, 0u);

  // Later decodes on the same models take host caches from the start, without a notice.
  testing::internal::CaptureStderr();
  auto s = decode_one_table(*m, crop);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(view(*s), (std::vector<CellView>{
                          {0, 0, 0.25f, 0.25f}, {0, 1, 0.75f, 0.25f}, {1, 0, 0.25f, 0.75f}, {1, 1, 0.75f, 0.75f}}));
  EXPECT_FALSE(m->device_caches);
}

TEST_F(TableFormerTest, BatchedDecodeRidesFinishedTablesAlong) {
  // The second table ends after two tags while the first needs six, so the batch keeps stepping
  // with one row already finished. The finished row must gain no further cells.
  write(R"({"rows": [)" + std::string(kTwoByTwo) + R"(, {"tags": [5, 9], "boxes": [[0,0,0,0], [0.5, 0.5, 1, 1]]}]})");
  auto m = build("decoder_k3.onnx");
  ASSERT_TRUE(m && m->batched);
  std::vector<render::PageImage> crops = {uniform(100, 100, 255), uniform(60, 40, 0)};
  auto s = decode_table_structure(*m, crops);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ((*s)[0].size(), 4u);
  ASSERT_EQ((*s)[1].size(), 1u);
  EXPECT_EQ((*s)[1][0].box[0], 0.5f);

  // The hidden state carries the fed tag and the row's cross mean: each row got its own table's
  // encoder output and its own previous tag.
  auto encodings = std::vector<TableEncoding>{};
  for (const auto& c : crops) encodings.push_back(*run_tableformer_encoder(*m, c));
  std::vector<TableDecodeState> states(2);
  DecoderCaches caches;
  auto empty = make_empty_caches(m->decoder, 3, 2);
  ASSERT_TRUE(empty);
  CrossTensors cross;
  // The batched tensors are built over these buffers, so storage has to stay in scope and
  // unchanged for as long as cross is used.
  std::vector<std::vector<float>> storage(12);
  for (size_t k = 0; k < 12; ++k) {
    for (auto& e : encodings) {
      auto f = e.cross_layers[k].second.floats();
      // Appending the tables one after the other gives a row-major tensor whose leading dimension
      // is the table, which is why shape[0] becomes 2 and the other dimensions stay.
      storage[k].insert(storage[k].end(), f.begin(), f.end());
    }
    auto shape = encodings[0].cross_layers[k].second.shape();
    shape[0] = 2;
    cross.emplace_back(encodings[0].cross_layers[k].first,
                       *onnx::borrowed_tensor(storage[k].data(), storage[k].size(), shape));
  }
  // The two rows are fed different tags so that swapped rows would show up in the hidden state.
  const uint64_t tags[] = {7, 2};
  auto step = decode_table_structure_step(*m, tags, cross, caches, *empty);
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(step->tags, (std::vector<uint64_t>{5, 5}));
  EXPECT_EQ(step->hidden[4], 7.0f);
  // Row 1's hidden vector starts at offset 512, right after row 0's.
  EXPECT_EQ(step->hidden[512 + 4], 2.0f);
  EXPECT_NEAR(step->hidden[5], (1.0f - 0.94247854f) / 0.17910956f, 1e-2);
  // The black crop gives (0 - 0.94247854) / 0.17910956, about -5.26, against about 0.32 for the
  // white one, so a mixed-up encoder output could not pass the tolerance.
  EXPECT_NEAR(step->hidden[512 + 5], (0.0f - 0.94247854f) / 0.17910956f, 1e-2);
  EXPECT_EQ(caches.host->tokens, 1u);
  EXPECT_TRUE(caches.host->toggle);
  // Another row count than the caches were made for.
  const uint64_t three[] = {2, 2, 2};
  auto wrong = decode_table_structure_step(*m, three, cross, caches, *empty);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "tableformer: kv cache for 2 rows at 1 tokens, asked for 3 rows one more");
  // Pretends the caches are full instead of running 1024 steps; the next step must be refused even
  // though the row count matches.
  caches.host->tokens = 1024;
  auto full = decode_table_structure_step(*m, tags, cross, caches, *empty);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "tableformer: kv cache for 2 rows at 1024 tokens, asked for 2 rows one more");
}

TEST_F(TableFormerTest, StepLimitAndRowLimit) {
  // Row 0: fcel throughout with a row break every 100 tags (still active after 1024 steps);
  // row 1: fcel only (a 256-tag row ends it).
  std::string long_row = "[";
  // The 1030 tags outlast the 1024 steps. The last decoded index, 1023, gives 1023 % 100 = 23 and
  // so a 5; a row break in that place would make the structure acceptable.
  for (int i = 0; i < 1030; ++i) long_row += (i ? "," : "") + std::string(i % 100 == 99 ? "9" : "5");
  long_row += "]";
  std::string fcels = "[";
  for (int i = 0; i < 300; ++i) fcels += (i ? "," : "") + std::string("5");
  fcels += "]";
  write(R"({"rows": [{"tags": )" + long_row + R"(}, {"tags": )" + fcels + "}]}");
  auto m = build("decoder_k3.onnx");
  ASSERT_TRUE(m);
  std::vector<render::PageImage> crops = {uniform(50, 50, 128), uniform(50, 50, 128)};
  testing::internal::CaptureStderr();
  auto s = decode_table_structure(*m, crops);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s) << s.error();
  // A discarded structure is an empty table within a successful batch, so one bad row does not
  // fail the others.
  EXPECT_TRUE((*s)[0].empty());
  EXPECT_TRUE((*s)[1].empty());
  EXPECT_NE(err.find("vellith-pdf: tableformer: discarding a predicted structure of 1024 tags because the predicted "
                     "structure hit the 1024-step decode limit; geometric table fallback\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("vellith-pdf: tableformer: discarding a predicted structure of 256 tags because no row break in "
                     "256 tags; geometric table fallback\n"),
            std::string::npos)
      << err;
}

// A 400 x 300 page drawn at `scale`: the table region [50, 50, 350, 250] holds four words.
struct Page {
  // The image at full scale, its version 1024 rows high, and the words in unscaled page units.
  render::PageImage image;
  render::PageImage small;
  std::vector<TextCell> cells;
};
Page two_by_two_page(float scale) {
  Page p;
  p.image = uniform(static_cast<uint32_t>(400 * scale), static_cast<uint32_t>(300 * scale), 255);
  // Keeps the aspect ratio in integer arithmetic: at scale 2 the page is 800 x 600 and w = 800 *
  // 1024 / 600 = 1365, rounded down. Scale 1.5 gives the same width.
  uint32_t w = p.image.width * 1024 / p.image.height;
  p.small = uniform(w, 1024, 255);
  // The region is 300 x 200, so the scripted quarters meet at x = 200 and y = 150. "a" ends at
  // (100, 80), inside the first quarter, and "d" starts at (210, 160), inside the last.
  p.cells = {{"a", 60, 60, 100, 80}, {"b", 210, 60, 250, 80}, {"c", 60, 160, 100, 180}, {"d", 210, 160, 250, 180}};
  return p;
}

TEST_F(TableFormerTest, PageStageMatchesTextIntoTheScriptedGrid) {
  write(R"({"rows": [)" + std::string(kTwoByTwo) + "]}");
  auto m = build("decoder_k3.onnx");
  ASSERT_TRUE(m);
  // Boxes and words stay in page units at both scales, so the grid must not change with the
  // resolution.
  for (float scale : {2.0f, 1.5f}) {
    Page p = two_by_two_page(scale);
    const TableBox boxes[] = {{50, 50, 350, 250}, {1000, 1000, 1100, 1100}};
    auto r = predict_page_tables(*m, p.image.height, scale, p.small, boxes, p.cells);
    // The result has one slot per requested box, in the same order; a box that cannot be cropped
    // leaves its slot empty rather than shortening the list.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FALSE(r[1]);  // outside the image: no crop
    ASSERT_TRUE(r[0]) << scale;
    EXPECT_EQ(r[0]->rows, 2u);
    EXPECT_EQ(r[0]->columns, 2u);
    EXPECT_EQ(r[0]->grid, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}})) << scale;
  }
}

TEST_F(TableFormerTest, ManyTablesDecodeInBoundedChunks) {
  std::string rows;
  // The script needs one row for each table of a batch, and the largest batch here is eight.
  for (int i = 0; i < 8; ++i) rows += (i ? "," : "") + std::string(kTwoByTwo);
  write(R"({"rows": [)" + rows + "]}");
  auto m = build("decoder_k3.onnx");
  ASSERT_TRUE(m && m->batched);
  Page p = two_by_two_page(2.0f);
  std::vector<TableBox> boxes(10, TableBox{50, 50, 350, 250});
  set_stage_timing_for_testing(true);
  auto r = predict_page_tables(*m, p.image.height, 2.0f, p.small, boxes, p.cells);
  // Starting from zero means that a timing key absent from the snapshot fails the checks below.
  uint64_t structure_runs = 0, loops = 0;
  for (const auto& t : stage_timings_snapshot()) {
    if (t.key == "tableformer.structure") structure_runs = t.count;
    if (t.key == "tf.decode_loop") loops = t.count;
  }
  // Switched off before the assertions, since a failing ASSERT returns at once and would leave
  // timing on.
  set_stage_timing_for_testing(false);
  ASSERT_EQ(r.size(), 10u);
  for (const auto& t : r) {
    ASSERT_TRUE(t);
    EXPECT_EQ(t->grid, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}}));
  }
  EXPECT_EQ(structure_runs, 2u);  // 8 tables together, then 2
  EXPECT_EQ(loops, 2u);
}

TEST_F(TableFormerTest, AFailedBatchDecodesTheTablesOneByOne) {
  setenv("VELLITH_DEBUG", "1", 1);  // read once per process; this case runs in a process of its own
  // The decoder answers one row a step, so a step for a page's three tables fails.
  write(R"({"max_rows": 1, "rows": [)" + std::string(kTwoByTwo) + "]}");
  auto m = build("decoder_k3.onnx");
  ASSERT_TRUE(m && m->batched);
  Page p = two_by_two_page(2.0f);
  std::vector<TableBox> boxes(3, TableBox{50, 50, 350, 250});
  testing::internal::CaptureStderr();
  // The three tables fail as a batch and are then decoded singly, which fits the one-row limit.
  // The caller sees complete grids, and only the debug notice tells the two routes apart.
  auto r = predict_page_tables(*m, p.image.height, 2.0f, p.small, boxes, p.cells);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VELLITH_DEBUG");
  EXPECT_NE(err.find("vellith-pdf: tableformer batched decode failed (tableformer: decode: "), std::string::npos)
      << err;
  EXPECT_NE(err.find("); decoding tables one by one\n"), std::string::npos);
  ASSERT_EQ(r.size(), 3u);
  for (const auto& t : r) {
    ASSERT_TRUE(t);
    EXPECT_EQ(t->grid, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}}));
  }
}

TEST_F(TableFormerTest, AllFcelScriptFallsBackToGeometry) {
  std::string fcels = "[";
  // 300 tags are more than the 256 that end a row without a break, so the cut-off is reached
  // before the script runs out.
  for (int i = 0; i < 300; ++i) fcels += (i ? "," : "") + std::string("5");
  fcels += "]";
  write(R"({"rows": [{"tags": )" + fcels + "}]}");
  auto m = build("decoder_k3.onnx");
  ASSERT_TRUE(m);
  Page p = two_by_two_page(2.0f);
  const TableBox boxes[] = {{50, 50, 350, 250}};
  testing::internal::CaptureStderr();
  auto r = predict_page_tables(*m, p.image.height, 2.0f, p.small, boxes, p.cells);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.size(), 1u);
  // An empty structure from the decoder becomes an absent table at page level, which tells the
  // caller to use geometry.
  EXPECT_FALSE(r[0]);
  EXPECT_EQ(err,
            "vellith-pdf: tableformer: discarding a predicted structure of 256 tags because no row break in 256 tags; "
            "geometric table fallback\n");
}

}  // namespace
}  // namespace vellith::pdf::table
