/*
 * Decodes picture bytes into packed RGB and reads their stated resolution. The leading bytes pick
 * the decoder; each one checks the size against the limits before it allocates the output, and the
 * formats that can carry an orientation tag have it applied last. Resolution is looked up
 * separately from the container's own fields or EXIF, without decoding pixels. The TIFF and GIF
 * libraries read through small sources that keep a position in the caller's bytes, so those bytes
 * must outlive the call.
 */
#include "vellith-pdf/pipeline/image_input.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "vellith-pdf/raster/image.h"
#include "vellith/env.h"
#include "vellith/image_meta.h"
#include "vellith/image_orient.h"

namespace vellith::pdf::pipeline {

namespace {

// Applies on top of the side limit: 30000 x 30000 pixels pass the default limit per side but would
// need 2.7 billion bytes.
constexpr uint64_t kMaxDecodedBytes = 256ull << 20;

PdfError image_error(std::string why) { return PdfError::pdfium("image: " + why); }

// The caller must make sure four bytes exist at `at`. The cast to uint8_t keeps bytes from 0x80 up
// from being sign-extended into the higher bits.
uint32_t be32(std::string_view b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint32_t(uint8_t(b[at + 3]));
}
uint32_t be16(std::string_view b, size_t at) { return (uint32_t(uint8_t(b[at])) << 8) | uint32_t(uint8_t(b[at + 1])); }

bool is_png(std::string_view b) { return b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n"; }
bool is_jpeg(std::string_view b) { return b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF"; }

// `bytes_per_pixel` is what the decoder holds per pixel at its peak, our RGB included.
std::expected<void, PdfError> check_size(uint64_t w, uint64_t h, uint64_t bytes_per_pixel = 3) {
  // At 3 bytes a pixel 10000 x 8000 needs 240,000,000 bytes and passes; at 4 bytes it needs
  // 320,000,000 and fails, as the cap is 268,435,456.
  const uint32_t side = max_image_side();
  if (w == 0 || h == 0) return std::unexpected(image_error("the picture has no pixels"));
  if (w > side || h > side)
    return std::unexpected(image_error(fmt::format("{} x {} pixels is over the limit of {} per side", w, h, side)));
  if (w * h * bytes_per_pixel > kMaxDecodedBytes)
    return std::unexpected(image_error(fmt::format("{} x {} pixels needs more than 256 MiB decoded", w, h)));
  return {};
}

std::expected<render::PageImage, PdfError> decode_png(std::string_view bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return std::unexpected(image_error(std::string("png: ") + png.message));
  // So far only the header has been read, so an oversized picture is refused before its pixel
  // buffer exists. The read is then left unfinished, and libpng's state has to be freed by hand.
  if (auto c = check_size(png.width, png.height); !c) {
    png_image_free(&png);
    return std::unexpected(c.error());
  }
  png.format = PNG_FORMAT_RGB;
  render::PageImage out;
  out.width = png.width, out.height = png.height;
  out.rgb.assign(size_t(png.width) * png.height * 3, 0);
  // A transparent picture lies on white paper.
  const png_color white{255, 255, 255};
  if (!png_image_finish_read(&png, &white, out.rgb.data(), 0, nullptr)) {
    std::string why = png.message;
    png_image_free(&png);
    return std::unexpected(image_error("png: " + why));
  }
  // Without an EXIF orientation the value 1 is used, which leaves the picture as stored.
  return apply_orientation(out, vellith::image_exif_orientation(bytes).value_or(1));
}

std::expected<render::PageImage, PdfError> decode_jpeg_input(std::string_view bytes) {
  auto size = vellith::image_header_size(bytes);
  if (!size) return std::unexpected(image_error("jpeg: no frame header"));
  // The header's size is checked before the decoder runs, as the decoder is handed no limit. The
  // decoded size is checked again below because it sizes our own buffer.
  if (auto c = check_size(size->first, size->second); !c) return std::unexpected(c.error());
  auto px = raster::decode_jpeg(std::string(bytes));
  if (!px || px->width <= 0 || px->height <= 0) return std::unexpected(image_error("jpeg: the data does not decode"));
  if (auto c = check_size(uint64_t(px->width), uint64_t(px->height)); !c) return std::unexpected(c.error());
  render::PageImage out;
  out.width = uint32_t(px->width), out.height = uint32_t(px->height);
  const size_t n = size_t(out.width) * out.height;
  out.rgb.assign(n * 3, 0);
  const auto* s = reinterpret_cast<const uint8_t*>(px->samples.data());
  // The loop below reads n times comps bytes, so a shorter buffer must be refused first.
  if (px->samples.size() < n * size_t(px->comps)) return std::unexpected(image_error("jpeg: short pixel data"));
  for (size_t i = 0; i < n; ++i) {
    uint8_t* d = &out.rgb[i * 3];
    if (px->comps == 1) {
      d[0] = d[1] = d[2] = s[i];
    } else if (px->comps == 3) {
      std::memcpy(d, s + i * 3, 3);
    } else if (px->comps == 4) {
      // The four components are read as ink, 255 being full: a first component of 0 with a fourth
      // of 55 gives k = 200 and red = 255 * 200 / 255 = 200.
      const uint8_t* c = s + i * 4;
      const unsigned k = 255u - c[3];
      for (int j = 0; j < 3; ++j) d[j] = uint8_t((255u - c[j]) * k / 255u);
    } else {
      return std::unexpected(image_error(fmt::format("jpeg: {} colour components", px->comps)));
    }
  }
  return apply_orientation(out, vellith::jpeg_exif_orientation(bytes).value_or(1));
}

bool is_tiff(std::string_view b) {
  return b.size() >= 8 && (b.substr(0, 4) == std::string_view("II*\0", 4) || b.substr(0, 4) == "MM\0*" ||
                           b.substr(0, 4) == std::string_view("II+\0", 4) || b.substr(0, 4) == "MM\0+");
}
bool is_webp(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"; }

// libtiff reads from memory through these.
struct TiffSource {
  std::string_view bytes;
  toff_t at = 0;
};
tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* s = static_cast<TiffSource*>(h);
  // A seek can leave the position past the end. This test has to come first, or the subtraction
  // below would wrap to a huge count.
  if (s->at >= s->bytes.size() || n <= 0) return 0;
  const size_t k = std::min<size_t>(size_t(n), s->bytes.size() - size_t(s->at));
  std::memcpy(buf, s->bytes.data() + s->at, k);
  s->at += k;
  return tsize_t(k);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  // The new position is not compared with the size; reading from past the end simply yields no
  // bytes.
  const toff_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? toff_t(s->bytes.size()) : 0;
  s->at = base + off;
  return s->at;
}
// There is nothing to release: the source sits on the opener's stack and the bytes belong to the
// caller.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return toff_t(static_cast<TiffSource*>(h)->bytes.size()); }
// Returning 0 tells libtiff that no memory map exists, so it goes through the read and seek
// functions.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

std::expected<render::PageImage, PdfError> decode_tiff(std::string_view bytes) {
  // The library's own messages would go to standard error; the failure text says enough.
  static const bool quiet = [] {
    // These handlers apply to the whole process. The static initialiser sets them once, even when
    // several threads arrive here together.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)quiet;
  TiffSource src{bytes};
  TIFF* t = TIFFClientOpen("picture", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                           tiff_unmap);
  if (!t) return std::unexpected(image_error("tiff: the header does not read"));
  uint32_t w = 0, h = 0;
  // Both sizes start at 0, so a missing tag ends in the "no pixels" error.
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  // The raster is RGBA, four bytes a pixel, turned into RGB in the same buffer.
  if (auto c = check_size(w, h, 4); !c) {
    TIFFClose(t);
    return std::unexpected(c.error());
  }
  // libtiff flips for some orientation tags and ignores the quarter turns, so the raster is read
  // as stored and the tag is applied once, as for the other formats.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  // The stored tag must be read before the next line overwrites it. Without a tag the top-left
  // default stays, which means no turn.
  TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  const size_t n = size_t(w) * h;
  render::PageImage out;
  out.width = w, out.height = h;
  out.rgb.resize(n * 4);  // the allocator's alignment serves the raster's 32-bit pixels
  const int ok =
      TIFFReadRGBAImageOriented(t, w, h, reinterpret_cast<uint32_t*>(out.rgb.data()), ORIENTATION_TOPLEFT, 0);
  TIFFClose(t);
  if (!ok) return std::unexpected(image_error("tiff: the pixel data does not decode"));
  // Pixel i is read before anything is written at or past its bytes (3i + 2 < 4i + 4).
  for (size_t i = 0; i < n; ++i) {
    uint32_t px;
    std::memcpy(&px, &out.rgb[i * 4], 4);
    // Transparent parts lie on white paper, as for PNG.
    const uint32_t a = TIFFGetA(px);
    auto over_white = [a](uint32_t c) { return uint8_t((c * a + 255u * (255u - a)) / 255u); };
    out.rgb[i * 3] = over_white(TIFFGetR(px));
    out.rgb[i * 3 + 1] = over_white(TIFFGetG(px));
    out.rgb[i * 3 + 2] = over_white(TIFFGetB(px));
  }
  // Cuts off the last quarter of the buffer, which still holds bytes of the four-byte raster.
  out.rgb.resize(n * 3);
  return apply_orientation(out, orientation);
}

std::expected<render::PageImage, PdfError> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int w = 0, h = 0;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
    return std::unexpected(image_error("webp: the header does not read"));
  w = features.width, h = features.height;
  // A lossless picture is decoded whole into the library's own 32-bit pixels before ours.
  const uint64_t per_pixel = features.format == 2 ? 3 + 4 : 3;
  // A lossless 6000 x 7000 picture counts 7 bytes a pixel, 294,000,000 in all, and is refused; a
  // lossy one counts 126,000,000 and passes. Negative sizes become 0 and fail as well.
  if (auto c = check_size(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)), per_pixel); !c)
    return std::unexpected(c.error());
  render::PageImage out;
  out.width = uint32_t(w), out.height = uint32_t(h);
  out.rgb.resize(size_t(w) * h * 3);
  // The last argument is the row stride; w * 3 packs the rows without padding, as the other
  // decoders do.
  if (!WebPDecodeRGBInto(data, bytes.size(), out.rgb.data(), out.rgb.size(), w * 3))
    return std::unexpected(image_error("webp: the pixel data does not decode"));
  return apply_orientation(out, vellith::image_exif_orientation(bytes).value_or(1));
}

bool is_gif(std::string_view b) { return b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"); }

struct GifSource {
  std::string_view bytes;
  size_t at = 0;
};
int gif_read(GifFileType* g, GifByteType* buf, int n) {
  auto* s = static_cast<GifSource*>(g->UserData);
  // Returning fewer bytes than asked for is how the library learns that the data has ended.
  if (n <= 0 || s->at >= s->bytes.size()) return 0;
  const size_t k = std::min<size_t>(size_t(n), s->bytes.size() - s->at);
  std::memcpy(buf, s->bytes.data() + s->at, k);
  s->at += k;
  return int(k);
}
// Closes the file on every way out of the decoder, early errors included; the close error is
// dropped.
struct GifCloser {
  void operator()(GifFileType* g) const {
    int e = 0;
    DGifCloseFile(g, &e);
  }
};

// The first frame, on white paper the size of the logical screen (what a viewer shows first).
// Only that frame is decoded, row by row, so an animation costs no more than its first picture.
std::expected<render::PageImage, PdfError> decode_gif(std::string_view bytes) {
  GifSource src{bytes};
  int err = 0;
  // The library keeps the pointer to src, which is declared first and therefore outlives the
  // handle.
  std::unique_ptr<GifFileType, GifCloser> g(DGifOpen(&src, gif_read, &err));
  if (!g) return std::unexpected(image_error(std::string("gif: ") + GifErrorString(err)));
  const uint32_t W = uint32_t(std::max(g->SWidth, 0)), H = uint32_t(std::max(g->SHeight, 0));
  if (auto c = check_size(W, H); !c) return std::unexpected(c.error());
  // Pixel values are unsigned bytes, so -1 matches none of them until an extension names a
  // transparent index.
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(g.get(), &type) == GIF_ERROR)
      return std::unexpected(image_error(std::string("gif: ") + GifErrorString(g->Error)));
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected(image_error("gif: the file holds no picture"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g.get(), &code, &ext) == GIF_ERROR)
        return std::unexpected(image_error(std::string("gif: ") + GifErrorString(g->Error)));
      // ext[0] is the block's length, bit 0 of ext[1] says whether a transparent colour is set,
      // and ext[4] is its index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // The remaining sub-blocks must be consumed, or the next record would be looked for in the
      // middle of this extension.
      while (ext)
        if (DGifGetExtensionNext(g.get(), &ext) == GIF_ERROR)
          return std::unexpected(image_error(std::string("gif: ") + GifErrorString(g->Error)));
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g.get()) == GIF_ERROR)
      return std::unexpected(image_error(std::string("gif: ") + GifErrorString(g->Error)));
    const GifImageDesc& d = g->Image;
    // A frame's own colour table takes precedence over the one shared by the whole file.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!map || !map->Colors) return std::unexpected(image_error("gif: the picture has no colour table"));
    if (d.Width <= 0 || d.Height <= 0) return std::unexpected(image_error("gif: the picture has no pixels"));
    // The frame is checked apart from the screen because its width sizes the row buffer and its
    // height the row order.
    if (auto c = check_size(uint64_t(d.Width), uint64_t(d.Height)); !c) return std::unexpected(c.error());
    render::PageImage out;
    out.width = W, out.height = H;
    out.rgb.assign(size_t(W) * H * 3, 255);
    std::vector<GifPixelType> row(size_t(d.Width));
    // Interlaced rows come in four passes.
    std::vector<int> order;
    order.reserve(size_t(d.Height));
    if (d.Interlace) {
      // For a height of 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < d.Height; y += step) order.push_back(y);
    } else {
      for (int y = 0; y < d.Height; ++y) order.push_back(y);
    }
    for (int y : order) {
      if (DGifGetLine(g.get(), row.data(), d.Width) == GIF_ERROR)
        return std::unexpected(image_error(std::string("gif: ") + GifErrorString(g->Error)));
      const int64_t py = int64_t(d.Top) + y;
      // A row outside the screen is skipped only after it was decoded, since the decoder hands
      // rows out strictly in file order.
      if (py < 0 || py >= int64_t(H)) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int64_t px = int64_t(d.Left) + x;
        // Pixels beyond the screen, transparent ones and those with an index past the colour table
        // are skipped, so the white paper stays visible there.
        if (px < 0 || px >= int64_t(W) || row[size_t(x)] == transparent || row[size_t(x)] >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[row[size_t(x)]];
        uint8_t* o = &out.rgb[(size_t(py) * W + size_t(px)) * 3];
        o[0] = c.Red, o[1] = c.Green, o[2] = c.Blue;
      }
    }
    // Returning inside the loop is what limits the work to the first frame.
    return out;
  }
}

}  // namespace

uint32_t max_image_side() {
  // An unset or too large value gives 30000. A value of 0 is taken as it is and refuses every
  // picture.
  auto v = vellith::env_usize("VELLITH_MAX_IMAGE_PIXELS");
  if (!v || *v > UINT32_MAX) return 30000;
  return uint32_t(*v);
}

bool is_heif(std::string_view b) {
  // The brand occupies bytes 8 to 11, hence at least 12 bytes. Only this main brand is compared,
  // not the compatible brands that may follow it.
  if (b.size() <= 11 || b.substr(4, 4) != "ftyp") return false;
  const std::string_view brand = b.substr(8, 4);
  for (std::string_view h : {"mif1", "msf1", "heic", "heim", "heis", "heix", "hevc", "hevm", "hevs"})
    if (brand == h) return true;
  return false;
}

std::expected<render::PageImage, PdfError> decode_image_input(std::string_view bytes) {
  // Tested first so that these files get a message of their own instead of the general one about
  // unknown formats.
  if (is_heif(bytes))
    return std::unexpected(
        PdfError::pdfium("HEIC/HEIF input needs a build with HEIF support, and this build has none"));
  if (is_png(bytes)) return decode_png(bytes);
  if (is_jpeg(bytes)) return decode_jpeg_input(bytes);
  if (is_tiff(bytes)) return decode_tiff(bytes);
  if (is_webp(bytes)) return decode_webp(bytes);
  if (is_gif(bytes)) return decode_gif(bytes);
  return std::unexpected(image_error("the picture is not in a format this build decodes (PNG, JPEG, TIFF, WebP, GIF)"));
}

namespace {

// XResolution and YResolution by ResolutionUnit (2 inches, the default; 3 centimetres; 1 states
// none), read by libtiff, which finds the first directory wherever the file put it.
std::optional<std::pair<double, double>> tiff_dpi(std::string_view bytes) {
  TiffSource src{bytes};
  TIFF* t = TIFFClientOpen("picture", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                           tiff_unmap);
  if (!t) return std::nullopt;
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  // Both directions must be stated; a file with just one of them counts as having no resolution.
  const bool both = TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) == 1 && TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) == 1;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFClose(t);
  if (!both) return std::nullopt;
  if (unit == RESUNIT_INCH) return std::pair{double(x), double(y)};
  // Dots per centimetre become dots per inch: 100 turns into 254.
  if (unit == RESUNIT_CENTIMETER) return std::pair{double(x) * 2.54, double(y) * 2.54};
  return std::nullopt;
}

}  // namespace

// Gives dots per inch across and down. For PNG and JPEG the container's own field is tried first
// and EXIF after it; GIF and unknown formats give none.
std::optional<std::pair<double, double>> read_image_dpi(std::string_view b) {
  if (is_tiff(b)) return tiff_dpi(b);
  if (is_png(b)) {
    // Chunks start after the 8-byte signature. Each has 12 bytes around its data: length, type and
    // checksum.
    for (size_t at = 8; at + 12 <= b.size();) {
      const uint32_t len = be32(b, at);
      // The loop condition guarantees at least 12 bytes from `at`, so this subtraction cannot
      // wrap, whatever length the chunk claims.
      if (len > b.size() - at - 12) break;
      const std::string_view type = b.substr(at + 4, 4);
      if (type == "pHYs" && len >= 9) {
        const size_t d = at + 8;
        if (uint8_t(b[d + 8]) != 1) return std::nullopt;  // an aspect ratio only
        // The field counts pixels per metre: 2835 * 0.0254 is about 72 dpi.
        return std::pair{be32(b, d) * 0.0254, be32(b, d + 4) * 0.0254};
      }
      // pHYs has to precede the pixel data, so the search can end here and go on to EXIF.
      if (type == "IDAT" || type == "IEND") break;
      at += 12 + size_t(len);
    }
    return vellith::image_exif_resolution(b);
  }
  if (is_jpeg(b)) {
    for (size_t at = 2; at + 4 <= b.size();) {
      if (uint8_t(b[at]) != 0xFF) break;
      const uint8_t marker = uint8_t(b[at + 1]);
      // These markers stand alone without a length field, so only their two bytes are skipped.
      if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
        at += 2;
        continue;
      }
      // From the start of the scan or the end of the image on, no more header segments follow.
      if (marker == 0xDA || marker == 0xD9) break;
      const uint32_t len = be16(b, at + 2);
      // The length includes its own two bytes, so less than 2 is malformed; a segment running past
      // the end also stops the walk.
      if (len < 2 || at + 2 + len > b.size()) break;
      if (marker == 0xE0 && len >= 16 && b.substr(at + 4, 5) == std::string_view("JFIF\0", 5)) {
        // Skips the five identifier bytes and two version bytes to reach the units byte, with the
        // two densities right behind it.
        const size_t d = at + 4 + 7;
        const uint8_t units = uint8_t(b[d]);
        const double x = be16(b, d + 1), y = be16(b, d + 3);
        if (units == 1) return std::pair{x, y};
        if (units == 2) return std::pair{x * 2.54, y * 2.54};
        break;  // an aspect ratio only: the EXIF block may still say
      }
      at += 2 + len;
    }
    return vellith::image_exif_resolution(b);
  }
  if (is_webp(b)) return vellith::image_exif_resolution(b);
  return std::nullopt;
}

render::PageImage apply_orientation(const render::PageImage& in, int o) {
  // Orientation 1 and values outside the defined range return an unchanged copy.
  if (o < 2 || o > 8) return in;
  const uint32_t W = in.width, H = in.height;
  // Orientations 5 to 8 exchange width and height.
  const bool swap = o >= 5;
  render::PageImage out;
  out.width = swap ? H : W, out.height = swap ? W : H;
  out.rgb.assign(size_t(out.width) * out.height * 3, 0);
  for (uint32_t dy = 0; dy < out.height; ++dy)
    for (uint32_t dx = 0; dx < out.width; ++dx) {
      uint32_t sx = dx, sy = dy;
      // The loops run over the output and look up the source of each pixel. With orientation 6 a 3
      // x 2 picture becomes 2 x 3, and output (0, 0) takes source (0, 1), the bottom left corner.
      switch (o) {
        case 2: sx = W - 1 - dx, sy = dy; break;
        case 3: sx = W - 1 - dx, sy = H - 1 - dy; break;
        case 4: sx = dx, sy = H - 1 - dy; break;
        case 5: sx = dy, sy = dx; break;
        case 6: sx = dy, sy = H - 1 - dx; break;
        case 7: sx = W - 1 - dy, sy = H - 1 - dx; break;
        case 8: sx = W - 1 - dy, sy = dx; break;
      }
      std::memcpy(&out.rgb[(size_t(dy) * out.width + dx) * 3], &in.rgb[(size_t(sy) * W + sx) * 3], 3);
    }
  return out;
}

}  // namespace vellith::pdf::pipeline
