/*
 * Decodes a device-independent bitmap into RGBA pixels with the top row first. decode_dib has
 * read_layout check the header and collect the palette or channel masks, charges the pixel count
 * to the caller's budget, and only then allocates the output. Run-length data goes to decode_rle
 * and everything else to decode_rows, both of which flip bottom-up images while writing. Both rely
 * on read_layout having refused impossible sizes, odd depths and empty palettes.
 */
#include "vellith/backend/metafile/dib.h"

#include <bit>

namespace vellith::metafile {

namespace {
// Little-endian reads that give 0 past the end, so a field missing from a short header reads as
// zero.
std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t o) {
  return o + 2 <= b.size() ? std::uint32_t(b[o]) | (std::uint32_t(b[o + 1]) << 8) : 0;
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t o) {
  return o + 4 <= b.size() ? u16(b, o) | (u16(b, o + 2) << 16) : 0;
}

// One channel of a bit-field pixel. The mask 0x03E0 gives shift 5 and 5 bits.
struct Mask {
  std::uint32_t mask = 0;
  int shift = 0, bits = 0;
  explicit Mask(std::uint32_t m = 0) : mask(m) {
    if (m) {
      shift = std::countr_zero(m);
      bits = std::popcount(m >> shift);
    }
  }
  // Scales a channel to 0 to 255. Eight bits or more keep their top eight; fewer are stretched
  // with rounding, so a 5-bit 31 gives 255 and 16 gives (4080 + 15) / 31 = 132. An empty mask
  // gives 0.
  std::uint8_t take(std::uint32_t v) const {
    if (!mask || bits == 0) return 0;
    std::uint32_t x = (v & mask) >> shift;
    if (bits >= 8) return std::uint8_t(x >> (bits - 8));
    std::uint32_t max = (1u << bits) - 1;
    return std::uint8_t((x * 255 + max / 2) / max);
  }
};

struct Layout {
  std::uint32_t width = 0, height = 0;
  bool top_down = false;
  unsigned bpp = 0;
  std::uint32_t compression = 0;
  std::vector<std::uint8_t> palette;  // RGB triples
  Mask r, g, b, a;
};

// Returns nothing for a header that cannot be decoded, so the decoders can use the layout without
// checking it again.
std::optional<Layout> read_layout(std::span<const std::uint8_t> h) {
  Layout l;
  std::uint32_t size = u32(h, 0);
  if (size < 12 || size > h.size()) return std::nullopt;
  std::size_t entry = 4;
  std::uint64_t colours = 0;
  // The 12-byte core header has 16-bit sizes and three-byte palette entries, where the larger
  // headers use four.
  if (size == 12) {
    l.width = u16(h, 4);
    l.height = u16(h, 6);
    l.bpp = u16(h, 10);
    entry = 3;
  } else {
    if (size < 16) return std::nullopt;
    auto w = std::int32_t(u32(h, 4)), ht = std::int32_t(u32(h, 8));
    // A negative height marks a top-down image. INT32_MIN is refused because its negation
    // overflows.
    if (w <= 0 || ht == 0 || ht == INT32_MIN) return std::nullopt;
    l.width = std::uint32_t(w);
    l.top_down = ht < 0;
    l.height = std::uint32_t(ht < 0 ? -ht : ht);
    l.bpp = u16(h, 14);
    l.compression = size >= 20 ? u32(h, 16) : 0;
    if (size >= 36) colours = u32(h, 32);
  }
  // Multiplied in 64 bits, since the product of two 32-bit sides can wrap.
  if (l.width == 0 || l.height == 0 || std::uint64_t(l.width) * l.height > kMaxDibPixels) return std::nullopt;
  switch (l.compression) {
    case 0: break;
    case 1:
      if (l.bpp != 8) return std::nullopt;
      break;
    case 2:
      if (l.bpp != 4) return std::nullopt;
      break;
    case 3:
    case 6:
      if (l.bpp != 16 && l.bpp != 32) return std::nullopt;
      break;
    default: return std::nullopt;
  }
  if (l.bpp != 1 && l.bpp != 2 && l.bpp != 4 && l.bpp != 8 && l.bpp != 16 && l.bpp != 24 && l.bpp != 32)
    return std::nullopt;
  if (l.bpp <= 8) {
    // Zero means a full table, and a larger count is cut to what the depth can address: 256
    // entries at 8 bits.
    if (colours == 0 || colours > (1u << l.bpp)) colours = 1u << l.bpp;
    for (std::uint64_t i = 0; i < colours; ++i) {
      std::size_t o = size + i * entry;
      // A table cut short keeps the entries that are whole; put_index covers the indices beyond
      // them.
      if (o + 3 > h.size()) break;
      // Entries are stored blue, green, red and are reversed here.
      l.palette.insert(l.palette.end(), {h[o + 2], h[o + 1], h[o]});
    }
    // put_index falls back to entry 0, so at least one entry must exist.
    if (l.palette.empty()) return std::nullopt;
  } else if (l.compression == 3 || l.compression == 6) {
    // The masks follow a 40-byte header, or are part of a larger one.
    l.r = Mask(u32(h, 40));
    l.g = Mask(u32(h, 44));
    l.b = Mask(u32(h, 48));
    if (size >= 56 || l.compression == 6) l.a = Mask(u32(h, 52));
  } else if (l.bpp == 16) {
    // Without masks of its own, a 16-bit pixel is read as five bits per channel with the top bit
    // unused.
    l.r = Mask(0x7C00);
    l.g = Mask(0x03E0);
    l.b = Mask(0x001F);
  }
  return l;
}

void put_index(const Layout& l, std::uint8_t* px, std::uint32_t index) {
  std::size_t o = std::size_t(index) * 3;
  // An index beyond the palette is drawn with the first colour.
  if (o + 3 > l.palette.size()) o = 0;
  px[0] = l.palette[o];
  px[1] = l.palette[o + 1];
  px[2] = l.palette[o + 2];
  px[3] = 255;
}

// Uncompressed rows must all be there (the last one may lack its padding).
bool decode_rows(const Layout& l, std::span<const std::uint8_t> bits, DibPixels& out) {
  // Rows are padded to four bytes: five pixels at 24 bits are 15 bytes, stored as 16. Three such
  // rows need at least 16 * 2 + 15 = 47 bytes.
  std::uint64_t stride = ((std::uint64_t(l.width) * l.bpp + 31) / 32) * 4;
  if (bits.size() < stride * (l.height - 1) + (std::uint64_t(l.width) * l.bpp + 7) / 8) return false;
  for (std::uint32_t row = 0; row < l.height; ++row) {
    std::uint32_t y = l.top_down ? row : l.height - 1 - row;
    std::uint8_t* dst = out.rgba.data() + std::size_t(y) * l.width * 4;
    std::uint64_t start = stride * row;
    std::span<const std::uint8_t> src = bits.subspan(std::size_t(start));
    auto byte = [&](std::uint64_t i) -> std::uint32_t { return i < src.size() ? src[std::size_t(i)] : 0; };
    for (std::uint32_t x = 0; x < l.width; ++x, dst += 4) {
      if (l.bpp <= 8) {
        std::uint64_t bit = std::uint64_t(x) * l.bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0, giving the high and then the low half of the same byte.
        std::uint32_t v = (byte(bit / 8) >> (8 - l.bpp - bit % 8)) & ((1u << l.bpp) - 1);
        put_index(l, dst, v);
      } else if (l.bpp == 24) {
        dst[0] = std::uint8_t(byte(3ull * x + 2));
        dst[1] = std::uint8_t(byte(3ull * x + 1));
        dst[2] = std::uint8_t(byte(3ull * x));
        dst[3] = 255;
      } else if (l.bpp == 32 && l.compression == 0) {
        dst[0] = std::uint8_t(byte(4ull * x + 2));
        dst[1] = std::uint8_t(byte(4ull * x + 1));
        dst[2] = std::uint8_t(byte(4ull * x));
        dst[3] = 255;
      } else {
        std::uint64_t o = std::uint64_t(x) * (l.bpp / 8);
        std::uint32_t v = byte(o) | (byte(o + 1) << 8);
        if (l.bpp == 32) v |= (byte(o + 2) << 16) | (byte(o + 3) << 24);
        dst[0] = l.r.take(v);
        dst[1] = l.g.take(v);
        dst[2] = l.b.take(v);
        // Without an alpha mask the pixel is opaque; has_alpha is set only once a pixel really
        // falls below 255.
        dst[3] = l.a.mask ? l.a.take(v) : 255;
        if (dst[3] != 255) out.has_alpha = true;
      }
    }
  }
  return true;
}

// RLE8 and RLE4: runs, absolute runs, end of line, end of bitmap and deltas; pixels the stream
// skips keep colour index 0.
void decode_rle(const Layout& l, std::span<const std::uint8_t> bits, DibPixels& out) {
  // Painted first, because deltas, early line ends and a short stream leave pixels unwritten.
  for (std::uint32_t y = 0; y < l.height; ++y)
    for (std::uint32_t x = 0; x < l.width; ++x) put_index(l, out.rgba.data() + (std::size_t(y) * l.width + x) * 4, 0);
  const bool four = l.compression == 2;
  std::uint64_t x = 0, row = 0;
  auto put = [&](std::uint32_t index) {
    // Pixels outside the image are dropped, yet x still moves on, so an overlong run is clipped
    // instead of wrapping to the next row.
    if (x < l.width && row < l.height) {
      std::uint64_t y = l.top_down ? row : l.height - 1 - row;
      put_index(l, out.rgba.data() + (y * l.width + x) * 4, index);
    }
    ++x;
  };
  std::size_t i = 0;
  while (i + 1 < bits.size() && row < l.height) {
    std::uint32_t count = bits[i], value = bits[i + 1];
    i += 2;
    if (count > 0) {
      for (std::uint32_t k = 0; k < count && x < l.width; ++k)
        put(four ? ((k % 2 == 0) ? value >> 4 : value & 0x0F) : value);
      continue;
    }
    if (value == 0) {
      x = 0;
      ++row;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      // A delta moves right and down by the next two bytes without painting.
      if (i + 1 >= bits.size()) break;
      x += bits[i];
      row += bits[i + 1];
      i += 2;
    } else {
      // An absolute run is padded to an even length: five RLE4 pixels take three bytes, so four
      // are skipped.
      std::size_t bytes = four ? (value + 1) / 2 : value;
      for (std::uint32_t k = 0; k < value; ++k) {
        std::size_t at = i + (four ? k / 2 : k);
        if (at >= bits.size()) break;
        put(four ? ((k % 2 == 0) ? bits[at] >> 4 : bits[at] & 0x0F) : bits[at]);
      }
      i += bytes + (bytes & 1);
    }
  }
}
}  // namespace

std::optional<DibPixels> decode_dib(std::span<const std::uint8_t> header, std::span<const std::uint8_t> bits,
                                    std::uint64_t& budget) {
  auto layout = read_layout(header);
  if (!layout) return std::nullopt;
  std::uint64_t pixels = std::uint64_t(layout->width) * layout->height;
  bool rle = layout->compression == 1 || layout->compression == 2;
  std::uint64_t stride = ((std::uint64_t(layout->width) * layout->bpp + 31) / 32) * 4;
  // Refuses uncompressed data that is clearly too short before the budget is charged or memory
  // allocated. Run-length data is exempt, as a few bytes can cover a large image.
  if (!rle && bits.size() / stride < layout->height - 1) return std::nullopt;
  if (pixels > budget) return std::nullopt;
  // The charge stays even if decode_rows then fails.
  budget -= pixels;
  DibPixels out;
  out.width = layout->width;
  out.height = layout->height;
  out.rgba.assign(std::size_t(out.width) * out.height * 4, 0);
  for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  if (rle)
    decode_rle(*layout, bits, out);
  else if (!decode_rows(*layout, bits, out))
    return std::nullopt;
  return out;
}

}  // namespace vellith::metafile
