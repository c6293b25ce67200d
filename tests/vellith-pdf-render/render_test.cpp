// Pages written at test time, drawn at one pixel per point, checked at chosen pixels.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "codec_fixtures.h"
#include "image_compare.h"
#include "pdf_writer.h"
#include "vellith-pdf/raster/ccitt.h"
#include "vellith-pdf/raster/codecs.h"
#include "vellith-pdf/raster/color.h"
#include "vellith-pdf/raster/filters.h"
#include "vellith-pdf/raster/image.h"
#include "vellith-pdf/render/font.h"
#include "vellith-pdf/render/render.h"
#include "vellith-pdf/render/stage_timing.h"
#include "vellith-pdf/text/document.h"

using namespace vellith::pdf::render;
using render_test::PdfWriter;

namespace {

struct Px {
  int r, g, b;
};

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fallback faces come from the URW and Noto CJK folders only, whatever the host has (the
    // face index is built once per process, so every test names the same folders).
    setenv("VELLITH_FONT_DIRS", "/usr/share/fonts/opentype/urw-base35:/usr/share/fonts/opentype/noto", 1);
    setenv("VELLITH_SYSTEM_FONTS", "0", 1);
  }
  static PageImage render(const std::string& pdf, uint32_t w = 100, uint32_t h = 100, uint64_t page = 0) {
    auto doc = open_render_document(pdf);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return {};
    auto r = new_page_renderer(*doc, 0.0);
    auto img = rasterize_page(r, page, w, h, 0.0);
    EXPECT_TRUE(img.has_value());
    return img ? *img : PageImage{};
  }
  // The pixel under PDF point (x, y) of a 100 x 100 page drawn at 100 x 100 pixels.
  static Px at(const PageImage& img, int x, int y) {
    int row = static_cast<int>(img.height) - 1 - y;
    const uint8_t* p = &img.rgb[(static_cast<size_t>(row) * img.width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  static std::string page(const std::string& content, const std::string& res = "<< >>") {
    PdfWriter w;
    w.add_page(content, res);
    return w.build();
  }
};

#define EXPECT_PX(img, x, y, R, G, B, tol)               \
  do {                                                   \
    Px p_ = at(img, x, y);                               \
    EXPECT_NEAR(p_.r, R, tol) << "at " << x << "," << y; \
    EXPECT_NEAR(p_.g, G, tol) << "at " << x << "," << y; \
    EXPECT_NEAR(p_.b, B, tol) << "at " << x << "," << y; \
  } while (0)

}  // namespace

TEST_F(RenderTest, PageGeometryBoxesAndRotation) {
  struct Case {
    std::string extra, pages_extra;
    float w, h;
    uint16_t rot;
  };
  std::vector<Case> cases = {
      {"", "", 612, 792, 0},                        // no MediaBox anywhere
      {"/MediaBox [10 0 5 100]", "", 612, 792, 0},  // x1 <= x0 is ignored
      {"/MediaBox [0 0 600 800] /CropBox [50 50 650 700]", "", 550, 650, 0},
      {"/MediaBox [0 0 600 800] /CropBox [700 700 900 900]", "", 600, 800, 0},  // disjoint crop ignored
      {"/MediaBox [0 0 200 100] /Rotate -90", "", 100, 200, 270},
      {"/MediaBox [0 0 200 100] /Rotate 45", "", 200, 100, 0},
      {"/MediaBox [0 0 200 100] /Rotate 450", "", 100, 200, 90},
      {"/MediaBox [0 0 200 100]", "/Rotate 180", 200, 100, 180},  // inherited from the tree
  };
  for (const auto& c : cases) {
    PdfWriter w;
    w.pages_extra = c.pages_extra;
    w.add_page("", "<< >>", c.extra);
    auto doc = open_render_document(w.build());
    ASSERT_TRUE(doc.has_value());
    auto g = page_geometry(**doc, 0);
    ASSERT_TRUE(g.has_value());
    EXPECT_FLOAT_EQ(g->width, c.w) << c.extra;
    EXPECT_FLOAT_EQ(g->height, c.h) << c.extra;
    EXPECT_EQ(g->rotation, c.rot) << c.extra;
    EXPECT_FALSE(page_geometry(**doc, 1).has_value());
  }
}

namespace {
// A file from numbered object bodies (object 1 first) with a correct cross-reference table.
std::string raw_pdf(const std::vector<std::string>& bodies) {
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}
std::string stream_body(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}
}  // namespace

// The renderer's own walk up the page tree: Resources, MediaBox, CropBox and Rotate come from the
// nearest node that has them (a page's own entry first), through more than one level.
TEST_F(RenderTest, PageAttributesAreInheritedThroughThePageTree) {
  std::string content = stream_body("", "/Fm Do");
  std::string form = stream_body("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000]", "1 0 0 rg 0 0 1000 1000 re f");
  auto pdf = raw_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 3 /MediaBox [0 0 200 100] /Resources << /XObject << /Fm 7 0 R >> >> "
      ">>",
      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /CropBox [0 0 150 100] /Rotate 90 >>",
      "<< /Type /Page /Parent 3 0 R /Contents 6 0 R >>",
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 120 80] /Rotate 0 /Resources << >> /Contents 6 0 R >>",
      content,
      form,
      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
  });
  auto doc = open_render_document(pdf);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)->pages.size(), 3u);
  struct Case {
    uint64_t page;
    float w, h;
    uint16_t rot;
    bool red;  // the root's resources reach the page
  };
  const Case cases[] = {
      {0, 100, 150, 90, true},  // media from the root, crop and turn from the middle node
      {1, 120, 80, 0, false},   // its own box, turn and (empty) resources win; the crop still cuts
      {2, 200, 100, 0, true},   // straight under the root
  };
  for (const auto& c : cases) {
    auto g = page_geometry(**doc, c.page);
    ASSERT_TRUE(g.has_value()) << c.page;
    EXPECT_FLOAT_EQ(g->width, c.w) << c.page;
    EXPECT_FLOAT_EQ(g->height, c.h) << c.page;
    EXPECT_EQ(g->rotation, c.rot) << c.page;
    auto r = new_page_renderer(*doc, 0.0);
    auto img = rasterize_page(r, c.page, static_cast<uint32_t>(c.w), static_cast<uint32_t>(c.h), 0.0);
    ASSERT_TRUE(img.has_value()) << c.page;
    const uint8_t* mid = &img->rgb[((img->height / 2) * img->width + img->width / 2) * 3];
    EXPECT_EQ(mid[1], c.red ? 0 : 255) << c.page;
  }
}

// Loops in the page tree end: a parent chain that comes back on itself gives the default box
// and no turn, and a tree that names itself among its kids still lists its one page.
TEST_F(RenderTest, PageTreeLoopsEndTheWalk) {
  std::string content = stream_body("", "0 0 1 rg 0 0 50 50 re f");
  auto pdf = raw_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 5 0 R /Contents 4 0 R >>",
      content,
      "<< /Type /Pages /Parent 6 0 R /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Pages /Parent 5 0 R /Kids [5 0 R] /Count 1 >>",
  });
  auto doc = open_render_document(pdf);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)->pages.size(), 1u);
  auto g = page_geometry(**doc, 0);
  ASSERT_TRUE(g.has_value());
  EXPECT_FLOAT_EQ(g->width, 612);
  EXPECT_FLOAT_EQ(g->height, 792);
  EXPECT_EQ(g->rotation, 0);
  EXPECT_FALSE(vellith::pdf::is_dict(page_resources(**doc, (*doc)->pages[0])));
  auto r = new_page_renderer(*doc, 0.0);
  auto img = rasterize_page(r, 0, 61, 79, 0.0);
  ASSERT_TRUE(img.has_value());
  // The blue square of the content, without resources to miss, in the lower left.
  const uint8_t* px = &img->rgb[(static_cast<size_t>(img->height - 2) * img->width + 1) * 3];
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[0], 0);
}

TEST_F(RenderTest, RotatedPageIsTurnedToTheDisplayedOrientation) {
  PdfWriter w;
  // A red bar along the bottom of the unrotated page ends up on the left when turned by 90.
  w.add_page("1 0 0 rg 0 0 200 20 re f", "<< >>", "/MediaBox [0 0 200 100] /Rotate 90");
  auto img = render(w.build(), 100, 200);
  ASSERT_EQ(img.width, 100u);
  ASSERT_EQ(img.height, 200u);
  auto px = [&](int x, int y) { return &img.rgb[(static_cast<size_t>(y) * 100 + x) * 3]; };
  EXPECT_EQ(px(5, 100)[1], 0);     // left edge: red
  EXPECT_EQ(px(95, 100)[1], 255);  // right edge: white
}

TEST_F(RenderTest, DeviceColoursFillRectangles) {
  auto img = render(page(
      "1 0 0 rg 0 0 50 50 re f  0 0 1 0 k 50 0 50 50 re f  0.5 g 0 50 50 50 re f  0 1 0 RG 0 1 0 rg 50 50 50 50 re f"));
  EXPECT_PX(img, 25, 25, 255, 0, 0, 0);
  EXPECT_PX(img, 75, 25, 255, 238, 20, 1);  // CMYK yellow through the print model
  EXPECT_PX(img, 25, 75, 128, 128, 128, 1);
  EXPECT_PX(img, 75, 75, 0, 255, 0, 0);
}

TEST_F(RenderTest, EvenOddAndNonZeroFills) {
  std::string squares = "10 10 80 80 re 30 30 40 40 re ";
  auto eo = render(page("0 0 1 rg " + squares + "f*"));
  EXPECT_PX(eo, 50, 50, 255, 255, 255, 0);  // the inner square is a hole
  EXPECT_PX(eo, 20, 50, 0, 0, 255, 0);
  auto nz = render(page("0 0 1 rg " + squares + "f"));
  EXPECT_PX(nz, 50, 50, 0, 0, 255, 0);
}

TEST_F(RenderTest, ClipsLimitPaintingAndRestoreWithQ) {
  auto img = render(page("q 0 0 50 100 re W n 1 0 0 rg 0 0 100 100 re f Q 0 0 1 rg 0 0 100 10 re f"));
  EXPECT_PX(img, 25, 50, 255, 0, 0, 0);
  EXPECT_PX(img, 75, 50, 255, 255, 255, 0);  // outside the clip
  EXPECT_PX(img, 75, 5, 0, 0, 255, 0);       // after Q the clip is gone
  // Even-odd clip with a hole.
  auto eo = render(page("10 10 80 80 re 30 30 40 40 re W* n 0 g 0 0 100 100 re f"));
  EXPECT_PX(eo, 50, 50, 255, 255, 255, 0);
  EXPECT_PX(eo, 20, 20, 0, 0, 0, 0);
}

TEST_F(RenderTest, DashedStrokesAlternate) {
  auto img = render(page("0 g 10 w [10 10] 0 d 0 50 m 100 50 l S"));
  EXPECT_PX(img, 5, 50, 0, 0, 0, 0);
  EXPECT_PX(img, 15, 50, 255, 255, 255, 0);
  EXPECT_PX(img, 25, 50, 0, 0, 0, 0);
  // A dash array of zeros is solid.
  auto solid = render(page("0 g 10 w [0 0] 0 d 0 50 m 100 50 l S"));
  EXPECT_PX(solid, 15, 50, 0, 0, 0, 0);
}

TEST_F(RenderTest, NestedFormsWithGroupOpacity) {
  PdfWriter w;
  int inner = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "1 0 0 rg 0 0 100 100 re f");
  int outer = w.add_stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 50 100] /Group << /S /Transparency >> /Resources << /XObject << /In " +
          std::to_string(inner) + " 0 R >> >>",
      "/In Do");
  w.add_page("/GS gs /Out Do",
             "<< /XObject << /Out " + std::to_string(outer) + " 0 R >> /ExtGState << /GS << /ca 0.5 >> >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 25, 50, 255, 128, 128, 2);  // half-transparent red over white
  EXPECT_PX(img, 75, 50, 255, 255, 255, 0);  // clipped by the outer form's box
}

TEST_F(RenderTest, FormWithoutSubtypeButWithBBoxIsDrawn) {
  PdfWriter w;
  int f = w.add_stream("/BBox [0 0 100 100]", "0 0 1 rg 0 0 100 100 re f");
  w.add_page("/F Do", "<< /XObject << /F " + std::to_string(f) + " 0 R >> >>");
  EXPECT_PX(render(w.build()), 50, 50, 0, 0, 255, 0);
}

TEST_F(RenderTest, SelfReferencingFormStopsAtTheDepthLimit) {
  PdfWriter w;
  // Object 3 is the form; it draws a thin bar and itself again.
  w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /F 3 0 R >> >>",
               "0 g 0 0 100 1 re f 1 0 0 1 0 2 cm /F Do");
  w.add_page("/F Do", "<< /XObject << /F 3 0 R >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 50, 0, 0, 0, 0, 0);
  EXPECT_PX(img, 50, 60, 255, 255, 255, 0);  // well past 15 levels nothing is drawn
}

TEST_F(RenderTest, FormsNestTwelveLevelsBelowThePage) {
  // Twelve forms inside one another each paint their own row; a thirteenth is not drawn.
  PdfWriter w;
  int inner = 0;
  for (int level = 13; level >= 1; --level) {
    std::string content = "0 g 0 " + std::to_string(level * 4) + " 100 2 re f";
    std::string res = "/Resources << >>";
    if (inner) {
      content += " /F Do";
      res = "/Resources << /XObject << /F " + std::to_string(inner) + " 0 R >> >>";
    }
    inner = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] " + res, content);
  }
  w.add_page("/F Do", "<< /XObject << /F " + std::to_string(inner) + " 0 R >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 50, 5, 0, 0, 0, 0);   // the first level
  EXPECT_PX(img, 50, 49, 0, 0, 0, 0);  // the twelfth
  EXPECT_PX(img, 50, 53, 255, 255, 255, 0);
}

TEST_F(RenderTest, CheckBoxWidgetDrawsItsAppearanceState) {
  PdfWriter w;
  int yes = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 g 0 0 20 20 re f");
  int off = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "");
  std::string ap = "/AP << /N << /Yes " + std::to_string(yes) + " 0 R /Off " + std::to_string(off) + " 0 R >> >>";
  int on_widget = w.add("<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [10 10 30 30] /AS /Yes " + ap + " >>");
  int off_widget = w.add("<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [50 10 70 30] /AS /Off " + ap + " >>");
  int hidden = w.add("<< /Type /Annot /Subtype /Widget /FT /Btn /F 2 /Rect [10 50 30 70] /AS /Yes " + ap + " >>");
  w.add_page("", "<< >>",
             "/MediaBox [0 0 100 100] /Annots [" + std::to_string(on_widget) + " 0 R " + std::to_string(off_widget) +
                 " 0 R " + std::to_string(hidden) + " 0 R]");
  auto img = render(w.build());
  EXPECT_PX(img, 20, 20, 0, 0, 0, 0);
  EXPECT_PX(img, 60, 20, 255, 255, 255, 0);
  EXPECT_PX(img, 20, 60, 255, 255, 255, 0);
}

// Device CMYK goes through the fitted print model: no ink is white, full black is the last step of
// the measured black ramp (35, 31, 32), as mature renderers draw `0 0 0 1 k`.
TEST(CmykModel, CornersOfTheInkModel) {
  struct Case {
    double c, m, y, k;
    int r, g, b;
  } cases[] = {{0, 0, 0, 0, 255, 255, 255}, {0, 0, 0, 1, 35, 31, 32},   {1, 0, 0, 0, 0, 173, 240},
               {0, 1, 0, 0, 240, 0, 142},   {0, 0, 1, 0, 255, 238, 20}, {0.5, 0.5, 0.5, 0.5, 80, 74, 71}};
  for (const auto& t : cases) {
    auto rgb = vellith::pdf::render::cmyk_to_rgb(t.c, t.m, t.y, t.k);
    auto q = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    EXPECT_NEAR(q(rgb.r), t.r, 1) << t.c << " " << t.m << " " << t.y << " " << t.k;
    EXPECT_NEAR(q(rgb.g), t.g, 1) << t.c << " " << t.m << " " << t.y << " " << t.k;
    EXPECT_NEAR(q(rgb.b), t.b, 1) << t.c << " " << t.m << " " << t.y << " " << t.k;
  }
  // Out-of-range inks are clamped first.
  auto over = vellith::pdf::render::cmyk_to_rgb(-1, 2, 0, 1.5), clamped = vellith::pdf::render::cmyk_to_rgb(0, 1, 0, 1);
  EXPECT_DOUBLE_EQ(over.r, clamped.r);
  EXPECT_DOUBLE_EQ(over.b, clamped.b);
}

TEST_F(RenderTest, ColourSpaces) {
  PdfWriter w;
  int tint = w.add("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>");
  int calc = w.add_stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 0 3 1 roll }");
  std::string res =
      "<< /ColorSpace << /Lab [/Lab << /WhitePoint [0.9505 1 1.089] >>] /Spot [/Separation /Red /DeviceCMYK " +
      std::to_string(tint) + " 0 R] /N [/DeviceN [/A /B] /DeviceRGB " + std::to_string(calc) +
      " 0 R] /None [/Separation /None /DeviceGray " + std::to_string(tint) +
      " 0 R] /Idx [/Indexed /DeviceRGB 1 <FF000000FF00>] >> >>";
  w.add_page(
      "/Lab cs 100 0 0 sc 0 0 20 100 re f  /Spot cs 1 sc 20 0 20 100 re f  /N cs 0.2 1 sc 40 0 20 100 re f  "
      "/None cs 1 sc 60 0 20 100 re f  /Idx cs 1 sc 80 0 20 100 re f",
      res);
  auto img = render(w.build());
  EXPECT_PX(img, 10, 50, 255, 255, 255, 2);  // Lab L=100 is white
  EXPECT_PX(img, 30, 50, 241, 29, 29, 1);    // full tint of the red separation: CMYK 0 1 1 0
  EXPECT_PX(img, 50, 50, 0, 51, 255, 1);     // DeviceN through a calculator function
  EXPECT_PX(img, 70, 50, 255, 255, 255, 0);  // /None paints nothing
  EXPECT_PX(img, 90, 50, 0, 255, 0, 0);      // indexed entry 1
}

TEST_F(RenderTest, AxialAndRadialShadings) {
  PdfWriter w;
  int fn = w.add("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>");
  std::string f = std::to_string(fn) + " 0 R";
  w.add_page("q 0 0 100 50 re W n /Ax sh Q q 0 50 100 50 re W n /Rad sh Q",
             "<< /Shading << /Ax << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function " + f +
                 " /Extend [true true] >> /Rad << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 75 0 50 75 25] "
                 "/Function " +
                 f + " /Extend [false true] >> >> >>");
  auto img = render(w.build());
  Px left = at(img, 2, 25), right = at(img, 97, 25), mid = at(img, 50, 25);
  EXPECT_GT(left.r, 240);
  EXPECT_LT(left.b, 15);
  EXPECT_GT(right.b, 240);
  EXPECT_NEAR(mid.r, 128, 8);
  Px centre = at(img, 50, 75), edge = at(img, 50, 98);
  EXPECT_GT(centre.r, 230);
  EXPECT_GT(edge.b, 230);  // extended past the outer circle
}

TEST_F(RenderTest, ShadingPatternFillsThroughThePath) {
  PdfWriter w;
  int fn = w.add("<< /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [0 1 0] /N 1 >>");
  w.add_page("/Pattern cs /P scn 20 20 40 40 re f",
             "<< /Pattern << /P << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 "
             "0] /Function " +
                 std::to_string(fn) + " 0 R /Extend [true true] >> >> >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 40, 40, 0, 255, 0, 1);
  EXPECT_PX(img, 80, 80, 255, 255, 255, 0);
}

TEST_F(RenderTest, TilingPatternRepeatsItsCell) {
  PdfWriter w;
  std::string cell = "0 0 1 rg 0 0 10 10 re f";
  int pat = w.add_stream(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>", cell);
  w.add_page("/Pattern cs /P scn 0 0 100 100 re f", "<< /Pattern << /P " + std::to_string(pat) + " 0 R >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 5, 5, 0, 0, 255, 2);
  EXPECT_PX(img, 15, 5, 255, 255, 255, 2);
  EXPECT_PX(img, 45, 45, 0, 0, 255, 2);
  EXPECT_PX(img, 55, 45, 255, 255, 255, 2);
}

TEST_F(RenderTest, PatternsInsideFormsLiveInTheFormSpace) {
  PdfWriter w;
  int pat =
      w.add_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>",
                   "0 0 1 rg 0 0 10 10 re f");
  // The form moves its content by 10 points; its pattern cells move with it.
  int form = w.add_stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 10 0] /Resources << /Pattern << /P " +
          std::to_string(pat) + " 0 R >> >>",
      "/Pattern cs /P scn 0 0 80 100 re f");
  w.add_page("/F Do", "<< /XObject << /F " + std::to_string(form) + " 0 R >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 15, 5, 0, 0, 255, 2);
  EXPECT_PX(img, 5, 5, 255, 255, 255, 2);
  EXPECT_PX(img, 25, 5, 255, 255, 255, 2);
}

TEST_F(RenderTest, StrokesPaintWithTilingAndShadingPatterns) {
  PdfWriter w;
  // A cell of blue and red halves, 20 points a step; a horizontal green-to-green shading.
  int pat =
      w.add_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>",
                   "0 0 1 rg 0 0 10 20 re f 1 0 0 rg 10 0 10 20 re f");
  int fn = w.add("<< /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [0 1 0] /N 1 >>");
  std::string res =
      "<< /Pattern << /P " + std::to_string(pat) +
      " 0 R /S << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function " +
      std::to_string(fn) + " 0 R /Extend [true true] >> >> >> /ExtGState << /Half << /CA 0.5 /ca 1 >> >> >>";
  w.add_page("/Pattern CS /P SCN 8 w 0 30 m 100 30 l S /S SCN 0 70 m 100 70 l S /Half gs /S SCN 0 90 m 100 90 l S",
             res);
  auto img = render(w.build());
  EXPECT_PX(img, 5, 30, 0, 0, 255, 2);  // the stroke shows the cell's colours where it runs
  EXPECT_PX(img, 15, 30, 255, 0, 0, 2);
  EXPECT_PX(img, 5, 40, 255, 255, 255, 0);  // and nothing beside it
  EXPECT_PX(img, 50, 70, 0, 255, 0, 2);
  EXPECT_PX(img, 50, 60, 255, 255, 255, 0);
  EXPECT_PX(img, 50, 90, 128, 255, 128, 3);  // stroke alpha 0.5
}

TEST_F(RenderTest, UncolouredTilingPatternTakesTheGivenColour) {
  PdfWriter w;
  int pat =
      w.add_stream("/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>",
                   "0 0 10 10 re f");
  w.add_page("/PC cs 1 0 0 /P scn 0 0 100 100 re f",
             "<< /ColorSpace << /PC [/Pattern /DeviceRGB] >> /Pattern << /P " + std::to_string(pat) + " 0 R >> >>");
  EXPECT_PX(render(w.build()), 5, 5, 255, 0, 0, 2);
}

TEST_F(RenderTest, RawAndFilteredImages) {
  // A 2 x 2 RGB image: red, green / blue, white, drawn over the whole page.
  std::string raw("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
  // PNG "Up" predictor rows for the Flate case.
  std::string predicted = std::string("\x02", 1) + raw.substr(0, 6) + std::string("\x02", 1);
  for (int i = 0; i < 6; ++i)
    predicted.push_back(static_cast<char>(static_cast<uint8_t>(raw[6 + i]) - static_cast<uint8_t>(raw[i])));
  std::string hex;
  for (unsigned char c : raw) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", c);
    hex += b;
  }
  struct Case {
    const char* name;
    std::string dict, data;
  };
  std::vector<Case> cases = {
      {"raw", "", raw},
      {"flate+predictor", "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors 3 /Columns 2 >>",
       PdfWriter::deflate(predicted)},
      {"hex", "/Filter /ASCIIHexDecode", hex + ">"},
      {"hex then flate", "/Filter [/ASCIIHexDecode /FlateDecode]",
       [&] {
         std::string z = PdfWriter::deflate(raw), h;
         for (unsigned char c : z) {
           char b[3];
           std::snprintf(b, sizeof b, "%02X", c);
           h += b;
         }
         return h + ">";
       }()},
  };
  for (const auto& c : cases) {
    PdfWriter w;
    int im = w.add_stream(
        "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 " + c.dict,
        c.data);
    w.add_page("q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>");
    auto img = render(w.build());
    SCOPED_TRACE(c.name);
    EXPECT_PX(img, 10, 90, 255, 0, 0, 0);
    EXPECT_PX(img, 90, 90, 0, 255, 0, 0);
    EXPECT_PX(img, 10, 10, 0, 0, 255, 0);
    EXPECT_PX(img, 90, 10, 255, 255, 255, 0);
  }
}

TEST_F(RenderTest, JpegImagesDecode) {
  std::vector<uint8_t> px(16 * 16 * 3);
  for (size_t i = 0; i < px.size(); i += 3) px[i] = 255, px[i + 1] = 128, px[i + 2] = 0;
  std::string jpg = render_test::make_jpeg(16, 16, 3, px);
  PdfWriter w;
  int im = w.add_stream(
      "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
      "/DCTDecode",
      jpg);
  w.add_page("q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>");
  EXPECT_PX(render(w.build()), 50, 50, 255, 128, 0, 4);
  // Damaged JPEG data draws a grey placeholder instead of failing the page.
  PdfWriter bad;
  int b = bad.add_stream(
      "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
      "not a jpeg");
  bad.add_page("q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + std::to_string(b) + " 0 R >> >>");
  EXPECT_PX(render(bad.build()), 50, 50, 128, 128, 128, 1);
}

// The pixel budget is checked on the frame header before decoding: a stream that declares a
// second, larger frame behind the first is refused (the reference decoder refuses two frame
// headers too), and a frame far larger than its image dictionary says is decoded reduced to
// what the drawing needs, not at full size.
TEST(RenderCodecs, JpegFramesAreDecodedNoLargerThanChecked) {
  std::string jpg = render_test::make_jpeg(16, 16, 1, std::vector<uint8_t>(16 * 16, 200));
  ASSERT_TRUE(vellith::pdf::raster::decode_jpeg(jpg));
  size_t sof = jpg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  size_t len = (static_cast<unsigned char>(jpg[sof + 2]) << 8) | static_cast<unsigned char>(jpg[sof + 3]);
  std::string second = jpg.substr(sof, 2 + len);
  second[5] = '\x7F';  // height 32,528
  second[7] = '\x7F';  // width 32,528
  std::string twice = jpg.substr(0, sof + 2 + len) + second + jpg.substr(sof + 2 + len);
  EXPECT_FALSE(vellith::pdf::raster::decode_jpeg(twice));

  QPDF q;
  q.emptyPDF();
  std::string big = render_test::make_jpeg(256, 256, 1, std::vector<uint8_t>(256 * 256, 90));
  auto image = [&](int side) {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&q, big);
    s.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(side));
    s.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(side));
    s.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    s.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    s.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    return vellith::pdf::raster::decode_image(s, QPDFObjectHandle(), 64, 64);
  };
  auto told = image(256), small = image(8);
  ASSERT_TRUE(told);
  ASSERT_TRUE(small);
  EXPECT_EQ(told->width, 64);
  EXPECT_EQ(small->width, 64) << "reduced by the frame's size, as when the dictionary tells it";
  EXPECT_EQ(small->height, 64);
}

TEST_F(RenderTest, JpegColorTransformZeroTakesUntaggedThreeComponentDataAsRgb) {
  std::vector<uint8_t> px(16 * 16 * 3);
  for (size_t i = 0; i < px.size(); i += 3) px[i] = 220, px[i + 1] = 40, px[i + 2] = 40;
  std::string jpg = render_test::make_jpeg(16, 16, 3, px, 95, true);
  auto page = [&](const std::string& parms) {
    PdfWriter w;
    int im = w.add_stream(
        "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
        "/DCTDecode" +
            parms,
        jpg);
    w.add_page("q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>");
    return render(w.build());
  };
  EXPECT_PX(page(" /DecodeParms << /ColorTransform 0 >>"), 50, 50, 220, 40, 40, 6);
  // On (the default, or any value but the integer 0), the same samples are read as YCbCr.
  for (const char* parms : {"", " /DecodeParms << /ColorTransform 1 >>", " /DecodeParms << /ColorTransform /No >>"}) {
    SCOPED_TRACE(parms);
    Px q = at(page(parms), 50, 50);
    EXPECT_GT(std::abs(int(q.r) - 220) + std::abs(int(q.g) - 40) + std::abs(int(q.b) - 40), 60);
  }
  // A file that says what it holds (JFIF: YCbCr) decodes the same either way.
  std::string tagged = render_test::make_jpeg(16, 16, 3, px);
  PdfWriter w;
  int im = w.add_stream(
      "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
      "/DCTDecode "
      "/DecodeParms << /ColorTransform 1 >>",
      tagged);
  w.add_page("q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>");
  EXPECT_PX(render(w.build()), 50, 50, 220, 40, 40, 6);
}

TEST_F(RenderTest, StencilMasksPaintWhereTheSampleIsZeroUnlessInverted) {
  // One byte per row: the left pixel's bit is 0, the right one's is 1.
  std::string bits("\x40\x40", 2);
  for (bool inverted : {false, true}) {
    PdfWriter w;
    int im = w.add_stream(std::string("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ImageMask true") +
                              (inverted ? " /Decode [1 0]" : ""),
                          bits);
    w.add_page("0 0 1 rg q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>");
    auto img = render(w.build());
    SCOPED_TRACE(inverted ? "inverted" : "plain");
    if (!inverted) {
      EXPECT_PX(img, 20, 50, 0, 0, 255, 1);
      EXPECT_PX(img, 80, 50, 255, 255, 255, 1);
    } else {
      EXPECT_PX(img, 20, 50, 255, 255, 255, 1);
      EXPECT_PX(img, 80, 50, 0, 0, 255, 1);
    }
  }
}

TEST_F(RenderTest, SoftMaskAndColourKeyMask) {
  PdfWriter w;
  int sm = w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                        std::string("\xFF\x00", 2));
  int im = w.add_stream(
      "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask " +
          std::to_string(sm) + " 0 R",
      std::string("\x00\x00", 2));
  // Colour key: samples 0..10 are transparent.
  int key = w.add_stream(
      "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 10]",
      std::string("\x05\x80", 2));
  w.add_page("q 100 0 0 50 0 50 cm /Im Do Q q 100 0 0 50 0 0 cm /Key Do Q",
             "<< /XObject << /Im " + std::to_string(im) + " 0 R /Key " + std::to_string(key) + " 0 R >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 20, 75, 0, 0, 0, 1);
  EXPECT_PX(img, 80, 75, 255, 255, 255, 1);
  EXPECT_PX(img, 20, 25, 255, 255, 255, 1);
  EXPECT_PX(img, 80, 25, 128, 128, 128, 1);
}

TEST_F(RenderTest, InlineImagesAndSeparationNoneImages) {
  PdfWriter w;
  int tint = w.add("<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>");
  int none =
      w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace [/Separation /None /DeviceGray " +
                       std::to_string(tint) + " 0 R] /BitsPerComponent 8",
                   std::string("\xFF", 1));
  w.add_page(
      "q 100 0 0 50 0 50 cm BI /W 2 /H 1 /CS /RGB /BPC 8 /F /AHx ID FF00000000FF> EI Q q 100 0 0 50 0 0 cm /N Do Q",
      "<< /XObject << /N " + std::to_string(none) + " 0 R >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 20, 75, 255, 0, 0, 1);
  EXPECT_PX(img, 80, 75, 0, 0, 255, 1);
  EXPECT_PX(img, 50, 25, 255, 255, 255, 0);
}

TEST_F(RenderTest, OversizedImagesAreSkipped) {
  PdfWriter w;
  int im = w.add_stream(
      "/Type /XObject /Subtype /Image /Width 70000 /Height 70000 /ColorSpace /DeviceGray /BitsPerComponent 8", "");
  w.add_page("q 100 0 0 100 0 0 cm /Im Do Q 0 g 0 0 10 10 re f",
             "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 50, 50, 255, 255, 255, 0);
  EXPECT_PX(img, 5, 5, 0, 0, 0, 0);
}

TEST_F(RenderTest, EmbeddedTrueTypeText) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  std::string ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PdfWriter w;
  int ff = w.add_stream("/Length1 " + std::to_string(ttf.size()), ttf);
  int desc = w.add(
      "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 900 "
      "/Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " +
      std::to_string(ff) + " 0 R >>");
  int font = w.add(
      "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 126 /Encoding /WinAnsiEncoding "
      "/FontDescriptor " +
      std::to_string(desc) + " 0 R >>");
  // A full block of "I" strokes: its stem is dark, the space around it white.
  w.add_page("BT /F1 80 Tf 20 10 Td (I) Tj ET", "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  auto img = render(w.build());
  Px stem = at(img, 20 + 10, 40);
  EXPECT_LT(stem.r, 60);
  EXPECT_PX(img, 80, 40, 255, 255, 255, 0);
}

// An embedded Type 1 program draws through its charstrings; a Differences name the program lacks
// finds the charstring of the same Unicode value, and a name with none draws nothing.
TEST_F(RenderTest, EmbeddedType1TextFollowsTheEncodingNames) {
  std::ifstream in("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  std::string t1((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto page = [&](const std::string& text) {
    PdfWriter w;
    int ff = w.add_stream("", t1);
    int desc = w.add(
        "<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
        "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile " +
        std::to_string(ff) + " 0 R >>");
    int font =
        w.add("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FirstChar 1 /LastChar 126 /Widths [" +
              [] {
                std::string ws;
                for (int i = 1; i <= 126; ++i) ws += "722 ";
                return ws;
              }() +
              "] /Encoding << /Differences [1 /uni0048 2 /nosuchglyph] >> /FontDescriptor " + std::to_string(desc) +
              " 0 R >>");
    w.add_page("BT /F1 60 Tf 10 30 Td (" + text + ") Tj ET", "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
    return render(w.build());
  };
  auto h = page("H"), by_unicode = page("\\001"), missing = page("\\002");
  int dark = 0;
  for (int x = 10; x < 60; ++x)
    if (at(h, x, 50).r < 100) ++dark;
  EXPECT_GT(dark, 10);  // both stems of the H
  EXPECT_EQ(h.rgb, by_unicode.rgb);
  for (int x = 0; x < 100; ++x) EXPECT_PX(missing, x, 50, 255, 255, 255, 0);
}

TEST_F(RenderTest, StandardFontTextUsesTheFallbackFace) {
  if (!std::ifstream("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"))
    GTEST_SKIP() << "fonts-urw-base35 is not installed";
  PdfWriter w;
  int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  w.add_page("BT /F1 60 Tf 1 0 0 rg 10 30 Td (HH) Tj ET", "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  auto img = render(w.build());
  // The left stem of the first H.
  int reds = 0;
  for (int x = 10; x < 25; ++x)
    if (at(img, x, 50).g < 100) ++reds;
  EXPECT_GT(reds, 2);
  // Widths come from the face: the second H starts about 43 points after the first.
  int second = 0;
  for (int x = 52; x < 62; ++x)
    if (at(img, x, 50).g < 100) ++second;
  EXPECT_GT(second, 2);
}

TEST_F(RenderTest, Type3GlyphsWithD1PaintInTheTextColour) {
  PdfWriter w;
  int proc = w.add_stream("", "1000 0 0 0 1000 1000 d1 0 0 1 rg 0 0 1000 1000 re f");
  int font = w.add(
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 65 "
      "/LastChar 65 /Widths [1000] /Encoding << /Type /Encoding /Differences [65 /box] >> /CharProcs << /box " +
      std::to_string(proc) + " 0 R >> /Resources << >> >>");
  w.add_page("BT /T3 20 Tf 0 1 0 rg 10 10 Td (AA) Tj ET", "<< /Font << /T3 " + std::to_string(font) + " 0 R >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 15, 15, 0, 255, 0, 1);  // the caller's green, not the procedure's blue
  EXPECT_PX(img, 35, 15, 0, 255, 0, 1);  // second glyph after a 20-point advance
  EXPECT_PX(img, 55, 15, 255, 255, 255, 0);
}

TEST_F(RenderTest, DamagedContentDrawsWhatItCan) {
  auto img = render(page("1 0 0 rg 0 0 50 50 re f ] ) >> 5 0 obj 0 0 1 rg 50 50 50 50 re f"));
  EXPECT_PX(img, 25, 25, 255, 0, 0, 0);
  // Seventy saves and restores: the surplus restores are ignored.
  std::string qs, Qs;
  for (int i = 0; i < 70; ++i) qs += "q ", Qs += "Q ";
  auto deep = render(page(qs + "1 0 0 rg 0 0 10 10 re f " + Qs + " 0 0 10 10 re f"));
  EXPECT_PX(deep, 5, 5, 0, 0, 0, 0);
}

TEST_F(RenderTest, RenderRefusesBadSizesAndPages) {
  auto doc = open_render_document(page(""));
  ASSERT_TRUE(doc.has_value());
  auto r = new_page_renderer(*doc, 0);
  EXPECT_FALSE(rasterize_page(r, 0, 0, 10, 0).has_value());
  EXPECT_FALSE(rasterize_page(r, 0, 40000, 10, 0).has_value());
  EXPECT_FALSE(rasterize_page(r, 3, 10, 10, 0).has_value());
  EXPECT_FALSE(open_render_document("not a pdf").has_value());
}

TEST(RenderFinish, PixmapFlattensOntoWhite) {
  auto img = pixmap_to_rgb({128, 0, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255}, 3, 1);
  EXPECT_EQ((std::vector<uint8_t>{255, 127, 127, 255, 255, 255, 10, 20, 30}), img.rgb);
}

TEST(RenderFinish, ResizeGivesTheExactSizeAndKeepsFlatColour) {
  PageImage img;
  img.width = 30, img.height = 20;
  img.rgb.assign(30 * 20 * 3, 200);
  for (auto [w, h] : {std::pair{20u, 13u}, {45u, 31u}, {1u, 1u}}) {
    auto out = resize_page_image(img, w, h);
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    ASSERT_EQ(out.rgb.size(), size_t{w} * h * 3);
    for (uint8_t v : out.rgb) EXPECT_EQ(v, 200);
  }
}

TEST(RenderFilters, DecodersUndoTheirEncodings) {
  using namespace vellith::pdf::raster;
  // "-----A---B" in LZW with early change (the classic example of the PDF reference).
  std::string lzw("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9);
  EXPECT_EQ(lzw_decode(lzw, true, 1 << 20), "-----A---B");
  EXPECT_EQ(ascii85_decode("87cURD]i,\"Ebo80~>"), "Hello World!");
  EXPECT_EQ(ascii_hex_decode("48 65 6c6C 6>"), "Hel\x6c\x60");
  EXPECT_EQ(run_length_decode(std::string("\x02"
                                          "abc"
                                          "\xFE"
                                          "z"
                                          "\x80",
                                          7),
                              100),
            "abczzz");
  // Caps hold before a hostile stream can grow past them.
  EXPECT_EQ(run_length_decode(std::string("\x81"
                                          "x\x81"
                                          "x\x81"
                                          "x",
                                          6),
                              200)
                .size(),
            200u);
  PredictorParms p{.predictor = 2, .colors = 1, .bits = 8, .columns = 3};
  EXPECT_EQ(apply_predictor(std::string("\x01\x01\x01", 3), p).value(), std::string("\x01\x02\x03", 3));
}

// Codec data is made at test time by libtiff (Group 3/4) and OpenJPEG.

namespace {

// A bilevel picture: a black frame and a diagonal, 1 = black in `bits` (one byte a pixel).
std::vector<uint8_t> test_picture(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[static_cast<size_t>(y) * w + x] =
          (x < 3 || y < 3 || x >= w - 3 || y >= h - 3 || std::abs(x - y) < 2 || (x / 7 + y / 5) % 5 == 0);
  return px;
}

}  // namespace

TEST(RenderCodecs, FaxCodingsDecodeToTheOriginalBits) {
  const int w = 101, h = 37;
  auto px = test_picture(w, h);
  struct Case {
    const char* name;
    int compression;
    uint32_t g3;
    int32_t k;
    bool eol;
  };
  for (const Case& c :
       {Case{"group 4", COMPRESSION_CCITTFAX4, 0, -1, false}, Case{"group 3 1-D", COMPRESSION_CCITTFAX3, 0, 0, true},
        Case{"group 3 2-D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 1, true}}) {
    SCOPED_TRACE(c.name);
    std::string data = render_test::fax_strip(px, w, h, c.compression, c.g3);
    vellith::pdf::raster::CcittOptions o;
    o.columns = w;
    o.k = c.k;
    o.end_of_line = c.eol;
    auto rows = vellith::pdf::raster::decode_ccitt_fax(data, o, h);
    ASSERT_EQ(rows.size(), size_t{h});
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      ASSERT_TRUE(rows[y].has_value()) << "row " << y;
      ASSERT_EQ(rows[y]->size(), 16u);  // whole 32-bit words
      for (int x = 0; x < w; ++x) {
        bool black = ((*rows[y])[x / 8] >> (7 - x % 8) & 1) == 0;
        wrong += black != (px[static_cast<size_t>(y) * w + x] != 0);
      }
    }
    EXPECT_EQ(wrong, 0);
    // BlackIs1 inverts every byte; Rows below the height leaves the rest missing.
    o.black_is_1 = true;
    o.rows = 10;
    auto inv = vellith::pdf::raster::decode_ccitt_fax(data, o, h);
    ASSERT_TRUE(inv[0].has_value());
    EXPECT_EQ((*inv[0])[0], static_cast<uint8_t>(~(*rows[0])[0]));
    EXPECT_FALSE(inv[10].has_value());
  }
}

TEST(RenderCodecs, FaxEdgeCases) {
  using namespace vellith::pdf::raster;
  // Group 4: an all-white 1728-pixel row is the single code 1 (V0).
  auto white = decode_ccitt_fax(std::string("\x80", 1), CcittOptions{.columns = 1728, .k = -1}, 1);
  ASSERT_TRUE(white[0].has_value());
  EXPECT_EQ(white[0]->size(), 216u);
  EXPECT_TRUE(std::all_of(white[0]->begin(), white[0]->end(), [](uint8_t b) { return b == 0xFF; }));
  // Data that ends early: the later rows are missing.
  auto some = decode_ccitt_fax(std::string("\xFF", 1), CcittOptions{.columns = 1728, .k = -1}, 10);
  EXPECT_TRUE(some[0].has_value());
  EXPECT_FALSE(some[9].has_value());
  EXPECT_EQ(decode_ccitt_fax("", CcittOptions{.columns = 1}, 3).size(), 3u);
}

TEST_F(RenderTest, FaxImageInAPage) {
  const int w = 40, h = 40;
  std::vector<uint8_t> px(w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) px[y * w + x] = 1;  // left half black
  std::string data = render_test::fax_strip(px, w, h, COMPRESSION_CCITTFAX4, 0);
  PdfWriter pw;
  int im = pw.add_stream(
      "/Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 1 "
      "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 40 /Rows 40 >>",
      data);
  pw.add_page("q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>");
  auto img = render(pw.build());
  EXPECT_PX(img, 20, 50, 0, 0, 0, 1);
  EXPECT_PX(img, 80, 50, 255, 255, 255, 1);
}

namespace {

struct OpjBuf {
  std::string data;
  size_t pos = 0;
};

std::string make_j2k(int w, int h, int comps, bool alpha) {
  std::vector<opj_image_cmptparm_t> parms(comps);
  for (auto& p : parms) {
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = w;
    p.h = h;
    p.prec = 8;
  }
  opj_image_t* img = opj_image_create(comps, parms.data(), comps >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  img->x1 = w;
  img->y1 = h;
  if (alpha) img->comps[comps - 1].alpha = 1;
  for (int c = 0; c < comps; ++c)
    for (int i = 0; i < w * h; ++i)
      img->comps[c].data[i] = c == 0 ? 255 : (c == 1 ? 128 : (c == 2 ? 0 : (i % w < w / 2 ? 255 : 0)));
  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_numlayers = 1;
  cp.tcp_rates[0] = 0;
  cp.cp_disto_alloc = 1;
  cp.irreversible = 0;
  cp.numresolution = 2;
  opj_codec_t* codec = opj_create_compress(alpha ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &cp, img);
  OpjBuf buf;
  opj_stream_t* s = opj_stream_create(65536, OPJ_FALSE);
  opj_stream_set_user_data(s, &buf, nullptr);
  opj_stream_set_write_function(s, [](void* p, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
    auto* b = static_cast<OpjBuf*>(u);
    if (b->data.size() < b->pos + n) b->data.resize(b->pos + n);
    std::memcpy(b->data.data() + b->pos, p, n);
    b->pos += n;
    return n;
  });
  opj_stream_set_skip_function(s, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
    auto* b = static_cast<OpjBuf*>(u);
    b->pos += n;
    if (b->data.size() < b->pos) b->data.resize(b->pos);
    return n;
  });
  opj_stream_set_seek_function(s, [](OPJ_OFF_T n, void* u) -> OPJ_BOOL {
    auto* b = static_cast<OpjBuf*>(u);
    b->pos = static_cast<size_t>(n);
    if (b->data.size() < b->pos) b->data.resize(b->pos);
    return OPJ_TRUE;
  });
  opj_start_compress(codec, img, s);
  opj_encode(codec, s);
  opj_end_compress(codec, s);
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  opj_image_destroy(img);
  return buf.data;
}

}  // namespace

TEST(RenderCodecs, JpegTwoThousandComponentsAndAlpha) {
  using vellith::pdf::raster::decode_jpx_image;
  auto rgb = decode_jpx_image(make_j2k(8, 8, 3, false), false);
  ASSERT_TRUE(rgb.has_value()) << rgb.error();
  EXPECT_EQ(rgb->components, 3u);
  EXPECT_FALSE(rgb->alpha.has_value());
  EXPECT_EQ(static_cast<uint8_t>(rgb->colour[0]), 255);
  EXPECT_EQ(static_cast<uint8_t>(rgb->colour[1]), 128);
  auto rgba = decode_jpx_image(make_j2k(8, 8, 4, true), false);
  ASSERT_TRUE(rgba.has_value()) << rgba.error();
  EXPECT_EQ(rgba->components, 3u);
  ASSERT_TRUE(rgba->alpha.has_value());
  EXPECT_EQ(static_cast<uint8_t>((*rgba->alpha)[0]), 255);
  EXPECT_EQ(static_cast<uint8_t>((*rgba->alpha)[7]), 0);
  auto bad = decode_jpx_image("definitely not jpeg 2000 data", false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind("jpx: ", 0), 0u);
}

TEST_F(RenderTest, JpxAndBrokenJbig2ImagesInAPage) {
  PdfWriter w;
  int jpx = w.add_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /Filter /JPXDecode",
                         make_j2k(8, 8, 3, false));
  int jb = w.add_stream(
      "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
      "/JBIG2Decode",
      "garbage");
  w.add_page("q 100 0 0 50 0 50 cm /J Do Q q 100 0 0 50 0 0 cm /B Do Q",
             "<< /XObject << /J " + std::to_string(jpx) + " 0 R /B " + std::to_string(jb) + " 0 R >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 50, 75, 255, 128, 0, 2);
  EXPECT_PX(img, 50, 25, 128, 128, 128, 1);  // a failed codec draws the grey placeholder
}

TEST(RenderCodecs, Jbig2SizeChecks) {
  using vellith::pdf::raster::decode_jbig2_image;
  EXPECT_EQ(decode_jbig2_image("x", std::nullopt, 0, 10).error(), "empty image");
  EXPECT_FALSE(decode_jbig2_image("not jbig2", std::nullopt, 10, 10).has_value());
}

// A text region declaring far more symbol instances than the image has pixels once kept the
// decoder looping for minutes; it is refused before decoding, in the stream or in its globals,
// while a count the image can hold goes on to the decoder.
TEST(RenderCodecs, Jbig2TextRegionInstanceCountIsBounded) {
  using vellith::pdf::raster::decode_jbig2_image;
  auto text_region = [](uint32_t instances) {
    std::string s;
    auto u32 = [&](uint32_t v) {
      for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    u32(2);               // segment number
    s.push_back('\x07');  // immediate lossless text region
    s.push_back('\0');    // no referred-to segments
    s.push_back('\1');    // page 1
    u32(23);              // data length
    u32(48), u32(64), u32(0), u32(0);
    s.push_back('\0');                     // region flags
    s.push_back('\0'), s.push_back('\0');  // text region flags: arithmetic, no refinement
    u32(instances);
    return s;
  };
  auto huge = decode_jbig2_image(text_region(805306624), std::nullopt, 8, 8);
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().find("805306624 symbol instances"), std::string::npos) << huge.error();
  auto in_globals = decode_jbig2_image("", text_region(805306624), 8, 8);
  ASSERT_FALSE(in_globals.has_value());
  EXPECT_NE(in_globals.error().find("symbol instances"), std::string::npos) << in_globals.error();
  // A big image may hold more instances than the floor.
  auto fits = decode_jbig2_image(text_region(1000000), std::nullopt, 2000, 1000);
  if (!fits) {
    EXPECT_EQ(fits.error().find("symbol instances"), std::string::npos) << fits.error();
  }
}

TEST_F(RenderTest, MeshShadings) {
  auto be16 = [](std::string& s, int v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v & 0xFF));
  };
  // Type 4: one triangle, 16-bit coordinates over 0..100, 8-bit RGB, 8-bit flags.
  std::string tri;
  for (auto [x, y, r, g, b] : {std::array<int, 5>{0, 0, 255, 0, 0}, {65535, 0, 255, 0, 0}, {0, 65535, 255, 0, 0}}) {
    tri.push_back('\0');
    be16(tri, x);
    be16(tri, y);
    tri.push_back(static_cast<char>(r)), tri.push_back(static_cast<char>(g)), tri.push_back(static_cast<char>(b));
  }
  // Type 6: one Coons patch over the top half, straight edges, blue at every corner.
  std::string coons("\0", 1);
  std::vector<std::pair<int, int>> pts = {{0, 50},    {0, 67},   {0, 83},   {0, 100},  {33, 100}, {67, 100},
                                          {100, 100}, {100, 83}, {100, 67}, {100, 50}, {67, 50},  {33, 50}};
  for (auto [x, y] : pts) {
    be16(coons, x * 65535 / 100);
    be16(coons, y * 65535 / 100);
  }
  for (int i = 0; i < 4; ++i) coons += std::string("\x00\x00\xFF", 3);
  PdfWriter w;
  int t4 = w.add_stream(
      "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 "
      "/Decode [0 100 0 100 0 1 0 1 0 1]",
      tri);
  int t6 = w.add_stream(
      "/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 "
      "/Decode [0 100 0 100 0 1 0 1 0 1]",
      coons);
  w.add_page("/T4 sh /T6 sh",
             "<< /Shading << /T4 " + std::to_string(t4) + " 0 R /T6 " + std::to_string(t6) + " 0 R >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 10, 10, 255, 0, 0, 2);      // inside the triangle
  EXPECT_PX(img, 90, 30, 255, 255, 255, 0);  // outside it
  EXPECT_PX(img, 50, 75, 0, 0, 255, 2);      // inside the patch
}

// Mesh triangles far larger than the page are cut to a window around it: the page shows the
// triangle's colours (the rasteriser drops a triangle past its fixed-point range), and colours
// that vary across a cut triangle still vary as they do across the whole one.
TEST_F(RenderTest, HugeMeshTrianglesAreCutToAWindowAroundThePage) {
  using Vertex = std::array<double, 3>;  // x, y in points, gray 0..255
  // Type 4, one triangle: 32-bit coordinates over -2e7..2e7, 8-bit gray, 8-bit flags.
  auto triangle = [](const std::array<Vertex, 3>& vs) {
    std::string s;
    for (const auto& [x, y, g] : vs) {
      s.push_back('\0');
      for (double c : {x, y}) {
        auto u = static_cast<uint32_t>(std::llround((c + 2e7) / 4e7 * 4294967295.0));
        for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>(u >> (8 * k)));
      }
      s.push_back(static_cast<char>(static_cast<int>(g)));
    }
    return s;
  };
  struct Case {
    std::array<Vertex, 3> vertices;
    std::vector<std::array<double, 3>> pixels;  // x, y, expected gray
  };
  // Gray rising with x alone from 0 on the left side to 255 at the right corner: at the pixel
  // centre x + 0.5 it is 255 (x + 0.5 - left) / (right - left).
  auto ramp = [](double left, double right, double x) { return 255 * (x + 0.5 - left) / (right - left); };
  const Case cases[] = {
      {{{{-1.5e7, -1.5e7, 128}, {1.5e7, -1.5e7, 128}, {0, 1.5e7, 128}}}, {{50, 50, 128}, {3, 96, 128}}},
      {{{{-3000, -3000, 0}, {3100, -3000, 255}, {-3000, 3100, 0}}},
       {{10, 50, ramp(-3000, 3100, 10)}, {70, 10, ramp(-3000, 3100, 70)}}},
      {{{{-1e7, -1e7, 0}, {1.5e7, -1e7, 255}, {-1e7, 1.5e7, 0}}}, {{50, 40, ramp(-1e7, 1.5e7, 50)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vertices[0][0]);
    PdfWriter w;
    int sh = w.add_stream(
        "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 32 /BitsPerComponent 8 /BitsPerFlag 8 "
        "/Decode [-20000000 20000000 -20000000 20000000 0 1]",
        triangle(c.vertices));
    w.add_page("/Sh sh", "<< /Shading << /Sh " + std::to_string(sh) + " 0 R >> >>");
    auto img = render(w.build());
    for (const auto& [x, y, g] : c.pixels) {
      int v = static_cast<int>(std::lround(g));
      EXPECT_PX(img, static_cast<int>(x), static_cast<int>(y), v, v, v, 2);
    }
  }
}

// Hostile patch meshes end fast and in bounded memory: hundreds of thousands of Coons patches
// each covering the page, and tensor patches whose control points reach a billion units out so
// that each folds over the page. The page still shows the shading.
TEST_F(RenderTest, PatchMeshesAreBoundedInCountAndCover) {
  auto be = [](std::string& s, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const std::string blue_corners = std::string("\x00\x00\xFF", 3) + std::string("\x00\x00\xFF", 3) +
                                   std::string("\x00\x00\xFF", 3) + std::string("\x00\x00\xFF", 3);
  // Coons: 8-bit coordinates over 0..100, straight edges around the whole page.
  std::string coons("\0", 1);
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0},
                                                      {0, 85},
                                                      {0, 170},
                                                      {0, 255},
                                                      {85, 255},
                                                      {170, 255},
                                                      {255, 255},
                                                      {255, 170},
                                                      {255, 85},
                                                      {255, 0},
                                                      {170, 0},
                                                      {85, 0}}) {
    be(coons, x, 1);
    be(coons, y, 1);
  }
  coons += blue_corners;
  std::string many;
  for (int i = 0; i < 300000; ++i) many += coons;
  // Tensor: 32-bit coordinates over -1e9..1e9; corners at the page's origin, controls far out.
  const uint64_t lo = 0, mid = 0x80000000u, hi = 0xFFFFFFFFu;
  std::string tensor("\0", 1);
  for (auto [x, y] : std::vector<std::pair<uint64_t, uint64_t>>{{mid, mid},
                                                                {lo, hi},
                                                                {hi, lo},
                                                                {mid, mid},
                                                                {hi, hi},
                                                                {lo, lo},
                                                                {mid, mid},
                                                                {hi, lo},
                                                                {lo, hi},
                                                                {mid, mid},
                                                                {lo, lo},
                                                                {hi, hi},
                                                                {hi, lo},
                                                                {lo, hi},
                                                                {hi, hi},
                                                                {lo, lo}}) {
    be(tensor, x, 4);
    be(tensor, y, 4);
  }
  tensor += blue_corners;
  std::string folded;
  for (int i = 0; i < 20000; ++i) folded += tensor;
  struct Case {
    const char* name;
    std::string dict, data;
  };
  const Case cases[] = {
      {"many page-sized Coons patches", "/ShadingType 6 /BitsPerCoordinate 8 /Decode [0 100 0 100 0 1 0 1 0 1]", many},
      {"folded tensor patches", "/ShadingType 7 /BitsPerCoordinate 32 /Decode [-1e9 1e9 -1e9 1e9 0 1 0 1 0 1]", folded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfWriter w;
    int sh = w.add_stream("/ColorSpace /DeviceRGB /BitsPerComponent 8 /BitsPerFlag 8 /Filter /FlateDecode " + c.dict,
                          PdfWriter::deflate(c.data));
    w.add_page("/Sh sh", "<< /Shading << /Sh " + std::to_string(sh) + " 0 R >> >>");
    auto img = render(w.build());
    ASSERT_EQ(img.width, 100u);
    if (std::string_view(c.name).starts_with("many")) EXPECT_PX(img, 50, 50, 0, 0, 255, 2);
  }
}

// A document's reopened copy (another thread's) takes the images its original's renderer has
// decoded instead of decoding them again; a document opened on its own decodes its own.
TEST_F(RenderTest, ReopenedCopiesShareDecodedImages) {
  vellith::pdf::set_stage_timing_for_testing(true);
  auto decodes = [] {
    for (const auto& t : vellith::pdf::stage_timings_snapshot())
      if (t.key == vellith::pdf::stage::kRenderImageDecode) return t.count;
    return uint64_t{0};
  };
  PdfWriter w;
  std::string pixels;
  for (int i = 0; i < 4; ++i) pixels += std::string("\x00\xFF\x00", 3);
  int im = w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                        pixels);
  w.add_page("q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>");
  std::string pdf = w.build();
  auto doc = open_render_document(pdf);
  ASSERT_TRUE(doc.has_value());
  auto copy = reopen_render_document(**doc);
  ASSERT_TRUE(copy.has_value());
  auto draw = [](SharedRenderDocument d) {
    auto r = new_page_renderer(std::move(d), 0.0);
    auto img = rasterize_page(r, 0, 100, 100, 0.0);
    EXPECT_TRUE(img.has_value());
    if (img) EXPECT_PX(*img, 50, 50, 0, 255, 0, 0);
    return r;
  };
  uint64_t before = decodes();
  auto first = draw(*doc);
  EXPECT_EQ(decodes(), before + 1);
  auto second = draw(*copy);
  EXPECT_EQ(decodes(), before + 1);
  auto separate = open_render_document(pdf);
  ASSERT_TRUE(separate.has_value());
  auto third = draw(*separate);
  EXPECT_EQ(decodes(), before + 2);
  vellith::pdf::set_stage_timing_for_testing(false);
}

TEST_F(RenderTest, ClippingTextModeClipsLaterPainting) {
  if (!std::ifstream("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"))
    GTEST_SKIP() << "fonts-urw-base35 is not installed";
  PdfWriter w;
  int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  w.add_page("BT 7 Tr /F1 90 Tf 5 10 Td (I) Tj ET 1 0 0 rg 0 0 100 100 re f",
             "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  auto img = render(w.build());
  int red_inside = 0;
  for (int x = 5; x < 25; ++x)
    if (at(img, x, 40).g < 60) ++red_inside;
  EXPECT_GT(red_inside, 3);
  EXPECT_PX(img, 80, 40, 255, 255, 255, 0);
}

TEST_F(RenderTest, NonEmbeddedCjkFontDrawsThroughTheCollectionTable) {
  if (!std::ifstream("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"))
    GTEST_SKIP() << "fonts-noto-cjk is not installed";
  PdfWriter w;
  int desc = w.add(
      "<< /Type /FontDescriptor /FontName /KozMinPr6N-Regular /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
      "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>");
  int cid = w.add(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Japan1) /Supplement 6 >> /FontDescriptor " +
      std::to_string(desc) + " 0 R /DW 1000 >>");
  int font =
      w.add("<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /Identity-H /DescendantFonts [" +
            std::to_string(cid) + " 0 R] >>");
  // CID 1200 is a kanji of Adobe-Japan1; it must leave ink in its em box.
  w.add_page("BT /F1 80 Tf 10 10 Td <04B0> Tj ET", "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  auto img = render(w.build());
  int dark = 0;
  for (int y = 10; y < 90; ++y)
    for (int x = 10; x < 90; ++x) dark += at(img, x, y).r < 128;
  EXPECT_GT(dark, 100);
}

TEST_F(RenderTest, OversizedPageIsDrawnAtAReducedScale) {
  PdfWriter w;
  w.add_page("0 g 0 0 7200 14400 re f", "<< >>", "/MediaBox [0 0 14400 14400]");
  auto doc = open_render_document(w.build());
  ASSERT_TRUE(doc.has_value());
  auto r = new_page_renderer(*doc, 0);
  double used = 0;
  auto img = rasterize_page_scaled(r, 0, 3.0, 500, &used);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 500u);
  EXPECT_EQ(img->height, 500u);
  EXPECT_NEAR(used, 500.0 / 14400, 1e-9);
  EXPECT_EQ(img->rgb[(250 * 500 + 100) * 3], 0);    // left half black
  EXPECT_EQ(img->rgb[(250 * 500 + 400) * 3], 255);  // right half white
}

TEST_F(RenderTest, SoftMasksFromExtGState) {
  PdfWriter w;
  int g =
      w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >>",
                   "1 g 0 0 50 100 re f");
  int ga = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>",
                        "0 g 0 0 100 30 re f");
  w.add_page("q /Lum gs 1 0 0 rg 0 50 100 50 re f Q q /Al gs 0 0 1 rg 0 0 100 50 re f Q /None gs",
             "<< /ExtGState << /Lum << /SMask << /S /Luminosity /G " + std::to_string(g) +
                 " 0 R >> >> /Al << /SMask << /S /Alpha /G " + std::to_string(ga) +
                 " 0 R >> >> /None << /SMask /None >> >> >>");
  auto img = render(w.build());
  EXPECT_PX(img, 25, 75, 255, 0, 0, 1);      // white in the mask: painted
  EXPECT_PX(img, 75, 75, 255, 255, 255, 1);  // black backdrop: masked out
  EXPECT_PX(img, 50, 15, 0, 0, 255, 1);      // inside the alpha mask's shape
  EXPECT_PX(img, 50, 40, 255, 255, 255, 1);  // outside it
}

TEST_F(RenderTest, FunctionBasedShading) {
  PdfWriter w;
  int fn = w.add_stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ pop 0 0 }");
  w.add_page("/S sh",
             "<< /Shading << /S << /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [100 0 0 100 0 0] /Function " +
                 std::to_string(fn) + " 0 R >> >> >>");
  auto img = render(w.build());
  Px left = at(img, 3, 50), right = at(img, 96, 50);
  EXPECT_LT(left.r, 30);
  EXPECT_GT(right.r, 225);
  EXPECT_EQ(right.g, 0);
}

TEST_F(RenderTest, DamagedFilesNeverCrashTheRenderer) {
  // A page using most operators; copies with bytes overwritten at fixed pseudo-random places.
  PdfWriter w;
  int fn = w.add("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>");
  int im = w.add_stream(
      "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
      "/FlateDecode",
      PdfWriter::deflate(std::string(48, '\x7F')));
  int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  int form = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "0 1 0 rg 0 0 20 20 re f");
  w.add_page(
      "q 1 0 0 rg 10 10 80 80 re W n /Sh sh Q q 40 0 0 40 5 5 cm /Im Do Q /Fm Do BT /F1 12 Tf 10 80 Td (Damage) Tj ET "
      "0 g 2 w [3 2] 0 d 0 0 m 100 100 l S",
      "<< /Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function " +
          std::to_string(fn) + " 0 R >> >> /XObject << /Im " + std::to_string(im) + " 0 R /Fm " + std::to_string(form) +
          " 0 R >> /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  const std::string good = w.build();
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int drawn = 0;
  for (int round = 0; round < 150; ++round) {
    std::string bad = good;
    for (int k = 0; k < 1 + round % 6; ++k) bad[next() % bad.size()] = static_cast<char>(next() & 0xFF);
    auto doc = open_render_document(bad);
    if (!doc) continue;
    auto r = new_page_renderer(*doc, 0.0);
    if (rasterize_page(r, 0, 60, 60, 0.0)) ++drawn;
  }
  EXPECT_GT(drawn, 50);  // most damaged copies still give a page
}

namespace {

// An embedded JBIG2 stream: page information, one immediate generic region coded with MMR
// (the Group 4 coding, here from libtiff), end of page.
std::string jbig2_mmr_stream(int w, int h, const std::string& mmr) {
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto segment = [&](std::string& out, uint32_t number, uint8_t type, const std::string& data) {
    u32(out, number);
    out.push_back(static_cast<char>(type));
    out.push_back('\0');  // no referred-to segments
    out.push_back('\1');  // page 1
    u32(out, static_cast<uint32_t>(data.size()));
    out += data;
  };
  std::string page, region, out;
  u32(page, w), u32(page, h), u32(page, 0), u32(page, 0);
  page.push_back('\0'), page.push_back('\0'), page.push_back('\0');
  u32(region, w), u32(region, h), u32(region, 0), u32(region, 0);
  region.push_back('\0');  // OR
  region.push_back('\1');  // MMR
  region += mmr;
  segment(out, 0, 48, page);
  segment(out, 1, 38, region);
  segment(out, 2, 49, "");
  return out;
}

}  // namespace

TEST_F(RenderTest, Jbig2GenericRegionDecodes) {
  const int w = 40, h = 40;
  std::vector<uint8_t> px(w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) px[y * w + x] = 1;  // left half black
  std::string data = jbig2_mmr_stream(w, h, render_test::fax_strip(px, w, h, COMPRESSION_CCITTFAX4, 0));
  auto r = vellith::pdf::raster::decode_jbig2_image(data, std::nullopt, w, h);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stride, 5u);
  EXPECT_EQ(static_cast<uint8_t>(r->bytes[0]), 0x00);  // black (0) on the left
  EXPECT_EQ(static_cast<uint8_t>(r->bytes[4]), 0xFF);  // white on the right
  PdfWriter pw;
  int im = pw.add_stream(
      "/Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
      "/JBIG2Decode",
      data);
  pw.add_page("q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>");
  auto img = render(pw.build());
  EXPECT_PX(img, 20, 50, 0, 0, 0, 1);
  EXPECT_PX(img, 80, 50, 255, 255, 255, 1);
}

// The render font of object `font`, used as /F1 on the one page of the file (with its document).
struct PageFont {
  SharedRenderDocument doc;
  SharedRenderFont font;
};
PageFont first_page_font(PdfWriter& w, int font) {
  w.add_page("", "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  auto doc = open_render_document(w.build());
  if (!doc) return {};
  auto fobj = vellith::pdf::dict_get_resolved_value(
      vellith::pdf::as_dict(vellith::pdf::dict_get_resolved_value(page_resources(**doc, (*doc)->pages[0]), "Font")),
      "F1");
  return {*doc, load_render_font(fobj)};
}

// A font whose embedded Type 1 program draws its glyphs reads no fallback face (reading one
// from disk for every such font was most of its load); a font without a program still gets one.
TEST_F(RenderTest, OnlyFontsWithoutAProgramReadAFallbackFace) {
  std::ifstream in("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", std::ios::binary);
  if (!in || !std::ifstream("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"))
    GTEST_SKIP() << "fonts-urw-base35 is not installed";
  std::string t1((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PdfWriter w;
  int ff = w.add_stream("", t1);
  int desc = w.add(
      "<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
      "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile " +
      std::to_string(ff) + " 0 R >>");
  auto [doc, embedded] = first_page_font(
      w,
      w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor " + std::to_string(desc) + " 0 R >>"));
  ASSERT_NE(embedded, nullptr);
  EXPECT_NE(embedded->type1, nullptr);
  EXPECT_EQ(embedded->face, nullptr);
  EXPECT_TRUE(embedded->drawable());
  EXPECT_NE(embedded->glyph(static_cast<uint32_t>('H'), 1).path, nullptr);

  PdfWriter w2;
  auto [doc2, standard] = first_page_font(w2, w2.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(standard->type1, nullptr);
  EXPECT_NE(standard->face, nullptr);
  EXPECT_TRUE(standard->drawable());
}

TEST_F(RenderTest, PredefinedCMapsSplitCodesAndMapThemToCids) {
  PdfWriter w;
  int cid = w.add(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /MS-Mincho /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Japan1) "
      "/Supplement 2 >> /DW 1000 >>");
  int font = w.add("<< /Type /Font /Subtype /Type0 /BaseFont /MS-Mincho /Encoding /90ms-RKSJ-H /DescendantFonts [" +
                   std::to_string(cid) + " 0 R] >>");
  auto [doc, f] = first_page_font(w, font);
  ASSERT_NE(f, nullptr);
  // Shift-JIS: "A" is one byte, hiragana "a" (0x82A0) two; CID 843 is that hiragana in Adobe-Japan1.
  std::string text("A\x82\xA0", 3);
  auto [c1, n1] = f->next_code(text, 0);
  EXPECT_EQ(n1, 1u);
  auto [c2, n2] = f->next_code(text, 1);
  EXPECT_EQ(n2, 2u);
  EXPECT_EQ(c2, 0x82A0u);
  EXPECT_EQ(f->cid_of(c2, n2), 843u);
  EXPECT_NE(f->cid_of(c1, n1), c1);  // not CID = code
}

TEST_F(RenderTest, EmbeddedCMapsOnAParentTakeTheParentsCodesAndCids) {
  // An embedded program built on 90ms-RKSJ-H by usecmap: its own cidchar wins, every other code
  // splits and maps as the parent says (not as two-byte identity codes).
  PdfWriter w;
  int cmap = w.add_stream(
      "/Type /CMap /CMapName /Custom-H /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >>",
      "/90ms-RKSJ-H usecmap\n1 begincidchar\n<82A0> 9000\nendcidchar\n");
  int cid = w.add(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /MS-Mincho /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Japan1) "
      "/Supplement 2 >> /DW 1000 >>");
  int font = w.add("<< /Type /Font /Subtype /Type0 /BaseFont /MS-Mincho /Encoding " + std::to_string(cmap) +
                   " 0 R /DescendantFonts [" + std::to_string(cid) + " 0 R] >>");
  auto [doc, f] = first_page_font(w, font);
  ASSERT_NE(f, nullptr);
  std::string text("A\x82\xA0\x82\xA2", 5);
  auto [c1, n1] = f->next_code(text, 0);
  EXPECT_EQ(n1, 1u);  // the parent's one-byte range
  auto [c2, n2] = f->next_code(text, 1);
  ASSERT_EQ(n2, 2u);
  EXPECT_EQ(f->cid_of(c2, n2), 9000u);  // the program's own entry
  auto [c3, n3] = f->next_code(text, 3);
  ASSERT_EQ(n3, 2u);
  EXPECT_EQ(c3, 0x82A2u);
  EXPECT_EQ(f->cid_of(c3, n3), 845u);  // hiragana "i" through the parent (843 is "a", 844 small "i")
}

TEST_F(RenderTest, OnlyVisibleWidgetsAreDrawnAndPlacedOnTheirRect) {
  PdfWriter w;
  int ap = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "0 g 0 0 100 20 re f");
  std::string n = " /AP << /N " + std::to_string(ap) + " 0 R >>";
  int widget = w.add("<< /Type /Annot /Subtype /Widget /Rect [0 0 50 10]" + n + " >>");  // scale 0.5
  int noview = w.add("<< /Type /Annot /Subtype /Widget /F 32 /Rect [0 40 50 50]" + n + " >>");
  int stamp = w.add("<< /Type /Annot /Subtype /Stamp /Rect [0 70 50 80]" + n + " >>");
  int two = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 g 0 0 10 10 re f");
  // Two appearance states and no AS: nothing is drawn.
  int unset = w.add("<< /Type /Annot /Subtype /Widget /Rect [60 0 70 10] /AP << /N << /Yes " + std::to_string(two) +
                    " 0 R /Off " + std::to_string(two) + " 0 R >> >> >>");
  w.add_page("", "<< >>",
             "/MediaBox [0 0 100 100] /Annots [" + std::to_string(widget) + " 0 R " + std::to_string(noview) + " 0 R " +
                 std::to_string(stamp) + " 0 R " + std::to_string(unset) + " 0 R]");
  auto img = render(w.build());
  EXPECT_PX(img, 25, 5, 0, 0, 0, 0);
  EXPECT_PX(img, 75, 5, 255, 255, 255, 0);   // outside the scaled rectangle
  EXPECT_PX(img, 25, 45, 255, 255, 255, 0);  // no-view
  EXPECT_PX(img, 25, 75, 255, 255, 255, 0);  // not a widget
  EXPECT_PX(img, 65, 5, 255, 255, 255, 0);   // no state chosen
}

// The fallback-face folders come from the settings handed in, in search order.
TEST(FontSearchFolders, InSearchOrder) {
  using vellith::pdf::FontSearch;
  const std::vector<std::string> system = {"/usr/share/fonts",         "/usr/local/share/fonts",
                                           "/usr/X11R6/lib/X11/fonts", "/Library/Fonts",
                                           "/System/Library/Fonts",    "/System/Library/Fonts/Supplemental"};
  FontSearch none;
  none.system_fonts = false;
  EXPECT_EQ(vellith::pdf::render::font_search_dirs(none), std::vector<std::string>{".models/fonts"});
  FontSearch full;
  full.models_dir = "/m";
  full.font_dirs = {"/a", "/b"};
  full.home = "/h";
  std::vector<std::string> want = {"/m/fonts", "/a", "/b", "/h/.fonts", "/h/.local/share/fonts", "/h/Library/Fonts"};
  want.insert(want.end(), system.begin(), system.end());
  EXPECT_EQ(vellith::pdf::render::font_search_dirs(full), want);
  full.home.reset();
  want = {"/m/fonts", "/a", "/b"};
  want.insert(want.end(), system.begin(), system.end());
  EXPECT_EQ(vellith::pdf::render::font_search_dirs(full), want);
}

TEST(FontSearchFolders, ReadFromTheEnvironment) {
  setenv("VELLITH_FONT_DIRS", "/x::/y", 1);
  setenv("VELLITH_SYSTEM_FONTS", "Off", 1);
  auto s = vellith::pdf::font_search_from_environment();
  EXPECT_EQ(s.font_dirs, (std::vector<std::string>{"/x", "/y"}));
  EXPECT_FALSE(s.system_fonts);
  setenv("VELLITH_SYSTEM_FONTS", "", 1);
  EXPECT_TRUE(vellith::pdf::font_search_from_environment().system_fonts);
  // The folders the other tests of this file name (the face index is built once per process).
  setenv("VELLITH_FONT_DIRS", "/usr/share/fonts/opentype/urw-base35:/usr/share/fonts/opentype/noto", 1);
  setenv("VELLITH_SYSTEM_FONTS", "0", 1);
}

// A file opened from disk draws the same pixels as its bytes do; a damaged or encrypted file
// falls back to the bytes with their repairs and texts; a missing file says so.
TEST_F(RenderTest, FilesOnDiskDrawLikeTheirBytes) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "render_file_open";
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  auto draw = [](const SharedRenderDocument& doc) {
    auto r = new_page_renderer(doc, 0.0);
    auto img = rasterize_page(r, 0, 100, 100, 0.0);
    return img ? img->rgb : std::vector<uint8_t>{};
  };
  const std::string good = page("1 0 0 rg 10 10 50 50 re f 0 0 1 rg 40 40 50 50 re f");
  auto from_file = open_render_file(write("good.pdf", good));
  ASSERT_TRUE(from_file) << from_file.error();
  auto from_bytes = open_render_document(good);
  ASSERT_TRUE(from_bytes);
  EXPECT_EQ((*from_file)->pages.size(), 1u);
  EXPECT_FALSE((*from_file)->source) << "nothing of the file is held whole";
  EXPECT_EQ(draw(*from_file), draw(*from_bytes));
  // A wrong stream length: the bytes' repairs, the same picture.
  std::string damaged = good;
  auto at = damaged.find("/Length ");
  ASSERT_NE(at, std::string::npos);
  damaged.replace(at, 8, "/Length 9");
  auto repaired = open_render_file(write("damaged.pdf", damaged));
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_TRUE((*repaired)->source) << "opened from its bytes";
  EXPECT_EQ(draw(*repaired), draw(*from_bytes));
  auto missing = open_render_file((dir / "missing.pdf").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot read"), std::string::npos);
}
