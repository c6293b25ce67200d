// The resolution an image file declares about itself, read from its header without decoding:
// PNG pHYs, JPEG JFIF density and Exif resolution, BMP pixels per metre, TIFF's first directory.
// Values are returned as declared (zero or negative included); each caller judges them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vellith {

// Horizontal and vertical dots per inch; none when the data declares none or cannot be read.
std::optional<std::pair<double, double>> read_image_dpi(std::string_view bytes);

struct TiffResolution {
  std::optional<double> x, y;
  std::optional<std::uint16_t> unit;
};
// The header and first image file directory of a TIFF structure at the start of `bytes` (a TIFF
// file, or an Exif payload after its "Exif" header); none on any bound violation.
std::optional<TiffResolution> read_tiff_resolution(std::string_view bytes);
// The RATIONAL value of the directory entry at `entry`; none when it cannot be read.
std::optional<double> read_tiff_rational(std::string_view bytes, std::size_t entry);

}  // namespace vellith
