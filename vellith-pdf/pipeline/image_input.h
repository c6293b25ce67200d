// Picture inputs as page images: the decoding rules every page-image input shares (format from
// the content, a side limit, the file's orientation tag, 8-bit RGB) and the picture's resolution.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/pipeline/error.h"
#include "vellith-pdf/pipeline/options.h"
#include "vellith-pdf/pipeline/stages.h"
#include "vellith-pdf/render/render.h"

namespace vellith::pdf::pipeline {

// VELLITH_MAX_IMAGE_PIXELS, pixels per side; 30000 when unset or unreadable.
uint32_t max_image_side();

// True for the HEIF family of brands ("ftyp" at byte 4), which this build cannot decode.
bool is_heif(std::string_view bytes);

// PNG, JPEG, TIFF, WebP and GIF (its first frame; any other format is refused); the picture
// turned upright by its orientation tag (EXIF, PNG eXIf, TIFF's own).
// Every failure is a Pdfium error "image: {why}".
std::expected<render::PageImage, PdfError> decode_image_input(std::string_view bytes);

// The picture's stored resolution in dots per inch (x, y): PNG pHYs in metres, JPEG JFIF in
// inches or centimetres, TIFF's resolution tags, else the EXIF block's; none when the file
// states none.
std::optional<std::pair<double, double>> read_image_dpi(std::string_view bytes);

// Turns an RGB image upright for an EXIF orientation 1 to 8 (others leave it as it is).
render::PageImage apply_orientation(const render::PageImage& image, int orientation);

// A page of a page-image input: its number (from 1) and its record, prepared as a scanned page
// (page size the image's pixels, scale 1, no text cells unless the package gives words).
using ImagePage = std::pair<uint64_t, PipelinePage>;

// The pages through the one-page step in list order; a failing page ends the conversion. Then
// the document passes (headings without an outline) and the per-page report.
std::expected<VellithDocument, PdfError> convert_page_images(PdfPipeline& pipeline, std::vector<ImagePage> pages,
                                                             const std::string& name);

// One picture as page 1; afterwards pixels become points at the picture's resolution (72 when
// it states none, or 1 x 1).
std::expected<VellithDocument, PdfError> convert_image_input(PdfPipeline& pipeline, std::string_view bytes,
                                                             const std::string& name);

}  // namespace vellith::pdf::pipeline
