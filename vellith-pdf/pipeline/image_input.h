// Picture inputs as page images: the decoding rules every page-image input shares (format from
// the content, a side limit, the file's orientation tag, 8-bit RGB) and the picture's resolution.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "vellith-pdf/pipeline/error.h"
#include "vellith-pdf/render/render.h"

namespace vellith::pdf::pipeline {

// VELLITH_MAX_IMAGE_PIXELS, pixels per side; 30000 when unset or unreadable.
uint32_t max_image_side();

// True for the HEIF family of brands ("ftyp" at byte 4), which this build cannot decode.
bool is_heif(std::string_view bytes);

// PNG and JPEG (any other format is refused); the picture turned upright by its orientation tag.
// Every failure is a Pdfium error "image: {why}".
std::expected<render::PageImage, PdfError> decode_image_input(std::string_view bytes);

// The picture's stored resolution in dots per inch (x, y): PNG pHYs in metres, JPEG JFIF in
// inches or centimetres; none when the file states none.
std::optional<std::pair<double, double>> read_image_dpi(std::string_view bytes);

// Turns an RGB image upright for an EXIF orientation 1 to 8 (others leave it as it is).
render::PageImage apply_orientation(const render::PageImage& image, int orientation);

}  // namespace vellith::pdf::pipeline
