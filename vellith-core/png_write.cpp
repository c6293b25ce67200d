/*
 * Encodes 8-bit pixel rows into a PNG in memory through libpng. encode_png_pixels checks the sizes
 * and owns both the libpng structs and the buffer, while write_rows makes the calls that can fail.
 * An error reaches png_write_fail, which jumps back into write_rows and makes it return false; the
 * structs are then freed as after success and the partial buffer is dropped.
 */
#include "vellith-core/png_write.h"

#include <png.h>

#include <csetjmp>

namespace vellith {

namespace {
extern "C" void png_write_append(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}
extern "C" void png_write_flush(png_structp) {}
// libpng requires that its error handler does not return, hence the jump.
extern "C" void png_write_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void png_write_quiet(png_structp, png_const_charp) {}

// Kept out of the function that calls setjmp, so nothing it owns is live across the jump.
bool write_rows(png_structp png, png_infop info, std::uint32_t w, std::uint32_t h, int type, std::size_t stride,
                const std::uint8_t* px, Bytes* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, png_write_append, png_write_flush);
  png_set_IHDR(png, info, w, h, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(px + stride * y));
  png_write_end(png, info);
  return true;
}
}  // namespace

std::optional<Bytes> encode_png_pixels(std::uint32_t w, std::uint32_t h, unsigned channels,
                                       std::span<const std::uint8_t> pixels) {
  static constexpr int kType[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                  PNG_COLOR_TYPE_RGBA};
  if (w == 0 || h == 0 || channels < 1 || channels > 4) return std::nullopt;
  std::size_t stride = std::size_t(w) * channels;
  // Dividing avoids the overflow that stride * h could have. A 3 x 2 RGB picture has a stride of
  // 9, and 17 bytes give 1 full row, which is less than 2 and refused.
  if (pixels.size() / stride < h) return std::nullopt;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_write_fail, png_write_quiet);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  Bytes out;
  bool ok = write_rows(png, info, w, h, kType[channels - 1], stride, pixels.data(), &out);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace vellith
