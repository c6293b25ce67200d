// The metafile renderer on hand-built WMF and EMF files: recognition, viewBox and display size,
// the device context, shapes, text and bitmaps, each checked against the SVG it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "metafile_builders.h"
#include "png_pixels.h"
#include "vellith/backend/images.h"
#include "vellith/backend/metafile/device.h"
#include "vellith/backend/metafile/metafile.h"

using namespace vellith;
using namespace vellith::metafile;
using vellith::test::Emf;
using vellith::test::MetaBytes;
using vellith::test::put16;
using vellith::test::put32;
using vellith::test::Wmf;

namespace {

// Drives the metafile renderer with small hand-built inputs and compares the SVG text it writes,
// mostly to the exact digit. Whole-file tests assemble records with Wmf or Emf, pass them through
// render, and pick the result apart with elements and attr, which rely on one element per line.
// Lower-level tests call the drawing functions on a DeviceContext and read its body, element count
// and state. Bitmap tests decode the PNG embedded in the image element and check its pixels. The
// last tests cover the rasterised picture and damaged input.
std::optional<MetafileSvg> render(const MetaBytes& b, std::optional<std::pair<double, double>> hint = {}) {
  return render_metafile_svg(b, hint);
}

// The root element alone, up to and including its first closing bracket.
std::string svg_head(const MetafileSvg& s) { return s.svg.substr(0, s.svg.find('>') + 1); }

// The elements of the body, one a line.
std::vector<std::string> elements(const MetafileSvg& s) {
  // Drops the first line, which is the root element, and the closing tag. The SVG has to end in a
  // line break: without one, find would return npos, and end + 1 would wrap to 0 and start over.
  std::vector<std::string> out;
  std::size_t start = s.svg.find('\n') + 1;
  while (start < s.svg.size()) {
    std::size_t end = s.svg.find('\n', start);
    std::string line = s.svg.substr(start, end - start);
    if (line != "</svg>") out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::string attr(const std::string& element, const std::string& name) {
  // The leading space keeps a short name such as x from matching the tail of a longer one. The
  // first match wins, so on a body with several elements this reads the first that has the
  // attribute.
  std::size_t at = element.find(" " + name + "=\"");
  if (at == std::string::npos) return "<absent>";
  at += name.size() + 3;
  return element.substr(at, element.find('"', at) - at);
}

using vellith::test::decode_png;
using vellith::test::Rgba;
// Gives a default Rgba when the element has no PNG data link or its base64 is invalid, which is
// why the tests check the size before they index pixels.
Rgba image_of(const std::string& element) {
  std::string href = attr(element, "href");
  const std::string prefix = "data:image/png;base64,";
  if (!href.starts_with(prefix)) return {};
  auto png = base::base64_decode(href.substr(prefix.size()));
  return png ? decode_png(*png) : Rgba{};
}

}  // namespace

// ---- recognition, viewBox and display size ----

TEST(MetafileEntry, ViewBoxAndDisplaySize) {
  struct Case {
    const char* name;
    MetaBytes bytes;
    std::optional<std::pair<double, double>> hint;
    const char* head;  // expected root element, or nullptr for no picture
  };
  Wmf box_and_extent;
  // WMF stores these parameters in reverse: the window extent as height, width, and the rectangle
  // as bottom, right, top, left. This is an extent 1440 wide and 720 high.
  box_and_extent.rec(0x020C, {720, 1440}).rec(0x041B, {100, 100, 0, 0});
  Wmf no_extent;
  no_extent.rec(0x041B, {1, 1, 0, 0});
  Wmf extent_only;
  extent_only.rec(0x020C, {200, 400});
  Emf frame6;
  // The frame is in hundredths of a millimetre: 10000 is 100 mm, and the device has 1920 / 320 = 6
  // pixels per mm, so the width is 600. The height is 50 mm times 6, or 300.
  frame6.frame[2] = 10000;
  frame6.frame[3] = 5000;
  frame6.device[0] = 1920;
  frame6.device[1] = 1080;
  frame6.device[2] = 320;
  frame6.device[3] = 180;
  frame6.rec(43, {0, 0, 10, 10});
  Emf bounds_only;
  // Bounds include their last pixel: 109 - 10 + 1 = 100 wide and 69 - 20 + 1 = 50 high, with the
  // viewBox starting at 10 20.
  bounds_only.bounds[0] = 10;
  bounds_only.bounds[1] = 20;
  bounds_only.bounds[2] = 109;
  bounds_only.bounds[3] = 69;
  bounds_only.rec(43, {10, 20, 30, 40});
  Emf css_wins;  // default 96/25.4 factor: the CSS-pixel size ties and wins
  css_wins.frame[2] = 2540;
  css_wins.frame[3] = 2540;
  css_wins.rec(43, {0, 0, 10, 10});
  Emf only_objects;
  // Creates a brush and selects it but draws nothing, so there is no picture to return.
  only_objects.rec(39, {1, 0, 0xFF, 0}).rec(37, {1});
  // For a placeable file the display size is the box over units per inch times 96: 1440 / 1440 *
  // 96 = 96. Its viewBox starts at 0 0 even when the box starts at -10 -20. A hint changes width
  // and height but leaves the viewBox alone. The last two entries are too short to hold a header.
  const std::vector<Case> cases = {
      {"placeable box 1440x720 at 1440/in", box_and_extent.placeable(0, 0, 1440, 720, 1440), std::nullopt,
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"96.000\" height=\"48.000\" viewBox=\"0.000 0.000 1440.000 "
       "720.000\" preserveAspectRatio=\"none\">"},
      {"units per inch 0 is 1440", box_and_extent.placeable(0, 0, 1440, 720, 0), std::nullopt,
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"96.000\" height=\"48.000\" viewBox=\"0.000 0.000 1440.000 "
       "720.000\" preserveAspectRatio=\"none\">"},
      {"placeable without extent record uses its box", no_extent.placeable(-10, -20, 90, 30, 96), std::nullopt,
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100.000\" height=\"50.000\" viewBox=\"0.000 0.000 100.000 "
       "50.000\" preserveAspectRatio=\"none\">"},
      {"standard, no extent, no hint", no_extent.standard(), std::nullopt,
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1.000\" height=\"1.000\" viewBox=\"0.000 0.000 1.000 "
       "1.000\" preserveAspectRatio=\"none\">"},
      {"standard, no extent, hint 300x200", no_extent.standard(), std::pair{300.0, 200.0},
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300.000\" height=\"200.000\" viewBox=\"0.000 0.000 1.000 "
       "1.000\" preserveAspectRatio=\"none\">"},
      {"standard, header size 10", no_extent.standard(10), std::nullopt, nullptr},
      {"standard, version 0x0200", no_extent.standard(9, 0x0200), std::nullopt, nullptr},
      {"draws nothing: only an extent", extent_only.standard(), std::nullopt, nullptr},
      {"EMF frame on a 1920x1080 / 320x180 mm device", frame6.bytes(), std::nullopt,
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600.000\" height=\"300.000\" viewBox=\"0.000 0.000 600.000 "
       "300.000\" preserveAspectRatio=\"none\">"},
      {"EMF empty frame uses bounds", bounds_only.bytes(), std::nullopt,
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100.000\" height=\"50.000\" viewBox=\"10.000 20.000 "
       "100.000 50.000\" preserveAspectRatio=\"none\">"},
      {"EMF frame: a tie goes to the CSS-pixel size", css_wins.bytes(), std::nullopt,
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"96.000\" height=\"96.000\" viewBox=\"0.000 0.000 96.000 "
       "96.000\" preserveAspectRatio=\"none\">"},
      {"EMF with only object records", only_objects.bytes(), std::nullopt, nullptr},
      {"three bytes", MetaBytes{1, 0, 9}, std::nullopt, nullptr},
      {"placeable key with 15 bytes", MetaBytes{0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt,
       nullptr},
  };
  for (const auto& c : cases) {
    auto s = render(c.bytes, c.hint);
    // Refusal is part of the contract: a null head expects no result at all, not an empty SVG.
    if (!c.head) {
      EXPECT_FALSE(s) << c.name;
      continue;
    }
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(svg_head(*s), c.head) << c.name;
    EXPECT_TRUE(s->svg.ends_with("</svg>\n")) << c.name;
  }
}

TEST(MetafileEntry, EmfSignatureAndLengthAreCheckedBeforeAnyWmfReading) {
  Emf e;
  e.rec(43, {0, 0, 10, 10});
  MetaBytes good = e.bytes();
  ASSERT_TRUE(render(good));
  MetaBytes bad_sig = good;
  // The signature starts at byte 40, after type, size, bounds and frame, so byte 41 is its second
  // character. Both formats begin with the word 1, so a damaged EMF must not be taken for a WMF.
  bad_sig[41] = 'X';
  EXPECT_FALSE(render(bad_sig));
  // One byte less than the 88-byte header.
  MetaBytes short_emf(good.begin(), good.begin() + 87);
  EXPECT_FALSE(render(short_emf));
}

TEST(MetafileEntry, DisplaySizeIsCappedAndRaised) {
  Wmf w;
  w.rec(0x041B, {1, 1, 0, 0});
  // The cap of 2048 on the longer side scales both: 4096 x 1024 is halved to 2048 x 512.
  auto big = render(w.standard(), std::pair{4096.0, 1024.0});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 2048);
  EXPECT_EQ(big->height, 512);
  // Here each side is raised to 1, so the 2:1 ratio is lost.
  auto tiny = render(w.standard(), std::pair{0.2, 0.1});
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 1);
  EXPECT_EQ(tiny->height, 1);
}

// ---- device context ----

TEST(MetafileDevice, ObjectTable) {
  DeviceContext dc;
  dc.store_object_first_free(GdiPen{1, {1, 0, 0}, false});
  dc.store_object_first_free(GdiPen{2, {2, 0, 0}, false});
  dc.store_object_first_free(GdiPen{3, {3, 0, 0}, false});
  // Freeing the middle slot makes the next store reuse slot 1 rather than append a fourth entry.
  // WMF records refer to objects by these slot numbers, so the lowest free one has to be taken.
  dc.delete_object(1);
  dc.store_object_first_free(GdiBrush{true, {9, 9, 9}});
  ASSERT_EQ(dc.objects.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<GdiBrush>(dc.objects[1]));

  // Selecting a deleted slot keeps what was selected.
  dc.select_object(2);
  dc.delete_object(2);
  dc.select_object(2);
  EXPECT_EQ(dc.s.pen.width, 3);

  DeviceContext emf;
  // An index this large is ignored, so a damaged record can't blow up the table. Index 5 grows it
  // to six entries, and the skipped ones stay empty.
  emf.store_object_at(70'000, GdiPen{});
  EXPECT_TRUE(emf.objects.empty());
  emf.store_object_at(5, GdiPen{});
  ASSERT_EQ(emf.objects.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<std::monostate>(emf.objects[i]));
}

TEST(MetafileDevice, StockObjects) {
  DeviceContext dc;
  // The high bit marks a stock object and the low bits pick it: 8 is the null pen, 7 the black
  // pen, 1 the light grey brush, 5 the null brush. No table entry is involved, so this works on an
  // empty context.
  dc.select_object(0x8000'0008);
  EXPECT_TRUE(dc.s.pen.null);
  dc.select_object(0x8000'0007);
  EXPECT_FALSE(dc.s.pen.null);
  EXPECT_EQ(dc.s.pen.color, (GdiColor{0, 0, 0}));
  EXPECT_EQ(dc.s.pen.width, 0);
  dc.select_object(0x8000'0001);
  EXPECT_EQ(dc.s.brush.color, (GdiColor{0xC0, 0xC0, 0xC0}));
  dc.select_object(0x8000'0005);
  EXPECT_FALSE(dc.s.brush.solid);
  dc.select_object(0x8000'0009);  // beyond the stock list: nothing changes
  EXPECT_FALSE(dc.s.brush.solid);
}

TEST(MetafileDevice, SaveAndRestore) {
  DeviceContext dc;
  dc.s.text_align = 1;
  dc.save_context();
  dc.s.text_align = 2;
  dc.save_context();
  dc.s.text_align = 3;
  // A negative argument counts back from the latest save: -1 brings back alignment 2 and removes
  // that entry, leaving one.
  dc.restore_context(-1);
  EXPECT_EQ(dc.s.text_align, 2u);
  EXPECT_EQ(dc.saved.size(), 1u);
  // Zero names no save and changes nothing.
  dc.restore_context(0);
  EXPECT_EQ(dc.saved.size(), 1u);
  dc.save_context();
  // A positive argument counts from the oldest save. Number 1 brings back alignment 1 and discards
  // the newer saves along with it.
  dc.restore_context(1);
  EXPECT_EQ(dc.s.text_align, 1u);
  EXPECT_TRUE(dc.saved.empty());
  dc.restore_context(-1);  // nothing saved: ignored
  EXPECT_EQ(dc.s.text_align, 1u);

  DeviceContext deep;
  // The stack holds 1024 entries and further saves are dropped, so after 1025 saves the latest one
  // kept is number 1024.
  for (int i = 1; i <= 1025; ++i) {
    deep.s.text_align = std::uint32_t(i);
    deep.save_context();
  }
  EXPECT_EQ(deep.saved.size(), 1024u);
  deep.restore_context(-1);
  EXPECT_EQ(deep.s.text_align, 1024u);
}

TEST(MetafileDevice, Mapping) {
  DeviceContext metric;
  // Mode 2 counts in tenths of a millimetre with y pointing up: 100 units are 10 mm, 10 / 25.4 *
  // 96 = 37.795 pixels, and y turns negative.
  metric.s.map_mode = 2;
  Point p = metric.map_point(100, 100);
  EXPECT_NEAR(p.x, 37.7952755, 1e-6);
  EXPECT_NEAR(p.y, -37.7952755, 1e-6);

  DeviceContext aniso;
  aniso.s.map_mode = 8;
  // A window extent of 0 counts as 1, which avoids a division by zero: x is 2 * 7 / 1 = 14, and y
  // is 10 * 50 / 100 = 5.
  aniso.s.window_extent = {0, 100};
  aniso.s.viewport_extent = {7, 50};
  p = aniso.map_point(2, 10);
  EXPECT_DOUBLE_EQ(p.x, 14);
  EXPECT_DOUBLE_EQ(p.y, 5);

  DeviceContext iso;
  iso.s.map_mode = 7;
  // The isotropic mode uses the smaller scale on both axes and keeps the signs. The scales are 20
  // / 10 = 2 and 40 / -10 = -4, so the point (1, 1) goes to (2, -2).
  iso.s.window_extent = {10, -10};
  iso.s.viewport_extent = {20, 40};
  p = iso.map_point(1, 1);
  EXPECT_DOUBLE_EQ(p.x, 2);
  EXPECT_DOUBLE_EQ(p.y, -2);

  DeviceContext wmf;
  wmf.wmf = true;
  wmf.s.map_mode = 8;  // ignored by WMF mapping
  // For WMF only the sign of the window extent shows here: the negative height flips y, so -500
  // becomes 500, and the viewport extent of 3 has no effect.
  wmf.s.window_extent = {1000, -500};
  wmf.s.viewport_extent = {3, 3};
  p = wmf.map_point(0, -500);
  EXPECT_DOUBLE_EQ(p.y, 500);

  DeviceContext world;
  world.s.world = {1, 0, 0, 1, 10, 0};
  // Mode 2 applies the new matrix before the current one: 1 * 2 + 10 = 12. Mode 3 applies it
  // after: (1 + 10) * 2 = 22. Mode 1 ignores the matrix given and resets to identity.
  world.modify_world_transform({2, 0, 0, 2, 0, 0}, 2);
  EXPECT_DOUBLE_EQ(world.map_point(1, 0).x, 12);
  world.s.world = {1, 0, 0, 1, 10, 0};
  world.modify_world_transform({2, 0, 0, 2, 0, 0}, 3);
  EXPECT_DOUBLE_EQ(world.map_point(1, 0).x, 22);
  world.modify_world_transform({2, 0, 0, 2, 0, 0}, 1);
  EXPECT_DOUBLE_EQ(world.map_point(1, 0).x, 1);
}

TEST(MetafileDevice, NumberForm) {
  EXPECT_EQ(number_text(1.23456), "1.235");
  // A value that rounds to zero loses its minus sign, so equal drawings give equal text.
  EXPECT_EQ(number_text(-0.0001), "0.000");
  EXPECT_EQ(number_text(-2.5), "-2.500");
  // Large values are written out in full, without an exponent.
  EXPECT_EQ(number_text(1e20), "100000000000000000000.000");
  EXPECT_EQ(number_text(-90, 2), "-90.00");
  EXPECT_EQ(color_text({0xA0, 0x0B, 0xFF}), "#a00bff");
}

// ---- shapes and paths ----

TEST(MetafileShapes, FillAndStrokeAttributes) {
  DeviceContext dc;
  // Without a brush the element says fill none; without a pen, further down, the stroke attributes
  // are left out altogether.
  dc.s.brush.solid = false;
  draw_rectangle(dc, 0, 0, 10, 10);
  EXPECT_EQ(dc.body,
            "<path d=\"M0.000 0.000 L10.000 0.000 L10.000 10.000 L0.000 10.000 Z \" fill=\"none\" stroke=\"#000000\" "
            "stroke-width=\"1.000\" stroke-linejoin=\"round\"/>\n");
  dc.body.clear();
  dc.s.brush = {true, {255, 0, 0}};
  dc.s.pen.null = true;
  draw_rectangle(dc, 0, 0, 1, 1);
  EXPECT_EQ(dc.body,
            "<path d=\"M0.000 0.000 L1.000 0.000 L1.000 1.000 L0.000 1.000 Z \" fill=\"#ff0000\" "
            "fill-rule=\"evenodd\"/>\n");
  dc.body.clear();
  dc.s.brush.solid = false;
  // With neither brush nor pen nothing would be visible, so no element is written and the count
  // stays. A file that draws only such shapes gives no picture.
  std::uint64_t before = dc.elements;
  draw_rectangle(dc, 0, 0, 1, 1);
  EXPECT_EQ(dc.elements, before);
  EXPECT_TRUE(dc.body.empty());

  // A polyline never fills, whatever the brush.
  DeviceContext line;
  line.s.brush = {true, {1, 2, 3}};
  const Point pts[] = {{0, 0}, {5, 5}};
  draw_polyline(line, pts);
  EXPECT_EQ(attr(line.body, "fill"), "none");
  // Fill mode 2 is the winding rule, written as nonzero; the default seen above is evenodd.
  line.set_fill_mode(2);
  draw_polygon(line, pts);
  EXPECT_NE(line.body.find("fill-rule=\"nonzero\""), std::string::npos);
}

TEST(MetafileShapes, PenWidthFollowsTheMapping) {
  DeviceContext dc;
  // Thin pens are raised to one pixel so that lines stay visible.
  dc.s.pen.width = 0.2;
  const Point pts[] = {{0, 0}, {5, 5}};
  draw_polyline(dc, pts);
  EXPECT_EQ(attr(dc.body, "stroke-width"), "1.000");
  DeviceContext scaled;
  scaled.s.pen.width = 4;
  // Under unequal scales the width takes their mean: 4 * (2 + 1) / 2 = 6.
  scaled.s.world = {2, 0, 0, 1, 0, 0};
  draw_polyline(scaled, pts);
  EXPECT_EQ(attr(scaled.body, "stroke-width"), "6.000");
}

TEST(MetafileShapes, RoundRectEllipseArcAndBezier) {
  DeviceContext rr;
  // The radii are cut to 5 and 2, so the straight edges shrink to nothing and corner points
  // repeat. A corner passes through its 45-degree point: 5 + 5 * 0.7071 = 8.536 and 2 - 2 * 0.7071
  // = 0.586.
  draw_round_rect(rr, 0, 0, 10, 4, 100, 100);  // corners larger than the box: half its sides
  EXPECT_EQ(attr(rr.body, "d"),
            "M5.000 0.000 L5.000 0.000 L8.536 0.586 L10.000 2.000 L10.000 2.000 L8.536 3.414 L5.000 4.000 L5.000 "
            "4.000 L1.464 3.414 L0.000 2.000 L0.000 2.000 L1.464 0.586 Z ");

  DeviceContext el;
  // Four Bezier quarters starting at the right-hand point. The control points lie 0.5523 of the
  // radius out: 5 + 5 * 0.5523 = 7.761 and 10 + 10 * 0.5523 = 15.523.
  draw_ellipse(el, 0, 0, 20, 10);
  std::string d = attr(el.body, "d");
  EXPECT_TRUE(d.starts_with("M20.000 5.000 C20.000 7.761 15.523 10.000 10.000 10.000 C")) << d;
  EXPECT_TRUE(d.ends_with("C15.523 0.000 20.000 2.239 20.000 5.000 Z ")) << d;

  auto count = [](const std::string& s, char c) { return std::count(s.begin(), s.end(), c); };
  DeviceContext arc;
  draw_arc(arc, 0, 0, 10, 10, {10, 5}, {10, 5}, ArcKind::arc);  // equal points: a full turn
  d = attr(arc.body, "d");
  // 32 steps need 33 points, the last one back at the start.
  EXPECT_EQ(count(d, 'M') + count(d, 'L'), 33);
  EXPECT_EQ(attr(arc.body, "fill"), "none");
  DeviceContext pie;
  draw_arc(pie, 0, 0, 10, 10, {10, 5}, {5, 0}, ArcKind::pie);
  d = attr(pie.body, "d");
  // The quarter also takes 33 points, and a pie adds the centre, which makes 34.
  EXPECT_EQ(count(d, 'M') + count(d, 'L'), 34);
  EXPECT_TRUE(d.ends_with("L5.000 5.000 Z ")) << d;
  // The quarter from the right to the top runs counter-clockwise on the page (y down).
  EXPECT_NE(d.find("L8.536 1.464"), std::string::npos) << d;

  DeviceContext bz;
  // A curve takes three points after its start, so seven give two curves, and the leftover point
  // is ignored. The current position ends at the sixth point, the last one used.
  const Point seven[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}};
  draw_bezier(bz, {0, 0}, seven, false);
  d = attr(bz.body, "d");
  EXPECT_EQ(count(d, 'C'), 2);
  EXPECT_EQ(bz.s.position.x, 6);
}

TEST(MetafileShapes, LinesAndTheBracket) {
  DeviceContext dc;
  // Outside a path bracket each line becomes an element of its own.
  for (int i = 1; i <= 3; ++i) line_to(dc, i, i);
  EXPECT_EQ(dc.elements, 3u);

  DeviceContext br;
  begin_path(br);
  move_to(br, 1, 1);
  line_to(br, 5, 1);
  line_to(br, 5, 5);
  close_figure(br);
  draw_rectangle(br, 0, 0, 2, 2);  // shapes join the open path
  end_path(br);
  // Between begin_path and paint_path the figures are only collected; neither the lines nor the
  // rectangle writes an element.
  EXPECT_EQ(br.elements, 0u);
  // The flags ask for a stroke but no fill. The collected figures come out as one element, each
  // starting with its own M.
  paint_path(br, false, true);
  ASSERT_EQ(br.elements, 1u);
  EXPECT_EQ(attr(br.body, "d"),
            "M1.000 1.000 L5.000 1.000 L5.000 5.000 Z M0.000 0.000 L2.000 0.000 L2.000 2.000 L0.000 2.000 Z ");
  EXPECT_EQ(attr(br.body, "fill"), "none");

  DeviceContext aborted;
  begin_path(aborted);
  line_to(aborted, 3, 3);
  abort_path(aborted);
  // Abort throws the collected line away, so painting finds nothing even with both flags set.
  paint_path(aborted, true, true);
  EXPECT_EQ(aborted.elements, 0u);
}

TEST(MetafileShapes, RasterOperationFills) {
  DeviceContext dc;
  dc.s.brush.solid = false;
  // This operation paints with the selected brush. The brush is null, so nothing is drawn.
  rop_fill_rect(dc, 0, 0, 4, 4, 0xF00021);
  EXPECT_EQ(dc.elements, 0u);
  // Black is painted whatever the brush is, so the function swaps in a brush and a null pen for
  // the call and must restore both.
  rop_fill_rect(dc, 0, 0, 4, 4, 0x42);
  EXPECT_EQ(attr(dc.body, "fill"), "#000000");
  EXPECT_EQ(attr(dc.body, "stroke"), "<absent>");
  EXPECT_FALSE(dc.s.brush.solid);  // put back
  EXPECT_FALSE(dc.s.pen.null);
  // An operation it doesn't handle is skipped; the count stays at the one element from before.
  rop_fill_rect(dc, 0, 0, 4, 4, 0x1234);
  EXPECT_EQ(dc.elements, 1u);
}

// ---- text ----

TEST(MetafileText, ElementsAndEscaping) {
  struct Case {
    const char* name;
    GdiFont font;
    std::uint32_t align;
    std::u32string text;
    const char* element;  // nullptr: nothing drawn
  };
  const std::string sans = "Arial, 'Liberation Sans', 'DejaVu Sans', sans-serif";
  // The y values follow from the font size. Top alignment puts the baseline 0.88 of it lower: 20 +
  // 0.88 * 12 = 30.56. Bottom alignment lifts it by 0.22: 20 - 0.22 * 12 = 17.36. A negative
  // height is the size itself, a positive one is the cell height, of which 0.8 is used (12 gives
  // 9.6), and 0 means 12. Escapement is in tenths of a degree, counter-clockwise, so 900 becomes
  // -90. Bold starts at weight 600.
  const std::vector<Case> cases = {
      {"top alignment, height -12",
       {"", -12, 0, 400, false},
       0,
       U"a<b & c",
       "<text x=\"10.000\" y=\"30.560\" font-size=\"12.000\" font-family=\"Arial, 'Liberation Sans', 'DejaVu Sans', "
       "sans-serif\" fill=\"#000000\" text-anchor=\"start\">a&lt;b &amp; c</text>"},
      {"baseline, cell height 12",
       {"", 12, 0, 400, false},
       0x18,
       U" x ",
       "<text x=\"10.000\" y=\"20.000\" font-size=\"9.600\" font-family=\"Arial, 'Liberation Sans', 'DejaVu Sans', "
       "sans-serif\" fill=\"#000000\" text-anchor=\"start\"> x </text>"},
      {"bottom, bold, italic, rotated, centred",
       {"Courier New", 0, 900, 600, true},
       0x08 | 0x06,
       U"q\"",
       "<text x=\"10.000\" y=\"17.360\" font-size=\"12.000\" font-family=\"'Courier New', 'Liberation Mono', "
       "'DejaVu Sans Mono', monospace\" fill=\"#000000\" text-anchor=\"middle\" font-weight=\"bold\" "
       "font-style=\"italic\" transform=\"rotate(-90.00 10.000 20.000)\">q&quot;</text>"},
      {"right, weight 599, escapement 0.4",
       {"", -10, 0.4, 599, false},
       0x18 | 0x02,
       U"r",
       "<text x=\"10.000\" y=\"20.000\" font-size=\"10.000\" font-family=\"Arial, 'Liberation Sans', 'DejaVu Sans', "
       "sans-serif\" fill=\"#000000\" text-anchor=\"end\">r</text>"},
      {"only white space", {}, 0, U" \t ", nullptr},
      {"only controls", {}, 0, U"\x01\x9F", nullptr},
  };
  for (const auto& c : cases) {
    DeviceContext dc;
    dc.s.font = c.font;
    dc.s.text_align = c.align;
    // Rotation turns about the reference point 10 20, not about the shifted baseline.
    emit_text(dc, 10, 20, c.text);
    if (!c.element) {
      EXPECT_EQ(dc.elements, 0u) << c.name;
      continue;
    }
    EXPECT_EQ(dc.body, std::string(c.element) + "\n") << c.name;
  }
}

TEST(MetafileText, SizeUnderTheMappingAndCurrentPosition) {
  DeviceContext dc;
  dc.s.font.height = -20;
  // Only the vertical scale counts for the font size: 20 * 0.5 = 10.
  dc.s.world = {1, 0, 0, 0.5, 0, 0};
  emit_text(dc, 0, 0, U"x");
  EXPECT_EQ(attr(dc.body, "font-size"), "10.000");
  DeviceContext pos;
  // Bit 0x0001 takes the current position in place of the coordinates passed in, so 100, 100 is
  // ignored. Writing the text leaves that position where it was.
  pos.s.text_align = 0x0001 | 0x18;
  move_to(pos, 7, 9);
  emit_text(pos, 100, 100, U"x");
  EXPECT_EQ(attr(pos.body, "x"), "7.000");
  EXPECT_EQ(attr(pos.body, "y"), "9.000");
  EXPECT_EQ(pos.s.position.x, 7);
}

TEST(MetafileText, FontFamilies) {
  const std::string mono = "'Liberation Mono', 'DejaVu Sans Mono', monospace";
  const std::string serif = "'Liberation Serif', 'DejaVu Serif', serif";
  const std::string sans = "Arial, 'Liberation Sans', 'DejaVu Sans', sans-serif";
  EXPECT_EQ(font_family("Times New Roman"), "'Times New Roman', " + serif);
  EXPECT_EQ(font_family("MS Serif"), "'MS Serif', " + serif);
  // The name contains "Serif" yet must fall back to the sans list, so testing for "Serif" alone
  // would choose wrongly.
  EXPECT_EQ(font_family("Microsoft Sans Serif"), "'Microsoft Sans Serif', " + sans);
  EXPECT_EQ(font_family("Lucida Console"), "'Lucida Console', " + mono);
  // The name is written inside single quotes within a double-quoted attribute, so quote characters
  // are removed from it. If nothing but blanks is left, as in the last case, only the fallback
  // list remains.
  EXPECT_EQ(font_family("O'Neil"), "'ONeil', " + sans);
  EXPECT_EQ(font_family(""), sans);
  EXPECT_EQ(font_family(" \"& "), sans);
}

// ---- the WMF walk ----

TEST(WmfWalk, RecordsAndTheirParameters) {
  // Header size pointing 2 bytes past the first record: the walk starts at the real one.
  Wmf w;
  w.rec(0x041B, {10, 10, 0, 0});
  {
    // The header says 9 words but holds 8, so the first record starts 2 bytes before where the
    // header size points.
    MetaBytes b = w.standard();
    // Removes the last header word, so the first record starts at byte 16 while the header still
    // points to byte 18.
    b.erase(b.begin() + 16, b.begin() + 18);
    auto s = render(b);
    ASSERT_TRUE(s);
    EXPECT_EQ(elements(*s).size(), 1u);
  }
  // Size 2 stops the walk; what was drawn stays.
  Wmf stop;
  stop.rec(0x041B, {10, 10, 0, 0});
  // Sizes count words, and a record needs at least 3 for its size and function. Stepping on with
  // less would read the data out of line, so the second rectangle must not appear.
  stop.records.insert(stop.records.end(), {2, 0, 0, 0, 0x1B, 0x04});
  stop.rec(0x041B, {20, 20, 0, 0});
  auto s = render(stop.standard());
  ASSERT_TRUE(s);
  EXPECT_EQ(elements(*s).size(), 1u);

  // META_TEXTOUT with odd length 5: coordinates at 14 and 16.
  Wmf text;
  MetaBytes params;
  put16(params, 5);
  for (char c : std::string("Hello")) params.push_back(std::uint8_t(c));
  // The string is padded to a whole word; with the padding forgotten, y would be read one byte too
  // early.
  params.push_back(0);
  put16(params, 30);  // y
  put16(params, 40);  // x
  // Baseline alignment comes first so that the y of 30 appears unshifted in the element.
  text.rec(0x012E, {0x18}).raw(0x0521, params);
  s = render(text.standard());
  ASSERT_TRUE(s);
  auto e = elements(*s);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(attr(e[0], "x"), "40.000");
  EXPECT_EQ(attr(e[0], "y"), "30.000");
  EXPECT_TRUE(e[0].ends_with(">Hello</text>"));

  // META_EXTTEXTOUT: options 0x0004 put the string at 22, 0x0001 at 14; 0xE9 is é.
  for (std::uint32_t options : {0x0004u, 0x0001u}) {
    MetaBytes p;
    put16(p, 5);  // y
    put16(p, 6);  // x
    put16(p, 2);  // length
    put16(p, options);
    // Either bit of 0x6 adds an 8-byte rectangle before the string, moving it from byte 14 to 22.
    // The 0xAA filler would show up in the text if the rectangle were read as characters.
    if (options & 0x6)
      for (int i = 0; i < 8; ++i) p.push_back(0xAA);
    p.push_back(0xE9);
    p.push_back('z');
    Wmf ext;
    ext.raw(0x0A32, p);
    s = render(ext.standard());
    ASSERT_TRUE(s) << options;
    e = elements(*s);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_TRUE(e[0].ends_with(">\xC3\xA9z</text>")) << e[0];
  }
}

TEST(WmfWalk, ObjectsPensAndBrushes) {
  // A pen of style 0x0105 is null; a hatched brush paints solid; a pattern brush of
  // META_DIBCREATEPATTERNBRUSH is grey; META_CREATEPATTERNBRUSH's placeholder changes nothing.
  Wmf w;
  // Created objects take the slots 0 to 3 in order, and record 0x012D selects by slot. The colour
  // words hold red in the lowest byte: 0x3412 and 0x56 give red 12, green 34, blue 56. Selecting
  // the placeholder in slot 3 has to leave the hatched brush active, so the second rectangle keeps
  // its colour.
  w.rec(0x02FA, {0x0105, 3, 0, 0x00FF, 0})  // slot 0: null pen
      .rec(0x02FC, {2, 0x3412, 0x56, 0})    // slot 1: hatched brush #123456
      .rec(0x0142, {})                      // slot 2: grey pattern brush
      .rec(0x01F9, {})                      // slot 3: placeholder
      .rec(0x012D, {0})
      .rec(0x012D, {1})
      .rec(0x041B, {10, 10, 0, 0})
      .rec(0x012D, {3})
      .rec(0x041B, {10, 10, 0, 0})
      .rec(0x012D, {2})
      .rec(0x041B, {10, 10, 0, 0});
  auto s = render(w.standard());
  ASSERT_TRUE(s);
  auto e = elements(*s);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(attr(e[0], "fill"), "#123456");
  EXPECT_EQ(attr(e[0], "stroke"), "<absent>");
  EXPECT_EQ(attr(e[1], "fill"), "#123456");
  EXPECT_EQ(attr(e[2], "fill"), "#a0a0a0");
}

TEST(WmfWalk, DibBitBltWithoutBitmapAndMapModeIgnored) {
  Wmf w;
  // The mapping record and the extent must not scale anything: the rectangle lands at 8,7 with
  // size 6 x 5, just as stored. The two operation words join to 0x00FF0062, which paints white
  // without a source bitmap.
  w.rec(0x0103, {8})
      .rec(0x020C, {100, 200})
      .rec(0x0940, {0x0062, 0x00FF, 0, 0, 0, 5, 6, 7, 8});  // 12 words: rop, -, h, w, y, x
  auto s = render(w.standard());
  ASSERT_TRUE(s);
  auto e = elements(*s);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(attr(e[0], "d"), "M8.000 7.000 L14.000 7.000 L14.000 12.000 L8.000 12.000 Z ");
  EXPECT_EQ(attr(e[0], "fill"), "#ffffff");
  EXPECT_EQ(attr(e[0], "stroke"), "<absent>");
  EXPECT_NE(svg_head(*s).find("viewBox=\"0.000 0.000 200.000 100.000\""), std::string::npos);
}

TEST(WmfWalk, PolyPolygonIsOnePath) {
  Wmf w;
  // Two polygons of three points each: the counts come first, then the points of both. One path
  // lets the fill rule work across the figures, so an inner polygon can cut a hole.
  w.rec(0x0538, {2, 3, 3, 0, 0, 4, 0, 0, 4, 10, 10, 14, 10, 10, 14});
  auto s = render(w.standard());
  ASSERT_TRUE(s);
  auto e = elements(*s);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(attr(e[0], "d"),
            "M0.000 0.000 L4.000 0.000 L0.000 4.000 Z M10.000 10.000 L14.000 10.000 L10.000 14.000 Z ");
}

// ---- the EMF walk ----

TEST(EmfWalk, RecordsAndTheirFields) {
  {  // A record of size 10 ends the walk.
    Emf e;
    e.rec(43, {0, 0, 5, 5});
    // Record sizes must be multiples of four, so 10 stops the walk. The rectangle drawn before it
    // stays and the one after it is never reached.
    e.records.insert(e.records.end(), {43, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0});
    e.rec(43, {0, 0, 6, 6});
    auto s = render(e.bytes());
    ASSERT_TRUE(s);
    EXPECT_EQ(elements(*s).size(), 1u);
  }
  {  // EMR_RESTOREDC of 8 bytes restores the latest save.
    Emf e;
    // Text colour red, save, blue, restore. The restore record has no field for the level, and the
    // text must come out red, as it was at the save.
    e.rec(24, {0x0000FF}).rec(33, {}).rec(24, {0xFF0000}).rec(34, {});
    e.raw(84, [] {
      // The first 28 bytes cover bounds, graphics mode and two scales. With the 8-byte record
      // header and the four fields that follow, the string starts at 8 + 28 + 16 = 52, the offset
      // stored.
      MetaBytes b(28, 0);
      put32(b, 0);
      put32(b, 0);
      put32(b, 1);   // count
      put32(b, 52);  // offset
      put16(b, 'T');
      put16(b, 0);
      return b;
    }());
    auto s = render(e.bytes());
    ASSERT_TRUE(s);
    EXPECT_EQ(attr(elements(*s)[0], "fill"), "#ff0000");
  }
  {  // A polygon whose count says 100 but that holds 3 points is a triangle.
    Emf e;
    // Each point is packed in 32 bits, x in the low half and y in the high half. The count is
    // limited to what the record can hold, so 100 never reads past its end.
    e.rec(86, {0, 0, 0, 0, 100, 0 | (0 << 16), 10 | (0 << 16), 0 | (10 << 16)});
    auto s = render(e.bytes());
    ASSERT_TRUE(s);
    EXPECT_EQ(attr(elements(*s)[0], "d"), "M0.000 0.000 L10.000 0.000 L0.000 10.000 Z ");
  }
  {  // EMR_POLYPOLYGON with counts 3 and 4: one element, two closed figures.
    Emf e;
    // After the bounds come 2 polygons, 7 points in total, the counts 3 and 4, then the points as
    // 32-bit pairs.
    e.rec(8, {0, 0, 0, 0, 2, 7, 3, 4, 0, 0, 1, 0, 0, 1, 5, 5, 6, 5, 6, 6, 5, 6});
    auto s = render(e.bytes());
    ASSERT_TRUE(s);
    auto el = elements(*s);
    ASSERT_EQ(el.size(), 1u);
    std::string d = attr(el[0], "d");
    EXPECT_EQ(std::count(d.begin(), d.end(), 'Z'), 2);
  }
  {  // EMR_BITBLT with header size 0 and rop 0x42 paints black.
    Emf e;
    MetaBytes body;
    for (std::uint32_t v : {0u, 0u, 0u, 0u, 1u, 2u, 3u, 4u, 0x42u}) put32(body, v);
    // Fills the fixed part up to 100 bytes with zeros. The header size is among them, so there is
    // no source bitmap and only the operation counts.
    body.resize(100 - 8, 0);
    e.raw(76, body);
    auto s = render(e.bytes());
    ASSERT_TRUE(s);
    auto el = elements(*s);
    ASSERT_EQ(el.size(), 1u);
    EXPECT_EQ(attr(el[0], "fill"), "#000000");
    EXPECT_EQ(attr(el[0], "d"), "M1.000 2.000 L4.000 2.000 L4.000 6.000 L1.000 6.000 Z ");
  }
  {  // EMR_EXTTEXTOUTA: the byte 0xE9 is U+00E9.
    Emf e;
    MetaBytes b(28, 0);
    put32(b, 3);
    put32(b, 4);
    put32(b, 1);
    put32(b, 52);
    b.push_back(0xE9);
    e.raw(83, b);
    auto s = render(e.bytes());
    ASSERT_TRUE(s);
    EXPECT_TRUE(elements(*s)[0].ends_with(">\xC3\xA9</text>"));
  }
  {  // A palette in a slot acts as a grey brush; an extended pen of style PS_NULL does not stroke.
    Emf e;
    e.rec(49, {3}).rec(48, {3}).rec(37, {3});
    e.rec(95, {4, 0, 0, 0, 0, 5, 7, 0, 0xFF});
    e.rec(37, {4});
    e.rec(43, {0, 0, 9, 9});
    auto s = render(e.bytes());
    ASSERT_TRUE(s);
    auto el = elements(*s);
    ASSERT_EQ(el.size(), 1u);
    EXPECT_EQ(attr(el[0], "fill"), "#a0a0a0");
    EXPECT_EQ(attr(el[0], "stroke"), "<absent>");
  }
}

TEST(EmfWalk, WorldTransformRecordsAndFonts) {
  using vellith::test::f32_bits;
  Emf e;
  // Transform fields are floats, so their bit patterns go into the 32-bit fields. After a shift by
  // 10, a mode 2 scale by 2 applies before it: the line from 0 to 1 becomes 10 to 12.
  e.rec(35, {f32_bits(1), 0, 0, f32_bits(1), f32_bits(10), 0});
  e.rec(36, {f32_bits(2), 0, 0, f32_bits(2), 0, 0, 2});
  e.rec(54, {1, 0});  // line from (0,0) to (1,0)
  // Offsets here leave out the 8-byte record header. The font description follows the 4-byte
  // index, and its face name, in UTF-16, starts at 32.
  MetaBytes font(96, 0);
  vellith::test::set32(font, 0, 7);                   // index
  vellith::test::set32(font, 4, std::uint32_t(-24));  // height
  vellith::test::set32(font, 20, 700);                // weight
  font[24] = 1;                                       // italic
  std::u16string face = u"Times New Roman";
  for (std::size_t i = 0; i < face.size(); ++i) {
    font[32 + 2 * i] = std::uint8_t(face[i]);
    font[33 + 2 * i] = std::uint8_t(face[i] >> 8);
  }
  e.raw(82, font);
  e.rec(37, {7});
  // Mode 1 resets the transform; otherwise the text position and the size 24 would come out
  // shifted and doubled.
  e.rec(36, {0, 0, 0, 0, 0, 0, 1});  // reset
  e.rec(22, {0x18});
  MetaBytes text(28, 0);
  put32(text, 5);
  put32(text, 6);
  put32(text, 2);
  put32(text, 52);
  // The loop also writes the literal's closing zero; the count of 2 keeps it out of the text.
  for (char16_t c : u"ok") {
    put16(text, c);
  }
  e.raw(84, text);
  auto s = render(e.bytes());
  ASSERT_TRUE(s);
  auto el = elements(*s);
  ASSERT_EQ(el.size(), 2u);
  EXPECT_EQ(attr(el[0], "d"), "M10.000 0.000 L12.000 0.000 ");
  EXPECT_EQ(el[1],
            "<text x=\"5.000\" y=\"6.000\" font-size=\"24.000\" font-family=\"'Times New Roman', 'Liberation Serif', "
            "'DejaVu Serif', serif\" fill=\"#000000\" text-anchor=\"start\" font-weight=\"bold\" "
            "font-style=\"italic\">ok</text>");
}

// ---- bitmaps ----

namespace {
// The 40-byte bitmap header. A positive height means rows are stored from the bottom up, and used
// 0 means the table size follows from the bit depth.
MetaBytes dib_header(int width, int height, int bpp, std::uint32_t compression = 0, std::uint32_t used = 0) {
  MetaBytes h;
  put32(h, 40);
  put32(h, std::uint32_t(width));
  put32(h, std::uint32_t(height));
  put16(h, 1);
  put16(h, std::uint32_t(bpp));
  put32(h, compression);
  put32(h, 0);
  put32(h, 0);
  put32(h, 0);
  put32(h, used);
  put32(h, 0);
  return h;
}

// An empty result means the bitmap was refused. With empty bits, the header argument has to carry
// the colour table and pixels too, as a packed bitmap does.
std::string draw_image(const MetaBytes& header, const MetaBytes& bits, std::optional<SourceRect> src = {},
                       DestRect dest = {0, 0, 10, 10}) {
  DeviceContext dc;
  emit_dib_image(dc, dest, header, bits, src);
  return dc.body;
}
}  // namespace

TEST(MetafileBitmap, HeaderChecks) {
  MetaBytes h = dib_header(1, 1, 24);
  MetaBytes bits = {1, 2, 3, 0};
  // Shows that the unchanged header is accepted, so the refusals below come from the one field
  // altered.
  EXPECT_FALSE(draw_image(h, bits).empty());
  for (std::uint32_t size : {11u, 125u}) {
    MetaBytes bad = h;
    vellith::test::set32(bad, 0, size);
    // Makes the data as long as the size it claims, so the refusal is for the size itself and not
    // for missing bytes.
    if (size == 125) bad.resize(125, 0);
    EXPECT_TRUE(draw_image(bad, bits).empty()) << size;
  }
  EXPECT_TRUE(draw_image(h, bits, std::nullopt, {0, 0, 0, 10}).empty());  // empty destination
}

TEST(MetafileBitmap, StretchDibRecordCarriesItsPixels) {
  // 2 x 2, 24-bit, bottom-up: the first stored row is the bottom one.
  MetaBytes dib = dib_header(2, 2, 24);
  // Pixels are stored blue, green, red, and a row of 2 * 3 = 6 bytes is padded to 8.
  for (std::uint8_t v : {0, 0, 255, 0, 255, 0, 0, 0}) dib.push_back(v);      // red, green
  for (std::uint8_t v : {255, 0, 0, 255, 255, 255, 0, 0}) dib.push_back(v);  // blue, white
  MetaBytes p;
  put32(p, 0xCC0020);
  put16(p, 0);  // usage
  for (int v : {2, 2, 0, 0, 20, 20, 0, 0}) put16(p, std::uint32_t(v));
  p.insert(p.end(), dib.begin(), dib.end());
  Wmf w;
  w.raw(0x0F43, p);
  auto s = render(w.standard());
  ASSERT_TRUE(s);
  auto el = elements(*s);
  ASSERT_EQ(el.size(), 1u);
  EXPECT_TRUE(
      el[0].starts_with("<image x=\"0.000\" y=\"0.000\" width=\"20.000\" height=\"20.000\" "
                        "preserveAspectRatio=\"none\" href=\"data:image/png;base64,"));
  Rgba img = image_of(el[0]);
  ASSERT_EQ(img.w, 2u);
  ASSERT_EQ(img.h, 2u);
  // The PNG runs from the top, so the second stored row, blue and white, comes first, now in red,
  // green, blue, alpha order.
  const std::vector<std::uint8_t> want = {0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255};
  EXPECT_EQ(img.px, want);
}

TEST(MetafileBitmap, ColourTablesAndMasks) {
  // 8-bit with colours-used 16: the table is 64 bytes, the bits follow it.
  MetaBytes h = dib_header(1, 1, 8, 0, 16);
  // Entry i is blue i, green i, red 16 * i, so index 5 must give red 80 and blue 5. Assuming a
  // full table of 256 entries would look for the pixel far past the end.
  for (int i = 0; i < 16; ++i) {
    h.insert(h.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(16 * i), 0});
  }
  MetaBytes packed = h;
  packed.insert(packed.end(), {5, 0, 0, 0});
  Rgba img = image_of(draw_image(packed, {}));
  ASSERT_EQ(img.px.size(), 4u);
  EXPECT_EQ(img.px[0], 80);
  EXPECT_EQ(img.px[2], 5);

  // Compression 3 with a 40-byte header: 12 bytes of masks follow it.
  MetaBytes m = dib_header(1, 1, 16, 3);
  put32(m, 0xF800);
  put32(m, 0x07E0);
  put32(m, 0x001F);
  // The word 0xF800 in little-endian order. The five red bits, all set, must widen to 255.
  m.insert(m.end(), {0x00, 0xF8, 0, 0});  // pure red in 5-6-5
  img = image_of(draw_image(m, {}));
  ASSERT_EQ(img.px.size(), 4u);
  EXPECT_EQ(img.px[0], 255);
  EXPECT_EQ(img.px[1], 0);
}

TEST(MetafileBitmap, AlphaOf32BitBitmaps) {
  auto pixels_of = [](const std::vector<std::array<std::uint8_t, 4>>& bgra, int w, int h) {
    MetaBytes hd = dib_header(w, h, 32);
    MetaBytes bits;
    for (auto& p : bgra) bits.insert(bits.end(), p.begin(), p.end());
    return image_of(draw_image(hd, bits));
  };
  Rgba zero = pixels_of({{10, 20, 30, 0}}, 1, 1);
  ASSERT_EQ(zero.px.size(), 4u);
  EXPECT_EQ(zero.px[3], 255);  // all alpha 0: opaque
  EXPECT_EQ(zero.px[0], 30);
  // No colour here exceeds its alpha, so the bitmap counts as premultiplied and is divided back:
  // 128 * 255 / 128 = 255 and 64 * 255 / 128 = 127.5, rounded to 128.
  Rgba pre = pixels_of({{64, 64, 128, 128}, {0, 0, 0, 255}}, 2, 1);
  ASSERT_EQ(pre.px.size(), 8u);
  EXPECT_EQ(pre.px[3], 128);
  EXPECT_EQ(pre.px[2], 128);  // blue 64 unpremultiplied
  EXPECT_EQ(pre.px[0], 255);  // red 128 unpremultiplied
  // Blue 200 is above alpha 100, which premultiplied data can't have, so the values are kept as
  // they are.
  Rgba straight = pixels_of({{200, 0, 0, 100}, {0, 0, 0, 255}}, 2, 1);
  EXPECT_EQ(straight.px[2], 200);
  EXPECT_EQ(straight.px[3], 100);
  // Bottom-up rows: the first stored row (alpha 50) is the bottom one.
  Rgba rows = pixels_of({{0, 0, 0, 50}, {0, 0, 0, 200}}, 1, 2);
  ASSERT_EQ(rows.px.size(), 8u);
  EXPECT_EQ(rows.px[3], 200);
  EXPECT_EQ(rows.px[7], 50);
}

TEST(MetafileBitmap, SourceRectangles) {
  MetaBytes h = dib_header(2, 1, 24);
  MetaBytes bits = {0, 0, 255, 0, 255, 0, 0, 0};
  auto width_of = [&](std::optional<SourceRect> r) { return image_of(draw_image(h, bits, r)).w; };
  EXPECT_EQ(width_of(SourceRect{0, 0, 2, 1}), 2u);
  // An empty source rectangle, or one that starts past the right edge as in the next line, falls
  // back to the whole bitmap.
  EXPECT_EQ(width_of(SourceRect{0, 0, 0, 1}), 2u);
  EXPECT_EQ(width_of(SourceRect{2, 0, 1, 1}), 2u);
  // A rectangle that sticks out is clipped: from x 1 only one column of the single row is left.
  Rgba right = image_of(draw_image(h, bits, SourceRect{1, 0, 5, 5}));
  ASSERT_EQ(right.w, 1u);
  EXPECT_EQ(right.px[1], 255);  // the green pixel
}

TEST(MetafileBitmap, RunLengthBitmaps) {
  // RLE8, 4 x 2: a run of 3 index 1, end of line, an absolute run 2 1 2, end of bitmap.
  MetaBytes h = dib_header(4, 2, 8, 1, 3);
  // The table holds black, red and blue, in blue, green, red order.
  h.insert(h.end(), {0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0});
  // The absolute run of three indexes is padded to an even length by one zero, which must be
  // skipped or the end marker after it would be misread.
  MetaBytes bits = {3, 1, 0, 0, 0, 3, 2, 1, 2, 0, 0, 1};
  Rgba img = image_of(draw_image(h, bits));
  ASSERT_EQ(img.w, 4u);
  ASSERT_EQ(img.h, 2u);
  auto red = [&](int x, int y) { return img.px[(y * 4 + x) * 4]; };
  auto blue = [&](int x, int y) { return img.px[(y * 4 + x) * 4 + 2]; };
  EXPECT_EQ(red(0, 1), 255);  // first stored row is the bottom one
  // The run covers three of the four pixels, and the rest of the row is not painted red.
  EXPECT_EQ(red(3, 1), 0);
  EXPECT_EQ(blue(0, 0), 255);
  EXPECT_EQ(red(1, 0), 255);
  // A 10^6 x 10^6 RLE bitmap is refused before anything is allocated.
  MetaBytes huge = dib_header(1'000'000, 1'000'000, 8, 1, 2);
  huge.insert(huge.end(), {0, 0, 0, 0, 255, 255, 255, 0});
  EXPECT_TRUE(draw_image(huge, {0, 1}).empty());
}

// ---- pictures ----

TEST(MetafilePicture, RasterisedAtTheDisplaySize) {
  Wmf w;
  // Extent 200 x 100, a solid red brush, and a square over the left half, so the picture has a
  // painted and an untouched side.
  w.rec(0x020C, {100, 200}).rec(0x02FC, {0, 0x00FF, 0}).rec(0x012D, {0}).rec(0x041B, {100, 100, 0, 0});
  // At 96 units per inch one unit is one pixel, so points in the drawing and in the PNG agree.
  MetaBytes bytes = w.placeable(0, 0, 200, 100, 96);
  auto pic = metafile_to_svg_picture(bytes);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->mimetype, "image/png");
  EXPECT_EQ(pic->width, 200u);
  EXPECT_EQ(pic->height, 100u);
  EXPECT_EQ(pic->dpi, 72u);
  Rgba img = decode_png(std::string(pic->data.begin(), pic->data.end()));
  ASSERT_EQ(img.w, 200u);
  auto at = [&](int x, int y) { return &img.px[(std::size_t(y) * img.w + x) * 4]; };
  EXPECT_EQ(at(50, 50)[0], 255);  // inside the red square
  EXPECT_EQ(at(50, 50)[3], 255);
  EXPECT_EQ(at(150, 50)[3], 0);  // outside: transparent
  // The normaliser takes the metafile branch for bytes no raster decoder reads.
  auto normal = normalize_embedded_image("image1.wmf", bytes);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->mimetype, "image/png");
  EXPECT_EQ(normal->width, 200u);
  EXPECT_FALSE(normalize_embedded_image("x.wmf", Bytes{1, 2, 3, 4, 5}));
}

// Checks no output: the test passes if every render call returns, whatever it returns.
TEST(MetafilePicture, DamagedCopiesNeverAbort) {
  Wmf w;
  MetaBytes dib = dib_header(2, 2, 24);
  dib.resize(dib.size() + 16, 0x7F);
  MetaBytes p(22, 0);
  p.insert(p.end(), dib.begin(), dib.end());
  // A mix of records with counts, strings, slots and a bitmap, so that damage reaches many
  // readers. The face name is packed two characters to a word.
  w.rec(0x020C, {100, 100})
      .rec(0x02FB, {-12, 0, 0, 0, 700, 1, 0, 0, 0, 0, 'A' | ('r' << 8), 'i' | ('a' << 8), 'l', 0, 0, 0, 0, 0})
      .rec(0x012D, {0})
      .rec(0x0538, {2, 3, 3, 0, 0, 4, 0, 0, 4, 10, 10, 14, 10, 10, 14})
      .rec(0x0817, {0, 0, 10, 10, 50, 50, 0, 0})
      .raw(0x0940, p);
  Emf e;
  e.rec(59, {}).rec(27, {1, 1}).rec(54, {5, 5}).rec(60, {}).rec(63, {});
  // The record is 88 bytes long, but its bitmap header is said to lie at 80 to 120 and its bits
  // after that, so even the undamaged file has offsets beyond the end.
  e.rec(81, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 80, 40, 120, 12, 0, 0, 0, 0, 10, 10});
  for (const MetaBytes& good : {w.standard(), w.placeable(0, 0, 100, 100, 1440), e.bytes()}) {
    // A step of 3 ends files at changing positions within 16-bit and 32-bit fields, not only at
    // field borders.
    for (std::size_t cut = 0; cut < good.size(); cut += 3) {
      MetaBytes b(good.begin(), good.begin() + std::ptrdiff_t(cut));
      (void)render(b);
    }
    // Zero empties counts and sizes, 0xFF makes them huge, and 0x80 sets the sign bit when it
    // lands in a field's top byte.
    for (std::uint8_t v : {0x00, 0xFF, 0x80}) {
      for (std::size_t i = 0; i < good.size(); ++i) {
        MetaBytes b = good;
        b[i] = v;
        (void)render(b);
      }
    }
  }
  SUCCEED();
}
