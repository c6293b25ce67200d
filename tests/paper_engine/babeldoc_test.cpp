/*
 * Drives the bilingual-PDF command end to end with shell scripts in place of BabelDOC and its
 * interpreter. The fixture puts those scripts first on PATH, writes AI settings and an already
 * parsed paper called "bi", and run() selects the script's behaviour through an environment
 * variable before it starts a job and waits for the job's closing event. The tests then compare
 * that event with the files left on disk. PATH and the engine's data folder are shared by the
 * whole process, so TearDown puts PATH back and removes the paper and the settings.
 */
#include <sys/stat.h>

#include <condition_variable>

#include <gtest/gtest.h>

#include "base/json.h"
#include "paper_engine/babeldoc.h"
#include "paper_engine/paper.h"
#include "recording_host.h"
#include "test_util.h"

namespace json = base::json;

namespace fs = std::filesystem;
using namespace zelto::paper_engine;

namespace {

using EventHost = paper_test::RecordingHost;

// A fake launcher whose first line names a fake interpreter; the interpreter speaks the line
// protocol as FAKE_BABELDOC_MODE tells it.
struct BabeldocFixture : ::testing::Test {
  // Scratch folder: the fake programs live in its bin folder, and the fake interpreter leaves
  // options.json here for the tests to read.
  fs::path dir;
  // PATH as it was before SetUp; one test replaces PATH entirely, so TearDown restores it from
  // here.
  std::string old_path;
  void SetUp() override {
    dir = paper_test::scratch("babeldoc");
    // The script keeps its standard input as options.json and cuts the output folder out of it
    // with sed. It prints a version line and "P 42 100" in each mode, and then the mode decides
    // which F (file) or E (error) lines follow and the exit code.
    paper_test::executable(dir / "bin" / "fake-python", R"SH(#!/bin/sh
opts=$(cat)
printf '%s' "$opts" > "$FAKE_BABELDOC_DIR/options.json"
out=$(printf '%s' "$opts" | sed 's/.*"output":"\([^"]*\)".*/\1/')
echo "V 0.5.0"
echo "P 42 100"
case "$FAKE_BABELDOC_MODE" in
  ok) printf '%%PDF-1.7 bilingual' > "$out/paper.dual.pdf"; echo "F $out/paper.dual.pdf"; echo "F $out/other.pdf"; exit 0 ;;
  outside) printf '%%PDF-1.7' > "$FAKE_BABELDOC_DIR/elsewhere.pdf"; echo "F $FAKE_BABELDOC_DIR/elsewhere.pdf"; exit 0 ;;
  notpdf) printf 'hello' > "$out/x.pdf"; echo "F $out/x.pdf"; exit 0 ;;
  error) echo "E ValueError: bad key"; exit 2 ;;
esac
)SH");
    // The command finds the interpreter from this first line. The print call below it is Python
    // text that the shell script never sees as a program.
    paper_test::executable(dir / "bin" / "babeldoc",
                           "#!" + (dir / "bin" / "fake-python").string() + " -u\nprint('launcher')\n");
    // The null check matters because a std::string must not be built from a null pointer.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    ::setenv("FAKE_BABELDOC_DIR", dir.c_str(), 1);
    // The settings file sits beside the engine's root folder. The "local" provider is enabled but
    // its model name is blank, so the choice has to fall on "openai".
    fs::path data = paper_engine_root().parent_path();
    paper_test::spit(data / "desktop-shell.json",
                     R"({"aiProviders":{"local":{"enabled":true,"endpoint":"http://127.0.0.1:11434/v1/","model":"  "},
                         "openai":{"enabled":true,"baseUrl":"https://llm.example.org/v1/","apiKey":"sk-1","model":"m"}}})");
    fs::path paper = *paper_dir("bi");
    // These files make "bi" look like a paper that has been parsed; without a parsed paper the
    // command refuses to start.
    paper_test::spit(paper / "meta.json", R"({"pages":1,"language":"en","engine":"builtin","warnings":[]})");
    paper_test::spit(paper / "source.html", "<html/>");
    paper_test::spit(paper / "blocks.json", "[]");
    paper_test::spit(paper / "original.pdf", "%PDF-1.4");
  }
  // The paper and the settings lie outside dir, so they need removing by name or they would leak
  // into the next test.
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(*paper_dir("bi"));
    fs::remove(paper_engine_root().parent_path() / "desktop-shell.json");
    fs::remove_all(dir);
  }
  // Runs one job in the given mode and returns its done event, or nothing when the command itself
  // refuses to start.
  std::optional<json::Value> run(const char* mode, const char* lang = "zh") {
    ::setenv("FAKE_BABELDOC_MODE", mode, 1);
    // A fresh host for each run keeps events of an earlier job out of the search below.
    auto host = std::make_shared<EventHost>();
    auto started = paper_engine_bilingual_command(zelto::shell::AppHandle(host, nullptr), "bi", lang);
    EXPECT_TRUE(started) << started.error();
    if (!started) return std::nullopt;
    auto d = host->wait_for("paper-engine-done");
    // The done event may come before the job slot is free. Waiting up to 100 × 20 ms = 2 s lets a
    // test call run() again straight away.
    for (int i = 0; i < 100 && paper_job_busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool saw_progress = false;
    for (const auto& [e, p] : host->events())
      if (e == "paper-engine-progress" &&
          p.find("\"stage\":\"translate\",\"completed\":42,\"total\":100") != std::string::npos)
        saw_progress = true;
    // The script reports progress before it looks at the mode, so this must hold for failing runs
    // as well.
    EXPECT_TRUE(saw_progress);
    return d;
  }
};

// The script names two files but creates just paper.dual.pdf, so the stored content proves that
// the first F line was used.
TEST_F(BabeldocFixture, StoresTheFirstReportedPdfAndAnswersFromItNextTime) {
  auto done = run("ok");
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->find("ok")->as_bool()) << done->find("error")->as_string();
  fs::path paper = *paper_dir("bi");
  EXPECT_EQ(paper_test::slurp(paper / "bilingual.pdf"), "%PDF-1.7 bilingual");
  EXPECT_EQ(paper_meta_from_json(paper_test::slurp(paper / "meta.json"))->bilingual_lang, "zh");
  EXPECT_FALSE(done->find("paper")->find("bilingualUrl")->is_null());
  auto options = json::parse(paper_test::slurp(dir / "options.json"));
  ASSERT_TRUE(options);
  std::vector<std::string> keys;
  for (const auto& [k, v] : options->as_object()) keys.push_back(k);
  // Pins the complete set of options handed to the interpreter: adding, renaming or dropping one
  // fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"apiKey", "baseUrl", "input", "langIn", "langOut", "model", "output"}));
  EXPECT_EQ(options->find("baseUrl")->as_string(), "https://llm.example.org/v1");  // the local model has no name
  EXPECT_EQ(options->find("apiKey")->as_string(), "sk-1");
  auto again =
      paper_engine_bilingual_command(zelto::shell::AppHandle(std::make_shared<EventHost>(), nullptr), "bi", "zh");
  ASSERT_TRUE(again);
  // A null jobId means that no job was started: the second request for the same language was met
  // from the stored file.
  EXPECT_TRUE(json::parse(*again)->find("jobId")->is_null());
}

// Each mode isolates one reason for refusal. The "outside" file has a PDF header but the wrong
// folder, while "notpdf" has the right folder but the wrong content.
TEST_F(BabeldocFixture, RefusesFilesOutsideTheStagingFolderOrNotPdf) {
  auto outside = run("outside");
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->find("error")->as_string().starts_with("BabelDOC 报告的文件不在本次任务的目录里："));
  auto notpdf = run("notpdf");
  ASSERT_TRUE(notpdf);
  EXPECT_EQ(notpdf->find("error")->as_string(), "BabelDOC 生成的文件不是 PDF");
  auto error = run("error");
  ASSERT_TRUE(error);
  // The text after "E " becomes the error as it stands, in preference to a message about exit code
  // 2.
  EXPECT_EQ(error->find("error")->as_string(), "ValueError: bad key");
  EXPECT_FALSE(fs::exists(*paper_dir("bi") / "bilingual.pdf"));
}

TEST_F(BabeldocFixture, ChecksBeforeTheJob) {
  auto app = zelto::shell::AppHandle(std::make_shared<EventHost>(), nullptr);
  EXPECT_EQ(paper_engine_bilingual_command(app, "never", "zh").error(), "先解析这份 PDF，再生成双语版本");
  // The underscore is refused here, and 17 letters are refused below; both messages repeat the
  // code as it was given.
  EXPECT_EQ(paper_engine_bilingual_command(app, "bi", "zh_CN").error(), "不支持的语言代码：zh_CN");
  EXPECT_EQ(paper_engine_bilingual_command(app, "bi", std::string(17, 'a')).error(),
            "不支持的语言代码：" + std::string(17, 'a'));
  // Surrounding spaces are trimmed and letters lowered before the code is used.
  EXPECT_EQ(normalize_lang_code(" zh-CN ").value(), "zh-cn");
  fs::remove(paper_engine_root().parent_path() / "desktop-shell.json");
  EXPECT_TRUE(paper_engine_bilingual_command(app, "bi", "zh").error().starts_with("还没有配置 AI 模型"));
  ::setenv("PATH", "/nonexistent", 1);
  // Settings and launcher are both missing now, and the launcher is the one reported, so it is
  // looked up before the settings.
  EXPECT_EQ(paper_engine_bilingual_command(app, "bi", "zh").error(),
            "没有找到 BabelDOC。它是独立安装的开源工具：uv tool install BabelDOC");
}

TEST_F(BabeldocFixture, LauncherLinesAndProtocolLines) {
  // The launcher's first line also carries "-u"; the result is the interpreter's path without that
  // argument.
  EXPECT_EQ(babeldoc_python(dir / "bin" / "babeldoc"), (dir / "bin" / "fake-python").string());
  // The fixture's bin folder comes first on PATH, so the env form must resolve to this python3 and
  // not to the system's.
  paper_test::executable(dir / "bin" / "python3", "#!/bin/sh\n");
  paper_test::spit(dir / "env-launcher", "#!/usr/bin/env python3\n");
  EXPECT_EQ(babeldoc_python(dir / "env-launcher"), (dir / "bin" / "python3").string());
  paper_test::spit(dir / "no-shebang", "print(1)\n");
  EXPECT_FALSE(babeldoc_python(dir / "no-shebang"));
  paper_test::spit(dir / "bin" / "not-executable", "x");
  EXPECT_FALSE(find_on_path("not-executable"));
  // Malformed P lines and the unknown "PX" must leave the outputs and the error alone. F lines add
  // up in order, while a later E line replaces the earlier one.
  BabeldocLineState s;
  for (const char* line : {"P 42", "P x 100", "PX 1", "V 0.5.0", "F a", "F b", "E first", "E second"})
    parse_babeldoc_line(s, line);
  EXPECT_EQ(s.outputs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.error, "second");
}

}  // namespace
