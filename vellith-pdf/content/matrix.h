// The affine matrix of PDF content: six numbers a b c d e f in the row-vector convention
// (x' = a·x + c·y + e, y' = b·x + d·y + f). Every PDF layer uses this one type; the scanned-page
// fast path keeps its arithmetic in 32-bit floats and uses the same template at float.
#pragma once

#include <array>
#include <cmath>
#include <optional>

#include "vellith-core/matrix.h"

namespace vellith::pdf {

using vellith::BasicMatrix;
using vellith::matrix_concat;
using Matrix = BasicMatrix<double>;

inline constexpr Matrix kIdentity{1, 0, 0, 1, 0, 0};

constexpr Matrix translate_matrix(double x, double y) { return {1, 0, 0, 1, x, y}; }

// None for a matrix that maps the plane onto a line or a point (or holds a non-finite value).
inline std::optional<Matrix> matrix_invert(const Matrix& m) {
  double det = m[0] * m[3] - m[1] * m[2];
  if (std::abs(det) < 1e-300 || !std::isfinite(det)) return std::nullopt;
  double a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
  return Matrix{a, b, c, d, -(m[4] * a + m[5] * c), -(m[4] * b + m[5] * d)};
}

}  // namespace vellith::pdf
