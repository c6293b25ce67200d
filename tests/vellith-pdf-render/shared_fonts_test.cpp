// Fonts shared by the renderers of one document on several threads: one font object per document
// scope while any renderer holds it, Type 3 fonts kept apart, and pages drawn by many threads at
// once identical to the same pages drawn by one.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "tests/vellith-pdf-render/corpus_files.h"
#include "tests/vellith-pdf-render/pdf_writer.h"
#include "vellith-pdf/raster/canvas.h"
#include "vellith-pdf/render/font.h"
#include "vellith-pdf/render/render.h"

using namespace vellith::pdf::render;
using render_test::corpus_file;
using render_test::PdfWriter;
using render_test::read_file;

namespace {

// A one-page document whose /F1 is `font_body`; returns the bytes and the font's object number.
std::pair<std::string, int> one_font_document(const std::string& font_body,
                                              const std::string& content = "BT /F1 40 Tf 10 40 Td (Hi) Tj ET") {
  PdfWriter w;
  int font = w.add(font_body);
  w.add_page(content, "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  return {w.build(), font};
}

vellith::pdf::Obj font_object(const RenderDocument& doc, int num) {
  return vellith::pdf::fetch(*doc.pdf.qpdf, vellith::pdf::ObjId{static_cast<uint32_t>(num), 0});
}

uint64_t key_of(int num) { return uint64_t(num) << 16; }

PageImage draw(PageRenderer& r, uint64_t page, double dpi) {
  auto g = page_geometry(*r.document, page);
  if (!g) return {};
  auto w = static_cast<uint32_t>(std::lround(g->width * dpi / 72)),
       h = static_cast<uint32_t>(std::lround(g->height * dpi / 72));
  auto img = rasterize_page(r, page, std::max(1u, w), std::max(1u, h), 1.0);
  return img ? *img : PageImage{};
}

}  // namespace

TEST(SharedFonts, ReopenedCopiesShareOneFontAndSeparateOpensDoNot) {
  auto [bytes, num] = one_font_document("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  auto doc = open_render_document(bytes);
  ASSERT_TRUE(doc.has_value());
  auto copy = reopen_render_document(**doc);
  ASSERT_TRUE(copy.has_value());
  auto other = open_render_document(bytes);  // the same bytes opened apart: a scope of its own
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ((*doc)->font_scope, (*copy)->font_scope);
  EXPECT_NE((*doc)->font_scope, (*other)->font_scope);

  auto a = shared_render_font((*doc)->font_scope, key_of(num), font_object(**doc, num));
  auto b = shared_render_font((*copy)->font_scope, key_of(num), font_object(**copy, num));
  auto c = shared_render_font((*other)->font_scope, key_of(num), font_object(**other, num));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Loaded while another renderer held it: no second load is asked for.
  EXPECT_EQ(shared_render_font_unless_loading((*copy)->font_scope, key_of(num), font_object(**copy, num)), a);

  // Once no renderer holds it the font goes, and the next renderer loads it afresh.
  std::weak_ptr<RenderFont> gone = a;
  a.reset();
  b.reset();
  EXPECT_TRUE(gone.expired());
  auto again = shared_render_font((*doc)->font_scope, key_of(num), font_object(**doc, num));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->scope, (*doc)->font_scope);
}

// A copy takes the first document's page list; a page the tree names twice is the same object
// both times (no copy is made), and either document draws the same pages.
TEST(ReopenedCopies, TakeThePageList) {
  for (bool repeated : {false, true}) {
    PdfWriter w;
    w.add_page("0 0 1 rg 10 10 30 30 re f");
    int second = w.add_page("1 0 0 rg 50 50 40 40 re f");
    if (repeated) w.repeat_page(second);
    auto doc = open_render_document(w.build());
    ASSERT_TRUE(doc.has_value());
    auto copy = reopen_render_document(**doc);
    ASSERT_TRUE(copy.has_value());
    ASSERT_EQ((*doc)->pages.size(), repeated ? 3u : 2u);
    if (repeated) {
      EXPECT_EQ((*doc)->pages[2].num, static_cast<uint32_t>(second));
    }
    ASSERT_EQ((*copy)->pages.size(), (*doc)->pages.size());
    for (size_t i = 0; i < (*doc)->pages.size(); ++i) {
      EXPECT_EQ((*copy)->pages[i].num, (*doc)->pages[i].num) << i;
      auto r1 = new_page_renderer(*doc, 1.0), r2 = new_page_renderer(*copy, 1.0);
      EXPECT_EQ(draw(r1, i, 72).rgb, draw(r2, i, 72).rgb) << i;
    }
  }
}

TEST(SharedFonts, Type3FontsAndUnkeyedFontsAreNeverShared) {
  auto [bytes, num] = one_font_document(
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 65 "
      "/LastChar 65 "
      "/Widths [1000] /Encoding << /Differences [65 /a] >> /CharProcs << >> >>");
  auto doc = open_render_document(bytes);
  ASSERT_TRUE(doc.has_value());
  auto copy = reopen_render_document(**doc);
  ASSERT_TRUE(copy.has_value());
  // A Type 3 font reads its glyph procedures through its own document's object model.
  auto a = shared_render_font((*doc)->font_scope, key_of(num), font_object(**doc, num));
  auto b = shared_render_font((*copy)->font_scope, key_of(num), font_object(**copy, num));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(shared_render_font_unless_loading((*doc)->font_scope, key_of(num), font_object(**doc, num)), nullptr);

  auto [plain, pnum] = one_font_document("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  auto pdoc = open_render_document(plain);
  ASSERT_TRUE(pdoc.has_value());
  auto x = shared_render_font((*pdoc)->font_scope, 0, font_object(**pdoc, pnum));
  auto y = shared_render_font((*pdoc)->font_scope, 0, font_object(**pdoc, pnum));
  EXPECT_NE(x, y);
  EXPECT_NE(shared_render_font(nullptr, key_of(pnum), font_object(**pdoc, pnum)), x);
}

TEST(SharedFonts, GlyphLookupsAgreeWithTheSingleCalls) {
  auto [bytes, num] = one_font_document("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  auto doc = open_render_document(bytes);
  ASSERT_TRUE(doc.has_value());
  auto f = shared_render_font((*doc)->font_scope, key_of(num), font_object(**doc, num));
  ASSERT_NE(f, nullptr);
  if (!f->face) GTEST_SKIP() << "no fallback face is installed";
  for (uint32_t code : {65u, 66u, 103u, 32u, 200u}) {
    GlyphInfo g = f->glyph(code, 1);
    EXPECT_EQ(g.gid, f->glyph_id(code, 1)) << code;
    EXPECT_EQ(g.path, f->glyph_path(code, 1)) << code;  // one outline object per glyph
    EXPECT_DOUBLE_EQ(g.width, f->width_of(code, 1)) << code;
  }
  EXPECT_GT(f->glyph(65, 1).width, 0);
  ASSERT_NE(f->glyph(65, 1).path, nullptr);
  EXPECT_FALSE(f->glyph(65, 1).path->empty());

  // A fresh font asked for every code by eight threads at once: each code is looked up once and
  // every thread sees the same answer (the one-lock call gives it too).
  auto fresh = load_render_font(font_object(**doc, num));
  ASSERT_NE(fresh->face, nullptr);
  std::vector<std::vector<GlyphInfo>> seen(8, std::vector<GlyphInfo>(256));
  std::barrier start(8);
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t)
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t code = (i * 37 + static_cast<uint32_t>(t) * 11) & 0xFF;  // each thread in its own order
        seen[t][code] = fresh->glyph(code, 1);
      }
    });
  for (auto& th : pool) th.join();
  for (uint32_t code = 0; code < 256; ++code) {
    GlyphInfo one = fresh->glyph(code, 1);
    for (int t = 0; t < 8; ++t) {
      EXPECT_EQ(seen[t][code].gid, one.gid) << code;
      EXPECT_EQ(seen[t][code].path, one.path) << code;
      EXPECT_DOUBLE_EQ(seen[t][code].width, one.width) << code;
    }
    EXPECT_EQ(one.gid, fresh->glyph_id(code, 1)) << code;
  }
}

// Every thread renders with its own reopened copy, all starting together on the same pages (so
// they meet on the same fonts and glyphs at once), and then on pages taken in turn as render-ahead
// does. Each page must come out byte for byte as one thread drew it.
TEST(SharedFonts, ThreadsDrawingOneDocumentMatchOneThread) {
  std::string path = corpus_file("sample-sigconf.pdf");
  if (path.empty()) GTEST_SKIP() << "corpus file sample-sigconf.pdf could not be fetched";
  auto doc = open_render_document(read_file(path));
  ASSERT_TRUE(doc.has_value());
  const uint64_t pages = std::min<uint64_t>(6, (*doc)->pages.size());
  constexpr double kDpi = 100;

  std::vector<PageImage> expected;
  {
    vellith::pdf::raster::clear_shared_glyph_masks();
    auto alone = open_render_document(read_file(path));  // a scope of its own: nothing shared with the threads
    ASSERT_TRUE(alone.has_value());
    auto r = new_page_renderer(*alone, 1.0);
    for (uint64_t p = 0; p < pages; ++p) expected.push_back(draw(r, p, kDpi));
  }

  constexpr int kThreads = 8;
  for (int round = 0; round < 2; ++round) {
    vellith::pdf::raster::clear_shared_glyph_masks();
    std::vector<SharedRenderDocument> docs;
    for (int t = 0; t < kThreads; ++t) {
      auto d = reopen_render_document(**doc);
      ASSERT_TRUE(d.has_value());
      docs.push_back(*d);
    }
    std::barrier start(kThreads);
    std::atomic<uint64_t> next{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
      pool.emplace_back([&, t] {
        auto r = new_page_renderer(docs[t], 1.0);
        start.arrive_and_wait();
        // Round 0: everyone on page 0 at once; round 1: pages taken in turn.
        if (round == 0) {
          if (draw(r, 0, kDpi).rgb != expected[0].rgb) ++mismatches;
        } else {
          for (uint64_t p = next++; p < pages * kThreads; p = next++)
            if (draw(r, p % pages, kDpi).rgb != expected[p % pages].rgb) ++mismatches;
        }
      });
    for (auto& th : pool) th.join();
    EXPECT_EQ(mismatches.load(), 0) << "round " << round;
  }
}
