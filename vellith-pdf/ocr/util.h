// Small helpers of the OCR code: the debug switch, number conversions, PNG in and out.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/render/render.h"

namespace vellith::pdf::ocr {

// VELLITH_DEBUG, read once per process.
bool ocr_debug_enabled();
// Writes the line (a line break added) to standard error when the debug switch is on.
void debug_line(const std::string& line);
// Writes the line (a line break added) to standard error whatever the switches say.
void warn_line(const std::string& line);

std::string ascii_lower(std::string_view s);
// Float to unsigned 32-bit: truncates toward zero, saturates, NaN and negatives give 0.
uint32_t sat_u32(float v);
// Rounds half away from zero first.
uint32_t round_u32(float v);
// VELLITH_PDF_THREADS when positive, else the processors available.
int thread_count_from_env();

// 8-bit RGB PNG; an error text when the encoder fails.
std::expected<std::string, std::string> encode_png(const render::PageImage& image);
// PNG or JPEG bytes to 8-bit RGB, each side at most VELLITH_MAX_IMAGE_PIXELS (default 30000).
std::expected<render::PageImage, std::string> decode_image_input(std::string_view bytes);

}  // namespace vellith::pdf::ocr
