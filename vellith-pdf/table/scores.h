// Greedy choices over model scores in the IEEE-754 total order (a positive NaN above +inf, a
// negative NaN below -inf, -0 below +0), the later index winning a tie.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vellith::pdf::table {

inline int32_t total_order_key(float v) {
  auto i = std::bit_cast<int32_t>(v);
  return i ^ static_cast<int32_t>(static_cast<uint32_t>(i >> 31) >> 1);
}

// Index of the largest value; 0 for an empty or one-value span.
inline size_t argmax_last(std::span<const float> values) {
  size_t best = 0;
  for (size_t i = 1; i < values.size(); ++i)
    if (total_order_key(values[i]) >= total_order_key(values[best])) best = i;
  return best;
}

}  // namespace vellith::pdf::table
