// The 2-D affine matrix shared by the PDF layers and the metafile renderer: six numbers
// (m11, m12, m21, m22, dx, dy) with x' = m11·x + m21·y + dx and y' = m12·x + m22·y + dy.
#pragma once

#include <array>

namespace vellith {

template <class T>
using BasicMatrix = std::array<T, 6>;

// m × n: the result maps a point first by m, then by n.
template <class T>
constexpr BasicMatrix<T> matrix_concat(const BasicMatrix<T>& m, const BasicMatrix<T>& n) {
  return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

}  // namespace vellith
