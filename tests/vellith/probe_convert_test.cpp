// The command-line cases: the real vellith_probe process on real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_util.h"

// posix_spawn takes the environment as an argument. Passing environ hands the child this process's
// variables, which is how a value set through EnvGuard in a test reaches the tool.
extern char** environ;

namespace {
// rc stays -1 when the spawn fails or a signal ends the process, so such a run cannot be mistaken
// for one of the expected exit codes 0, 1 or 2.
struct ProbeRun {
  int rc = -1;
  std::string out, err;
};

std::string probe_path() { return std::string(ZELTO_BINARY_DIR) + "/tools/vellith_probe/vellith_probe"; }

// Runs the tool's convert command and waits for it to end. Its two output streams go to files in
// dir instead of pipes, so the child cannot block on a full pipe while the parent sits in waitpid.
// A later run in the same folder truncates both files, which is harmless because their text has
// already been copied into the earlier result.
ProbeRun run_probe(const vtest::TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {probe_path(), "convert"});
  // These pointers refer to the characters inside args, so args must be complete before this loop
  // and stay untouched until the spawn. The closing null pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto out_path = dir.path() / "stdout.txt", err_path = dir.path() / "stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ProbeRun r;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit code has a meaning only if the process exited by itself, hence the WIFEXITED test
    // first.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = vtest::read_file(out_path);
  r.err = vtest::read_file(err_path);
  return r;
}

// Gives each test its own scratch folder, which holds the inputs, the JSON output and the captured
// streams and goes away with the fixture.
class ProbeConvert : public testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so a build without the tool reports
    // skipped tests and not failed ones.
    if (access(probe_path().c_str(), X_OK) != 0) GTEST_SKIP() << "vellith_probe is not built at " << probe_path();
  }
  vtest::TempDir dir;
};

}  // namespace

TEST_F(ProbeConvert, NotesBecomeParagraphsInTheDocumentJson) {
  // The blank line separates two paragraphs, while the single line break stays inside the first.
  // The underscore, the entity and the backslash show that characters with a meaning in Markdown
  // or HTML come out as they went in.
  auto in = dir.write("notes.txt", "First line with a_b\nand &lt; kept\n\nSecond a\\_b <x> & y\n");
  auto out = dir.path() / "out.json";
  ProbeRun r = run_probe(dir, {in.string(), "--json", out.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "{\"status\":\"success\",\"input_format\":\"text\",\"warnings\":[]}\n");
  std::string json = vtest::read_file(out);
  EXPECT_NE(json.find("\"1.12.0\""), std::string::npos) << json;
  EXPECT_NE(json.find("First line with a_b\\nand &lt; kept"), std::string::npos) << json;
  // The file holds one backslash before the underscore. JSON writes it as two, and the C++ literal
  // doubles them again to four.
  EXPECT_NE(json.find("Second a\\\\_b <x> & y"), std::string::npos) << json;
}

TEST_F(ProbeConvert, SourceFilesBecomeOneCodeItem) {
  // The model has no name for make files: the item is code, its language "unknown".
  for (auto [name, lang] :
       std::vector<std::pair<std::string, std::string>>{{"main.py", "Python"}, {"Makefile", "unknown"}}) {
    // Both names get the same content, so the language can only come from the file name.
    auto in = dir.write(name, "all:\n\techo a_b\n");
    auto out = dir.path() / (name + ".json");
    ProbeRun r = run_probe(dir, {in.string(), "--json", out.string()});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::string json = vtest::read_file(out);
    EXPECT_NE(json.find("\"label\": \"code\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"code_language\": \"" + lang + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("all:\\n\\techo a_b"), std::string::npos) << json;
  }
}

TEST_F(ProbeConvert, RegisteredBackendConverts) {
  auto in = dir.write("data.zed", "zed content\n");
  // The name is registered in upper case and the file ends in lower case, so this run also needs
  // the match to ignore case.
  ProbeRun r = run_probe(dir, {in.string(), "--format", "plugin", "--register", "ZED"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "{\"status\":\"success\",\"input_format\":\"plugin\",\"warnings\":[]}\n");
  // The same file without a registration: the declared format alone is not enough, and the hint
  // says which claim was missing.
  ProbeRun none = run_probe(dir, {in.string(), "--format", "plugin"});
  EXPECT_EQ(none.rc, 1);
  EXPECT_EQ(none.err,
            "could not determine input format (hint: 'data.zed' was loaded for a registered backend, but none "
            "registered on this converter claims it)\n");
}

TEST_F(ProbeConvert, DeclaredFormatThatDoesNotMatchIsSniffed) {
  // A PDF declared as Word: the content is recognised, but no PDF pipeline is linked into the
  // tool, so the first reader's error stands.
  auto in = dir.write("report.pdf", "%PDF-1.4\n%%EOF\n");
  ProbeRun r = run_probe(dir, {in.string(), "--format", "docx"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "docx: bad zip\n");
  // Text declared as text converts as declared; sniffing is not asked.
  auto t = dir.write("x.dat", "plain");
  ProbeRun ok = run_probe(dir, {t.string(), "--format", "text"});
  EXPECT_EQ(ok.rc, 0) << ok.err;
}

// Shows the exit codes apart: 1 when the conversion is refused, 2 when the command line itself is
// not accepted, and 0 when a known option merely has an unusable value, which is reported and
// replaced by its default.
TEST_F(ProbeConvert, RefusedFormatsAndBadOptions) {
  auto in = dir.write("notes.txt", "hello\n");
  ProbeRun disallowed = run_probe(dir, {in.string(), "--allow", "pdf,docx"});
  EXPECT_EQ(disallowed.rc, 1);
  EXPECT_EQ(disallowed.err, "no backend implemented yet for format 'text'\n");

  ProbeRun unknown = run_probe(dir, {in.string(), "--format", "txt"});
  EXPECT_EQ(unknown.rc, 2);
  EXPECT_NE(unknown.err.find("unknown format word txt"), std::string::npos);

  // Standard error is compared whole, so this fixes the wording, the number of messages and their
  // order.
  ProbeRun bad = run_probe(dir, {in.string(), "--opt", "ocr_scale=-2", "--opt", "max_images=lots"});
  EXPECT_EQ(bad.rc, 0) << bad.err;
  EXPECT_EQ(bad.err,
            "vellith: ocr_scale -2 is not a positive number; using the default\n"
            "vellith: max_images \"lots\" is not an unsigned number; using the default\n");

  ProbeRun over = run_probe(dir, {in.string(), "--opt", "no_such_option=1"});
  EXPECT_EQ(over.rc, 2);
}

TEST_F(ProbeConvert, OverLimitPartIsSkippedWithItsLine) {
  // The root element and twenty unclosed <a> elements nest 21 deep, well past the limit of 8 set
  // below.
  std::string deep = "<cp:coreProperties xmlns:cp=\"x\" xmlns:dc=\"y\"><dc:title>T</dc:title>";
  for (int i = 0; i < 20; ++i) deep += "<a>";
  auto in = dir.write("deep.docx", vtest::make_zip({{"word/document.xml", "<w/>"}, {"docProps/core.xml", deep}}));
  // The guard has to exist before run_probe, because the child gets its environment at the moment
  // it is spawned.
  vtest::EnvGuard g("VELLITH_MAX_XML_DEPTH", "8");
  ProbeRun r = run_probe(dir, {in.string(), "--register", "docx"});
  // The part over the limit is dropped with a message, and the conversion still counts as a
  // success.
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err,
            "\tvellith: parse error: docProps/core.xml: XML nested deeper than 8 elements (VELLITH_MAX_XML_DEPTH); "
            "part skipped\n");
}

TEST_F(ProbeConvert, UndecodableTextFailsWithItsMessage) {
  // Byte 0x81 cannot start a UTF-8 character and has no assignment in windows-1252, so both
  // decodings fail. With 0xE9 alone the windows-1252 reading would succeed.
  auto in = dir.write("bad.txt", std::string("abc \x81\xE9 def"));
  ProbeRun r = run_probe(dir, {in.string()});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "parse error: input is neither UTF-8 nor windows-1252, and its encoding is not declared, so it cannot be "
            "decoded reliably\n");
}

TEST_F(ProbeConvert, UndeclaredMacintoshFilesGoToTheirReader) {
  // Word for Macintosh by its first bytes, whatever the name.
  std::string word(128, '\0');
  word[0] = '\xFE';
  word[1] = '\x32';
  const std::string body = "Mac memo text\r";
  // The text starts after the 128-byte header and is 14 bytes long, so this byte holds 142, the
  // offset where the text ends. The sum must stay below 256 to fit into one byte.
  word[17] = static_cast<char>(128 + body.size());
  auto in = dir.write("memo.bin", word + body);
  ProbeRun r = run_probe(dir, {in.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "{\"status\":\"success\",\"input_format\":\"mac_wp\",\"warnings\":[]}\n");
  // A ClarisWorks spreadsheet is refused by the reader, by name.
  std::string sheet(400, '\0');
  sheet[0] = 5;
  // replace overwrites four bytes with four, so the length stays 400 and the offset 268 below
  // still points where it should.
  sheet.replace(4, 4, "BOBO");
  sheet[268] = 2;
  auto s = dir.write("budget.cwk", sheet);
  ProbeRun refused = run_probe(dir, {s.string()});
  EXPECT_EQ(refused.rc, 1);
  EXPECT_EQ(refused.err,
            "parse error: mac_wp: a spreadsheet in ClarisWorks with no text zone \u2014 only its text is read\n");
  // A MacWrite file is told by its extension alone (here one cut short in its information entries).
  std::string macwrite(200, '\0');
  macwrite[1] = 6;
  auto m = dir.write("letter.mw", macwrite);
  ProbeRun mw = run_probe(dir, {m.string()});
  EXPECT_EQ(mw.rc, 1);
  EXPECT_EQ(mw.err, "parse error: mac_wp: a truncated MacWrite document\n");
}
