// Text in a font that is not embedded, on a host without any fallback face: each glyph is drawn
// as a thin blue box of its advance, and the page render writes one notice saying why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "captured_stderr.h"
#include "pdf_writer.h"
#include "vellith-pdf/render/render.h"

namespace {

namespace fs = std::filesystem;
using namespace vellith::pdf::render;

}  // namespace

TEST(MissingFace, BoxesAndOneNoticePerPage) {
  // No face anywhere: an empty font folder, no system folders, no models folder.
  fs::path empty = fs::path(std::getenv("ZELTO_TEST_TMP") ? std::getenv("ZELTO_TEST_TMP") : "/tmp") /
                   ("vellith-no-fonts-" + std::to_string(getpid()));
  fs::create_directories(empty);
  setenv("VELLITH_FONT_DIRS", empty.c_str(), 1);
  setenv("VELLITH_SYSTEM_FONTS", "0", 1);
  setenv("VELLITH_MODELS_DIR", empty.c_str(), 1);
  render_test::PdfWriter w;
  int font =
      w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 /Widths [500 500] >>");
  w.add_page("BT /F1 40 Tf 10 30 Td (AB) Tj ET BT /F1 40 Tf 10 75 Td (A) Tj ET",
             "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>", "/MediaBox [0 0 100 100]");
  auto doc = open_render_document(w.build());
  ASSERT_TRUE(doc.has_value());
  auto r = new_page_renderer(*doc, 0.0);
  std::optional<PageImage> img;
  std::string err = render_test::captured_stderr([&] { img = rasterize_page(r, 0, 100, 100, 0.0); });
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(err, kMissingFaceNotice);  // once, for three glyphs
  // The box of the first A: from 0.2 em below the baseline (y 30 - 8) to 0.8 em above (30 + 32),
  // 0.5 em wide (x 10 to 30): its left edge is blue, its inside stays white.
  auto px = [&](int x, int y_up) { return &img->rgb[(static_cast<size_t>(100 - 1 - y_up) * 100 + x) * 3]; };
  bool blue_edge = false;
  for (int y = 25; y < 60; ++y) {
    const uint8_t* p = px(10, y);
    if (p[2] > p[0] + 40 && p[2] > 150) blue_edge = true;
  }
  EXPECT_TRUE(blue_edge);
  const uint8_t* inside = px(20, 40);
  EXPECT_EQ(inside[0], 255);
  EXPECT_EQ(inside[2], 255);
  // The next page render writes the notice again.
  std::string again = render_test::captured_stderr([&] { (void)rasterize_page(r, 0, 100, 100, 0.0); });
  EXPECT_EQ(again, kMissingFaceNotice);
  fs::remove_all(empty);
}
