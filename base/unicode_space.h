// Unicode white space (the White_Space property) and trimming of UTF-8 text by it.
//
// Contract: bytes that are not valid UTF-8 are never white space, so trimming stops at them and
// keeps them; the result is a view into the argument.
#pragma once

#include <string_view>

namespace base {

constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space_start(std::string_view s);
std::string_view trim_unicode_space_end(std::string_view s);
std::string_view trim_unicode_space(std::string_view s);
// True when the text holds a character that is not Unicode white space.
inline bool has_non_space(std::string_view s) { return !trim_unicode_space_start(s).empty(); }

}  // namespace base
