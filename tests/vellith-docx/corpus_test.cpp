// Real Word files (mammoth's test documents, officer's examples, python-docx's template) against
// pandoc's and docx2txt's readings of the same files, through compare_with_peers.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "../vellith-packages/corpus.h"

namespace {

const char* const kFiles[] = {
    "test/test-data/comments.docx",
    "test/test-data/embedded-style-map.docx",
    "test/test-data/empty.docx",
    "test/test-data/endnotes.docx",
    "test/test-data/external-picture.docx",
    "test/test-data/footnote-hyperlink.docx",
    "test/test-data/footnotes.docx",
    "test/test-data/simple-list.docx",
    "test/test-data/single-paragraph.docx",
    "test/test-data/strikethrough.docx",
    "test/test-data/tables.docx",
    "test/test-data/text-box.docx",
    "test/test-data/tiny-picture-target-base-relative.docx",
    "test/test-data/tiny-picture.docx",
    "test/test-data/underline.docx",
    "test/test-data/utf8-bom.docx",
    "officer/doc_examples/example.docx",
    "officer/doc_examples/landscape.docx",
    "docx/templates/default.docx",
};

std::string script() { return std::string(ZELTO_SOURCE_DIR) + "/tests/vellith-docx/compare_with_peers.py"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> fetch_all(std::string* why) {
  std::vector<std::string> paths;
  for (const char* f : kFiles) {
    auto p = ptest::corpus_file(f);
    if (!p) {
      *why = p.error();
      return {};
    }
    paths.push_back(p->string());
  }
  return paths;
}

#define NEED_PEERS()                                                               \
  do {                                                                             \
    for (const char* prog : {"python3", "pandoc", "docx2txt"})                     \
      if (!ptest::have_program(prog)) GTEST_SKIP() << prog << " is not installed"; \
  } while (0)

TEST(DocxCorpus, StructureEqualsPandocs) {
  NEED_PEERS();
  std::string why;
  auto paths = fetch_all(&why);
  if (paths.empty()) GTEST_SKIP() << why;
  std::vector<std::string> argv = {"python3", script(), ptest::probe_path(), "structure"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  auto r = ptest::run(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = lines(r.out);
  ASSERT_EQ(got.size(), paths.size()) << r.out;
  for (const auto& l : got) EXPECT_EQ(l.find("DIFF"), std::string::npos) << l;
}

TEST(DocxCorpus, WordsAgreeWithDocx2txt) {
  NEED_PEERS();
  std::string why;
  auto paths = fetch_all(&why);
  if (paths.empty()) GTEST_SKIP() << why;
  std::vector<std::string> argv = {"python3", script(), ptest::probe_path(), "words"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  auto r = ptest::run(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& l : lines(r.out)) {
    // "name words SAME/TOTAL PERCENT"
    std::istringstream in(l);
    std::string name, w, frac;
    in >> name >> w >> frac;
    size_t slash = frac.find('/');
    ASSERT_NE(slash, std::string::npos) << l;
    double same = std::stod(frac.substr(0, slash)), total = std::stod(frac.substr(slash + 1));
    // docx2txt reads both branches of a text box's markup alternatives, so it has each word twice.
    if (name == "text-box.docx") {
      EXPECT_EQ(same * 2, total) << l;
      continue;
    }
    if (total > 0) {
      EXPECT_GE(same / total, 0.99) << l;
    }
  }
}

TEST(DocxCorpus, TextBoxesCommentsAndStrictPackages) {
  struct Case {
    const char* file;
    const char* want;  // a piece of the document JSON
  } cases[] = {
      {"test/test-data/text-box.docx", "\"name\": \"textbox\""},
      {"test/test-data/comments.docx", "\"name\": \"comment-0\""},
      {"test/test-data/comments.docx", "\"content_layer\": \"notes\""},
      {"test/test-data/strict-format.docx", "\"text\": \"Test\""},
  };
  for (const auto& c : cases) {
    auto p = ptest::corpus_file(c.file);
    if (!p) GTEST_SKIP() << p.error();
    std::string out = std::string(ZELTO_BINARY_DIR) + "/test-tmp/docx-corpus.json";
    std::filesystem::create_directories(std::string(ZELTO_BINARY_DIR) + "/test-tmp");
    auto r = ptest::run({ptest::probe_path(), "convert", p->string(), "--json", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(out);
    std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(json.find(c.want), std::string::npos) << c.file << " lacks " << c.want;
  }
}

TEST(DocxCorpus, TestmathFormulasAgreeWithPandoc) {
  NEED_PEERS();
  auto dir = ptest::run({"sh", std::string(ZELTO_SOURCE_DIR) + "/tests/vellith-latex/fetch_sources.sh"});
  if (dir.status != 0) GTEST_SKIP() << "the texlive sources cannot be fetched: " << dir.err;
  std::string folder = dir.out.substr(0, dir.out.find('\n'));
  std::string tmp = std::string(ZELTO_BINARY_DIR) + "/test-tmp/docx-testmath";
  std::filesystem::create_directories(tmp);
  std::string docx = tmp + "/testmath.docx";
  // pandoc reports the environments it cannot read and still writes the rest.
  ptest::run({"sh", "-c", "cd \"$0\" && pandoc -f latex testmath.tex -o \"$1\"", folder, docx});
  if (!std::filesystem::exists(docx)) GTEST_SKIP() << "pandoc could not write testmath.docx";
  auto r = ptest::run({"python3", script(), ptest::probe_path(), "math", docx});
  ASSERT_EQ(r.status, 0) << r.err;
  // "testmath.docx formulas pandoc P ours O equal E R%"
  std::istringstream in(lines(r.out).at(0));
  std::string name, w1, w2, w3, w4;
  double p = 0, o = 0, e = 0;
  in >> name >> w1 >> w2 >> p >> w3 >> o >> w4 >> e;
  ASSERT_GT(p, 0) << r.out;
  EXPECT_GE(o, p) << "every formula pandoc reads converts";
  // The converter writes its own LaTeX style where pandoc writes another (\left and \right
  // around every delimiter, \hat for a hat, primes as quotes, function names with their
  // brackets): a little under half of the formulas are equal character for character. The
  // floor keeps that share from falling.
  EXPECT_GE(e / p, 0.45) << r.out;
}

}  // namespace
