// Real presentations (officer's example deck and template) against the words LibreOffice
// Impress prints on each slide, through compare_with_peers.py.
#include <gtest/gtest.h>

#include <filesystem>

#include "../vellith-packages/corpus.h"

namespace {

// Runs a Python comparison script on real input and takes its exit status as the verdict: 0
// passes, 77 skips the test, and other values fail with the script's output shown. Each test hands
// the script the probe program and a work folder of its own.
std::string script() { return std::string(ZELTO_SOURCE_DIR) + "/tests/vellith-pptx/compare_with_peers.py"; }

}  // namespace

TEST(PptxCorpus, SlideWordsAgainstImpress) {
  std::vector<std::string> argv = {"python3", script(), ptest::probe_path()};
  const auto work = std::filesystem::path(ZELTO_BINARY_DIR) / "test-tmp" / "pptx-corpus";
  // Clears what an earlier run left behind, since a skipped test returns before the cleanup at its
  // end.
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  argv.push_back(work.string());
  for (const char* f : {"officer/doc_examples/example.pptx", "officer/template/template.pptx"}) {
    auto p = ptest::corpus_file(f);
    if (!p) GTEST_SKIP() << p.error();
    argv.push_back(p->string());
  }
  auto r = ptest::run(argv);
  if (r.status == 77) GTEST_SKIP() << r.out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::filesystem::remove_all(work);
}

TEST(PptxCorpus, PandocDeckOfTheCommonMarkSpec) {
  auto text = ptest::corpus_file("spec.txt");
  if (!text) GTEST_SKIP() << text.error();
  const auto work = std::filesystem::path(ZELTO_BINARY_DIR) / "test-tmp" / "pptx-pandoc-deck";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  // Here the script gets the specification's text instead of a finished deck, and the option in
  // front selects that mode.
  auto r = ptest::run({"python3", script(), "--pandoc-deck", ptest::probe_path(), work.string(), text->string()});
  if (r.status == 77) GTEST_SKIP() << r.out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::filesystem::remove_all(work);
}
