// Integer inverse DCTs: the accurate 8x8 one (Loeffler-Ligtenberg-Moschytz, 13 fractional
// bits, 2 more between the passes) and the reduced 4x4, 2x2 and 1x1 forms, with the reference
// decoder's range limit. The arithmetic is 32-bit and wraps (unsigned), so coefficients far
// outside anything an encoder writes give some sample instead of undefined behaviour; within
// range nothing overflows and every sample is exact.
#include <cstdint>
#include <cstring>

#include "vellith-core/jpeg/decoder.h"
#include "vellith-core/jpeg/jpeg.h"
#include "vellith-core/jpeg/simd.h"

namespace vellith {
using namespace jpeg_detail;
namespace {

using U = std::uint32_t;

// Turns one block of quantised coefficients into r x r samples, multiplying by the quantisation
// table on the way. Callers enter through jpeg_idct, idct_block or idct_block_portable; idct_with
// then picks the transform by r, and for r = 8 either the scalar or the vector code. The larger
// transforms run a column pass into a local workspace, then a row pass that rounds, recentres on
// 128 and writes to the plane. The scalar and vector 8x8 forms must agree bit for bit, so a change
// to one, even to a shortcut or a rounding step, has to be made in the other.
constexpr int kConstBits = 13;
// Column results keep these extra bits so that the row pass rounds from a finer value. The row
// pass shifts them out again, with 3 more bits for the transform's division by 8.
constexpr int kPass1Bits = 2;

// The sample of a value centred on 0: v + 128 clamped in range, wrapped far out of it.
inline std::uint8_t range_limit(std::int32_t v) {
  // The mask keeps v modulo 1024, so negatives land at the top: -5 becomes 1019, and 1019 - 896 =
  // 123. From -512 to 511 this is a true clamp; beyond that it wraps, so 1000 acts as -24 and
  // gives 104.
  const auto x = static_cast<std::uint32_t>(v) & 0x3FF;
  if (x < 128) return static_cast<std::uint8_t>(x + 128);
  if (x < 512) return 255;
  if (x < 896) return 0;
  return static_cast<std::uint8_t>(x - 896);
}

// Divides by 2^n, rounding halves upwards: with n = 3, 4 gives 1 and -4 gives 0. The rounding term
// is added unsigned so that it can wrap, and the shift is done signed so that negatives keep their
// sign; n must be at least 1.
inline std::int32_t descale(U x, int n) { return static_cast<std::int32_t>(x + (U(1) << (n - 1))) >> n; }

// Both `in` and `q` are indexed row * 8 + col, so they must be in natural order; the zig-zag order
// of a component's stored coefficients has to be undone first.
void idct_8x8(const std::int16_t* in, const std::uint16_t* q, std::uint8_t* out, std::size_t stride) {
  std::int32_t ws[64];
  for (int col = 0; col < 8; ++col) {
    // The signed product cannot overflow: its largest magnitude, 32768 x 65535 = 2147450880, is
    // just below 2^31. Returning U makes the arithmetic that follows wrap.
    auto c = [&](int row) -> U { return U(std::int32_t(in[row * 8 + col]) * std::int32_t(q[row * 8 + col])); };
    // More than a speed-up: in range the full path gives the same value, but for a product of 2^19
    // its multiplication by 2^13 would wrap to 0, while this path keeps 2^21. The test must
    // therefore stay the same as the vector code's flat_column.
    if (in[8 + col] == 0 && in[16 + col] == 0 && in[24 + col] == 0 && in[32 + col] == 0 && in[40 + col] == 0 &&
        in[48 + col] == 0 && in[56 + col] == 0) {
      const auto dc = static_cast<std::int32_t>(c(0) * (1 << kPass1Bits));
      for (int row = 0; row < 8; ++row) ws[row * 8 + col] = dc;
      continue;
    }
    // Even half: rows 2 and 6 are rotated with three multiplications instead of four. tmp3, for
    // one, works out as z2 * 10703 + z3 * 4433. Negative constants convert to U modulo 2^32, which
    // leaves the low 32 bits of the product right.
    U z2 = c(2), z3 = c(6);
    U z1 = (z2 + z3) * 4433;
    U tmp2 = z1 + z3 * -15137;
    U tmp3 = z1 + z2 * 6270;
    z2 = c(0);
    z3 = c(4);
    // Brings the unmultiplied terms to the 13-bit scale of the rotated ones before they are added.
    U tmp0 = (z2 + z3) * (1 << kConstBits);
    U tmp1 = (z2 - z3) * (1 << kConstBits);
    const U tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    tmp0 = c(7);
    tmp1 = c(5);
    tmp2 = c(3);
    tmp3 = c(1);
    // Odd half: these sums need the plain inputs, so they come before tmp0 to tmp3 are scaled in
    // place. z5 is shared by z3 and z4, which keeps the odd half to nine multiplications.
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    U z4 = tmp1 + tmp3;
    const U z5 = (z3 + z4) * 9633;
    tmp0 *= 2446;
    tmp1 *= 16819;
    tmp2 *= 25172;
    tmp3 *= 12299;
    z1 *= -7373;
    z2 *= -20995;
    z3 *= -16069;
    z4 *= -3196;
    z3 += z5;
    z4 += z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;
    constexpr int n = kConstBits - kPass1Bits;
    // Outputs k and 7 - k share one even and one odd term, as their sum and their difference. The
    // shift by 11 leaves the kPass1Bits extra bits in the workspace.
    ws[0 * 8 + col] = static_cast<std::int32_t>(descale(tmp10 + tmp3, n));
    ws[7 * 8 + col] = static_cast<std::int32_t>(descale(tmp10 - tmp3, n));
    ws[1 * 8 + col] = static_cast<std::int32_t>(descale(tmp11 + tmp2, n));
    ws[6 * 8 + col] = static_cast<std::int32_t>(descale(tmp11 - tmp2, n));
    ws[2 * 8 + col] = static_cast<std::int32_t>(descale(tmp12 + tmp1, n));
    ws[5 * 8 + col] = static_cast<std::int32_t>(descale(tmp12 - tmp1, n));
    ws[3 * 8 + col] = static_cast<std::int32_t>(descale(tmp13 + tmp0, n));
    ws[4 * 8 + col] = static_cast<std::int32_t>(descale(tmp13 - tmp0, n));
  }
  for (int row = 0; row < 8; ++row) {
    const std::int32_t* w = ws + row * 8;
    std::uint8_t* o = out + row * stride;
    // Same shortcut for a row, tested on the column results. A lone first coefficient whose
    // product is 80 is 320 in the workspace; (320 + 16) >> 5 = 10, and the sample is 138.
    if (w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0 && w[5] == 0 && w[6] == 0 && w[7] == 0) {
      const std::uint8_t s = range_limit(descale(w[0], kPass1Bits + 3));
      for (int i = 0; i < 8; ++i) o[i] = s;
      continue;
    }
    U z2 = w[2], z3 = w[6];
    U z1 = (z2 + z3) * 4433;
    U tmp2 = z1 + z3 * -15137;
    U tmp3 = z1 + z2 * 6270;
    U tmp0 = (U(w[0]) + w[4]) * (1 << kConstBits);
    U tmp1 = (U(w[0]) - w[4]) * (1 << kConstBits);
    const U tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    tmp0 = w[7];
    tmp1 = w[5];
    tmp2 = w[3];
    tmp3 = w[1];
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    U z4 = tmp1 + tmp3;
    const U z5 = (z3 + z4) * 9633;
    tmp0 *= 2446;
    tmp1 *= 16819;
    tmp2 *= 25172;
    tmp3 *= 12299;
    z1 *= -7373;
    z2 *= -20995;
    z3 *= -16069;
    z4 *= -3196;
    z3 += z5;
    z4 += z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;
    // 18 bits in all: 13 from the constants, 2 kept by the column pass and 3 for the division by
    // 8.
    constexpr int n = kConstBits + kPass1Bits + 3;
    o[0] = range_limit(descale(tmp10 + tmp3, n));
    o[7] = range_limit(descale(tmp10 - tmp3, n));
    o[1] = range_limit(descale(tmp11 + tmp2, n));
    o[6] = range_limit(descale(tmp11 - tmp2, n));
    o[2] = range_limit(descale(tmp12 + tmp1, n));
    o[5] = range_limit(descale(tmp12 - tmp1, n));
    o[3] = range_limit(descale(tmp13 + tmp0, n));
    o[4] = range_limit(descale(tmp13 - tmp0, n));
  }
}

// Even and odd parts of the 4-point transform shared by both passes; e is entry 0..7.
struct Four {
  // tmp10 pairs with w for outputs 0 and 3, tmp12 with u for outputs 1 and 2. All four carry
  // kConstBits + 1 fractional bits, hence the extra 1 in both callers' shifts.
  U tmp10, tmp12, u, w;
};
// `e` returns U: the dequantised coefficient in the column pass, the workspace entry in the row
// pass. Entry 4 is never asked for, which is why the callers can leave it out.
template <typename Entry>
Four four_point(Entry e) {
  const U tmp0 = e(0) * (1 << (kConstBits + 1));
  const U tmp2 = e(2) * 15137 + e(6) * -6270;
  Four f;
  f.tmp10 = tmp0 + tmp2;
  f.tmp12 = tmp0 - tmp2;
  f.u = e(7) * -1730 + e(5) * 11893 + e(3) * -17799 + e(1) * 8697;
  f.w = e(7) * -4176 + e(5) * -4926 + e(3) * 7373 + e(1) * 20995;
  return f;
}

void idct_4x4(const std::int16_t* in, const std::uint16_t* q, std::uint8_t* out, std::size_t stride) {
  // Four rows of eight columns: the column pass already halves the height, while the row pass
  // still needs the higher columns.
  std::int32_t ws[32] = {};
  for (int col = 0; col < 8; ++col) {
    if (col == 4) continue;  // column 4 does not reach a 4-point output
    auto c = [&](int row) -> U { return U(std::int32_t(in[row * 8 + col]) * std::int32_t(q[row * 8 + col])); };
    // Row 4 is missing from the test because four_point ignores it; a column with a coefficient
    // only there still counts as flat.
    if (in[8 + col] == 0 && in[16 + col] == 0 && in[24 + col] == 0 && in[40 + col] == 0 && in[48 + col] == 0 &&
        in[56 + col] == 0) {
      const auto dc = static_cast<std::int32_t>(c(0) * (1 << kPass1Bits));
      for (int row = 0; row < 4; ++row) ws[row * 8 + col] = dc;
      continue;
    }
    const Four f = four_point(c);
    constexpr int n = kConstBits - kPass1Bits + 1;
    ws[0 * 8 + col] = static_cast<std::int32_t>(descale(f.tmp10 + f.w, n));
    ws[3 * 8 + col] = static_cast<std::int32_t>(descale(f.tmp10 - f.w, n));
    ws[1 * 8 + col] = static_cast<std::int32_t>(descale(f.tmp12 + f.u, n));
    ws[2 * 8 + col] = static_cast<std::int32_t>(descale(f.tmp12 - f.u, n));
  }
  for (int row = 0; row < 4; ++row) {
    const std::int32_t* w = ws + row * 8;
    std::uint8_t* o = out + row * stride;
    if (w[1] == 0 && w[2] == 0 && w[3] == 0 && w[5] == 0 && w[6] == 0 && w[7] == 0) {
      const std::uint8_t s = range_limit(descale(w[0], kPass1Bits + 3));
      for (int i = 0; i < 4; ++i) o[i] = s;
      continue;
    }
    const Four f = four_point([&](int i) -> U { return w[i]; });
    constexpr int n = kConstBits + kPass1Bits + 3 + 1;
    o[0] = range_limit(descale(f.tmp10 + f.w, n));
    o[3] = range_limit(descale(f.tmp10 - f.w, n));
    o[1] = range_limit(descale(f.tmp12 + f.u, n));
    o[2] = range_limit(descale(f.tmp12 - f.u, n));
  }
}

void idct_2x2(const std::int16_t* in, const std::uint16_t* q, std::uint8_t* out, std::size_t stride) {
  // Two rows of eight columns. The skipped columns keep their zeros and the row pass does not read
  // them.
  std::int32_t ws[16] = {};
  for (int col = 0; col < 8; ++col) {
    if (col == 2 || col == 4 || col == 6) continue;  // even columns above 0 do not reach 2 points
    auto c = [&](int row) -> U { return U(std::int32_t(in[row * 8 + col]) * std::int32_t(q[row * 8 + col])); };
    // Only the odd rows matter here, as the even rows above 0 do not reach a 2-point output
    // either.
    if (in[8 + col] == 0 && in[24 + col] == 0 && in[40 + col] == 0 && in[56 + col] == 0) {
      const auto dc = static_cast<std::int32_t>(c(0) * (1 << kPass1Bits));
      ws[col] = dc;
      ws[8 + col] = dc;
      continue;
    }
    // The first term is scaled by 2^15, two bits above kConstBits, to match the constants below;
    // both shifts therefore add 2.
    const U tmp10 = c(0) * (1 << (kConstBits + 2));
    const U tmp0 = c(7) * -5906 + c(5) * 6967 + c(3) * -10426 + c(1) * 29692;
    constexpr int n = kConstBits - kPass1Bits + 2;
    ws[col] = static_cast<std::int32_t>(descale(tmp10 + tmp0, n));
    ws[8 + col] = static_cast<std::int32_t>(descale(tmp10 - tmp0, n));
  }
  for (int row = 0; row < 2; ++row) {
    const std::int32_t* w = ws + row * 8;
    std::uint8_t* o = out + row * stride;
    if (w[1] == 0 && w[3] == 0 && w[5] == 0 && w[7] == 0) {
      const std::uint8_t s = range_limit(descale(w[0], kPass1Bits + 3));
      o[0] = o[1] = s;
      continue;
    }
    const U tmp10 = U(w[0]) * (1 << (kConstBits + 2));
    const U tmp0 = U(w[7]) * -5906 + U(w[5]) * 6967 + U(w[3]) * -10426 + U(w[1]) * 29692;
    constexpr int n = kConstBits + kPass1Bits + 3 + 2;
    // With products of 80 for the first coefficient and 40 for the one beside it, w[0] = 320 and
    // w[1] = 160. The sum rounds to 15 and the difference to 5, giving samples 143 and 133.
    o[0] = range_limit(descale(tmp10 + tmp0, n));
    o[1] = range_limit(descale(tmp10 - tmp0, n));
  }
}

#ifdef VELLITH_JPEG_AVX2
// The same 8x8 transform on eight lanes at once: the column pass with a lane per column, then,
// after a transpose, the row pass with a lane per row, and a transpose back to rows of samples.
// Every lane does the scalar code's arithmetic, shortcuts included (they decide the result
// when the wrapping arithmetic overflows), so the samples are the same bit for bit.
#define VELLITH_AVX2 VELLITH_AVX2_INLINE
using VU = simd::U32x8;
using VS = simd::I32x8;
using V16 = simd::I16x8;
using VQ = simd::U16x8;

// The two's complement of a constant as U, the same value the scalar code gets by converting a
// negative int, so the products wrap alike.
constexpr U neg(U x) { return U(0) - x; }

// The eight outputs of one 1-D transform before descaling (o[k] is output sample k).
VELLITH_AVX2 void idct_1d(const VU* e, VU* o) {
  const VU z1 = (e[2] + e[6]) * U(4433);
  const VU tmp2 = z1 + e[6] * neg(15137), tmp3 = z1 + e[2] * U(6270);
  const VU tmp0 = (e[0] + e[4]) << kConstBits, tmp1 = (e[0] - e[4]) << kConstBits;
  const VU tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  VU t0 = e[7], t1 = e[5], t2 = e[3], t3 = e[1];
  VU y1 = t0 + t3, y2 = t1 + t2, y3 = t0 + t2, y4 = t1 + t3;
  const VU z5 = (y3 + y4) * U(9633);
  t0 *= U(2446);
  t1 *= U(16819);
  t2 *= U(25172);
  t3 *= U(12299);
  y1 *= neg(7373);
  y2 *= neg(20995);
  y3 = y3 * neg(16069) + z5;
  y4 = y4 * neg(3196) + z5;
  t0 += y1 + y3;
  t1 += y2 + y4;
  t2 += y2 + y3;
  t3 += y1 + y4;
  o[0] = tmp10 + t3;
  o[7] = tmp10 - t3;
  o[1] = tmp11 + t2;
  o[6] = tmp11 - t2;
  o[2] = tmp12 + t1;
  o[5] = tmp12 - t1;
  o[3] = tmp13 + t0;
  o[4] = tmp13 - t0;
}

// The addition is on unsigned lanes and the shift on signed ones, as in descale; shifting before
// the cast would lose the sign.
VELLITH_AVX2 VS descale_v(VU x, int n) { return (VS)(x + (U(1) << (n - 1))) >> n; }

VELLITH_AVX2 VS range_limit_v(VS v) {
  // Adding 128 before the mask leaves three ranges: below 256 the sample itself, below 640 it is
  // 255, and the rest 0. An input of 1000 gives 1128 & 1023 = 104, as in range_limit.
  const VS t = (v + 128) & 1023;
  const VS low = t < 256, mid = t < 640;
  return (t & low) | (255 & mid & ~low);
}

// Transposes in place in three steps: interleave neighbouring rows, join pairs into groups of four
// rows, then join the 128-bit halves. Lane 5 of r[2], for example, ends as lane 2 of r[5].
VELLITH_AVX2 void transpose(VS* r) {
  VS a[8], b[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2) {
    a[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    a[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
#pragma GCC unroll 8
  // b[i + k] holds columns k and k + 4 of four rows.
  for (int i = 0; i < 8; i += 4)
#pragma GCC unroll 8
    for (int j = 0; j < 2; ++j) {
      b[i + 2 * j] = __builtin_shufflevector(a[i + j], a[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      b[i + 2 * j + 1] = __builtin_shufflevector(a[i + j], a[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    r[i] = __builtin_shufflevector(b[i], b[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[i + 4] = __builtin_shufflevector(b[i], b[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

VELLITH_AVX2_FN void idct_8x8_vector(const std::int16_t* in, const std::uint16_t* q, std::uint8_t* out,
                                     std::size_t stride) {
  V16 raw[8];
  std::memcpy(raw, in, sizeof raw);
  V16 ac_rows = raw[1];
#pragma GCC unroll 8
  for (int k = 2; k < 8; ++k) ac_rows |= raw[k];
  VU c[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    VQ qk;
    std::memcpy(&qk, q + 8 * k, sizeof qk);
    // Coefficients widen with their sign and quantisers without one, so a quantiser above 32767
    // stays positive, as in the scalar product.
    c[k] = (VU) __builtin_convertvector(raw[k], VS) * (VU) __builtin_convertvector(qk, VS);
  }
  const VU dc = c[0] << kPass1Bits;
  // A block of one coefficient: every sample is the same.
  const V16 first_row_ac = __builtin_shufflevector(raw[0], V16{}, 8, 1, 2, 3, 4, 5, 6, 7);
  std::uint64_t any[2];
  const V16 rest = ac_rows | first_row_ac;
  std::memcpy(any, &rest, sizeof any);
  // Gives what the scalar code's column and row shortcuts give together, so leaving early does not
  // change the samples.
  if ((any[0] | any[1]) == 0) {
    const auto s = range_limit(descale(dc[0], kPass1Bits + 3));
    for (int row = 0; row < 8; ++row) std::memset(out + row * stride, s, 8);
    return;
  }
  // Column pass; a column whose coefficients below the first are zero is its scaled first one.
  const VS flat_column = __builtin_convertvector(ac_rows == 0, VS);
  VU o[8];
  // Every lane goes through the full transform; the masks then put the shortcut value back in the
  // flat lanes, where wrapping could have made the two differ. The column mask comes from the raw
  // coefficients, not the products, as in the scalar test.
  idct_1d(c, o);
  VS ws[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    ws[k] = ((VS)dc & flat_column) | (descale_v(o[k], kConstBits - kPass1Bits) & ~flat_column);
  // Row pass, a lane per row; a row whose entries after the first are zero is its first one.
  transpose(ws);
  // After the transpose, ws[k] holds entry k of all eight rows, so OR-ing ws[1] to ws[7] tests
  // every row at once.
  VS rest_of_row = ws[1];
#pragma GCC unroll 8
  for (int k = 2; k < 8; ++k) rest_of_row |= ws[k];
  const VS flat_row = rest_of_row == 0;
  const VS flat = range_limit_v(descale_v((VU)ws[0], kPass1Bits + 3));
  VU e[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) e[k] = (VU)ws[k];
  idct_1d(e, o);
  VS px[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    px[k] = (flat & flat_row) | (range_limit_v(descale_v(o[k], kConstBits + kPass1Bits + 3)) & ~flat_row);
  // px[k] held output column k; from here px[row] is one row of samples.
  transpose(px);
// Two rows at a time to bytes (every value is 0..255: its low byte).
#pragma GCC unroll 8
  for (int row = 0; row < 8; row += 2) {
    // Two narrowing shuffles, each keeping the even-numbered elements: the low 16 bits of each
    // lane, then the low byte of each of those. The first eight bytes belong to `row`, the last
    // eight to the row after it.
    const auto words = (simd::U8x32)__builtin_shufflevector((simd::I16x16)px[row], (simd::I16x16)px[row + 1], 0, 2, 4,
                                                            6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const simd::U8x16 bytes =
        __builtin_shufflevector(words, words, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    std::memcpy(out + row * stride, &bytes, 8);
    std::memcpy(out + (row + 1) * stride, reinterpret_cast<const std::uint8_t*>(&bytes) + 8, 8);
  }
}

using Idct8 = void (*)(const std::int16_t*, const std::uint16_t*, std::uint8_t*, std::size_t);
// Chosen once from what the processor supports; callers cannot tell which one runs, because the
// samples are the same.
const Idct8 kIdct8x8 = simd::have_avx2() ? idct_8x8_vector : idct_8x8;
#else
using Idct8 = void (*)(const std::int16_t*, const std::uint16_t*, std::uint8_t*, std::size_t);
constexpr Idct8 kIdct8x8 = idct_8x8;
#endif

void idct_with(Idct8 eight, unsigned r, const std::int16_t* coefficients, const std::uint16_t* quant, std::uint8_t* out,
               std::size_t stride) {
  switch (r) {
    case 8: eight(coefficients, quant, out, stride); break;
    case 4: idct_4x4(coefficients, quant, out, stride); break;
    case 2: idct_2x2(coefficients, quant, out, stride); break;
    // Any r other than 8, 4 or 2 lands here and writes a single sample from the first coefficient.
    // No workspace is involved, so only the division by 8 remains: a product of 80 gives 10, then
    // 138, the level the larger sizes give.
    default: out[0] = range_limit(descale(U(std::int32_t(coefficients[0]) * std::int32_t(quant[0])), 3)); break;
  }
}

}  // namespace

namespace jpeg_detail {

void idct_block(unsigned r, const std::int16_t* coefficients, const std::uint16_t* quant, std::uint8_t* out,
                std::size_t stride) {
  idct_with(kIdct8x8, r, coefficients, quant, out, stride);
}

void idct_block_portable(unsigned r, const std::int16_t* coefficients, const std::uint16_t* quant, std::uint8_t* out,
                         std::size_t stride) {
  // Differs from idct_block only when r is 8; the reduced sizes run the same code in both.
  idct_with(idct_8x8, r, coefficients, quant, out, stride);
}

}  // namespace jpeg_detail

void jpeg_idct(unsigned r, const std::int16_t* coefficients, const std::uint16_t* quant, std::uint8_t* plane,
               std::size_t block_index, std::size_t blocks_w) {
  // blocks_w must not be zero, and the plane's rows must be exactly blocks_w * r samples apart.
  // With r = 4, blocks_w = 10 and block 23, the stride is 40 and the block starts at 2 * 4 * 40 +
  // 3 * 4 = 332.
  const std::size_t stride = blocks_w * r;
  jpeg_detail::idct_block(r, coefficients, quant,
                          plane + (block_index / blocks_w) * r * stride + (block_index % blocks_w) * r, stride);
}

}  // namespace vellith
