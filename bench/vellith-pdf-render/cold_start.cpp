// Where a rendering thread's first pages go: each of the first N pages is drawn by a fresh
// renderer with cold glyph masks, by a fresh renderer with the glyph masks warm, and by a warm
// renderer; the differences are the font set-up and the glyph rasterising a cold thread pays.
//
//   vellith_pdf_render_cold FILE [PAGES=50] [DPI=150]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "base/env.h"
#include "vellith-pdf/objects/allocator.h"
#include "vellith-pdf/raster/canvas.h"
#include "vellith-pdf/render/render.h"

using namespace vellith::pdf::render;
using Clock = std::chrono::steady_clock;

namespace {

double draw_ms(PageRenderer& r, int p, double dpi) {
  auto g = page_geometry(*r.document, p);
  if (!g) return 0;
  auto w = static_cast<uint32_t>(std::lround(g->width * dpi / 72)),
       h = static_cast<uint32_t>(std::lround(g->height * dpi / 72));
  auto t0 = Clock::now();
  (void)rasterize_page(r, p, std::max(1u, w), std::max(1u, h), 1.0);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  vellith::pdf::tune_allocator_for_documents();  // as the programs do
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [PAGES] [DPI]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int pages = argc > 2 ? std::atoi(argv[2]) : 50;
  double dpi = argc > 3 ? std::atof(argv[3]) : 150;
  auto doc = open_render_document(bytes);
  if (!doc) return 1;
  pages = std::min<int>(pages, static_cast<int>((*doc)->pages.size()));
  // Warm the object model once so that only the renderer's own cold start is measured.
  {
    auto r = new_page_renderer(*doc, 1.0);
    for (int p = 0; p < pages; ++p) draw_ms(r, p, dpi);
  }
  // With KEEP_FONTS set, a renderer holds every font throughout, so a fresh renderer finds them loaded.
  auto holder = new_page_renderer(*doc, 1.0);
  if (base::env("KEEP_FONTS"))
    for (int p = 0; p < pages; ++p) draw_ms(holder, p, 10);
  double sum_cold = 0, sum_fonts = 0, sum_warm = 0;
  std::printf("page  cold ms  fresh-renderer ms  warm ms\n");
  for (int p = 0; p < pages; ++p) {
    double cold = 1e9, fonts = 1e9, warm = 1e9;
    for (int run = 0; run < 3; ++run) {
      vellith::pdf::raster::clear_shared_glyph_masks();
      auto r = new_page_renderer(*doc, 1.0);
      cold = std::min(cold, draw_ms(r, p, dpi));
      auto r2 = new_page_renderer(*doc, 1.0);
      fonts = std::min(fonts, draw_ms(r2, p, dpi));
      warm = std::min(warm, draw_ms(r2, p, dpi));
    }
    sum_cold += cold, sum_fonts += fonts, sum_warm += warm;
    std::printf("%4d  %7.2f  %17.2f  %7.2f\n", p + 1, cold, fonts, warm);
  }
  std::printf("sum   %7.2f  %17.2f  %7.2f\n", sum_cold, sum_fonts, sum_warm);
}
