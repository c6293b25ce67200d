// Unicode white space as the document model's writers trim and collapse it.
#pragma once

#include <string_view>

#include "base/utf8.h"

namespace vellith::detail {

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
    base::utf8::Decoded d = base::utf8::decode(s, b);
    if (!is_unicode_space(d.code_point)) break;
    b += d.length;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    base::utf8::Decoded d = base::utf8::decode(s, k);
    if (!is_unicode_space(d.code_point) || k + d.length != e) break;
    e = k;
  }
  return s.substr(b, e - b);
}

}  // namespace vellith::detail
