// Image size and EXIF fields of an image source, for the metadata pass.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "vellith-core/document.h"

namespace vellith {

// Width and height from the header of a PNG, JPEG, GIF, BMP, WebP or TIFF file.
std::optional<std::pair<uint32_t, uint32_t>> image_header_size(std::string_view bytes);
DocumentMetadata image_metadata(std::string_view bytes);

// The EXIF orientation (1 to 8) of a JPEG, PNG (eXIf), WebP or TIFF file; none when it states
// none or a value outside 1 to 8.
std::optional<int> image_exif_orientation(std::string_view bytes);
// The EXIF resolution in dots per inch (x, y), by its unit (2 inches, the default; 3
// centimetres); none without both values or with another unit.
std::optional<std::pair<double, double>> image_exif_resolution(std::string_view bytes);

}  // namespace vellith
