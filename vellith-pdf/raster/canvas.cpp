#include "vellith-pdf/raster/canvas.h"
#include "vellith-pdf/limits.h"

#include "base/spin_lock.h"

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vellith::pdf::raster {

struct GlyphCacheImpl;

// One glyph mask composited at a device position in a solid premultiplied colour: the rows of the
// mask already cut to the canvas.
struct GlyphBlit {
  const uint8_t* mask;
  int w, h, stride, x, y;
  uint32_t src;
};

void blit_rows(const GlyphBlit& blit, uint8_t* dst, int dst_stride, int dst_y, int ya, int yb);

struct CanvasImpl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  uint8_t* data = nullptr;  // the surface's pixels, for the direct glyph path
  int stride = 0;
  std::vector<uint8_t>* buffer = nullptr;  // the caller's memory the pixels live in, if any
  bool fresh_white = false;                // filled white when made and not painted since
  const void* applied_clip = nullptr;      // the clip list now set on cr
  ClipList clip_hold;
  // What the clip now set amounts to: nothing, one device rectangle, or a general shape.
  enum class ClipShape : uint8_t { None, Rect, General } clip_shape = ClipShape::None;
  double clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;
  Canvas::SoftMask mask;
  cairo_surface_t* mask_surface = nullptr;  // A8 copy of `mask`
  // A page canvas starts without a pixmap: while only glyphs are drawn straight (solid colour,
  // no soft mask, no clip or a rectangle), they are recorded, and the page is composed band by
  // band into the image at the end, so its pixels never leave the cache. Anything else first
  // makes the white pixmap and draws the recorded glyphs into it, in order.
  bool deferred = false;
  int pending_stride = 0;
  std::vector<GlyphBlit> blits;
  GlyphCacheImpl* pinned = nullptr;  // the glyph cache whose masks `blits` point into
  ~CanvasImpl();
};

struct GlyphKey {
  const void* font;
  uint32_t gid;
  int32_t a, b, c, d;  // matrix in 1/64 device pixels per glyph unit
  uint8_t fx, fy;      // quarter-pixel phase of the origin
  bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
  static uint64_t mix(uint64_t h) {  // a full-avalanche finaliser: bucket indexes use the low bits
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 33);
  }
  size_t operator()(const GlyphKey& k) const {
    uint64_t h =
        reinterpret_cast<uintptr_t>(k.font) ^ (uint64_t{k.gid} << 40) ^ (uint64_t{k.fx} << 32 | uint64_t{k.fy} << 36);
    h = mix(h ^ static_cast<uint32_t>(k.a)) ^ (uint64_t{static_cast<uint32_t>(k.b)} << 32 | static_cast<uint32_t>(k.c));
    return mix(h ^ static_cast<uint64_t>(static_cast<uint32_t>(k.d)) * 0x9E3779B97F4A7C15ULL);
  }
};
// A rasterised glyph outline: A8 coverage rows and the offset of the mask from the origin's
// whole pixel. Immutable once made, so renderers on other threads can share it.
// The rows sit on cache lines of their own (`bits` has room either side): masks are read by
// every thread drawing the glyph, and a line shared with data their maker goes on writing would
// be taken from all those cores at each write.
struct MaskBits {
  std::vector<uint8_t> bits;
  int w = 0, h = 0, stride = 0, ox = 0, oy = 0;
  size_t pad = 0;          // where the rows start in `bits`
  bool too_large = false;  // no mask was made: the outline is filled straight on the page
  void allocate(size_t n) {
    bits.assign(n + 2 * kLine, 0);
    pad = kLine - (reinterpret_cast<uintptr_t>(bits.data()) & (kLine - 1));
  }
  uint8_t* px() { return bits.data() + pad; }
  const uint8_t* px() const { return bits.data() + pad; }
  size_t size() const { return bits.empty() ? 0 : bits.size() - 2 * kLine; }
  static constexpr size_t kLine = 64;
};

// Masks shared by every renderer of the process, keyed by the outline itself (its points under
// the 2x2 matrix and phase), so the threads drawing one document rasterise each glyph once. Only
// consulted when a renderer's own cache misses; a hit compares the whole outline.
class GlyphPool {
 public:
  // Never destroyed: a detached render thread may still be finishing a page at process exit.
  static GlyphPool& instance() {
    static GlyphPool* pool = new GlyphPool;
    return *pool;
  }
  struct Key {
    uint64_t outline;
    int32_t a, b, c, d;
    uint8_t fx, fy;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = k.outline ^ (uint64_t{static_cast<uint32_t>(k.a)} << 32 | static_cast<uint32_t>(k.d));
      h ^= (uint64_t{static_cast<uint32_t>(k.b)} << 32 | static_cast<uint32_t>(k.c)) * 0x9E3779B97F4A7C15ULL;
      h ^= uint64_t{k.fx} << 8 | k.fy;
      h ^= h >> 33, h *= 0xFF51AFD7ED558CCDULL, h ^= h >> 33;
      return h;
    }
  };
  struct Entry {
    std::vector<Path::Op> ops;
    std::vector<double> pts;
    std::shared_ptr<const MaskBits> mask;  // null for an outline that covers nothing
    bool ready = true;                     // false while the thread that claimed it rasterises it
  };
  // The mask for the outline (true), or false when the pool has none yet: the caller has then
  // claimed it and must `insert` it, while others asking for it meanwhile wait for that (a few
  // microseconds) instead of rasterising it too.
  bool find_or_claim(const Key& k, const Path& p, std::shared_ptr<const MaskBits>& out) {
    Shard& sh = shard(k);
    for (unsigned spins = 0;; ++spins) {
      {
        std::lock_guard lock(sh.mu);
        auto& list = sh.map[k];
        Entry* hit = nullptr;
        for (auto& e : list)
          if (e.ops == p.ops && e.pts == p.pts) {
            hit = &e;
            break;
          }
        if (!hit) {
          list.push_back(Entry{p.ops, p.pts, nullptr, false});
          return false;
        }
        if (hit->ready) {
          out = hit->mask;
          return true;
        }
      }
      if (spins > 64) std::this_thread::yield();
    }
  }
  // A claim that ends without a mask (the rasteriser failed): others may try it themselves.
  void abandon(const Key& k, const Path& p) {
    Shard& sh = shard(k);
    std::lock_guard lock(sh.mu);
    auto it = sh.map.find(k);
    if (it == sh.map.end()) return;
    auto& list = it->second;
    for (size_t i = 0; i < list.size(); ++i)
      if (!list[i].ready && list[i].ops == p.ops && list[i].pts == p.pts) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  }
  void clear() {
    for (auto& sh : shards_) {
      std::lock_guard lock(sh.mu);
      sh.map.clear();
      sh.bytes = 0;
    }
  }
  void insert(const Key& k, const Path& p, std::shared_ptr<const MaskBits> mask) {
    Shard& sh = shard(k);
    size_t cost = (mask ? mask->size() : 0) + p.pts.size() * sizeof(double) + p.ops.size() + 96;
    std::lock_guard lock(sh.mu);
    if (sh.bytes + cost > kShardBytes) {  // bounded: start the shard over when full
      sh.map.clear();
      sh.bytes = 0;
    }
    auto& list = sh.map[k];
    for (auto& e : list)
      if (e.ops == p.ops && e.pts == p.pts) {
        if (!e.ready) {  // the claim this completes
          e.mask = std::move(mask);
          e.ready = true;
          sh.bytes += cost;
        }
        return;
      }
    list.push_back(Entry{p.ops, p.pts, std::move(mask), true});  // the pool was emptied meanwhile
    sh.bytes += cost;
  }

 private:
  static constexpr size_t kShards = 64, kShardBytes = size_t{2} << 20;
  struct alignas(64) Shard {
    base::SpinLock mu;
    std::unordered_map<Key, std::vector<Entry>, KeyHash> map;
    size_t bytes = 0;
  };
  Shard& shard(const Key& k) { return shards_[KeyHash()(k) % kShards]; }
  std::array<Shard, kShards> shards_;
};

// In front of the pool: masks by the identity of a font shared between renderers and the glyph
// id, so a renderer meeting a glyph other renderers have drawn finds it without hashing and
// comparing the outline. Font identities are never reused, so an entry cannot name another font.
class SharedFontMasks {
 public:
  static SharedFontMasks& instance() {
    static SharedFontMasks* index = new SharedFontMasks;  // never destroyed, as the pool
    return *index;
  }
  struct Key {
    uint64_t font;
    uint32_t gid;
    int32_t a, b, c, d;
    uint8_t fx, fy;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = k.font * 0x9E3779B97F4A7C15ULL ^ (uint64_t{k.gid} << 16 | uint64_t{k.fx} << 8 | k.fy);
      h ^= (uint64_t{static_cast<uint32_t>(k.a)} << 32 | static_cast<uint32_t>(k.d)) * 0xC2B2AE3D27D4EB4FULL;
      h ^= uint64_t{static_cast<uint32_t>(k.b)} << 32 | static_cast<uint32_t>(k.c);
      h ^= h >> 33, h *= 0xFF51AFD7ED558CCDULL, h ^= h >> 33;
      return h;
    }
  };
  bool find(const Key& k, std::shared_ptr<const MaskBits>& out) {
    Shard& sh = shard(k);
    std::lock_guard lock(sh.mu);
    auto it = sh.map.find(k);
    if (it == sh.map.end()) return false;
    out = it->second;
    return true;
  }
  void insert(const Key& k, const std::shared_ptr<const MaskBits>& mask) {
    Shard& sh = shard(k);
    std::lock_guard lock(sh.mu);
    if (sh.map.size() >= kShardEntries) sh.map.clear();  // bounded: start the shard over when full
    sh.map.emplace(k, mask);
  }
  void clear() {
    for (auto& sh : shards_) {
      std::lock_guard lock(sh.mu);
      sh.map.clear();
    }
  }

 private:
  static constexpr size_t kShards = 64, kShardEntries = 16384;
  struct alignas(64) Shard {
    base::SpinLock mu;
    std::unordered_map<Key, std::shared_ptr<const MaskBits>, KeyHash> map;
  };
  Shard& shard(const Key& k) { return shards_[KeyHash()(k) % kShards]; }
  std::array<Shard, kShards> shards_;
};

uint64_t outline_hash(const Path& p) {
  uint64_t h = 0xCBF29CE484222325ULL ^ p.ops.size();
  for (auto op : p.ops) h = (h ^ op) * 0x100000001B3ULL;
  for (double v : p.pts) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    h = (h ^ bits) * 0x100000001B3ULL;
    h ^= h >> 29;
  }
  return h;
}

struct GlyphMask {
  std::shared_ptr<const MaskBits> bits;  // null for an empty glyph
  cairo_surface_t* surface = nullptr;    // made over `bits` when the compositor must draw it
  int ox = 0, oy = 0;
  const uint8_t* data = nullptr;
  int w = 0, h = 0, stride = 0;
};
struct GlyphCacheImpl {
  std::unordered_map<GlyphKey, GlyphMask, GlyphKeyHash> masks;
  // In front of the map: the last mask met in each of 1024 slots, found with a few arithmetic
  // steps and one comparison instead of the full hash and a walk through the map's nodes (the
  // nodes never move while they are in the map).
  struct Front {
    GlyphKey key{};
    GlyphMask* mask = nullptr;
  };
  std::array<Front, 1024> front{};
  static size_t front_slot(const GlyphKey& k) {
    auto f = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(k.font) >> 4);
    uint32_t h = (k.gid * 2654435761u) ^ (f * 40503u) ^ static_cast<uint32_t>(k.a) * 97u ^
                 (uint32_t{k.fx} << 7 | uint32_t{k.fy} << 9);
    return (h ^ (h >> 15)) & 1023;
  }
  size_t bytes = 0;
  // Canvases holding recorded glyphs that point into these masks: while there are any, masks
  // dropped from the map are kept here (their keys go at once).
  int pins = 0;
  std::vector<std::shared_ptr<const MaskBits>> retired;
  ~GlyphCacheImpl() { clear(); }
  void clear() {
    for (auto& [k, m] : masks) {
      if (m.surface) cairo_surface_destroy(m.surface);
      if (pins > 0 && m.bits) retired.push_back(std::move(m.bits));
    }
    masks.clear();
    front.fill({});
    bytes = 0;
  }
  void unpin() {
    if (--pins == 0) retired.clear();
  }
};

CanvasImpl::~CanvasImpl() {
  if (mask_surface) cairo_surface_destroy(mask_surface);
  if (pinned) pinned->unpin();
}
void clear_shared_glyph_masks() {
  SharedFontMasks::instance().clear();
  GlyphPool::instance().clear();
}

GlyphCache::GlyphCache() : impl_(std::make_unique<GlyphCacheImpl>()) {}
GlyphCache::~GlyphCache() = default;
void GlyphCache::clear() { impl_->clear(); }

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
      case Path::Move:
        cairo_move_to(cr, p.pts[k], p.pts[k + 1]);
        k += 2;
        break;
      case Path::Line:
        cairo_line_to(cr, p.pts[k], p.pts[k + 1]);
        k += 2;
        break;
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
  Matrix full = matrix_concat(px_to_unit, m);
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

// An axis-aligned rectangle in device space: the device box of a four-corner path whose sides
// follow the pixel grid under its matrix.
bool device_rect(const ClipStep& step, double& x0, double& y0, double& x1, double& y1) {
  const Path& p = step.path;
  size_t n = p.ops.size();
  if (n < 4 || n > 6 || p.ops[0] != Path::Move || p.pts.size() < 8) return false;
  for (size_t i = 1; i < n; ++i)
    if (p.ops[i] == Path::Curve || (p.ops[i] == Path::Move) || (p.ops[i] == Path::Close && i + 1 != n)) return false;
  size_t npts = p.pts.size() / 2;
  if (npts > 5) return false;
  if (npts == 5 && (p.pts[8] != p.pts[0] || p.pts[9] != p.pts[1])) return false;
  const Matrix& m = step.ctm;
  double xs[4], ys[4];
  for (int i = 0; i < 4; ++i) {
    double x = p.pts[2 * i], y = p.pts[2 * i + 1];
    xs[i] = m[0] * x + m[2] * y + m[4];
    ys[i] = m[1] * x + m[3] * y + m[5];
  }
  auto same = [](double a, double b) { return std::abs(a - b) < 1e-7; };
  bool aligned = (same(xs[0], xs[1]) && same(ys[1], ys[2]) && same(xs[2], xs[3]) && same(ys[3], ys[0])) ||
                 (same(ys[0], ys[1]) && same(xs[1], xs[2]) && same(ys[2], ys[3]) && same(xs[3], xs[0]));
  if (!aligned) return false;
  x0 = std::min({xs[0], xs[1], xs[2], xs[3]}), x1 = std::max({xs[0], xs[1], xs[2], xs[3]});
  y0 = std::min({ys[0], ys[1], ys[2], ys[3]}), y1 = std::max({ys[0], ys[1], ys[2], ys[3]});
  return std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1) && x1 > x0 && y1 > y0;
}

void classify_clip(CanvasImpl& impl, const std::vector<ClipStep>& steps) {
  double ax0 = -1e300, ay0 = -1e300, ax1 = 1e300, ay1 = 1e300;
  for (const auto& step : steps) {
    double x0, y0, x1, y1;
    if (!finite_matrix(step.ctm) || !device_rect(step, x0, y0, x1, y1)) {
      impl.clip_shape = CanvasImpl::ClipShape::General;
      return;
    }
    ax0 = std::max(ax0, x0), ay0 = std::max(ay0, y0), ax1 = std::min(ax1, x1), ay1 = std::min(ay1, y1);
  }
  if (steps.empty()) return;
  impl.clip_shape = CanvasImpl::ClipShape::Rect;
  impl.clip_x0 = ax0, impl.clip_y0 = ay0, impl.clip_x1 = ax1, impl.clip_y1 = ay1;
}

// Pixman's 8-bit product with rounding, so directly blitted glyphs match what the compositor
// would have drawn.
inline uint32_t mul_un8(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 0x80;
  return (t + (t >> 8)) >> 8;
}
// Cairo's conversion of a colour channel to the solid source's 8 bits.
inline uint32_t solid_channel(double v) { return static_cast<uint32_t>(v * 65535.0 + 0.5) >> 8; }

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
  impl_->data = cairo_image_surface_get_data(impl_->surface);
  impl_->stride = cairo_image_surface_get_stride(impl_->surface);
}

Canvas::Canvas(int width, int height, std::vector<uint8_t>& buffer, bool deferred)
    : width_(width), height_(height), impl_(std::make_unique<CanvasImpl>()) {
  if (width < 1 || height < 1 || width > 32768 || height > 32768) return;
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride <= 0) return;
  impl_->buffer = &buffer;
  if (deferred) {
    impl_->deferred = true;
    impl_->pending_stride = stride;
    return;
  }
  make_pixmap(stride);
}

void Canvas::make_pixmap(int stride) {
  std::vector<uint8_t>& buffer = *impl_->buffer;
  size_t need = static_cast<size_t>(stride) * height_;
  try {
    // Memory handed on with the last page comes back empty: fill it white at once, which is
    // the clear the page asks for first.
    if (buffer.size() < need) {
      buffer.assign(need, 0xFF);
      impl_->fresh_white = true;
    } else {
      buffer.resize(need);
    }
  } catch (...) {
    impl_->buffer = nullptr;
    return;
  }
  impl_->surface = cairo_image_surface_create_for_data(buffer.data(), CAIRO_FORMAT_ARGB32, width_, height_, stride);
  if (cairo_surface_status(impl_->surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(impl_->surface);
    impl_->surface = nullptr;
    return;
  }
  impl_->cr = cairo_create(impl_->surface);
  cairo_set_antialias(impl_->cr, CAIRO_ANTIALIAS_GOOD);
  impl_->data = cairo_image_surface_get_data(impl_->surface);
  impl_->stride = cairo_image_surface_get_stride(impl_->surface);
}

Canvas::~Canvas() {
  if (impl_->cr) cairo_destroy(impl_->cr);
  if (impl_->surface) cairo_surface_destroy(impl_->surface);
}

bool Canvas::ok() const { return impl_->deferred || (impl_->cr && cairo_status(impl_->cr) == CAIRO_STATUS_SUCCESS); }

void Canvas::materialise() const {
  CanvasImpl& im = *impl_;
  if (!im.deferred) return;
  im.deferred = false;
  const_cast<Canvas*>(this)->make_pixmap(im.pending_stride);
  if (im.cr) {
    // A white pixmap, the clip now in force, then the glyphs recorded so far.
    if (!im.fresh_white) {
      cairo_save(im.cr);
      cairo_set_operator(im.cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgba(im.cr, 1, 1, 1, 1);
      cairo_paint(im.cr);
      cairo_restore(im.cr);
    }
    im.fresh_white = im.blits.empty();
    const_cast<Canvas*>(this)->apply_clip();
    cairo_surface_flush(im.surface);
    for (const auto& b : im.blits) blit_rows(b, im.data, im.stride, 0, b.y, b.y + b.h);
    if (!im.blits.empty()) cairo_surface_mark_dirty(im.surface);
  }
  im.blits.clear();
  im.blits.shrink_to_fit();
  if (im.pinned) {
    im.pinned->unpin();
    im.pinned = nullptr;
  }
}

void Canvas::flush_deferred() { materialise(); }

void Canvas::clear(Rgba c) {
  bool white = c.r >= 1 && c.g >= 1 && c.b >= 1 && c.a >= 1;
  if (impl_->deferred) {
    if (white) {
      impl_->blits.clear();
      return;
    }
    materialise();
  }
  if (!impl_->cr) return;
  if (white && impl_->fresh_white) return;
  impl_->fresh_white = white;
  cairo_save(impl_->cr);
  cairo_reset_clip(impl_->cr);
  cairo_set_operator(impl_->cr, CAIRO_OPERATOR_SOURCE);
  set_rgba(impl_->cr, c);
  cairo_paint(impl_->cr);
  cairo_restore(impl_->cr);
}

void Canvas::set_clip(const ClipList& clip) {
  if (!impl_->cr && !impl_->deferred) return;
  const void* id = clip ? clip.get() : nullptr;
  if (id == impl_->applied_clip) return;
  impl_->applied_clip = id;
  impl_->clip_hold = clip;
  impl_->clip_shape = CanvasImpl::ClipShape::None;
  if (clip) classify_clip(*impl_, *clip);
  apply_clip();
}

// Sets the recorded clip on cairo (a canvas without its pixmap yet sets it when it makes one).
void Canvas::apply_clip() {
  cairo_t* cr = impl_->cr;
  if (!cr) return;
  cairo_reset_clip(cr);
  const ClipList& clip = impl_->clip_hold;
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
  for (int y = 0; y < height_; ++y)
    std::copy_n(mask->data() + static_cast<size_t>(y) * width_, width_, data + static_cast<size_t>(y) * stride);
  cairo_surface_mark_dirty(s);
  impl_->mask_surface = s;
}

// Under a soft mask each paint goes to a group first, which then reaches the canvas through the mask.
void Canvas::begin_paint() {
  impl_->fresh_white = false;
  if (impl_->mask_surface && impl_->cr) cairo_push_group(impl_->cr);
}
void Canvas::end_paint() {
  if (!impl_->mask_surface || !impl_->cr) return;
  cairo_pop_group_to_source(impl_->cr);
  cairo_set_operator(impl_->cr, CAIRO_OPERATOR_OVER);
  cairo_mask_surface(impl_->cr, impl_->mask_surface, 0, 0);
}

void Canvas::fill_path(const Path& p, const Matrix& ctm, FillRule rule, Rgba c, Blend b) {
  materialise();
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
  materialise();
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
  materialise();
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
  materialise();
  cairo_t* cr = impl_->cr;
  if (!cr || stops.empty() || !finite_matrix(gm) || (p && !finite_matrix(ctm))) return;
  cairo_pattern_t* pat = cairo_pattern_create_radial(c[0], c[1], c[2], c[3], c[4], c[5]);
  add_stops(pat, stops, alpha);
  cairo_pattern_set_extend(pat, (extend0 || extend1) ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  begin_paint();
  paint_gradient(cr, pat, p, ctm, gm);
  end_paint();
}

void Canvas::fill_mesh(const Path* p, const Matrix& ctm, const Matrix& gm, const std::vector<MeshPatch>& patches,
                       double alpha) {
  materialise();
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
  materialise();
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
  materialise();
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
  for (int y = 0; y < h; ++y)
    std::copy_n(coverage + static_cast<size_t>(y) * w, w, data + static_cast<size_t>(y) * stride);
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

namespace {
// FreeType's anti-aliasing rasteriser fills a small glyph in a few microseconds, far less than a
// cairo context per mask. One library per thread; it is only used for outline rendering here.
FT_Library ft_raster_library() {
  struct Lib {
    FT_Library lib = nullptr;
    Lib() { FT_Init_FreeType(&lib); }
    ~Lib() {
      if (lib) FT_Done_FreeType(lib);
    }
  };
  thread_local Lib lib;
  return lib.lib;
}

// Fills the path (device pixels under `m`, y downwards) with the non-zero rule into the zeroed
// A8 rows; false when FreeType cannot take it (the caller uses cairo then).
bool fill_outline_ft(const Path& p, const Matrix& m, uint8_t* bits, int w, int h, int stride) {
  FT_Library lib = ft_raster_library();
  if (!lib) return false;
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;
  points.reserve(p.pts.size() / 2 + p.ops.size());
  tags.reserve(points.capacity());
  auto add = [&](double x, double y, char tag) {
    double dx = m[0] * x + m[2] * y + m[4], dy = m[1] * x + m[3] * y + m[5];
    // 26.6 fixed point, y turned upwards as FreeType's bitmaps count rows from the bottom.
    points.push_back({static_cast<FT_Pos>(std::lround(dx * 64)), static_cast<FT_Pos>(std::lround((h - dy) * 64))});
    tags.push_back(tag);
  };
  auto close_contour = [&] {
    size_t start = ends.empty() ? 0 : static_cast<size_t>(ends.back()) + 1;
    if (points.size() > start) ends.push_back(static_cast<short>(points.size() - 1));
  };
  size_t k = 0;
  for (auto op : p.ops) {
    switch (op) {
      case Path::Move:
        close_contour();
        add(p.pts[k], p.pts[k + 1], FT_CURVE_TAG_ON);
        k += 2;
        break;
      case Path::Line:
        if (points.empty() || (!ends.empty() && static_cast<size_t>(ends.back()) + 1 == points.size())) return false;
        add(p.pts[k], p.pts[k + 1], FT_CURVE_TAG_ON);
        k += 2;
        break;
      case Path::Curve:
        if (points.empty() || (!ends.empty() && static_cast<size_t>(ends.back()) + 1 == points.size())) return false;
        add(p.pts[k], p.pts[k + 1], FT_CURVE_TAG_CUBIC);
        add(p.pts[k + 2], p.pts[k + 3], FT_CURVE_TAG_CUBIC);
        add(p.pts[k + 4], p.pts[k + 5], FT_CURVE_TAG_ON);
        k += 6;
        break;
      case Path::Close: close_contour(); break;
    }
    if (points.size() > 32000) return false;  // past FreeType's point counts
  }
  close_contour();
  if (ends.empty()) return true;
  FT_Outline outline{};
  outline.n_points = static_cast<short>(points.size());
  outline.n_contours = static_cast<short>(ends.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = ends.data();
  outline.flags = FT_OUTLINE_NONE;
  FT_Bitmap bm{};
  bm.rows = static_cast<unsigned>(h);
  bm.width = static_cast<unsigned>(w);
  bm.pitch = stride;
  bm.buffer = bits;
  bm.num_grays = 256;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Raster_Params params{};
  params.target = &bm;
  params.source = &outline;
  params.flags = FT_RASTER_FLAG_AA;
  return FT_Outline_Render(lib, &outline, &params) == 0;
}

// Fills the outline under the 2x2 matrix (1/64 units) at the quarter-pixel phase into A8 rows;
// null when it covers no area.
std::shared_ptr<const MaskBits> rasterize_glyph(const Path& p, int32_t a, int32_t b, int32_t c, int32_t d, int qx,
                                                int qy) {
  Matrix gm{a / 64.0, b / 64.0, c / 64.0, d / 64.0, qx / 4.0 + 0.125, qy / 4.0 + 0.125};
  // Device bounds of the outline under the phase matrix.
  double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
  for (size_t i = 0; i + 1 < p.pts.size(); i += 2) {
    double x = gm[0] * p.pts[i] + gm[2] * p.pts[i + 1] + gm[4], y = gm[1] * p.pts[i] + gm[3] * p.pts[i + 1] + gm[5];
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  if (!(x1 > x0 && y1 > y0)) return nullptr;
  auto m = std::make_shared<MaskBits>();
  // A very tall or wide outline would ask for a mask of gigabytes: it is not cached as one.
  if (!(x1 - x0 < 1e6 && y1 - y0 < 1e6 && std::abs(x0) < 1e8 && std::abs(y0) < 1e8) ||
      (x1 - x0 + 3) * (y1 - y0 + 3) > static_cast<double>(limits::kMaxGlyphMaskPixels)) {
    m->too_large = true;
    return m;
  }
  m->ox = static_cast<int>(std::floor(x0)) - 1;
  m->oy = static_cast<int>(std::floor(y0)) - 1;
  m->w = static_cast<int>(std::ceil(x1)) + 1 - m->ox, m->h = static_cast<int>(std::ceil(y1)) + 1 - m->oy;
  m->stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, m->w);
  if (m->stride <= 0) return nullptr;
  m->allocate(static_cast<size_t>(m->stride) * m->h);
  Matrix shifted = gm;
  shifted[4] -= m->ox, shifted[5] -= m->oy;
  if (!finite_matrix(shifted)) return m;
  if (fill_outline_ft(p, shifted, m->px(), m->w, m->h, m->stride)) return m;
  std::fill_n(m->px(), m->size(), 0);
  cairo_surface_t* s = cairo_image_surface_create_for_data(m->px(), CAIRO_FORMAT_A8, m->w, m->h, m->stride);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_t* g = cairo_create(s);
  cairo_set_antialias(g, CAIRO_ANTIALIAS_GOOD);
  cairo_matrix_t cm = to_cairo(shifted);
  cairo_set_matrix(g, &cm);
  append_path(g, p);
  cairo_identity_matrix(g);
  cairo_set_fill_rule(g, CAIRO_FILL_RULE_WINDING);
  cairo_fill(g);
  cairo_destroy(g);
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return m;
}
}  // namespace

bool Canvas::fill_glyph(GlyphCache& cache, const void* font, uint32_t gid, const Path& p, const Matrix& m, Rgba c,
                        uint64_t shared_font) {
  if ((!impl_->cr && !impl_->deferred) || !finite_matrix(m)) return true;
  // Glyphs over 128 pixels are drawn directly: few repeat and their masks are large.
  if (std::abs(m[0]) + std::abs(m[2]) > 128 || std::abs(m[1]) + std::abs(m[3]) > 128) return false;
  if (std::abs(m[4]) > 1e6 || std::abs(m[5]) > 1e6) return true;
  double fx = std::floor(m[4]), fy = std::floor(m[5]);
  int qx = static_cast<int>((m[4] - fx) * 4), qy = static_cast<int>((m[5] - fy) * 4);
  if (m[1] == 0 && m[2] == 0) {
    // Upright text keeps quarter-pixel steps along the line but sits on whole-pixel baselines
    // (the mask's own offset is 1/8 pixel): a quarter of the masks, and crisper lines.
    fy = std::floor(m[5] + 0.375);
    qy = 0;
  }
  GlyphKey key{font,
               gid,
               static_cast<int32_t>(std::lround(m[0] * 64)),
               static_cast<int32_t>(std::lround(m[1] * 64)),
               static_cast<int32_t>(std::lround(m[2] * 64)),
               static_cast<int32_t>(std::lround(m[3] * 64)),
               static_cast<uint8_t>(qx),
               static_cast<uint8_t>(qy)};
  auto& impl = cache.impl();
  if (impl_->deferred && impl_->pinned != &impl) {
    // Recorded glyphs point into one cache's masks: another cache's glyph draws them first.
    if (impl_->pinned) materialise();
    if (impl_->deferred) {
      impl_->pinned = &impl;
      ++impl.pins;
    }
  }
  auto& slot = impl.front[GlyphCacheImpl::front_slot(key)];
  GlyphMask* found = slot.mask && slot.key == key ? slot.mask : nullptr;
  auto it = found ? impl.masks.end() : impl.masks.find(key);
  if (!found && it == impl.masks.end()) {
    if (impl.bytes > (size_t{64} << 20)) impl.clear();  // a bounded cache: start over when full
    std::shared_ptr<const MaskBits> bits;
    SharedFontMasks::Key fk{shared_font, gid, key.a, key.b, key.c, key.d, key.fx, key.fy};
    if (!shared_font || !SharedFontMasks::instance().find(fk, bits)) {
      GlyphPool::Key pk{outline_hash(p), key.a, key.b, key.c, key.d, key.fx, key.fy};
      if (!GlyphPool::instance().find_or_claim(pk, p, bits)) {
        try {
          bits = rasterize_glyph(p, key.a, key.b, key.c, key.d, qx, qy);
        } catch (...) {
          GlyphPool::instance().abandon(pk, p);
          throw;
        }
        GlyphPool::instance().insert(pk, p, bits);
      }
      if (shared_font) SharedFontMasks::instance().insert(fk, bits);
    }
    // Moved, not copied: a mask's count is shared by every renderer drawing it.
    GlyphMask mask;
    if (bits) {
      mask.ox = bits->ox, mask.oy = bits->oy, mask.data = bits->px();
      mask.w = bits->w, mask.h = bits->h, mask.stride = bits->stride;
      impl.bytes += bits->size() + 64;
      mask.bits = std::move(bits);
    }
    it = impl.masks.emplace(key, std::move(mask)).first;
  }
  if (!found) {
    found = &it->second;
    // A full cache was emptied above: the slot is taken again after it.
    impl.front[GlyphCacheImpl::front_slot(key)] = {key, found};
  }
  GlyphMask& gm = *found;
  if (gm.bits && gm.bits->too_large) return false;
  if (!gm.bits || c.a <= 1.0 / 512) return true;
  if (blit_glyph(gm, static_cast<int>(fx) + gm.ox, static_cast<int>(fy) + gm.oy, c)) return true;
  materialise();
  cairo_t* cr = impl_->cr;
  if (!cr) return true;
  if (!gm.surface) {
    // Cairo only reads a mask source: the shared rows are not written through this surface.
    gm.surface =
        cairo_image_surface_create_for_data(const_cast<uint8_t*>(gm.data), CAIRO_FORMAT_A8, gm.w, gm.h, gm.stride);
    if (cairo_surface_status(gm.surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(gm.surface);
      gm.surface = nullptr;
      return true;
    }
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  set_rgba(cr, c);
  begin_paint();
  cairo_mask_surface(cr, gm.surface, fx + gm.ox, fy + gm.oy);
  end_paint();
  return true;
}

// Source-over of a solid colour through a glyph mask, straight into the pixels: the compositor's
// set-up per call costs more than the few hundred pixels of a text glyph. Only when nothing else
// shapes the paint: no soft mask, and a clip that is absent or a rectangle holding the whole mask.
// Source-over of the blit's colour through its mask, into rows [ya, yb) of the canvas held in
// `dst` from canvas row `dst_y` on. The same arithmetic for the pixmap and for a band.
void blit_rows(const GlyphBlit& blit, uint8_t* dst, int dst_stride, int dst_y, int ya, int yb) {
  const uint32_t src = blit.src, sa = src >> 24, sr = (src >> 16) & 0xFF, sg = (src >> 8) & 0xFF, sb = src & 0xFF;
  for (int yy = std::max(ya, blit.y); yy < std::min(yb, blit.y + blit.h); ++yy) {
    const uint8_t* m = blit.mask + static_cast<size_t>(yy - blit.y) * blit.stride;
    auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(yy - dst_y) * dst_stride) + blit.x;
    int n = blit.w, i = 0;
#if defined(__SSE2__)
    // Two pixels per register in 16-bit lanes; the same rounding as the scalar loop below.
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(0x80), full = _mm_set1_epi16(0xFF);
    const __m128i srcw = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(src)), zero);
    auto mul = [&](__m128i a, __m128i b) {
      __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), bias);
      return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    for (; i + 4 <= n; i += 4) {
      uint32_t cov4;
      std::memcpy(&cov4, m + i, 4);
      if (!cov4) continue;
      __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      // Coverage of each pixel spread over its four lanes.
      __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(cov4)), zero);  // c0 c1 c2 c3 as 16-bit
      c = _mm_unpacklo_epi16(c, c);                                                    // c0 c0 c1 c1 c2 c2 c3 c3
      __m128i clo = _mm_unpacklo_epi32(c, c), chi = _mm_unpackhi_epi32(c, c);
      __m128i slo = mul(srcw, clo), shi = mul(srcw, chi);
      __m128i alo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(slo, 0xFF), 0xFF);
      __m128i ahi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(shi, 0xFF), 0xFF);
      __m128i dlo = _mm_unpacklo_epi8(dv, zero), dhi = _mm_unpackhi_epi8(dv, zero);
      dlo = _mm_add_epi16(slo, mul(dlo, _mm_sub_epi16(full, alo)));
      dhi = _mm_add_epi16(shi, mul(dhi, _mm_sub_epi16(full, ahi)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(dlo, dhi));
    }
#endif
    for (; i < n; ++i) {
      uint32_t cov = m[i];
      if (!cov) continue;
      if (cov == 0xFF && sa == 0xFF) {
        d[i] = src;
        continue;
      }
      uint32_t s0 = mul_un8(sb, cov), s1 = mul_un8(sg, cov), s2 = mul_un8(sr, cov), s3 = mul_un8(sa, cov);
      uint32_t inv = 255 - s3, v = d[i];
      uint32_t b = std::min<uint32_t>(255, s0 + mul_un8(v & 0xFF, inv));
      uint32_t gg = std::min<uint32_t>(255, s1 + mul_un8((v >> 8) & 0xFF, inv));
      uint32_t r = std::min<uint32_t>(255, s2 + mul_un8((v >> 16) & 0xFF, inv));
      uint32_t aa = std::min<uint32_t>(255, s3 + mul_un8(v >> 24, inv));
      d[i] = aa << 24 | r << 16 | gg << 8 | b;
    }
  }
}

namespace {
// The same source-over as `blit_rows`, onto opaque r g b pixels (3 bytes, no alpha): a pixel that
// starts white and opaque stays opaque, so its colour channels come out as they would on the
// pixmap and its alpha is not needed. `end` is one past the last byte that may be read or written.
void blit_pixel_rgb(uint32_t src, uint32_t cov, uint8_t* o) {
  const uint32_t sa = src >> 24, sr = (src >> 16) & 0xFF, sg = (src >> 8) & 0xFF, sb = src & 0xFF;
  if (cov == 0xFF && sa == 0xFF) {
    o[0] = static_cast<uint8_t>(sr), o[1] = static_cast<uint8_t>(sg), o[2] = static_cast<uint8_t>(sb);
    return;
  }
  uint32_t inv = 255 - mul_un8(sa, cov);
  o[0] = static_cast<uint8_t>(std::min<uint32_t>(255, mul_un8(sr, cov) + mul_un8(o[0], inv)));
  o[1] = static_cast<uint8_t>(std::min<uint32_t>(255, mul_un8(sg, cov) + mul_un8(o[1], inv)));
  o[2] = static_cast<uint8_t>(std::min<uint32_t>(255, mul_un8(sb, cov) + mul_un8(o[2], inv)));
}

void blit_rows_rgb_plain(const GlyphBlit& blit, uint8_t* dst, size_t dst_stride, int dst_y, int ya, int yb) {
  for (int yy = std::max(ya, blit.y); yy < std::min(yb, blit.y + blit.h); ++yy) {
    const uint8_t* m = blit.mask + static_cast<size_t>(yy - blit.y) * blit.stride;
    uint8_t* d = dst + static_cast<size_t>(yy - dst_y) * dst_stride + static_cast<size_t>(blit.x) * 3;
    for (int i = 0; i < blit.w; ++i)
      if (m[i]) blit_pixel_rgb(blit.src, m[i], d + static_cast<size_t>(i) * 3);
  }
}

#if defined(__x86_64__)
// Four pixels at a time: their 12 bytes spread into the b g r lanes `blit_rows` works in (the
// alpha lane zero and unused), the same arithmetic, and back; the 4 bytes after them are stored
// as they were read.
__attribute__((target("ssse3"))) void blit_rows_rgb_ssse3(const GlyphBlit& blit, uint8_t* dst, size_t dst_stride,
                                                          int dst_y, int ya, int yb, const uint8_t* end) {
  const uint32_t src = blit.src;
  const bool black = src == 0xFF000000u;
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(0x80), full = _mm_set1_epi16(0xFF);
  const __m128i srcw = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(src)), zero);
  const __m128i to_bgra = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i to_rgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m128i tail = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1);
  auto mul = [&](__m128i a, __m128i b) {
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), bias);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (int yy = std::max(ya, blit.y); yy < std::min(yb, blit.y + blit.h); ++yy) {
    const uint8_t* m = blit.mask + static_cast<size_t>(yy - blit.y) * blit.stride;
    uint8_t* d = dst + static_cast<size_t>(yy - dst_y) * dst_stride + static_cast<size_t>(blit.x) * 3;
    int n = blit.w, i = 0;
    for (; i + 4 <= n && d + static_cast<size_t>(i) * 3 + 16 <= end; i += 4) {
      uint32_t cov4;
      std::memcpy(&cov4, m + i, 4);
      if (!cov4) continue;
      uint8_t* p = d + static_cast<size_t>(i) * 3;
      __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i dv = _mm_shuffle_epi8(raw, to_bgra);
      __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(cov4)), zero);
      c = _mm_unpacklo_epi16(c, c);
      __m128i clo = _mm_unpacklo_epi32(c, c), chi = _mm_unpackhi_epi32(c, c);
      __m128i dlo = _mm_unpacklo_epi8(dv, zero), dhi = _mm_unpackhi_epi8(dv, zero);
      if (black) {
        // Opaque black: the source adds nothing and its alpha through the mask is the coverage.
        dlo = mul(dlo, _mm_sub_epi16(full, clo));
        dhi = mul(dhi, _mm_sub_epi16(full, chi));
      } else {
        __m128i slo = mul(srcw, clo), shi = mul(srcw, chi);
        __m128i alo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(slo, 0xFF), 0xFF);
        __m128i ahi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(shi, 0xFF), 0xFF);
        dlo = _mm_add_epi16(slo, mul(dlo, _mm_sub_epi16(full, alo)));
        dhi = _mm_add_epi16(shi, mul(dhi, _mm_sub_epi16(full, ahi)));
      }
      __m128i out = _mm_shuffle_epi8(_mm_packus_epi16(dlo, dhi), to_rgb);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(out, _mm_and_si128(raw, tail)));
    }
    for (; i < n; ++i)
      if (m[i]) blit_pixel_rgb(src, m[i], d + static_cast<size_t>(i) * 3);
  }
}
#endif

// Rows [ya, yb) of an r g b image held in `dst` from image row `dst_y` on.
void blit_rows_rgb(const GlyphBlit& blit, uint8_t* dst, size_t dst_stride, int dst_y, int ya, int yb,
                   const uint8_t* end) {
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    blit_rows_rgb_ssse3(blit, dst, dst_stride, dst_y, ya, yb, end);
    return;
  }
#endif
  (void)end;
  blit_rows_rgb_plain(blit, dst, dst_stride, dst_y, ya, yb);
}
}  // namespace

bool Canvas::blit_glyph(const GlyphMask& g, int x, int y, Rgba c) {
  CanvasImpl& im = *impl_;
  if ((!im.data && !im.deferred) || im.mask_surface) return false;
  if (im.clip_shape == CanvasImpl::ClipShape::General) return false;
  if (im.clip_shape == CanvasImpl::ClipShape::Rect &&
      (x < std::ceil(im.clip_x0) || y < std::ceil(im.clip_y0) || x + g.w > std::floor(im.clip_x1) ||
       y + g.h > std::floor(im.clip_y1)))
    return false;
  double a = std::clamp(c.a, 0.0, 1.0);
  uint32_t sa = solid_channel(a), sr = solid_channel(q8(c.r) * a), sg = solid_channel(q8(c.g) * a),
           sb = solid_channel(q8(c.b) * a);
  uint32_t src = sa << 24 | sr << 16 | sg << 8 | sb;
  int x0 = std::max(0, x), y0 = std::max(0, y), x1 = std::min(width_, x + g.w), y1 = std::min(height_, y + g.h);
  if (x0 >= x1 || y0 >= y1) return true;
  GlyphBlit b{g.data + static_cast<size_t>(y0 - y) * g.stride + (x0 - x), x1 - x0, y1 - y0, g.stride, x0, y0, src};
  if (im.deferred) {
    im.blits.push_back(b);
    return true;
  }
  im.fresh_white = false;
  cairo_surface_flush(im.surface);
  blit_rows(b, im.data, im.stride, 0, y0, y1);
  cairo_surface_mark_dirty_rectangle(im.surface, x0, y0, x1 - x0, y1 - y0);
  return true;
}

void Canvas::fill_with_tile(const Path* p, const Matrix& ctm, FillRule rule, const Canvas& tile,
                            const Matrix& tile_to_device, double alpha) {
  materialise();
  tile.materialise();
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
  materialise();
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

namespace {
// Premultiplied colour over white is c + (255 - alpha) per channel; with c <= alpha it never
// passes 255, and the saturating add keeps a malformed pixel in range.
void row_over_white_scalar(const uint32_t* row, uint8_t* o, int n) {
  for (int x = 0; x < n; ++x, o += 3) {
    uint32_t v = row[x], add = 255 - (v >> 24);
    o[0] = static_cast<uint8_t>(std::min<uint32_t>(255, ((v >> 16) & 0xFF) + add));
    o[1] = static_cast<uint8_t>(std::min<uint32_t>(255, ((v >> 8) & 0xFF) + add));
    o[2] = static_cast<uint8_t>(std::min<uint32_t>(255, (v & 0xFF) + add));
  }
}

#if defined(__x86_64__)
// Four pixels at a time: spread each alpha over its channels, add its complement with
// saturation, and drop the alpha bytes while swapping to r g b order.
// `slack`: `out` has 4 writable bytes past its w x h x 3, so the last row needs no scalar tail
// beyond the usual. Works in place (out == data) since each store lands behind the next load.
__attribute__((target("ssse3"))) void rows_over_white_ssse3(const uint8_t* data, int stride, int width, int height,
                                                            uint8_t* out, bool slack) {
  const __m128i alpha_spread = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
  const __m128i to_rgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m128i ones = _mm_set1_epi8(-1);
  uint8_t* o = out;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    int x = 0;
    // The 16-byte store writes 4 bytes past the 12 it means (into the next row, overwritten there);
    // on the last row stay 5 pixels clear of the end unless the buffer has room.
    bool last = y + 1 == height && !slack;
    int stop = last ? width - 5 : width - 3;
    for (; x < stop; x += 4, o += 12) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      __m128i add = _mm_xor_si128(_mm_shuffle_epi8(v, alpha_spread), ones);
      __m128i sum = _mm_adds_epu8(v, add);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(sum, to_rgb));
    }
    row_over_white_scalar(row + x, o, width - x);
    o += static_cast<size_t>(width - x) * 3;
  }
}
#endif

// Rows in order: in place, each row's output ends before its input begins.
void rows_over_white_plain(const uint8_t* data, int stride, int width, int height, uint8_t* out) {
  uint8_t* o = out;
  for (int y = 0; y < height; ++y, o += static_cast<size_t>(width) * 3)
    row_over_white_scalar(reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride), o, width);
}

void rows_over_white(const uint8_t* data, int stride, int width, int height, uint8_t* out, bool slack) {
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    rows_over_white_ssse3(data, stride, width, height, out, slack);
    return;
  }
#endif
  rows_over_white_plain(data, stride, width, height, out);
}
}  // namespace

// The recorded glyphs composed a band of rows at a time straight onto the white RGB image in
// `out`: the band stays in the cache while its glyphs are drawn, and no pixmap is made or
// converted. Glyphs are drawn in the order recorded, so every pixel sees the same sequence of
// compositing steps as on a whole pixmap, and the same bytes come out.
void Canvas::compose_bands(std::vector<uint8_t>& out) {
  CanvasImpl& im = *impl_;
  const int w = width_, h = height_;
  const size_t row_bytes = static_cast<size_t>(w) * 3;
  const int band = std::clamp(static_cast<int>((size_t{192} << 10) / (static_cast<size_t>(w) * 4)), 8, 256);
  const int bands = (h + band - 1) / band;
  // Glyphs by band, in recorded order (a glyph crossing a band edge is in both).
  std::vector<uint32_t> start(static_cast<size_t>(bands) + 1, 0);
  for (const auto& b : im.blits)
    for (int k = b.y / band; k <= (b.y + b.h - 1) / band; ++k) ++start[static_cast<size_t>(k) + 1];
  for (int k = 0; k < bands; ++k) start[static_cast<size_t>(k) + 1] += start[static_cast<size_t>(k)];
  std::vector<uint32_t> order(start.back());
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t i = 0; i < im.blits.size(); ++i) {
      const auto& b = im.blits[i];
      for (int k = b.y / band; k <= (b.y + b.h - 1) / band; ++k) order[fill[static_cast<size_t>(k)]++] = i;
    }
  }
  out.clear();
  out.reserve(row_bytes * h);
  for (int k = 0; k < bands; ++k) {
    int y0 = k * band, rows = std::min(band, h - y0);
    size_t at = out.size();
    out.resize(at + row_bytes * rows, 0xFF);  // white; the band's glyphs go straight onto it
    uint8_t* base = out.data() + at;
    const uint8_t* end = out.data() + out.size();
    for (uint32_t j = start[static_cast<size_t>(k)]; j < start[static_cast<size_t>(k) + 1]; ++j)
      blit_rows_rgb(im.blits[order[j]], base, row_bytes, y0, y0, y0 + rows, end);
  }
  im.blits.clear();
  if (im.pinned) {
    im.pinned->unpin();
    im.pinned = nullptr;
  }
  im.deferred = false;  // finished: nothing more is drawn
}

void Canvas::rgb_over_white(std::vector<uint8_t>& out) {
  size_t n = static_cast<size_t>(width_) * height_ * 3;
  CanvasImpl& im = *impl_;
  if (im.deferred) {
    compose_bands(out);
    return;
  }
  if (!im.surface) {
    out.assign(n, 0xFF);
    return;
  }
  cairo_surface_flush(im.surface);
  const uint8_t* data = im.data;
  int stride = im.stride;
  bool in_place = im.buffer && stride == width_ * 4;
  if (!in_place) out.resize(n);
  uint8_t* dst = in_place ? im.buffer->data() : out.data();
  // In place, the last store's 4 spare bytes need a pixmap of 4 pixels or more.
  if (!in_place || n >= 12)
    rows_over_white(data, stride, width_, height_, dst, in_place);
  else
    rows_over_white_plain(data, stride, width_, height_, dst);
  if (!in_place) return;
  // The caller's pixmap memory becomes the image; the canvas is finished and draws nothing more.
  cairo_destroy(im.cr);
  cairo_surface_destroy(im.surface);
  im.cr = nullptr, im.surface = nullptr, im.data = nullptr;
  im.buffer->resize(n);
  out.swap(*im.buffer);
  im.buffer->clear();
  im.buffer = nullptr;
}

}  // namespace vellith::pdf::raster
