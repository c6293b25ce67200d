// From decoded planes to pixels: each plane scaled to the output size (plain replication or
// the triangle filters of the reference decoder's "fancy" upsampling), then interleaved, with
// YCbCr or YCCK converted through its fixed-point tables. Works one output row at a time, so
// nothing beyond the planes and the result is held.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "vellith-core/jpeg/decoder.h"

namespace vellith::jpeg_detail {
namespace {

struct ColourTables {
  std::array<std::int32_t, 256> cr_r, cb_b, cr_g, cb_g;
  // Clamping to 0..255 by table: the converted values lie within -256..511.
  std::array<std::uint8_t, 1024> clamp;
  std::uint8_t limit(std::int32_t v) const { return clamp[static_cast<std::size_t>((v + 384) & 1023)]; }
  ColourTables() {
    for (int i = 0; i < 1024; ++i) clamp[i] = static_cast<std::uint8_t>(std::clamp(i - 384, 0, 255));
    for (int i = 0; i < 256; ++i) {
      const std::int64_t x = i - 128;
      cr_r[i] = static_cast<std::int32_t>((91881 * x + 32768) >> 16);
      cb_b[i] = static_cast<std::int32_t>((116130 * x + 32768) >> 16);
      cr_g[i] = static_cast<std::int32_t>(-46802 * x);
      cb_g[i] = static_cast<std::int32_t>(-22554 * x + 32768);
    }
  }
};
const ColourTables& colour_tables() {
  static const ColourTables t;
  return t;
}

enum class Method { Copy, Vertical, Horizontal, HorizontalReplicate, Both, BothReplicate, Replicate, Zero };

// How one component's plane reaches the output size.
struct PlaneScaler {
  const JpegComponent* c = nullptr;
  Method method = Method::Zero;
  std::size_t stride = 0, w = 0, h = 0, out_w = 0;
  std::size_t fx = 1, fy = 1;          // replication factors
  std::vector<std::int32_t> sums;      // column sums of the two-dimensional filter
  std::vector<std::uint8_t> vertical;  // the vertically filtered row before the horizontal pass

  PlaneScaler(const JpegDecoder& d, const JpegComponent& comp, std::size_t output_width) : c(&comp) {
    const unsigned p = d.block_size;
    const unsigned dh = comp.r * comp.h / p, ev = comp.r * comp.v / p;
    stride = comp.blocks_w * comp.r;
    w = std::max<std::size_t>(comp.plane_width, 1);
    h = std::max<std::size_t>(comp.plane_height, 1);
    out_w = output_width;
    if (dh == d.h_max && ev == d.v_max) {
      method = Method::Copy;
    } else if (dh == d.h_max && 2 * ev == d.v_max && p != 1) {
      method = Method::Vertical;
    } else if (2 * dh == d.h_max && ev == d.v_max) {
      method = p != 1 && w >= 3 ? Method::Horizontal : Method::HorizontalReplicate;
    } else if (2 * dh == d.h_max && 2 * ev == d.v_max) {
      method = p != 1 && w >= 3 ? Method::Both : Method::BothReplicate;
    } else if (dh != 0 && ev != 0 && d.h_max % dh == 0 && d.v_max % ev == 0) {
      method = Method::Replicate;
      fx = d.h_max / dh;
      fy = d.v_max / ev;
    }
    if (method == Method::Both) sums.resize(w);
  }

  const std::uint8_t* row(std::size_t i) const { return c->plane.data() + std::min(i, h - 1) * stride; }

  // The samples of output row y.
  void produce(std::size_t y, std::uint8_t* out) {
    switch (method) {
      case Method::Copy: {
        const std::uint8_t* in = row(y);
        const std::size_t n = std::min(out_w, w);
        std::copy(in, in + n, out);
        std::fill(out + n, out + out_w, in[w - 1]);
        break;
      }
      case Method::Vertical: {
        const std::size_t i = y / 2;
        const std::uint8_t* a = row(i);
        const std::uint8_t* b = (y & 1) ? row(std::min(i + 1, h - 1)) : row(i == 0 ? 0 : i - 1);
        const int bias = (y & 1) ? 2 : 1;
        const std::size_t n = std::min(out_w, w);
        for (std::size_t x = 0; x < n; ++x) out[x] = static_cast<std::uint8_t>((3 * a[x] + b[x] + bias) >> 2);
        std::fill(out + n, out + out_w, n ? out[n - 1] : 0);
        break;
      }
      case Method::Horizontal: horizontal(row(y), out); break;
      case Method::HorizontalReplicate: {
        const std::uint8_t* in = row(y);
        for (std::size_t x = 0; x < out_w; ++x) out[x] = in[std::min(x / 2, w - 1)];
        break;
      }
      case Method::Both: {
        const std::size_t i = y / 2;
        const std::uint8_t* a = row(i);
        const std::uint8_t* b = (y & 1) ? row(std::min(i + 1, h - 1)) : row(i == 0 ? 0 : i - 1);
        for (std::size_t cx = 0; cx < w; ++cx) sums[cx] = 3 * a[cx] + b[cx];
        both(out);
        break;
      }
      case Method::BothReplicate: {
        const std::uint8_t* in = row(y / 2);
        for (std::size_t x = 0; x < out_w; ++x) out[x] = in[std::min(x / 2, w - 1)];
        break;
      }
      case Method::Replicate: {
        const std::uint8_t* in = row(y / fy);
        for (std::size_t x = 0; x < out_w; ++x) out[x] = in[std::min(x / fx, w - 1)];
        break;
      }
      case Method::Zero: std::fill(out, out + out_w, 0); break;
    }
  }

  // Sample x of a row twice as wide as the plane (row buffers hold 2w samples or more).
  static void put(std::uint8_t* out, std::size_t x, int v) { out[x] = static_cast<std::uint8_t>(v); }
  // Samples a row buffer must hold for `produce`.
  std::size_t buffer_width() const { return std::max(out_w, 2 * w); }

  void horizontal(const std::uint8_t* in, std::uint8_t* out) const {
    put(out, 0, in[0]);
    put(out, 1, (3 * in[0] + in[1] + 2) >> 2);
    for (std::size_t cx = 1; cx + 1 < w; ++cx) {
      put(out, 2 * cx, (3 * in[cx] + in[cx - 1] + 1) >> 2);
      put(out, 2 * cx + 1, (3 * in[cx] + in[cx + 1] + 2) >> 2);
    }
    put(out, 2 * w - 2, (3 * in[w - 1] + in[w - 2] + 1) >> 2);
    put(out, 2 * w - 1, in[w - 1]);
    // A plane shorter than half the output (never for a well-formed frame) repeats its edge.
    for (std::size_t x = 2 * w; x < out_w; ++x) out[x] = in[w - 1];
  }

  void both(std::uint8_t* out) const {
    const std::int32_t* t = sums.data();
    put(out, 0, (4 * t[0] + 8) >> 4);
    put(out, 1, (3 * t[0] + t[1] + 7) >> 4);
    for (std::size_t cx = 1; cx + 1 < w; ++cx) {
      put(out, 2 * cx, (3 * t[cx] + t[cx - 1] + 8) >> 4);
      put(out, 2 * cx + 1, (3 * t[cx] + t[cx + 1] + 7) >> 4);
    }
    put(out, 2 * w - 2, (3 * t[w - 1] + t[w - 2] + 8) >> 4);
    put(out, 2 * w - 1, (4 * t[w - 1] + 7) >> 4);
    for (std::size_t x = 2 * w; x < out_w; ++x) out[x] = static_cast<std::uint8_t>((4 * t[w - 1] + 7) >> 4);
  }
};

bool stream_is_rgb(const JpegDecoder& d) {
  if (d.jfif_seen) return false;
  if (d.adobe_seen) return d.adobe_transform == 0;
  return d.components[0].id == 'R' && d.components[1].id == 'G' && d.components[2].id == 'B';
}

}  // namespace

DecodedJpeg assemble_pixels(const JpegDecoder& d, bool colour_transform) {
  DecodedJpeg out;
  const std::size_t n = d.components.size();
  const std::size_t ow = scaled_size(d.width, d.block_size), oh = scaled_size(d.height, d.block_size);
  out.width = ow;
  out.height = oh;
  out.components = n;
  out.adobe_cmyk = n == 4 && d.adobe_seen;
  out.pixels.resize(ow * oh * n);

  std::vector<PlaneScaler> scalers;
  scalers.reserve(n);
  for (const JpegComponent& c : d.components) scalers.emplace_back(d, c, ow);
  std::vector<std::vector<std::uint8_t>> rows;
  for (const PlaneScaler& sc : scalers) rows.emplace_back(sc.buffer_width());

  bool convert = false;
  if (n == 3) convert = !stream_is_rgb(d) && (colour_transform || d.adobe_seen);
  if (n == 4) convert = d.adobe_seen && d.adobe_transform == 2;
  const ColourTables& t = colour_tables();

  for (std::size_t y = 0; y < oh; ++y) {
    std::uint8_t* o = out.pixels.data() + y * ow * n;
    if (n == 1) {
      if (scalers[0].method == Method::Copy) {
        scalers[0].produce(y, o);
      } else {
        scalers[0].produce(y, rows[0].data());
        std::copy(rows[0].begin(), rows[0].begin() + std::ptrdiff_t(ow), o);
      }
      continue;
    }
    for (std::size_t c = 0; c < n; ++c) scalers[c].produce(y, rows[c].data());
    const std::uint8_t *p0 = rows[0].data(), *p1 = rows[1].data(), *p2 = rows[2].data();
    if (!convert) {
      if (n == 3) {
        for (std::size_t x = 0; x < ow; ++x) {
          o[3 * x] = p0[x];
          o[3 * x + 1] = p1[x];
          o[3 * x + 2] = p2[x];
        }
      } else {
        const std::uint8_t* p3 = rows[3].data();
        for (std::size_t x = 0; x < ow; ++x) {
          o[4 * x] = p0[x];
          o[4 * x + 1] = p1[x];
          o[4 * x + 2] = p2[x];
          o[4 * x + 3] = p3[x];
        }
      }
      continue;
    }
    if (n == 3) {
      for (std::size_t x = 0; x < ow; ++x) {
        const std::int32_t yy = p0[x], cb = p1[x], cr = p2[x];
        o[3 * x] = t.limit(yy + t.cr_r[cr]);
        o[3 * x + 1] = t.limit(yy + ((t.cb_g[cb] + t.cr_g[cr]) >> 16));
        o[3 * x + 2] = t.limit(yy + t.cb_b[cb]);
      }
    } else {
      const std::uint8_t* p3 = rows[3].data();
      for (std::size_t x = 0; x < ow; ++x) {
        const std::int32_t yy = p0[x], cb = p1[x], cr = p2[x];
        o[4 * x] = t.limit(255 - (yy + t.cr_r[cr]));
        o[4 * x + 1] = t.limit(255 - (yy + ((t.cb_g[cb] + t.cr_g[cr]) >> 16)));
        o[4 * x + 2] = t.limit(255 - (yy + t.cb_b[cb]));
        o[4 * x + 3] = p3[x];
      }
    }
  }
  return out;
}

}  // namespace vellith::jpeg_detail
