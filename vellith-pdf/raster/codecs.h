// JBIG2 (jbig2dec, linked dynamically) and JPEG 2000 (OpenJPEG) glue: inputs prepared, reported
// sizes checked before any output is allocated, outputs in the image pipeline's layouts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vellith::pdf::raster {

struct Jbig2Result {
  std::string bytes;  // height x stride, 0 black and 1 white
  size_t stride = 0;
};
std::expected<Jbig2Result, std::string> decode_jbig2_image(const std::string& data,
                                                           const std::optional<std::string>& globals, uint32_t width,
                                                           uint32_t height);

struct JpxResult {
  std::string colour;  // width x height x components, 8 bits each, interleaved
  std::optional<std::string> alpha;
  uint32_t width = 0, height = 0, components = 0;
};
// `indexed`: the PDF colour space is Indexed, so palette indices are returned as they are.
// `reduce`: resolution levels dropped (0 for full size).
std::expected<JpxResult, std::string> decode_jpx_image(const std::string& data, bool indexed, int reduce = 0);

}  // namespace vellith::pdf::raster
