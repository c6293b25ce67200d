// The exporters on a real file against mature peers: the CommonMark spec (npm commonmark-spec)
// converted as text, exported through `vellith_probe convert --md --html`, then read back by
// html2text, pandoc and xmllint.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "../vellith-packages/corpus.h"
#include "base/json.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      if (!w.empty()) out.push_back(std::move(w));
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

// The words as letters and digits only: pandoc's plain output keeps the words of Markdown
// text but not its punctuation (brackets, backticks, stars, entities' ampersands).
// Entities count as their characters: the Markdown keeps the stored escapes, which pandoc
// decodes in text but shows as written inside what it reads as code.
std::vector<std::string> bare_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (auto w : words) {
    for (auto [from, to] :
         {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""}, std::pair{"&amp;", "&"}})
      for (std::size_t at = w.find(from); at != std::string::npos; at = w.find(from, at))
        w.replace(at, std::string_view(from).size(), to);
    std::string b;
    for (char c : w) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) b += c;
    }
    if (!b.empty()) out.push_back(std::move(b));
  }
  return out;
}

class ExportCorpus : public testing::Test {
 protected:
  void SetUp() override {
    auto file = ptest::corpus_file("spec.txt");
    if (!file) GTEST_SKIP() << "real file not available: " << file.error();
    spec_ = *file;
    const char* tmp = std::getenv("ZELTO_TEST_TMP");
    fs::path base = tmp ? fs::path(tmp) : fs::temp_directory_path();
    fs::create_directories(base);
    dir_ = base / ("export-corpus-" + std::to_string(getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto r = ptest::run({ptest::probe_path(), "convert", spec_.string(), "--format", "text", "--json",
                         (dir_ / "a.json").string(), "--md", (dir_ / "a.md").string(), "--html",
                         (dir_ / "a.html").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto doc = base::json::parse(slurp(dir_ / "a.json"));
    ASSERT_TRUE(doc);
    for (const auto& t : doc->find("texts")->as_array()) {
      auto w = words_of(t.find("text")->as_string());
      words_.insert(words_.end(), w.begin(), w.end());
    }
    ASSERT_GT(words_.size(), 10000u);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path spec_, dir_;
  std::vector<std::string> words_;
};

TEST_F(ExportCorpus, Html2textGivesExactlyTheWordsOfTheTexts) {
  if (!ptest::have_program("html2text")) GTEST_SKIP() << "html2text is not installed (scripts/setup)";
  auto r = ptest::run({"html2text", "-utf8", "-width", "100000", (dir_ / "a.html").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto got = words_of(r.out);
  EXPECT_EQ(got.size(), words_.size());
  std::size_t first_diff = 0;
  while (first_diff < got.size() && first_diff < words_.size() && got[first_diff] == words_[first_diff]) ++first_diff;
  EXPECT_EQ(first_diff, words_.size()) << "first difference at word " << first_diff << ": "
                                       << (first_diff < words_.size() ? words_[first_diff] : "") << " / "
                                       << (first_diff < got.size() ? got[first_diff] : "");
}

// spec.txt is itself Markdown: read as Markdown, its fence info words ("example", "markdown"),
// link destinations, YAML header and raw HTML are syntax, not text. So pandoc's reading of the
// source file is the most any faithful export can give; the export must read the same.
class PandocReadBack : public ExportCorpus {
 protected:
  void SetUp() override {
    ExportCorpus::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!ptest::have_program("pandoc")) GTEST_SKIP() << "pandoc is not installed (scripts/setup)";
    auto exported = ptest::run({"pandoc", "-f", "gfm", "-t", "plain", "--wrap=none", (dir_ / "a.md").string()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    auto source = ptest::run({"pandoc", "-f", "gfm", "-t", "plain", "--wrap=none", spec_.string()});
    ASSERT_EQ(source.status, 0) << source.err;
    texts_ = bare_words(words_);
    from_export_ = bare_words(words_of(exported.out));
    from_source_ = bare_words(words_of(source.out));
  }
  std::vector<std::string> texts_, from_export_, from_source_;
};

TEST_F(PandocReadBack, ReadsAtLeast99PercentOfWhatItReadsInTheSourceInOrder) {
  const std::size_t found = ptest::common_words_in_order(from_source_, from_export_);
  EXPECT_GE(found * 100, from_source_.size() * 99) << found << " of " << from_source_.size();
  std::printf("pandoc: %zu of the %zu words it reads in spec.txt come back from the export in order (%.2f%%)\n", found,
              from_source_.size(), 100.0 * found / from_source_.size());
}

TEST_F(PandocReadBack, ReadsAsManyOfTheTextsWordsFromTheExportAsFromTheSource) {
  const std::size_t exported = ptest::common_words_in_order(texts_, from_export_);
  const std::size_t source = ptest::common_words_in_order(texts_, from_source_);
  // The source's own reading is the ceiling (about 96.7 % of the texts' words here, the rest being Markdown
  // syntax); the export may fall short of it by at most 0.2 % of the words.
  EXPECT_GE(exported * 1000 + texts_.size() * 2, source * 1000) << exported << " against " << source;
  EXPECT_GE(exported * 100, texts_.size() * 96) << exported << " of " << texts_.size();
  std::printf("pandoc: of the texts' %zu words, %zu in order from the export (%.2f%%), %zu from spec.txt (%.2f%%)\n",
              texts_.size(), exported, 100.0 * exported / texts_.size(), source, 100.0 * source / texts_.size());
}

TEST_F(ExportCorpus, XmllintFindsNothingToSay) {
  if (!ptest::have_program("xmllint")) GTEST_SKIP() << "xmllint is not installed (scripts/setup)";
  auto r = ptest::run({"xmllint", "--html", "--noout", (dir_ / "a.html").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

}  // namespace
