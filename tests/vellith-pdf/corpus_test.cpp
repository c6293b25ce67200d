// Real PDFs from Debian documentation packages, compared word for word with pdftotext -layout.
// The files are fetched by fetch_corpus.sh into the git-ignored cache; without them the tests skip.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/corpus.h"
#include "vellith-pdf/text_layer.h"

namespace pdf = vellith::pdf;

namespace {

// These names are references bound to the shared helper functions, so a call through them runs the
// helper itself.
constexpr auto& run = vellith::test::shell_output;
constexpr auto& corpus_dir = vellith::test::pdf_corpus_dir;
using vellith::test::read_file;

using vellith::test::words_of;

// Ends each line with a newline and each page with a form feed, as pdftotext does. The variants
// test compares this string exactly, so a change in separators must apply to both sides.
std::string our_text(pdf::PdfDocument& doc) {
  std::string out;
  for (size_t i = 0; i < doc.pages.size(); ++i) {
    for (const auto& l : pdf::read_page_text(doc, i).lines) out += l.text + "\n";
    out += "\f";
  }
  return out;
}

// Word counts with repeats, not distinct words. A side with no words scores 1 instead of dividing
// by zero; if only `theirs` is empty, recall is 1 and precision is 0.
struct Agreement {
  size_t ours = 0, theirs = 0, common = 0;
  double recall() const { return theirs ? static_cast<double>(common) / static_cast<double>(theirs) : 1; }
  double precision() const { return ours ? static_cast<double>(common) / static_cast<double>(ours) : 1; }
};

// The order of arguments matters: recall is measured against `b`, precision against `a`. With
// counts {the:2, cat:1} in `a` and {the:1, cat:2} in `b`, common is 1 + 1 = 2 of 3 on either side.
Agreement agree(const std::string& a, const std::string& b) {
  auto wa = words_of(a), wb = words_of(b);
  Agreement g;
  for (auto& [w, n] : wa) g.ours += n;
  for (auto& [w, n] : wb) {
    g.theirs += n;
    auto it = wa.find(w);
    // The smaller count is what both texts share, so a word repeated too often on one side gains
    // nothing.
    if (it != wa.end()) g.common += std::min(n, it->second);
  }
  return g;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would run on.
#define NEED_CORPUS()                                                                              \
  if (corpus_dir().empty()) GTEST_SKIP() << "corpus PDFs could not be fetched (apt-get download)"; \
  if (run("command -v pdftotext").empty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed"

}  // namespace

// The parameter is a file name in the corpus directory and the lowest score accepted for both
// recall and precision.
class CorpusAgreement : public ::testing::TestWithParam<std::pair<const char*, double>> {};

TEST_P(CorpusAgreement, MatchesPdftotextWordForWord) {
  NEED_CORPUS();
  auto [name, floor] = GetParam();
  std::string path = corpus_dir() + "/" + name;
  auto doc = pdf::open_pdf_document(read_file(path), std::nullopt);
  ASSERT_TRUE(doc) << path;
  std::string ours = our_text(*doc);
  // The `-` sends the text to standard output, and stderr is dropped so that warnings are not
  // counted as words.
  std::string theirs = run("pdftotext -layout '" + path + "' - 2>/dev/null");
  Agreement g = agree(ours, theirs);
  // Printed before the checks, so the scores also show up in passing runs.
  std::printf("[agreement] %s: %zu of %zu pdftotext words (recall %.3f, precision %.3f)\n", name, g.common, g.theirs,
              g.recall(), g.precision());
  EXPECT_GE(g.recall(), floor);
  EXPECT_GE(g.precision(), floor);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, CorpusAgreement,
                         ::testing::Values(std::make_pair("sample-sigconf.pdf", 0.98),
                                           std::make_pair("sample-acmsmall.pdf", 0.98),
                                           // Display math: both tools split formulas differently.
                                           std::make_pair("testmath.pdf", 0.8), std::make_pair("ctex.pdf", 0.98),
                                           std::make_pair("source2e.pdf", 0.98)),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in a parameter
                           // name, so sample-sigconf.pdf becomes sample_sigconf_pdf.
                           std::string n = info.param.first;
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

TEST(CorpusVariants, EncryptedAndDamagedFilesReadLikeTheOriginal) {
  NEED_CORPUS();
  const std::string dir = corpus_dir();
  auto plain = pdf::open_pdf_document(read_file(dir + "/sample-sigconf.pdf"), std::nullopt);
  ASSERT_TRUE(plain);
  std::string want = our_text(*plain);
  std::string enc = read_file(dir + "/sigconf-encrypted.pdf");
  EXPECT_FALSE(pdf::open_pdf_document(enc, std::nullopt));
  EXPECT_FALSE(pdf::open_pdf_document(enc, std::string("nope")));
  auto withpw = pdf::open_pdf_document(enc, std::string("user-secret"));
  ASSERT_TRUE(withpw);
  // The same document must give identical text, page breaks included, so this is an exact
  // comparison and not a score.
  EXPECT_EQ(our_text(*withpw), want);
  auto owner_only = pdf::open_pdf_document(read_file(dir + "/sigconf-owner-only.pdf"), std::nullopt);
  ASSERT_TRUE(owner_only);
  EXPECT_EQ(our_text(*owner_only), want);
  auto math = pdf::open_pdf_document(read_file(dir + "/testmath.pdf"), std::nullopt);
  auto broken = pdf::open_pdf_document(read_file(dir + "/testmath-brokenxref.pdf"), std::nullopt);
  ASSERT_TRUE(math && broken);
  // The intact file goes second, which makes recall the share of its words that survive the broken
  // cross-reference table.
  Agreement g = agree(our_text(*broken), our_text(*math));
  std::printf("[agreement] testmath-brokenxref.pdf against testmath.pdf: recall %.3f\n", g.recall());
  EXPECT_GE(g.recall(), 0.999);
}

TEST(CorpusFonts, LigaturesAndCjkDecode) {
  NEED_CORPUS();
  auto doc = pdf::open_pdf_document(read_file(corpus_dir() + "/sample-sigconf.pdf"), std::nullopt);
  ASSERT_TRUE(doc);
  std::string text = our_text(*doc);
  // Ligature glyphs come out as their letters, never as presentation forms.
  EXPECT_EQ(text.find("\xEF\xAC\x81"), std::string::npos);
  // Pairs with the check above: the word must be present with its f and i as separate letters.
  EXPECT_NE(text.find("figure"), std::string::npos);
  auto ctex = pdf::open_pdf_document(read_file(corpus_dir() + "/ctex.pdf"), std::nullopt);
  ASSERT_TRUE(ctex);
  auto first = pdf::read_page_text(*ctex, 0);
  std::string page;
  for (const auto& l : first.lines) page += l.text + "\n";
  EXPECT_NE(page.find("宏集"), std::string::npos);
}
