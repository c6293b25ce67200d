// Picture inputs as page images: PNG, JPEG, TIFF, WebP and GIF written here with their own
// libraries, with their resolution fields and orientation tags, decoded through the real decoders.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/types.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/pipeline/backend.h"
#include "vellith-pdf/pipeline/image_input.h"
#include "vellith-pdf/pipeline/mets.h"
#include "vellith-pdf/pipeline/options.h"

namespace pl = vellith::pdf::pipeline;

namespace {

// Holds one environment variable at a value, or absent when value is null, for the life of a
// scope. The destructor removes the variable whatever it held before, so a value from outside the
// test does not come back. The environment belongs to the whole process, so two guards on the same
// name must not overlap.
struct EnvGuard {
  std::string name;
  EnvGuard(std::string n, const char* value) : name(std::move(n)) {
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }
  ~EnvGuard() { unsetenv(name.c_str()); }
};

// Big-endian bytes, as PNG lengths and checksums and the "MM" form of EXIF need them. The braces
// build the string from a list of characters, so zero bytes are kept: 9 gives 00 00 00 09.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// An RGB PNG whose pixel (x, y) is (x, y, 7) mod 256; with a pHYs chunk after IHDR when asked.
std::string png_of(uint32_t w, uint32_t h, std::optional<std::pair<uint32_t, uint32_t>> ppm = std::nullopt,
                   uint8_t unit = 1) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7;
    }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w, img.height = h, img.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size; the second fills a string of that
  // size. The final resize keeps the string at the length the second call reports.
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, rgb.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, rgb.data(), 0, nullptr));
  out.resize(size);
  if (ppm) {
    // A pHYs body is two four-byte densities and a unit byte, nine bytes in all. Unit 1 means dots
    // per metre; 0 leaves only the ratio of the two numbers.
    std::string body = "pHYs" + be32(ppm->first) + be32(ppm->second) + std::string(1, char(unit));
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    // The checksum covers type and data but not the length, so body starts with the type and the
    // length is put in front separately.
    out.insert(8 + 25, be32(9) + body + be32(uint32_t(crc)));  // after the signature and IHDR
  }
  return out;
}

// A JPEG of w x h: the left half black, the right half white; JFIF density and an EXIF orientation.
std::string jpeg_of(int w, int h, uint8_t units, uint16_t xd, uint16_t yd, int orientation) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // With a null buf the library allocates the output itself and may move it while it grows. The
  // bytes are therefore copied out only after jpeg_finish_compress, and the buffer is then
  // released with free, since jpeg_destroy_compress leaves it to the caller.
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = JDIMENSION(w), c.image_height = JDIMENSION(h), c.input_components = 3, c.in_color_space = JCS_RGB;
  // The defaults also reset the density fields and the JFIF switch, so this call has to come
  // before they are set below.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  c.write_JFIF_header = TRUE;
  c.density_unit = units, c.X_density = xd, c.Y_density = yd;
  jpeg_start_compress(&c, TRUE);
  if (orientation) {
    // The explicit length of 24 is needed because the literal holds zero bytes. It ends after the
    // type and count of the one directory entry; the next line adds the value, left-aligned in its
    // four bytes, and a zero offset for "no further directory".
    std::string exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24);
    exif += std::string{char(0), char(orientation), 0, 0, 0, 0, 0, 0};
    // A marker can only be written between jpeg_start_compress and the first scanline. The start
    // call has already put out the JFIF header, so this APP1 segment follows it.
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()), unsigned(exif.size()));
  }
  // One row serves for the whole picture, as the halves differ only from left to right. That lets
  // a quarter turn show up as a top and bottom half.
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int x = 0; x < w; ++x)
    row[size_t(x) * 3] = row[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 2] = x < w / 2 ? 0 : 255;
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), len);
  std::free(buf);
  return out;
}

// The red byte of a pixel in tightly packed rows of three bytes each. The coordinates are not
// checked, so callers must stay inside the picture.
uint8_t red_at(const vellith::pdf::render::PageImage& img, uint32_t x, uint32_t y) {
  return img.rgb[(size_t(y) * img.width + x) * 3];
}

}  // namespace

TEST(ImageInput, PngDecodesAndItsResolutionIsRead) {
  // 300 dots per inch = 11811 per metre (0.02 below 300 after the round trip).
  const std::string png = png_of(4000, 3000, std::pair{11811u, 11811u});
  auto img = pl::decode_image_input(png);
  ASSERT_TRUE(img) << pl::fmt_pdf_error(img.error());
  EXPECT_EQ(img->width, 4000u);
  EXPECT_EQ(img->height, 3000u);
  // Both coordinates are below 256, so the pattern has not wrapped here: red is the column and
  // green the row. Swapped axes would give red 5 instead of 200.
  EXPECT_EQ(red_at(*img, 200, 5), 200);
  EXPECT_EQ(img->rgb[(size_t(5) * 4000 + 200) * 3 + 1], 5);
  auto dpi = pl::read_image_dpi(png);
  ASSERT_TRUE(dpi);
  // 11811 dots per metre times 0.0254 is 299.9994 dots per inch, inside the tolerance of 0.01.
  EXPECT_NEAR(dpi->first, 300.0, 0.01);
  EXPECT_NEAR(dpi->second, 300.0, 0.01);
  EXPECT_FALSE(pl::read_image_dpi(png_of(8, 8)));                        // no pHYs
  EXPECT_FALSE(pl::read_image_dpi(png_of(8, 8, std::pair{2u, 1u}, 0)));  // an aspect ratio only
}

TEST(ImageInput, SideLimitFromTheEnvironment) {
  // One pixel over the default side limit, and only one row high, so that the side check is met
  // without a large buffer.
  const std::string wide = png_of(30001, 1);
  {
    // Clearing the variable makes the default of 30000 apply even when the surrounding environment
    // sets another limit. The inner block ends before the second guard is made, or this guard's
    // destructor would remove the value that one sets.
    EnvGuard e("VELLITH_MAX_IMAGE_PIXELS", nullptr);
    auto r = pl::decode_image_input(wide);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, pl::PdfErrorKind::Pdfium);
    EXPECT_EQ(pl::fmt_pdf_error(r.error()),
              "pdf: pdfium error: image: 30001 x 1 pixels is over the limit of 30000 per side");
  }
  EnvGuard e("VELLITH_MAX_IMAGE_PIXELS", "40000");
  // The same bytes now pass, as 30001 is below 40000. Both calls run in one process, so the limit
  // must not be kept from the first decode.
  auto r = pl::decode_image_input(wide);
  ASSERT_TRUE(r) << pl::fmt_pdf_error(r.error());
  EXPECT_EQ(r->width, 30001u);
}

TEST(ImageInput, JpegTurnedUprightAndItsDensityRead) {
  // 40 x 20 stored, orientation 6 (turn a quarter clockwise): upright it is 20 x 40, the stored
  // left (black) half now on top.
  const std::string jpg = jpeg_of(40, 20, 1, 200, 100, 6);
  auto img = pl::decode_image_input(jpg);
  ASSERT_TRUE(img) << pl::fmt_pdf_error(img.error());
  EXPECT_EQ(img->width, 20u);
  EXPECT_EQ(img->height, 40u);
  // JPEG is lossy, so black and white are tested by range, not by exact value. Row 5 lies in the
  // upper half of the 40 rows and row 35 in the lower.
  EXPECT_LT(red_at(*img, 10, 5), 40);
  EXPECT_GT(red_at(*img, 10, 35), 215);
  auto dpi = pl::read_image_dpi(jpg);
  ASSERT_TRUE(dpi);
  // The density comes back as stored, 200 across and 100 down, although the tag turns the picture.
  // Exchanging the two for a quarter turn is left to the conversion, which
  // OnePictureIsOnePageInPoints checks.
  EXPECT_EQ(*dpi, (std::pair<double, double>{200, 100}));
  auto cm = pl::read_image_dpi(jpeg_of(8, 8, 2, 100, 100, 0));
  ASSERT_TRUE(cm);
  // Density unit 2 counts dots per centimetre: 100 times 2.54 is 254 per inch. Unit 0 in the next
  // check states only an aspect ratio and gives no resolution.
  EXPECT_NEAR(cm->first, 254.0, 1e-9);
  EXPECT_FALSE(pl::read_image_dpi(jpeg_of(8, 8, 0, 1, 1, 0)));
  auto plain = pl::decode_image_input(jpeg_of(40, 20, 1, 72, 72, 0));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width, 40u);
  EXPECT_LT(red_at(*plain, 5, 10), 40);
}

TEST(ImageInput, OrientationTable) {
  // A 3 x 2 image whose red channel numbers its pixels 0..5 row by row.
  vellith::pdf::render::PageImage img;
  img.width = 3, img.height = 2;
  img.rgb.assign(18, 0);
  for (int i = 0; i < 6; ++i) img.rgb[size_t(i) * 3] = uint8_t(i);
  // The reds are listed in the output's row order. For orientation 6 the stored rows 0 1 2 and 3 4
  // 5 become 3 0, 4 1, 5 2: the left column read upwards is the new top row. Orientations 5 to 8
  // exchange width and height, and 9, outside the range of the tag, leaves the picture as it was.
  struct Case {
    int orientation;
    uint32_t w, h;
    std::vector<int> reds;
  } cases[] = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}},
      {4, 3, 2, {3, 4, 5, 0, 1, 2}}, {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}},
      {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {2, 5, 1, 4, 0, 3}}, {9, 3, 2, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    auto out = pl::apply_orientation(img, c.orientation);
    EXPECT_EQ(out.width, c.w) << c.orientation;
    EXPECT_EQ(out.height, c.h) << c.orientation;
    std::vector<int> reds;
    for (size_t i = 0; i < size_t(out.width) * out.height; ++i) reds.push_back(out.rgb[i * 3]);
    EXPECT_EQ(reds, c.reds) << c.orientation;
  }
}

TEST(ImageInput, HeifAndUnknownFormatsAreRefused) {
  // The lengths are given because the strings hold zero bytes. The literal is split after \x18
  // because the "f" of "ftyp" is itself a hex digit and would be read as part of the escape.
  const std::string heic = std::string(
                               "\0\0\0\x18"
                               "ftypheic\0\0\0\0",
                               16) +
                           std::string(64, 'x');
  auto h = pl::decode_image_input(heic);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind, pl::PdfErrorKind::Pdfium);
  EXPECT_NE(h.error().text.find("HEIC/HEIF"), std::string::npos);
  EXPECT_FALSE(
      pl::is_heif(std::string("\0\0\0\x18"
                              "ftypisom\0\0\0\0",
                              16)));
  EXPECT_TRUE(
      pl::is_heif(std::string("\0\0\0\x18"
                              "ftypheic",
                              12)));
  // Four bytes of box size, "ftyp" and a four-byte brand make 12 bytes, the least that can be
  // recognised. With 11 the brand is cut short and the answer is no, and the "isom" brand above is
  // no HEIF picture even at full length.
  EXPECT_FALSE(
      pl::is_heif(std::string("\0\0\0\x18"
                              "ftyphei",
                              11)));
  // Each string opens with the signature of a supported format and breaks off after it, so it is
  // the decoder chosen by the signature that has to fail cleanly with the "image: " prefix.
  for (std::string bad : {std::string("GIF89a...."), std::string("\x89PNG\r\n\x1a\n broken", 15),
                          std::string("\xFF\xD8\xFF\xE0 truncated", 14)}) {
    auto r = pl::decode_image_input(bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("image: ")) << r.error().text;
  }
}

namespace {

// One "text" cluster over the whole page, the page size it was given recorded.
struct WholePageLayout : pl::LayoutModel {
  // Held through a shared pointer because the pipeline gets copies of this model. Every copy
  // records into the same list, which the test then reads through its own object.
  std::shared_ptr<std::vector<std::pair<float, float>>> sizes =
      std::make_shared<std::vector<std::pair<float, float>>>();
  // Returns one list of clusters for each input page, in input order. The cluster spans the page
  // from corner to corner, so nothing on the page falls outside the layout.
  std::expected<std::vector<std::vector<pl::LayoutCluster>>, std::string> predict_batch(
      std::span<const pl::LayoutInput> pages) override {
    std::vector<std::vector<pl::LayoutCluster>> out;
    for (const auto& p : pages) {
      sizes->emplace_back(p.width, p.height);
      out.push_back({{"text", 0.9f, 0, 0, p.width, p.height}});
    }
    return out;
  }
};

// The environment's pipeline with its layout model replaced by the recording stub, so no model
// file is needed for that stage. The loader captures the stub by value and makes a fresh copy for
// each load; the copies still share the caller's list of sizes. That list has no lock, and a
// single worker keeps its order fixed.
pl::PdfPipeline image_pipeline(const WholePageLayout& layout) {
  pl::PdfPipeline p = pl::pdf_pipeline_from_env();
  p.workers = 1;
  p.stages.load_layout_model = [layout](int) -> std::expected<std::unique_ptr<pl::LayoutModel>, std::string> {
    return std::make_unique<WholePageLayout>(layout);
  };
  return p;
}

// The sizes of the PageInfo nodes in document order, one for each such node. Tests read both the
// page count and the page order from this list.
std::vector<std::pair<float, float>> page_sizes(const vellith::VellithDocument& doc) {
  std::vector<std::pair<float, float>> out;
  for (const auto& n : doc.nodes)
    if (const auto* pi = n.get<vellith::node::PageInfo>()) out.emplace_back(pi->width, pi->height);
  return out;
}

}  // namespace

// The picture runs through the page step in pixels; the document then counts in points at the
// picture's resolution.
TEST(ImageInput, OnePictureIsOnePageInPoints) {
  // The layout model must see the picture in pixels, while the page is that size times 72 over the
  // resolution. At 300 dpi 400 x 300 pixels become 96 x 72 points; at 144 x 72 dpi the two axes
  // scale separately and 40 x 20 pixels become 20 x 20.
  struct Case {
    std::string bytes;
    std::pair<float, float> layout_size, page;
  } cases[] = {
      {png_of(400, 300, std::pair{11811u, 11811u}), {400, 300}, {96, 72}},  // 300 dpi
      {png_of(400, 300, std::pair{39u, 39u}), {400, 300}, {400, 300}},      // 0.99 dpi: taken as stated...
      {png_of(400, 300), {400, 300}, {400, 300}},                           // none: 72
      {jpeg_of(40, 20, 1, 1, 1, 0), {40, 20}, {40, 20}},                    // 1 x 1 counts as none
      {jpeg_of(40, 20, 1, 144, 72, 0), {40, 20}, {20, 20}},
      // Turned a quarter by its orientation tag: 200 x 100 dpi become 100 across, 200 down.
      {jpeg_of(40, 20, 1, 200, 100, 6), {20, 40}, {20 * 72.0f / 100, 40 * 72.0f / 200}},
  };
  // 39 dots per metre are 0.9906 dpi, so 400 pixels become about 29073 points. The size in the
  // table is only a placeholder that this line replaces. A stated resolution just under 1 is used,
  // whereas a JFIF density of exactly 1 x 1 counts as none.
  cases[1].page = {400 * 72 / float(39 * 0.0254), 300 * 72 / float(39 * 0.0254)};  // ...and scaled by it
  for (const auto& c : cases) {
    WholePageLayout layout;
    auto p = image_pipeline(layout);
    auto doc = pl::convert_image_input(p, c.bytes, "scan.png");
    ASSERT_TRUE(doc) << pl::fmt_pdf_error(doc.error());
    ASSERT_EQ(*layout.sizes, (std::vector<std::pair<float, float>>{c.layout_size}));
    auto sizes = page_sizes(*doc);
    ASSERT_EQ(sizes.size(), 1u);
    // The tolerance is relative, since the expected sizes run from about 14 points to about 29073.
    EXPECT_NEAR(sizes[0].first, c.page.first, c.page.first * 1e-4);
    EXPECT_NEAR(sizes[0].second, c.page.second, c.page.second * 1e-4);
  }
  WholePageLayout layout;
  auto p = image_pipeline(layout);
  auto bad = pl::convert_image_input(p, "not a picture", "x.png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, pl::PdfErrorKind::Pdfium);
  // Bytes that are no picture are refused before the layout model is asked for anything.
  EXPECT_TRUE(layout.sizes->empty());
}

// Several prepared pages: in list order, one result per page number, a failing page ends the run.
TEST(ImageInput, PageListConvertsInOrderAndAFailureEndsIt) {
  // A white page whose stated size equals its pixel size. Pages handed over in this form already
  // carry their size, so the test expects 30 x 40 to come out unchanged.
  auto page_of = [](uint32_t w, uint32_t h) {
    vellith::pdf::render::PipelinePage pg;
    pg.page_image.width = w, pg.page_image.height = h;
    pg.page_image.rgb.assign(size_t(w) * h * 3, 255);
    pg.width = float(w), pg.height = float(h);
    return pg;
  };
  WholePageLayout layout;
  auto p = image_pipeline(layout);
  std::vector<pl::ImagePage> pages;
  pages.emplace_back(1, page_of(30, 40));
  pages.emplace_back(2, page_of(50, 60));
  auto doc = pl::convert_page_images(p, std::move(pages), "pack");
  ASSERT_TRUE(doc) << pl::fmt_pdf_error(doc.error());
  EXPECT_EQ(page_sizes(*doc), (std::vector<std::pair<float, float>>{{30, 40}, {50, 60}}));

  pl::PdfPipeline failing = pl::pdf_pipeline_from_env();
  failing.workers = 1;
  // Here it is the loader of the layout model that fails, not the picture. Its message has to
  // reach the caller whole, with only "pdf: " put in front.
  failing.stages.load_layout_model = [](int) -> std::expected<std::unique_ptr<pl::LayoutModel>, std::string> {
    return std::unexpected(std::string("layout model missing (checked /x)"));
  };
  std::vector<pl::ImagePage> one;
  one.emplace_back(1, page_of(30, 40));
  auto r = pl::convert_page_images(failing, std::move(one), "pack");
  ASSERT_FALSE(r);
  EXPECT_EQ(pl::fmt_pdf_error(r.error()), "pdf: layout model missing (checked /x)");
}

namespace {

// Zero or empty means that the tag is not written at all, which differs from writing a default
// value. The tests rely on this to see how absent tags are read.
struct TiffTags {
  uint16_t orientation = 0;  // 0: no tag
  std::optional<std::pair<float, float>> resolution;
  uint16_t unit = 0;  // 0: no tag (inches)
};

// A w x h RGB TIFF, written by libtiff to a file of the test's own folder and read back; pixel
// (x, y) is (x, y, 7).
std::string tiff_of(uint32_t w, uint32_t h, const TiffTags& tags = {}) {
  // The process id in the folder name keeps test processes that run at the same time from writing
  // over each other's page.tif. The folder is removed again once the bytes have been read.
  const char* root = std::getenv("ZELTO_TEST_TMP");
  const std::filesystem::path dir =
      std::filesystem::path(root ? root : "/tmp") / ("vellith-image-input-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "page.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // LZW loses nothing, so tests can compare pixels exactly.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (tags.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, tags.orientation);
  if (tags.resolution) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, tags.resolution->first);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, tags.resolution->second);
  }
  if (tags.unit) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, tags.unit);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) row[x * 3] = uint8_t(x), row[x * 3 + 1] = uint8_t(y), row[x * 3 + 2] = 7;
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  // Closing writes the remaining strip and the directory with the tags. The file is complete only
  // after this, so it must come before the reading.
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove_all(dir);
  return bytes;
}

}  // namespace

TEST(ImageInput, TiffAndWebpDecode) {
  auto t = pl::decode_image_input(tiff_of(60, 30));
  ASSERT_TRUE(t) << pl::fmt_pdf_error(t.error());
  EXPECT_EQ(t->width, 60u);
  EXPECT_EQ(t->height, 30u);
  EXPECT_EQ(red_at(*t, 50, 20), 50);
  EXPECT_EQ(t->rgb[(size_t(20) * 60 + 50) * 3 + 1], 20);  // rows top to bottom

  std::vector<uint8_t> rgb(size_t(16) * 8 * 3);
  // Red is ten times the column, at most 150, so it fits in a byte; column 5 gives the 50 tested
  // below. The lossless encoder keeps it exact.
  for (size_t i = 0; i < 16 * 8; ++i) rgb[i * 3] = uint8_t(i % 16 * 10);
  uint8_t* out = nullptr;
  const size_t n = WebPEncodeLosslessRGB(rgb.data(), 16, 8, 16 * 3, &out);
  ASSERT_GT(n, 0u);
  const std::string webp(reinterpret_cast<char*>(out), n);
  // The encoder allocated this buffer and WebPFree has to release it, which is why the bytes are
  // copied into a string first.
  WebPFree(out);
  auto w = pl::decode_image_input(webp);
  ASSERT_TRUE(w) << pl::fmt_pdf_error(w.error());
  EXPECT_EQ(w->width, 16u);
  EXPECT_EQ(w->height, 8u);
  EXPECT_EQ(red_at(*w, 5, 3), 50);

  for (std::string bad : {std::string("II*\0 broken tiff", 16), std::string("RIFF\0\0\0\0WEBPVP8 ", 16)}) {
    auto r = pl::decode_image_input(bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("image: ")) << r.error().text;
  }
}

namespace {

// Little-endian counterparts of be32, for TIFF data marked "II" and for the sizes in a RIFF file.
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }

// A grey TIFF that states its size and holds one byte of pixels: enough for the size check.
std::string tiff_header(uint32_t w, uint32_t h) {
  std::string t = std::string("II*\0", 4) + le32(8);
  // A directory entry is 12 bytes: tag, type, count and a four-byte value. Type 3 is a 16-bit
  // number that sits in the first two of those four bytes and is padded; type 4 fills all of them.
  auto entry = [](uint16_t tag, uint16_t type, uint32_t value) {
    return le16(tag) + le16(type) + le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
  };
  // The pixel byte follows the header (8), the entry count (2), nine entries of 12 bytes and the
  // offset of the next directory (4), which puts it at 122. A tenth entry would have to change
  // both nines.
  const uint32_t data = 8 + 2 + 9 * 12 + 4;
  // The entries go in ascending tag order, as TIFF requires. Tag 278 puts all h rows in one strip,
  // while tag 279 says that this strip holds a single byte.
  t += le16(9) + entry(256, 4, w) + entry(257, 4, h) + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) +
       entry(273, 4, data) + entry(277, 3, 1) + entry(278, 4, h) + entry(279, 4, 1) + le32(0);
  return t + std::string(1, '\0');
}

// A lossless WebP that states its size; its pixel data is missing.
std::string webp_lossless_header(uint32_t w, uint32_t h) {
  // Lossless WebP stores width and height less one in 14 bits each, the width in the low bits.
  // Neither side may be zero or exceed 16384 here, or the fields would run into each other.
  const uint32_t bits = (w - 1) | ((h - 1) << 14);
  std::string chunk = std::string(1, '\x2f') + le32(bits) + std::string(16, '\0');
  std::string body = "WEBPVP8L" + le32(uint32_t(chunk.size())) + chunk;
  return "RIFF" + le32(uint32_t(body.size())) + body;
}

}  // namespace

// The decoded image may take at most 256 MiB, counted with what the decoder holds beside our RGB:
// TIFF's RGBA raster (4 bytes a pixel) and lossless WebP's own pixels (4 more).
TEST(ImageInput, DecodedMemoryIsBoundedOnTheTiffAndWebpRoads) {
  EnvGuard e("VELLITH_MAX_IMAGE_PIXELS", nullptr);
  // 9000 x 9000 in RGB alone would be 243 MB, under the limit.
  for (const std::string& bytes : {tiff_header(9000, 9000), webp_lossless_header(9000, 9000)}) {
    // Seven bytes for each of the 81,000,000 pixels make 567,000,000, against a limit of
    // 268,435,456. The side of 9000 is below 30000, so the side check does not answer first.
    // Neither input holds real pixel data, so this exact message can only come from a check on the
    // stated size.
    auto r = pl::decode_image_input(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "image: 9000 x 9000 pixels needs more than 256 MiB decoded");
  }
  // A small TIFF still decodes through the same buffer.
  auto small = pl::decode_image_input(tiff_of(60, 30));
  ASSERT_TRUE(small) << pl::fmt_pdf_error(small.error());
  EXPECT_EQ(small->rgb.size(), size_t(60) * 30 * 3);
  EXPECT_EQ(red_at(*small, 50, 20), 50);
}

namespace {

// An EXIF block in TIFF form (big-endian): IFD 0 with an orientation and a resolution when given.
std::string exif_tiff(int orientation, std::optional<std::pair<uint32_t, uint32_t>> dpi, uint16_t unit = 2) {
  auto u16 = [](uint32_t v) { return std::string{char(v >> 8), char(v)}; };
  std::vector<std::string> entries;
  std::string data;
  const uint32_t count = (orientation ? 1 : 0) + (dpi ? 3 : 0);
  // Where the values that do not fit in an entry begin. With an orientation and a resolution there
  // are four entries, so the data starts at 8 + 2 + 48 + 4 = 62.
  const uint32_t data_at = 8 + 2 + count * 12 + 4;
  auto entry = [&](uint16_t tag, uint16_t type, std::string value) {
    entries.push_back(u16(tag) + u16(type) + be32(1) + value);
  };
  // A rational takes eight bytes, so its entry holds an offset instead of the value. The offset is
  // taken before data grows: with four entries the first resolution lies at 62 and the second at
  // 70.
  auto rational = [&](uint16_t tag, uint32_t v) {
    entry(tag, 5, be32(data_at + uint32_t(data.size())));
    data += be32(v) + be32(1);
  };
  // The calls run in ascending tag order, which the directory must keep. The 16-bit value comes
  // first in its four bytes and the padding after it, also in big-endian data.
  if (orientation) entry(0x0112, 3, u16(uint32_t(orientation)) + u16(0));
  if (dpi) {
    rational(0x011A, dpi->first);
    rational(0x011B, dpi->second);
    entry(0x0128, 3, u16(unit) + u16(0));
  }
  std::string out = std::string("MM\0*", 4) + be32(8) + u16(count);
  for (const auto& e : entries) out += e;
  return out + be32(0) + data;
}

// A PNG chunk after IHDR.
std::string with_chunk(std::string png, const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  // Inserts at a fixed place directly behind IHDR. When the function is applied twice, the chunk
  // added last therefore stands first in the file.
  png.insert(8 + 25, be32(uint32_t(data.size())) + body + be32(uint32_t(crc)));
  return png;
}

// A JPEG like jpeg_of whose APP1 carries the given EXIF block.
std::string jpeg_with_exif(int w, int h, const std::string& tiff) {
  // No orientation is passed, so jpeg_of writes no APP1 of its own and the block inserted below is
  // the only EXIF data.
  std::string j = jpeg_of(w, h, 0, 1, 1, 0);  // JFIF with an aspect ratio only
  const std::string app1 = "Exif" + std::string(2, '\0') + tiff;
  // Bytes 4 and 5 hold the length of the APP0 segment, which counts itself but not the marker. For
  // the usual JFIF segment of 16 bytes this gives 20.
  const size_t at = 2 + 2 + ((size_t(uint8_t(j[4])) << 8) | uint8_t(j[5]));  // after SOI and APP0
  // The length of a JPEG segment includes its own two bytes, hence the 2 added to the size.
  j.insert(at, std::string("\xFF\xE1", 2) + std::string{char((app1.size() + 2) >> 8), char(app1.size() + 2)} + app1);
  return j;
}

// One picture of a GIF. The pixels must hold width times height indexes in display order, even
// when interlace is set, since gif_of does the reordering. A transparent index of -1 writes no
// control extension.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlace = false;
  int transparent = -1;
  std::vector<uint8_t> pixels;  // colour indexes, row by row
};

// The output callback for giflib. UserData is the string pointer that gif_of gives to EGifOpen,
// and returning n tells the library that every byte was taken.
int gif_write(GifFileType* g, const GifByteType* buf, int n) {
  static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(buf), size_t(n));
  return n;
}

// A GIF89a of a w x h screen with a four-colour table (red, green, blue, black) and the frames.
std::string gif_of(int w, int h, const std::vector<GifFrame>& frames) {
  std::string out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, gif_write, &err);
  EXPECT_NE(g, nullptr);
  // The version has to be set before the screen descriptor, because the file signature is written
  // together with that.
  EGifSetGifVersion(g, true);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // The background index is 3, black. A decoder that painted the screen with it instead of white
  // would fail the check outside the frame.
  EXPECT_EQ(EGifPutScreenDesc(g, w, h, 2, 3, map), GIF_OK);
  for (const auto& f : frames) {
    if (f.transparent >= 0) {
      // The 1 in the first byte turns transparency on, two bytes of delay follow, and the last is
      // the index. The extension applies to the picture after it, so it goes out before the image
      // descriptor.
      const GifByteType gce[4] = {1, 0, 0, GifByteType(f.transparent)};
      EXPECT_EQ(EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce), GIF_OK);
    }
    EXPECT_EQ(EGifPutImageDesc(g, f.left, f.top, f.width, f.height, f.interlace, nullptr), GIF_OK);
    // Interlaced data goes out in the four passes' row order.
    std::vector<int> rows;
    if (f.interlace) {
      // For the ten rows used in the tests the passes send 0 8, then 4, then 2 6, then 1 3 5 7 9.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < f.height; y += step) rows.push_back(y);
    } else {
      for (int y = 0; y < f.height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      std::vector<GifPixelType> line(f.pixels.begin() + y * f.width, f.pixels.begin() + (y + 1) * f.width);
      EXPECT_EQ(EGifPutLine(g, line.data(), f.width), GIF_OK);
    }
  }
  GifFreeMapObject(map);
  EXPECT_EQ(EGifCloseFile(g, &err), GIF_OK);
  return out;
}

std::array<uint8_t, 3> rgb_at(const vellith::pdf::render::PageImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.rgb[(size_t(y) * img.width + x) * 3];
  return {p[0], p[1], p[2]};
}

}  // namespace

// Every orientation tag of a TIFF turns its raster as the table does for JPEG, and its
// resolution tags count by their unit.
TEST(ImageInput, TiffOrientationAndResolutionTags) {
  // The untagged picture, turned by apply_orientation, is the expected result for each tag. Its
  // sides differ and each of its 15 pixels has its own colour, so a wrong turn or mirroring cannot
  // go unnoticed.
  auto plain = pl::decode_image_input(tiff_of(5, 3));
  ASSERT_TRUE(plain) << pl::fmt_pdf_error(plain.error());
  for (uint16_t o = 1; o <= 8; ++o) {
    auto turned = pl::decode_image_input(tiff_of(5, 3, {o}));
    ASSERT_TRUE(turned) << o << ": " << pl::fmt_pdf_error(turned.error());
    const auto want = pl::apply_orientation(*plain, o);
    EXPECT_EQ(turned->width, want.width) << o;
    EXPECT_EQ(turned->height, want.height) << o;
    EXPECT_EQ(turned->rgb, want.rgb) << o;
  }
  struct Case {
    TiffTags tags;
    std::optional<std::pair<double, double>> dpi;
  } cases[] = {
      {{0, std::pair{300.0f, 150.0f}, 0}, std::pair{300.0, 150.0}},  // no unit tag: inches
      {{0, std::pair{300.0f, 150.0f}, RESUNIT_INCH}, std::pair{300.0, 150.0}},
      {{0, std::pair{100.0f, 100.0f}, RESUNIT_CENTIMETER}, std::pair{254.0, 254.0}},
      {{0, std::pair{300.0f, 300.0f}, RESUNIT_NONE}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto dpi = pl::read_image_dpi(tiff_of(4, 4, c.tags));
    // Presence is compared first and ends the test on a difference, so the block below can rely on
    // an expected value being there.
    ASSERT_EQ(dpi.has_value(), c.dpi.has_value());
    if (dpi) {
      EXPECT_NEAR(dpi->first, c.dpi->first, 1e-3);
      EXPECT_NEAR(dpi->second, c.dpi->second, 1e-3);
    }
  }
  // Turned a quarter by its tag: the page counts 100 dpi across and 200 down after turning.
  WholePageLayout layout;
  auto p = image_pipeline(layout);
  auto doc = pl::convert_image_input(p, tiff_of(40, 20, {6, std::pair{200.0f, 100.0f}, RESUNIT_INCH}), "scan.tif");
  ASSERT_TRUE(doc) << pl::fmt_pdf_error(doc.error());
  EXPECT_EQ(*layout.sizes, (std::vector<std::pair<float, float>>{{20, 40}}));
  auto sizes = page_sizes(*doc);
  ASSERT_EQ(sizes.size(), 1u);
  // The resolution is exchanged along with the sides: 20 x 72 / 100 and 40 x 72 / 200 both give
  // 14.4. Without the exchange the page would be 7.2 x 28.8.
  EXPECT_NEAR(sizes[0].first, 20 * 72.0f / 100, 1e-3);
  EXPECT_NEAR(sizes[0].second, 40 * 72.0f / 200, 1e-3);
}

// The EXIF block of a PNG (eXIf) and of a JPEG: its orientation turns the picture, and its
// resolution stands when the file's own fields state none.
TEST(ImageInput, ExifOrientationAndResolution) {
  const std::string png = png_of(5, 3);
  auto plain = pl::decode_image_input(png);
  ASSERT_TRUE(plain);
  // Orientation 8 is a quarter turn counter-clockwise, so 5 x 3 becomes 3 x 5. The turned pixels
  // are compared with apply_orientation, as for TIFF.
  auto turned = pl::decode_image_input(with_chunk(png, "eXIf", exif_tiff(8, std::nullopt)));
  ASSERT_TRUE(turned) << pl::fmt_pdf_error(turned.error());
  EXPECT_EQ(turned->width, 3u);
  EXPECT_EQ(turned->height, 5u);
  EXPECT_EQ(turned->rgb, pl::apply_orientation(*plain, 8).rgb);

  // The unit tag decides how the EXIF numbers count: 2, the default of exif_tiff, is inches; 3 is
  // centimetres, so 100 reads as 254; 1 gives no resolution. In the pHYs row the EXIF block says
  // 200, so a result of 299.9994 shows which source won.
  struct Case {
    std::string bytes;
    std::optional<std::pair<double, double>> dpi;
  } cases[] = {
      {with_chunk(png, "eXIf", exif_tiff(1, std::pair{200u, 100u})), std::pair{200.0, 100.0}},
      {with_chunk(png, "eXIf", exif_tiff(1, std::pair{100u, 100u}, 3)), std::pair{254.0, 254.0}},
      {with_chunk(png, "eXIf", exif_tiff(1, std::pair{100u, 100u}, 1)), std::nullopt},  // no unit
      {with_chunk(png, "eXIf", exif_tiff(1, std::nullopt)), std::nullopt},
      // pHYs comes first when there is one.
      {with_chunk(with_chunk(png, "eXIf", exif_tiff(1, std::pair{200u, 200u})), "pHYs",
                  be32(11811) + be32(11811) + std::string(1, '\1')),
       std::pair{299.9994, 299.9994}},
      {jpeg_with_exif(8, 8, exif_tiff(0, std::pair{300u, 300u})), std::pair{300.0, 300.0}},
      {jpeg_of(8, 8, 1, 150, 150, 0), std::pair{150.0, 150.0}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto dpi = pl::read_image_dpi(cases[i].bytes);
    ASSERT_EQ(dpi.has_value(), cases[i].dpi.has_value()) << i;
    if (dpi) {
      EXPECT_NEAR(dpi->first, cases[i].dpi->first, 1e-3) << i;
      EXPECT_NEAR(dpi->second, cases[i].dpi->second, 1e-3) << i;
    }
  }
  auto j = pl::decode_image_input(jpeg_with_exif(40, 20, exif_tiff(6, std::nullopt)));
  ASSERT_TRUE(j) << pl::fmt_pdf_error(j.error());
  EXPECT_EQ(j->width, 20u);
  EXPECT_EQ(j->height, 40u);
}

// A GIF's first frame on white paper the size of its screen: placed at its offset, transparent
// pixels white, interlaced rows in their places, later frames ignored.
TEST(ImageInput, GifFirstFrame) {
  GifFrame f;
  f.left = 2, f.top = 1, f.width = 4, f.height = 10, f.transparent = 1;
  // Column 0 has index 1, which is green in the table but marked transparent, so green showing up
  // there means the mark was ignored. In the other columns rows 3 and 7 are blue, rows 0, 6 and 9
  // red and the rest black, so misplaced interlaced rows change the colours.
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) f.pixels.push_back(uint8_t(x == 0 ? 1 : y % 4 == 3 ? 2 : y % 3 == 0 ? 0 : 3));
  // A solid blue frame at the corner without transparency. If it were drawn, it would cover both
  // the point outside the first frame and the transparent one, and both would fail to be white.
  GifFrame later = f;
  later.left = later.top = 0;
  later.transparent = -1;
  std::fill(later.pixels.begin(), later.pixels.end(), uint8_t(2));
  for (bool interlace : {false, true}) {
    f.interlace = interlace;
    auto img = pl::decode_image_input(gif_of(8, 12, {f, later}));
    ASSERT_TRUE(img) << pl::fmt_pdf_error(img.error());
    EXPECT_EQ(img->width, 8u);
    EXPECT_EQ(img->height, 12u);
    using C = std::array<uint8_t, 3>;
    EXPECT_EQ(rgb_at(*img, 0, 0), (C{255, 255, 255})) << "outside the frame";
    EXPECT_EQ(rgb_at(*img, 2, 1), (C{255, 255, 255})) << "transparent";
    for (int y = 0; y < f.height; ++y) {
      // Column 1 of the frame is screen column 3, because the frame starts at 2; row y lands on
      // screen row 1 + y.
      const uint8_t i = f.pixels[size_t(y) * 4 + 1];
      const C want = i == 0 ? C{255, 0, 0} : i == 2 ? C{0, 0, 255} : C{0, 0, 0};
      EXPECT_EQ(rgb_at(*img, 3, uint32_t(1 + y)), want) << "row " << y << (interlace ? " interlaced" : "");
    }
  }
  auto dpi = pl::read_image_dpi(gif_of(8, 12, {f}));
  EXPECT_FALSE(dpi);

  // The frame is a single pixel and only the screen is 30001 wide, so the side limit has to be
  // taken from the screen.
  const std::string big = gif_of(30001, 1, {GifFrame{0, 0, 1, 1, false, -1, {0}}});
  auto over = pl::decode_image_input(big);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "image: 30001 x 1 pixels is over the limit of 30000 per side");
  const std::string whole = gif_of(8, 12, {f});
  // The header and colour table take 25 bytes, so a cut at 30 falls inside the control extension,
  // before any picture. The second file is complete but has no frame.
  for (const std::string& bad : {whole.substr(0, 30), gif_of(8, 12, {})}) {
    auto r = pl::decode_image_input(bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("image: gif: ")) << r.error().text;
  }
}

// --- page-image packages ---

namespace {

// Writes the low octal digits from the right and leaves zeros in front: 10 in 11 digits gives
// 00000000012. Digits that do not fit are dropped, so the field has to be wide enough.
std::string fmt_octal(size_t v, size_t digits) {
  std::string s(digits, '0');
  for (size_t i = digits; i-- > 0 && v; v >>= 3) s[i] = char('0' + (v & 7));
  return s;
}

// Fills the fixed fields of a ustar header at their byte offsets. The name field has 100 bytes, so
// a longer name must travel in an extension member instead.
std::string tar_header(const std::string& name, size_t size, char type = '0') {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 7, "0000644");
  h.replace(108, 7, "0000000");
  h.replace(116, 7, "0000000");
  h.replace(124, 11, fmt_octal(size, 11));
  h.replace(136, 11, "00000000000");
  h[156] = type;
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  // The checksum is defined over the header with its own field full of spaces, so the spaces go in
  // first and every other field must be final by now. Bytes are summed as unsigned, which matters
  // for names with bytes above 127.
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (char c : h) sum += uint8_t(c);
  h.replace(148, 7, fmt_octal(sum, 6) + std::string(1, '\0'));
  return h;
}

std::string tar_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  for (const auto& [name, body] : files) {
    out += tar_header(name, body.size());
    out += body;
    // Fills the body up to whole 512-byte blocks: 1000 bytes get 24 more, and 1024 get none thanks
    // to the outer remainder. The 1024 zero bytes at the end are the two empty blocks that close
    // an archive.
    out.append((512 - body.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

std::string gzip_of(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  // The output is sized from deflateBound, so a single call with Z_FINISH can complete the stream.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string hocr_of(int w, int h, const std::string& word) {
  return "<html><body><div class='ocr_page' title='image \"x.tif\"; bbox 0 0 " + std::to_string(w) + " " +
         std::to_string(h) + "; ppageno 0'><span class='ocrx_word' title='bbox 2 3 20 12; x_wconf 90'>" + word +
         "</span></div></body></html>";
}

std::string all_text_of(const vellith::VellithDocument& doc) {
  std::string out;
  for (const auto& n : doc.nodes) {
    const vellith::node::Paragraph* p = n.get<vellith::node::Paragraph>();
    // A paragraph may stand directly in the node list or wrapped in a Placed node, so both forms
    // are searched; other nodes add nothing.
    if (auto* pl = n.get<vellith::node::Placed>()) p = pl->inner->get<vellith::node::Paragraph>();
    if (p) out += p->text + "\n";
  }
  return out;
}

}  // namespace

TEST(MetsPackage, NaturalOrder) {
  // Runs of digits compare as numbers, so 2 comes before 10 and 0002 before 10. Equal numbers with
  // different zeros still get a fixed order, p02 before p2, and a name is not less than itself, as
  // a sort requires.
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"p2", "p10", true}, {"p10", "p2", false}, {"page-0002", "page-10", true}, {"a", "b", true},
      {"p2", "p2", false}, {"p02", "p2", true},  {"p2a", "p2b", true},           {"p9", "q1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(MetsPackage, HocrWordsAndPageBox) {
  auto p = pl::parse_hocr(
      "<div class='ocr_page' title='bbox 0 0 800 600'><span class='ocrx_word' title='bbox 1 2 3 4'>Fish &amp;amp; "
      "chips</span><span class='ocrx_word' title='bbox 5 6 7 8'> </span><span class='ocrx_word' "
      "title='bbox 9 9 9 9'><b>bold</b></span><span class='ocrx_word' title='bbox 10 11 12 13'>&lt;x&gt;</span>");
  ASSERT_TRUE(p.width && p.height);
  EXPECT_EQ(*p.width, 800);
  EXPECT_EQ(*p.height, 600);
  ASSERT_EQ(p.words.size(), 2u);  // the blank one dropped, the one holding markup not matched
  // Entities are decoded once only: &amp;amp; becomes &amp; and does not go on to become a plain
  // ampersand.
  EXPECT_EQ(p.words[0].text, "Fish &amp; chips");
  EXPECT_EQ(p.words[0].x0, 1);
  EXPECT_EQ(p.words[0].y1, 4);
  EXPECT_EQ(p.words[1].text, "<x>");
  EXPECT_FALSE(pl::parse_hocr("<div class='ocr_carea' title='bbox 0 0 5 5'>").width);
}

TEST(MetsPackage, PairsBecomePagesInNaturalOrder) {
  // The archive lists p10 ahead of p2, so the order of the result must come from the names. The
  // upper-case p3.TIF finds no partner, and both .html and .hocr count as hOCR.
  const std::string archive = gzip_of(tar_of({{"book/p10.tif", tiff_of(40, 20)},
                                              {"book/p10.html", hocr_of(40, 20, "ten")},
                                              {"book/p2.tif", tiff_of(60, 30)},
                                              {"book/p2.hocr", hocr_of(60, 30, "two")},
                                              {"book/p3.TIF", tiff_of(10, 10)},
                                              {"book/p3.hocr", hocr_of(10, 10, "three")},
                                              {"book/readme.txt", "x"}}));
  WholePageLayout layout;
  auto p = image_pipeline(layout);
  auto doc = pl::convert_mets_package(archive, "book.tar.gz", p);
  ASSERT_TRUE(doc) << pl::fmt_pdf_error(doc.error());
  EXPECT_EQ(page_sizes(*doc), (std::vector<std::pair<float, float>>{{60, 30}, {40, 20}}));
  const std::string text = all_text_of(*doc);
  EXPECT_LT(text.find("two"), text.find("ten")) << text;
  EXPECT_EQ(text.find("three"), std::string::npos);
  // Members without a partner, like p3 and the text file, are passed over without being recorded
  // as errors.
  EXPECT_TRUE(doc->errors.empty());
}

TEST(MetsPackage, ADamagedPageIsSkippedAndRecorded) {
  const std::string archive = gzip_of(tar_of({{"p1.tif", std::string("II*\0 not really", 15)},
                                              {"p1.hocr", hocr_of(40, 20, "one")},
                                              {"p2.tif", tiff_of(40, 20)},
                                              {"p2.hocr", hocr_of(40, 20, "two")}}));
  WholePageLayout layout;
  auto p = image_pipeline(layout);
  testing::internal::CaptureStderr();
  auto doc = pl::convert_mets_package(archive, "book.tar.gz", p);
  // The capture is ended before the first assertion, which could return from the test and leave
  // stderr redirected.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(doc) << pl::fmt_pdf_error(doc.error());
  EXPECT_EQ(page_sizes(*doc).size(), 1u);
  // The same reason has to appear in the line on stderr and in the document's error list, each
  // with its own wording around it. The page number is the page's place in the sorted list,
  // counted from 1.
  const std::string message = "image p1 cannot be read: pdf: pdfium error: image: tiff: the header does not read";
  EXPECT_EQ(err, "vellith: mets-gbs: page 1: " + message + "; skipped\n");
  ASSERT_EQ(doc->errors.size(), 1u);
  EXPECT_EQ(doc->errors[0].message, "Page 1 failed to parse: " + message);
  EXPECT_EQ(doc->errors[0].page_no, 1u);
}

TEST(MetsPackage, ArchiveErrors) {
  WholePageLayout layout;
  auto p = image_pipeline(layout);
  const std::string plain = tar_of({{"p1.tif", tiff_of(8, 8)}, {"p1.hocr", hocr_of(8, 8, "x")}});
  auto not_gz = pl::convert_mets_package(plain, "a", p);
  ASSERT_FALSE(not_gz);
  EXPECT_TRUE(not_gz.error().text.starts_with("mets tar: ")) << not_gz.error().text;
  EXPECT_EQ(not_gz.error().kind, pl::PdfErrorKind::Document);
  {
    // A limit of 0 members makes the very first one too many. The text also states the other two
    // limits, 256 MiB and 1024 MiB in bytes; this guard does not touch their variables, so the
    // comparison needs them at these values in the environment.
    EnvGuard e("VELLITH_ZIP_MAX_ENTRIES", "0");
    auto r = pl::convert_mets_package(gzip_of(plain), "a", p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "mets tar: over the archive limits (0 members, 268435456 bytes each, 1073741824 bytes in all; "
              "VELLITH_ZIP_MAX_ENTRIES / _MAX_ENTRY_MB / _MAX_TOTAL_MB)");
  }
  auto none = pl::convert_mets_package(gzip_of(tar_of({{"p1.tif", tiff_of(8, 8)}})), "a", p);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "mets: no hOCR/TIFF page pairs found in archive");
  testing::internal::CaptureStderr();
  // Unlike in the test above, no readable page is left here, so the whole conversion fails and
  // gives the reason for page 1.
  auto bad = pl::convert_mets_package(gzip_of(tar_of({{"p1.tif", "junk"}, {"p1.hocr", hocr_of(8, 8, "x")}})), "a", p);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("mets: no page could be read (page 1: image p1 cannot be read: "))
      << bad.error().text;
  std::string sparse = tar_header("s.tif", 0, 'S') + std::string(1024, '\0');
  auto s = pl::convert_mets_package(gzip_of(sparse), "a", p);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "mets tar: GNU sparse members are not supported");
}

namespace {

// One tar member of any type, padded to its 512-byte blocks.
std::string tar_member(const std::string& name, const std::string& body, char type) {
  return tar_header(name, body.size(), type) + body + std::string((512 - body.size() % 512) % 512, '\0');
}

// A pax record: its decimal length (counting itself), a space, key=value and a line feed.
std::string pax_record(const std::string& key, const std::string& value) {
  const std::string rest = " " + key + "=" + value + "\n";
  // The length counts its own digits, so it is raised until it agrees with itself. For
  // mtime=1700000000.5 the rest has 20 bytes: 21 would need 22, and 22 fits.
  size_t len = rest.size() + 1;
  while (std::to_string(len).size() + rest.size() != len) ++len;
  return std::to_string(len) + rest;
}

}  // namespace

// Long names from GNU and pax extension headers name the next member only; long links, global
// headers and a pax record that does not fit name nothing; bad bytes in a long name are repaired.
TEST(MetsPackage, LongNamesFromGnuAndPaxHeaders) {
  // At 126 characters the folder alone is longer than the 100-byte name field, so these names can
  // only come from an extension header. Each page below has its own width, which tells in the
  // result which pairs were found.
  const std::string deep = "book/" + std::string(120, 'd') + "/";
  std::string tar;
  tar += tar_member("././@LongLink", deep + "p1.tif" + std::string(1, '\0'), 'L');
  // The header name ends in .bin, so the page counts as a TIFF only if the long name replaced it.
  // Its partner p1.hocr lies outside the long folder, so pairs are matched without their folders.
  tar += tar_member("truncated-name.bin", tiff_of(30, 10), '0');
  tar += tar_member("p1.hocr", hocr_of(30, 10, "one"), '0');
  // The path stands behind another record, so the reader has to step over mtime by its length to
  // find it.
  tar += tar_member("PaxHeaders/x", pax_record("mtime", "1700000000.5") + pax_record("path", deep + "p2.tif"), 'x');
  tar += tar_member("PaxHeaders/p2", tiff_of(50, 10), '0');
  tar += tar_member("p2.hocr", hocr_of(50, 10, "two"), '0');
  // Neither a global header nor a long link names the next member.
  tar += tar_member("PaxGlobal", pax_record("path", "p8.tif"), 'g');
  tar += tar_member("././@LongLink", std::string("p9.tif") + '\0', 'K');
  tar += tar_member("p4.tif", tiff_of(70, 10), '0');
  tar += tar_member("p4.hocr", hocr_of(70, 10, "four"), '0');
  // A directory takes the pending long name; the file after it keeps its own.
  tar += tar_member("././@LongLink", std::string("p6.tif") + '\0', 'L');
  tar += tar_member("dir/", "", '5');
  tar += tar_member("p5.tif", tiff_of(90, 10), '0');
  tar += tar_member("p5.hocr", hocr_of(90, 10, "five"), '0');
  // A record longer than the header stops the reading: no path.
  tar += tar_member("PaxHeaders/y", "99 path=p6.tif\n", 'x');
  // The broken record claims 99 bytes but has 15, so this member keeps the name p6.bin and p6.hocr
  // stays without a picture. That is why width 110 and the word "six" must be missing.
  tar += tar_member("p6.bin", tiff_of(110, 10), '0');
  tar += tar_member("p6.hocr", hocr_of(110, 10, "six"), '0');
  // A long name that is not UTF-8 is repaired, and then pairs with the repaired name.
  tar += tar_member("././@LongLink",
                    std::string("p\xff"
                                "7.tif") +
                        '\0',
                    'L');
  tar += tar_member("p7-short.tif", tiff_of(130, 10), '0');
  tar += tar_member(
      "p\xEF\xBF\xBD"
      "7.hocr",
      hocr_of(130, 10, "seven"), '0');
  tar.append(1024, '\0');
  WholePageLayout layout;
  auto p = image_pipeline(layout);
  auto doc = pl::convert_mets_package(gzip_of(tar), "book.tar.gz", p);
  ASSERT_TRUE(doc) << pl::fmt_pdf_error(doc.error());
  EXPECT_EQ(page_sizes(*doc),
            (std::vector<std::pair<float, float>>{{30, 10}, {50, 10}, {70, 10}, {90, 10}, {130, 10}}));
  const std::string text = all_text_of(*doc);
  for (const char* word : {"one", "two", "four", "five", "seven"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
  EXPECT_EQ(text.find("six"), std::string::npos) << text;
}

TEST(MetsPackage, ExtensionHeadersHaveTheirLimits) {
  WholePageLayout layout;
  auto p = image_pipeline(layout);
  const std::string message = "mets tar: extension headers over 1048576 bytes each or 16777216 in all";
  const std::string pair = tar_member("p1.tif", tiff_of(8, 8), '0') + tar_member("p1.hocr", hocr_of(8, 8, "x"), '0');
  // One at the limit passes; one byte over fails.
  for (size_t size : {size_t(1048576), size_t(1048577)}) {
    // A long link names nothing, so even a body of a million bytes leaves the names of the pair
    // after it unchanged, and only the size limit decides.
    const std::string tar = tar_member("././@LongLink", std::string(size, 'n'), 'K') + pair + std::string(1024, '\0');
    auto r = pl::convert_mets_package(gzip_of(tar), "a", p);
    EXPECT_EQ(r.has_value(), size == 1048576) << size;
    if (!r) {
      EXPECT_EQ(r.error().text, message);
    }
  }
  // Sixteen at the limit pass; a seventeenth goes over the total.
  for (int count : {16, 17}) {
    std::string tar;
    // Sixteen bodies of 1048576 bytes make exactly 16777216, the limit in all. Each one alone is
    // at its own limit and passes, so only the total can refuse the seventeenth.
    for (int i = 0; i < count; ++i) tar += tar_member("PaxGlobal", std::string(1048576, 'g'), 'g');
    tar += pair + std::string(1024, '\0');
    auto r = pl::convert_mets_package(gzip_of(tar), "a", p);
    EXPECT_EQ(r.has_value(), count == 16) << count;
    if (!r) {
      EXPECT_EQ(r.error().text, message);
    }
  }
}

// Through the converter: pictures and page-picture packages take the pipeline road.
TEST(MetsPackage, ConverterRoadsForPicturesAndPackages) {
  vellith::ConverterStages stages;
  pl::add_pdf_stages(stages);
  const vellith::Converter converter(std::move(stages));
  // A folder that does not exist makes the layout model fail to load even on a machine that has
  // models installed. An error naming the layout then shows that the picture got as far as the
  // page step.
  EnvGuard models("VELLITH_MODELS_DIR", "/nonexistent-models");
  auto o = vellith::default_convert_options();
  auto picture =
      vellith::convert_file(converter, vellith::file_bytes("scan.png", png_of(40, 30), vellith::InputFormat::image), o);
  ASSERT_FALSE(picture);  // no layout model here: the page step's own error
  EXPECT_EQ(vellith::display(picture.error()).find("not converted by this build"), std::string::npos)
      << vellith::display(picture.error());
  EXPECT_NE(vellith::display(picture.error()).find("layout"), std::string::npos) << vellith::display(picture.error());
  auto package = vellith::convert_file(
      converter, vellith::file_bytes("book.tar.gz", gzip_of(tar_of({{"p1.txt", "x"}})), vellith::InputFormat::mets_gbs),
      o);
  ASSERT_FALSE(package);
  // The package fails for want of pairs, an error of the archive reader, which shows that this
  // input format reached that reader and was stopped before a model was needed.
  EXPECT_NE(vellith::display(package.error()).find("mets: no hOCR/TIFF page pairs found in archive"), std::string::npos)
      << vellith::display(package.error());
}
