// Turning a JPEG upright according to its EXIF orientation, re-encoded as PNG.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "vellith-core/document.h"

namespace vellith {

struct OrientedImage {
  Bytes png;
  uint32_t width = 0, height = 0;
};

// The EXIF orientation (1-8) of a JPEG, or none.
std::optional<int> jpeg_exif_orientation(std::string_view bytes);
// None when the bytes are not a JPEG, carry no orientation, the identity, or fail to decode.
std::optional<OrientedImage> orient_jpeg_to_png(std::string_view bytes);

}  // namespace vellith
