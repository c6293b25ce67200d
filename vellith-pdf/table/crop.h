// A table's image for the structure model: its crop of the page image downscaled to 1024 pixels
// high, and the crop bilinearly resampled to the normalised 448 x 448 planar input.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vellith-pdf/render/render.h"
#include "vellith-pdf/table/cell_match.h"

namespace vellith::pdf::table {

inline constexpr uint32_t kTableImageHeight = 1024;  // page images are cut from this height
inline constexpr uint32_t kEncoderSide = 448;
inline constexpr size_t kEncoderInputValues = 3 * kEncoderSide * kEncoderSide;

// Normalised planar input (R, G, B planes of 448 x 448); an empty crop is refused.
std::expected<std::vector<float>, std::string> preprocess_table_image(const render::PageImage& crop);

// `source_height` is the page image's height before the downscale and `render_scale` its pixels
// per page unit, so page units map onto the 1024-pixel image at 1024 * scale / height whatever
// scale the page was drawn at. None when the box holds no pixel of the image.
std::optional<render::PageImage> crop_table_region(uint32_t source_height, float render_scale,
                                                   const render::PageImage& image, const TableBox& box);

}  // namespace vellith::pdf::table
