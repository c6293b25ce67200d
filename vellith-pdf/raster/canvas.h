// The 2D canvas the page renderer draws on: a premultiplied RGBA pixmap with paths, fills,
// strokes, clips, image and mask painting. Cairo (over pixman) does the rasterising; nothing
// outside this file and canvas.cpp names it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vellith-pdf/content/matrix.h"

namespace vellith::pdf::raster {

using pdf::kIdentity;
using pdf::Matrix;
using pdf::matrix_concat;

// A path in user coordinates: move, line, cubic and close records.
struct Path {
  enum Op : uint8_t { Move, Line, Curve, Close };
  std::vector<Op> ops;
  std::vector<double> pts;  // 2 per move/line, 6 per curve
  void move_to(double x, double y) {
    ops.push_back(Move);
    pts.insert(pts.end(), {x, y});
  }
  void line_to(double x, double y) {
    ops.push_back(Line);
    pts.insert(pts.end(), {x, y});
  }
  void curve_to(double a, double b, double c, double d, double e, double f) {
    ops.push_back(Curve);
    pts.insert(pts.end(), {a, b, c, d, e, f});
  }
  void close() { ops.push_back(Close); }
  bool empty() const { return ops.empty(); }
  void clear() {
    ops.clear();
    pts.clear();
  }
};

enum class FillRule : uint8_t { NonZero, EvenOdd };
enum class LineCap : uint8_t { Butt, Round, Square };
enum class LineJoin : uint8_t { Miter, Round, Bevel };

// Blend modes in the order PDF names them; Normal is source-over.
enum class Blend : uint8_t {
  Normal,
  Multiply,
  Screen,
  Overlay,
  Darken,
  Lighten,
  ColorDodge,
  ColorBurn,
  HardLight,
  SoftLight,
  Difference,
  Exclusion,
  Hue,
  Saturation,
  Color,
  Luminosity
};

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

struct StrokeStyle {
  double width = 1;  // user units
  double miter_limit = 10;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  std::vector<double> dash;
  double dash_phase = 0;
};

// One clip step: a path in user space under its own matrix.
struct ClipStep {
  Path path;
  Matrix ctm;
  FillRule rule;
};
using ClipList = std::shared_ptr<const std::vector<ClipStep>>;

// Colour stops of a gradient (offset 0..1 and colour).
struct GradientStop {
  double offset;
  Rgba color;
};

// Rasterised glyph masks, reused across the pages of one renderer: key is the glyph's identity,
// its device-space size and shape (the 2x2 part of its matrix) and a quarter-pixel phase.
// Each cache misses into one process-wide set of masks, keyed by the outline itself, so renderers
// on several threads rasterise a document's glyphs once. This empties that set (benchmarks use it
// to start cold; caches keep the masks they already hold).
void clear_shared_glyph_masks();

struct GlyphCacheImpl;
class GlyphCache {
 public:
  GlyphCache();
  ~GlyphCache();
  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;
  GlyphCacheImpl& impl() { return *impl_; }
  // Forgets every mask (its keys name fonts by address: call when fonts may be freed).
  void clear();

 private:
  std::unique_ptr<GlyphCacheImpl> impl_;
};

struct CanvasImpl;
struct GlyphMask;
class Canvas {
 public:
  // None-equivalent (ok() false) when the pixmap cannot be made.
  Canvas(int width, int height);
  // The same over memory the caller keeps between pages (resized here), so a page costs no fresh
  // pixmap allocation. `deferred`: the pixmap is made only when something other than plain
  // glyphs is drawn; until then glyphs are recorded and `rgb_over_white` composes the page in
  // bands (the same pixels, with less memory traffic).
  Canvas(int width, int height, std::vector<uint8_t>& buffer, bool deferred = false);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  bool ok() const;
  int width() const { return width_; }
  int height() const { return height_; }

  void clear(Rgba c);
  void set_clip(const ClipList& clip);
  // A soft mask of canvas size (one byte a pixel) that later paints pass through; null for none.
  using SoftMask = std::shared_ptr<const std::vector<uint8_t>>;
  void set_soft_mask(const SoftMask& mask);
  void fill_path(const Path& p, const Matrix& ctm, FillRule rule, Rgba c, Blend b);
  void stroke_path(const Path& p, const Matrix& ctm, const StrokeStyle& s, Rgba c, Blend b);
  // Fills the path with a gradient given in the gradient's own space `gm`.
  void fill_axial(const Path* p, const Matrix& ctm, const Matrix& gm, double x0, double y0, double x1, double y1,
                  const std::vector<GradientStop>& stops, bool extend0, bool extend1, double alpha);
  void fill_radial(const Path* p, const Matrix& ctm, const Matrix& gm, const std::array<double, 6>& circles,
                   const std::vector<GradientStop>& stops, bool extend0, bool extend1, double alpha);
  // A mesh of patches (Coons or tensor; triangles as three-sided patches) in shading space `gm`.
  struct MeshPatch {
    std::vector<double> boundary;   // 3 corners (triangle: 6 numbers) or 12 points (24 numbers)
    std::array<double, 8> inner{};  // tensor control points, when has_inner
    bool has_inner = false;
    std::array<Rgba, 4> colors;
  };
  void fill_mesh(const Path* p, const Matrix& ctm, const Matrix& gm, const std::vector<MeshPatch>& patches,
                 double alpha);
  // Premultiplied RGBA rows (4 bytes a pixel) mapped from the unit square by `m` (image space: row 0
  // at the top, so the unit square is flipped here).
  void draw_image(const uint8_t* rgba, int w, int h, const Matrix& m, double alpha, Blend b, bool smooth);
  // A 1-byte coverage mask (255 paints) mapped like draw_image, painted in colour c.
  void draw_mask(const uint8_t* coverage, int w, int h, const Matrix& m, Rgba c, Blend b, bool smooth);
  // Fills a glyph outline (glyph space, matrix m to device) in a solid colour through the cache;
  // false when the glyph is too large to cache (the caller fills the path itself).
  // `shared_font`: a process-unique identity of the font (never reused) whose glyph ids name the
  // same outlines for every renderer, so masks are found by it first; 0 for none.
  bool fill_glyph(GlyphCache& cache, const void* font, uint32_t gid, const Path& p, const Matrix& m, Rgba c,
                  uint64_t shared_font = 0);
  // Copies another canvas through a pattern: tiled with step matrix in device space.
  void fill_with_tile(const Path* p, const Matrix& ctm, FillRule rule, const Canvas& tile, const Matrix& tile_to_device,
                      double alpha);
  // Premultiplied pixels, r g b a per pixel, rows top to bottom.
  std::vector<uint8_t> rgba() const;
  // The pixels flattened onto white as 8-bit RGB rows, in one pass over the pixmap. A canvas on
  // caller memory converts in place and hands that memory over as `out`: it is finished then
  // (ok() false, nothing more is drawn), and the caller's buffer comes back empty.
  void rgb_over_white(std::vector<uint8_t>& out);
  // Makes the pixmap of a deferred canvas now and draws what was recorded into it.
  void flush_deferred();

 private:
  bool blit_glyph(const GlyphMask& g, int x, int y, Rgba c);
  void make_pixmap(int stride);
  void materialise() const;
  void apply_clip();
  void compose_bands(std::vector<uint8_t>& out);
  void begin_paint();
  void end_paint();
  int width_, height_;
  std::unique_ptr<CanvasImpl> impl_;
};

}  // namespace vellith::pdf::raster
