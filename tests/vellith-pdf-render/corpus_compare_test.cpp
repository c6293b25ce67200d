// Real PDFs from Debian packages drawn at 144 dpi against pdftocairo at the same resolution:
// the 4x4-block mean difference of every compared page is printed and must stay within 3 of 255.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "image_compare.h"
#include "tests/support/corpus.h"
#include "vellith-pdf/render/render.h"

namespace fs = std::filesystem;
using namespace vellith::pdf::render;

namespace {

// Two tests drive the renderer from raw file bytes through open_render_document, new_page_renderer
// and rasterize_page. One has pdftocairo write a reference PNG for each listed page and measures
// the renderer's page against it with block_mean_error; the other opens one encrypted file with no
// password, a wrong one and the right one. A missing corpus folder, pdftocairo or encrypted file
// ends in a skip instead of a failure.
constexpr auto& corpus_dir = vellith::test::pdf_corpus_dir;

constexpr auto& run = vellith::test::run_program;

std::string tmp_dir() {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  // One folder per process, so parallel runs never read each other's reference pages.
  fs::path d = fs::path(t ? t : "/tmp") / ("vellith-pdf-render-compare-" + std::to_string(getpid()));
  fs::create_directories(d);
  return d.string();
}

struct CorpusCase {
  const char* file;
  std::vector<int> pages;  // 1-based
};

}  // namespace

TEST(RenderCorpus, AgreesWithPdftocairoAt144Dpi) {
  std::string dir = corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "corpus PDFs could not be fetched from the Debian packages";
  if (!run({"pdftocairo", "-v"})) GTEST_SKIP() << "pdftocairo (poppler-utils) is not installed";
  // Faces of non-embedded fonts come from the URW and DejaVu folders only.
  setenv("VELLITH_FONT_DIRS", "/usr/share/fonts/opentype/urw-base35:/usr/share/fonts/truetype/dejavu", 1);
  setenv("VELLITH_SYSTEM_FONTS", "0", 1);
  std::vector<CorpusCase> cases = {
      {"sample-sigconf.pdf", {1, 2, 3, 4, 5, 6}},
      {"sample-acmsmall.pdf", {1, 2, 3, 5, 8}},
      {"testmath.pdf", {1, 2, 5, 10, 20}},
      {"source2e.pdf", {1, 2, 10, 100, 500}},
      {"ctex.pdf", {1, 2, 10, 50}},
  };
  std::string tmp = tmp_dir();
  int compared = 0;
  for (const auto& c : cases) {
    std::string path = dir + "/" + c.file;
    std::ifstream in(path, std::ios::binary);
    // A corpus file that is absent is passed over; the count of compared pages below notices when
    // none was there.
    if (!in) continue;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = open_render_document(bytes);
    ASSERT_TRUE(doc.has_value()) << c.file;
    auto renderer = new_page_renderer(*doc, 0.0);
    for (int page : c.pages) {
      // The lists count from 1 as pdftocairo does, the renderer from 0, so page 500 is index 499
      // here. A page without geometry is passed over.
      auto geo = page_geometry(**doc, page - 1);
      if (!geo) continue;
      std::string ref_base = tmp + "/ref";
      // With -singlefile the output is ref.png with no page number added, so each page overwrites
      // the last and must be read before the next run.
      ASSERT_TRUE(run({"pdftocairo", "-r", "144", "-png", "-f", std::to_string(page), "-l", std::to_string(page),
                       "-singlefile", path, ref_base}));
      auto ref = render_test::read_png(ref_base + ".png");
      ASSERT_TRUE(ref.has_value());
      // The size comes from the reference, so both images share one pixel grid and their 4x4
      // blocks cover the same spots.
      auto ours = rasterize_page(renderer, page - 1, ref->width, ref->height, 0.0);
      ASSERT_TRUE(ours.has_value()) << c.file << " page " << page;
      // One pixel off by 240 shifts its block's mean by 240 / 16 = 15, which is then averaged over
      // all blocks and channels of the page.
      double err = render_test::block_mean_error(*ours, *ref);
      std::printf("%s page %d: block-mean error %.3f\n", c.file, page, err);
      EXPECT_LE(err, 3.0) << c.file << " page " << page;
      ++compared;
    }
  }
  fs::remove_all(tmp);
  // Without this, a corpus with no usable page would count as a pass.
  if (compared == 0) GTEST_SKIP() << "no corpus page could be compared";
}

TEST(RenderCorpus, EncryptedDocumentsNeedTheirPassword) {
  std::string dir = corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "corpus PDFs could not be fetched from the Debian packages";
  std::ifstream in(dir + "/sigconf-encrypted.pdf", std::ios::binary);
  if (!in) GTEST_SKIP() << "the encrypted variant is not in the corpus";
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto none = open_render_document(bytes);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), kPasswordRequired);
  auto wrong = open_render_document(bytes, std::string("nope"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), kWrongPassword);
  auto right = open_render_document(bytes, std::string("user-secret"));
  ASSERT_TRUE(right.has_value());
  auto r = new_page_renderer(*right, 0);
  auto img = rasterize_page(r, 0, 306, 396, 0);
  ASSERT_TRUE(img.has_value());
  size_t dark = 0;
  // Steps a pixel at a time and looks at red only. Of 306 x 396 = 121176 pixels more than 1000
  // must be dark; a blank white page gives 0.
  for (size_t i = 0; i < img->rgb.size(); i += 3) dark += img->rgb[i] < 100;
  EXPECT_GT(dark, 1000u);  // the decrypted page has text and its picture
}
