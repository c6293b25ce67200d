// The content interpreter: operators against the graphics state, drawn on the page canvas.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "vellith-pdf/content/loop.h"
#include "vellith-pdf/raster/image.h"
#include "vellith-pdf/render/context.h"
#include "vellith-pdf/render/page_images.h"
#include "vellith-pdf/render/prepass.h"
#include "vellith-pdf/render/stage_timing.h"
#include "vellith-pdf/text/document.h"

namespace vellith::pdf::render {

using raster::Matrix;
using raster::Path;

namespace {

constexpr auto num = operand_number;

// Decoded images of one document and its reopened copies (the scope their renderers share): a
// renderer finds an image another renderer decoded, on any thread, while that one still holds it.
// Entries hold nothing alive; the renderers' own caches bound the memory.
class ImagePool {
 public:
  // Allocated once and never deleted, so renderer threads still running while the process exits do
  // not find it destroyed. The language makes the first initialisation happen once even when
  // several threads arrive together.
  static ImagePool& instance() {
    static ImagePool* pool = new ImagePool;
    return *pool;
  }
  // Returns null when the entry is absent, when its scope is another one that once lived at the
  // same address, or when the last holder of the image has dropped it. On success the caller
  // receives an owning pointer taken under the lock, so the image cannot vanish between the lookup
  // and its use.
  std::shared_ptr<const raster::DecodedImage> find(const std::shared_ptr<const void>& scope, uint64_t key) {
    std::lock_guard lock(mu_);
    auto it = map_.find({scope.get(), key});
    if (it == map_.end() || it->second.scope.lock() != scope) return nullptr;  // a gone scope's address
    return it->second.image.lock();
  }
  void put(const std::shared_ptr<const void>& scope, uint64_t key,
           const std::shared_ptr<const raster::DecodedImage>& image) {
    std::lock_guard lock(mu_);
    // Two renderers that miss at the same moment both decode and both put. The later entry
    // replaces the earlier, and each renderer goes on using the copy it holds.
    map_[{scope.get(), key}] = Entry{scope, image};
    // Dead entries stay until the map reaches the threshold, then one pass removes them all. The
    // next threshold is twice the survivors but at least 1024: 3000 survivors put it at 6000, 100
    // survivors leave it at 1024. Sweeping on every put would walk the whole map each time.
    if (map_.size() < sweep_at_) return;
    for (auto it = map_.begin(); it != map_.end();)
      it = (it->second.image.expired() || it->second.scope.expired()) ? map_.erase(it) : std::next(it);
    sweep_at_ = std::max<size_t>(1024, map_.size() * 2);
  }

 private:
  struct Key {
    const void* scope;
    uint64_t key;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.scope) ^ (k.key * 0x9E3779B97F4A7C15ULL);
    }
  };
  // Both pointers are weak. A strong image pointer would keep pixels alive after every renderer
  // let go of them, and the weak scope is what lets `find` recognise a reused address.
  struct Entry {
    std::weak_ptr<const void> scope;
    std::weak_ptr<const raster::DecodedImage> image;
  };
  std::mutex mu_;
  std::unordered_map<Key, Entry, KeyHash> map_;
  size_t sweep_at_ = 1024;
};

// Reads a six-number matrix. A wrong item count gives the identity, a non-numeric item counts as
// 0, and one infinite or NaN item discards the whole matrix, so callers need not test for
// non-finite values.
Matrix obj_matrix(Obj o) {
  auto v = array_items(resolve(o));
  Matrix m = raster::kIdentity;
  if (v.size() != 6) return m;
  for (int i = 0; i < 6; ++i) m[i] = object_number(resolve(v[i])).value_or(0);
  for (double x : m)
    if (!std::isfinite(x)) return raster::kIdentity;
  return m;
}

// Looks up the category dictionary first and the name inside it second. Callers check the type of
// what comes back (stream, dictionary, present) before they use it as such.
Obj resource(Obj resources, const char* category, const std::string& name) {
  return dict_get_resolved_value(as_dict(dict_get_resolved_value(as_dict(resources), category)), name);
}

// Matches names exactly, case included. A name outside the table draws as Normal, so an unknown
// mode still paints.
raster::Blend blend_of(const std::string& n) {
  static const std::pair<const char*, raster::Blend> kModes[] = {
      {"Normal", raster::Blend::Normal},         {"Compatible", raster::Blend::Normal},
      {"Multiply", raster::Blend::Multiply},     {"Screen", raster::Blend::Screen},
      {"Overlay", raster::Blend::Overlay},       {"Darken", raster::Blend::Darken},
      {"Lighten", raster::Blend::Lighten},       {"ColorDodge", raster::Blend::ColorDodge},
      {"ColorBurn", raster::Blend::ColorBurn},   {"HardLight", raster::Blend::HardLight},
      {"SoftLight", raster::Blend::SoftLight},   {"Difference", raster::Blend::Difference},
      {"Exclusion", raster::Blend::Exclusion},   {"Hue", raster::Blend::Hue},
      {"Saturation", raster::Blend::Saturation}, {"Color", raster::Blend::Color},
      {"Luminosity", raster::Blend::Luminosity}};
  for (auto [k, v] : kModes)
    if (n == k) return v;
  return raster::Blend::Normal;
}

raster::Rgba rgba(const Paint& p, double alpha) { return {p.r, p.g, p.b, alpha}; }

struct Interp;
void draw_form(RenderContext& ctx, Obj form, const GraphicsState& st, Obj resources, uint64_t depth);

// Samples a one-input shading function into gradient stops.
std::vector<raster::GradientStop> gradient_stops(Obj sh, const ColorSpace& cs, double t0, double t1) {
  // The function entry may be a single function or an array of them. Entries that `read_function`
  // cannot read are left out, and with none left the empty result tells `paint_shading` to draw
  // nothing.
  std::vector<SharedFunction> fs;
  Obj f = dict_get_resolved_value(as_dict(sh), "Function");
  if (is_array(f)) {
    for (Obj x : array_items(f))
      if (auto fn = read_function(x)) fs.push_back(fn);
  } else if (auto fn = read_function(f)) {
    fs.push_back(fn);
  }
  std::vector<raster::GradientStop> stops;
  if (fs.empty()) return stops;
  constexpr int kStops = 64;
  // Both ends are sampled, giving 65 stops. Each stop is placed by its fraction u while the
  // function is asked at the matching domain value: for a domain of 2 to 4, i = 32 gives u = 0.5
  // and evaluates the function at 3.
  for (int i = 0; i <= kStops; ++i) {
    double u = static_cast<double>(i) / kStops;
    auto comps = eval_functions(fs, {t0 + u * (t1 - t0)});
    auto rgb = to_rgb(cs, comps);
    stops.push_back({u, {rgb.r, rgb.g, rgb.b, 1}});
  }
  return stops;
}

// Reads unsigned fields of mesh data, most significant bit first. With a first byte of 0xA5,
// `read(4)` gives 10 and the next `read(4)` gives 5. Once `ok` turns false it stays false, so a
// caller may read a whole vertex or patch and test it once at the end.
struct BitReader {
  std::string_view d;
  uint64_t pos = 0;
  bool ok = true;
  uint64_t read(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      // Running out in the middle of a field returns 0 and drops the bits already gathered. Zero
      // is also a valid value, so only `ok` tells the two apart.
      if ((pos >> 3) >= d.size()) {
        ok = false;
        return 0;
      }
      v = (v << 1) | ((static_cast<uint8_t>(d[pos >> 3]) >> (7 - (pos & 7))) & 1);
      ++pos;
    }
    return v;
  }
  // Moves up to the next whole byte and stays put when already on one: 13 becomes 16, 16 remains
  // 16.
  void align() { pos = (pos + 7) & ~uint64_t{7}; }
};

// Triangles reaching outside a window around the canvas (limits::kMaxMeshExtentInCanvases canvas
// sides across) are cut to it. Colours vary linearly across a triangle, so the pieces draw the
// same pixels; the rasteriser, whose fixed-point coordinates end near eight million pixels, would
// otherwise drop a huge triangle or work through the area far outside the page.
void cut_huge_triangles(std::vector<raster::Canvas::MeshPatch>& patches, const Matrix& m, int w, int h) {
  // The cutting happens in device space and the pieces are returned to shading space, which needs
  // the inverse. A matrix without one leaves the patches as they came.
  auto inv = matrix_invert(m);
  if (!inv) return;
  // The window is centred on the canvas. If the limit were 5, `grow` would be 2 and the window
  // would run from -2w to 3w, five canvas widths in all.
  const double grow = (limits::kMaxMeshExtentInCanvases - 1) / 2;
  const double x0 = -grow * w, x1 = (1 + grow) * w, y0 = -grow * h, y1 = (1 + grow) * h;
  struct V {
    double x, y;
    raster::Rgba c;
  };
  auto lerp = [](const V& a, const V& b, double t) {
    auto mix = [t](double p, double q) { return p + (q - p) * t; };
    return V{mix(a.x, b.x), mix(a.y, b.y), {mix(a.c.r, b.c.r), mix(a.c.g, b.c.g), mix(a.c.b, b.c.b), 1}};
  };
  std::vector<raster::Canvas::MeshPatch> out;
  out.reserve(patches.size());
  std::vector<V> poly, next;
  for (auto& p : patches) {
    // One triangle can turn into as many as five, so the output is capped here as well as where
    // the mesh is read. Later shapes are the ones given up.
    if (out.size() >= limits::kMaxMeshShapes) break;
    // Only triangles have six boundary numbers. Coons and tensor patches carry 24 and pass through
    // uncut.
    if (p.boundary.size() != 6) {
      out.push_back(std::move(p));
      continue;
    }
    poly.clear();
    bool inside = true, finite = true;
    for (int i = 0; i < 3; ++i) {
      double sx = p.boundary[2 * i], sy = p.boundary[2 * i + 1];
      V v{m[0] * sx + m[2] * sy + m[4], m[1] * sx + m[3] * sy + m[5], p.colors[i]};
      // A corner that overflows to infinity or NaN has no usable distance to the window's sides,
      // so its triangle is skipped below.
      finite = finite && std::isfinite(v.x) && std::isfinite(v.y);
      inside = inside && v.x >= x0 && v.x <= x1 && v.y >= y0 && v.y <= y1;
      poly.push_back(v);
    }
    if (!finite) continue;
    // A triangle wholly in the window keeps its original numbers, which spares it the rounding of
    // a trip through the matrix and back.
    if (inside) {
      out.push_back(std::move(p));
      continue;
    }
    // The triangle cut by each side of the window in turn: at most seven corners remain.
    for (int side = 0; side < 4 && !poly.empty(); ++side) {
      // Signed distance to the side being cut, zero or positive on the side that is kept. The same
      // loop can then serve all four sides.
      auto dist = [&](const V& v) {
        switch (side) {
          case 0: return v.x - x0;
          case 1: return x1 - v.x;
          case 2: return v.y - y0;
          default: return y1 - v.y;
        }
      };
      next.clear();
      for (size_t i = 0; i < poly.size(); ++i) {
        const V& a = poly[i];
        const V& b = poly[(i + 1) % poly.size()];
        double da = dist(a), db = dist(b);
        if (da >= 0) next.push_back(a);
        // An edge that changes sides gets a new corner where it crosses. With da = 3 and db = -1
        // the crossing lies at 3 / 4 of the way from a to b. The divisor cannot be zero, since one
        // distance is negative and the other is not.
        if ((da >= 0) != (db >= 0)) next.push_back(lerp(a, b, da / (da - db)));
      }
      // What one side leaves is the input of the next. A triangle entirely beyond a side empties
      // the polygon, which ends the loop and yields no pieces.
      poly.swap(next);
    }
    // `fill_mesh` receives `m` and shading-space points, so the cut corners must go back through
    // the inverse or they would be transformed twice.
    auto back = [&](const V& v) {
      const Matrix& k = *inv;
      return std::array<double, 2>{k[0] * v.x + k[2] * v.y + k[4], k[1] * v.x + k[3] * v.y + k[5]};
    };
    // A triangle cut by straight sides stays convex, so a fan from its first corner covers it
    // without overlap: five corners give three triangles. Pieces follow the order of their source
    // triangles, which keeps the painting order of the mesh.
    for (size_t i = 1; i + 1 < poly.size() && out.size() < limits::kMaxMeshShapes; ++i) {
      raster::Canvas::MeshPatch q;
      auto a = back(poly[0]), b = back(poly[i]), c = back(poly[i + 1]);
      q.boundary = {a[0], a[1], b[0], b[1], c[0], c[1]};
      // Patches hold four colours. A triangle repeats its third one in the last place, as `tri` in
      // `paint_mesh` does too.
      q.colors = {poly[0].c, poly[i].c, poly[i + 1].c, poly[i + 1].c};
      out.push_back(std::move(q));
    }
  }
  patches.swap(out);
}

// How many of the mesh's leading shapes fit the cover budget (limits::kMaxMeshCoverInCanvases): a
// shape counts the area of its points' hull in device space, cut to the canvas.
size_t shapes_within_cover(const std::vector<raster::Canvas::MeshPatch>& patches, const Matrix& m, int w, int h) {
  // Sides count as at least 1, so the budget does not fall to zero for an empty canvas.
  const double budget = limits::kMaxMeshCoverInCanvases * std::max(w, 1) * std::max(h, 1);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double used = 0;
  for (size_t i = 0; i < patches.size(); ++i) {
    const auto& p = patches[i];
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    auto add = [&](double sx, double sy) {
      double x = m[0] * sx + m[2] * sy + m[4], y = m[1] * sx + m[3] * sy + m[5];
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    };
    // A curved patch lies within the hull of its control points, so the box around all of them,
    // inner ones included, bounds what it can cover.
    for (size_t k = 0; k + 1 < p.boundary.size(); k += 2) add(p.boundary[k], p.boundary[k + 1]);
    if (p.has_inner)
      for (size_t k = 0; k < 8; k += 2) add(p.inner[k], p.inner[k + 1]);
    // NaN becomes 0 and infinities end at the canvas edge, so the area stays finite and the
    // running sum remains comparable with the budget.
    auto cut = [](double v, int hi) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, static_cast<double>(hi)); };
    double area = (cut(x1, w) - cut(x0, w)) * (cut(y1, h) - cut(y0, h));
    // Each shape costs at least one pixel, so a great many tiny or off-canvas shapes also use up
    // the budget.
    used += std::max(area, 1.0);
    // The shape that would pass the budget is not counted in. With a budget of 100 and areas 60,
    // 30 and 20, the sum reaches 110 at the third shape and the result is 2.
    if (used > budget) return i;
  }
  return patches.size();
}

// Free-form and lattice triangles (types 4, 5) and Coons and tensor patches (6, 7).
void paint_mesh(RenderContext& ctx, Obj sh, const ColorSpace& cs, const Matrix& m, const Path* path,
                const Matrix& path_ctm, double alpha, int type) {
  Obj d = as_dict(sh);
  auto data = stream_data_decoded(sh);
  if (!data) return;
  int bpc = static_cast<int>(object_int(dict_get_resolved_value(d, "BitsPerCoordinate")).value_or(0));
  int bpcomp = static_cast<int>(object_int(dict_get_resolved_value(d, "BitsPerComponent")).value_or(0));
  int bpf = static_cast<int>(object_int(dict_get_resolved_value(d, "BitsPerFlag")).value_or(0));
  // Fields wider than these ranges or of no width end the painting before a bit is read. Lattice
  // meshes (type 5) carry no edge flags, so their flag width is not checked.
  if (bpc < 1 || bpc > 32 || bpcomp < 1 || bpcomp > 16 || (type != 5 && (bpf < 2 || bpf > 8))) return;
  std::vector<double> dec;
  for (Obj x : array_items(dict_get_resolved_value(d, "Decode"))) dec.push_back(object_number(resolve(x)).value_or(0));
  std::vector<SharedFunction> fs;
  Obj f = dict_get_resolved_value(d, "Function");
  if (is_array(f)) {
    for (Obj x : array_items(f))
      if (auto fn = read_function(x)) fs.push_back(fn);
  } else if (auto fn = read_function(f)) {
    fs.push_back(fn);
  }
  // With functions each vertex stores one parameter, otherwise one value per colour component. The
  // decode array needs two numbers for x, two for y and two per value: 10 for plain RGB, 6 with a
  // function. A shorter one would be indexed past its end by the lambdas below.
  size_t ncomp = fs.empty() ? cs.ncomp : 1;
  if (dec.size() < 4 + 2 * ncomp) return;
  BitReader br{*data};
  auto coord = [&](int axis) {
    double maxv = std::ldexp(1.0, bpc) - 1;
    // Maps the raw field linearly to its decode range. With 8 bits and a range of 0 to 100, a raw
    // 51 gives 51 * 100 / 255 = 20.
    return dec[2 * axis] + br.read(bpc) * (dec[2 * axis + 1] - dec[2 * axis]) / maxv;
  };
  auto colour = [&]() {
    std::vector<double> c(ncomp);
    double maxv = std::ldexp(1.0, bpcomp) - 1;
    for (size_t i = 0; i < ncomp; ++i)
      c[i] = dec[4 + 2 * i] + br.read(bpcomp) * (dec[5 + 2 * i] - dec[4 + 2 * i]) / maxv;
    // Functions run at the vertices only. What reaches the canvas is RGB, and the colours between
    // vertices come from blending those.
    if (!fs.empty()) c = eval_functions(fs, c);
    auto rgb = to_rgb(cs, c);
    return raster::Rgba{rgb.r, rgb.g, rgb.b, 1};
  };
  std::vector<raster::Canvas::MeshPatch> patches;
  constexpr size_t kMaxPatches = limits::kMaxMeshShapes;
  struct Vertex {
    double x, y;
    raster::Rgba c;
  };
  auto tri = [&](const Vertex& a, const Vertex& b, const Vertex& c) {
    raster::Canvas::MeshPatch mp;
    mp.boundary = {a.x, a.y, b.x, b.y, c.x, c.y};
    mp.colors = {a.c, b.c, c.c, c.c};
    patches.push_back(std::move(mp));
  };
  if (type == 4) {
    // Holds the vertices of the current triangle, at most three once a step is done. Later
    // vertices attach to one of its edges as their flag says.
    std::vector<Vertex> v;
    while (br.ok && patches.size() < kMaxPatches) {
      uint64_t flag = br.read(bpf);
      // The two reads must stay separate declarators, which run left to right. As arguments of one
      // call their order would be unspecified and x and y could swap.
      double x = coord(0), y = coord(1);
      raster::Rgba c = colour();
      br.align();
      // A vertex cut short by the end of the data is dropped, while the triangles before it are
      // kept.
      if (!br.ok) break;
      Vertex nv{x, y, c};
      // Flag 0 starts a new triangle, and the next two vertices join it whatever their own flags
      // say, because fewer than three are held.
      if (flag == 0 || v.size() < 3) {
        v.push_back(nv);
        // A fourth vertex under flag 0 clears the finished triangle and remains as the first
        // corner of the next one.
        if (v.size() > 3) v.erase(v.begin(), v.end() - 1);
        if (v.size() == 3) tri(v[0], v[1], v[2]);
      } else if (flag == 1) {
        // Flag 1 continues from the edge between the last two vertices, so v0 leaves. Larger
        // flags, handled below, continue from v0 and v2, so v1 leaves.
        v = {v[1], v[2], nv};
        tri(v[0], v[1], v[2]);
      } else {
        v = {v[0], v[2], nv};
        tri(v[0], v[1], v[2]);
      }
    }
  } else if (type == 5) {
    int per_row = static_cast<int>(object_int(dict_get_resolved_value(d, "VerticesPerRow")).value_or(0));
    // A row of fewer than two vertices forms no cells, and with a count of zero the loop below
    // would never consume data.
    if (per_row < 2) return;
    std::vector<Vertex> prev, cur;
    while (br.ok && patches.size() < kMaxPatches) {
      cur.clear();
      for (int i = 0; i < per_row && br.ok; ++i) {
        double x = coord(0), y = coord(1);
        cur.push_back({x, y, colour()});
      }
      // An incomplete last row is discarded, since its cells would lack corners.
      if (!br.ok || static_cast<int>(cur.size()) < per_row) break;
      // Each cell between two rows is split along one diagonal into two triangles. Rows of three
      // vertices have two cells, so each pair of rows gives four triangles.
      if (!prev.empty())
        for (int i = 0; i + 1 < per_row; ++i) {
          tri(prev[i], prev[i + 1], cur[i]);
          tri(prev[i + 1], cur[i + 1], cur[i]);
        }
      prev.swap(cur);
    }
  } else {
    // Boundary and corner colours of the patch read last, which a following patch with a non-zero
    // flag borrows an edge from. They are replaced only after a patch has been read whole.
    std::vector<double> last;
    std::array<raster::Rgba, 4> last_c{};
    while (br.ok && patches.size() < limits::kMaxMeshPatches) {
      uint64_t flag = br.read(bpf);
      if (!br.ok) break;
      std::vector<double> pts(24);
      std::array<raster::Rgba, 4> col{};
      int first = 0, first_c = 0;
      if (flag != 0) {
        // A first patch that asks for a shared edge has nothing to share it with, so reading ends
        // there.
        if (last.empty()) break;
        // Picks the four boundary points of the previous patch that become points 0 to 3 of this
        // one, and below them the two corner colours that go along. Flag 2 takes points 6 to 9
        // with colours 2 and 3; flag 3 wraps round to point 0. Larger flags count as 3.
        static const int kEdge[4][4] = {{0, 0, 0, 0}, {3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
        static const int kEdgeC[4][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 0}};
        int f3 = static_cast<int>(std::min<uint64_t>(flag, 3));
        for (int i = 0; i < 4; ++i) pts[2 * i] = last[2 * kEdge[f3][i]], pts[2 * i + 1] = last[2 * kEdge[f3][i] + 1];
        col[0] = last_c[kEdgeC[f3][0]];
        col[1] = last_c[kEdgeC[f3][1]];
        // With a borrowed edge the data holds only the remaining eight boundary points and two
        // colours. Reading all twelve and four here would shift everything after this patch.
        first = 4;
        first_c = 2;
      }
      for (int i = first; i < 12; ++i) {
        pts[2 * i] = coord(0);
        pts[2 * i + 1] = coord(1);
      }
      raster::Canvas::MeshPatch mp;
      // The four inner points of a tensor patch stand between its boundary points and its colours,
      // so they must be read at this place.
      if (type == 7) {
        for (int i = 0; i < 8; i += 2) {
          mp.inner[i] = coord(0);
          mp.inner[i + 1] = coord(1);
        }
        mp.has_inner = true;
      }
      for (int i = first_c; i < 4; ++i) col[i] = colour();
      br.align();
      if (!br.ok) break;
      mp.boundary = pts;
      mp.colors = col;
      patches.push_back(mp);
      last = pts;
      last_c = col;
    }
  }
  // Cutting comes first: it removes the far-off parts of huge triangles and adds pieces, and the
  // cover budget is then counted over the shapes that will be drawn. The resize only shortens the
  // list, keeping the leading shapes.
  cut_huge_triangles(patches, m, ctx.canvas->width(), ctx.canvas->height());
  patches.resize(shapes_within_cover(patches, m, ctx.canvas->width(), ctx.canvas->height()));
  ctx.canvas->fill_mesh(path, path_ctm, m, patches, alpha);
}

// Paints an axial or radial shading through `path` (null: the whole clip) with `m` from
// shading space to device pixels.
void paint_shading(RenderContext& ctx, Obj sh, const Matrix& m, const Path* path, const Matrix& path_ctm, double alpha,
                   Obj resources, const raster::ClipList& clip) {
  Obj d = as_dict(sh);
  if (!is_dict(d)) return;
  auto type = object_int(dict_get_resolved_value(d, "ShadingType")).value_or(0);
  // The colour space is handed on unresolved with the resources, so it may be given by name. A
  // space that cannot be read, or one that paints nothing, ends the shading here.
  auto cs = read_color_space(dict_get(d, "ColorSpace"), resources);
  if (!cs || cs->none) return;
  if (type >= 4 && type <= 7) {
    paint_mesh(ctx, sh, *cs, m, path, path_ctm, alpha, static_cast<int>(type));
    return;
  }
  if (type == 1) {
    // Function-based: the function sampled over its domain into an image, placed by Matrix.
    std::vector<double> dom{0, 1, 0, 1};
    // A domain without exactly four entries is ignored, and a non-numeric entry keeps the default
    // of its position.
    if (auto dm = array_items(dict_get_resolved_value(d, "Domain")); dm.size() == 4)
      for (int i = 0; i < 4; ++i) dom[i] = object_number(resolve(dm[i])).value_or(dom[i]);
    std::vector<SharedFunction> fs;
    Obj f = dict_get_resolved_value(d, "Function");
    if (is_array(f)) {
      for (Obj x : array_items(f))
        if (auto fn = read_function(x)) fs.push_back(fn);
    } else if (auto fn = read_function(f)) {
      fs.push_back(fn);
    }
    if (fs.empty()) return;
    constexpr int kN = 64;
    std::vector<uint8_t> px(kN * kN * 4);
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x) {
        // Samples lie at cell centres. Row 0 takes the upper end of the second input because image
        // rows run downwards: on a 0 to 1 domain its v is 1 - 0.5 / 64, about 0.992.
        double u = dom[0] + (x + 0.5) / kN * (dom[1] - dom[0]), v = dom[3] - (y + 0.5) / kN * (dom[3] - dom[2]);
        auto rgb = to_rgb(*cs, eval_functions(fs, {u, v}));
        uint8_t* o = &px[(y * kN + x) * 4];
        o[0] = static_cast<uint8_t>(std::lround(std::clamp(rgb.r, 0.0, 1.0) * 255));
        o[1] = static_cast<uint8_t>(std::lround(std::clamp(rgb.g, 0.0, 1.0) * 255));
        o[2] = static_cast<uint8_t>(std::lround(std::clamp(rgb.b, 0.0, 1.0) * 255));
        o[3] = 255;
      }
    // An image fills the unit square, so this matrix first stretches that square over the domain.
    // The shading's own matrix and then `m` carry it on to device pixels; another order would
    // scale the offsets wrongly.
    Matrix unit{dom[1] - dom[0], 0, 0, dom[3] - dom[2], dom[0], dom[2]};
    Matrix placed = matrix_concat(matrix_concat(unit, obj_matrix(dict_get(d, "Matrix"))), m);
    if (path) {
      // A shading pattern: the path clips the sampled image for this paint only.
      auto steps = clip ? std::make_shared<std::vector<raster::ClipStep>>(*clip)
                        : std::make_shared<std::vector<raster::ClipStep>>();
      steps->push_back({*path, path_ctm, raster::FillRule::NonZero});
      ctx.canvas->set_clip(steps);
    }
    ctx.canvas->draw_image(px.data(), kN, kN, placed, alpha, raster::Blend::Normal, true);
    // The canvas keeps its clip between calls. Without putting the caller's list back, later
    // paints would still be cut to this path.
    if (path) ctx.canvas->set_clip(clip);
    return;
  }
  std::vector<double> coords;
  for (Obj x : array_items(dict_get_resolved_value(d, "Coords")))
    coords.push_back(object_number(resolve(x)).value_or(0));
  std::vector<double> domain{0, 1};
  if (auto dm = array_items(dict_get_resolved_value(d, "Domain")); dm.size() == 2)
    domain = {object_number(resolve(dm[0])).value_or(0), object_number(resolve(dm[1])).value_or(1)};
  // Extending past either end needs a real boolean in a two-item array, and anything else counts
  // as no extension.
  bool e0 = false, e1 = false;
  if (auto ex = array_items(dict_get_resolved_value(d, "Extend")); ex.size() == 2) {
    Obj a = resolve(ex[0]), b = resolve(ex[1]);
    e0 = a.isBool() && a.getBoolValue();
    e1 = b.isBool() && b.getBoolValue();
  }
  auto stops = gradient_stops(sh, *cs, domain[0], domain[1]);
  if (stops.empty()) return;
  // An axial shading needs two points and a radial one two circles of x, y and radius. Any other
  // count of coordinates, or another type, draws nothing.
  if (type == 2 && coords.size() == 4)
    ctx.canvas->fill_axial(path, path_ctm, m, coords[0], coords[1], coords[2], coords[3], stops, e0, e1, alpha);
  else if (type == 3 && coords.size() == 6)
    ctx.canvas->fill_radial(path, path_ctm, m, {coords[0], coords[1], coords[2], coords[3], coords[4], coords[5]},
                            stops, e0, e1, alpha);
}

// Runs one content stream. `interpret_content` builds one for each page, form, pattern cell and
// Type 3 glyph, and `run_content_ops` calls its `operator()` per operator. The graphics state is a
// copy of its own, so a nested stream cannot alter the caller's, while `ctx` is a reference:
// canvas, caches and the remaining operator count are shared with the streams nested on it.
struct Interp {
  RenderContext& ctx;
  Obj resources;
  GraphicsState st;
  uint64_t depth;
  // Stays fixed while the stream runs, so `cm` moves the content but leaves its patterns in place.
  Matrix pattern_base;  // pattern space of this stream: the form's or page's matrix
  SavedStates<GraphicsState> stack;
  // `tlm` marks the start of the current text line and `tm` moves on with each glyph. Line
  // operators step from `tlm` and copy it to `tm`, which returns the pen to the line's start.
  Matrix tm = raster::kIdentity, tlm = raster::kIdentity;
  Path path;
  double cx = 0, cy = 0;  // current point, user space
  // W and W* only leave this mark. The path is still painted under the old clip, and `end_path`
  // adds it to the clip afterwards.
  int pending_clip = -1;  // -1 none, 0 non-zero, 1 even-odd
  bool text_clip_pending = false;
  Path text_clip;                                   // glyph outlines of clipping text modes, in device space, until ET
  const std::vector<Obj>* inline_images = nullptr;  // cut out by the prepass, placed by BIX

  // The canvas holds one clip and one soft mask at a time, and nested streams on the same canvas
  // set their own. They are therefore set again from this stream's state ahead of painting, not
  // when the state changes.
  void apply_clip() {
    ctx.canvas->set_clip(st.clip);
    ctx.canvas->set_soft_mask(st.soft_mask);
  }

  // A soft mask: the group drawn over its backdrop, then its luminosity (or its alpha) per pixel.
  void set_soft_mask(Obj smask) {
    if (name_of(smask).value_or("") == "None" || !is_dict(as_dict(smask))) {
      st.soft_mask = nullptr;
      return;
    }
    Obj d = as_dict(smask);
    Obj g = dict_get_resolved_value(d, "G");
    // A group that is no stream, or one nested too deep, leaves the mask in force as it was.
    if (!is_stream(g) || !nesting_allows(depth + 1)) return;
    auto gid = object_id(g);
    // A group that uses itself as a mask, directly or through others, would recurse without end.
    // The groups being drawn are carried along in the context, and meeting one again leaves the
    // mask unchanged.
    if (gid && std::find(ctx.soft_mask_groups.begin(), ctx.soft_mask_groups.end(), *gid) != ctx.soft_mask_groups.end())
      return;
    bool luminosity = name_of(dict_get_resolved_value(d, "S")).value_or("Luminosity") != "Alpha";
    int w = ctx.canvas->width(), h = ctx.canvas->height();
    RenderContext sub;
    sub.document = ctx.document;
    sub.soft_mask_groups = ctx.soft_mask_groups;
    if (gid) sub.soft_mask_groups.push_back(*gid);
    // The mask canvas has the size of the target, so mask byte i belongs to canvas pixel i without
    // any mapping.
    sub.canvas = std::make_unique<raster::Canvas>(w, h);
    if (!sub.canvas->ok()) return;
    sub.fonts = ctx.fonts;
    sub.base_matrix = ctx.base_matrix;
    sub.image_scale_hint = ctx.image_scale_hint;
    // The operator allowance is lent to the mask and what is left is taken back after drawing, so
    // a stream cannot gain work by moving it into masks.
    sub.operators_left = ctx.operators_left;
    if (luminosity) {
      // The backdrop colour in the group's space; black by default.
      std::vector<double> bc;
      for (Obj x : array_items(dict_get_resolved_value(d, "BC"))) bc.push_back(object_number(resolve(x)).value_or(0));
      Obj grp = as_dict(dict_get_resolved_value(as_dict(g), "Group"));
      Rgb back{0, 0, 0};
      // The backdrop colour is used only when its component count matches the group's colour
      // space, otherwise black stays. Black has zero luminosity, so areas the group leaves
      // unpainted mask everything out.
      if (auto cs = read_color_space(dict_get(grp, "CS"), resources); cs && bc.size() == cs->ncomp)
        back = to_rgb(*cs, bc);
      sub.canvas->clear({back.r, back.g, back.b, 1});
    }
    // The group starts from a fresh state with the matrix in force at this `gs`. Later `cm`
    // operators do not move the finished mask, which is stored in pixels.
    GraphicsState gs = initial_graphics_state(st.ctm);
    draw_form(sub, g, gs, resources, depth + 1);
    ctx.operators_left = sub.operators_left;
    auto px = sub.canvas->rgba();
    auto mask = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < mask->size(); ++i) {
      // The luminosity weights add up to 1, so white gives 255 and pure green gives 0.59 * 255 =
      // 150 after rounding. An alpha mask takes the fourth byte instead.
      const uint8_t* p = &px[i * 4];
      (*mask)[i] = luminosity ? static_cast<uint8_t>(std::lround(0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2])) : p[3];
    }
    st.soft_mask = mask;
  }

  // The stream's own mode wins, and otherwise the one its enclosing group was placed with applies,
  // which `draw_form` keeps in `group_blend`.
  raster::Blend blend() const { return st.blend != raster::Blend::Normal ? st.blend : st.group_blend; }

  // A pattern takes precedence over the plain colour, which is still passed along because an
  // uncoloured tile paints in it. The group's opacity is multiplied in here, as the group has no
  // canvas of its own.
  void fill_with(const Path& p, raster::FillRule rule, bool stroke_side) {
    Obj pat = stroke_side ? st.stroke_pattern : st.fill_pattern;
    const Paint& c = stroke_side ? st.stroke_color : st.fill_color;
    double alpha = (stroke_side ? st.stroke_alpha : st.fill_alpha) * st.group_alpha;
    if (is_present(pat)) {
      time_stage(stage::kRenderPatternFill, [&] { fill_pattern(p, rule, pat, alpha, c); });
      return;
    }
    if (!c.paints) return;
    time_stage(stage::kRenderPathFill, [&] { ctx.canvas->fill_path(p, st.ctm, rule, rgba(c, alpha), blend()); });
  }

  void fill_pattern(const Path& p, raster::FillRule rule, Obj pat, double alpha, const Paint& c) {
    Obj d = as_dict(pat);
    auto ptype = object_int(dict_get_resolved_value(d, "PatternType")).value_or(0);
    // Pattern space hangs on the stream's base matrix, not on the current one, so shapes drawn
    // under different `cm` matrices show parts of one continuous pattern.
    Matrix pm = matrix_concat(obj_matrix(dict_get(d, "Matrix")), pattern_base);
    if (ptype == 2) {
      // Shading pattern: the path clips the shading.
      paint_shading(ctx, dict_get_resolved_value(d, "Shading"), pm, &p, st.ctm, alpha, resources, st.clip);
      return;
    }
    if (ptype != 1 || ctx.pattern_depth >= limits::kPatternNesting || !is_stream(pat))
      return;  // bounded nesting of tiling patterns
    double xs = object_number(dict_get_resolved_value(d, "XStep")).value_or(0);
    double ys = object_number(dict_get_resolved_value(d, "YStep")).value_or(0);
    // The steps are divisors further down, so zero and non-finite ones end the fill. Only their
    // size counts, and the sign is dropped.
    if (!std::isfinite(xs) || !std::isfinite(ys) || xs == 0 || ys == 0) return;
    xs = std::abs(xs), ys = std::abs(ys);
    // The cell is drawn at about its device size to keep it sharp: a step of 50 at scale 2 gives
    // 100 pixels. Sides are held between 1 and 2048, and a larger cell is drawn coarser and
    // stretched when placed.
    double sx = std::hypot(pm[0], pm[1]) * xs, sy = std::hypot(pm[2], pm[3]) * ys;
    int tw = static_cast<int>(std::clamp(std::ceil(sx), 1.0, 2048.0));
    int th = static_cast<int>(std::clamp(std::ceil(sy), 1.0, 2048.0));
    std::vector<double> bbox;
    for (Obj x : array_items(dict_get_resolved_value(d, "BBox"))) bbox.push_back(object_number(resolve(x)).value_or(0));
    // The box may name any two opposite corners, so the lower left is found by taking minima. A
    // malformed box puts the cell at the origin.
    double bx = bbox.size() == 4 ? std::min(bbox[0], bbox[2]) : 0,
           by = bbox.size() == 4 ? std::min(bbox[1], bbox[3]) : 0;
    // Pattern space -> tile pixels, with the cell's lower-left corner at the tile's bottom.
    Matrix t{tw / xs, 0, 0, -th / ys, -bx * tw / xs, th + by * th / ys};
    // Undoes the mapping to tile pixels. With a step of 50, 100 tile pixels and a left edge of 10,
    // pattern x = 10 lands on pixel 0 and x = 60 on pixel 100. The inverse followed by `pm`
    // therefore carries the finished tile to the device.
    auto inv = matrix_invert(t);
    if (!inv) return;
    RenderContext sub;
    sub.document = ctx.document;
    sub.canvas = std::make_unique<raster::Canvas>(tw, th);
    if (!sub.canvas->ok()) return;
    sub.fonts = ctx.fonts;
    sub.base_matrix = t;
    sub.image_scale_hint = ctx.image_scale_hint;
    sub.operators_left = ctx.operators_left;
    // The depth counter stops a cell that fills with its own pattern. The operator allowance is
    // lent and taken back as for soft masks.
    sub.pattern_depth = ctx.pattern_depth + 1;
    GraphicsState cell = initial_graphics_state(t);
    auto paint_type = object_int(dict_get_resolved_value(d, "PaintType")).value_or(1);
    if (paint_type == 2) {  // uncoloured: the cell paints in the current colour
      // Both sides get the caller's colour, and colour operators inside the cell are then ignored,
      // so the cell cannot override it.
      cell.fill_color = cell.stroke_color = c;
      cell.color_ops_ignored = true;
    }
    Obj res = dict_get_resolved_value(d, "Resources");
    if (auto content = decode_stream_content(pat))
      interpret_content(sub, *content, is_present(res) ? res : resources, cell, limits::kPatternCellDepth);
    ctx.operators_left = sub.operators_left;
    apply_clip();
    ctx.canvas->fill_with_tile(&p, st.ctm, rule, *sub.canvas, matrix_concat(*inv, pm), alpha);
  }

  void stroke(const Path& p) {
    double alpha = st.stroke_alpha * st.group_alpha;
    if (is_present(st.stroke_pattern)) {
      stroke_with_pattern(p, st.ctm, st.stroke);
      return;
    }
    if (!st.stroke_color.paints) return;
    time_stage(stage::kRenderStroke,
               [&] { ctx.canvas->stroke_path(p, st.ctm, st.stroke, rgba(st.stroke_color, alpha), blend()); });
  }

  // A stroke in a pattern colour: the canvas has no stroke-to-path, so the pattern is painted
  // over the stroke's device box on its own pixmap, cut to the stroke's coverage, and placed.
  void stroke_with_pattern(const Path& p, const Matrix& ctm, const raster::StrokeStyle& ss) {
    const double alpha = st.stroke_alpha * st.group_alpha;
    // At this opacity a full 8-bit value comes to at most 255 / 512, just under one half, and
    // would round to nothing.
    if (alpha <= 1.0 / 512 || p.empty()) return;
    // Bounds the path by its points. Curve control points are included, and a curve stays within
    // the hull of its control points.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (size_t i = 0; i + 1 < p.pts.size(); i += 2) {
      double x = ctm[0] * p.pts[i] + ctm[2] * p.pts[i + 1] + ctm[4],
             y = ctm[1] * p.pts[i] + ctm[3] * p.pts[i + 1] + ctm[5];
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    const double scale = std::max(std::hypot(ctm[0], ctm[1]), std::hypot(ctm[2], ctm[3]));
    // A mitred corner can reach out by the miter limit times half the width. For the other joins
    // 1.5 covers the corner of a square cap, which lies about 1.41 half widths away.
    const double miter = ss.join == raster::LineJoin::Miter ? std::max(ss.miter_limit, 1.0) : 1.5;
    // Uses the larger of the two axis scales so that a skewed or uneven matrix does not cut the
    // stroke. A width of 4 at scale 2 with miter limit 10 grows the box by 42 pixels, two of them
    // spare for soft edges.
    const double grow = ss.width * scale * 0.5 * miter + 2;
    // Must come before the conversions to int, which are undefined for values that are not finite.
    if (!std::isfinite(x0 - grow) || !std::isfinite(x1 + grow) || !std::isfinite(y0 - grow) ||
        !std::isfinite(y1 + grow))
      return;
    const int cw = ctx.canvas->width(), ch = ctx.canvas->height();
    const int ix0 = static_cast<int>(std::clamp(std::floor(x0 - grow), 0.0, static_cast<double>(cw)));
    const int iy0 = static_cast<int>(std::clamp(std::floor(y0 - grow), 0.0, static_cast<double>(ch)));
    const int ix1 = static_cast<int>(std::clamp(std::ceil(x1 + grow), 0.0, static_cast<double>(cw)));
    const int iy1 = static_cast<int>(std::clamp(std::ceil(y1 + grow), 0.0, static_cast<double>(ch)));
    // A stroke wholly off the canvas has a box clamped to zero width or height, and there is
    // nothing to draw.
    if (ix1 <= ix0 || iy1 <= iy0) return;
    const int w = ix1 - ix0, h = iy1 - iy0;
    // Moves the box's corner to pixel (0, 0). The stroke and the pattern base both receive this
    // shift, so they keep their positions relative to each other.
    const Matrix shift = translate_matrix(-ix0, -iy0);
    raster::Canvas coverage(w, h);
    if (!coverage.ok()) return;
    coverage.clear({0, 0, 0, 0});
    coverage.stroke_path(p, matrix_concat(ctm, shift), ss, {1, 1, 1, 1}, raster::Blend::Normal);
    auto paint = std::make_unique<raster::Canvas>(w, h);
    if (!paint->ok()) return;
    paint->clear({0, 0, 0, 0});
    // Paint the pattern over the whole box, in the box's own pixels, without the page's clip.
    std::swap(ctx.canvas, paint);
    // The path, clip and mask in the state refer to the page, while the small canvas starts at the
    // box's corner. They are set aside for the pattern fill and restored right after it, together
    // with the page canvas.
    GraphicsState saved = st;
    const Matrix saved_base = pattern_base;
    st.clip = nullptr;
    st.soft_mask = nullptr;
    st.ctm = raster::kIdentity;
    pattern_base = matrix_concat(pattern_base, shift);
    Path box;
    box.move_to(0, 0);
    box.line_to(w, 0);
    box.line_to(w, h);
    box.line_to(0, h);
    box.close();
    // The pattern is painted at full opacity, because the stroke's alpha is applied once when the
    // result is placed. Passing it here too would apply it twice.
    fill_pattern(box, raster::FillRule::NonZero, saved.stroke_pattern, 1.0, saved.stroke_color);
    st = std::move(saved);
    pattern_base = saved_base;
    std::swap(ctx.canvas, paint);
    auto px = paint->rgba();
    auto cov = coverage.rgba();
    for (size_t i = 0; i + 3 < px.size() && i + 3 < cov.size(); i += 4) {
      // Alpha is scaled along with the colour channels. Adding 127 rounds to the nearest step: 200
      // at coverage 128 gives 25727 / 255 = 100.
      unsigned a = cov[i + 3];
      for (int c = 0; c < 4; ++c) px[i + c] = static_cast<uint8_t>((px[i + c] * a + 127) / 255);
    }
    // The page canvas is back in place, so the page's own clip and mask are set on it before the
    // finished box is drawn.
    apply_clip();
    // The negative height flips the unit square an image fills, which puts the first pixel row at
    // the top edge `iy0` and the last at `iy0 + h`.
    ctx.canvas->draw_image(px.data(), w, h,
                           Matrix{static_cast<double>(w), 0, 0, static_cast<double>(-h), static_cast<double>(ix0),
                                  static_cast<double>(iy0 + h)},
                           alpha, blend(), false);
  }

  // Ends a path for all painting operators and for `n`. The fill comes before the stroke so that
  // the stroke lies on top, and a pending clip is added after both, so it first affects what
  // follows. The path is then emptied even when nothing was painted.
  void end_path(bool fill, bool eo, bool do_stroke, bool close) {
    if (close && !path.empty()) path.close();
    if (!path.empty()) {
      apply_clip();
      if (fill) fill_with(path, eo ? raster::FillRule::EvenOdd : raster::FillRule::NonZero, false);
      if (do_stroke) stroke(path);
    }
    if (pending_clip >= 0) {
      time_stage(stage::kRenderApplyClip, [&] {
        // The clip list is copied before it grows because states saved by `q` share it. Appending
        // in place would narrow their clip too, and `Q` could not undo it.
        auto steps = st.clip ? std::make_shared<std::vector<raster::ClipStep>>(*st.clip)
                             : std::make_shared<std::vector<raster::ClipStep>>();
        // The step stores the matrix of this moment along with the path, so later `cm` operators
        // leave the clip where it is. An empty path is added as well.
        steps->push_back({path, st.ctm, pending_clip == 1 ? raster::FillRule::EvenOdd : raster::FillRule::NonZero});
        st.clip = steps;
      });
      pending_clip = -1;
    }
    path.clear();
  }

  void set_color(bool stroke_side, std::span<const CObj> args, bool named) {
    if (st.color_ops_ignored) return;
    SharedSpace& cs = stroke_side ? st.stroke_space : st.fill_space;
    auto& comps = stroke_side ? st.stroke_comps : st.fill_comps;
    Obj& pat = stroke_side ? st.stroke_pattern : st.fill_pattern;
    Paint& paint = stroke_side ? st.stroke_color : st.fill_color;
    // In a pattern space only scn and SCN with a trailing name select something. In `0.2 0.4 0.6
    // /P1` the three numbers are the tint, used when the space has a base, and the name is left
    // out of them.
    if (cs->kind == ColorSpace::Kind::Pattern) {
      if (named && !args.empty() && args.back().is_name()) {
        pat = resource(resources, "Pattern", args.back().s);
        if (cs->base) {  // uncoloured pattern: the components give the colour
          comps.clear();
          for (size_t i = 0; i + 1 < args.size(); ++i) comps.push_back(num(args, i));
          bool p = true;
          auto rgb = to_rgb(*cs->base, comps, &p);
          paint = {p, rgb.r, rgb.g, rgb.b};
        }
      }
      return;
    }
    comps.clear();
    // Takes at most 32 components and skips operands that are not numbers.
    for (size_t i = 0; i < args.size() && i < 32; ++i)
      if (args[i].is_number()) comps.push_back(args[i].number());
    // `fill_with` looks at the pattern first, so a plain colour must drop it or the old pattern
    // would go on painting.
    pat = Obj();
    bool p = true;
    auto rgb = to_rgb(*cs, comps, &p);
    paint = {p, rgb.r, rgb.g, rgb.b};
  }

  // Choosing a space also sets its initial colour and drops the pattern, so nothing of the former
  // space is left. A space that could not be read changes nothing.
  void set_space(bool stroke_side, SharedSpace cs) {
    if (st.color_ops_ignored || !cs) return;
    (stroke_side ? st.stroke_space : st.fill_space) = cs;
    (stroke_side ? st.stroke_pattern : st.fill_pattern) = Obj();
    auto init = cs->initial();
    (stroke_side ? st.stroke_comps : st.fill_comps) = init;
    bool p = true;
    Rgb rgb = cs->kind == ColorSpace::Kind::Pattern ? Rgb{} : to_rgb(*cs, init, &p);
    (stroke_side ? st.stroke_color : st.fill_color) = {p, rgb.r, rgb.g, rgb.b};
  }

  void ext_gstate(Obj gs) {
    // Entries take effect in the order the dictionary yields them, and keys not named below are
    // ignored.
    for (auto& [k, v0] : dict_items(gs)) {
      Obj v = resolve(v0);
      if (k == "LW")
        st.stroke.width = std::abs(object_number(v).value_or(st.stroke.width));
      else if (k == "LC") {
        auto c = object_int(v).value_or(0);
        st.stroke.cap = c == 1 ? raster::LineCap::Round : c == 2 ? raster::LineCap::Square : raster::LineCap::Butt;
      } else if (k == "LJ") {
        auto c = object_int(v).value_or(0);
        st.stroke.join = c == 1 ? raster::LineJoin::Round : c == 2 ? raster::LineJoin::Bevel : raster::LineJoin::Miter;
      } else if (k == "ML")
        st.stroke.miter_limit = std::max(1.0, object_number(v).value_or(10));
      else if (k == "ca")
        st.fill_alpha = std::clamp(object_number(v).value_or(1), 0.0, 1.0);
      else if (k == "CA")
        st.stroke_alpha = std::clamp(object_number(v).value_or(1), 0.0, 1.0);
      else if (k == "BM") {
        // A blend mode may be a name or a list of alternatives, of which the first is taken.
        if (auto n = name_of(v))
          st.blend = blend_of(*n);
        else if (auto items = array_items(v); !items.empty())
          if (auto n0 = name_of(resolve(items[0]))) st.blend = blend_of(*n0);
      } else if (k == "D") {
        auto items = array_items(v);
        if (items.size() == 2) {
          st.stroke.dash.clear();
          for (Obj x : array_items(resolve(items[0]))) st.stroke.dash.push_back(object_number(resolve(x)).value_or(0));
          st.stroke.dash_phase = object_number(resolve(items[1])).value_or(0);
        }
      } else if (k == "SMask") {
        set_soft_mask(v);
      } else if (k == "Font") {
        auto items = array_items(v);
        if (items.size() == 2) {
          // The font entry is passed unresolved, as `Tf` does, since `font_for` resolves it itself
          // after reading its object id.
          st.font = font_for(items[0]);
          st.font_size = object_number(resolve(items[1])).value_or(0);
        }
      }
    }
  }

  // The same font under a count of this renderer's own: the graphics state copies its font at
  // every q and text operator, and a count shared with renderers on other threads would move
  // between their cores on each copy.
  static SharedRenderFont renderer_share(SharedRenderFont f) {
    if (!f) return f;
    // The holder owns one share of the font, and the returned pointer refers to the font but
    // counts on the holder. Copying it touches this renderer's count alone; the shared count moves
    // when the holder is made and when its last copy goes.
    auto holder = std::make_shared<SharedRenderFont>(std::move(f));
    RenderFont* raw = holder->get();
    return SharedRenderFont(std::move(holder), raw);
  }

  SharedRenderFont font_for(Obj ref) {
    auto id = object_id(ref);
    // Packs number and generation: object 12, generation 0, gives 12 * 65536 = 786432. Key 0
    // stands for a font without an id, which is loaded on every use and not remembered.
    uint64_t key = id ? (uint64_t{id->num} << 16 | id->gen) : 0;
    if (key)
      if (auto it = ctx.fonts->by_id.find(key); it != ctx.fonts->by_id.end()) return it->second;
    auto f = renderer_share(shared_render_font(ctx.document ? ctx.document->font_scope : nullptr, key, resolve(ref)));
    if (key) ctx.fonts->by_id.emplace(key, f);
    return f;
  }

  // The fonts the stream selects with Tf, loaded before drawing starts, skipping those another
  // renderer is loading: renderers of one document that start pages together load different
  // fonts instead of all waiting on the first one.
  void load_fonts_ahead(const ContentOps& ops) {
    // Without a shared scope no other renderer can load the same fonts, so there is nothing to
    // divide up.
    if (!ctx.document || !ctx.document->font_scope) return;
    Obj fonts = as_dict(dict_get_resolved_value(as_dict(resources), "Font"));
    if (!is_dict(fonts)) return;
    std::vector<std::string_view> seen;
    for (const auto& op : ops.ops) {
      if (op.op() != "Tf") continue;
      auto args = ops.args(op);
      if (args.size() != 2 || args[0].kind != CObj::Kind::Name) continue;
      std::string_view name = args[0].s;
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      // Looks at no more than 64 different names, which also keeps the linear search through
      // `seen` short. Fonts beyond that load when `Tf` reaches them.
      if (seen.size() > 64) break;
      Obj ref = dict_get(fonts, name);
      auto id = object_id(ref);
      if (!id) continue;
      uint64_t key = uint64_t{id->num} << 16 | id->gen;
      if (ctx.fonts->by_id.count(key)) continue;
      // Null means another renderer is busy with this font. It is not recorded, so `font_for` asks
      // again at the operator itself and waits there if it must.
      if (auto f = shared_render_font_unless_loading(ctx.document->font_scope, key, resolve(ref)))
        ctx.fonts->by_id.emplace(key, renderer_share(std::move(f)));
    }
  }

  GlyphInfo glyph_info(const SharedRenderFont& f, uint32_t code, size_t nb) {
    FontCache& fc = *ctx.fonts;
    // Text mostly stays in one font for many glyphs, so the last font's table is remembered and
    // the map is searched only on a change.
    if (fc.last_font != f.get()) {
      auto it = fc.glyph_info.find(f.get());
      if (it == fc.glyph_info.end()) {
        if (fc.glyph_info.size() >= 4096) {
          // Fonts made afresh on every use: forget them, and the masks keyed by their addresses.
          fc.glyph_info.clear();
          fc.glyphs.clear();
        }
        auto entry = std::make_unique<FontGlyphs>();
        // The entry holds a share of the font. As long as it exists the font's address cannot be
        // given to another font, which the lookup by address relies on.
        entry->font = f;
        it = fc.glyph_info.emplace(f.get(), std::move(entry)).first;
      }
      fc.last_font = f.get();
      fc.last_glyphs = it->second.get();
    }
    FontGlyphs& g = *fc.last_glyphs;
    // One-byte codes of simple fonts go to a flat table of 256, filled on first use, which avoids
    // hashing per character.
    if (nb == 1 && code < 256 && !f->composite) {
      if (!g.have_simple[code]) {
        g.simple[code] = f->glyph(code, nb);
        g.have_simple[code] = true;
      }
      return g.simple[code];
    }
    // The byte count occupies the low three bits, so one code value read with different lengths
    // keeps separate entries: 65 as one byte gives 521, as two bytes 522.
    uint64_t key = (uint64_t{code} << 3) | nb;
    if (auto it = g.codes.find(key); it != g.codes.end()) return it->second;
    return g.codes.emplace(key, f->glyph(code, nb)).first->second;
  }

  // Inline images are new stream objects on every run: caching them would only fill the cache.
  void draw_image_obj(Obj stream, bool cacheable = true) {
    apply_clip();
    // The size on the device goes to the decoder and into the cache key only when the context
    // gives a scale hint. The same image drawn at two sizes then has two entries; without a hint
    // both stay 0 and one entry serves all sizes.
    int mw = 0, mh = 0;
    if (ctx.image_scale_hint > 0) {
      mw = static_cast<int>(std::ceil(std::hypot(st.ctm[0], st.ctm[1])));
      mh = static_cast<int>(std::ceil(std::hypot(st.ctm[2], st.ctm[3])));
    }
    // Images drawn again (logos, repeated figures) are decoded once per renderer, and once for
    // the renderers of a document and its copies while one of them holds the image.
    std::shared_ptr<const raster::DecodedImage> img;
    auto id = object_id(stream);
    uint64_t key = 0;
    bool cached = false;
    // Without an object number there is no identity to remember the image by. The key stays 0,
    // which turns off both this renderer's cache and the shared pool.
    if (cacheable && id && id->num) {
      uint64_t size_key =
          ctx.image_scale_hint > 0 ? (static_cast<uint64_t>(std::min(mw, 65535)) << 16 | std::min(mh, 65535)) : 0;
      key = (uint64_t{id->num} << 40) ^ (uint64_t{id->gen} << 32) ^ size_key;
      if (auto it = ctx.fonts->images.find(key); it != ctx.fonts->images.end()) img = it->second, cached = true;
    }
    const std::shared_ptr<const void>* scope =
        key && ctx.document && ctx.document->font_scope ? &ctx.document->font_scope : nullptr;
    if (!img && scope) img = ImagePool::instance().find(*scope, key);
    if (!img) {
      if (auto decoded =
              time_stage(stage::kRenderImageDecode, [&] { return raster::decode_image(stream, resources, mw, mh); })) {
        img = std::make_shared<const raster::DecodedImage>(std::move(*decoded));
        if (scope) ImagePool::instance().put(*scope, key, img);
      }
    }
    // An image found in the pool is stored here too, because the pool holds nothing alive. Images
    // already in the cache are not added or counted again.
    if (img && key && !cached) {
      size_t bytes = img->rgba.size() + img->coverage.size();
      // One image of a quarter of the budget or more is drawn but not kept, since it would push
      // out most of the others.
      if (bytes < kMaxImageCacheBytes / 4) {
        // The cache is emptied as a whole once the new image would pass the budget. The image
        // being drawn is safe from this, as `img` still owns it.
        if (ctx.fonts->image_bytes + bytes > kMaxImageCacheBytes) {
          ctx.fonts->images.clear();
          ctx.fonts->image_bytes = 0;
        }
        ctx.fonts->images.emplace(key, img);
        ctx.fonts->image_bytes += bytes;
      }
    }
    if (!img) {
      if (debug_enabled())
        std::fprintf(stderr, "vellith-pdf render: image not drawn (%s)\n", "unreadable or unsupported image data");
      return;
    }
    // Like other renderers, images blown up past 4x stay sharp unless they ask to be interpolated.
    double dev_w = std::hypot(st.ctm[0], st.ctm[1]), dev_h = std::hypot(st.ctm[2], st.ctm[3]);
    // Both sides must stay below four times the source size for smoothing: an image 100 pixels
    // wide is smoothed at 300 and stays sharp at 500.
    bool smooth = img->interpolate || (dev_w < 4.0 * img->width && dev_h < 4.0 * img->height);
    // A stencil carries coverage only and takes its colour from the fill state, so it is skipped
    // when neither a colour nor a pattern is set to paint.
    if (img->stencil) {
      Obj pat = st.fill_pattern;
      if (!st.fill_color.paints && !is_present(pat)) return;
      ctx.canvas->draw_mask(img->coverage.data(), img->width, img->height, st.ctm,
                            rgba(st.fill_color, st.fill_alpha * st.group_alpha), blend(), smooth);
    } else {
      ctx.canvas->draw_image(img->rgba.data(), img->width, img->height, st.ctm, st.fill_alpha * st.group_alpha, blend(),
                             smooth);
    }
  }

  void do_xobject(const std::string& name) {
    Obj x = resource(resources, "XObject", name);
    if (!is_stream(x)) return;
    Obj d = as_dict(x);
    std::string sub = name_of(dict_get_resolved_value(d, "Subtype")).value_or("");
    if (sub == "PS") return;
    // A missing or unknown subtype is judged by its entries: a `BBox` makes it a form, and
    // otherwise a `Width` makes it an image.
    if (sub == "Form" || (sub != "Image" && is_present(dict_get(d, "BBox")))) {
      draw_form(ctx, x, st, resources, depth + 1);
    } else if (sub == "Image" || is_present(dict_get(d, "Width"))) {
      time_stage(stage::kRenderImage, [&] { draw_image_obj(x); });
    }
  }

  void show_text(const std::string& s);
  void missing_face_box(const Matrix& trm, double advance);

  void run(const ContentOps& ops) { run_content_ops(ops, ctx.operators_left, *this); }

  // One operator of the stream; `k` is its key, so operators are compared as integers.
  bool operator()(const uint64_t k, std::string_view n, std::span<const CObj> a) {
    {
      if (n.empty()) return true;
      switch (n[0]) {
        case 'q':
          if (k == op_name("q")) stack.push(st);
          break;
        case 'Q':
          if (k == op_name("Q")) stack.pop(st);
          break;
        default: break;
      }
      if (k == op_name("q") || k == op_name("Q")) return true;
      if (k == op_name("cm")) {
        Matrix m;
        // The new matrix is applied before the current one, so it works in the coordinates the
        // content uses now. Operands that do not form a matrix change nothing.
        if (operand_matrix(a, m)) st.ctm = matrix_concat(m, st.ctm);
      } else if (k == op_name("w")) {
        st.stroke.width = std::abs(num(a, 0));
      } else if (k == op_name("J")) {
        auto c = static_cast<int64_t>(num(a, 0));
        st.stroke.cap = c == 1 ? raster::LineCap::Round : c == 2 ? raster::LineCap::Square : raster::LineCap::Butt;
      } else if (k == op_name("j")) {
        auto c = static_cast<int64_t>(num(a, 0));
        st.stroke.join = c == 1 ? raster::LineJoin::Round : c == 2 ? raster::LineJoin::Bevel : raster::LineJoin::Miter;
      } else if (k == op_name("M")) {
        double v = num(a, 0);
        // Written as a comparison so that NaN, which is greater than nothing, also ends as 1.
        st.stroke.miter_limit = v > 1 ? v : 1;
      } else if (k == op_name("d")) {
        // Negative and non-finite lengths are left out. If no positive length remains the line
        // becomes solid, since a pattern of zeros alone would never advance along the path.
        std::vector<double> kept;
        bool any = false;
        if (!a.empty() && a[0].kind == CObj::Kind::Array)
          for (const auto& x : a[0].items)
            if (x.is_number() && std::isfinite(x.number()) && x.number() >= 0) {
              kept.push_back(x.number());
              any = any || x.number() > 0;
            }
        if (any) {
          st.stroke.dash = kept;
          st.stroke.dash_phase = num(a, 1);
        } else {
          st.stroke.dash.clear();
        }
      } else if (k == op_name("gs")) {
        if (!a.empty() && a[0].is_name()) {
          Obj g = resource(resources, "ExtGState", a[0].s);
          if (is_dict(as_dict(g))) ext_gstate(as_dict(g));
        }
      } else if (k == op_name("m")) {
        cx = num(a, 0), cy = num(a, 1);
        path.move_to(cx, cy);
      } else if (k == op_name("l")) {
        // A segment without a preceding `m` starts at the last current point, which outlives the
        // path it belonged to.
        if (path.empty()) path.move_to(cx, cy);
        cx = num(a, 0), cy = num(a, 1);
        path.line_to(cx, cy);
      } else if (k == op_name("c")) {
        if (path.empty()) path.move_to(cx, cy);
        path.curve_to(num(a, 0), num(a, 1), num(a, 2), num(a, 3), num(a, 4), num(a, 5));
        cx = num(a, 4), cy = num(a, 5);
      } else if (k == op_name("v")) {
        if (path.empty()) path.move_to(cx, cy);
        // `v` has no first control point and uses the current point for it, so `cx` and `cy` may
        // be updated only after the curve is added. `y`, below, repeats its end point as the
        // second control point.
        path.curve_to(cx, cy, num(a, 0), num(a, 1), num(a, 2), num(a, 3));
        cx = num(a, 2), cy = num(a, 3);
      } else if (k == op_name("y")) {
        if (path.empty()) path.move_to(cx, cy);
        path.curve_to(num(a, 0), num(a, 1), num(a, 2), num(a, 3), num(a, 2), num(a, 3));
        cx = num(a, 2), cy = num(a, 3);
      } else if (k == op_name("h")) {
        if (!path.empty()) path.close();
      } else if (k == op_name("re")) {
        double x = num(a, 0), y = num(a, 1), w = num(a, 2), h = num(a, 3);
        path.move_to(x, y);
        path.line_to(x + w, y);
        path.line_to(x + w, y + h);
        path.line_to(x, y + h);
        path.close();
        // The rectangle is closed, so the current point returns to its first corner.
        cx = x, cy = y;
      } else if (k == op_name("f") || k == op_name("F")) {
        end_path(true, false, false, false);
      } else if (k == op_name("f*")) {
        end_path(true, true, false, false);
      } else if (k == op_name("S")) {
        end_path(false, false, true, false);
      } else if (k == op_name("s")) {
        end_path(false, false, true, true);
      } else if (k == op_name("B")) {
        end_path(true, false, true, false);
      } else if (k == op_name("B*")) {
        end_path(true, true, true, false);
      } else if (k == op_name("b")) {
        end_path(true, false, true, true);
      } else if (k == op_name("b*")) {
        end_path(true, true, true, true);
      } else if (k == op_name("n")) {
        end_path(false, false, false, false);
      } else if (k == op_name("W")) {
        pending_clip = 0;
      } else if (k == op_name("W*")) {
        pending_clip = 1;
      } else if (k == op_name("g") || k == op_name("G")) {
        bool s = k == op_name("G");
        if (st.color_ops_ignored) return true;
        // The space is set first because `set_color` interprets the operands in the space in
        // force. This also clears any pattern.
        set_space(s, device_gray());
        set_color(s, a, false);
      } else if (k == op_name("rg") || k == op_name("RG")) {
        bool s = k == op_name("RG");
        if (st.color_ops_ignored) return true;
        set_space(s, device_rgb());
        set_color(s, a, false);
      } else if (k == op_name("k") || k == op_name("K")) {
        bool s = k == op_name("K");
        if (st.color_ops_ignored) return true;
        set_space(s, device_cmyk());
        set_color(s, a, false);
      } else if (k == op_name("cs") || k == op_name("CS")) {
        if (!a.empty() && a[0].is_name()) {
          Obj o = Obj::newName("/" + a[0].s);
          set_space(k == op_name("CS"), read_color_space(o, resources));
        }
      } else if (k == op_name("sc") || k == op_name("SC") || k == op_name("scn") || k == op_name("SCN")) {
        // A capital S marks the stroking side, and a length of three tells scn and SCN, which
        // accept a pattern name, from sc and SC.
        set_color(n[0] == 'S', a, n.size() == 3);
      } else if (k == op_name("BT")) {
        tm = tlm = raster::kIdentity;
        text_clip.clear();
        text_clip_pending = false;
      } else if (k == op_name("ET")) {
        if (text_clip_pending) {
          // Text in a clipping mode adds the union of its glyphs to the clip.
          auto steps = st.clip ? std::make_shared<std::vector<raster::ClipStep>>(*st.clip)
                               : std::make_shared<std::vector<raster::ClipStep>>();
          // The outlines were put into device space glyph by glyph, hence the identity matrix.
          // They form a single step because steps cut each other: one per glyph would leave only
          // their common area.
          steps->push_back({text_clip, raster::kIdentity, raster::FillRule::NonZero});
          st.clip = steps;
          text_clip.clear();
          text_clip_pending = false;
        }
      } else if (k == op_name("Tc")) {
        st.char_spacing = num(a, 0);
      } else if (k == op_name("Tw")) {
        st.word_spacing = num(a, 0);
      } else if (k == op_name("TL")) {
        st.leading = num(a, 0);
      } else if (k == op_name("Ts")) {
        st.text_rise = num(a, 0);
      } else if (k == op_name("Tz")) {
        st.horizontal_scale = num(a, 0) / 100;
      } else if (k == op_name("Tr")) {
        // Converting a double outside the range of the integer type is undefined, so the value is
        // clamped first.
        st.text_render_mode = static_cast<int64_t>(std::clamp(num(a, 0), -1e18, 1e18));
      } else if (k == op_name("Tf")) {
        st.font_size = num(a, 1);
        if (!a.empty() && a[0].is_name()) {
          Obj ref = dict_get(as_dict(dict_get_resolved_value(as_dict(resources), "Font")), a[0].s);
          // A name missing from the resources clears the font, and `show_text` then returns at
          // once, so the text is not drawn in the font chosen before.
          st.font = is_present(resolve(ref)) ? font_for(ref) : nullptr;
        }
      } else if (k == op_name("Td")) {
        // Steps from the line's start and not from the pen, so the distance does not depend on how
        // much text has been shown.
        tlm = matrix_concat(translate_matrix(num(a, 0), num(a, 1)), tlm);
        tm = tlm;
      } else if (k == op_name("TD")) {
        st.leading = -num(a, 1);
        tlm = matrix_concat(translate_matrix(num(a, 0), num(a, 1)), tlm);
        tm = tlm;
      } else if (k == op_name("T*")) {
        tlm = matrix_concat(translate_matrix(0, -st.leading), tlm);
        tm = tlm;
      } else if (k == op_name("Tm")) {
        Matrix m;
        if (operand_matrix(a, m)) tm = tlm = m;
      } else if (k == op_name("Tj")) {
        if (!a.empty() && a.back().is_string()) show_text(a.back().s);
      } else if (k == op_name("'") || k == op_name("\"")) {
        if (k == op_name("\"")) {
          if (a.size() < 3) return true;
          st.word_spacing = num(a, 0);
          st.char_spacing = num(a, 1);
        }
        tlm = matrix_concat(translate_matrix(0, -st.leading), tlm);
        tm = tlm;
        if (!a.empty() && a.back().is_string()) show_text(a.back().s);
      } else if (k == op_name("TJ")) {
        if (a.empty() || a[0].kind != CObj::Kind::Array) return true;
        for (const auto& x : a[0].items) {
          if (x.is_string())
            show_text(x.s);
          else if (x.is_number()) {
            // Numbers are thousandths of the font size and positive ones move backwards: 200 at
            // size 10 moves the pen by -2. Vertical fonts move along y, where the horizontal scale
            // has no part.
            double t = -x.number() / 1000 * st.font_size;
            if (st.font && st.font->vertical)
              tm = matrix_concat(translate_matrix(0, t), tm);
            else
              tm = matrix_concat(translate_matrix(t * st.horizontal_scale, 0), tm);
          }
        }
      } else if (k == op_name("Do")) {
        if (!a.empty() && a[0].is_name()) do_xobject(a[0].s);
      } else if (k == op_name("sh")) {
        if (!a.empty() && a[0].is_name()) {
          Obj sh = resource(resources, "Shading", a[0].s);
          time_stage(stage::kRenderSh, [&] {
            apply_clip();
            paint_shading(ctx, sh, st.ctm, nullptr, st.ctm, st.fill_alpha * st.group_alpha, resources, st.clip);
          });
        }
      } else if (k == op_name("BI")) {
        // The operands are the image's dictionary and its raw data. A stream object is made from
        // them, which needs the open document to belong to.
        if (a.size() == 2 && a[0].kind == CObj::Kind::Dict && ctx.document && ctx.document->pdf.qpdf)
          draw_image_obj(raster::inline_image_stream(*ctx.document->pdf.qpdf, a[0], a[1].s), false);
      } else if (k == op_name("BIX")) {
        // The prepass has already cut this image out of the content and left its index in the
        // name. An index beyond the list draws nothing.
        if (!a.empty() && inline_images)
          if (auto k = name_i_number(a[0]); k && *k < inline_images->size())
            draw_image_obj((*inline_images)[*k], false);
      } else if (k == op_name("dOne") || k == op_name("d1")) {
        // A glyph that declared its box paints in the text's colour.
        st.color_ops_ignored = true;
      }
    }
    return true;
  }
};

// A glyph of a font with no face at all (nothing embedded could be read, no fallback face on the
// host): a thin blue box of its advance, and one notice per page render saying why.
void Interp::missing_face_box(const Matrix& trm, double advance) {
  if (!ctx.fallback_notice_written) {
    ctx.fallback_notice_written = true;
    std::fputs(kMissingFaceNotice, stderr);
  }
  // A glyph without a positive width still gets a visible box half an em wide.
  double a = advance > 0 ? advance : 0.5;
  Path box;
  auto corner = [&](double x, double y, bool first) {
    // The corners are transformed here and stroked under the identity, so the line is half a pixel
    // wide at any text size. The box reaches from 0.2 em below the baseline to 0.8 em above it.
    double dx = trm[0] * x + trm[2] * y + trm[4], dy = trm[1] * x + trm[3] * y + trm[5];
    first ? box.move_to(dx, dy) : box.line_to(dx, dy);
  };
  corner(0, -0.2, true), corner(a, -0.2, false), corner(a, 0.8, false), corner(0, 0.8, false);
  box.close();
  raster::StrokeStyle ss;
  ss.width = 0.5;
  ss.miter_limit = 4;
  apply_clip();
  ctx.canvas->stroke_path(box, raster::kIdentity, ss, {16 / 255.0, 112 / 255.0, 192 / 255.0, 1}, raster::Blend::Normal);
}

void Interp::show_text(const std::string& s) {
  auto font = st.font;
  if (!font) return;
  const double fs = st.font_size, h = st.horizontal_scale;
  int64_t mode = st.text_render_mode;
  // Modes 0 to 3 fill, stroke, do both or neither, and 4 to 7 do the same while adding to the
  // clip. Mode 3 therefore paints nothing but still advances the pen.
  bool fill = mode == 0 || mode == 2 || mode == 4 || mode == 6;
  bool strk = mode == 1 || mode == 2 || mode == 5 || mode == 6;
  if (fill || strk) apply_clip();
  size_t pos = 0;
  while (pos < s.size()) {
    auto [code, nb] = font->next_code(s, pos);
    pos += nb;
    // Takes one em of glyph space through size, horizontal scale and rise, then the text matrix,
    // then the current matrix. It is rebuilt for each code because the pen moves `tm` at the end
    // of the loop.
    Matrix trm = matrix_concat(Matrix{fs * h, 0, 0, fs, 0, st.text_rise}, matrix_concat(tm, st.ctm));
    double w0;
    if (is_present(font->type3)) {
      // Type 3 widths are in the font's own glyph space, so its matrix converts them: 500 with a
      // factor of 0.001 gives 0.5.
      w0 = font->width_of(code, nb) * font->font_matrix[0];
      // A glyph procedure may show text in a Type 3 font again, even its own, and the depth
      // counter ends such a chain.
      if ((fill || strk) && ctx.type3_depth < limits::kType3Nesting) {
        Obj procs = as_dict(dict_get_resolved_value(font->type3, "CharProcs"));
        Obj proc = code < 256 && !font->type3_procs[code].empty()
                       ? dict_get_resolved_value(procs, font->type3_procs[code])
                       : Obj();
        if (is_stream(proc))
          if (auto content = decode_stream_content(proc)) {
            // The procedure runs on a copy of the state and so inherits the text's colour and
            // clip. Its mode is reset to plain filling, so text inside it does not take over the
            // outer mode.
            GraphicsState gs = st;
            gs.ctm = matrix_concat(font->font_matrix, trm);
            gs.text_render_mode = 0;
            Obj res = dict_get_resolved_value(font->type3, "Resources");
            ++ctx.type3_depth;
            interpret_content(ctx, *content, is_present(res) ? res : resources, gs, depth + 1);
            --ctx.type3_depth;
            // The procedure painted on the same canvas and may have left its own clip there, so
            // this stream's is set again before the next glyph.
            apply_clip();
          }
      }
    } else {
      const GlyphInfo gi = glyph_info(font, code, nb);
      w0 = gi.width / 1000.0;
      if (mode >= 4 && mode <= 7) {
        // Set even for a glyph without an outline, so text made of spaces still adds its empty
        // area to the clip at ET.
        text_clip_pending = true;
        if (const Path* gp = gi.path; gp && !gp->empty()) {
          // Converted to device space at once, because the text matrix changes before ET puts the
          // outlines to use.
          for (auto op : gp->ops) text_clip.ops.push_back(op);
          for (size_t i = 0; i + 1 < gp->pts.size(); i += 2) {
            double x = gp->pts[i], y = gp->pts[i + 1];
            text_clip.pts.push_back(trm[0] * x + trm[2] * y + trm[4]);
            text_clip.pts.push_back(trm[1] * x + trm[3] * y + trm[5]);
          }
        }
      }
      if ((fill || strk) && !gi.path && !font->drawable()) missing_face_box(trm, w0);
      if (fill || strk) {
        if (const Path* gp = gi.path; gp && !gp->empty()) {
          if (fill) {
            double alpha = st.fill_alpha * st.group_alpha;
            if (is_present(st.fill_pattern)) {
              GraphicsState saved = st;
              // `fill_pattern` places the path by the state's matrix, so the glyph's matrix stands
              // in for it during the call. The pattern does not move, since it hangs on
              // `pattern_base`.
              st.ctm = trm;
              fill_pattern(*gp, raster::FillRule::NonZero, st.fill_pattern, alpha, st.fill_color);
              st = std::move(saved);
            } else if (st.fill_color.paints) {
              time_stage(stage::kRenderGlyphFill, [&] {
                // The glyph cache serves Normal blending only. When it declines a glyph, the
                // outline is filled as an ordinary path.
                bool cached = blend() == raster::Blend::Normal &&
                              ctx.canvas->fill_glyph(ctx.fonts->glyphs, font.get(), gi.gid, *gp, trm,
                                                     rgba(st.fill_color, alpha), font->serial);
                if (!cached)
                  ctx.canvas->fill_path(*gp, trm, raster::FillRule::NonZero, rgba(st.fill_color, alpha), blend());
              });
            }
          }
          if (strk && (st.stroke_color.paints || is_present(st.stroke_pattern))) {
            raster::StrokeStyle ss = st.stroke;
            // The outline is one em in size and `trm` enlarges it by the font size, line width
            // included, so the width is divided beforehand: 1 at size 12 becomes 1 / 12 and draws
            // as 1. With uneven horizontal scaling the geometric mean of both factors is used.
            double scale = std::sqrt(std::abs(fs * fs * h));
            ss.width = scale > 0 ? st.stroke.width / scale : st.stroke.width;
            if (is_present(st.stroke_pattern))
              stroke_with_pattern(*gp, trm, ss);
            else
              ctx.canvas->stroke_path(*gp, trm, ss, rgba(st.stroke_color, st.stroke_alpha * st.group_alpha), blend());
          }
        }
      }
    }
    // Word spacing applies to the single-byte code 32 alone, so a two-byte code of the same value
    // gets none.
    double spacing = st.char_spacing + ((nb == 1 && code == 32) ? st.word_spacing : 0);
    // In horizontal text the pen moves by the scaled sum of advance and spacing: a width of 0.5 at
    // size 12 with spacing 1 and scale 1 moves it by 7.
    if (font->vertical)
      tm = matrix_concat(translate_matrix(0, -fs + spacing), tm);
    else
      tm = matrix_concat(translate_matrix((w0 * fs + spacing) * h, 0), tm);
  }
}

void draw_form(RenderContext& ctx, Obj form, const GraphicsState& st, Obj resources, uint64_t depth) {
  if (!nesting_allows(depth)) return;
  Obj d = as_dict(form);
  auto content = decode_stream_content(form);
  if (!content) return;
  GraphicsState fs = st;
  // The form's matrix applies first and the caller's after it. All else in the state, clip and
  // soft mask included, carries over from the caller.
  fs.ctm = matrix_concat(obj_matrix(dict_get(d, "Matrix")), st.ctm);
  std::vector<double> bbox;
  for (Obj x : array_items(dict_get_resolved_value(d, "BBox"))) bbox.push_back(object_number(resolve(x)).value_or(0));
  if (bbox.size() == 4) {
    // The box is clipped as a path under the form's matrix, so a rotated form is cut to a rotated
    // box and not to an upright one.
    Path p;
    p.move_to(bbox[0], bbox[1]);
    p.line_to(bbox[2], bbox[1]);
    p.line_to(bbox[2], bbox[3]);
    p.line_to(bbox[0], bbox[3]);
    p.close();
    auto steps = fs.clip ? std::make_shared<std::vector<raster::ClipStep>>(*fs.clip)
                         : std::make_shared<std::vector<raster::ClipStep>>();
    steps->push_back({p, fs.ctm, raster::FillRule::NonZero});
    fs.clip = steps;
  }
  if (is_dict(as_dict(dict_get_resolved_value(d, "Group")))) {
    // A transparency group hands its opacity down; the group itself is not composited apart.
    fs.group_alpha = st.group_alpha * st.fill_alpha;
    // The caller's opacity has moved into `group_alpha`, so the form starts again at 1 or it would
    // count twice. A fill alpha of 0.5 inside a group at 0.8 gives 0.4 for everything in this
    // form.
    fs.fill_alpha = fs.stroke_alpha = 1;
    if (fs.blend != raster::Blend::Normal) fs.group_blend = fs.blend;
    fs.blend = raster::Blend::Normal;
  }
  Obj res = dict_get_resolved_value(d, "Resources");
  // A form without resources of its own looks names up in those of the stream that drew it.
  interpret_content(ctx, *content, is_dict(as_dict(res)) ? res : resources, std::move(fs), depth);
}

}  // namespace

GraphicsState initial_graphics_state(const Matrix& base) {
  GraphicsState s;
  s.ctm = base;
  return s;
}

// Nested streams come back through here, so depth and the remaining operator count are tested once
// for all of them. The state is taken by value, which means nothing the stream sets reaches the
// caller.
void interpret_content(RenderContext& ctx, const std::string& content, Obj resources, GraphicsState state,
                       uint64_t depth) {
  if (!nesting_allows(depth) || ctx.operators_left == 0) return;
  QPDF* q = ctx.document && ctx.document->pdf.qpdf ? ctx.document->pdf.qpdf.get() : nullptr;
  PrepassResult pre = prepass_page(q, content, resources);
  auto ops = parse_content_ops(pre.content());
  // Patterns in this stream live in its own space: the form's (or cell's, or page's) matrix.
  Matrix pattern_base = state.ctm;
  if (depth == 0) pattern_base = ctx.base_matrix;
  // The initialisers follow the order of the members in `Interp`, so a member added in the middle
  // of that struct must be added here as well.
  Interp in{ctx, resources, std::move(state), depth, pattern_base, {}, raster::kIdentity, raster::kIdentity, {}, 0,
            0,   -1};
  // Points into `pre`, which must therefore live until the run has ended.
  in.inline_images = &pre.inline_images;
  // Only for the top stream. Forms, cells and glyphs load their fonts as they meet them.
  if (depth == 0) in.load_fonts_ahead(ops);
  in.run(ops);
}

void draw_annotations(RenderContext& ctx, Obj page, const GraphicsState& page_state) {
  (void)page_state;
  auto numbers4 = [](Obj o, std::array<double, 4>& out) {
    auto v = array_items(resolve(o));
    if (v.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
      auto n = object_number(resolve(v[i]));
      if (!n) return false;
      out[i] = *n;
    }
    return true;
  };
  for (Obj a : array_items(dict_get_resolved_value(as_dict(page), "Annots"))) {
    Obj ad = as_dict(resolve(a));
    if (!is_dict(ad)) continue;
    // Only widgets (form fields) are drawn; other annotations belong to the viewer.
    if (name_of(dict_get_resolved_value(ad, "Subtype")).value_or("") != "Widget") continue;
    auto flags = object_int(dict_get_resolved_value(ad, "F")).value_or(0);
    // A widget with either bit set is left out.
    if (flags & (2 | 32)) continue;  // hidden or no-view
    std::array<double, 4> rect;
    if (!numbers4(dict_get(ad, "Rect"), rect)) continue;
    Obj apd = as_dict(dict_get_resolved_value(ad, "AP"));
    if (!is_dict(apd)) continue;
    Obj ap = dict_get_resolved_value(apd, "N");
    // The normal appearance is either one stream or a dictionary of streams, one per state, such
    // as those of a check box.
    if (!is_stream(ap)) {
      Obj states = as_dict(ap);
      if (!is_dict(states)) continue;
      // The widget's current state picks the stream by name. Without one, a single entry is used,
      // and among several there is no way to choose, so the widget is skipped.
      if (Obj as = dict_get_resolved_value(ad, "AS"); is_present(as)) {
        auto n = name_of(as);
        ap = n ? dict_get_resolved_value(states, *n) : Obj();
      } else {
        auto items = dict_items(states);
        ap = items.size() == 1 ? resolve(items[0].second) : Obj();
      }
      if (!is_stream(ap)) continue;
    }
    Obj fd = as_dict(ap);
    Matrix place = raster::kIdentity;
    std::array<double, 4> bbox;
    if (numbers4(dict_get(fd, "BBox"), bbox)) {
      Matrix m = obj_matrix(dict_get(fd, "Matrix"));
      // All four corners go through the form's matrix, as a rotation can make any of them the
      // outermost. The upright box around the results is what gets fitted to the rectangle.
      double cxs[4] = {std::min(bbox[0], bbox[2]), std::max(bbox[0], bbox[2]), std::max(bbox[0], bbox[2]),
                       std::min(bbox[0], bbox[2])};
      double cys[4] = {std::min(bbox[1], bbox[3]), std::min(bbox[1], bbox[3]), std::max(bbox[1], bbox[3]),
                       std::max(bbox[1], bbox[3])};
      double bx0 = 1e300, by0 = 1e300, bx1 = -1e300, by1 = -1e300;
      for (int i = 0; i < 4; ++i) {
        double x = m[0] * cxs[i] + m[2] * cys[i] + m[4], y = m[1] * cxs[i] + m[3] * cys[i] + m[5];
        bx0 = std::min(bx0, x), bx1 = std::max(bx1, x), by0 = std::min(by0, y), by1 = std::max(by1, y);
      }
      double rx0 = std::min(rect[0], rect[2]), rx1 = std::max(rect[0], rect[2]);
      double ry0 = std::min(rect[1], rect[3]), ry1 = std::max(rect[1], rect[3]);
      // A box 50 wide in a rectangle from 100 to 200 gives a scale of 2, and with its left edge at
      // 0 the offset becomes 100. A box of almost no width or height keeps scale 1, which avoids
      // dividing by zero.
      double sx = (bx1 - bx0) > 1e-9 ? (rx1 - rx0) / (bx1 - bx0) : 1,
             sy = (by1 - by0) > 1e-9 ? (ry1 - ry0) / (by1 - by0) : 1;
      place = {sx, 0, 0, sy, rx0 - bx0 * sx, ry0 - by0 * sy};
    }
    // Each widget starts from a fresh state on the base matrix, so nothing the page content or
    // another widget set carries over. `draw_form` applies the form's own matrix first, which is
    // why `place` was computed from the transformed box.
    GraphicsState st = initial_graphics_state(matrix_concat(place, ctx.base_matrix));
    draw_form(ctx, ap, st, Obj(), 1);
  }
}

}  // namespace vellith::pdf::render
