// The converter's own JPEG decoder: 8-bit Huffman-coded baseline, extended sequential and
// progressive streams with one, three or four components, any sampling factors from 1 to 4 and
// restart intervals, decoded at full size or reduced to 1/2, 1/4 or 1/8 while decoding.
//
// The arithmetic is fixed to the sample: the accurate integer inverse DCT (and its reduced
// 4x4, 2x2 and 1x1 forms), triangle-filter upsampling and fixed-point YCbCr tables of the
// reference decoder of the Independent JPEG Group. Bad data never aborts: it is a `JpegError`,
// or what can be decoded, with missing entropy-coded bits read as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellith {

struct DecodedJpeg {
  std::vector<std::uint8_t> pixels;  // interleaved, top row first, `components` bytes a pixel
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t components = 0;  // 1 grey, 3 RGB (or the stored planes), 4 CMYK
  bool adobe_cmyk = false;       // 4 components and an Adobe segment: the samples are inverted
};

enum class JpegErrorKind : std::uint8_t { Unsupported, Corrupt };

struct JpegError {
  JpegErrorKind kind = JpegErrorKind::Corrupt;
  const char* message = "";  // a static text
};

// The form callers put into their warnings: Corrupt("no SOI").
std::string jpeg_error_text(const JpegError& error);

// What one decode may allocate for its sample planes, progressive coefficients and output
// pixels together; a header that declares more is refused before anything is allocated.
inline constexpr std::uint64_t kJpegMaxDecodeBytes = std::uint64_t(1) << 30;

// `colour_transform`: convert three-component YCbCr unless the stream says it is RGB (the PDF
// rasteriser passes false only for ColorTransform 0). `scale`: 1, 2, 4 or 8, the reduction
// denominator; the output is ceil(width / scale) by ceil(height / scale).
std::expected<DecodedJpeg, JpegError> decode_jpeg(std::span<const std::uint8_t> data, bool colour_transform,
                                                  std::uint32_t scale);
std::expected<DecodedJpeg, JpegError> decode_jpeg(std::string_view data, bool colour_transform, std::uint32_t scale);

namespace jpeg_detail {
struct JpegDecoder;
}

// What `decode_jpeg` gives, without the pixels.
struct JpegLayout {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t components = 0;
  bool adobe_cmyk = false;
  std::uint64_t bytes() const { return width * height * components; }
};

// A decode in two steps, for callers that keep the pixels in memory of their own: the stream
// decoded into sample planes, then `write_pixels` puts `layout().bytes()` bytes, laid out as
// `DecodedJpeg::pixels`, at `out`.
class JpegPlanes {
 public:
  JpegPlanes(JpegPlanes&&) noexcept;
  JpegPlanes& operator=(JpegPlanes&&) noexcept;
  ~JpegPlanes();
  const JpegLayout& layout() const { return layout_; }
  void write_pixels(std::uint8_t* out) const;
  // Grey and three-component images only (nothing is written for four): width x height x 4
  // bytes, each pixel's three samples (grey: its sample three times) and 255.
  void write_rgba(std::uint8_t* out) const;

 private:
  friend std::expected<JpegPlanes, JpegError> decode_jpeg_planes(std::span<const std::uint8_t>, bool, std::uint32_t);
  JpegPlanes();
  std::unique_ptr<jpeg_detail::JpegDecoder> decoder_;
  JpegLayout layout_;
  bool colour_transform_ = true;
};
std::expected<JpegPlanes, JpegError> decode_jpeg_planes(std::span<const std::uint8_t> data, bool colour_transform,
                                                        std::uint32_t scale);

// Width and height the first frame header declares, read without decoding anything (none when
// the header cannot be found): for callers with a pixel budget of their own.
std::optional<std::pair<std::uint64_t, std::uint64_t>> jpeg_frame_size(std::span<const std::uint8_t> data);

// The inverse DCT of one block: dequantizes `coefficients` (natural order) by `quant` and writes
// r x r samples (r 8, 4, 2 or 1) into `plane` at block `block_index` of a plane `blocks_w`
// blocks wide (row stride blocks_w x r).
void jpeg_idct(unsigned r, const std::int16_t* coefficients, const std::uint16_t* quant, std::uint8_t* plane,
               std::size_t block_index, std::size_t blocks_w);

}  // namespace vellith
