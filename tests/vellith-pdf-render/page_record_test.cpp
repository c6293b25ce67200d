// The page render entry: producers in order, orientation of the record, the pixel cap, deferred
// page images through the render thread, and the plug-in road.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "pdf_writer.h"
#include "vellith-pdf/render/page_record.h"
#include "vellith-pdf/render/stage_timing.h"

using namespace vellith::pdf;
using namespace vellith::pdf::render;
using render_test::PdfWriter;

namespace {

// The extra text replaces add_page's default, so it must bring its own /MediaBox. The default
// content is a blue square from (10, 10) to (60, 60).
std::string one_page(const std::string& extra, const std::string& content = "0 0 1 rg 10 10 50 50 re f") {
  PdfWriter w;
  w.add_page(content, "<< >>", extra);
  return w.build();
}

// A page that is nothing but one image: a 2 x 2 grey checkerboard, black at the top left,
// stretched over 100 x 100 points. The /MediaBox in the extra text must have that size for the
// image to fill the page.
std::string scan_page(const std::string& extra) {
  PdfWriter w;
  int im = w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                        std::string("\x00\xFF\xFF\x00", 4));
  w.add_page("q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>", extra);
  return w.build();
}

// A text layer of one word. In these tests it is mostly the presence of a layer that matters,
// because it decides whether the page image can be deferred.
PageTextLayer words(Box b) {
  PageTextLayer t;
  t.words.push_back(TextCell{"word", b[0], b[1], b[2], b[3]});
  return t;
}

// A stage that was never recorded counts as 0. The tests of drawing compare two readings, so that
// counts left by earlier tests do not matter.
uint64_t stage_count(const char* key) {
  for (const auto& s : stage_timings_snapshot())
    if (s.key == key) return s.count;
  return 0;
}

struct Opened {
  SharedRenderDocument doc;
  PageRenderer renderer;
  PageRenderers rs;
  PageGeometry geo;
};
// Sets only the document and the own renderer. The render thread link and the plug-in stay unset
// until a test adds them.
Opened open(const std::string& pdf) {
  Opened o;
  auto d = open_render_document(pdf);
  EXPECT_TRUE(d.has_value());
  o.doc = *d;
  o.renderer = new_page_renderer(o.doc, 0.0);
  o.rs.document = o.doc;
  o.rs.renderer = &o.renderer;
  o.geo = *page_geometry(*o.doc, 0);
  return o;
}

TEST(PageRecord, SizesFollowTheDisplayedPage) {
  // The page is drawn larger than it is kept: 612 points give 1836 px (3 x) for a 1224 px image (2
  // x), and 918 px (1.5 x) for a 612 px layout image (1 x).
  auto s = page_sizes(612, 792);
  EXPECT_EQ(s.render_w, 1836);
  EXPECT_EQ(s.render_h, 2376);
  EXPECT_EQ(s.image_w, 1224u);
  EXPECT_EQ(s.image_h, 1584u);
  EXPECT_EQ(s.layout_render_w, 918);
  EXPECT_EQ(s.layout_render_h, 1188);
  EXPECT_EQ(s.layout_w, 612u);
  // 100.5 rounds to 100, not 101. At 2 x, 0.2 becomes 0.4, which would round to 0 and is raised to
  // 1.
  auto half = page_sizes(100.5f, 0.2f);
  EXPECT_EQ(half.layout_w, 100u);  // rint: half to even
  EXPECT_EQ(half.image_h, 1u);     // never below one pixel
}

TEST(PageRecord, BoxesAreTurnedIntoTheDisplayedOrientation) {
  auto o = open(one_page("/MediaBox [0 0 612 792] /Rotate 90"));
  ASSERT_EQ(o.geo.width, 792);
  std::vector<PageLink> links{{"https://example.org", {10, 20, 30, 40}}};
  // The word and the link are given in the unrotated page, from the top left. The last argument
  // asks for no images.
  auto page = render_page_image(o.rs, o.geo, links, 0, words({10, 20, 30, 40}), false);
  ASSERT_TRUE(page.has_value()) << page.error().text;
  ASSERT_EQ(page->word_cells.size(), 1u);
  const auto& c = page->word_cells[0];
  // A quarter turn clockwise maps (x, y) to (792 - y, x): left is 792 - 40 = 752, right is 792 -
  // 20 = 772, and the old x range 10 to 30 becomes top and bottom.
  EXPECT_EQ((Box{c.left, c.top, c.right, c.bottom}), (Box{752, 10, 772, 30}));
  EXPECT_EQ(page->links[0].rect, (Box{752, 10, 772, 30}));
  EXPECT_EQ(page->page_image.width, 1u);  // images not wanted: placeholder only
  EXPECT_FALSE(page->layout_image.has_value());
  EXPECT_EQ(page->pending_image, nullptr);
  EXPECT_EQ(page->render_scale, 2.0f);
  // Turning the record back restores the unrotated box and size.
  rotate_page_image(*page, 90);
  EXPECT_EQ(page->word_cells[0].left, 10);
  EXPECT_EQ(page->word_cells[0].bottom, 40);
  EXPECT_EQ(page->width, 612);
  // The rotation still names the page's own /Rotate after the boxes have been turned back; it does
  // not say how the record is turned now.
  EXPECT_EQ(page->rotation, 90);
  EXPECT_EQ(page->page_image.width, 1u);
}

TEST(PageRecord, PageWithoutTextIsDrawnAndTurnedBack) {
  auto o = open(one_page("/MediaBox [0 0 612 792] /Rotate 90"));
  // A missing text layer (nullopt) makes the entry draw the page image at once and return the
  // record already unrotated, whereas the test above had to call rotate_page_image itself.
  auto page = render_page_image(o.rs, o.geo, {}, 0, std::nullopt, true);
  ASSERT_TRUE(page.has_value()) << page.error().text;
  EXPECT_EQ(page->width, 612);
  EXPECT_EQ(page->height, 792);
  EXPECT_EQ(page->rotation, 90);
  EXPECT_EQ(page->page_image.width, 1224u);
  EXPECT_EQ(page->page_image.height, 1584u);
  ASSERT_TRUE(page->layout_image.has_value());
  EXPECT_EQ(page->layout_image->width, 612u);
  EXPECT_EQ(page->layout_image->height, 792u);
  // The blue square at (10..60, 10..60) points sits near the bottom left of the unrotated image.
  const auto& img = page->page_image;
  // At 2 px per point, 70 px from the left and from the bottom is the point (35, 35), the middle
  // of the square.
  const uint8_t* p = &img.rgb[(static_cast<size_t>(1584 - 70) * 1224 + 70) * 3];
  EXPECT_EQ(p[2], 255);
  EXPECT_LT(p[0], 10);
}

TEST(PageRecord, ScannedPagesComeFromTheFastPath) {
  // Stages are counted only while timing is on, so it is switched on before any drawing. The
  // switch outlives the test and has to be turned off at the end.
  set_stage_timing_for_testing(true);
  uint64_t fast = stage_count("raster.render"), full = stage_count("render.page");
  auto o = open(scan_page("/MediaBox [0 0 100 100]"));
  auto page = render_page_image(o.rs, o.geo, {}, 0, std::nullopt, true);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(stage_count("raster.render") - fast, 2u);  // page image and layout image
  EXPECT_EQ(stage_count("render.page") - full, 0u);
  EXPECT_EQ(page->page_image.width, 200u);
  EXPECT_EQ(page->page_image.rgb[0], 0);  // top-left sample is black
  // Content the fast path declines goes to the own renderer.
  auto v = open(one_page("/MediaBox [0 0 100 100]"));
  // A filled rectangle is not a scan, so both images of this page are counted under render.page.
  ASSERT_TRUE(render_page_image(v.rs, v.geo, {}, 0, std::nullopt, true).has_value());
  EXPECT_EQ(stage_count("render.page") - full, 2u);
  set_stage_timing_for_testing(false);
}

TEST(PageRecord, OversizedPagesAndMissingRenderersFail) {
  // A value left in the environment would move the cap that the message below quotes.
  unsetenv("VELLITH_MAX_RENDER_PIXELS");
  auto o = open(one_page("/MediaBox [0 0 14400 14400]"));
  auto big = render_page_image(o.rs, o.geo, {}, 0, std::nullopt, true);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, RenderErrorKind::Renderer);
  // The cap applies to the enlarged drawing size: 14400 x 3 = 43200. Messages number pages from 1,
  // so index 0 is "page 1".
  EXPECT_EQ(big.error().text,
            "page 1: render size 43200x43200 px exceeds the 15000px per-side cap (raise VELLITH_MAX_RENDER_PIXELS); "
            "the page's "
            "declared size is implausibly large");
  PageRenderers none;
  auto nothing = render_page_image(none, PageGeometry{100, 100, 0}, {}, 4, std::nullopt, true);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().kind, RenderErrorKind::Other);
  // Only the start of the message is compared: rfind with position 0 returns 0 just when the text
  // begins with it.
  EXPECT_EQ(nothing.error().text.rfind("page 5: no page renderer — the file's object model could not be read", 0), 0u);
}

TEST(PageRecord, PagesWithTextDeferTheirImageToTheRenderThread) {
  auto o = open(one_page("/MediaBox [0 0 100 100]"));
  // Mode 2 draws a page image only when it is resolved; mode 0, used in the next test, asks for it
  // straight away.
  auto link = start_page_render_thread(o.doc, 2);  // on demand
  ASSERT_TRUE(link.has_value());
  o.rs.link = &*link;
  auto page = render_page_image(o.rs, o.geo, {}, 0, words({1, 2, 3, 4}), true);
  ASSERT_TRUE(page.has_value());
  ASSERT_NE(page->pending_image, nullptr);
  EXPECT_EQ(page->pending_image->reply, nullptr);  // mode 2 asks nothing yet
  EXPECT_EQ(page->page_image.width, 1u);
  ASSERT_TRUE(page->layout_image.has_value());  // the layout image is made at once
  EXPECT_EQ(page->layout_image->width, 100u);
  // Resolving obtains the deferred bitmap and puts it in place of the 1 x 1 placeholder. It works
  // once per page; a second call is an error.
  ASSERT_TRUE(resolve_page_image(*page).has_value());
  EXPECT_EQ(page->page_image.width, 200u);
  EXPECT_EQ(page->page_image.height, 200u);
  auto again = resolve_page_image(*page);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "page bitmap resolved twice");
  // A page released as not needed records that outcome in the shared history.
  auto other = render_page_image(o.rs, o.geo, {}, 0, words({1, 2, 3, 4}), true);
  ASSERT_TRUE(other.has_value());
  release_page_image(*other);
  EXPECT_EQ(other->pending_image->outcome, 0);
  // The history is shared with the render thread's link, so it is read under its mutex.
  std::lock_guard lk(link->history->mu);
  // The resolved page left a 1 and the released one a 0, in that order. The failed second resolve
  // added nothing.
  EXPECT_EQ(link->history->outcomes, (std::deque<uint8_t>{1, 0}));
}

TEST(PageRecord, ScanWithAnInvisibleTextLayerIsDrawnOnTheRenderThreadByTheFastPath) {
  PdfWriter w;
  int im = w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                        std::string("\x00\xFF\xFF\x00", 4));
  // Text mode 3 paints nothing, so the scan is still all that shows and the fast path may take the
  // page despite its text.
  w.add_page("q 100 0 0 100 0 0 cm /Im Do Q BT 3 Tr /F1 10 Tf 10 10 Td (ocr words) Tj ET",
             "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>", "/MediaBox [0 0 100 100]");
  auto o = open(w.build());
  auto link = start_page_render_thread(o.doc, 0);  // eager
  ASSERT_TRUE(link.has_value());
  o.rs.link = &*link;
  set_stage_timing_for_testing(true);
  uint64_t fast = stage_count("raster.render"), full = stage_count("render.page");
  auto page = render_page_image(o.rs, o.geo, {}, 0, words({10, 80, 60, 90}), true);
  ASSERT_TRUE(page.has_value());
  ASSERT_NE(page->pending_image, nullptr);
  // The page image is drawn on another thread, so the counts below are meaningful only after this
  // call has returned.
  ASSERT_TRUE(resolve_page_image(*page).has_value());
  EXPECT_EQ(page->page_image.width, 200u);
  EXPECT_EQ(page->page_image.rgb[0], 0);
  EXPECT_EQ(stage_count("raster.render") - fast, 2u);  // layout image here, page image on the thread
  EXPECT_EQ(stage_count("render.page") - full, 0u);
  set_stage_timing_for_testing(false);
}

TEST(PageRecord, PluginDrawsBothImagesOfAPageWithText) {
  auto plugin = load_render_plugin_at(FAKE_PLUGIN_PATH);
  ASSERT_TRUE(plugin.has_value()) << plugin.error();
  auto* count = static_cast<int32_t*>(dlsym((*plugin)->handle, "fake_release_count"));
  ASSERT_NE(count, nullptr);
  auto o = open(one_page("/MediaBox [0 0 100 100]"));
  // The plug-in opens its own document from these bytes, separate from the one in o.doc; the fake
  // library accepts this header alone.
  o.rs.plugin = plugin_open_with(*plugin, "%PDF-1.7", std::nullopt);
  ASSERT_NE(o.rs.plugin, nullptr);
  int32_t before = *count;
  auto page = render_page_image(o.rs, o.geo, {}, 0, words({1, 2, 3, 4}), true);
  ASSERT_TRUE(page.has_value()) << page.error().text;
  EXPECT_EQ(page->page_image.width, 20u);  // the plug-in's 10 x 5 block at scale 2, not resized
  EXPECT_EQ(page->layout_image->width, 10u);
  // The library's counter rises by one for the two images together, not once for each.
  EXPECT_EQ(*count - before, 1);
  // Without text the layout image is the plug-in's, the page image the own renderer's.
  auto bare = render_page_image(o.rs, o.geo, {}, 0, std::nullopt, true);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->layout_image->width, 10u);
  EXPECT_EQ(bare->page_image.width, 200u);
  // A plug-in failure fails the page with its own text.
  auto err = render_page_image(o.rs, o.geo, {}, 7, words({1, 2, 3, 4}), true);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text, "no such page");
}

TEST(StageTiming, RecordsOnlyWhileOnAndPassesResultsThrough) {
  set_stage_timing_for_testing(false);
  EXPECT_EQ(time_stage("test.off", [] { return 7; }), 7);
  EXPECT_EQ(stage_count("test.off"), 0u);
  set_stage_timing_for_testing(true);
  // Returning an error value is still a normal return, so this step is timed. With the entry
  // recorded by hand below, the count is 2.
  auto failing = time_stage("test.on", []() -> std::expected<int, std::string> { return std::unexpected("bad"); });
  EXPECT_EQ(failing.error(), "bad");
  record_stage_time("test.on", 2'000'000);
  EXPECT_EQ(stage_count("test.on"), 2u);
  // An exception that leaves the step passes through to the caller and records nothing.
  EXPECT_THROW(time_stage("test.throws", []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(stage_count("test.throws"), 0u);
  // An error thrown and caught within the step leaves it returning normally: it is timed.
  EXPECT_EQ(time_stage("test.caught",
                       [] {
                         try {
                           throw std::runtime_error("inside");
                         } catch (const std::runtime_error&) {}
                         return 3;
                       }),
            3);
  EXPECT_EQ(stage_count("test.caught"), 1u);
  std::string report = format_timing_report();
  EXPECT_EQ(report.rfind("=== VELLITH timing (per stage, wall-clock) ===\n", 0), 0u);
  EXPECT_NE(report.find("  TOTAL (summed)         "), std::string::npos);
  set_stage_timing_for_testing(false);
  // With timing off the report is empty, even though stages were recorded before.
  EXPECT_EQ(format_timing_report(), "");
}

}  // namespace
