// Bitmaps of metafile records become `image` elements carrying their pixels as a PNG data URI.
#include <algorithm>
#include <cmath>

#include "base/base64.h"
#include "vellith-core/png_write.h"
#include "vellith/backend/metafile/device.h"
#include "vellith/backend/metafile/dib.h"

namespace vellith::metafile {

namespace {
// Bytes are read low byte first. A read that would pass the end gives 0, so a truncated field
// looks like a zero field instead of reading out of bounds.
std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t o) {
  return o + 2 <= b.size() ? std::uint32_t(b[o]) | (std::uint32_t(b[o + 1]) << 8) : 0;
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t o) {
  return o + 4 <= b.size() ? u16(b, o) | (u16(b, o + 2) << 16) : 0;
}

// A 32-bit bitmap whose fourth bytes vary carries its own alpha, premultiplied when no colour
// byte exceeds its pixel's alpha.
void apply_alpha(DibPixels& img, std::span<const std::uint8_t> bits, bool top_down) {
  std::uint64_t n = std::uint64_t(img.width) * img.height;
  // Each pixel needs four source bytes. With fewer, the decoded image is left as it was.
  if (bits.size() / 4 < n) return;
  bool all_zero = true, all_full = true, premultiplied = true;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &bits[std::size_t(i) * 4];
    all_zero = all_zero && p[3] == 0;
    all_full = all_full && p[3] == 255;
    premultiplied = premultiplied && p[3] >= std::max({p[0], p[1], p[2]});
  }
  // A fourth byte that is 0 everywhere or 255 everywhere says nothing about transparency, so the
  // image does not gain an alpha channel from it.
  if (all_zero || all_full) return;
  img.has_alpha = true;
  for (std::uint32_t r = 0; r < img.height; ++r) {
    // Source rows run bottom to top unless `top_down`: with height 3, source row 0 lands in output
    // row 2.
    std::uint32_t y = top_down ? r : img.height - 1 - r;
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::uint8_t* s = &bits[(std::size_t(r) * img.width + x) * 4];
      std::uint8_t* d = &img.rgba[(std::size_t(y) * img.width + x) * 4];
      std::uint32_t a = s[3];
      d[3] = std::uint8_t(a);
      // Undoes the premultiplication, with a / 2 added to round to nearest: a = 128 and a colour
      // of 64 give (64 + 16320) / 128 = 128. Alpha 0 is skipped because it would divide by zero,
      // and 255 would change nothing.
      if (premultiplied && a > 0 && a < 255)
        for (int c = 0; c < 3; ++c) d[c] = std::uint8_t(std::min<std::uint32_t>(255, (a / 2 + d[c] * 255u) / a));
    }
  }
}

void crop(DibPixels& img, SourceRect r) {
  std::int64_t w = img.width, h = img.height;
  // A rectangle without positive size, or one starting past the right or bottom edge, leaves the
  // whole image in place.
  if (r.width <= 0 || r.height <= 0 || (r.x == 0 && r.y == 0 && r.width == w && r.height == h)) return;
  std::int64_t x = std::clamp<std::int64_t>(r.x, 0, w);
  if (x >= w) return;
  std::int64_t y = std::clamp<std::int64_t>(r.y, 0, h);
  if (h - y <= 0) return;
  // The size is cut to what remains after the start: x = 90 and width 20 in a 100-pixel row keep
  // 10 columns.
  std::int64_t cw = std::min(w - x, r.width), ch = std::min(h - y, r.height);
  std::vector<std::uint8_t> out(std::size_t(cw * ch * 4));
  for (std::int64_t row = 0; row < ch; ++row)
    std::copy_n(&img.rgba[std::size_t(((y + row) * w + x) * 4)], std::size_t(cw * 4), &out[std::size_t(row * cw * 4)]);
  img.rgba = std::move(out);
  img.width = std::uint32_t(cw);
  img.height = std::uint32_t(ch);
}
}  // namespace

void emit_dib_image(DeviceContext& dc, DestRect dest, std::span<const std::uint8_t> header,
                    std::span<const std::uint8_t> bits, std::optional<SourceRect> source) {
  if (header.size() < 4) return;
  std::uint32_t size = u32(header, 0);
  if (size < 12 || size > 124 || size > header.size()) return;
  std::uint32_t bpp, compression = 0;
  std::uint64_t colours = 0;
  std::size_t entry = 4;
  if (size == 12) {
    // The 12-byte header keeps its depth at offset 10 and uses three-byte palette entries; the
    // longer headers use four.
    bpp = u16(header, 10);
    entry = 3;
    if (bpp <= 8) colours = std::uint64_t(1) << bpp;
  } else {
    if (header.size() < 20) return;
    bpp = u16(header, 14);
    compression = u32(header, 16);
    std::uint32_t used = header.size() >= 36 ? u32(header, 32) : 0;
    // A zero count means a full palette up to 8 bits per pixel, and none above that.
    colours = used ? used : (bpp <= 8 ? std::uint64_t(1) << bpp : 0);
  }
  // A 40-byte header at 8 bits with a zero count gives 40 + 4 * 256 = 1064. Compression 3 adds
  // three four-byte colour masks after a 40-byte header.
  std::uint64_t head_len = size + entry * colours + (size == 40 && compression == 3 ? 12 : 0);
  std::size_t part = std::size_t(std::min<std::uint64_t>(head_len, header.size()));
  std::span<const std::uint8_t> head = header.first(part);
  // Without separate bits, the pixels follow the header and palette in the same span.
  if (bits.empty()) bits = header.subspan(part);
  auto img = decode_dib(head, bits, dc.image_pixels_left);
  if (!img) return;
  // This must run before `crop`, since it indexes `bits` by the full image width. A negative
  // height marks top-down rows.
  if (bpp == 32 && compression == 0) apply_alpha(*img, bits, size > 12 && std::int32_t(u32(header, 8)) < 0);
  if (source) crop(*img, *source);

  // Placement first: an empty destination needs no PNG.
  Point a = dc.map_point(dest.x, dest.y), b = dc.map_point(dest.x + dest.width, dest.y + dest.height);
  // The mapping or a negative extent can swap the corners, so they are sorted here.
  double left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  double w = std::max(a.x, b.x) - left, h = std::max(a.y, b.y) - top;
  // The negated comparisons also reject NaN.
  if (!(w >= 1e-6) || !(h >= 1e-6)) return;

  std::optional<Bytes> png;
  if (img->has_alpha) {
    png = encode_png_pixels(img->width, img->height, 4, img->rgba);
  } else {
    std::vector<std::uint8_t> rgb(std::size_t(img->width) * img->height * 3);
    for (std::size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
      rgb[i] = img->rgba[j];
      rgb[i + 1] = img->rgba[j + 1];
      rgb[i + 2] = img->rgba[j + 2];
    }
    // Releases the RGBA copy before encoding to lower peak memory.
    img->rgba.clear();
    img->rgba.shrink_to_fit();
    png = encode_png_pixels(img->width, img->height, 3, rgb);
  }
  if (!png) return;
  std::string e = "<image x=\"";
  put_number(e, left);
  e += "\" y=\"";
  put_number(e, top);
  e += "\" width=\"";
  put_number(e, w);
  e += "\" height=\"";
  put_number(e, h);
  e += "\" preserveAspectRatio=\"none\" href=\"data:image/png;base64,";
  e += base::base64_encode(std::span<const std::uint8_t>(png->data(), png->size()));
  e += "\"/>";
  dc.append_element(e);
}

}  // namespace vellith::metafile
