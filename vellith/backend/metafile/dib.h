// Our own decoder of device-independent bitmaps: core and info headers (12 to 124 bytes), 1, 2,
// 4, 8, 16, 24 and 32 bits a pixel, RLE4, RLE8 and bit-field masks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellith::metafile {

struct DibPixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // top row first
  bool has_alpha = false;          // an alpha mask gave some pixel less than 255
};

// Larger bitmaps are refused before any pixel is allocated (128 MiB of RGBA).
inline constexpr std::uint64_t kMaxDibPixels = std::uint64_t(1) << 25;

// `header` is the header with its masks and colour table, `bits` the pixel array. `budget` is
// what may still be decoded; the bitmap's pixels are taken from it before they are allocated.
std::optional<DibPixels> decode_dib(std::span<const std::uint8_t> header, std::span<const std::uint8_t> bits,
                                    std::uint64_t& budget);

}  // namespace vellith::metafile
