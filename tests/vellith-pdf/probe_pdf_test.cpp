// The PDF verbs of the real vellith_probe process on whole, cut-short and unreadable files: a
// file that ends early is read as far as it goes with a warning and a non-zero exit, one that
// cannot be read at all fails with a message that says why, and a whole file exits 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ProbeRun {
  int rc = -1;
  std::string out, err;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ProbePdf : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vellith-probe-pdf-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  ProbeRun run(std::vector<std::string> args) {
    args.insert(args.begin(), {VELLITH_PROBE_PATH, "pdf"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ProbeRun r;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = read_all(out);
    r.err = read_all(err);
    return r;
  }

  fs::path dir_;
};

// Two pages of text in a classic file (objects in the open, a cross-reference table at the end).
std::string two_pages() {
  pdftest::PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string res = "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>";
  b.add_page("BT /F1 12 Tf 72 700 Td (First page words) Tj ET", res);
  b.add_page("BT /F1 12 Tf 72 700 Td (Second page words) Tj ET", res);
  return b.build();
}

// The verbs that read a document, on the file at `path`.
std::vector<std::vector<std::string>> verbs(const fs::path& path) {
  std::string p = path.string();
  return {{"text", p}, {"info", p}, {"words", p, "1"}, {"fonts", p, "1"}, {"render", p, "1", "--out", "none"}};
}

TEST_F(ProbePdf, WholeFileExitsZeroWithoutWarning) {
  fs::path whole = write("whole.pdf", two_pages());
  for (const auto& v : verbs(whole)) {
    SCOPED_TRACE(v[0]);
    ProbeRun r = run(v);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err.find("ends early"), std::string::npos) << r.err;
  }
  EXPECT_NE(run({"text", whole.string()}).out.find("Second page words"), std::string::npos);
}

// Cut where the cross-reference table begins: the objects are all there, the table, the trailer
// and the end-of-file marker are not. The object model rebuilds the table from the objects.
TEST_F(ProbePdf, FileCutShortWarnsShowsWhatWasReadAndExitsThree) {
  std::string pdf = two_pages();
  fs::path cut = write("cut.pdf", pdf.substr(0, pdf.rfind("xref")));
  for (const auto& v : verbs(cut)) {
    SCOPED_TRACE(v[0]);
    ProbeRun r = run(v);
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_NE(r.err.find("warning: the file ends early (no end-of-file marker)"), std::string::npos) << r.err;
  }
  ProbeRun text = run({"text", cut.string()});
  EXPECT_NE(text.out.find("First page words"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Second page words"), std::string::npos) << text.out;
}

// Cut inside the first object: nothing of the document can be read.
TEST_F(ProbePdf, FileCutBeforeAnyObjectFailsWithItsReason) {
  std::string pdf = two_pages();
  fs::path cut = write("stub.pdf", pdf.substr(0, pdf.find("1 0 obj") + 12));
  for (const auto& v : verbs(cut)) {
    SCOPED_TRACE(v[0]);
    ProbeRun r = run(v);
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("ends early"), std::string::npos) << r.err;
  }
}

TEST_F(ProbePdf, NotAPdfFailsWithAMessage) {
  fs::path junk = write("junk.pdf", "this is not a PDF at all\n%%EOF\n");
  for (const auto& v : verbs(junk)) {
    SCOPED_TRACE(v[0]);
    ProbeRun r = run(v);
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace
