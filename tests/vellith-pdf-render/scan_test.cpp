// The scanned-page fast path: pages of full-page images in every scan codec drawn by the fast
// path agree with the full renderer; everything it cannot draw exactly declines with its reason.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codec_fixtures.h"
#include "image_compare.h"
#include "pdf_writer.h"
#include "vellith-pdf/render/render.h"
#include "vellith-pdf/render/scan_raster.h"
#include "vellith-pdf/render/stage_timing.h"

using namespace vellith::pdf;
using namespace vellith::pdf::render;
using render_test::PdfWriter;

namespace {

std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A 200 x 260 picture with smooth areas and a few hard edges.
std::vector<uint8_t> picture(int comps, int w = 200, int h = 260) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * comps);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) {
        // With three components red rises from left to right, green from top to bottom, and blue
        // stays at 128. Dividing by w - 1 and h - 1 makes the last column and row reach 255.
        int v = c == 0 ? x * 255 / (w - 1) : c == 1 ? y * 255 / (h - 1) : 128;
        // A single component takes the mean of both ramps, so a mirrored or turned picture differs
        // from the right one.
        if (comps == 1) v = (x * 255 / (w - 1) + y * 255 / (h - 1)) / 2;
        // The block covers x from 61 to 89 and y from 101 to 179. It is off centre and gives the
        // smooth picture its hard edges.
        if (x > 60 && x < 90 && y > 100 && y < 180) v = 20;  // a dark block
        px[(static_cast<size_t>(y) * w + x) * comps + c] = static_cast<uint8_t>(v);
      }
  return px;
}

// Bilevel squares, 1 = black.
std::vector<uint8_t> squares(int w = 200, int h = 260) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  // Squares are 20 pixels wide: x = 25, y = 0 gives 1 + 0, which is black, and x = 25, y = 25
  // gives 2, which is white.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = ((x / 20) + (y / 20)) % 2;
  return px;
}

// Packs one byte a pixel into rows of bits, highest bit first, each row padded to a whole byte:
// 200 pixels take 25 bytes. With one_is_black false the bits come out inverted, so black pixels
// are 0.
std::string packed_bits(const std::vector<uint8_t>& px, int w, int h, bool one_is_black) {
  // Starts from zero bytes because the loop only sets bits. Pixel x = 10 goes to the second byte
  // as 0x80 >> 2, or 0x20.
  std::string out(static_cast<size_t>((w + 7) / 8) * h, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((px[static_cast<size_t>(y) * w + x] != 0) == one_is_black)
        out[static_cast<size_t>(y) * ((w + 7) / 8) + x / 8] |= static_cast<char>(0x80 >> (x % 8));
  return out;
}

// One page 100 x 130 points showing the image over the whole page.
std::string image_page(const std::string& dict, const std::string& data,
                       const std::string& content = "q 100 0 0 130 0 0 cm /Im Do Q",
                       const std::string& page_extra = "/MediaBox [0 0 100 130]",
                       const std::string& more_resources = "") {
  PdfWriter w;
  int im = w.add_stream("/Type /XObject /Subtype /Image " + dict, data);
  // The resource name /Im has to match the Do in the content, so a caller that passes its own
  // content must draw /Im as well.
  w.add_page(content, "<< /XObject << /Im " + std::to_string(im) + " 0 R >> " + more_resources + " >>", page_extra);
  return w.build();
}

// Shared ground for the page tests: a fixed environment, and helpers that open a PDF and turn the
// fast path's answer into one string.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELLITH_FONT_DIRS", "/usr/share/fonts/opentype/urw-base35", 1);
    setenv("VELLITH_SYSTEM_FONTS", "0", 1);
    // A value left over from the caller's shell could switch the fast path off and make each page
    // decline.
    unsetenv("VELLITH_SCAN_RASTER");
  }
  static SharedRenderDocument open(const std::string& pdf) {
    auto d = open_render_document(pdf);
    EXPECT_TRUE(d.has_value());
    return d ? *d : nullptr;
  }
  // Gives "drawn" when the fast path made the page, its reason when it declined, and "no document"
  // when the PDF did not open, so a table can compare plain strings.
  static std::string why(const std::string& pdf, uint32_t w = 100, uint32_t h = 130) {
    auto d = open(pdf);
    if (!d) return "no document";
    auto r = scan_raster_page_why(*d, 0, w, h);
    return r ? std::string("drawn") : r.error();
  }
};

// Draws each page twice, by the fast path and by the full renderer at the same size, and compares
// the results. A decline counts as a failure, since each of these pages is one the fast path has
// to take.
TEST_F(ScanTest, FullPageScansAgreeWithTheFullRenderer) {
  const int w = 200, h = 260;
  auto gray = picture(1), rgb = picture(3), bits = squares();
  std::string fax = render_test::fax_strip(bits, w, h);
  struct Case {
    const char* name;
    std::string dict, data;
    std::string content = "q 100 0 0 130 0 0 cm /Im Do Q";
    std::string page_extra = "/MediaBox [0 0 100 130]";
    // The cases with 1-bit samples raise this to 4.0; the 8-bit ones keep 2.0.
    double tolerance = 2.0;
  };
  const std::string size = "/Width 200 /Height 260 ";
  // In the indexed pair a 0 bit is red and a 1 bit blue. The stencil is packed the other way
  // round, because a PDF image mask paints where the sample is 0 by default, so the black squares
  // come out blue. The untransformed JPEG stores plain RGB and says so with /ColorTransform 0;
  // reading it as YCbCr would give wrong colours.
  std::vector<Case> cases = {
      {"Flate gray", size + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
       PdfWriter::deflate(bytes_of(gray))},
      {"Flate RGB", size + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
       PdfWriter::deflate(bytes_of(rgb))},
      {"JPEG gray", size + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
       render_test::make_jpeg(w, h, 1, gray)},
      {"JPEG RGB", size + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
       render_test::make_jpeg(w, h, 3, rgb)},
      {"JPEG RGB stored untransformed",
       size + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /DecodeParms << /ColorTransform 0 >>",
       render_test::make_jpeg(w, h, 3, rgb, 95, true)},
      {"CCITT G4",
       size + "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 200 "
              "/Rows 260 >>",
       fax, "q 100 0 0 130 0 0 cm /Im Do Q", "/MediaBox [0 0 100 130]", 4.0},
      {"JBIG2", size + "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
       render_test::jbig2_mmr(w, h, fax), "q 100 0 0 130 0 0 cm /Im Do Q", "/MediaBox [0 0 100 130]", 4.0},
      {"1-bit indexed pair", size + "/ColorSpace [/Indexed /DeviceRGB 1 <FF0000 0000FF>] /BitsPerComponent 1",
       packed_bits(bits, w, h, true), "q 100 0 0 130 0 0 cm /Im Do Q", "/MediaBox [0 0 100 130]", 4.0},
      {"stencil mask in blue", size + "/ImageMask true", packed_bits(bits, w, h, false),
       "0 0 1 rg q 100 0 0 130 0 0 cm /Im Do Q", "/MediaBox [0 0 100 130]", 4.0},
      {"rotated page", size + "/ColorSpace /DeviceGray /BitsPerComponent 8", bytes_of(gray),
       "q 100 0 0 130 0 0 cm /Im Do Q", "/MediaBox [0 0 100 130] /Rotate 90"},
      {"image in a form under a clip", size + "/ColorSpace /DeviceRGB /BitsPerComponent 8", bytes_of(rgb),
       "q 0 0 50 130 re W n 100 0 0 130 0 0 cm /Im Do Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open(image_page(c.dict, c.data, c.content, c.page_extra));
    ASSERT_TRUE(doc);
    // The size comes from the page geometry and not from the MediaBox text, so the rotated page
    // needs no case of its own. The upright page of 100 x 130 points becomes 150 x 195 pixels.
    auto geo = page_geometry(*doc, 0);
    ASSERT_TRUE(geo);
    auto pw = static_cast<uint32_t>(geo->width * 1.5), ph = static_cast<uint32_t>(geo->height * 1.5);
    auto fast = scan_raster_page_why(*doc, 0, pw, ph);
    ASSERT_TRUE(fast.has_value()) << fast.error();
    ASSERT_EQ(fast->width, pw);
    ASSERT_EQ(fast->height, ph);
    auto r = new_page_renderer(doc, 0.0);
    auto full = rasterize_page(r, 0, pw, ph, 0.0);
    ASSERT_TRUE(full.has_value());
    double err = render_test::block_mean_error(*fast, *full);
    // The measured error is printed for passing cases too, which shows how near each one is to its
    // tolerance.
    std::printf("  %-30s block-mean error %.2f\n", c.name, err);
    EXPECT_LE(err, c.tolerance);
  }
}

// Each row pairs a page with the exact reason expected, so a page that declines for another cause
// fails too. Several refusals stand next to a close relative that is drawn, which marks where the
// limit lies.
TEST_F(ScanTest, DeclinesWhatItCannotDrawExactly) {
  const std::string gray2 = "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8";
  // One gray byte for each of the 2 x 2 pixels. The row with "xyz" is one byte short and is
  // refused as truncated.
  const std::string px4(4, '\x80');
  const std::string draw = "q 100 0 0 130 0 0 cm /Im Do Q";
  std::string nested = draw;
  struct Case {
    std::string expect, pdf;
  };
  // Forms nested n deep around the image.
  auto nested_forms = [&](int n) {
    PdfWriter w;
    int im = w.add_stream("/Type /XObject /Subtype /Image " + gray2, px4);
    int inner = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 130] /Resources << /XObject << /Im " +
                                 std::to_string(im) + " 0 R >> >>",
                             draw);
    for (int i = 1; i < n; ++i)
      inner = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 130] /Resources << /XObject << /F " +
                               std::to_string(inner) + " 0 R >> >>",
                           "/F Do");
    w.add_page("/F Do", "<< /XObject << /F " + std::to_string(inner) + " 0 R >> >>", "/MediaBox [0 0 100 130]");
    return w.build();
  };
  // These saves are not closed again, and 257 of them are far beyond the depth at which the fast
  // path declines.
  std::string deep_q;
  for (int i = 0; i < 257; ++i) deep_q += "q ";
  // What leaves no mark is let through: a link, an annotation hidden by /F 2, text in mode 3,
  // which is invisible, an unknown operator between BX and EX, or a /ca of 1. A clip turned by 90
  // degrees is still an upright rectangle, one turned by 45 is not. An empty clip hides the image,
  // so the page counts as having none. Without /Columns a CCITT row is 1728 pixels, too narrow for
  // a width of 2000. A slant of 0.4 points over 100 is accepted, one of 60 is not.
  std::vector<Case> cases = {
      {"drawn", image_page(gray2, px4)},
      {"annotation",
       image_page(gray2, px4, draw, "/MediaBox [0 0 100 130] /Annots [<< /Subtype /Widget /Rect [0 0 1 1] >>]")},
      {"drawn",
       image_page(gray2, px4, draw,
                  "/MediaBox [0 0 100 130] /Annots [<< /Subtype /Link /Rect [0 0 1 1] >> << /Subtype /Text /F 2 >>]")},
      {"non-rectangular clip", image_page(gray2, px4, "0 0 10 10 re 20 20 10 10 re W n " + draw)},
      {"non-rectangular clip", image_page(gray2, px4, "0 0 m 10 0 l 10 10 l h W n " + draw)},
      {"non-rectangular clip",
       image_page(gray2, px4, "q 0.7071 0.7071 -0.7071 0.7071 50 0 cm 0 0 50 50 re W n Q " + draw)},
      {"drawn", image_page(gray2, px4, "q 0 1 -1 0 100 0 cm 0 0 50 50 re W n Q " + draw)},
      {"painted path (f)", image_page(gray2, px4, "0 0 10 10 re f " + draw)},
      {"drawn", image_page(gray2, px4, "BT 3 Tr /F1 12 Tf (hidden) Tj ET " + draw)},
      {"visible text", image_page(gray2, px4, "BT /F1 12 Tf (seen) Tj ET " + draw)},
      {"no image on the page", image_page(gray2, px4, "0 0 0 0 re W n " + draw)},
      {"drawn", nested_forms(12)},
      {"form nesting", nested_forms(13)},
      {"q nesting", image_page(gray2, px4, deep_q + draw)},
      {"drawn", image_page(gray2, px4, "BX 1 2 zz EX " + draw)},
      {"operator zz", image_page(gray2, px4, "1 2 zz " + draw)},
      {"ExtGState /ca",
       image_page(gray2, px4, "/G0 gs " + draw, "/MediaBox [0 0 100 130]", "/ExtGState << /G0 << /ca 0.5 >> >>")},
      {"drawn", image_page(gray2, px4, "/G0 gs " + draw, "/MediaBox [0 0 100 130]",
                           "/ExtGState << /G0 << /ca 1 /BM /Normal >> >>")},
      {"shading", image_page(gray2, px4, "/Sh sh " + draw)},
      {"soft/colour-key mask", image_page(gray2 + " /Mask [0 10]", px4)},
      {"codec JPXDecode", image_page(gray2 + " /Filter /JPXDecode", px4)},
      {"16 bits per component",
       image_page("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 16", std::string(8, 'x'))},
      {"0 bits per component", image_page("/Width 2 /Height 2 /ColorSpace /DeviceGray", px4)},
      {"4-bit RGB", image_page("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 4", std::string(6, 'x'))},
      {"truncated image data", image_page(gray2, "xyz")},
      {"image size", image_page("/Width 65537 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", px4)},
      // Within the per-side bound but past the renderer's pixel bound: refused before decoding.
      {"image size",
       image_page("/Width 10000 /Height 10000 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                  "/DecodeParms << /K -1 /Columns 10000 >>",
                  px4)},
      {"colour space /DeviceCMYK",
       image_page("/Width 2 /Height 2 /ColorSpace /DeviceCMYK /BitsPerComponent 8", std::string(16, 'x'))},
      {"JPEG size differs from the dictionary",
       image_page("/Width 2 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                  render_test::make_jpeg(4, 4, 1, std::vector<uint8_t>(16, 100)))},
      {"JPEG components vs colour space",
       image_page("/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                  render_test::make_jpeg(4, 4, 3, std::vector<uint8_t>(48, 100)))},
      {"CCITT columns", image_page(gray2 + " /Filter /CCITTFaxDecode /DecodeParms << /Columns 0 >>", px4)},
      {"CCITT columns narrower than the image",
       image_page("/Width 2000 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode", px4)},
      {"stencil mask fill colour", image_page("/Width 8 /Height 1 /ImageMask true", "\x0F", "/P0 cs /X scn " + draw)},
      {"general affine image placement", image_page(gray2, px4, "q 100 60 0 130 0 0 cm /Im Do Q")},
      {"drawn", image_page(gray2, px4, "q 100 0.4 0 130 0 0 cm /Im Do Q")},
  };
  for (const auto& c : cases) EXPECT_EQ(why(c.pdf), c.expect);
  // The switch is read again on each call, since the answers change within one process. Its value
  // is matched by case: "off" declines, "OFF" has no effect and the page is drawn.
  setenv("VELLITH_SCAN_RASTER", "off", 1);
  EXPECT_EQ(why(image_page(gray2, px4)), "VELLITH_SCAN_RASTER=pdfium");
  setenv("VELLITH_SCAN_RASTER", "OFF", 1);
  EXPECT_EQ(why(image_page(gray2, px4)), "drawn");
  unsetenv("VELLITH_SCAN_RASTER");
  // A width of 0 is refused as a bitmap size, though the page itself could be drawn.
  EXPECT_EQ(why(image_page(gray2, px4), 0, 10), "bitmap size");
}

// The proof draws only what the renderer would draw the same way: past 64 saved states the
// renderer drops the oldest, so a deeper q declines.
TEST_F(ScanTest, SavedStatesDeclineWhereTheRendererDropsThem) {
  const std::string gray2 = "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8";
  // Puts n saves around the image and closes them all, so the content is balanced and the depth
  // alone decides the answer.
  auto nested_q = [](int n) {
    std::string c;
    for (int i = 0; i < n; ++i) c += "q ";
    c += "100 0 0 130 0 0 cm /Im Do";
    for (int i = 0; i < n; ++i) c += " Q";
    return c;
  };
  EXPECT_EQ(why(image_page(gray2, std::string(4, '\x80'), nested_q(64))), "drawn");
  // One save more than the 64 above is enough to decline.
  EXPECT_EQ(why(image_page(gray2, std::string(4, '\x80'), nested_q(65))), "q nesting");
}

TEST_F(ScanTest, AnImagePlacedTwiceIsDecodedOnce) {
  set_stage_timing_for_testing(true);
  // Returns how many decodes have been counted so far, or 0 if the stage has not been recorded
  // yet.
  auto count = [] {
    for (const auto& s : stage_timings_snapshot())
      if (s.key == "raster.decode") return s.count;
    return uint64_t{0};
  };
  uint64_t before = count();
  // Both Do operators name the same image object, once over the left half of the page and once
  // over the right half.
  auto doc = open(image_page("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(4, '\x40'),
                             "q 50 0 0 130 0 0 cm /Im Do Q q 50 0 0 130 50 0 cm /Im Do Q"));
  // The count was taken before this call, so the single decode allowed below has to cover both
  // finding the placements and drawing them.
  auto placements = scan_page_placements(*doc, 0, 100, 130);
  ASSERT_TRUE(placements.has_value());
  EXPECT_EQ(placements->size(), 2u);
  EXPECT_TRUE(scan_raster_page(*doc, 0, 100, 130).has_value());
  EXPECT_EQ(count() - before, 1u);
  set_stage_timing_for_testing(false);
}

// Stretching straight into a raster: orientation, mirroring and the pixel write modes.
TEST(ScanStretch, PlacementsMirrorTurnAndBlend) {
  // Starts out white, so a pixel that the stretch leaves alone still reads 255.
  auto raster = [] {
    PageImage r;
    r.width = 4, r.height = 6;
    r.rgb.assign(4 * 6 * 3, 255);
    return r;
  };
  // Reads red alone, which is enough for the gray images.
  auto px = [](const PageImage& r, int x, int y) { return int(r.rgb[(static_cast<size_t>(y) * r.width + x) * 3]); };
  DecodedScanImage img;  // 2 x 2 gray: top row black, white; bottom row white, white
  img.kind = DecodedScanImage::Kind::Gray, img.width = 2, img.height = 2, img.stride = 2;
  // The length is given because the data starts with a zero byte, which would otherwise end the
  // string at once.
  img.data = std::string("\x00\xFF\xFF\xFF", 4);
  ScanPlacement p;
  p.clip = {0, 0, 4, 6};

  // Image space has its top edge at v = 1 and the raster counts rows downwards, so y = 6 - 6v puts
  // the top of the image at row 0.
  p.matrix = {4, 0, 0, -6, 0, 6};  // upright
  auto r = raster();
  ASSERT_TRUE(stretch_scan_image(r, img, p).has_value());
  EXPECT_EQ(px(r, 0, 0), 0);
  EXPECT_EQ(px(r, 3, 0), 255);
  EXPECT_EQ(px(r, 0, 5), 255);

  // With y = 6v the top edge lands at the bottom of the raster, so the black pixel moves to the
  // last row.
  p.matrix = {4, 0, 0, 6, 0, 0};  // d > 0: upside down, the last row at the top
  r = raster();
  ASSERT_TRUE(stretch_scan_image(r, img, p).has_value());
  EXPECT_EQ(px(r, 0, 0), 255);
  EXPECT_EQ(px(r, 0, 5), 0);

  // With x = 4 - 4v and y = 6u the top image row becomes the left columns. Its black pixel stays
  // in the corner, and its white one is reached further down, at row 4.
  p.matrix = {0, 6, -4, 0, 4, 0};  // quarter turn: image rows left to right, columns top to bottom
  r = raster();
  ASSERT_TRUE(stretch_scan_image(r, img, p).has_value());
  EXPECT_EQ(px(r, 0, 0), 0);
  EXPECT_EQ(px(r, 0, 4), 255);
  EXPECT_EQ(px(r, 3, 0), 255);

  // The image now spans x from 10 to 14 while the clip ends at 4, so the raster must stay as it
  // was.
  p.matrix = {4, 0, 0, -6, 10, 6};  // outside the clip: nothing, and no failure
  r = raster();
  EXPECT_TRUE(stretch_scan_image(r, img, p).has_value());
  EXPECT_EQ(r.rgb, raster().rgb);

  // Two-colour 1-bit samples: a set bit takes the second colour.
  DecodedScanImage bits;
  bits.kind = DecodedScanImage::Kind::Bits, bits.width = 1, bits.height = 1, bits.stride = 1;
  // The highest bit is the first pixel, so the one sample is set and takes colors[1]. Red 0 and
  // blue 128 prove that the first colour, white, was not used.
  bits.data = "\x80";
  bits.has_colors = true;
  bits.colors = {std::array<uint8_t, 3>{255, 255, 255}, std::array<uint8_t, 3>{0, 0, 128}};
  p.matrix = {4, 0, 0, -6, 0, 6};
  r = raster();
  ASSERT_TRUE(stretch_scan_image(r, bits, p).has_value());
  EXPECT_EQ(r.rgb[0], 0);
  EXPECT_EQ(r.rgb[2], 128);

  // A stencil paints its colour where set and leaves the page elsewhere.
  DecodedScanImage mask;
  mask.kind = DecodedScanImage::Kind::MaskBits, mask.width = 2, mask.height = 1, mask.stride = 1;
  // The left sample is set and the right one clear. In this decoded form a set bit paints, so the
  // left half takes the colour and x = 3 stays white.
  mask.data = "\x80";
  p.color_known = true, p.r = 10, p.g = 20, p.b = 30;
  r = raster();
  ASSERT_TRUE(stretch_scan_image(r, mask, p).has_value());
  EXPECT_EQ(r.rgb[0], 10);
  EXPECT_EQ(r.rgb[2], 30);
  EXPECT_EQ(px(r, 3, 0), 255);
  // Without a known colour the stencil cannot be painted, and the call returns the reason instead
  // of picking one.
  p.color_known = false;
  EXPECT_EQ(stretch_scan_image(r, mask, p).error(), "stencil mask fill colour");
}

TEST(ScanStretch, AreaTapsSumToOneAndCoverTheirSpan) {
  // 2550 source pixels onto 612: about 4.17 source pixels a tap.
  auto taps = axis_taps(612, 0, 612, 2550, 0, 2550, false, false);
  ASSERT_TRUE(taps.has_value());
  for (const auto& t : *taps) {
    uint64_t sum = 0;
    for (uint32_t w : t.weights) sum += w;
    // Weights are fixed point with 65536 as one. An exact sum keeps a flat area at its own value;
    // a lower one would darken it.
    EXPECT_EQ(sum, 65536u);
    // A span of 4.17 pixels that starts late in one pixel covers the rest of it, four whole ones
    // and a bit of the next, which makes six at most.
    EXPECT_LE(t.last - t.first + 1, 6);
  }
  // The first and last taps reach both ends of the source, so no edge pixel is lost.
  EXPECT_EQ((*taps)[0].first, 0);
  EXPECT_EQ(taps->back().last, 2549);
  // Mirrored: the first output pixel reads the end of the source.
  auto mirrored = axis_taps(-612, 0, 1, 2550, 0, 2550, false, false);
  ASSERT_TRUE(mirrored.has_value());
  // A negative length runs the axis backwards. The first output pixel covers the last 4.17 source
  // pixels, from 2545.83 to 2550, so its first tap is 2545.
  EXPECT_GE((*mirrored)[0].first, 2545);
  // Enlarging with smoothing blends two neighbours.
  auto up = axis_taps(8, 0, 8, 2, 0, 2, true, false);
  ASSERT_TRUE(up.has_value());
  // Output pixel 3 has its centre at 3.5 / 4, or 0.875, in the source. That lies between the
  // source centres 0.5 and 1.5, so both pixels get a weight.
  EXPECT_EQ((*up)[3].weights.size(), 2u);
}

TEST(ScanColours, SampleTablesAndDecodeArrays) {
  ScanColorSpace gray;
  // Plain 8-bit gray needs no table, and an empty one means that the samples stand as they are.
  EXPECT_TRUE(scan_sample_colors(gray, 8, std::nullopt)->empty());
  // A Decode array of 1 to 0 reverses the scale, so a table is built and sample 0 becomes 255.
  auto inverted = scan_sample_colors(gray, 8, std::vector<double>{1, 0});
  ASSERT_EQ(inverted->size(), 256u);
  EXPECT_EQ((*inverted)[0][0], 255);
  // Gray needs a pair of numbers, so a single one is an error and not half a range.
  EXPECT_EQ(scan_sample_colors(gray, 8, std::vector<double>{1}).error(), "Decode array");
  ScanColorSpace pal{ScanColorSpace::Kind::Indexed};
  // The palette claims indexes 0 to 3 but holds the three bytes of one colour. The table still
  // gets all 16 entries that a 4-bit sample can name, so looking one up stays within bounds.
  pal.base_rgb = true, pal.hival = 3, pal.lookup = std::string("\xFF\x00\x00", 3);  // shorter than its highest index
  auto four = scan_sample_colors(pal, 4, std::nullopt);
  ASSERT_EQ(four->size(), 16u);
  EXPECT_EQ((*four)[0], (std::array<uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ((*four)[2], (std::array<uint8_t, 3>{0, 0, 0}));  // missing entries are black
  std::string rgb("\x00\x80\xFF", 3);
  // Each channel has its own pair: red is reversed, from 0 to 255, while green keeps its 128 under
  // 0 to 1. The bytes are changed in place.
  apply_rgb_decode(rgb, std::vector<double>{1, 0, 0, 1, 0, 1});
  EXPECT_EQ(static_cast<uint8_t>(rgb[0]), 255);
  EXPECT_EQ(static_cast<uint8_t>(rgb[1]), 128);
}

}  // namespace
