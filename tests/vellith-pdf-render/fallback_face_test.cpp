// Faces for fonts that are not embedded: the candidate file names by style, and the search of
// the font folders (file stems in any case, four folder levels deep, unparsable files passed
// over, bold and italic falling back to the family's regular face), seen through the choice
// each fresh search reports under VELLITH_DEBUG.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "captured_stderr.h"
#include "pdf_writer.h"
#include "vellith-pdf/render/font.h"
#include "vellith-pdf/render/render.h"

namespace {

namespace fs = std::filesystem;
using namespace vellith::pdf::render;

constexpr uint32_t kBold = 1, kItalic = 1 << 8;
constexpr uint32_t family(uint32_t f) { return f << 16; }

}  // namespace

TEST(FallbackFaces, CandidatesByFamilyAndStyle) {
  struct Case {
    uint32_t style;
    std::vector<std::string> first;  // the list begins with these
    size_t size;
  };
  const Case cases[] = {
      {family(1) | kBold | kItalic,
       {"liberationserif-bolditalic", "timesbi", "times new roman bold italic", "nimbusroman-bolditalic",
        "dejavuserif-bolditalic", "freeserifbolditalic", "notoserif-bolditalic", "times", "dejavuserif",
        "liberationserif-regular"},
       10},
      {family(0),
       {"liberationsans-regular", "arial", "arial", "nimbussans-regular", "dejavusans", "freesans", "notosans-regular",
        "helvetica", "dejavusans", "liberationsans-regular"},
       10},
      {family(0) | kItalic,
       {"liberationsans-italic", "ariali", "arial italic", "nimbussans-italic", "dejavusans-oblique",
        "freesansoblique"},
       10},
      {family(2) | kBold,
       {"liberationmono-bold", "courbd", "courier new bold", "nimbusmonops-bold", "dejavusansmono-bold", "freemonobold",
        "courier"},
       9},
      // Symbol, dingbat and CJK faces have no styles.
      {family(3) | kBold, {"standardsymbolsps", "symbol", "symbol", "dejavusans"}, 4},
      {family(4) | kItalic, {"d050000l", "dingbats", "zapfdingbats", "dejavusans"}, 4},
      {family(5) | kBold, {"notosanscjk-regular", "notosanscjkjp-regular"}, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    auto got = fallback_font_candidates(c.style);
    ASSERT_EQ(got.size(), c.size);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + std::ptrdiff_t(c.first.size())), c.first);
  }
}

TEST(FallbackFaces, TheSearchTakesTheFirstCandidateFoundAndReadable) {
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(dejavu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const fs::path root = fs::path(std::getenv("ZELTO_TEST_TMP") ? std::getenv("ZELTO_TEST_TMP") : "/tmp") /
                        ("vellith-fallback-" + std::to_string(getpid()));
  fs::remove_all(root);
  // The first regular sans candidate, but five folder levels down: not indexed.
  fs::create_directories(root / "deep/1/2/3/4");
  fs::copy_file(dejavu, root / "deep/1/2/3/4/LiberationSans-Regular.ttf");
  // A bold sans candidate four levels down, named in another case.
  fs::copy_file(dejavu, root / "deep/1/2/3/DEJAVUSANS-BOLD.TTF");
  // An earlier regular candidate that does not parse, then a later one that does.
  std::ofstream(root / "NimbusSans-Regular.otf") << "not a font";
  fs::create_directories(root / "a");
  fs::copy_file(dejavu, root / "a/FreeSans.ttf");
  // A file of another kind with a candidate's stem is not a font file.
  std::ofstream(root / "arial.pfb") << "not read";

  setenv("VELLITH_FONT_DIRS", root.c_str(), 1);
  setenv("VELLITH_SYSTEM_FONTS", "0", 1);
  setenv("VELLITH_MODELS_DIR", (root / "no-models").c_str(), 1);
  setenv("VELLITH_DEBUG", "1", 1);
  render_test::PdfWriter w;
  std::string fonts;
  const char* names[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Courier"};
  for (int i = 0; i < 4; ++i)
    fonts += "/F" + std::to_string(i) + " " +
             std::to_string(w.add(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + names[i] + " >>")) +
             " 0 R ";
  w.add_page(
      "BT /F0 20 Tf 5 70 Td (A) Tj ET BT /F1 20 Tf 5 50 Td (A) Tj ET BT /F2 20 Tf 5 30 Td (A) Tj ET "
      "BT /F3 20 Tf 5 10 Td (A) Tj ET",
      "<< /Font << " + fonts + ">> >>", "/MediaBox [0 0 100 100]");
  auto doc = open_render_document(w.build());
  ASSERT_TRUE(doc.has_value());
  auto r = new_page_renderer(*doc, 0.0);
  std::optional<PageImage> img;
  const std::string err = render_test::captured_stderr([&] { img = rasterize_page(r, 0, 100, 100, 0.0); });
  ASSERT_TRUE(img.has_value());
  const std::string arrow = " \u2192 ";
  EXPECT_NE(err.find("vellith-pdf fallback font: Sans bold=false italic=false" + arrow +
                     (root / "a/FreeSans.ttf").string() + "\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("vellith-pdf fallback font: Sans bold=true italic=false" + arrow +
                     (root / "deep/1/2/3/DEJAVUSANS-BOLD.TTF").string() + "\n"),
            std::string::npos)
      << err;
  // Oblique sans has no candidate here: it takes the regular face and reports nothing of its own.
  EXPECT_EQ(err.find("bold=false italic=true"), std::string::npos) << err;
  // No monospaced candidate at all: the boxes and their notice.
  EXPECT_NE(err.find("vellith-pdf fallback font: Mono bold=false italic=false" + arrow + "none\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find(kMissingFaceNotice), std::string::npos) << err;
  fs::remove_all(root);
}
