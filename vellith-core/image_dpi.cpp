/*
 * Recognises an image by its first bytes and hands it to one reader per format, which walks the
 * headers and converts the declared density to dots per inch. The TIFF directory reader serves
 * both TIFF files and the Exif block inside a JPEG. The byte helpers do no bounds checks, so each
 * reader must establish the length before it calls them.
 */
#include "vellith-core/image_dpi.h"

namespace vellith {

namespace {
std::uint32_t byte_at(std::string_view b, std::size_t o) { return static_cast<unsigned char>(b[o]); }
std::uint32_t be16(std::string_view b, std::size_t o) { return (byte_at(b, o) << 8) | byte_at(b, o + 1); }
std::uint32_t be32(std::string_view b, std::size_t o) { return (be16(b, o) << 16) | be16(b, o + 2); }
std::int32_t le32s(std::string_view b, std::size_t o) {
  return std::int32_t(byte_at(b, o) | (byte_at(b, o + 1) << 8) | (byte_at(b, o + 2) << 16) | (byte_at(b, o + 3) << 24));
}

// A TIFF reader of one byte order; every read is bound-checked by the caller.
struct Tiff {
  std::string_view b;
  bool little;
  // Subtracting only after o is known to be within the data keeps a huge offset from overflowing
  // the sum.
  bool fits(std::uint64_t o, std::uint64_t n) const { return o <= b.size() && n <= b.size() - o; }
  std::uint32_t u16(std::size_t o) const { return little ? byte_at(b, o) | (byte_at(b, o + 1) << 8) : be16(b, o); }
  std::uint32_t u32(std::size_t o) const { return little ? u16(o) | (u16(o + 2) << 16) : be32(b, o); }
};

std::optional<Tiff> tiff_of(std::string_view b) {
  if (b.size() < 8 || b[0] != b[1] || (b[0] != 'I' && b[0] != 'M')) return std::nullopt;
  return Tiff{b, b[0] == 'I'};
}

std::optional<std::pair<double, double>> png_dpi(std::string_view b) {
  if (b.size() < 16) return std::nullopt;
  // Chunks start after the 8-byte signature.
  std::uint64_t at = 8;
  while (at + 8 <= b.size()) {
    std::uint64_t len = be32(b, std::size_t(at));
    std::string_view type = b.substr(std::size_t(at) + 4, 4);
    if (type == "pHYs" && len > 8 && at + 8 + len <= b.size()) {
      std::size_t d = std::size_t(at) + 8;
      // Unit 1 is pixels per metre, hence the factor 0.0254: 2835 gives about 72 dpi. Other units
      // declare no real size.
      if (byte_at(b, d + 8) != 1) return std::nullopt;
      return std::pair{be32(b, d) * 0.0254, be32(b, d + 4) * 0.0254};
    }
    if (type == "IDAT" || type == "IEND") return std::nullopt;
    // 12 bytes of length, type and checksum surround the data, and the next chunk needs 8 more for
    // its own header.
    if (at + len + 20 > b.size()) return std::nullopt;
    at += len + 12;
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> jpeg_dpi(std::string_view b) {
  if (b.size() <= 5) return std::nullopt;
  std::optional<std::pair<double, double>> found;
  std::size_t at = 2;
  while (at + 1 < b.size()) {
    if (byte_at(b, at) != 0xFF) break;
    std::uint32_t m = byte_at(b, at + 1);
    // These markers stand alone with no length field, so only their two bytes are skipped.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      at += 2;
      continue;
    }
    if (m == 0xFF) {
      at += 1;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) break;
    if (at + 4 > b.size()) break;
    // The length counts its own two bytes, so a value below 2 is malformed.
    std::size_t end = at + 2 + be16(b, at + 2);
    if (end < at + 4) return std::nullopt;
    std::string_view payload = b.substr(at + 4, std::min(end, b.size()) - (at + 4));
    if (m == 0xE0 && payload.size() >= 12 && payload.starts_with(std::string_view("JFIF\0", 5))) {
      std::uint32_t units = byte_at(payload, 7);
      double x = be16(payload, 8), y = be16(payload, 10);
      if (units == 1) found = std::pair{x, y};
      // Unit 2 is dots per centimetre: 118 becomes 299.72 dpi.
      if (units == 2) found = std::pair{x * 2.54, y * 2.54};
    } else if (m == 0xE1 && !found && payload.size() >= 6 && payload.starts_with(std::string_view("Exif\0\0", 6))) {
      // Exif is used only while nothing has been found, and its horizontal value serves both axes.
      // 72 stands when the value or its unit is absent.
      double value = 72;
      if (auto t = read_tiff_resolution(payload.substr(6)); t && t->x && t->unit)
        value = *t->unit == 3 ? *t->x * 2.54 : *t->x;
      found = std::pair{value, value};
    }
    if (end > b.size() || b.size() - end < 4) break;
    at = end;
  }
  return found;
}

// The caller guarantees 42 bytes, just enough for the horizontal field at 38; the vertical one
// needs 46 and otherwise copies it.
std::optional<std::pair<double, double>> bmp_dpi(std::string_view b) {
  if (le32s(b, 14) < 40) return std::nullopt;
  double x = le32s(b, 38) / 39.3701;
  double y = b.size() >= 46 ? le32s(b, 42) / 39.3701 : x;
  return std::pair{x, y};
}

std::optional<std::pair<double, double>> tiff_dpi(std::string_view b) {
  auto t = read_tiff_resolution(b);
  if (!t) return std::nullopt;
  // A missing axis counts as 1, but a declared zero on either axis rejects both.
  double x = t->x.value_or(1), y = t->y.value_or(1);
  if (x == 0 || y == 0) return std::nullopt;
  // A missing unit is read as inches.
  if (!t->unit || *t->unit == 2) return std::pair{x, y};
  if (*t->unit == 3) return std::pair{x * 2.54, y * 2.54};
  return std::nullopt;
}
}  // namespace

std::optional<double> read_tiff_rational(std::string_view bytes, std::size_t entry) {
  auto t = tiff_of(bytes);
  if (!t || !t->fits(entry + 8, 4)) return std::nullopt;
  // The entry holds an offset, not the value; numerator and denominator lie there as two 4-byte
  // numbers.
  std::uint64_t at = t->u32(entry + 8);
  if (!t->fits(at, 8)) return std::nullopt;
  std::uint32_t num = t->u32(std::size_t(at)), den = t->u32(std::size_t(at) + 4);
  if (den == 0) return std::nullopt;
  return double(num) / double(den);
}

std::optional<TiffResolution> read_tiff_resolution(std::string_view bytes) {
  auto t = tiff_of(bytes);
  if (!t) return std::nullopt;
  std::uint64_t ifd = t->u32(4);
  if (!t->fits(ifd, 2)) return std::nullopt;
  std::uint32_t count = t->u16(std::size_t(ifd));
  TiffResolution r;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each after a 2-byte count: with the directory at 8, entry 2 starts at 8
    // + 2 + 24 = 34.
    std::uint64_t e = ifd + 2 + 12 * std::uint64_t(i);
    if (!t->fits(e, 4)) return std::nullopt;
    std::uint32_t tag = t->u16(std::size_t(e)), type = t->u16(std::size_t(e) + 2);
    if ((tag == 282 || tag == 283) && type == 5) {
      auto v = read_tiff_rational(bytes, std::size_t(e));
      if (!v) return std::nullopt;
      (tag == 282 ? r.x : r.y) = *v;
    } else if (tag == 296 && type == 3) {
      if (!t->fits(e + 8, 2)) return std::nullopt;
      // A value this short sits in the entry itself, so no offset is followed.
      r.unit = std::uint16_t(t->u16(std::size_t(e) + 8));
    }
  }
  return r;
}

std::optional<std::pair<double, double>> read_image_dpi(std::string_view b) {
  if (b.size() < 2) return std::nullopt;
  if (b.size() >= 8 && b.starts_with("\x89PNG\r\n\x1A\n")) return png_dpi(b);
  if (byte_at(b, 0) == 0xFF && byte_at(b, 1) == 0xD8) return jpeg_dpi(b);
  if (b.size() >= 42 && b.starts_with("BM")) return bmp_dpi(b);
  if (b.size() >= 4 &&
      (b.starts_with(std::string_view("II\x2A\0", 4)) || b.starts_with(std::string_view("MM\0\x2A", 4))))
    return tiff_dpi(b);
  return std::nullopt;
}

}  // namespace vellith
