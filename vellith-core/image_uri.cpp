// Data URIs of picture images. JPEGs are re-encoded as PNG so every consumer can show them
// without a JPEG decoder; anything that fails keeps its own bytes.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include <png.h>

#include "base/base64.h"
#include "vellith-core/document.h"
#include "vellith-core/jpeg/jpeg.h"
#include "vellith-core/markdown.h"

namespace vellith {
namespace {

// Decoding beyond this many pixels is refused so a hostile header cannot ask for gigabytes.
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

struct Decoded {
  std::uint32_t width = 0, height = 0;
  int components = 0;
  Bytes pixels;
};

// Grey or RGB pixels of a JPEG by our own decoder (colour transform on, full size), within the
// pixel budget its header declares; CMYK and anything undecodable give nothing.
bool decode_jpeg_picture(const Bytes& data, Decoded& out) {
  auto size = jpeg_frame_size(std::span<const std::uint8_t>(data.data(), data.size()));
  if (!size || size->first == 0 || size->second == 0 || size->first * size->second > kMaxPixels) return false;
  auto r = decode_jpeg(std::span<const std::uint8_t>(data.data(), data.size()), true, 1);
  if (!r || (r->components != 1 && r->components != 3)) return false;
  out.width = static_cast<std::uint32_t>(r->width);
  out.height = static_cast<std::uint32_t>(r->height);
  out.components = static_cast<int>(r->components);
  out.pixels = std::move(r->pixels);
  return true;
}

extern "C" void png_append(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}
extern "C" void png_flush_noop(png_structp) {}
extern "C" void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void png_quiet(png_structp, png_const_charp) {}

bool encode_png(const Decoded& img, Bytes& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, png_append, png_flush_noop);
  png_set_IHDR(png, info, img.width, img.height, 8, img.components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::size_t stride = static_cast<std::size_t>(img.width) * img.components;
  for (std::uint32_t y = 0; y < img.height; ++y)
    png_write_row(png, const_cast<png_bytep>(img.pixels.data() + stride * y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::optional<Bytes> picture_png_bytes(const Bytes& d) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (d.size() >= 8 && std::memcmp(d.data(), kPng, 8) == 0) return d;
  if (d.size() < 2 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  Decoded dec;
  Bytes png;
  if (decode_jpeg_picture(d, dec) && encode_png(dec, png)) return png;
  return std::nullopt;
}

std::pair<std::string, std::string> image_data_uri(const PictureImage& image) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const Bytes& d = image.data;
  bool is_png = d.size() >= 8 && std::memcmp(d.data(), kPng, 8) == 0;
  bool is_jpeg = d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8;
  if (!is_png && is_jpeg) {
    Decoded dec;
    Bytes png;
    if (decode_jpeg_picture(d, dec) && encode_png(dec, png))
      return {"image/png", "data:image/png;base64," + base::base64_encode(png)};
  }
  return {image.mimetype, "data:" + image.mimetype + ";base64," + base::base64_encode(d)};
}

}  // namespace vellith
