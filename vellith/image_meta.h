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

}  // namespace vellith
