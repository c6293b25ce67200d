#include "vellith-pdf/raster/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vellith::pdf::raster {

struct CanvasImpl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  const void* applied_clip = nullptr;  // the clip list now set on cr
  ClipList clip_hold;
  Canvas::SoftMask mask;
  cairo_surface_t* mask_surface = nullptr;  // A8 copy of `mask`
  ~CanvasImpl() {
    if (mask_surface) cairo_surface_destroy(mask_surface);
  }
};

struct GlyphKey {
  const void* font;
  uint32_t gid;
  int32_t a, b, c, d;  // matrix in 1/64 device pixels per glyph unit
  uint8_t fx, fy;      // quarter-pixel phase of the origin
  bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    size_t h = std::hash<const void*>()(k.font) ^ (size_t{k.gid} * 0x9E3779B97F4A7C15ULL);
    for (int32_t v : {k.a, k.b, k.c, k.d, int32_t{k.fx} << 8 | k.fy}) h = (h ^ static_cast<size_t>(v)) * 0x100000001B3ULL;
    return h;
  }
};
struct GlyphMask {
  cairo_surface_t* surface = nullptr;  // A8; null for an empty glyph
  int ox = 0, oy = 0;                  // offset of the mask from the origin's whole pixel
};
struct GlyphCacheImpl {
  std::unordered_map<GlyphKey, GlyphMask, GlyphKeyHash> masks;
  size_t bytes = 0;
  ~GlyphCacheImpl() { clear(); }
  void clear() {
    for (auto& [k, m] : masks)
      if (m.surface) cairo_surface_destroy(m.surface);
    masks.clear();
    bytes = 0;
  }
};
GlyphCache::GlyphCache() : impl_(std::make_unique<GlyphCacheImpl>()) {}
GlyphCache::~GlyphCache() = default;

namespace {

cairo_matrix_t to_cairo(const Matrix& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m[0], m[1], m[2], m[3], m[4], m[5]);
  return c;
}

bool finite_matrix(const Matrix& m) {
  for (double v : m)
    if (!std::isfinite(v)) return false;
  // A singular matrix makes cairo's context invalid for the rest of the page.
  return std::abs(m[0] * m[3] - m[1] * m[2]) > 1e-12;
}

void append_path(cairo_t* cr, const Path& p) {
  size_t k = 0;
  for (auto op : p.ops) {
    switch (op) {
      case Path::Move: cairo_move_to(cr, p.pts[k], p.pts[k + 1]); k += 2; break;
      case Path::Line: cairo_line_to(cr, p.pts[k], p.pts[k + 1]); k += 2; break;
      case Path::Curve:
        cairo_curve_to(cr, p.pts[k], p.pts[k + 1], p.pts[k + 2], p.pts[k + 3], p.pts[k + 4], p.pts[k + 5]);
        k += 6;
        break;
      case Path::Close: cairo_close_path(cr); break;
    }
  }
}

cairo_operator_t blend_op(Blend b) {
  switch (b) {
    case Blend::Normal: return CAIRO_OPERATOR_OVER;
    case Blend::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case Blend::Screen: return CAIRO_OPERATOR_SCREEN;
    case Blend::Overlay: return CAIRO_OPERATOR_OVERLAY;
    case Blend::Darken: return CAIRO_OPERATOR_DARKEN;
    case Blend::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    case Blend::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case Blend::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case Blend::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case Blend::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case Blend::Difference: return CAIRO_OPERATOR_DIFFERENCE;
    case Blend::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
    case Blend::Hue: return CAIRO_OPERATOR_HSL_HUE;
    case Blend::Saturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case Blend::Color: return CAIRO_OPERATOR_HSL_COLOR;
    case Blend::Luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
  }
  return CAIRO_OPERATOR_OVER;
}

// Colours reach the canvas as 8-bit values, rounded half away from zero.
double q8(double v) { return std::round(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0; }

void set_rgba(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, q8(c.r), q8(c.g), q8(c.b), std::clamp(c.a, 0.0, 1.0)); }

cairo_surface_t* surface_from_rgba(const uint8_t* rgba, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    const uint8_t* src = rgba + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x, src += 4)
      row[x] = (uint32_t{src[3]} << 24) | (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// Maps the image's pixel grid (row 0 at the top) onto the unit square, then through m.
bool set_image_matrix(cairo_pattern_t* pat, int w, int h, const Matrix& m) {
  Matrix px_to_unit{1.0 / w, 0, 0, -1.0 / h, 0, 1};
  Matrix full = matrix_mul(px_to_unit, m);
  if (!finite_matrix(full)) return false;
  cairo_matrix_t cm = to_cairo(full);
  if (cairo_matrix_invert(&cm) != CAIRO_STATUS_SUCCESS) return false;
  cairo_pattern_set_matrix(pat, &cm);
  return true;
}

// Bounds of the unit square under m, in device pixels.
void unit_square_path(cairo_t* cr, const Matrix& m) {
  auto pt = [&](double x, double y) { return std::pair{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]}; };
  auto [x0, y0] = pt(0, 0);
  auto [x1, y1] = pt(1, 0);
  auto [x2, y2] = pt(1, 1);
  auto [x3, y3] = pt(0, 1);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_line_to(cr, x3, y3);
  cairo_close_path(cr);
}

void add_stops(cairo_pattern_t* pat, const std::vector<GradientStop>& stops, double alpha) {
  for (const auto& s : stops) cairo_pattern_add_color_stop_rgba(pat, s.offset, s.color.r, s.color.g, s.color.b, alpha);
}

}  // namespace

Canvas::Canvas(int width, int height) : width_(width), height_(height), impl_(std::make_unique<CanvasImpl>()) {
  if (width < 1 || height < 1 || width > 32768 || height > 32768) return;
  impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(impl_->surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(impl_->surface);
    impl_->surface = nullptr;
    return;
  }
  impl_->cr = cairo_create(impl_->surface);
  cairo_set_antialias(impl_->cr, CAIRO_ANTIALIAS_GOOD);
}

Canvas::Canvas(int width, int height, std::vector<uint8_t>& buffer)
    : width_(width), height_(height), impl_(std::make_unique<CanvasImpl>()) {
  if (width < 1 || height < 1 || width > 32768 || height > 32768) return;
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride <= 0) return;
  try {
    buffer.resize(static_cast<size_t>(stride) * height);
  } catch (...) {
    return;
  }
  impl_->surface = cairo_image_surface_create_for_data(buffer.data(), CAIRO_FORMAT_ARGB32, width, height, stride);
  if (cairo_surface_status(impl_->surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(impl_->surface);
    impl_->surface = nullptr;
    return;
  }
  impl_->cr = cairo_create(impl_->surface);
  cairo_set_antialias(impl_->cr, CAIRO_ANTIALIAS_GOOD);
}

Canvas::~Canvas() {
  if (impl_->cr) cairo_destroy(impl_->cr);
  if (impl_->surface) cairo_surface_destroy(impl_->surface);
}

bool Canvas::ok() const { return impl_->cr && cairo_status(impl_->cr) == CAIRO_STATUS_SUCCESS; }

void Canvas::clear(Rgba c) {
  if (!impl_->cr) return;
  cairo_save(impl_->cr);
  cairo_reset_clip(impl_->cr);
  cairo_set_operator(impl_->cr, CAIRO_OPERATOR_SOURCE);
  set_rgba(impl_->cr, c);
  cairo_paint(impl_->cr);
  cairo_restore(impl_->cr);
}

void Canvas::set_clip(const ClipList& clip) {
  cairo_t* cr = impl_->cr;
  if (!cr) return;
  const void* id = clip ? clip.get() : nullptr;
  if (id == impl_->applied_clip) return;
  cairo_reset_clip(cr);
  impl_->applied_clip = id;
  impl_->clip_hold = clip;
  if (!clip) return;
  for (const auto& step : *clip) {
    cairo_new_path(cr);
    if (finite_matrix(step.ctm)) {
      cairo_matrix_t m = to_cairo(step.ctm);
      cairo_set_matrix(cr, &m);
      append_path(cr, step.path);
      cairo_identity_matrix(cr);
    }
    cairo_set_fill_rule(cr, step.rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    // An empty or unusable clip path clips everything away.
    cairo_clip(cr);
  }
}

void Canvas::set_soft_mask(const SoftMask& mask) {
  if (mask == impl_->mask) return;
  if (impl_->mask_surface) cairo_surface_destroy(impl_->mask_surface);
  impl_->mask_surface = nullptr;
  impl_->mask = mask;
  if (!mask || mask->size() != static_cast<size_t>(width_) * height_) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, width_, height_);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height_; ++y) std::copy_n(mask->data() + static_cast<size_t>(y) * width_, width_, data + static_cast<size_t>(y) * stride);
  cairo_surface_mark_dirty(s);
  impl_->mask_surface = s;
}

// Under a soft mask each paint goes to a group first, which then reaches the canvas through the mask.
void Canvas::begin_paint() {
  if (impl_->mask_surface && impl_->cr) cairo_push_group(impl_->cr);
}
void Canvas::end_paint() {
  if (!impl_->mask_surface || !impl_->cr) return;
  cairo_pop_group_to_source(impl_->cr);
  cairo_set_operator(impl_->cr, CAIRO_OPERATOR_OVER);
  cairo_mask_surface(impl_->cr, impl_->mask_surface, 0, 0);
}

void Canvas::fill_path(const Path& p, const Matrix& ctm, FillRule rule, Rgba c, Blend b) {
  cairo_t* cr = impl_->cr;
  if (!cr || p.empty() || !finite_matrix(ctm) || c.a <= 1.0 / 512) return;
  cairo_new_path(cr);
  cairo_matrix_t m = to_cairo(ctm);
  cairo_set_matrix(cr, &m);
  append_path(cr, p);
  cairo_identity_matrix(cr);
  cairo_set_fill_rule(cr, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_set_operator(cr, blend_op(b));
  set_rgba(cr, c);
  begin_paint();
  cairo_fill(cr);
  end_paint();
}

void Canvas::stroke_path(const Path& p, const Matrix& ctm, const StrokeStyle& s, Rgba c, Blend b) {
  cairo_t* cr = impl_->cr;
  if (!cr || p.empty() || !finite_matrix(ctm) || c.a <= 1.0 / 512) return;
  cairo_new_path(cr);
  cairo_matrix_t m = to_cairo(ctm);
  cairo_set_matrix(cr, &m);
  append_path(cr, p);
  // Hairlines and thin lines keep a one-pixel minimum so they stay visible.
  double scale = std::sqrt(std::abs(ctm[0] * ctm[3] - ctm[1] * ctm[2]));
  double w = s.width;
  if (scale > 0 && w * scale < 1.0) w = 1.0 / scale;
  cairo_set_line_width(cr, w);
  cairo_set_miter_limit(cr, s.miter_limit);
  cairo_set_line_cap(cr, s.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                         : s.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                    : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, s.join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                          : s.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                      : CAIRO_LINE_JOIN_MITER);
  std::vector<double> dash = s.dash;
  if (dash.size() % 2 == 1) {  // an odd list repeats to an even one
    auto copy = dash;
    dash.insert(dash.end(), copy.begin(), copy.end());
  }
  double sum = 0;
  for (double d : dash) sum += d;
  if (!dash.empty() && sum > 0 && std::isfinite(sum) && std::isfinite(s.dash_phase))
    cairo_set_dash(cr, dash.data(), static_cast<int>(dash.size()), s.dash_phase);
  else
    cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_operator(cr, blend_op(b));
  set_rgba(cr, c);
  begin_paint();
  cairo_stroke(cr);
  end_paint();
  cairo_identity_matrix(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

namespace {
void paint_gradient(cairo_t* cr, cairo_pattern_t* pat, const Path* p, const Matrix& ctm, const Matrix& gm) {
  cairo_matrix_t g = to_cairo(gm);
  if (cairo_matrix_invert(&g) == CAIRO_STATUS_SUCCESS) {
    cairo_pattern_set_matrix(pat, &g);
    cairo_set_source(cr, pat);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (p) {
      cairo_new_path(cr);
      cairo_matrix_t m = to_cairo(ctm);
      cairo_set_matrix(cr, &m);
      append_path(cr, *p);
      cairo_identity_matrix(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      cairo_fill(cr);
    } else {
      cairo_paint(cr);
    }
  }
  cairo_pattern_destroy(pat);
}
}  // namespace

void Canvas::fill_axial(const Path* p, const Matrix& ctm, const Matrix& gm, double x0, double y0, double x1, double y1,
                        const std::vector<GradientStop>& stops, bool extend0, bool extend1, double alpha) {
  cairo_t* cr = impl_->cr;
  if (!cr || stops.empty() || !finite_matrix(gm) || (p && !finite_matrix(ctm))) return;
  cairo_pattern_t* pat = cairo_pattern_create_linear(x0, y0, x1, y1);
  add_stops(pat, stops, alpha);
  // Cairo extends both ends or neither; a one-sided extension is closest to PAD.
  cairo_pattern_set_extend(pat, (extend0 || extend1) ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  begin_paint();
  paint_gradient(cr, pat, p, ctm, gm);
  end_paint();
}

void Canvas::fill_radial(const Path* p, const Matrix& ctm, const Matrix& gm, const std::array<double, 6>& c,
                         const std::vector<GradientStop>& stops, bool extend0, bool extend1, double alpha) {
  cairo_t* cr = impl_->cr;
  if (!cr || stops.empty() || !finite_matrix(gm) || (p && !finite_matrix(ctm))) return;
  cairo_pattern_t* pat = cairo_pattern_create_radial(c[0], c[1], c[2], c[3], c[4], c[5]);
  add_stops(pat, stops, alpha);
  cairo_pattern_set_extend(pat, (extend0 || extend1) ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  begin_paint();
  paint_gradient(cr, pat, p, ctm, gm);
  end_paint();
}

void Canvas::fill_mesh(const Path* p, const Matrix& ctm, const Matrix& gm, const std::vector<MeshPatch>& patches, double alpha) {
  cairo_t* cr = impl_->cr;
  if (!cr || patches.empty() || !finite_matrix(gm) || (p && !finite_matrix(ctm))) return;
  cairo_pattern_t* pat = cairo_pattern_create_mesh();
  for (const auto& mp : patches) {
    const auto& b = mp.boundary;
    cairo_mesh_pattern_begin_patch(pat);
    if (b.size() == 6) {  // a triangle
      cairo_mesh_pattern_move_to(pat, b[0], b[1]);
      cairo_mesh_pattern_line_to(pat, b[2], b[3]);
      cairo_mesh_pattern_line_to(pat, b[4], b[5]);
      for (int i = 0; i < 3; ++i)
        cairo_mesh_pattern_set_corner_color_rgba(pat, i, mp.colors[i].r, mp.colors[i].g, mp.colors[i].b, alpha);
    } else if (b.size() == 24) {
      cairo_mesh_pattern_move_to(pat, b[0], b[1]);
      for (int k = 0; k < 4; ++k) {
        int i = 2 + k * 6;
        double ex = k == 3 ? b[0] : b[i + 4], ey = k == 3 ? b[1] : b[i + 5];
        cairo_mesh_pattern_curve_to(pat, b[i], b[i + 1], b[i + 2], b[i + 3], ex, ey);
      }
      if (mp.has_inner)
        for (int i = 0; i < 4; ++i) cairo_mesh_pattern_set_control_point(pat, i, mp.inner[2 * i], mp.inner[2 * i + 1]);
      for (int i = 0; i < 4; ++i)
        cairo_mesh_pattern_set_corner_color_rgba(pat, i, mp.colors[i].r, mp.colors[i].g, mp.colors[i].b, alpha);
    }
    cairo_mesh_pattern_end_patch(pat);
  }
  begin_paint();
  paint_gradient(cr, pat, p, ctm, gm);
  end_paint();
}

void Canvas::draw_image(const uint8_t* rgba, int w, int h, const Matrix& m, double alpha, Blend b, bool smooth) {
  cairo_t* cr = impl_->cr;
  if (!cr || w < 1 || h < 1 || alpha <= 1.0 / 512) return;
  cairo_surface_t* s = surface_from_rgba(rgba, w, h);
  if (!s) return;
  cairo_pattern_t* pat = cairo_pattern_create_for_surface(s);
  if (set_image_matrix(pat, w, h, m)) {
    cairo_pattern_set_filter(pat, smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pat);
    cairo_set_operator(cr, blend_op(b));
    cairo_new_path(cr);
    unit_square_path(cr, m);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    begin_paint();
    if (alpha >= 1.0) {
      cairo_fill(cr);
    } else {
      cairo_save(cr);
      cairo_clip(cr);
      cairo_paint_with_alpha(cr, alpha);
      cairo_restore(cr);  // brings back the clip of the state, which our record still names
    }
    end_paint();
  }
  cairo_pattern_destroy(pat);
  cairo_surface_destroy(s);
}

void Canvas::draw_mask(const uint8_t* coverage, int w, int h, const Matrix& m, Rgba c, Blend b, bool smooth) {
  cairo_t* cr = impl_->cr;
  if (!cr || w < 1 || h < 1 || c.a <= 1.0 / 512) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) std::copy_n(coverage + static_cast<size_t>(y) * w, w, data + static_cast<size_t>(y) * stride);
  cairo_surface_mark_dirty(s);
  cairo_pattern_t* pat = cairo_pattern_create_for_surface(s);
  if (set_image_matrix(pat, w, h, m)) {
    cairo_pattern_set_filter(pat, smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_NONE);
    cairo_set_operator(cr, blend_op(b));
    set_rgba(cr, c);
    begin_paint();
    cairo_mask(cr, pat);
    end_paint();
  }
  cairo_pattern_destroy(pat);
  cairo_surface_destroy(s);
}

bool Canvas::fill_glyph(GlyphCache& cache, const void* font, uint32_t gid, const Path& p, const Matrix& m, Rgba c) {
  cairo_t* cr = impl_->cr;
  if (!cr || !finite_matrix(m)) return true;
  // Glyphs over 128 pixels are drawn directly: few repeat and their masks are large.
  if (std::abs(m[0]) + std::abs(m[2]) > 128 || std::abs(m[1]) + std::abs(m[3]) > 128) return false;
  if (std::abs(m[4]) > 1e6 || std::abs(m[5]) > 1e6) return true;
  double fx = std::floor(m[4]), fy = std::floor(m[5]);
  int qx = static_cast<int>((m[4] - fx) * 4), qy = static_cast<int>((m[5] - fy) * 4);
  GlyphKey key{font, gid, static_cast<int32_t>(std::lround(m[0] * 64)), static_cast<int32_t>(std::lround(m[1] * 64)),
               static_cast<int32_t>(std::lround(m[2] * 64)), static_cast<int32_t>(std::lround(m[3] * 64)),
               static_cast<uint8_t>(qx), static_cast<uint8_t>(qy)};
  auto& impl = cache.impl();
  auto it = impl.masks.find(key);
  if (it == impl.masks.end()) {
    if (impl.bytes > (size_t{64} << 20)) impl.clear();  // a bounded cache: start over when full
    Matrix gm{key.a / 64.0, key.b / 64.0, key.c / 64.0, key.d / 64.0, qx / 4.0 + 0.125, qy / 4.0 + 0.125};
    // Device bounds of the outline under the phase matrix.
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    for (size_t i = 0; i + 1 < p.pts.size(); i += 2) {
      double x = gm[0] * p.pts[i] + gm[2] * p.pts[i + 1] + gm[4], y = gm[1] * p.pts[i] + gm[3] * p.pts[i + 1] + gm[5];
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    GlyphMask mask;
    if (x1 > x0 && y1 > y0) {
      mask.ox = static_cast<int>(std::floor(x0)) - 1;
      mask.oy = static_cast<int>(std::floor(y0)) - 1;
      int w = static_cast<int>(std::ceil(x1)) + 1 - mask.ox, h = static_cast<int>(std::ceil(y1)) + 1 - mask.oy;
      cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
      cairo_t* g = cairo_create(s);
      cairo_set_antialias(g, CAIRO_ANTIALIAS_GOOD);
      Matrix shifted = gm;
      shifted[4] -= mask.ox, shifted[5] -= mask.oy;
      cairo_matrix_t cm = to_cairo(shifted);
      if (finite_matrix(shifted)) {
        cairo_set_matrix(g, &cm);
        append_path(g, p);
        cairo_identity_matrix(g);
        cairo_set_fill_rule(g, CAIRO_FILL_RULE_WINDING);
        cairo_fill(g);
      }
      cairo_destroy(g);
      cairo_surface_flush(s);
      mask.surface = s;
      impl.bytes += static_cast<size_t>(cairo_image_surface_get_stride(s)) * h + 64;
    }
    it = impl.masks.emplace(key, mask).first;
  }
  if (!it->second.surface || c.a <= 1.0 / 512) return true;
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  set_rgba(cr, c);
  begin_paint();
  cairo_mask_surface(cr, it->second.surface, fx + it->second.ox, fy + it->second.oy);
  end_paint();
  return true;
}

void Canvas::fill_with_tile(const Path* p, const Matrix& ctm, FillRule rule, const Canvas& tile,
                            const Matrix& tile_to_device, double alpha) {
  cairo_t* cr = impl_->cr;
  if (!cr || !tile.impl_->surface || !finite_matrix(tile_to_device)) return;
  cairo_surface_flush(tile.impl_->surface);
  cairo_pattern_t* pat = cairo_pattern_create_for_surface(tile.impl_->surface);
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(pat, CAIRO_FILTER_GOOD);
  cairo_matrix_t t = to_cairo(tile_to_device);
  if (cairo_matrix_invert(&t) == CAIRO_STATUS_SUCCESS) {
    cairo_pattern_set_matrix(pat, &t);
    cairo_set_source(cr, pat);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    begin_paint();
    cairo_save(cr);
    if (p && finite_matrix(ctm)) {
      cairo_new_path(cr);
      cairo_matrix_t m = to_cairo(ctm);
      cairo_set_matrix(cr, &m);
      append_path(cr, *p);
      cairo_identity_matrix(cr);
      cairo_set_fill_rule(cr, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      cairo_clip(cr);
    }
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    end_paint();
  }
  cairo_pattern_destroy(pat);
}

std::vector<uint8_t> Canvas::rgba() const {
  std::vector<uint8_t> out;
  if (!impl_->surface) return out;
  cairo_surface_flush(impl_->surface);
  const uint8_t* data = cairo_image_surface_get_data(impl_->surface);
  int stride = cairo_image_surface_get_stride(impl_->surface);
  out.resize(static_cast<size_t>(width_) * height_ * 4);
  uint8_t* o = out.data();
  for (int y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width_; ++x) {
      uint32_t v = row[x];
      *o++ = (v >> 16) & 0xFF;
      *o++ = (v >> 8) & 0xFF;
      *o++ = v & 0xFF;
      *o++ = v >> 24;
    }
  }
  return out;
}

void Canvas::rgb_over_white(std::vector<uint8_t>& out) const {
  out.resize(static_cast<size_t>(width_) * height_ * 3);
  if (!impl_->surface) return;
  cairo_surface_flush(impl_->surface);
  const uint8_t* data = cairo_image_surface_get_data(impl_->surface);
  int stride = cairo_image_surface_get_stride(impl_->surface);
  uint8_t* o = out.data();
  for (int y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width_; ++x, o += 3) {
      uint32_t v = row[x];
      uint32_t a = v >> 24;
      uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
      if (a != 255) {
        uint32_t add = 255 - a;  // premultiplied colour over white
        r = std::min<uint32_t>(255, r + add), g = std::min<uint32_t>(255, g + add), b = std::min<uint32_t>(255, b + add);
      }
      o[0] = static_cast<uint8_t>(r), o[1] = static_cast<uint8_t>(g), o[2] = static_cast<uint8_t>(b);
    }
  }
}

}  // namespace vellith::pdf::raster
