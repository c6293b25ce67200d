/*
 * Gives the OCR code its logging, its float-to-integer conversions, a thread count and the
 * conversion between RGB pages and image files. The encoder writes PNG into a string through
 * libpng callbacks; the decoder tells PNG from JPEG by the leading bytes and checks the size
 * before it allocates pixels. Both libraries report fatal errors through callbacks that may not
 * return, so the libpng writer and the libjpeg reader jump back to a setjmp point, free their
 * state there and return an error text. PNG reading uses libpng's simplified interface, which
 * reports failure by return value.
 */
#include "vellith-pdf/ocr/util.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/env.h"

namespace vellith::pdf::ocr {

bool ocr_debug_enabled() {
  static const bool on = base::env_flag("VELLITH_DEBUG");
  return on;
}

void debug_line(const std::string& line) {
  if (ocr_debug_enabled()) warn_line(line);
}

// The line break is joined on first so that one call writes the whole line, and lines from other
// threads cannot fall between the two.
void warn_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

uint32_t sat_u32(float v) {
  // Written as a negated test because NaN fails every comparison and so lands here too.
  if (!(v > 0)) return 0;
  // As a float this constant is 4294967296, one past the largest result. The next float below it
  // is 4294967040, so the cast that follows is always in range.
  if (v >= 4294967295.0f) return 4294967295u;
  return uint32_t(v);
}

uint32_t round_u32(float v) { return sat_u32(std::round(v)); }

int thread_count_from_env() {
  // 0 and values from 4096 up are ignored. The processor count may itself be reported as 0, hence
  // the floor of 1.
  if (auto t = base::env_u64("VELLITH_PDF_THREADS"); t && *t && *t < 4096) return int(*t);
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {
extern "C" void ocr_png_append(png_structp png, png_bytep data, png_size_t len) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), len);
}
extern "C" void ocr_png_flush(png_structp) {}
extern "C" void ocr_png_error(png_structp png, png_const_charp msg) {
  auto* why = static_cast<std::string*>(png_get_error_ptr(png));
  if (why) *why = msg ? msg : "libpng error";
  // libpng requires its error handler not to return; this jumps to the setjmp in encode_png, which
  // reads the text stored in why.
  png_longjmp(png, 1);
}
extern "C" void ocr_png_warning(png_structp, png_const_charp) {}
}  // namespace

std::expected<std::string, std::string> encode_png(const render::PageImage& img) {
  // The write loop takes width * 3 bytes for each row straight from the buffer, so a buffer that
  // is too short must be refused first.
  if (!img.width || !img.height || img.rgb.size() < size_t(img.width) * img.height * 3)
    return std::unexpected(std::string("empty image"));
  std::string out, why;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, ocr_png_error, ocr_png_warning);
  if (!png) return std::unexpected(std::string("cannot make a PNG writer"));
  png_infop info = png_create_info_struct(png);
  // The first pass gets 0 from setjmp and goes on; a libpng error in any later call comes back
  // here with 1. The strings are built before this point, so the jump does not skip their
  // destruction.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(why.empty() ? std::string("PNG write failed") : why);
  }
  png_set_write_fn(png, &out, ocr_png_append, ocr_png_flush);
  // Level 1 trades a larger file for speed; PNG is lossless, so the pixels are the same.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < img.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&img.rgb[size_t(y) * img.width * 3]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {
// The manager has to stay the first member: ocr_jpeg_exit casts libjpeg's pointer to it back to
// the whole struct.
struct JpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
};
extern "C" void ocr_jpeg_exit(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  c->err->format_message(c, e->msg);
  std::longjmp(e->jump, 1);
}
}  // namespace

std::expected<render::PageImage, std::string> decode_image_input(std::string_view bytes) {
  uint64_t limit = base::env_u64("VELLITH_MAX_IMAGE_PIXELS").value_or(30000);
  // Zero or a value beyond 32 bits falls back to the default instead of lifting the limit.
  if (limit == 0 || limit > 4294967295ull) limit = 30000;
  // In this container format bytes 4 to 7 hold the box type and bytes 8 to 11 the brand, so 12
  // bytes are needed. The test exists to give a clearer error than an unknown format.
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
    const std::string_view brand = bytes.substr(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heif")
      return std::unexpected(std::string("image: HEIC/HEIF images cannot be read"));
  }
  render::PageImage out;
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&im, bytes.data(), bytes.size()))
      return std::unexpected(fmt::format("image: {}", im.message));
    if (im.width > limit || im.height > limit) {
      // Leaving between the begin and finish calls means the reader must be freed by hand; the
      // finish call frees it itself.
      png_image_free(&im);
      return std::unexpected(
          fmt::format("image: {}x{} exceeds the limit of {} pixels a side", im.width, im.height, limit));
    }
    im.format = PNG_FORMAT_RGB;
    out.width = im.width, out.height = im.height;
    // The zero fill is also the background: with no background colour given, libpng blends
    // transparent pixels onto what the buffer holds, so they come out black.
    out.rgb.assign(size_t(im.width) * im.height * 3, 0);
    if (!png_image_finish_read(&im, nullptr, out.rgb.data(), 0, nullptr))
      return std::unexpected(fmt::format("image: {}", im.message));
    return out;
  }
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xff\xd8\xff", 3) == 0) {
    jpeg_decompress_struct c{};
    JpegErr err{};
    // The error manager must be in place before the decompressor is created, since creation can
    // fail too. The zeroed struct lets the destroy call after the jump work even then.
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ocr_jpeg_exit;
    if (setjmp(err.jump)) {
      jpeg_destroy_decompress(&c);
      return std::unexpected(fmt::format("image: {}", err.msg));
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), (unsigned long)bytes.size());
    jpeg_read_header(&c, TRUE);
    if (c.image_width > limit || c.image_height > limit) {
      jpeg_destroy_decompress(&c);
      return std::unexpected(
          fmt::format("image: {}x{} exceeds the limit of {} pixels a side", c.image_width, c.image_height, limit));
    }
    // Reading the header sets the default colour space, so the choice has to come after it and
    // before decompression starts.
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    out.width = c.output_width, out.height = c.output_height;
    out.rgb.assign(size_t(out.width) * out.height * 3, 0);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = &out.rgb[size_t(c.output_scanline) * out.width * 3];
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
  }
  return std::unexpected(std::string("image: the format could not be determined"));
}

}  // namespace vellith::pdf::ocr
