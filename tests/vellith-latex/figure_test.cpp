// The figure loader the programs install for LaTeX sources: PDF figures drawn by the page
// renderer, other pictures encoded again as PNG, everything confined to the source's folder.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>

#include "latex_test_util.h"
#include "vellith-pdf/pipeline/embedded_figure.h"
#include "vellith/converter.h"

namespace {

using vellith::pdf::pipeline::render_embedded_pdf;

// A one-page PDF of the given size in points with a filled rectangle, xref offsets computed.
std::string tiny_pdf(int w, int h) {
  // Paints a 4 by 4 point blue square with its corner at (1, 1), which fits on a page of 5 by 5
  // points or more.
  std::string content = "0 0 1 rg 1 1 4 4 re f";
  // The object at index k gets number k + 1, so references such as "4 0 R" depend on this order.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
          "] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so the offset points at its "N 0 obj" line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  // The count includes the free entry 0, so four objects give "0 5".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    char line[32];
    // An xref entry must be exactly 20 bytes, which is why a space stands before the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string tiny_png(std::uint32_t w, std::uint32_t h) {
  // Three bytes per pixel, all the same grey. Widening w first keeps the product from wrapping at
  // 32 bits.
  std::vector<unsigned char> rgb(std::size_t(w) * h * 3, 200);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = w;
  png.height = h;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer this call only reports the size needed. The second call writes the picture and
  // sets size to the bytes used, to which the string is then cut.
  png_image_write_to_memory(&png, nullptr, &size, 0, rgb.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&png, out.data(), &size, 0, rgb.data(), 0, nullptr);
  out.resize(size);
  return out;
}

TEST(LatexFigureStage, PdfAndPictureFiles) {
  ltest::TempDir dir;
  // The upper-case suffix checks that a PDF is recognised whatever the case of its extension.
  dir.write("src/fig.PDF", tiny_pdf(10, 20));
  dir.write("src/pic.png", tiny_png(5, 3));
  dir.write("outside.png", tiny_png(5, 3));
  dir.write("src/bad.pdf", "not a pdf");
  const auto folder = dir.path() / "src";

  auto pdf = render_embedded_pdf(folder, "fig.PDF");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->mimetype, "image/png");
  // At 144 dpi a point becomes two pixels, so the 10 by 20 point page gives 20 by 40.
  EXPECT_EQ(pdf->width, 20u);
  EXPECT_EQ(pdf->height, 40u);
  EXPECT_EQ(pdf->dpi, 144u);
  EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(pdf->data.data()), 8) == "\x89PNG\r\n\x1A\n");

  auto png = render_embedded_pdf(folder, "pic.png");
  ASSERT_TRUE(png);
  // A picture file keeps its own pixel size and is reported at 72 dpi.
  EXPECT_EQ(png->width, 5u);
  EXPECT_EQ(png->dpi, 72u);

  // This file exists and has the same content as pic.png, which loads, so the empty result comes
  // from the path leaving the folder.
  EXPECT_FALSE(render_embedded_pdf(folder, "../outside.png"));
  EXPECT_FALSE(render_embedded_pdf(folder, "missing.png"));
  EXPECT_FALSE(render_embedded_pdf(folder, "bad.pdf"));
}

TEST(LatexFigureStage, PixelLimits) {
  ltest::TempDir dir;
  dir.write("big.pdf", tiny_pdf(100, 100));
  std::string huge = tiny_png(1, 1);
  // The same PNG with its header declaring 100,000 x 100,000 pixels.
  for (int k = 0; k < 2; ++k) {
    std::uint32_t v = 100000;
    // The width starts at byte 16, after the 8-byte signature and the chunk's length and type, and
    // the height follows at byte 20. Both are big-endian, so 100000 is stored as 00 01 86 A0.
    for (int b = 0; b < 4; ++b) huge[16 + 4 * k + b] = char(v >> (24 - 8 * b));
  }
  dir.write("huge.png", huge);
  EXPECT_FALSE(render_embedded_pdf(dir.path(), "huge.png"));
  // The 100 point page renders at 200 pixels a side, so 150 refuses it and 200 just admits it. The
  // limit therefore applies to a side, not to the 40,000 pixels of the area.
  setenv("VELLITH_MAX_RENDER_PIXELS", "150", 1);
  EXPECT_FALSE(render_embedded_pdf(dir.path(), "big.pdf"));
  setenv("VELLITH_MAX_RENDER_PIXELS", "200", 1);
  EXPECT_TRUE(render_embedded_pdf(dir.path(), "big.pdf"));
  // The environment belongs to the whole process, so a value left here would reach later tests.
  unsetenv("VELLITH_MAX_RENDER_PIXELS");
}

TEST(LatexFigureStage, ReaderUsesTheStage) {
  ltest::TempDir dir;
  dir.write("f.pdf", tiny_pdf(10, 10));
  auto main = dir.write("main.tex", "\\begin{figure}\\includegraphics{f.pdf}\\caption{C}\\end{figure}");
  vellith::ConverterStages stages;
  stages.render_embedded_pdf = render_embedded_pdf;
  vellith::Converter converter(std::move(stages));
  auto r = vellith::convert_file(converter, vellith::file_at(main, vellith::InputFormat::latex), {});
  ASSERT_TRUE(r);
  // The 10 point page arrives as 20 by 20 pixels, which shows the picture came through the
  // installed stage.
  EXPECT_EQ(ltest::outline(r->document), "group figure/section\n  picture image=20x20 captions=1\n  caption \"C\"\n");
}

}  // namespace
