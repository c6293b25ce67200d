// Device CMYK against a mature peer (pdftocairo) on the same small file: full black agrees within a
// few levels, and CMYK JPEG images with an Adobe APP14 marker are read as other PDF readers read
// them: as stored, the Decode array saying how (Acrobat and img2pdf write [1 0 1 0 1 0 1 0] for
// samples stored inverted); only four components under a space of another count are inverted
// back. Two real files (an Adobe CMYK logo with such a Decode array, an Adobe YCCK logo without
// one) show their logos as pdftocairo does.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus_files.h"
#include "image_compare.h"
#include "pdf_writer.h"
#include "tests/support/corpus.h"
#include "vellith-pdf/render/render.h"

namespace {

namespace fs = std::filesystem;
using namespace vellith::pdf::render;

constexpr auto& run = vellith::test::run_program;

// A CMYK JPEG with libjpeg's Adobe marker; `px` holds four bytes a pixel as stored.
std::string cmyk_jpeg(int w, int h, const std::vector<uint8_t>& px) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  c.write_Adobe_marker = TRUE;
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(&px[static_cast<size_t>(y) * w * 4]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

struct Ink {
  uint8_t c, m, y, k;
};

}  // namespace

TEST(CmykAgainstPeer, FullBlackMatchesPdftocairoAndAdobeJpegsShowTheirInks) {
  if (!run({"pdftocairo", "-v"})) GTEST_SKIP() << "pdftocairo (poppler-utils) is not installed";
  // Four 32 x 32 blocks side by side, each of one ink mix.
  const Ink inks[] = {{0, 0, 0, 255}, {255, 0, 0, 0}, {0, 180, 255, 0}, {40, 90, 10, 60}};
  const int bw = 32, w = 4 * bw, h = 32;
  std::vector<uint8_t> stored(static_cast<size_t>(w) * h * 4), plain(stored.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Ink& i = inks[x / bw];
      uint8_t v[4] = {i.c, i.m, i.y, i.k};
      for (int k = 0; k < 4; ++k) {
        stored[(static_cast<size_t>(y) * w + x) * 4 + k] = static_cast<uint8_t>(255 - v[k]);  // Adobe: inverted
        plain[(static_cast<size_t>(y) * w + x) * 4 + k] = v[k];
      }
    }
  render_test::PdfWriter pw;
  // Stored inverted, with the Decode array that reads them so.
  int inverted = pw.add_stream(
      "/Type /XObject /Subtype /Image /Width 128 /Height 32 /ColorSpace /DeviceCMYK /BitsPerComponent 8 "
      "/Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0]",
      cmyk_jpeg(w, h, stored));
  // Stored as plain ink, no Decode array.
  int plain_ink = pw.add_stream(
      "/Type /XObject /Subtype /Image /Width 128 /Height 32 /ColorSpace /DeviceCMYK /BitsPerComponent 8 "
      "/Filter /DCTDecode",
      cmyk_jpeg(w, h, plain));
  // Stored inverted under a three-component space: drawn as DeviceCMYK, inverted back.
  int other_space = pw.add_stream(
      "/Type /XObject /Subtype /Image /Width 128 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
      "/Filter /DCTDecode",
      cmyk_jpeg(w, h, stored));
  std::string fills;
  for (int i = 0; i < 4; ++i)
    fills += std::to_string(inks[i].c / 255.0) + " " + std::to_string(inks[i].m / 255.0) + " " +
             std::to_string(inks[i].y / 255.0) + " " + std::to_string(inks[i].k / 255.0) + " k " +
             std::to_string(i * 32) + " 96 32 32 re f ";
  pw.add_page(fills + "q 128 0 0 32 0 64 cm /A Do Q q 128 0 0 32 0 32 cm /B Do Q q 128 0 0 32 0 0 cm /C Do Q",
              "<< /XObject << /A " + std::to_string(inverted) + " 0 R /B " + std::to_string(plain_ink) + " 0 R /C " +
                  std::to_string(other_space) + " 0 R >> >>",
              "/MediaBox [0 0 128 128]");
  std::string bytes = pw.build();
  fs::path dir = fs::path(std::getenv("ZELTO_TEST_TMP") ? std::getenv("ZELTO_TEST_TMP") : "/tmp") /
                 ("vellith-cmyk-peer-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string pdf = (dir / "cmyk.pdf").string();
  {
    std::FILE* f = std::fopen(pdf.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  ASSERT_TRUE(run({"pdftocairo", "-r", "72", "-png", "-singlefile", pdf, (dir / "ref").string()}));
  auto ref = render_test::read_png((dir / "ref.png").string());
  ASSERT_TRUE(ref.has_value());
  auto doc = open_render_document(bytes);
  ASSERT_TRUE(doc.has_value());
  auto r = new_page_renderer(*doc, 0.0);
  auto ours = rasterize_page(r, 0, ref->width, ref->height, 0.0);
  ASSERT_TRUE(ours.has_value());
  auto px = [](const PageImage& img, int x, int y) { return &img.rgb[(static_cast<size_t>(y) * img.width + x) * 3]; };
  // Full black as the peer draws it: the last step of the measured black ramp.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(px(*ours, 16, 16)[c], px(*ref, 16, 16)[c], 3) << "0 0 0 1 k, channel " << c;
  // Each image row shows the inks as the fills of the same inks do; in the first two rows the
  // single inks (full black, full cyan) as the peer draws them too (for mixed inks the ink model
  // and poppler's conversion differ by up to 20 levels, for images and fills alike).
  for (int row : {1, 2, 3})
    for (int i = 0; i < 4; ++i) {
      const uint8_t* a = px(*ours, i * 32 + 16, row * 32 + 16);
      const uint8_t* f = px(*ours, i * 32 + 16, 16);
      const uint8_t* p = px(*ref, i * 32 + 16, row * 32 + 16);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(a[c], f[c], 3) << "row " << row << " ink " << i << ": image " << int(a[0]) << "," << int(a[1])
                                   << "," << int(a[2]) << " fill " << int(f[0]) << "," << int(f[1]) << "," << int(f[2]);
        if (row < 3 && i < 2) {
          EXPECT_NEAR(a[c], p[c], 3) << "row " << row << " ink " << i << " against pdftocairo";
        }
      }
    }
  fs::remove_all(dir);
}

TEST(CmykAgainstPeer, RealAdobeCmykAndYcckLogosShowTheirColours) {
  if (!run({"pdftocairo", "-v"})) GTEST_SKIP() << "pdftocairo (poppler-utils) is not installed";
  struct Case {
    const char* file;
    int page;
  };
  // A laboratory logo, an Adobe CMYK JPEG with Decode [1 0 1 0 1 0 1 0]; a questionnaire whose
  // ministry logo is an Adobe YCCK JPEG without a Decode array.
  for (const Case& c : {Case{"adobe-cmyk-logo.pdf", 1}, Case{"adobe-ycck-logo.pdf", 2}}) {
    SCOPED_TRACE(c.file);
    const std::string path = render_test::corpus_file(c.file);
    if (path.empty()) GTEST_SKIP() << "the corpus files could not be fetched from the Debian packages";
    fs::path dir = fs::path(std::getenv("ZELTO_TEST_TMP") ? std::getenv("ZELTO_TEST_TMP") : "/tmp") /
                   ("vellith-cmyk-logo-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string page = std::to_string(c.page);
    ASSERT_TRUE(
        run({"pdftocairo", "-r", "50", "-f", page, "-l", page, "-png", "-singlefile", path, (dir / "ref").string()}));
    auto ref = render_test::read_png((dir / "ref.png").string());
    ASSERT_TRUE(ref.has_value());
    fs::remove_all(dir);
    const std::string bytes = render_test::read_file(path);
    auto doc = open_render_document(bytes);
    ASSERT_TRUE(doc.has_value());
    auto r = new_page_renderer(*doc, 0.0);
    auto ours = rasterize_page(r, c.page - 1, ref->width, ref->height, 0.0);
    ASSERT_TRUE(ours.has_value());
    // Drawn inverted, the logos were near-black on white: a mean block difference above 100.
    EXPECT_LT(render_test::block_mean_error(*ours, *ref), 4.0);
  }
}
