// PNG encoding of 8-bit pixel rows with libpng's default settings, for the readers and exporters
// that make pictures of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vellith-core/document.h"

namespace vellith {

// `channels` 1 (grey), 2 (grey and alpha), 3 (RGB) or 4 (RGBA); `pixels` holds width x height
// of them, top row first. None when libpng fails or the sizes do not fit.
std::optional<Bytes> encode_png_pixels(std::uint32_t width, std::uint32_t height, unsigned channels,
                                       std::span<const std::uint8_t> pixels);

}  // namespace vellith
