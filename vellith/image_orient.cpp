/*
 * Turns a JPEG upright by the EXIF orientation it carries and returns it as an 8-bit RGB PNG. The
 * orientation is read first, so an image without one, or with the identity value 1, costs no
 * decoding. Otherwise the pixels go from the libjpeg decoder through an in-memory remapping to the
 * libpng encoder. Both libraries leave on a fatal error by longjmp, which skips C++ destructors,
 * so the buffers sit behind raw pointers that are deleted by hand on each way out.
 */
#include "vellith/image_orient.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

namespace vellith {

namespace {
// Decoded pixels above this count are not turned (a hostile header can claim any size).
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// mgr must stay the first member: the library passes back a pointer to it, and the error handler
// casts that pointer to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so control goes back to the setjmp in
// decode_jpeg.
void on_jpeg_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(e->jump, 1);
}

void on_jpeg_message(j_common_ptr) {}

// Rows are packed without padding: pixel (x, y) starts at px[(y * w + x) * 3].
struct Rgb {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;
};

// Kept apart from any C++ object with a destructor, because of longjmp.
bool decode_rows(jpeg_decompress_struct* cinfo, uint8_t* out, uint32_t row_bytes) {
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out + static_cast<size_t>(cinfo->output_scanline) * row_bytes;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
  }
  return true;
}

std::optional<Rgb> decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  err.mgr.output_message = on_jpeg_message;
  // The pointer is set before setjmp and not changed afterwards, so it still holds its value when
  // longjmp lands in the cleanup branch.
  Rgb* result = new Rgb();
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    delete result;
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Has to follow jpeg_read_header, which sets the default, and precede jpeg_start_decompress.
  cinfo.out_color_space = JCS_RGB;
  // Widening to 64 bits keeps the product from wrapping, and the check comes before three bytes
  // per pixel are allocated.
  if (uint64_t(cinfo.image_width) * cinfo.image_height > kMaxPixels || cinfo.image_width == 0 ||
      cinfo.image_height == 0) {
    jpeg_destroy_decompress(&cinfo);
    delete result;
    return std::nullopt;
  }
  jpeg_start_decompress(&cinfo);
  result->w = cinfo.output_width;
  result->h = cinfo.output_height;
  result->px.resize(size_t(result->w) * result->h * 3);
  bool ok = decode_rows(&cinfo, result->px.data(), result->w * 3);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::optional<Rgb> out;
  if (ok) out = std::move(*result);
  delete result;
  return out;
}

// Sends each source pixel to its new place; orientations 5 to 8 exchange width and height. With o
// = 6 a 3x2 image becomes 2x3, and pixel (0, 0) lands at nx = 2 - 1 - 0 = 1, ny = 0, the top right
// corner.
Rgb apply_orientation(const Rgb& in, int o) {
  bool swap = o >= 5;
  Rgb out;
  out.w = swap ? in.h : in.w;
  out.h = swap ? in.w : in.h;
  out.px.resize(in.px.size());
  for (uint32_t y = 0; y < in.h; ++y)
    for (uint32_t x = 0; x < in.w; ++x) {
      uint32_t nx = x, ny = y;
      switch (o) {
        case 2: nx = in.w - 1 - x; break;
        case 3:
          nx = in.w - 1 - x;
          ny = in.h - 1 - y;
          break;
        case 4: ny = in.h - 1 - y; break;
        case 5:
          nx = y;
          ny = x;
          break;
        case 6:
          nx = in.h - 1 - y;
          ny = x;
          break;
        case 7:
          nx = in.h - 1 - y;
          ny = in.w - 1 - x;
          break;
        case 8:
          nx = y;
          ny = in.w - 1 - x;
          break;
        default: break;
      }
      const uint8_t* s = &in.px[(size_t(y) * in.w + x) * 3];
      uint8_t* d = &out.px[(size_t(ny) * out.w + nx) * 3];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  return out;
}

void png_to_vector(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}

std::optional<Bytes> encode_png(const Rgb& img) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  Bytes* out = new Bytes();
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    delete out;
    return std::nullopt;
  }
  png_set_write_fn(png, out, png_to_vector, nullptr);
  png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < img.h; ++y) png_write_row(png, const_cast<png_bytep>(&img.px[size_t(y) * img.w * 3]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::optional<Bytes> r = std::move(*out);
  delete out;
  return r;
}
}  // namespace

std::optional<int> jpeg_exif_orientation(std::string_view b) {
  if (b.size() < 4 || !b.starts_with("\xFF\xD8\xFF")) return std::nullopt;
  ExifData* ed =
      exif_data_new_from_data(reinterpret_cast<const unsigned char*>(b.data()), static_cast<unsigned>(b.size()));
  if (!ed) return std::nullopt;
  std::optional<int> o;
  if (ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
      e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data)
    o = exif_get_short(e->data, exif_data_get_byte_order(ed));
  // The entry belongs to ed, so its value has to be read before this release.
  exif_data_unref(ed);
  // With this range check, apply_orientation is called with 2 to 8 only.
  if (o && (*o < 1 || *o > 8)) return std::nullopt;
  return o;
}

std::optional<OrientedImage> orient_jpeg_to_png(std::string_view bytes) {
  auto o = jpeg_exif_orientation(bytes);
  if (!o || *o == 1) return std::nullopt;
  auto rgb = decode_jpeg(bytes);
  if (!rgb) return std::nullopt;
  Rgb turned = apply_orientation(*rgb, *o);
  auto png = encode_png(turned);
  if (!png) return std::nullopt;
  return OrientedImage{std::move(*png), turned.w, turned.h};
}

}  // namespace vellith
