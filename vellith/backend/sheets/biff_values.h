// Cell values as the binary workbook formats (BIFF8, the binary OOXML workbook, Lotus and Quattro
// Pro) store them: little-endian fields, RK numbers and the error codes.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"

#include "vellith/backend/sheets/numfmt.h"

namespace vellith::sheets {

// Little-endian fields; the callers check the record's length before reading.
inline uint16_t le16(std::string_view d, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
}
inline uint32_t le32(std::string_view d, std::size_t at) {
  return uint32_t{le16(d, at)} | (uint32_t{le16(d, at + 2)} << 16);
}
inline double le_double(std::string_view d, std::size_t at) {
  double v = 0;
  std::memcpy(&v, d.data() + at, 8);
  return v;
}

// An RK number: a 30-bit integer or the top 30 bits of a double, optionally divided by 100.
inline double rk_value(uint32_t rk) {
  double v = 0;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1) ? v / 100 : v;
}

inline CellErrorValue biff_error(uint8_t code) {
  switch (code) {
    case 0x00: return {CellError::null, {}};
    case 0x07: return {CellError::div0, {}};
    case 0x0F: return {CellError::value, {}};
    case 0x17: return {CellError::ref, {}};
    case 0x1D: return {CellError::name, {}};
    case 0x24: return {CellError::num, {}};
    case 0x2A: return {CellError::na, {}};
    default: return {CellError::other, "#GETTING_DATA"};
  }
}

// UTF-16LE bytes as UTF-8 (an odd last byte dropped); unpaired surrogates become U+FFFD.
inline std::string utf16le_text(std::string_view bytes) {
  std::string out;
  auto unit = [&](std::size_t i) -> char32_t {
    return static_cast<unsigned char>(bytes[2 * i]) | (char32_t{static_cast<unsigned char>(bytes[2 * i + 1])} << 8);
  };
  const std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    base::utf8::append(out, c);
  }
  return out;
}

}  // namespace vellith::sheets
