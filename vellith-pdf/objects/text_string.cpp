/*
 * Turns PDF text strings into UTF-8. A byte order mark selects UTF-16 or UTF-8; without one, valid
 * UTF-8 is kept, and other strings are mapped byte by byte through two small tables.
 */
#include "vellith-pdf/objects/text_string.h"

#include "base/utf8.h"

namespace vellith::pdf {

namespace {
// Indexed by byte minus 0x80, for 0x80 to 0xA0; the size must match the range test in
// decode_text_string.
constexpr uint32_t kDocHigh[33] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                                   0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                                   0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                                   0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};
constexpr uint32_t kDocAccents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
}  // namespace

std::string utf16_to_utf8(std::string_view b, bool big) {
  std::string out;
  // An odd last byte is dropped.
  size_t n = b.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    auto unit = [&](size_t k) -> uint32_t {
      unsigned char x = static_cast<unsigned char>(b[2 * k]), y = static_cast<unsigned char>(b[2 * k + 1]);
      return big ? (x << 8 | y) : (y << 8 | x);
    };
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        base::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // An unpaired surrogate becomes the replacement character, and the unit after it is still read
    // on its own.
    base::utf8::append(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

std::string decode_text_string(std::string_view b) {
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF)
    return utf16_to_utf8(b.substr(2), true);
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE)
    return utf16_to_utf8(b.substr(2), false);
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xEF && static_cast<unsigned char>(b[1]) == 0xBB &&
      static_cast<unsigned char>(b[2]) == 0xBF)
    return base::utf8::replace_invalid(b.substr(3));
  // This test must come before the tables, which would split multi-byte characters into separate
  // ones.
  if (base::utf8::is_valid(b)) return std::string(b);
  std::string out;
  for (unsigned char c : b) {
    uint32_t cp = c;
    if (c >= 0x18 && c <= 0x1F)
      cp = kDocAccents[c - 0x18];
    else if (c >= 0x80 && c <= 0xA0)
      cp = kDocHigh[c - 0x80];
    else if (c == 0x7F || c == 0xAD)
      cp = 0xFFFD;
    base::utf8::append(out, cp);
  }
  return out;
}

}  // namespace vellith::pdf
