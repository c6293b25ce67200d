/*
 * Computes an interpolated quantile of the scores that are present, sorting a copy by total order
 * so that NaN and signed zeros get fixed places.
 */
#include "vellith-core/confidence.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace vellith {
namespace {

// IEEE 754 totalOrder as a signed integer key.
std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  // Flipping all but the sign bit makes larger negative magnitudes sort lower; -0.0 becomes -1,
  // just below +0.0 at 0.
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

}  // namespace

std::optional<double> confidence_percentile(const std::vector<std::optional<double>>& scores, double q) {
  std::vector<double> v;
  v.reserve(scores.size());
  for (const auto& s : scores)
    if (s) v.push_back(*s);
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end(), [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  const double last = static_cast<double>(v.size() - 1);
  double pos = q * last;
  if (!(pos >= 0)) pos = 0;  // also catches NaN
  if (pos > last) pos = last;
  auto lo = static_cast<std::size_t>(std::floor(pos));
  auto hi = static_cast<std::size_t>(std::ceil(pos));
  // A whole position skips the blend, where 0 times an infinite score would give NaN.
  if (lo == hi) return v[lo];
  double f = pos - static_cast<double>(lo);
  return f * v[hi] + (1 - f) * v[lo];
}

}  // namespace vellith
