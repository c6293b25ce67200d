// JPEG pictures as img2pdf wraps them (the stream kept as it is, a DCT image on a page of its
// size) decode through the renderer's image path to the samples pdfimages -png writes: a page of
// the PDF corpus as a progressive JPEG from pdftoppm, Pillow's 4:4:4, 4:2:2 and 4:2:0, grey and
// CMYK saves, and cjpeg streams with restart markers. CMYK pictures are compared as CMYK, with
// pdfimages -tiff (its PNG holds poppler's own CMYK-to-RGB conversion, not the samples).
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image_compare.h"
#include "tests/support/corpus.h"
#include "vellith-pdf/raster/image.h"

namespace {

namespace fs = std::filesystem;
// Checks decoded JPEG samples for exact equality with those pdfimages extracts. The test fills a
// Scratch folder with JPEGs made by outside tools, wraps each in a PDF with img2pdf and opens that
// as a FirstImage. CMYK pictures then go through our_cmyk and tiff_samples, the others through
// our_rgb and read_png. The steps pass their data on as files in the folder, so each tool must
// have run before the next one reads.
constexpr auto& run = vellith::test::run_program;

// A folder named by process id, emptied first in case an earlier process with the same id left
// files. The destructor removes it even when an ASSERT returns from the test early.
struct Scratch {
  fs::path dir;
  Scratch() {
    const char* tmp = std::getenv("ZELTO_TEST_TMP");
    dir = (tmp ? fs::path(tmp) : fs::temp_directory_path()) / ("vellith-img2pdf-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

// The first image of page 1 of an img2pdf file.
struct FirstImage {
  // Owns the parsed file that both handles point into, so a FirstImage has to stay alive while its
  // stream is read.
  QPDF q;
  QPDFObjectHandle resources, stream;
  explicit FirstImage(const std::string& pdf) {
    q.setSuppressWarnings(true);
    q.processFile(pdf.c_str());
    auto pages = q.getAllPages();
    // Leaves stream unset; callers find out through isStream(), which is then false.
    if (pages.empty()) return;
    resources = pages[0].getKey("/Resources");
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (xobjects.isDictionary())
      for (const auto& [name, s] : xobjects.ditems()) {
        // Takes the first entry whatever it is, which is enough for a page that holds a single
        // picture.
        stream = s;
        break;
      }
  }
  // Matches only the plain name; a colour space given as an array sends the picture down the RGB
  // path.
  bool cmyk() { return stream.isStream() && stream.getDict().getKey("/ColorSpace").isNameAndEquals("/DeviceCMYK"); }
};

// Decoded as the renderer decodes it, as RGB.
std::optional<render_test::PageImage> our_rgb(FirstImage& f) {
  if (!f.stream.isStream()) return std::nullopt;
  auto img = vellith::pdf::raster::decode_image(f.stream, f.resources);
  // A placeholder counts as a failed decode, so it is never compared as if it were the picture.
  if (!img || img->placeholder) return std::nullopt;
  render_test::PageImage out;
  out.width = static_cast<uint32_t>(img->width);
  out.height = static_cast<uint32_t>(img->height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (size_t i = 0; i < static_cast<size_t>(out.width) * out.height; ++i)
    for (int c = 0; c < 3; ++c) out.rgb[i * 3 + c] = img->rgba[i * 4 + c];  // opaque: premultiplying keeps them
  return out;
}

// The CMYK samples the renderer reads: the stream's JPEG as stored, then the Decode array.
std::optional<std::vector<uint8_t>> our_cmyk(FirstImage& f) {
  // Raw data skips the stream's filters, which leaves the JPEG bytes themselves for decode_jpeg.
  auto data = f.stream.getRawStreamData();
  auto j =
      vellith::pdf::raster::decode_jpeg(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
                                        1, true, vellith::pdf::raster::AdobeCmyk::AsStored);
  if (!j || j->comps != 4) return std::nullopt;
  std::vector<uint8_t> out(j->samples.begin(), j->samples.end());
  QPDFObjectHandle decode = f.stream.getDict().getKey("/Decode");
  // Eight numbers are a low and high pair for each of four inks. A leading 1 is taken to mean that
  // all four pairs run from 1 to 0, so a stored 200 becomes 55.
  if (decode.isArray() && decode.getArrayNItems() == 8 && decode.getArrayItem(0).getNumericValue() == 1)
    for (auto& v : out) v = static_cast<uint8_t>(255 - v);
  return out;
}

// The samples of a contiguous 8-bit TIFF (pdfimages -tiff).
std::optional<std::vector<uint8_t>> tiff_samples(const std::string& path, uint32_t& w, uint32_t& h) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return std::nullopt;
  uint16_t spp = 0, bps = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  // The defaulted getter supplies 1 when a tag is absent, so such a file fails the check below
  // instead of being read with the wrong layout.
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  std::vector<uint8_t> out;
  if (bps == 8 && spp == 4) {
    const tsize_t row = TIFFScanlineSize(t);
    // Rows are packed without gaps in the same order as our_cmyk: 203 pixels of 4 samples make 812
    // bytes, and 117 rows make 95004.
    out.resize(static_cast<size_t>(row) * h);
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, out.data() + static_cast<size_t>(row) * y, y);
  }
  TIFFClose(t);
  // Covers an unsupported layout as well as a picture without rows.
  if (out.empty()) return std::nullopt;
  return out;
}

int largest_difference(const render_test::PageImage& a, const render_test::PageImage& b) {
  // No two 8-bit samples can differ by 256, so this value marks a size mismatch and also keeps the
  // loop within both buffers.
  if (a.width != b.width || a.height != b.height) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) worst = std::max(worst, std::abs(int(a.rgb[i]) - int(b.rgb[i])));
  return worst;
}

}  // namespace

TEST(JpegThroughImg2pdf, DecodesToTheSamplesOfPdfimages) {
  for (const char* tool : {"img2pdf", "pdfimages", "pdftoppm", "cjpeg"})
    if (!run({"sh", "-c", std::string("command -v ") + tool + " >/dev/null"}))
      GTEST_SKIP() << tool << " is not installed (scripts/packages/vellith-graphics.txt, vellith-jpeg.txt)";
  if (!run({"/usr/bin/python3", "-c", "import PIL"})) GTEST_SKIP() << "python3-pil is not installed";
  const std::string& corpus = vellith::test::pdf_corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the PDF corpus could not be fetched";
  Scratch s;
  const std::string sigconf = corpus + "/sample-sigconf.pdf";
  // A page at a low resolution, and an odd-sized piece of it (partial blocks at both edges).
  ASSERT_TRUE(run({"pdftoppm", "-r", "40", "-f", "1", "-l", "1", "-singlefile", sigconf, s / "page"}));
  // 203 x 117 is a multiple of neither 8 nor 16: 203 = 12 * 16 + 11 and 117 = 7 * 16 + 5, so the
  // last column and row of blocks are cut at either block size.
  ASSERT_TRUE(run({"pdftoppm", "-r", "60", "-f", "1", "-l", "1", "-x", "31", "-y", "45", "-W", "203", "-H", "117",
                   "-singlefile", sigconf, s / "piece"}));
  ASSERT_TRUE(run({"pdftoppm", "-r", "40", "-f", "1", "-l", "1", "-singlefile", "-jpeg", "-jpegopt", "progressive=y",
                   sigconf, s / "progressive"}));
  const std::string pil =
      "import sys\n"
      "from PIL import Image\n"
      "for src in ('page', 'piece'):\n"
      "    im = Image.open(sys.argv[1] + '/' + src + '.ppm')\n"
      "    for name, sub in (('444', 0), ('422', 1), ('420', 2)):\n"
      "        im.save(sys.argv[1] + '/' + src + '-' + name + '.jpg', quality=85, subsampling=sub)\n"
      "    im.convert('L').save(sys.argv[1] + '/' + src + '-grey.jpg', quality=85)\n"
      "    im.convert('CMYK').save(sys.argv[1] + '/' + src + '-cmyk.jpg', quality=85)\n";
  ASSERT_TRUE(run({"/usr/bin/python3", "-c", pil, s.dir.string()}));
  // A plain number sets the restart interval in rows of blocks, a B suffix in single blocks. With
  // 2x2 sampling a block unit covers 16 x 16 pixels, so the piece has 13 x 8 = 104 of them and a
  // restart between each.
  const std::pair<const char*, const char*> restarts[] = {{"restart-rows", "-restart 1"},
                                                          {"restart-blocks", "-restart 1B -sample 2x2"},
                                                          {"restart-progressive", "-restart 3B -progressive"}};
  for (const auto& [name, opts] : restarts)
    ASSERT_TRUE(
        run({"sh", "-c", std::string("cjpeg ") + opts + " '" + (s / "piece.ppm") + "' > '" + (s / name) + ".jpg'"}));
  std::vector<std::string> jpegs;
  // The names are gathered before the loop adds PDF and extracted files to the folder, and sorted
  // because directory order is unspecified.
  for (const auto& e : fs::directory_iterator(s.dir))
    if (e.path().extension() == ".jpg") jpegs.push_back(e.path().stem().string());
  std::sort(jpegs.begin(), jpegs.end());
  // Two sources with five Pillow saves each make 10, plus one progressive page and three restart
  // files. A changed recipe has to change this number too.
  ASSERT_EQ(jpegs.size(), 14u);
  for (const std::string& j : jpegs) {
    SCOPED_TRACE(j);
    const std::string pdf = s / (j + ".pdf");
    ASSERT_TRUE(run({"img2pdf", s / (j + ".jpg"), "-o", pdf}));
    FirstImage image(pdf);
    ASSERT_TRUE(image.stream.isStream());
    int worst = 0;
    uint32_t w = 0, h = 0;
    if (image.cmyk()) {
      // pdfimages appends a counter to the given root, so the first picture of j lands in
      // j-000.tif, or j-000.png below.
      ASSERT_TRUE(run({"pdfimages", "-tiff", "-f", "1", "-l", "1", pdf, s / j}));
      auto want = tiff_samples(s / (j + "-000.tif"), w, h);
      ASSERT_TRUE(want.has_value());
      auto got = our_cmyk(image);
      ASSERT_TRUE(got.has_value());
      // Must stop the test on a mismatch, since the loop indexes both buffers by the size of one.
      ASSERT_EQ(got->size(), want->size());
      for (size_t i = 0; i < got->size(); ++i) worst = std::max(worst, std::abs(int((*got)[i]) - int((*want)[i])));
    } else {
      ASSERT_TRUE(run({"pdfimages", "-png", "-f", "1", "-l", "1", pdf, s / j}));
      auto want = render_test::read_png(s / (j + "-000.png"));
      ASSERT_TRUE(want.has_value());
      auto got = our_rgb(image);
      ASSERT_TRUE(got.has_value());
      // Going on after a mismatch is fine here, because largest_difference compares the sizes
      // itself and returns 256.
      EXPECT_EQ(got->width, want->width);
      EXPECT_EQ(got->height, want->height);
      w = got->width, h = got->height;
      worst = largest_difference(*got, *want);
    }
    std::printf("%s: %ux%u%s, largest difference %d\n", j.c_str(), w, h, image.cmyk() ? " CMYK" : "", worst);
    // No tolerance: a single sample off by one fails the picture.
    EXPECT_EQ(worst, 0);
  }
}
