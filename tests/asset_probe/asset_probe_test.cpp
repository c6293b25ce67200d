// asset_probe run as a process: arguments, the report, its issues in order and the exit codes,
// against the real ONNX Runtime library and real model files.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"

namespace fs = std::filesystem;

namespace {

// Compared byte for byte with stdout in the argument tests. The option names are padded to 22
// characters, for example 14 for "--model <path>" plus 8 spaces, so a changed option must keep
// that width.
const char* const kUsage =
    "Usage: asset_probe --model <path> [--tokenizer <path>] [--runtime <path>]\n"
    "\n"
    "Options:\n"
    "--model <path>        Required ONNX model path\n"
    "--tokenizer <path>    Optional tokenizer.json path\n"
    "--runtime <path>      Optional libonnxruntime path; defaults to repo-known locations\n"
    "--help                Show this message\n";

// These texts must equal the probe's own output exactly. The first three are complete issues.
const std::string kModelIssue = "无法读取 ONNX 模型文件";
const std::string kTokenizerIssue = "无法读取 tokenizer 文件";
const std::string kRuntimeIssue = "缺少 ONNX Runtime 动态库";
// This text and the two below are beginnings, to which the probe adds a cause or the list of input
// names. The last one ends in a full-width colon with no space after it.
const std::string kSessionIssue = "模型不是可由 ONNX Runtime 加载的 ONNX 文件: ";
const std::string kParseIssue = "无法解析 tokenizer 文件: ";
const std::string kSignatureIssue = "当前模型输入签名暂未适配：";

const fs::path kFixtures = fs::path(ZELTO_FIXTURES_DIR) / "asset_probe";
// Relative on purpose: the tests join it to a checkout folder or a working folder. It is sought
// before kBundledCandidate.
const fs::path kDefaultCandidate =
    fs::path(".deps") / "onnxruntime-node" / "bin" / "napi-v6" / "linux" / "x64" / "libonnxruntime.so.1";
const fs::path kBundledCandidate = fs::path("src") / "app" / "resources" / "ort-runtime" / "libonnxruntime.so.1";

// The code is the exit status, or 128 plus the signal number when the child was killed, so signal
// 11 gives 139. It stays -1 when the child could not be run.
struct ProbeRun {
  int code = -1;
  std::string out;
  std::string err;
};

// The fields are independent, so a case can move the working folder without moving the program,
// which the tests of the default runtime depend on.
struct RunEnv {
  // HOME for the child; unset when absent.
  std::optional<std::string> home;
  // Working folder; an empty folder of the test (no default runtime) when absent.
  std::optional<fs::path> cwd;
  // The program to run; when absent, the copy in the test's own checkout, which holds no runtime.
  std::optional<fs::path> program;
};

// Holds the state shared by the tests of the suite: one scratch tree, one set of model files and
// one copy of the program, made once before the first test. Tests add their own subfolders under
// root_, so those names must not clash.
class AssetProbe : public ::testing::Test {
 protected:
  static fs::path root_;
  static fs::path models_;
  static fs::path program_;
  // Empty means the models were written. Otherwise it holds the reason, which
  // need_runtime_and_models shows.
  static std::string models_error_;

  static void SetUpTestSuite() {
    const char* tmp = std::getenv("ZELTO_TEST_TMP");
    // The process id in the name keeps test processes that run at the same time apart. The folder
    // is emptied first, because a process id can come round again.
    root_ = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / fmt::format("asset_probe-{}", ::getpid());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    // The usual working folder of the child. Tests must leave it empty, since several expect that
    // a relative path is not found there.
    fs::create_directories(root_ / "empty");
    models_ = root_ / "models";
    program_ = make_checkout(root_ / "checkout");

    // Debian's python3-onnx lives with the system interpreter, not a user-installed one.
    std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    base::ProcessOptions opts;
    opts.argv = {python, ASSET_PROBE_MODEL_SCRIPT, models_.string()};
    auto r = base::run_process(opts);
    // A failure is kept as text instead of failing the suite, so tests that need no model files
    // still run. The first branch is a process that could not be run, the second a script that
    // ended badly.
    if (!r)
      models_error_ = r.error();
    else if (!r->status.success())
      models_error_ = "make_models.py failed (python3-onnx missing?): " + r->err;
  }

  static void TearDownTestSuite() {
    // With an error code the removal cannot throw, so a file that resists deletion does not turn a
    // passed suite into a failed one.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A folder laid out as a checkout (the source tree's CMakeLists.txt and tools/asset_probe) with
  // a copy of the program in its build folder, which is where the program seeks its default
  // runtimes; the copy's path.
  static fs::path make_checkout(const fs::path& dir) {
    fs::create_directories(dir / "tools" / "asset_probe");
    fs::create_directories(dir / "build");
    std::ofstream(dir / "CMakeLists.txt") << "project(checkout)\n";
    // A real copy, so the path of the running program lies in this folder even after links are
    // resolved. Overwriting lets the same folder be prepared twice.
    fs::copy_file(ASSET_PROBE_BIN, dir / "build" / "asset_probe", fs::copy_options::overwrite_existing);
    return dir / "build" / "asset_probe";
  }

  // Puts the first default candidate (a link to the real runtime) under `cwd`.
  static void place_default_runtime(const fs::path& cwd) {
    fs::create_directories((cwd / kDefaultCandidate).parent_path());
    std::error_code ec;
    // The target is made absolute because a relative link target would be resolved from the link's
    // own folder. The error code is ignored, so a link that is already there is accepted.
    fs::create_symlink(fs::absolute(ASSET_PROBE_RUNTIME), cwd / kDefaultCandidate, ec);
  }

  // Follows links, so a link to the library counts and a dangling link does not.
  static bool have_runtime() { return fs::is_regular_file(ASSET_PROBE_RUNTIME); }
  static std::string runtime() { return ASSET_PROBE_RUNTIME; }
  static std::string model(const std::string& name) { return (models_ / name).string(); }
  static std::string fixture(const std::string& name) { return (kFixtures / name).string(); }

  // Skips the calling test when the runtime or the written models are not available.
  void need_runtime_and_models() {
    if (!have_runtime()) GTEST_SKIP() << "ONNX Runtime library not found at " << runtime() << " (run scripts/setup)";
    if (!models_error_.empty()) GTEST_SKIP() << "test models not written: " << models_error_;
  }

  // Runs the program to its end and returns its exit code and both output streams. Without a
  // second argument it uses the copy in the shared checkout, the scratch home and the empty
  // folder, so no default runtime is found.
  static ProbeRun probe(const std::vector<std::string>& args, const RunEnv& env = {.home = "", .cwd = {}}) {
    base::ProcessOptions opts;
    opts.argv = {(env.program ? *env.program : program_).string()};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    // The child starts with no inherited variables, so HOME and any loader settings of the machine
    // cannot change the result.
    opts.clear_env = true;
    // Three cases: no value leaves HOME unset, an empty one is replaced by the scratch home, and
    // other text is passed on as it stands, even when it is not valid UTF-8.
    if (env.home) opts.env_set.emplace_back("HOME", env.home->empty() ? (root_ / "home").string() : *env.home);
    opts.cwd = env.cwd ? *env.cwd : root_ / "empty";
    auto r = base::run_process(opts);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r) return {};
    return {r->status.exited() ? r->status.code : 128 + r->status.signal, r->out, r->err};
  }
};

fs::path AssetProbe::root_;
fs::path AssetProbe::models_;
fs::path AssetProbe::program_;
std::string AssetProbe::models_error_;

// On output that is no JSON object it returns an empty object, so the lookups that follow record
// failures instead of reading a value that is not there.
base::json::Value parse_report(const ProbeRun& run) {
  auto v = base::json::parse(run.out);
  EXPECT_TRUE(v.has_value()) << "stdout is no JSON: " << run.out;
  if (!v || !v->is_object()) return base::json::Value::object();
  return *v;
}

// A missing or mistyped member is recorded as a failure and gives an empty list. Order is kept,
// because the callers compare it.
std::vector<std::string> strings(const base::json::Value& report, std::string_view key) {
  std::vector<std::string> out;
  const auto* arr = report.find(key);
  if (!arr || !arr->is_array()) {
    ADD_FAILURE() << key << " is not an array";
    return out;
  }
  // The placeholder keeps the count and the positions right when an element has the wrong type.
  for (const auto& v : arr->as_array()) out.push_back(v.is_string() ? v.as_string() : "<non-string>");
  return out;
}

// Tells null from absent: null gives no value and is fine, while a missing member is a failure.
// The probe has to write its optional members even when they are empty.
std::optional<std::string> optional_string(const base::json::Value& report, std::string_view key) {
  const auto* v = report.find(key);
  if (!v) {
    ADD_FAILURE() << key << " missing";
    return std::nullopt;
  }
  if (v->is_null()) return std::nullopt;
  EXPECT_TRUE(v->is_string()) << key;
  return v->is_string() ? std::optional(v->as_string()) : std::nullopt;
}

// A missing or non-boolean member records a failure and reads as false.
bool flag(const base::json::Value& report, std::string_view key) {
  const auto* v = report.find(key);
  EXPECT_TRUE(v && v->is_bool()) << key;
  return v && v->is_bool() && v->as_bool();
}

// An expected issue: the exact text, or a prefix when it ends in "*" (platform error texts).
void expect_issues(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  // The sizes must match before the loop indexes both lists. An ASSERT here leaves just this
  // helper, so the calling test goes on and must guard its own indexing.
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // For example "abc: *" loses its last character and the issue must then start with "abc: ". An
    // issue that ends right there passes as well.
    if (expected[i].ends_with("*"))
      EXPECT_TRUE(actual[i].starts_with(expected[i].substr(0, expected[i].size() - 1)))
          << "issue " << i << ": " << actual[i];
    else
      EXPECT_EQ(actual[i], expected[i]) << "issue " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Arguments

TEST_F(AssetProbe, ArgumentHandling) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Arguments are read from left to right and the first help switch or unknown argument decides:
  // "--verbose --help" ends with 1, "--help --verbose" with 0. An option at the very end has no
  // value and counts as not given, even when it had one earlier.
  const std::vector<Case> cases = {
      {"no arguments", {}, 1, "[asset-probe] --model is required\n"},
      {"stray argument before help", {"--verbose", "--help"}, 1, "[asset-probe] unknown argument: --verbose\n"},
      {"help before a stray argument", {"--help", "--verbose"}, 0, ""},
      {"short help", {"-h"}, 0, ""},
      {"help after options", {"--model", "m.onnx", "-h", "--bogus"}, 0, ""},
      {"model as the last argument", {"--model"}, 1, "[asset-probe] --model is required\n"},
      {"model given then unset", {"--model", "m.onnx", "--model"}, 1, "[asset-probe] --model is required\n"},
      {"equals form is unknown", {"--model=m.onnx"}, 1, "[asset-probe] unknown argument: --model=m.onnx\n"},
      {"positional argument", {"m.onnx"}, 1, "[asset-probe] unknown argument: m.onnx\n"},
      {"unknown argument typed exactly", {"--model", "m.onnx", "-X y"}, 1, "[asset-probe] unknown argument: -X y\n"},
      {"tokenizer alone", {"--tokenizer", "t.json"}, 1, "[asset-probe] --model is required\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRun r = probe(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    // The usage goes to stdout in the failing cases too, while the reason is a single line on
    // stderr.
    EXPECT_EQ(r.out, kUsage);
  }
}

TEST_F(AssetProbe, UsageDescriptionsStartInColumn23) {
  ProbeRun r = probe({"--help"});
  ASSERT_EQ(r.code, 0);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Cuts the text at each line feed. After the loop start is one past the last line feed, which
  // equals the size exactly when no unfinished line remains.
  for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r.out.substr(start, nl - start));
  EXPECT_EQ(start, r.out.size()) << "every line ends in a line feed";
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[0].starts_with("Usage: "));
  EXPECT_TRUE(lines[0].ends_with("--model <path> [--tokenizer <path>] [--runtime <path>]"));
  for (std::size_t i = 3; i < 7; ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_GT(lines[i].size(), 22u);
    EXPECT_EQ(lines[i][21], ' ');
    EXPECT_NE(lines[i][22], ' ');
  }
}

TEST_F(AssetProbe, OptionValuesAreTakenAsTheyStand) {
  // A value may begin with two hyphens; the last of a repeated option counts.
  ProbeRun r = probe({"--model", "--tokenizer", "--tokenizer", "first.json", "--tokenizer", "--runtime"});
  // The arguments pair up as model "--tokenizer", tokenizer "first.json", then tokenizer
  // "--runtime", so no runtime is given. Code 2 means a report with issues was printed; argument
  // errors end with 1 and print none.
  EXPECT_EQ(r.code, 2);
  auto report = parse_report(r);
  EXPECT_EQ(optional_string(report, "modelPath"), "--tokenizer");
  EXPECT_EQ(optional_string(report, "tokenizerPath"), "--runtime");
  EXPECT_EQ(optional_string(report, "runtimePath"), std::nullopt);

  // An option left without a value at the end is unset again.
  r = probe({"--model", "m.onnx", "--tokenizer", "t.json", "--tokenizer"});
  report = parse_report(r);
  EXPECT_EQ(optional_string(report, "tokenizerPath"), std::nullopt);
  // No tokenizer issue is listed although t.json does not exist, because the option was unset
  // again and the check is skipped.
  expect_issues(strings(report, "issues"), {kModelIssue, kRuntimeIssue});

  r = probe({"--model", "first.onnx", "--model", "second.onnx"});
  report = parse_report(r);
  EXPECT_EQ(optional_string(report, "modelPath"), "second.onnx");
}

// ---------------------------------------------------------------------------------------------
// The report

TEST_F(AssetProbe, MissingModelWithoutRuntime) {
  ProbeRun r = probe({"--model", "absent.onnx"});
  EXPECT_EQ(r.code, 2);
  // Issues are part of the report on stdout, so stderr stays empty even when the exit code is not
  // 0.
  EXPECT_EQ(r.err, "");
  // The whole text pins the member order and the indented layout.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"ok\": false,\n"
            "  \"modelPath\": \"absent.onnx\",\n"
            "  \"tokenizerPath\": null,\n"
            "  \"runtimePath\": null,\n"
            "  \"modelInputNames\": [],\n"
            "  \"modelOutputShape\": null,\n"
            "  \"tokenizerKind\": null,\n"
            "  \"supportedSignature\": false,\n"
            "  \"issues\": [\n"
            "    \"无法读取 ONNX 模型文件\",\n"
            "    \"缺少 ONNX Runtime 动态库\"\n"
            "  ]\n"
            "}\n");
}

TEST_F(AssetProbe, SupportedModelWithTokenizerAndRuntime) {
  need_runtime_and_models();
  ProbeRun r =
      probe({"--model", model("three_inputs.onnx"), "--tokenizer", fixture("wordpiece.json"), "--runtime", runtime()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  std::string expected;
  // The expected text is built with the indented writer because the paths differ from run to run.
  // Comparing it whole still fixes the member order, the spacing and the final line feed.
  base::json::Writer w(expected, base::json::Layout::Indented);
  w.begin_object();
  w.member("ok", true);
  w.member("modelPath", model("three_inputs.onnx"));
  w.member("tokenizerPath", fixture("wordpiece.json"));
  w.member("runtimePath", runtime());
  w.member("modelInputNames", std::vector<std::string>{"input_ids", "attention_mask", "token_type_ids"});
  // -1 stands for a dimension without a fixed size; its name is found at the same position in
  // dimension_names.
  w.member("modelOutputShape",
           "Tensor { element: float32, shape: [-1, -1], dimension_names: [\"batch\", "
           "\"sequence\"] }");
  w.member("tokenizerKind", "WordPiece");
  w.member("supportedSignature", true);
  w.member("issues", std::vector<std::string>{});
  w.end_object();
  EXPECT_EQ(r.out, expected + "\n");
}

TEST_F(AssetProbe, ChecksAndIssues) {
  need_runtime_and_models();
  const std::string rt = runtime();
  // The folder is not created, so loading from this path must fail.
  const std::string missing_lib = (root_ / "no-such-dir" / "libonnxruntime.so.1").string();
  // The fields are what the report should hold. Exit code, "ok" and the presence of an output type
  // are not listed, because the loop derives them from the issues and the inputs.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> issues;
    std::vector<std::string> inputs;
    bool supported;
    std::optional<std::string> kind;
  };
  // The table shows which input lists are supported: "input" alone, or input_ids and
  // attention_mask, optionally followed by token_type_ids. Order counts, so the reversed pair is
  // refused. Without a session the inputs are empty and the signature is unsupported, but no
  // signature issue is added. Issues come in check order: model file, tokenizer file, session,
  // tokenizer parsing. A missing tokenizer therefore appears twice, with a session issue between
  // the two when there is one.
  const std::vector<Case> cases = {
      {"two inputs",
       {"--model", model("two_inputs.onnx"), "--runtime", rt},
       {},
       {"input_ids", "attention_mask"},
       true,
       {}},
      {"single input", {"--model", model("single_input.onnx"), "--runtime", rt}, {}, {"input"}, true, {}},
      {"reversed inputs",
       {"--model", model("reversed_inputs.onnx"), "--runtime", rt},
       {kSignatureIssue + "attention_mask, input_ids"},
       {"attention_mask", "input_ids"},
       false,
       {}},
      {"four inputs are more than any layout",
       {"--model", model("four_inputs.onnx"), "--runtime", rt},
       {kSignatureIssue + "input_ids, attention_mask, token_type_ids, position_ids"},
       {"input_ids", "attention_mask", "token_type_ids", "position_ids"},
       false,
       {}},
      {"ids alone",
       {"--model", model("ids_only.onnx"), "--runtime", rt},
       {kSignatureIssue + "input_ids"},
       {"input_ids"},
       false,
       {}},
      {"missing tokenizer: both tokenizer issues, read error second",
       {"--model", model("three_inputs.onnx"), "--tokenizer", (root_ / "absent.json").string(), "--runtime", rt},
       {kTokenizerIssue, kParseIssue + (root_ / "absent.json").string() + ": *"},
       {"input_ids", "attention_mask", "token_type_ids"},
       true,
       {}},
      {"tokenizer folder is not a file",
       {"--model", model("two_inputs.onnx"), "--tokenizer", root_.string(), "--runtime", rt},
       {kTokenizerIssue, kParseIssue + "*"},
       {"input_ids", "attention_mask"},
       true,
       {}},
      {"modelType number falls back to model.type",
       {"--model", model("two_inputs.onnx"), "--tokenizer", fixture("model_type_number.json"), "--runtime", rt},
       {},
       {"input_ids", "attention_mask"},
       true,
       "BPE"},
      {"modelType string wins over model.type",
       {"--model", model("two_inputs.onnx"), "--tokenizer", fixture("model_type_string.json"), "--runtime", rt},
       {},
       {"input_ids", "attention_mask"},
       true,
       "Unigram"},
      {"no kind found is no issue",
       {"--model", model("two_inputs.onnx"), "--tokenizer", fixture("no_kind.json"), "--runtime", rt},
       {},
       {"input_ids", "attention_mask"},
       true,
       {}},
      {"truncated tokenizer JSON",
       {"--model", model("two_inputs.onnx"), "--tokenizer", fixture("truncated.json"), "--runtime", rt},
       {kParseIssue + "*"},
       {"input_ids", "attention_mask"},
       true,
       {}},
      {"tokenizer not UTF-8",
       {"--model", model("two_inputs.onnx"), "--tokenizer", fixture("latin1.json"), "--runtime", rt},
       {kParseIssue + "*"},
       {"input_ids", "attention_mask"},
       true,
       {}},
      {"runtime path that does not exist is a session issue",
       {"--model", model("three_inputs.onnx"), "--runtime", missing_lib},
       {kSessionIssue + "*"},
       {},
       false,
       {}},
      {"runtime that is no library",
       {"--model", model("three_inputs.onnx"), "--runtime", fixture("wordpiece.json")},
       {kSessionIssue + "*"},
       {},
       false,
       {}},
      {"missing model skips the session even with a runtime",
       {"--model", (root_ / "absent.onnx").string(), "--runtime", missing_lib},
       {kModelIssue},
       {},
       false,
       {}},
      {"model that is no ONNX file",
       {"--model", fixture("wordpiece.json"), "--runtime", rt},
       {kSessionIssue + "*"},
       {},
       false,
       {}},
      {"model folder", {"--model", models_.string(), "--runtime", rt}, {kModelIssue}, {}, false, {}},
      {"every problem at once, in check order",
       {"--model", fixture("wordpiece.json"), "--tokenizer", (root_ / "absent.json").string(), "--runtime", rt},
       {kTokenizerIssue, kSessionIssue + "*", kParseIssue + "*"},
       {},
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRun r = probe(c.args);
    // The exit code and "ok" must agree: 0 and true without issues, 2 and false with at least one.
    EXPECT_EQ(r.code, c.issues.empty() ? 0 : 2) << r.err;
    auto report = parse_report(r);
    expect_issues(strings(report, "issues"), c.issues);
    EXPECT_EQ(strings(report, "modelInputNames"), c.inputs);
    EXPECT_EQ(flag(report, "supportedSignature"), c.supported);
    EXPECT_EQ(flag(report, "ok"), c.issues.empty());
    EXPECT_EQ(optional_string(report, "tokenizerKind"), c.kind);
    // The output type is known exactly when a session was created.
    EXPECT_EQ(optional_string(report, "modelOutputShape").has_value(), !c.inputs.empty());
  }
}

TEST_F(AssetProbe, SessionErrorsCarryTheirCause) {
  need_runtime_and_models();
  const std::string missing_lib = (root_ / "no-such-dir" / "libonnxruntime.so.1").string();
  ProbeRun r = probe({"--model", model("three_inputs.onnx"), "--runtime", missing_lib});
  auto report = parse_report(r);
  auto issues = strings(report, "issues");
  // Stops the test here if the count is wrong, because the next line reads issues[0].
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_NE(issues[0].find(missing_lib), std::string::npos) << issues[0];
  // The given path is reported even though the library could not be loaded from it.
  EXPECT_EQ(optional_string(report, "runtimePath"), missing_lib);

  r = probe({"--model", fixture("truncated.json"), "--runtime", runtime()});
  issues = strings(parse_report(r), "issues");
  ASSERT_EQ(issues.size(), 1u);
  // The wording belongs to the library and may differ between releases, so the test asks just for
  // some text after the prefix.
  EXPECT_GT(issues[0].size(), kSessionIssue.size()) << "the runtime's own text follows";

  r = probe({"--model", model("two_inputs.onnx"), "--tokenizer", fixture("truncated.json"), "--runtime", runtime()});
  issues = strings(parse_report(r), "issues");
  ASSERT_EQ(issues.size(), 1u);
  // The parse error must say where the input stopped, and the position is fixed by the contents of
  // truncated.json.
  EXPECT_NE(issues[0].find(" at line 2 column 0"), std::string::npos) << issues[0];
}

// Covers a mixed shape: the first dimension is open and named "n", the second is fixed at 8 and
// has no name, which is shown as empty quotes so that names and sizes stay aligned.
TEST_F(AssetProbe, OutputTypeRendering) {
  need_runtime_and_models();
  ProbeRun r = probe({"--model", model("single_input.onnx"), "--runtime", runtime()});
  EXPECT_EQ(optional_string(parse_report(r), "modelOutputShape"),
            "Tensor { element: float32, shape: [-1, 8], dimension_names: [\"n\", \"\"] }");
}

// ---------------------------------------------------------------------------------------------
// Real model files

TEST_F(AssetProbe, OcrModelHasAnUnsupportedSignature) {
  if (!have_runtime()) GTEST_SKIP() << "ONNX Runtime library not found at " << runtime();
  const fs::path det = fs::path(ASSET_PROBE_OCR_MODELS) / "ch_PP-OCRv4_det_infer.onnx";
  if (!fs::is_regular_file(det)) GTEST_SKIP() << "PP-OCR models not found at " << det;
  ProbeRun r = probe({"--model", det.string(), "--runtime", runtime()});
  // The model loads, so the inputs and the output type are reported, yet the exit code is 2
  // because the signature issue alone makes the report fail.
  EXPECT_EQ(r.code, 2);
  auto report = parse_report(r);
  EXPECT_EQ(strings(report, "modelInputNames"), std::vector<std::string>{"x"});
  expect_issues(strings(report, "issues"), {kSignatureIssue + "x"});
  auto shape = optional_string(report, "modelOutputShape");
  ASSERT_TRUE(shape);
  // A prefix, so the dimension names after the shape are left open.
  EXPECT_TRUE(shape->starts_with("Tensor { element: float32, shape: [-1, 1, -1, -1]")) << *shape;
}

TEST_F(AssetProbe, OnnxTestDataModels) {
  if (!have_runtime()) GTEST_SKIP() << "ONNX Runtime library not found at " << runtime();
  const fs::path data = "/usr/share/libonnx-testdata/data/node";
  if (!fs::is_directory(data)) GTEST_SKIP() << "libonnx-testdata is not installed (" << data << ")";
  struct Case {
    const char* model;
    std::vector<std::string> inputs;
    // Cut off before the dimension names or inner shapes, which are not checked.
    std::string output;  // prefix of the rendered type
  };
  // One model for each kind of output type: a plain tensor, a sequence of tensors and an optional
  // that holds a sequence. The nested ones show that the rendering goes down into the inner type.
  const std::vector<Case> cases = {
      {"test_add", {"x", "y"}, "Tensor { element: float32, shape: [3, 4, 5]"},
      {"test_identity_sequence", {"x"}, "Sequence { element: Tensor { element: float32"},
      {"test_identity_opt", {"opt_in"}, "Optional { value: Sequence { element: Tensor"},
  };
  // Checks names and types alone; the exit code and the issues of these models are not looked at.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    ProbeRun r = probe({"--model", (data / c.model / "model.onnx").string(), "--runtime", runtime()});
    auto report = parse_report(r);
    EXPECT_EQ(strings(report, "modelInputNames"), c.inputs);
    auto shape = optional_string(report, "modelOutputShape");
    ASSERT_TRUE(shape);
    EXPECT_TRUE(shape->starts_with(c.output)) << *shape;
  }
}

// ---------------------------------------------------------------------------------------------
// Paths

TEST_F(AssetProbe, HomeExpansion) {
  const fs::path home = root_ / "home-with-model";
  fs::create_directories(home / "models");
  // The content does not matter. No runtime is available in this test, so no session is tried, and
  // the file just has to be readable.
  std::ofstream(home / "models" / "m.onnx") << "not a model";
  // A folder literally named "~" in the working folder, for the unexpanded form.
  const fs::path cwd = root_ / "cwd-with-tilde";
  fs::create_directories(cwd / "~" / "models");
  std::ofstream(cwd / "~" / "models" / "m.onnx") << "not a model";

  // model_path is the text expected in the report, and model_found tells whether that path leads
  // to a readable file from the case's working folder.
  struct Case {
    const char* name;
    std::string value;
    std::optional<std::string> home;
    fs::path cwd;
    std::string model_path;
    bool model_found;
  };
  const std::string h = home.string();
  // With HOME set, "~/models/m.onnx" becomes HOME plus "/models/m.onnx". Without a usable HOME the
  // text stays as given and is then an ordinary relative path, found in the folder that holds a
  // "~" directory and not found in the empty one. The bytes ff fe cannot occur in UTF-8, so that
  // HOME counts as unusable.
  const std::vector<Case> cases = {
      {"tilde slash under HOME", "~/models/m.onnx", h, root_ / "empty", h + "/models/m.onnx", true},
      {"tilde alone is HOME, a folder", "~", h, root_ / "empty", h, false},
      {"HOME unset keeps the value", "~/models/m.onnx", std::nullopt, root_ / "empty", "~/models/m.onnx", false},
      {"HOME unset, relative path exists", "~/models/m.onnx", std::nullopt, cwd, "~/models/m.onnx", true},
      {"HOME not UTF-8 keeps the value", "~/models/m.onnx", std::string("/tmp/\xff\xfe"), cwd, "~/models/m.onnx", true},
      {"backslash form is not expanded", "~\\models", h, root_ / "empty", "~\\models", false},
      {"user form is not expanded", "~root/m.onnx", h, root_ / "empty", "~root/m.onnx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRun r = probe({"--model", c.value}, RunEnv{.home = c.home, .cwd = c.cwd});
    auto report = parse_report(r);
    EXPECT_EQ(optional_string(report, "modelPath"), c.model_path);
    auto issues = strings(report, "issues");
    // At least one issue is certain, since no runtime can be found here.
    ASSERT_FALSE(issues.empty());
    // The model file is checked first, so its issue would be at index 0. When the file is found,
    // the missing runtime takes that place.
    EXPECT_EQ(issues[0] == kModelIssue, !c.model_found) << issues[0];
  }

  // The other two options expand the same way.
  ProbeRun r = probe({"--model", "~/models/m.onnx", "--tokenizer", "~/t.json", "--runtime", "~/rt.so"},
                     RunEnv{.home = h, .cwd = root_ / "empty"});
  auto report = parse_report(r);
  EXPECT_EQ(optional_string(report, "tokenizerPath"), h + "/t.json");
  EXPECT_EQ(optional_string(report, "runtimePath"), h + "/rt.so");
}

TEST_F(AssetProbe, PathsThatAreNotUnicodeAreReplaced) {
  ProbeRun r = probe({"--model", "caf\xe9.onnx"});
  // Byte e9 followed by a dot is not valid UTF-8. The report puts U+FFFD in its place, written as
  // ef bf bd, so the output stays valid JSON text.
  EXPECT_EQ(optional_string(parse_report(r), "modelPath"), "caf\xef\xbf\xbd.onnx");
}

TEST_F(AssetProbe, DefaultRuntimeCandidates) {
  need_runtime_and_models();
  // Resolved to an absolute path without links, so the links made below work from whatever folder
  // they are in.
  const fs::path real = fs::canonical(ASSET_PROBE_RUNTIME);
  // Puts a link to the real library at a candidate's place. It throws if something is already
  // there, so a place can be filled once per folder.
  auto place = [&](const fs::path& dir, const fs::path& rel) {
    fs::create_directories((dir / rel).parent_path());
    fs::create_symlink(real, dir / rel);
  };
  // The candidates are sought in the checkout holding the program, whatever the working folder.
  const fs::path both = root_ / "checkout-both";
  const fs::path both_program = make_checkout(both);
  place(both, kDefaultCandidate);
  place(both, kBundledCandidate);
  const fs::path second = root_ / "checkout-second";
  const fs::path second_program = make_checkout(second);
  place(second, kBundledCandidate);
  // A folder where the first candidate should be is passed over.
  fs::create_directories(second / kDefaultCandidate);
  const fs::path none = root_ / "checkout-none";
  const fs::path none_program = make_checkout(none);
  // A folder stands at the second candidate's place and nothing at the first, so this checkout has
  // no usable runtime.
  fs::create_directories(none / kBundledCandidate);
  // A working folder with both candidates planted, as a hostile download folder could hold them.
  const fs::path planted = root_ / "cwd-planted";
  place(planted, kDefaultCandidate);
  place(planted, kBundledCandidate);

  // An absent runtime means that the probe must find none and report the missing library as its
  // single issue.
  struct Case {
    const char* name;
    fs::path program;
    fs::path cwd;
    std::optional<fs::path> runtime;
  };
  // The last two cases start in the folder with both candidates planted. A search based on the
  // working folder would find the first one there, so the expected results differ from what such a
  // search would give.
  const std::vector<Case> cases = {
      {"first candidate wins", both_program, root_ / "empty", both / kDefaultCandidate},
      {"second candidate", second_program, root_ / "empty", second / kBundledCandidate},
      {"folders are no candidates", none_program, root_ / "empty", std::nullopt},
      {"the checkout's, not the working folder's", second_program, planted, second / kBundledCandidate},
      {"a planted candidate is not loaded", none_program, planted, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRun r = probe({"--model", model("three_inputs.onnx")}, RunEnv{.home = "", .cwd = c.cwd, .program = c.program});
    auto report = parse_report(r);
    auto found = optional_string(report, "runtimePath");
    if (c.runtime) {
      // The reported path is the candidate's place in the checkout, not the library that the link
      // leads to.
      EXPECT_EQ(found, c.runtime->string());
      EXPECT_EQ(r.code, 0) << r.out;
      // Three names can be read just after a session was created, which proves that the library
      // was really loaded.
      EXPECT_EQ(strings(report, "modelInputNames").size(), 3u);
    } else {
      EXPECT_EQ(found, std::nullopt);
      expect_issues(strings(report, "issues"), {kRuntimeIssue});
    }
  }

  // A given runtime is used as it stands, even where a default candidate exists.
  ProbeRun r = probe({"--model", model("three_inputs.onnx"), "--runtime", "elsewhere.so"},
                     RunEnv{.home = "", .cwd = both, .program = both_program});
  auto report = parse_report(r);
  EXPECT_EQ(optional_string(report, "runtimePath"), "elsewhere.so");
  // The given path leads to no file. The probe reports the failed load and does not fall back to
  // the candidate in the checkout.
  expect_issues(strings(report, "issues"), {kSessionIssue + "*"});
}

TEST_F(AssetProbe, NoCandidatesWithoutAWorkingFolder) {
  // The child's working folder is removed before it starts, so it cannot be determined: the
  // probe still reports (no crash) and finds no runtime; the candidate planted there is not used.
  const fs::path gone = root_ / "removed-cwd";
  // Also creates the folder itself, as a parent of the candidate.
  place_default_runtime(gone);
  base::ProcessOptions opts;
  // In the script $1 is the folder and $2 the program; the "sh" before them fills $0. The shell
  // enters the folder, deletes it and then becomes the probe through exec, so the probe inherits a
  // working folder that no longer exists and its exit code is the one returned. The && chain keeps
  // the probe from starting if an earlier step fails.
  opts.argv = {"/bin/sh", "-c",          "cd \"$1\" && rm -rf \"$1\" && exec \"$2\" --model m.onnx",
               "sh",      gone.string(), program_.string()};
  // HOME stays unset as well, so the probe has neither a home nor a working folder to go by.
  opts.clear_env = true;
  auto r = base::run_process(opts);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status.code, 2) << r->err;
  auto report = parse_report(ProbeRun{r->status.code, r->out, r->err});
  EXPECT_EQ(optional_string(report, "runtimePath"), std::nullopt);
  // A relative model path cannot be read without a working folder, which gives the first issue.
  // The shared checkout holds no runtime, which gives the second.
  expect_issues(strings(report, "issues"), {kModelIssue, kRuntimeIssue});
}

TEST_F(AssetProbe, RelativeRuntimeIsTheNamedFile) {
  need_runtime_and_models();
  // A bare library name is the file in the working folder, never one from the loader's search
  // path: with no such file here, loading fails even though the system could find one by name.
  ProbeRun r = probe({"--model", model("three_inputs.onnx"), "--runtime", "libc.so.6"});
  auto report = parse_report(r);
  auto issues = strings(report, "issues");
  expect_issues(issues, {kSessionIssue + "*"});
  // expect_issues cannot end this test on a wrong count, so the list is checked again before it is
  // indexed.
  if (!issues.empty()) {
    // The full path in the message shows that the bare name was joined to the working folder
    // before loading. A name without a slash would send the system loader to its search path.
    EXPECT_NE(issues[0].find((root_ / "empty" / "libc.so.6").string()), std::string::npos) << issues[0];
  }

  const fs::path cwd = root_ / "cwd-relative";
  fs::create_directories(cwd);
  // The link carries the same name as the value given to --runtime, so the bare name now leads to
  // a real library in the working folder.
  fs::create_symlink(fs::canonical(ASSET_PROBE_RUNTIME), cwd / "libonnxruntime.so.1");
  r = probe({"--model", model("three_inputs.onnx"), "--runtime", "libonnxruntime.so.1"},
            RunEnv{.home = "", .cwd = cwd});
  EXPECT_EQ(r.code, 0) << r.out;
  // The report repeats the value as it was given, not the full path used for loading.
  EXPECT_EQ(optional_string(parse_report(r), "runtimePath"), "libonnxruntime.so.1");
}

}  // namespace
