// State of one JPEG decode, shared by the stream decoder and the reconstruction (private to
// vellith-core/jpeg).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "vellith-core/jpeg/jpeg.h"

namespace vellith::jpeg_detail {

struct HuffmanTable {
  std::array<std::uint8_t, 256> values{};
  std::size_t count = 0;
  // Per code length 1-16; entry 17 is the largest 32-bit value so that a decode stops there.
  std::array<std::int32_t, 18> max_code{};
  std::array<std::int32_t, 17> first_index{};
  std::array<std::int32_t, 17> first_code{};
  // Codes of up to 9 bits in one step: length (0: take the bit-by-bit path) and symbol.
  std::array<std::uint8_t, 512> fast_length{};
  std::array<std::uint8_t, 512> fast_symbol{};
  // Codes whose value bits fit with them in kStepBits: the bits taken (0: decode the code, then
  // its value), the run/size symbol and the value.
  struct Step {
    std::int16_t value = 0;
    std::uint8_t length = 0;
    std::uint8_t rs = 0;
  };
  static constexpr unsigned kStepBits = 10;
  std::array<Step, std::size_t(1) << kStepBits> ac_step{};
  bool defined = false;
};

// Bytes whose contents start undefined: each plane sample is written before it is read, so
// the memory is not cleared first. (Planes kept per thread for the next image were measured
// too: no faster on full pages, and a higher peak while the page is drawn.)
class PlaneBuffer {
 public:
  void allocate(std::size_t n);
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

struct JpegComponent {
  std::vector<std::int16_t> coefficients;  // progressive only: blocks x 64, zig-zag order
  PlaneBuffer plane;                       // blocks x r x r samples, stride blocks_w x r
  std::vector<bool> written;               // sequential only: blocks a scan has decoded
  unsigned h = 1, v = 1, tq = 0;
  std::size_t blocks_w = 0, blocks_h = 0;
  std::size_t plane_width = 0, plane_height = 0;
  unsigned r = 8;
  unsigned dc_table = 0, ac_table = 0;
  std::int32_t dc_pred = 0;
  std::uint8_t id = 0;
  bool starved = false;  // a scan of it ran out of entropy-coded data before its last unit
};

struct JpegDecoder {
  std::span<const std::uint8_t> data;
  std::vector<JpegComponent> components;
  std::array<HuffmanTable, 4> dc_tables, ac_tables;
  std::array<std::array<std::uint16_t, 64>, 4> quant_tables{};
  std::array<bool, 4> quant_present{};
  std::uint64_t width = 0, height = 0;
  unsigned h_max = 1, v_max = 1;
  std::size_t mcus_x = 0, mcus_y = 0;
  std::uint32_t restart_interval = 0;
  unsigned block_size = 8;
  std::uint32_t eob_run = 0;
  bool adobe_seen = false;
  std::uint8_t adobe_transform = 0;
  bool progressive = false;
  bool jfif_seen = false;
  bool frame_seen = false;
};

// Zig-zag position to natural (row-major) position.
extern const std::array<std::uint8_t, 64> kZigzagToNatural;

// Reconstruction: upsampling and colour conversion of the decoded planes into the result, or
// into `pixels` (output_layout's width x height x components bytes; with `opaque_alpha`, grey
// and three components are written as RGB and 255, four bytes a pixel).
JpegLayout output_layout(const JpegDecoder& decoder);
void assemble_into(const JpegDecoder& decoder, bool colour_transform, std::uint8_t* pixels, bool opaque_alpha);
DecodedJpeg assemble_pixels(const JpegDecoder& decoder, bool colour_transform);
// Sets the r x r samples of one block of the component's plane.
void fill_block(JpegComponent& c, std::size_t index, std::uint8_t value);
// The inverse DCT of one block into r x r samples at `out`, rows `stride` apart; the portable
// form never takes the vector code of the 8x8 transform (for checking one against the other).
void idct_block(unsigned r, const std::int16_t* coefficients, const std::uint16_t* quant, std::uint8_t* out,
                std::size_t stride);
void idct_block_portable(unsigned r, const std::int16_t* coefficients, const std::uint16_t* quant, std::uint8_t* out,
                         std::size_t stride);
// Output sample count of a plane of `size` full-resolution samples at block size p.
inline std::uint64_t scaled_size(std::uint64_t size, unsigned p) { return (size * p + 7) / 8; }

}  // namespace vellith::jpeg_detail
