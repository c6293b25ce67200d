// Pages of plain text are composed band by band instead of on a whole pixmap: on real papers
// and on fixtures that leave that path part-way down the page (a rule, an image, a clip that is
// no rectangle, a soft mask), every page must come out byte for byte as on the whole pixmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/vellith-pdf-render/corpus_files.h"
#include "tests/vellith-pdf-render/pdf_writer.h"
#include "vellith-pdf/render/render.h"

using namespace vellith::pdf::render;
using render_test::corpus_file;
using render_test::PdfWriter;
using render_test::read_file;

namespace {

// Pages drawn both ways; returns the number of pages compared and of those that differ.
std::pair<int, int> compare_pages(const std::string& bytes, int max_pages, double dpi) {
  auto doc = open_render_document(bytes);
  if (!doc) return {0, 0};
  auto banded = new_page_renderer(*doc, 1.0), whole = new_page_renderer(*doc, 1.0);
  whole.compose_in_bands = false;
  int n = std::min<int>(max_pages, static_cast<int>((*doc)->pages.size())), differ = 0;
  for (int p = 0; p < n; ++p) {
    auto g = page_geometry(**doc, p);
    if (!g) continue;
    auto w = static_cast<uint32_t>(std::max(1.0, std::round(g->width * dpi / 72))),
         h = static_cast<uint32_t>(std::max(1.0, std::round(g->height * dpi / 72)));
    auto a = rasterize_page(banded, p, w, h, 1.0), b = rasterize_page(whole, p, w, h, 1.0);
    if (!a || !b || a->width != b->width || a->height != b->height || a->rgb != b->rgb) {
      ++differ;
      ADD_FAILURE() << "page " << p + 1 << " differs";
    }
  }
  return {n, differ};
}

const char* kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

}  // namespace

TEST(BandedPages, RealPapersComeOutAsOnAWholePixmap) {
  int compared = 0;
  for (const char* name : {"sample-sigconf.pdf", "sample-acmsmall.pdf", "testmath.pdf", "ctex.pdf"}) {
    SCOPED_TRACE(name);
    std::string path = corpus_file(name);
    if (path.empty()) continue;
    auto [n, differ] = compare_pages(read_file(path), 12, 144);
    EXPECT_EQ(differ, 0);
    compared += n;
  }
  if (compared == 0) GTEST_SKIP() << "corpus PDFs could not be fetched from the Debian packages";
}

TEST(BandedPages, PagesThatLeaveThePlainTextPathMidwayAgree) {
  std::string text =
      "BT /F1 11 Tf 10 180 Td (The first lines of plain text, before anything else.) Tj 0 -14 Td (A second line.) Tj "
      "ET ";
  std::string after = "BT /F1 11 Tf 10 60 Td (And text drawn after it, over it and beside it.) Tj ET";
  struct Case {
    const char* name;
    std::string content, resources;
  } cases[] = {
      {"a rule", text + "0 0 1 rg 10 120 180 1.5 re f 1 0 0 RG 2 w 10 100 m 190 110 l S " + after, ""},
      {"an image",
       text + "q 60 0 0 40 30 80 cm BI /W 2 /H 2 /CS /RGB /BPC 8 /F /AHx ID ff000000ff000000ffffff00> EI Q " + after,
       ""},
      {"a clip that is no rectangle",
       text + "q 10 10 m 190 30 l 100 190 l h W n BT /F1 30 Tf 20 90 Td (Clipped) Tj ET Q " + after, ""},
      {"a rectangle clip", text + "q 15 70 120 40 re W n BT /F1 30 Tf 20 80 Td (Cut by a box) Tj ET Q " + after, ""},
      {"translucent text under a soft mask", text + "/GS1 gs BT /F1 24 Tf 20 90 Td (Masked) Tj ET " + after,
       "/ExtGState << /GS1 << /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 90 0 R >> >> >>"},
      {"text only", text + after, ""},
      // Partly transparent colours over other glyphs, and glyphs cut by every edge of the page
      // (the last pixels of the image among them).
      {"translucent coloured text at the edges",
       text +
           "/GS2 gs 0.9 0.2 0.1 rg BT /F1 40 Tf -12 185 Td (Top left) Tj 120 -195 Td (Edge) Tj ET "
           "0 0.5 1 rg BT /F1 30 Tf 14 176 Td (Over it) Tj 150 -182 Td (WW) Tj ET " +
           after,
       "/ExtGState << /GS2 << /Type /ExtGState /ca 0.55 >> >>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfWriter w;
    int font = w.add(kFont);
    std::string res = "<< /Font << /F1 " + std::to_string(font) + " 0 R >> " + c.resources + " >>";
    if (c.resources.find("90 0 R") != std::string::npos) {
      // The soft mask's group: a grey gradient of boxes.
      int group = w.add_stream(
          "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceGray >>",
          "0.2 g 0 0 100 200 re f 0.8 g 100 0 100 200 re f");
      std::string r = res;
      size_t at = r.find("90 0 R");
      r.replace(at, 6, std::to_string(group) + " 0 R");
      res = r;
    }
    w.add_page(c.content, res, "/MediaBox [0 0 200 200]");
    std::string pdf = w.build();
    auto [n, differ] = compare_pages(pdf, 1, 150);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(differ, 0);
    // The page shows the step itself, not only the text around it.
    auto doc = open_render_document(pdf);
    ASSERT_TRUE(doc.has_value());
    auto r = new_page_renderer(*doc, 1.0);
    auto img = rasterize_page(r, 0, 300, 300, 1.0);
    ASSERT_TRUE(img.has_value());
    size_t coloured = 0, dark = 0;
    for (size_t i = 0; i < img->rgb.size(); i += 3) {
      int r8 = img->rgb[i], g8 = img->rgb[i + 1], b8 = img->rgb[i + 2];
      coloured += std::max({r8, g8, b8}) - std::min({r8, g8, b8}) > 100;
      dark += r8 + g8 + b8 < 200;
    }
    EXPECT_GT(dark, 200u);
    if (std::string(c.name) == "a rule" || std::string(c.name) == "an image") {
      EXPECT_GT(coloured, 100u);
    }
  }
}
