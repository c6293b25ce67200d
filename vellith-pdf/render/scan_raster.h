// The scanned-page fast path: a page whose content is provably only image placements under
// axis-aligned rectangular clips is drawn by decoding each image once and stretching it straight
// into a white page raster. Anything else declines with a short reason and the full renderer
// draws the page. VELLITH_SCAN_RASTER=0, off or pdfium switches the path off.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vellith-pdf/content/matrix.h"
#include "vellith-pdf/render/render.h"

namespace vellith::pdf::render {

using Mat32 = BasicMatrix<float>;  // a b c d e f, kept in 32-bit floats as the stretcher reads them

// --- decoding (images as plain rasters the stretcher copies) ---
struct DecodedScanImage {
  enum class Kind : uint8_t { MaskBits, Bits, Gray, Rgb };
  Kind kind = Kind::Gray;
  uint32_t width = 0, height = 0;
  bool interpolate = false;
  std::string data;  // rows top to bottom; may be longer than rows x height
  size_t stride = 0;
  bool has_colors = false;  // 1-bit samples: 0 takes colors[0], 1 colors[1]
  std::array<std::array<uint8_t, 3>, 2> colors{};
};

struct ScanColorSpace {
  enum class Kind : uint8_t { Gray, Rgb, Indexed };
  Kind kind = Kind::Gray;
  bool calibrated = false;  // CalRGB with Gamma or Matrix
  std::string lookup;       // Indexed palette as stored
  int hival = 0;
  bool base_rgb = false;
};

std::expected<ScanColorSpace, std::string> parse_scan_color_space(Obj space, Obj resources1, Obj resources2);
std::array<uint8_t, 3> scan_color_lookup(const ScanColorSpace& cs, double value);
// Nothing (samples already gray), a pair (1-bit), or 2^depth triples; or the reason.
std::expected<std::vector<std::array<uint8_t, 3>>, std::string> scan_sample_colors(
    const ScanColorSpace& cs, int depth, const std::optional<std::vector<double>>& decode);
void apply_rgb_decode(std::string& rgb, const std::optional<std::vector<double>>& decode);
std::expected<DecodedScanImage, std::string> decode_scan_image(Obj stream, Obj page_resources);

// --- stretching into the page raster ---
struct ScanFillColor {
  uint8_t kind = 0;  // 0 gray, 1 RGB, 2 anything else
  bool known = true;
  uint8_t r = 0, g = 0, b = 0;
};
struct PixelRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};
struct ScanPlacement {
  bool color_known = true;
  uint8_t r = 0, g = 0, b = 0;
  ObjId image;
  Mat32 matrix{1, 0, 0, 1, 0, 0};  // unit square to raster pixels
  PixelRect clip;
};

struct AxisTap {
  int64_t first = 0, last = -1;   // inclusive; empty when last < first
  std::vector<uint32_t> weights;  // 16.16, summing to 65536
};
std::optional<std::vector<AxisTap>> axis_taps(int64_t dest_len, int64_t out_start, int64_t out_end, int64_t src_len,
                                              int64_t src_start, int64_t src_end, bool smooth, bool force_point);
struct StretchResult {
  std::vector<uint8_t> bytes;
  int32_t width = 0, height = 0, bytes_per_pixel = 1;
};
// format 0 packed 1-bit rows, 1 gray, 2 RGB; dest sides negative for a mirrored axis.
std::optional<StretchResult> stretch_region(int format, size_t stride, const std::string& src, int32_t src_w,
                                            int32_t src_h, int32_t dest_w, int32_t dest_h, const PixelRect& crop,
                                            bool smooth, bool force_point);
std::expected<void, std::string> stretch_scan_image(PageImage& raster, const DecodedScanImage& image,
                                                    const ScanPlacement& p);

// --- the page ---
// The content proof of a page (its forms included): the image placements in painting order, or
// the first reason the page cannot be drawn by the fast path.
std::expected<std::vector<ScanPlacement>, std::string> scan_page_placements(const RenderDocument& doc,
                                                                            uint64_t page_index, uint32_t width,
                                                                            uint32_t height);
// The finished page image at width x height of the displayed page, or none (declined).
std::optional<PageImage> scan_raster_page(const RenderDocument& doc, uint64_t page_index, uint32_t width,
                                          uint32_t height);
// The same with the reason of a decline.
std::expected<PageImage, std::string> scan_raster_page_why(const RenderDocument& doc, uint64_t page_index,
                                                           uint32_t width, uint32_t height);

}  // namespace vellith::pdf::render
