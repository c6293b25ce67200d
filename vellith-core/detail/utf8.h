// Small UTF-8 helpers shared by the document model's writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellith::detail {

// Number of Unicode scalar values (lead bytes) of a UTF-8 text.
inline std::uint64_t utf8_count(std::string_view s) {
  std::uint64_t n = 0;
  // Continuation bytes (10xxxxxx) are skipped, so a stray one adds nothing here although utf8_next
  // returns a character for it.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Decodes the character at s[i]; advances i. Invalid bytes decode as U+FFFD, one byte each.
inline char32_t utf8_next(std::string_view s, std::size_t& i) {
  // The caller must ensure i < s.size(); only the continuation bytes are bounds-checked.
  unsigned char c = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if (c < 0x80) {
    ++i;
    return c;
  }
  // Lead bytes 0xC0 and 0xC1 are refused because they could only encode ASCII in overlong form.
  if ((c & 0xE0) == 0xC0 && c >= 0xC2 && cont(1)) {
    char32_t v = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    i += 2;
    return v;
  }
  if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t v = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3F);
    // Overlong forms and surrogates fall through to the one-byte error step, so ED A0 80 (0xD800)
    // yields three U+FFFD.
    if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
      i += 3;
      return v;
    }
  }
  if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    char32_t v = ((c & 0x07) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(s[i + 3]) & 0x3F);
    // Refuses overlong forms and values past the Unicode range, such as F4 90 80 80, which works
    // out to 0x110000.
    if (v >= 0x10000 && v <= 0x10FFFF) {
      i += 4;
      return v;
    }
  }
  // Stepping a single byte guarantees progress and lets decoding resume at the next valid lead
  // byte.
  ++i;
  return 0xFFFD;
}

// Expects a scalar value, as the range is not checked. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
inline void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The Unicode White_Space property.
inline bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The text without Unicode white space at either end.
inline std::string_view trim_unicode_space(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t i = b;
    if (!is_unicode_space(utf8_next(s, i))) break;
    b = i;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Steps back over continuation bytes to the probable lead byte of the last character, never
    // going before b.
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    std::size_t i = k;
    // The decoded character must end exactly at e; a space followed by a stray continuation byte
    // stops the trimming there.
    if (!is_unicode_space(utf8_next(s, i)) || i != e) break;
    e = k;
  }
  // The result views the caller's bytes, so it lives only as long as they do; text of nothing but
  // white space gives an empty view.
  return s.substr(b, e - b);
}

}  // namespace vellith::detail
