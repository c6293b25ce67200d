// A PNG decoded to RGBA through libpng's simplified reader, for the graphics tests that look at
// the pixels a picture came out with.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vellith::test {

struct Rgba {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> px;  // empty when the bytes are no PNG
};

inline Rgba decode_png(const std::string& data) {
  Rgba out;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return out;
  img.format = PNG_FORMAT_RGBA;
  out.w = img.width;
  out.h = img.height;
  out.px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) out.px.clear();
  return out;
}

}  // namespace vellith::test
