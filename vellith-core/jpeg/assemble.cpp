// From decoded planes to pixels: each plane scaled to the output size (plain replication or
// the triangle filters of the reference decoder's "fancy" upsampling), then interleaved, with
// YCbCr or YCCK converted through its fixed-point tables. Works one output row at a time, so
// nothing beyond the planes and the result is held.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vellith-core/jpeg/decoder.h"
#include "vellith-core/jpeg/simd.h"

namespace vellith::jpeg_detail {
namespace {

// Fixed-point conversion factors with 16 fractional bits, one entry per chroma byte. The red and
// blue tables are already rounded and shifted, while the two green ones keep their fraction so
// that their sum is rounded only once. assemble_into uses these tables for four-component pixels;
// three-component rows go through ycc_pixel instead.
struct ColourTables {
  std::array<std::int32_t, 256> cr_r, cb_b, cr_g, cb_g;
  // Clamping to 0..255 by table: the converted values lie within -256..511.
  std::array<std::uint8_t, 1024> clamp;
  // The offset of 384 makes negative values valid indices: -10 reads entry 374, which holds 0, and
  // 300 reads entry 684, which holds 255. The mask keeps the index inside the array, but a value
  // outside -384..639 would wrap to a wrong entry.
  std::uint8_t limit(std::int32_t v) const { return clamp[static_cast<std::size_t>((v + 384) & 1023)]; }
  ColourTables() {
    for (int i = 0; i < 1024; ++i) clamp[i] = static_cast<std::uint8_t>(std::clamp(i - 384, 0, 255));
    for (int i = 0; i < 256; ++i) {
      const std::int64_t x = i - 128;
      // For i = 255, x is 127 and the entry is (11668887 + 32768) >> 16 = 178.
      cr_r[i] = static_cast<std::int32_t>((91881 * x + 32768) >> 16);
      cb_b[i] = static_cast<std::int32_t>((116130 * x + 32768) >> 16);
      cr_g[i] = static_cast<std::int32_t>(-46802 * x);
      // The rounding half for green sits in this table alone; adding it to cr_g as well would
      // count it twice in the sum.
      cb_g[i] = static_cast<std::int32_t>(-22554 * x + 32768);
    }
  }
};
const ColourTables& colour_tables() {
  // Built on the first call, then shared by all later ones.
  static const ColourTables t;
  return t;
}

// One output row of the two-dimensional triangle filter from plane rows a (nearer) and b: column
// sums into t, then 2w samples. w is 3 or more.
void both_row(const std::uint8_t* a, const std::uint8_t* b, std::size_t w, std::int16_t* t, std::uint8_t* out) {
  // A sum is at most 3 * 255 + 255 = 1020, so it fits 16 bits; the horizontal pass then reaches at
  // most 4088 before its shift, which gives 255, so no clamp is needed.
  for (std::size_t cx = 0; cx < w; ++cx) t[cx] = static_cast<std::int16_t>(3 * a[cx] + b[cx]);
  // The outermost samples have no neighbour on one side, so the edge column stands in for it: 3 *
  // t[0] + t[0].
  out[0] = static_cast<std::uint8_t>((4 * t[0] + 8) >> 4);
  out[1] = static_cast<std::uint8_t>((3 * t[0] + t[1] + 7) >> 4);
  for (std::size_t cx = 1; cx + 1 < w; ++cx) {
    // The biases 8 and 7 send exact halves up on a column's left sample and down on its right one,
    // so ties do not drift one way. With neighbouring sums 40 and 80, the right sample of the
    // first is (120 + 80 + 7) >> 4 = 12 (exactly 12.5), and the left sample of the second is (240
    // + 40 + 8) >> 4 = 18 (exactly 17.5).
    out[2 * cx] = static_cast<std::uint8_t>((3 * t[cx] + t[cx - 1] + 8) >> 4);
    out[2 * cx + 1] = static_cast<std::uint8_t>((3 * t[cx] + t[cx + 1] + 7) >> 4);
  }
  out[2 * w - 2] = static_cast<std::uint8_t>((3 * t[w - 1] + t[w - 2] + 8) >> 4);
  out[2 * w - 1] = static_cast<std::uint8_t>((4 * t[w - 1] + 7) >> 4);
}

// The horizontal triangle filter's samples 2 cx to 2w - 3, from plane columns cx to w - 2.
void horizontal_middle_from(const std::uint8_t* in, std::size_t w, std::uint8_t* out, std::size_t cx) {
  // cx must start at 1 or more, since in[cx - 1] is read. Here the left sample rounds halves down
  // and the right one up: 10 beside 12 gives 43 >> 2 = 10 on the left and 44 >> 2 = 11 on the
  // right.
  for (; cx + 1 < w; ++cx) {
    out[2 * cx] = static_cast<std::uint8_t>((3 * in[cx] + in[cx - 1] + 1) >> 2);
    out[2 * cx + 1] = static_cast<std::uint8_t>((3 * in[cx] + in[cx + 1] + 2) >> 2);
  }
}
void horizontal_middle(const std::uint8_t* in, std::size_t w, std::uint8_t* out) {
  horizontal_middle_from(in, w, out, 1);
}

// YCbCr to RGB through the fixed-point factors of the tables above, computed (the same values).
inline void ycc_pixel(std::int32_t y, std::int32_t cb, std::int32_t cr, std::uint8_t* o) {
  // Centring makes 128 the neutral chroma value. For y = 100, cb = 128, cr = 228 the offsets are
  // 140, -71 and 0, so the pixel is 240, 29, 100.
  cb -= 128;
  cr -= 128;
  o[0] = static_cast<std::uint8_t>(std::clamp(y + ((91881 * cr + 32768) >> 16), 0, 255));
  // Both products are summed before the single shift, which matches the way the green tables are
  // combined; shifting each one alone could differ by one.
  o[1] = static_cast<std::uint8_t>(std::clamp(y + ((-22554 * cb - 46802 * cr + 32768) >> 16), 0, 255));
  o[2] = static_cast<std::uint8_t>(std::clamp(y + ((116130 * cb + 32768) >> 16), 0, 255));
}

void ycc_row(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* out, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) ycc_pixel(y[x], cb[x], cr[x], out + 3 * x);
}

void ycc_row_rgba(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* out,
                  std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    ycc_pixel(y[x], cb[x], cr[x], out + 4 * x);
    out[4 * x + 3] = 255;
  }
}

void grey_row_rgba(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = in[x];
    out[4 * x + 3] = 255;
  }
}

#ifdef VELLITH_JPEG_AVX2
using namespace simd;

// Sixteen even and sixteen odd samples (each 0..255) as 32 bytes, alternating.
VELLITH_AVX2_INLINE void store_interleaved(I16x16 even, I16x16 odd, std::uint8_t* out) {
  // Indices 0 to 15 pick from `even` and 16 to 31 from `odd`, so `lo` holds the first eight pairs
  // and `hi` the last eight. The narrowing below keeps only the low byte of each lane and does not
  // saturate, hence the required range.
  const I16x16 lo = __builtin_shufflevector(even, odd, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const I16x16 hi = __builtin_shufflevector(even, odd, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  const U8x16 lo8 = __builtin_convertvector(lo, U8x16), hi8 = __builtin_convertvector(hi, U8x16);
  std::memcpy(out, &lo8, 16);
  std::memcpy(out + 16, &hi8, 16);
}

// Gives the same samples as both_row. The column sums are finished for the whole row first,
// because the horizontal pass loads sums on both sides of its current column.
VELLITH_AVX2_FN void both_row_avx2(const std::uint8_t* a, const std::uint8_t* b, std::size_t w, std::int16_t* t,
                                   std::uint8_t* out) {
  std::size_t cx = 0;
  for (; cx + 16 <= w; cx += 16) {
    U8x16 va, vb;
    std::memcpy(&va, a + cx, 16);
    std::memcpy(&vb, b + cx, 16);
    const I16x16 sum = __builtin_convertvector(va, I16x16) * 3 + __builtin_convertvector(vb, I16x16);
    std::memcpy(t + cx, &sum, sizeof sum);
  }
  for (; cx < w; ++cx) t[cx] = static_cast<std::int16_t>(3 * a[cx] + b[cx]);
  out[0] = static_cast<std::uint8_t>((4 * t[0] + 8) >> 4);
  out[1] = static_cast<std::uint8_t>((3 * t[0] + t[1] + 7) >> 4);
  // The bound is strict because `right` reads up to t[cx + 16], which must be no later than t[w -
  // 1]. With w = 17 no vector step runs; with w = 18 one step covers columns 1 to 16.
  for (cx = 1; cx + 16 < w; cx += 16) {
    I16x16 mid, left, right;
    std::memcpy(&mid, t + cx, sizeof mid);
    std::memcpy(&left, t + cx - 1, sizeof left);
    std::memcpy(&right, t + cx + 1, sizeof right);
    const I16x16 even = (mid * 3 + left + 8) >> 4, odd = (mid * 3 + right + 7) >> 4;
    store_interleaved(even, odd, out + 2 * cx);
  }
  for (; cx + 1 < w; ++cx) {
    out[2 * cx] = static_cast<std::uint8_t>((3 * t[cx] + t[cx - 1] + 8) >> 4);
    out[2 * cx + 1] = static_cast<std::uint8_t>((3 * t[cx] + t[cx + 1] + 7) >> 4);
  }
  out[2 * w - 2] = static_cast<std::uint8_t>((3 * t[w - 1] + t[w - 2] + 8) >> 4);
  out[2 * w - 1] = static_cast<std::uint8_t>((4 * t[w - 1] + 7) >> 4);
}

VELLITH_AVX2_FN void horizontal_middle_avx2(const std::uint8_t* in, std::size_t w, std::uint8_t* out) {
  std::size_t cx = 1;
  // As in both_row_avx2, the strict bound keeps the load of right-hand neighbours inside the row.
  // The scalar helper then continues from whatever column this loop stopped at.
  for (; cx + 16 < w; cx += 16) {
    U8x16 left, mid, right;
    std::memcpy(&left, in + cx - 1, 16);
    std::memcpy(&mid, in + cx, 16);
    std::memcpy(&right, in + cx + 1, 16);
    const I16x16 m3 = __builtin_convertvector(mid, I16x16) * 3;
    const I16x16 even = (m3 + __builtin_convertvector(left, I16x16) + 1) >> 2;
    const I16x16 odd = (m3 + __builtin_convertvector(right, I16x16) + 2) >> 2;
    store_interleaved(even, odd, out + 2 * cx);
  }
  horizontal_middle_from(in, w, out, cx);
}

VELLITH_AVX2_INLINE I32x8 clamp_byte(I32x8 v) {
  // A vector comparison gives all ones in the lanes where it holds. Negative lanes are therefore
  // cleared here, and lanes above 255 become all ones below and are cut to 255: -5 gives 0 and 300
  // gives 255.
  v &= ~(v < 0);
  return (v | (v > 255)) & 255;
}

// Eight pixels as R | G << 8 | B << 16 words.
VELLITH_AVX2_INLINE I32x8 ycc_words(I16x8 y, I16x8 cb, I16x8 cr) {
  // The products reach about 15 million, so the arithmetic needs 32-bit lanes. The top byte of
  // each resulting word stays zero, which lets the RGBA caller add its alpha with a plain OR.
  const I32x8 l = __builtin_convertvector(y, I32x8), b = __builtin_convertvector(cb, I32x8) - 128,
              r = __builtin_convertvector(cr, I32x8) - 128;
  const I32x8 red = clamp_byte(l + ((91881 * r + 32768) >> 16));
  const I32x8 green = clamp_byte(l + ((-22554 * b - 46802 * r + 32768) >> 16));
  const I32x8 blue = clamp_byte(l + ((116130 * b + 32768) >> 16));
  return red | (green << 8) | (blue << 16);
}

// Four words' three low bytes to `out`, with four bytes of no meaning after them.
VELLITH_AVX2_INLINE void store_three_of_four(I32x4 words, std::uint8_t* out) {
  const U8x16 bytes = (U8x16)words;
  // The unused fourth bytes (3, 7, 11, 15) are gathered at the end, so the twelve useful ones are
  // contiguous. All sixteen are written, so the caller needs room for them and must store in
  // ascending order.
  const U8x16 packed = __builtin_shufflevector(bytes, bytes, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
  std::memcpy(out, &packed, 16);
}

VELLITH_AVX2_FN void ycc_row_avx2(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                                  std::uint8_t* out, std::size_t n) {
  std::size_t x = 0;
  // Each step writes 48 bytes and four more that the next step (or the scalar end) overwrites.
  for (; x + 18 <= n; x += 16) {
    U8x16 vy, vb, vr;
    std::memcpy(&vy, y + x, 16);
    std::memcpy(&vb, cb + x, 16);
    std::memcpy(&vr, cr + x, 16);
    const I16x16 wy = __builtin_convertvector(vy, I16x16), wb = __builtin_convertvector(vb, I16x16),
                 wr = __builtin_convertvector(vr, I16x16);
    const I32x8 lo = ycc_words(__builtin_shufflevector(wy, wy, 0, 1, 2, 3, 4, 5, 6, 7),
                               __builtin_shufflevector(wb, wb, 0, 1, 2, 3, 4, 5, 6, 7),
                               __builtin_shufflevector(wr, wr, 0, 1, 2, 3, 4, 5, 6, 7));
    const I32x8 hi = ycc_words(__builtin_shufflevector(wy, wy, 8, 9, 10, 11, 12, 13, 14, 15),
                               __builtin_shufflevector(wb, wb, 8, 9, 10, 11, 12, 13, 14, 15),
                               __builtin_shufflevector(wr, wr, 8, 9, 10, 11, 12, 13, 14, 15));
    std::uint8_t* o = out + 3 * x;
    // Each store spills four bytes onto the start of the next, so the order matters. The last one
    // reaches byte 51 of the step, which is within the 18th pixel; this is why the loop asks for
    // 18 remaining pixels although it converts 16. With 17 left there would be only 51 bytes of
    // room for 52.
    store_three_of_four(__builtin_shufflevector(lo, lo, 0, 1, 2, 3), o);
    store_three_of_four(__builtin_shufflevector(lo, lo, 4, 5, 6, 7), o + 12);
    store_three_of_four(__builtin_shufflevector(hi, hi, 0, 1, 2, 3), o + 24);
    store_three_of_four(__builtin_shufflevector(hi, hi, 4, 5, 6, 7), o + 36);
  }
  // After a vector step at least two pixels remain, so this loop always overwrites the spilled
  // bytes.
  for (; x < n; ++x) ycc_pixel(y[x], cb[x], cr[x], out + 3 * x);
}

VELLITH_AVX2_FN void ycc_row_rgba_avx2(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                                       std::uint8_t* out, std::size_t n) {
  std::size_t x = 0;
  // Sixteen RGBA pixels fill exactly 64 bytes with nothing spilled, so a full group of 16 is
  // enough here, unlike in ycc_row_avx2.
  for (; x + 16 <= n; x += 16) {
    U8x16 vy, vb, vr;
    std::memcpy(&vy, y + x, 16);
    std::memcpy(&vb, cb + x, 16);
    std::memcpy(&vr, cr + x, 16);
    const I16x16 wy = __builtin_convertvector(vy, I16x16), wb = __builtin_convertvector(vb, I16x16),
                 wr = __builtin_convertvector(vr, I16x16);
    const I32x8 lo = ycc_words(__builtin_shufflevector(wy, wy, 0, 1, 2, 3, 4, 5, 6, 7),
                               __builtin_shufflevector(wb, wb, 0, 1, 2, 3, 4, 5, 6, 7),
                               __builtin_shufflevector(wr, wr, 0, 1, 2, 3, 4, 5, 6, 7)) |
                     std::int32_t(0xFF000000u);
    const I32x8 hi = ycc_words(__builtin_shufflevector(wy, wy, 8, 9, 10, 11, 12, 13, 14, 15),
                               __builtin_shufflevector(wb, wb, 8, 9, 10, 11, 12, 13, 14, 15),
                               __builtin_shufflevector(wr, wr, 8, 9, 10, 11, 12, 13, 14, 15)) |
                     std::int32_t(0xFF000000u);
    std::memcpy(out + 4 * x, &lo, 32);
    std::memcpy(out + 4 * x + 32, &hi, 32);
  }
  ycc_row_rgba(y + x, cb + x, cr + x, out + 4 * x, n - x);
}

VELLITH_AVX2_FN void grey_row_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  std::size_t x = 0;
  for (; x + 16 <= n; x += 16) {
    U8x16 v;
    std::memcpy(&v, in + x, 16);
    const I16x16 w = __builtin_convertvector(v, I16x16);
    // Multiplying by 0x010101 copies the grey byte into the three low bytes; no carry can occur as
    // the value is at most 255. For example 0x7F becomes 0x7F7F7F, and the OR makes it 0xFF7F7F7F.
    const I32x8 lo = __builtin_convertvector(__builtin_shufflevector(w, w, 0, 1, 2, 3, 4, 5, 6, 7), I32x8) * 0x010101 |
                     std::int32_t(0xFF000000u);
    const I32x8 hi =
        __builtin_convertvector(__builtin_shufflevector(w, w, 8, 9, 10, 11, 12, 13, 14, 15), I32x8) * 0x010101 |
        std::int32_t(0xFF000000u);
    std::memcpy(out + 4 * x, &lo, 32);
    std::memcpy(out + 4 * x + 32, &hi, 32);
  }
  grey_row_rgba(in + x, out + 4 * x, n - x);
}

// The processor is tested once per constant, not once per row. Both choices must keep the same
// signature and produce identical bytes, so that output does not depend on the machine.
const auto kBothRow = have_avx2() ? both_row_avx2 : both_row;
const auto kGreyRowRgba = have_avx2() ? grey_row_rgba_avx2 : grey_row_rgba;
const auto kHorizontalMiddle = have_avx2() ? horizontal_middle_avx2 : horizontal_middle;
const auto kYccRowRgba = have_avx2() ? ycc_row_rgba_avx2 : ycc_row_rgba;
const auto kYccRow = have_avx2() ? ycc_row_avx2 : ycc_row;
#else
// The same names bound at compile time, so the code below is written once for both builds.
constexpr auto kBothRow = both_row;
constexpr auto kGreyRowRgba = grey_row_rgba;
constexpr auto kHorizontalMiddle = horizontal_middle;
constexpr auto kYccRow = ycc_row;
constexpr auto kYccRowRgba = ycc_row_rgba;
#endif

// The name tells which axes are doubled by a filter. The Replicate forms repeat samples instead,
// and Zero yields rows of zeros for ratios that are not whole numbers.
enum class Method { Copy, Vertical, Horizontal, HorizontalReplicate, Both, BothReplicate, Replicate, Zero };

// How one component's plane reaches the output size.
struct PlaneScaler {
  // Borrowed, not owned: the component and its plane must outlive the scaler and any row pointer
  // taken from it.
  const JpegComponent* c = nullptr;
  Method method = Method::Zero;
  // `stride` spans whole blocks, padding included, while `w` and `h` count only the samples that
  // belong to the image.
  std::size_t stride = 0, w = 0, h = 0, out_w = 0;
  std::size_t fx = 1, fy = 1;          // replication factors
  std::vector<std::int16_t> sums;      // column sums of the two-dimensional filter
  std::vector<std::uint8_t> vertical;  // the vertically filtered row before the horizontal pass

  PlaneScaler(const JpegDecoder& d, const JpegComponent& comp, std::size_t output_width) : c(&comp) {
    const unsigned p = d.block_size;
    // Sampling factors as they stand after the inverse DCT, which may have produced larger blocks
    // for a subsampled component. With h_max = 2, block_size 4 and a component with h = 1 and r =
    // 8, dh is 8 * 1 / 4 = 2, so that component already has full width and needs no scaling.
    const unsigned dh = comp.r * comp.h / p, ev = comp.r * comp.v / p;
    stride = comp.blocks_w * comp.r;
    // A minimum of 1 keeps w - 1 and h - 1, used for edge clamping, from wrapping around.
    w = std::max<std::size_t>(comp.plane_width, 1);
    h = std::max<std::size_t>(comp.plane_height, 1);
    out_w = output_width;
    if (dh == d.h_max && ev == d.v_max) {
      method = Method::Copy;
    } else if (dh == d.h_max && 2 * ev == d.v_max && p != 1) {
      // With one sample per block this filter is not used; the same ratio then falls through to
      // Replicate with fx = 1 and fy = 2.
      method = Method::Vertical;
    } else if (2 * dh == d.h_max && ev == d.v_max) {
      // The filters treat both edge columns apart from the middle and are used only from three
      // columns on; narrower planes repeat samples.
      method = p != 1 && w >= 3 ? Method::Horizontal : Method::HorizontalReplicate;
    } else if (2 * dh == d.h_max && 2 * ev == d.v_max) {
      method = p != 1 && w >= 3 ? Method::Both : Method::BothReplicate;
    } else if (dh != 0 && ev != 0 && d.h_max % dh == 0 && d.v_max % ev == 0) {
      // Covers the remaining whole ratios, for instance dh = 1 with h_max = 4 giving fx = 4. A
      // ratio such as 2 to 3 fails the remainder test and leaves the method at Zero.
      method = Method::Replicate;
      fx = d.h_max / dh;
      fy = d.v_max / ev;
    }
    if (method == Method::Both) sums.resize(w);
  }

  // Rows past the bottom repeat the last one, so callers may ask for any output row.
  const std::uint8_t* row(std::size_t i) const { return c->plane.data() + std::min(i, h - 1) * stride; }

  // The samples of output row y: in `out`, or straight from the plane.
  const std::uint8_t* produce(std::size_t y, std::uint8_t* out) {
    switch (method) {
      case Method::Copy: {
        const std::uint8_t* in = row(y);
        // No copy is made: the caller gets a pointer into the plane and its buffer stays
        // untouched, so it must read from the returned pointer and not from `out`.
        if (out_w <= w) return in;
        std::copy(in, in + w, out);
        std::fill(out + w, out + out_w, in[w - 1]);
        break;
      }
      case Method::Vertical: {
        const std::size_t i = y / 2;
        const std::uint8_t* a = row(i);
        // Even output rows lean towards the plane row above and odd ones towards the row below: y
        // = 4 blends row 2 with row 1, y = 5 blends row 2 with row 3. At the top and bottom edges
        // `b` is the same row as `a`, which leaves the samples unchanged.
        const std::uint8_t* b = (y & 1) ? row(std::min(i + 1, h - 1)) : row(i == 0 ? 0 : i - 1);
        // The bias alternates by row for the same reason as in the horizontal filter: exact halves
        // go down on even rows and up on odd ones.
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
        // This writes 2w samples even when the output is narrower, which is why row buffers are
        // sized by buffer_width() and not by out_w.
        kBothRow(a, b, w, sums.data(), out);
        // Repeats the value the filter gave its last sample, computed again from the last column
        // sum.
        for (std::size_t x = 2 * w; x < out_w; ++x) out[x] = static_cast<std::uint8_t>((4 * sums[w - 1] + 7) >> 4);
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
    return out;
  }

  // Sample x of a row twice as wide as the plane (row buffers hold 2w samples or more).
  static void put(std::uint8_t* out, std::size_t x, int v) { out[x] = static_cast<std::uint8_t>(v); }
  // Samples a row buffer must hold for `produce`.
  std::size_t buffer_width() const { return std::max(out_w, 2 * w); }

  // Reads in[1] and in[w - 2], which the constructor's minimum of three columns covers. The
  // outermost samples are plain copies, and the two next to them follow the rounding of the middle
  // part: with w = 3 the middle fills samples 2 and 3, and this method 0, 1, 4 and 5.
  void horizontal(const std::uint8_t* in, std::uint8_t* out) const {
    put(out, 0, in[0]);
    put(out, 1, (3 * in[0] + in[1] + 2) >> 2);
    kHorizontalMiddle(in, w, out);
    put(out, 2 * w - 2, (3 * in[w - 1] + in[w - 2] + 1) >> 2);
    put(out, 2 * w - 1, in[w - 1]);
    // A plane shorter than half the output (never for a well-formed frame) repeats its edge.
    for (std::size_t x = 2 * w; x < out_w; ++x) out[x] = in[w - 1];
  }
};

bool stream_is_rgb(const JpegDecoder& d) {
  // The order sets the precedence: a JFIF segment rules out RGB, then an Adobe segment decides by
  // its transform value, and only without either do the component ids count. Three components are
  // indexed, so the caller checks the count first.
  if (d.jfif_seen) return false;
  if (d.adobe_seen) return d.adobe_transform == 0;
  return d.components[0].id == 'R' && d.components[1].id == 'G' && d.components[2].id == 'B';
}

}  // namespace

// Uses the same scaled sizes as assemble_into, so a buffer of width * height * components bytes
// fits its output when no alpha is requested.
JpegLayout output_layout(const JpegDecoder& d) {
  JpegLayout l;
  l.width = scaled_size(d.width, d.block_size);
  l.height = scaled_size(d.height, d.block_size);
  l.components = d.components.size();
  l.adobe_cmyk = l.components == 4 && d.adobe_seen;
  return l;
}

// `pixels` must have room for the scaled width times height times pixel_bytes; nothing here checks
// it. The decoder is only read and all scratch space is local, so the same planes can be written
// out more than once.
void assemble_into(const JpegDecoder& d, bool colour_transform, std::uint8_t* pixels, bool opaque_alpha) {
  const std::size_t n = d.components.size();
  // Grey or three components as RGBA; four components never take it.
  const std::size_t pixel_bytes = opaque_alpha && (n == 1 || n == 3) ? 4 : n;
  const std::size_t ow = scaled_size(d.width, d.block_size), oh = scaled_size(d.height, d.block_size);

  std::vector<PlaneScaler> scalers;
  scalers.reserve(n);
  for (const JpegComponent& c : d.components) scalers.emplace_back(d, c, ow);
  std::vector<std::vector<std::uint8_t>> rows;
  // Each component has its own buffer, since the rows of all of them must exist together while
  // they are interleaved.
  for (const PlaneScaler& sc : scalers) rows.emplace_back(sc.buffer_width());

  bool convert = false;
  // An Adobe segment forces conversion even when the caller passed colour_transform as false, but
  // a stream recognised as RGB is never converted.
  if (n == 3) convert = !stream_is_rgb(d) && (colour_transform || d.adobe_seen);
  // With four components the caller's flag has no say: only Adobe transform 2 converts, and other
  // streams are interleaved as stored.
  if (n == 4) convert = d.adobe_seen && d.adobe_transform == 2;
  const ColourTables& t = colour_tables();

  const std::uint8_t* p[4] = {};
  for (std::size_t y = 0; y < oh; ++y) {
    std::uint8_t* o = pixels + y * ow * pixel_bytes;
    if (n == 1) {
      p[0] = scalers[0].produce(y, rows[0].data());
      // A single component is never converted: its row is copied as it is or spread over RGB with
      // full alpha.
      if (pixel_bytes == 4)
        kGreyRowRgba(p[0], o, ow);
      else
        std::memcpy(o, p[0], ow);
      continue;
    }
    for (std::size_t c = 0; c < n; ++c) p[c] = scalers[c].produce(y, rows[c].data());
    const std::uint8_t *p0 = p[0], *p1 = p[1], *p2 = p[2];
    if (!convert) {
      if (n == 3 && pixel_bytes == 4) {
        for (std::size_t x = 0; x < ow; ++x) {
          o[4 * x] = p0[x];
          o[4 * x + 1] = p1[x];
          o[4 * x + 2] = p2[x];
          o[4 * x + 3] = 255;
        }
      } else if (n == 3) {
        for (std::size_t x = 0; x < ow; ++x) {
          o[3 * x] = p0[x];
          o[3 * x + 1] = p1[x];
          o[3 * x + 2] = p2[x];
        }
      } else {
        const std::uint8_t* p3 = p[3];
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
      (pixel_bytes == 4 ? kYccRowRgba : kYccRow)(p0, p1, p2, o, ow);
    } else {
      const std::uint8_t* p3 = p[3];
      for (std::size_t x = 0; x < ow; ++x) {
        const std::int32_t yy = p0[x], cb = p1[x], cr = p2[x];
        // The RGB result is inverted to give C, M and Y, and the fourth component passes through
        // unchanged. For yy = 100, cb = 128, cr = 228, RGB is 240, 29, 100 and the stored bytes
        // are 15, 226, 155. The inversion happens before limit(), whose table still covers the
        // inverted range.
        o[4 * x] = t.limit(255 - (yy + t.cr_r[cr]));
        o[4 * x + 1] = t.limit(255 - (yy + ((t.cb_g[cb] + t.cr_g[cr]) >> 16)));
        o[4 * x + 2] = t.limit(255 - (yy + t.cb_b[cb]));
        o[4 * x + 3] = p3[x];
      }
    }
  }
}

DecodedJpeg assemble_pixels(const JpegDecoder& d, bool colour_transform) {
  const JpegLayout l = output_layout(d);
  DecodedJpeg out;
  out.width = l.width;
  out.height = l.height;
  out.components = l.components;
  out.adobe_cmyk = l.adobe_cmyk;
  // This must match what assemble_into writes, so alpha is switched off in the call below. The
  // frame header check already counted this same product towards kJpegMaxDecodeBytes.
  out.pixels.resize(l.width * l.height * l.components);
  assemble_into(d, colour_transform, out.pixels.data(), false);
  return out;
}

}  // namespace vellith::jpeg_detail
