// The canvas's own fast paths must draw exactly what the compositor would: glyphs blitted
// straight into the pixels, the flattening onto white (vector and scalar widths, in place or
// not), the pixmap memory handed over with the image, glyph masks shared across threads, and
// pages of plain glyphs composed band by band.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "vellith-pdf/raster/canvas.h"

using namespace vellith::pdf::raster;

namespace {

// A glyph-like outline in glyph units (0..1): an "o" with a counter, so coverage has edges
// of every slope and the non-zero rule matters.
Path ring_glyph(double shift = 0) {
  Path p;
  p.move_to(0.1 + shift, 0.0);
  p.curve_to(0.7, -0.05, 0.8, 0.3, 0.75, 0.7);
  p.curve_to(0.7, 0.9, 0.2, 0.95, 0.1, 0.6);
  p.close();
  p.move_to(0.3, 0.3);
  p.line_to(0.3, 0.5);
  p.line_to(0.5, 0.5);
  p.line_to(0.5, 0.3);
  p.close();
  return p;
}

Path rect(double x0, double y0, double x1, double y1) {
  Path p;
  p.move_to(x0, y0);
  p.line_to(x1, y0);
  p.line_to(x1, y1);
  p.line_to(x0, y1);
  p.close();
  return p;
}

// A clip the canvas cannot treat as a rectangle but which holds every pixel of a w x h canvas:
// it sends glyphs through the compositor.
ClipList general_clip(int w, int h) {
  Path tri;
  tri.move_to(-10, -10);
  tri.line_to(4.0 * w + 40, -10);
  tri.line_to(-10, 4.0 * h + 40);
  tri.close();
  return std::make_shared<std::vector<ClipStep>>(std::vector<ClipStep>{{tri, kIdentity, FillRule::NonZero}});
}

struct Stamp {
  double x, y, size;
  Rgba color;
};

std::vector<uint8_t> draw(const std::vector<Stamp>& stamps, const ClipList& clip, const void* font_id) {
  Canvas c(64, 40);
  c.clear({1, 1, 1, 1});
  // A coloured background under part of the text, half transparent, so the blend is exercised.
  c.fill_path(rect(30, 0, 64, 40), kIdentity, FillRule::NonZero, {0.2, 0.6, 0.9, 0.5}, Blend::Normal);
  c.set_clip(clip);
  GlyphCache cache;
  Path g = ring_glyph();
  for (const auto& s : stamps) {
    Matrix m{s.size, 0, 0, -s.size, s.x, s.y};
    EXPECT_TRUE(c.fill_glyph(cache, font_id, 7, g, m, s.color));
  }
  return c.rgba();
}

}  // namespace

TEST(CanvasGlyphs, DirectBlitMatchesTheCompositorExactly) {
  std::vector<Stamp> stamps = {
      {4.3, 20.6, 14, {0, 0, 0, 1}},           // opaque black on white
      {20.1, 18.2, 11.5, {0.8, 0.1, 0.3, 1}},  // opaque colour
      {33.7, 25.9, 16, {0.1, 0.5, 0.2, 0.6}},  // translucent over the translucent background
      {50.2, 15.5, 12, {0, 0, 0, 1}},          // over the background
      {-3.4, 8.1, 10, {0, 0, 1, 1}},           // off the left and top edges
      {58.9, 44.0, 12, {1, 0, 0, 0.3}},        // off the right and bottom edges
      {33.7, 25.9, 16, {0.1, 0.5, 0.2, 0.6}},  // the same glyph again, from the cache
  };
  auto direct = draw(stamps, nullptr, this);
  auto composited = draw(stamps, general_clip(64, 40), this);
  ASSERT_EQ(direct.size(), composited.size());
  size_t differing = 0;
  for (size_t i = 0; i < direct.size(); ++i) differing += direct[i] != composited[i];
  EXPECT_EQ(differing, 0u);
  // And something was drawn at all.
  size_t dark = 0;
  for (size_t i = 0; i < direct.size(); i += 4) dark += direct[i] < 100 && direct[i + 3] == 255;
  EXPECT_GT(dark, 20u);
}

TEST(CanvasGlyphs, CachedMasksCoverWhatAPathFillCovers) {
  // Glyph masks are rasterised apart from the canvas's path fills; the same outline must land on
  // the same pixels, upright, with its counter open, at every size and phase.
  for (double size : {6.0, 11.0, 23.5, 60.0})
    for (double phase : {0.0, 0.3, 0.55, 0.8}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " phase " << phase);
      Matrix m{size, 0, 0, -size, 5.0 + phase, 70.0};
      Canvas a(80, 80), b(80, 80);
      a.clear({1, 1, 1, 1});
      b.clear({1, 1, 1, 1});
      GlyphCache cache;
      ASSERT_TRUE(a.fill_glyph(cache, this, 1, ring_glyph(), m, {0, 0, 0, 1}));
      b.fill_path(ring_glyph(), m, FillRule::NonZero, {0, 0, 0, 1}, Blend::Normal);
      auto pa = a.rgba(), pb = b.rgba();
      double ink_a = 0, ink_b = 0, diff = 0;
      for (size_t i = 0; i < pa.size(); i += 4) {
        ink_a += 255 - pa[i], ink_b += 255 - pb[i];
        diff += std::abs(int(pa[i]) - int(pb[i]));
      }
      ASSERT_GT(ink_b, 0);
      EXPECT_NEAR(ink_a / ink_b, 1.0, 0.03);
      // Pixels differ only along the edges (the mask sits within an eighth of a pixel).
      EXPECT_LT(diff / ink_b, 0.25);
    }
}

TEST(CanvasGlyphs, RectangleClipsHoldOrCutTheGlyph) {
  // A rectangle holding the glyph leaves it whole; one crossing it cuts it as a clip must.
  std::vector<Stamp> one = {{20.3, 30.4, 20, {0, 0, 0, 1}}};
  auto unclipped = draw(one, nullptr, this);
  auto holding = draw(one,
                      std::make_shared<std::vector<ClipStep>>(
                          std::vector<ClipStep>{{rect(2, 2, 60, 38), kIdentity, FillRule::NonZero}}),
                      this);
  EXPECT_EQ(unclipped, holding);
  auto cutting = draw(one,
                      std::make_shared<std::vector<ClipStep>>(
                          std::vector<ClipStep>{{rect(0, 0, 27.5, 40), kIdentity, FillRule::NonZero}}),
                      this);
  // Right of x = 28 nothing of the glyph is left: the pixels are the background's.
  auto background = draw({}, nullptr, this);
  for (int y = 0; y < 40; ++y)
    for (int x = 28; x < 64; ++x)
      for (int k = 0; k < 4; ++k) {
        size_t i = (static_cast<size_t>(y) * 64 + x) * 4 + k;
        ASSERT_EQ(cutting[i], background[i]) << "x " << x << " y " << y;
      }
  EXPECT_NE(cutting, background);  // left of the cut the glyph is there
}

TEST(CanvasGlyphs, SharedMasksStayTrueToEachOutline) {
  // Two renderers may use the same font pointer and glyph number for different outlines (one
  // font freed, another made at the same address); the shared masks are keyed by the outline.
  clear_shared_glyph_masks();
  auto paint = [](const Path& g) {
    Canvas c(32, 32);
    c.clear({1, 1, 1, 1});
    GlyphCache cache;
    static int font;
    c.fill_glyph(cache, &font, 3, g, {24, 0, 0, -24, 4.25, 28.5}, {0, 0, 0, 1});
    return c.rgba();
  };
  auto a = paint(ring_glyph());
  auto b = paint(ring_glyph(0.3));
  EXPECT_NE(a, b);
  clear_shared_glyph_masks();
  EXPECT_EQ(paint(ring_glyph(0.3)), b);

  // Masks found by a shared font's identity: another renderer of that font gets the same mask,
  // and another font with the same glyph number its own outline's.
  auto paint_shared = [](const Path& g, uint64_t font_identity) {
    Canvas c(32, 32);
    c.clear({1, 1, 1, 1});
    GlyphCache cache;  // a renderer of its own each time: found through the shared masks
    static int font;
    c.fill_glyph(cache, &font, 3, g, {24, 0, 0, -24, 4.25, 28.5}, {0, 0, 0, 1}, font_identity);
    return c.rgba();
  };
  clear_shared_glyph_masks();
  EXPECT_EQ(paint_shared(ring_glyph(), 901), a);
  EXPECT_EQ(paint_shared(ring_glyph(), 901), a);
  EXPECT_EQ(paint_shared(ring_glyph(0.3), 902), b);

  // Threads drawing the same glyphs at once get the same pixels as one thread alone.
  std::vector<Stamp> stamps;
  for (int i = 0; i < 40; ++i) stamps.push_back({2.0 + i * 1.37, 10.0 + (i % 5) * 6.3, 9.0 + (i % 3), {0, 0, 0, 1}});
  clear_shared_glyph_masks();
  auto alone = draw(stamps, nullptr, this);
  clear_shared_glyph_masks();
  std::vector<std::vector<uint8_t>> results(6);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] { results[t] = draw(stamps, nullptr, this); });
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, alone);
}

TEST(CanvasFlatten, OverWhiteForEveryWidthInPlaceOrNot) {
  // Widths around the four-pixel step and heights of one to three rows, with pixels of every
  // alpha, both on own memory and on caller memory (converted in place and handed over).
  for (int w = 1; w <= 11; ++w)
    for (int h = 1; h <= 3; ++h)
      for (bool caller_memory : {false, true}) {
        std::vector<uint8_t> buffer;
        Canvas own(w, h);
        Canvas on_buffer(w, h, buffer);
        Canvas& c = caller_memory ? on_buffer : own;
        c.clear({1, 1, 1, 1});
        // Clear to transparent, then paint a ramp of translucent colours, one pixel each.
        c.clear({0, 0, 0, 0});
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            double a = ((x * 37 + y * 11) % 256) / 255.0;
            c.fill_path(rect(x, y, x + 1, y + 1), kIdentity, FillRule::NonZero, {x / 10.0, 0.5, 1.0 - y / 3.0, a},
                        Blend::Normal);
          }
        auto rgba = c.rgba();
        std::vector<uint8_t> rgb;
        c.rgb_over_white(rgb);
        ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3) << w << "x" << h;
        for (int i = 0; i < w * h; ++i) {
          int add = 255 - rgba[i * 4 + 3];
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(rgb[i * 3 + k], std::min(255, rgba[i * 4 + k] + add))
                << w << "x" << h << " pixel " << i << (caller_memory ? " in place" : "");
        }
        if (caller_memory) {
          EXPECT_FALSE(c.ok());         // finished: its memory is the image now
          EXPECT_TRUE(buffer.empty());  // and the caller's buffer comes back empty
        }
      }
}

TEST(CanvasFlatten, CallerMemoryStartsWhiteWhetherFreshOrReused) {
  std::vector<uint8_t> buffer;
  {
    Canvas c(9, 5, buffer);  // fresh memory: filled white when made
    c.clear({1, 1, 1, 1});
    std::vector<uint8_t> rgb;
    c.rgb_over_white(rgb);
    EXPECT_EQ(rgb, std::vector<uint8_t>(9 * 5 * 3, 255));
  }
  // Reused memory full of an old page is cleared by clear(), not assumed white.
  buffer.assign(16 * 16 * 4, 0x40);
  Canvas c(8, 6, buffer);
  c.clear({1, 1, 1, 1});
  auto px = c.rgba();
  for (uint8_t v : px) ASSERT_EQ(v, 255);
  // A clear to another colour after a fresh white fill is not skipped either.
  std::vector<uint8_t> fresh;
  Canvas d(4, 4, fresh);
  d.clear({1, 0, 0, 1});
  auto red = d.rgba();
  EXPECT_EQ(red[0], 255);
  EXPECT_EQ(red[1], 0);
  EXPECT_EQ(red[2], 0);
}

namespace {

// One page of text-like glyphs in several colours and sizes, some crossing band edges and the
// canvas's sides, under an optional rectangle clip; then, when `then` is set, a step that needs
// the whole pixmap (the recorded glyphs must land under it, in order). Drawn on caller memory
// with or without deferral, the RGB result is returned.
std::vector<uint8_t> page_of_glyphs(bool deferred, int w, int h, const ClipList& clip, bool fill_after,
                                    bool glyphs_after, GlyphCache& cache, const void* font) {
  std::vector<uint8_t> memory;
  Canvas c(w, h, memory, deferred);
  EXPECT_TRUE(c.ok());
  c.clear({1, 1, 1, 1});
  c.set_clip(clip);
  Path g = ring_glyph();
  int n = 0;
  for (double y = 6; y < h + 8; y += 7.3)
    for (double x = -5; x < w + 5; x += 9.1, ++n) {
      Rgba col = n % 5 == 0 ? Rgba{0.8, 0.1, 0.2, 1} : n % 7 == 0 ? Rgba{0, 0.3, 0.9, 0.55} : Rgba{0, 0, 0, 1};
      double size = 8 + (n % 4) * 3.5;
      EXPECT_TRUE(c.fill_glyph(cache, font, static_cast<uint32_t>(n % 3), g,
                               Matrix{size, 0, 0, -size, x + 0.37 * (n % 4), y}, col));
    }
  if (fill_after)
    c.fill_path(rect(w * 0.2, h * 0.3, w * 0.7, h * 0.45), kIdentity, FillRule::NonZero, {0.1, 0.7, 0.2, 0.5},
                Blend::Normal);
  if (glyphs_after) {
    for (double x = 3; x < w; x += 11)
      EXPECT_TRUE(c.fill_glyph(cache, font, 1, g, Matrix{12, 0, 0, -12, x, h * 0.4}, {0.5, 0, 0.5, 1}));
  }
  std::vector<uint8_t> rgb;
  c.rgb_over_white(rgb);
  EXPECT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
  return rgb;
}

}  // namespace

TEST(CanvasBands, DeferredPagesComposeTheSamePixelsAsAWholePixmap) {
  struct Case {
    const char* name;
    int w, h;
    bool rect_clip, fill_after, glyphs_after;
  } cases[] = {
      {"glyphs only", 300, 420, false, false, false},
      {"narrow and tall (many bands)", 37, 900, false, false, false},
      {"wide (few rows a band)", 2100, 60, false, false, false},
      {"under a rectangle clip", 300, 420, true, false, false},
      {"a fill after the glyphs", 300, 420, false, true, false},
      {"a fill, then more glyphs", 300, 420, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipList clip = c.rect_clip
                        ? std::make_shared<std::vector<ClipStep>>(std::vector<ClipStep>{
                              {rect(c.w * 0.1, c.h * 0.05, c.w * 0.9, c.h * 0.8), kIdentity, FillRule::NonZero}})
                        : nullptr;
    GlyphCache a, b;
    auto banded = page_of_glyphs(true, c.w, c.h, clip, c.fill_after, c.glyphs_after, a, this);
    auto whole = page_of_glyphs(false, c.w, c.h, clip, c.fill_after, c.glyphs_after, b, this);
    ASSERT_EQ(banded.size(), whole.size());
    size_t differing = 0;
    for (size_t i = 0; i < banded.size(); ++i) differing += banded[i] != whole[i];
    EXPECT_EQ(differing, 0u);
    size_t ink = 0;
    for (uint8_t v : banded) ink += v < 128;
    EXPECT_GT(ink, 100u);  // something was drawn
  }
}

TEST(CanvasBands, AClearedPageAndAClearToColourAreKept) {
  GlyphCache cache;
  Path g = ring_glyph();
  std::vector<uint8_t> memory;
  {
    // Glyphs, then a clear to white: nothing of them is left.
    Canvas c(40, 30, memory, true);
    ASSERT_TRUE(c.fill_glyph(cache, this, 1, g, Matrix{14, 0, 0, -14, 10, 20}, {0, 0, 0, 1}));
    c.clear({1, 1, 1, 1});
    std::vector<uint8_t> rgb;
    c.rgb_over_white(rgb);
    EXPECT_EQ(rgb, std::vector<uint8_t>(40 * 30 * 3, 255));
  }
  {
    // A clear to a colour makes the pixmap: the glyph then lands on that colour.
    Canvas c(40, 30, memory, true);
    c.clear({0, 0, 1, 1});
    ASSERT_TRUE(c.fill_glyph(cache, this, 1, g, Matrix{14, 0, 0, -14, 10, 20}, {1, 0, 0, 1}));
    std::vector<uint8_t> rgb;
    c.rgb_over_white(rgb);
    ASSERT_EQ(rgb.size(), 40u * 30 * 3);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[2], 255);  // blue corner
    size_t red = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) red += rgb[i] > 200 && rgb[i + 2] < 60;
    EXPECT_GT(red, 10u);
  }
}

TEST(CanvasBands, RecordedGlyphsOutliveTheirCacheBeingEmptied) {
  // A renderer may empty its glyph cache mid-page (it is full, or its fonts were dropped): the
  // masks the page's recorded glyphs point at must stay until the page is composed.
  GlyphCache cache, reference;
  Path g = ring_glyph();
  std::vector<uint8_t> m1, m2;
  Canvas c(60, 40, m1, true), w(60, 40, m2, false);
  c.clear({1, 1, 1, 1});
  w.clear({1, 1, 1, 1});
  for (int i = 0; i < 4; ++i) {
    Matrix m{10.0 + i, 0, 0, -10.0 - i, 4.0 + 13 * i, 25};
    ASSERT_TRUE(c.fill_glyph(cache, this, static_cast<uint32_t>(i), g, m, {0, 0, 0, 1}));
    ASSERT_TRUE(w.fill_glyph(reference, this, static_cast<uint32_t>(i), g, m, {0, 0, 0, 1}));
  }
  cache.clear();
  clear_shared_glyph_masks();
  std::vector<uint8_t> a, b;
  c.rgb_over_white(a);
  w.rgb_over_white(b);
  EXPECT_EQ(a, b);
}
